// The static records of the module image: the image information the host reads first, the
// one module descriptor it lists, and the math-error hook words. The text part of the image
// information keeps its byte layout; the pointers are native.
#include "host/image.h"

// The procedure's main routine (the procedure driver defines it).
void txm_main();

const ModuleDescriptor module_descriptor{
    .zero = 0,
    .ffff = 0xffff,
    .w400a = 0x400,
    .w400b = 0x400,
    .name = "zoltaxom",
    .main = &txm_main,
    .w3 = 3,
    .w25d3 = 0x25d3,
    .w119193 = 0x119193,
    .wf = 0xf,
};

namespace {
constexpr char kNotice[] = "TAXOMAP and VICINOUS procedures of the ZOL system";
}

ImageInformation image_information{
    .text =
        {
            .marker = "ZOL_Image_Information=",
            .pad = 0,
            .magic = kImageMagic,
            .eight = 8,
            .version = "1.0",
            .release = "1.0.0 (zol)",
            .build_date = __DATE__,
        },
    .descriptors = image_information.list,
    .notice = kNotice,
    .level = "001",
    .list = {&module_descriptor, nullptr},
};

int32_t rt_math_error_float(MathErrorRecord*) { return 1; }
int32_t rt_math_error_long(MathErrorRecord*) { return 1; }

const MathErrorHooks math_error_hooks{
    .version = 3,
    .single_hook = &rt_math_error_float,
    .double_hook = &host_math_error,
    .long_hook = &rt_math_error_long,
};
