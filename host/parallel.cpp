// Thread count from the host's THREADS setting, BLAS pinning, the OpenMP runtime kept loaded; see
// host/parallel.h.
#include "host/parallel.h"

#include <dlfcn.h>
#include <omp.h>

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

void txm_keep_openmp_runtime() {
    static const bool kept = [] {
        Dl_info info{};
        if (dladdr(reinterpret_cast<void*>(&omp_get_thread_num), &info) == 0 || info.dli_fname == nullptr) return false;
        return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
    }();
    static_cast<void>(kept);
}
