// Module entry: stores the host context and returns the image information.
#include "host/globals.h"

extern "C" __attribute__((visibility("default"))) const ImageInformation* vov_main(HostContext* context,
                                                                                  uint32_t handle);

namespace {
ImageInformation image_information{};
}

const ImageInformation* vov_main(HostContext* context, uint32_t handle) {
    host_context = context;
    module_handle = handle;
    host_runtime = context->runtime;
    return &image_information;
}
