// The module loader: opens the procedure module, calls its entry vov_main with the host's
// context, checks the image information it answers with, and finds the main routine.
//
// The module is libzoltaxom.so in the directory of the zol executable, unless ZOL_MODULE_PATH
// names the module file or its directory. Tests use an entry linked into the test program
// (use_entry) instead of the shared library. The checks: the marker "ZOL_Image_Information=",
// the magic word 0xb0bdebed, a descriptor list that ends in a null pointer within 16 entries,
// a descriptor named "zoltaxom" and a main routine in it. Failures are texts for the log.
#pragma once

#include <cstdint>
#include <string>

#include "host/zol_abi.h"

namespace zol {

inline constexpr char kModuleFileName[] = "libzoltaxom.so";
inline constexpr char kModuleName[] = "zoltaxom";
inline constexpr uint32_t kModuleHandle = 1;  // the second argument of vov_main
inline constexpr int kMaxDescriptors = 16;

// Checks image information; returns "" and the module's descriptor, or what is wrong.
std::string check_image(const ImageInformation* image, const ModuleDescriptor** descriptor);

// Where the module is looked for: ZOL_MODULE_PATH (a file, or a directory holding the module),
// else the directory of the running executable.
std::string default_module_path();

class Module {
public:
    Module() = default;
    ~Module();
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // Opens the shared library and finds vov_main; "" or what is wrong.
    std::string load(const std::string& path);
    // Uses an entry point linked into the program.
    void use_entry(VovMainRoutine entry) { entry_ = entry; }
    // Calls vov_main with the context and checks the image; "" or what is wrong.
    std::string start(HostContext* context);

    bool started() const { return main_ != nullptr; }
    ModuleMainRoutine main_routine() const { return main_; }
    const ImageInformation* image() const { return image_; }

private:
    void* library_ = nullptr;
    VovMainRoutine entry_ = nullptr;
    const ImageInformation* image_ = nullptr;
    ModuleMainRoutine main_ = nullptr;
};

// The directory of the running executable ("" when it cannot be found).
std::string executable_directory();

}  // namespace zol
