// Thread count from the host's THREADS setting, and BLAS pinning; see host/parallel.h.
#include "host/parallel.h"

#include <algorithm>
#include <charconv>

#include "host/bridges.h"
#include "host/globals.h"

int32_t txm_threads() {
    char text[16];
    int32_t length = static_cast<int32_t>(sizeof text);
    if (host_option_get("THREADS", 7, 0, 0, 0, text, &length, 0, host_context->step->session) != 0) return 1;
    int32_t threads = 1;
    const auto r = std::from_chars(text, text + std::min<int32_t>(length, sizeof text), threads);
    if (r.ec != std::errc() || threads < 1) return 1;
    return std::min(threads, kMaxThreads);
}

// Weak: the thread setting exists only in BLAS builds that run threads.
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

void txm_pin_blas_to_one_thread() {
    if (openblas_set_num_threads != nullptr) openblas_set_num_threads(1);
}
