// Module entry: the host calls `vov_main` right after loading the module. It keeps the
// host's context and module handle in the module globals, where every later routine finds
// them, and answers with the image information.
#include "host/image.h"

void mod_start() {
    // The start word is reached through two host records; a host that supplies neither
    // leaves the word at 0 (nothing in the module reads it).
    const HostStartRecord* record = host_context->start_record;
    if (record != nullptr && record->start_word != nullptr) host_start_word = *record->start_word;
}

extern "C" __attribute__((visibility("default"))) const ImageInformation* vov_main(HostContext* context,
                                                                                  uint32_t handle) {
    host_context = context;
    module_handle = handle;
    mod_start();
    host_runtime = context->runtime;
    return &image_information;
}
