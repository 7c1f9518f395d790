// Timing for the benchmark programs: the best of a few runs in the calling thread's CPU time,
// which the other work of a shared machine disturbs less than wall time does.
#pragma once

#include <time.h>

#include <algorithm>

template <typename F>
double best_thread_cpu_seconds(int runs, F&& run) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        timespec start, end;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        run();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        best = std::min(best, (end.tv_sec - start.tv_sec) + 1e-9 * (end.tv_nsec - start.tv_nsec));
    }
    return best;
}
