// The module loader: dlopen, vov_main and the checks of the image information.
#include "zol/loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace zol {

// Returns an empty string and sets *descriptor when the image is good; otherwise it returns the
// first problem and leaves *descriptor null. Marker text, marker word and the descriptor list are
// checked, then the named descriptor and its main routine.
std::string check_image(const ImageInformation* image, const ModuleDescriptor** descriptor) {
    *descriptor = nullptr;
    if (image == nullptr) return "vov_main returned no image information.";
    if (std::memcmp(image->text.marker, kImageMarker, sizeof kImageMarker) != 0)
        return "The image information does not begin with the marker ZOL_Image_Information=.";
    if (image->text.magic != kImageMagic) return "The image information has a wrong marker word.";
    if (image->descriptors == nullptr) return "The image information has no module descriptor list.";
    int count = 0;
    while (count < kMaxDescriptors && image->descriptors[count] != nullptr) ++count;
    // The list must hold a null pointer within its first kMaxDescriptors entries.
    if (count == kMaxDescriptors) return "The module descriptor list does not end with a null pointer.";
    for (int i = 0; i < count; ++i) {
        const ModuleDescriptor* d = image->descriptors[i];
        // The name field need not end with a NUL: strnlen stays within it, and equal lengths keep
        // a longer name with the same beginning from matching.
        if (strnlen(d->name, sizeof d->name) == std::strlen(kModuleName) &&
            std::memcmp(d->name, kModuleName, std::strlen(kModuleName)) == 0) {
            if (d->main == nullptr) return "The zoltaxom module descriptor has no main routine.";
            *descriptor = d;
            return "";
        }
    }
    return "The module has no descriptor named zoltaxom.";
}

std::string executable_directory() {
    char path[4096];
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return "";
    std::string exe(path, static_cast<size_t>(n));
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? "" : exe.substr(0, slash);
}

std::string default_module_path() {
    const char* set = std::getenv("ZOL_MODULE_PATH");
    if (set != nullptr && *set != '\0') {
        struct stat info {};
        // A directory gets the module file name appended; any other value, even a path that does
        // not exist, is used as the file.
        if (stat(set, &info) == 0 && S_ISDIR(info.st_mode)) return std::string(set) + "/" + kModuleFileName;
        return set;
    }
    // When the program's own path cannot be read, this gives the file name after a bare slash.
    return executable_directory() + "/" + kModuleFileName;
}

Module::~Module() {
    if (library_ != nullptr) dlclose(library_);
}

std::string Module::load(const std::string& path) {
    // RTLD_NOW resolves every symbol here, so a missing one fails this call rather than a later
    // one.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        return "The procedure module " + path + " cannot be loaded: " + (why ? why : "unknown reason") + ".";
    }
    void* entry = dlsym(library, "vov_main");
    if (entry == nullptr) {
        // On any failure the previously loaded module and entry stay as they were.
        dlclose(library);
        return "The procedure module " + path + " has no entry vov_main.";
    }
    if (library_ != nullptr) dlclose(library_);
    library_ = library;
    entry_ = reinterpret_cast<VovMainRoutine>(entry);
    return "";
}

std::string Module::start(HostContext* context) {
    // Cleared first, so a failed start leaves no main routine from an earlier start.
    main_ = nullptr;
    if (entry_ == nullptr) return "No procedure module is loaded.";
    // image_ keeps the returned pointer even when the checks below reject it.
    image_ = entry_(context, kModuleHandle);
    const ModuleDescriptor* descriptor = nullptr;
    std::string problem = check_image(image_, &descriptor);
    if (!problem.empty()) return problem;
    main_ = descriptor->main;
    return "";
}

}  // namespace zol
