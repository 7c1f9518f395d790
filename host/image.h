// The module image: the entry `vov_main`, the image-information record and the module
// descriptor through which the host finds the procedure, and the default math-error hooks.
//
// The host calls `vov_main` once after loading the module (again on a later load; each call
// overwrites the globals) and reads the static records it returns; nothing changes them at
// run time.
#pragma once

#include "host/bridges_core.h"

// Math-error hook: receives the math library's error record and returns non-zero when the
// error is handled, so that the record's default result stands.
using MathErrorHook = int32_t (*)(MathErrorRecord* record);

// The hooks of the standard math routines: a version word, then one hook per precision.
struct MathErrorHooks {
    uint32_t version;          // 3
    MathErrorHook single_hook; // single precision
    MathErrorHook double_hook; // double precision: the bridge to the host's handler
    MathErrorHook long_hook;   // extended precision
};

extern ImageInformation image_information;
extern const ModuleDescriptor module_descriptor;
extern const MathErrorHooks math_error_hooks;

// The module's only export: stores the context and the module handle, calls `mod_start`,
// caches the host runtime and returns the image information (the same address every call).
extern "C" const ImageInformation* vov_main(HostContext* context, uint32_t handle);

// Copies the host's start word into `host_start_word`.
void mod_start();

// Default single and extended precision hooks: the error is taken as handled.
int32_t rt_math_error_float(MathErrorRecord* record);
int32_t rt_math_error_long(MathErrorRecord* record);
