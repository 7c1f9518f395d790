// The matrix package's memory self-tests: debugging aids that exercise the host's memory
// services under the "zmamemtest1" .. "zmamemtest21" switches and log what they get. zmainit
// runs them at its end when it traces; each runs when its switch is set, in order, and none
// runs when no switch is set. Every loop is bounded (test 5 by the memory limit and 100
// pools), and a size switch out of range skips its test with a log line.
#include "matrix/zma_internal.h"

#include "host/rt_text.h"
#include "matrix/vector_kernels.h"

namespace {

constexpr int32_t kOsa = kPoolExtension;  // the extension of the package's pools
constexpr int kMaxPools = 100;       // pools one test may hold at once
// The bound for kilobyte switches: tests multiply them by 1024, and 1024 × 2^20 = 2^30 bytes still
// fits the int32 size that host_pool_create takes.
constexpr int32_t kMaxKilobytes = 1 << 20;
constexpr int32_t kTextSelfTestTitle = 108;  // of kSelfTestCatalogue

// Each test fills these slots from index 0 and empties them with delete_held before it ends, so
// the next test always starts with an empty table.
HostPool* held[kMaxPools];  // the pools of the running test, deleted at its end

void log_pools() { host_log_printf("zmainit: xmpools = %ld.", static_cast<long>(host_xmpools())); }

// The one way the tests take a block: the byte count is widened to size_t and the flags pass
// through unchanged.
void* take(HostPool* pool, int64_t bytes, uint32_t flags) {
    return zma_pool_alloc(pool, static_cast<size_t>(bytes), flags);
}
// The byte count narrows to int32; every size passed here is at most 2^30, so it fits.
void give(HostPool* pool, void* block, int64_t bytes) { zma_pool_free(pool, block, static_cast<int32_t>(bytes), 0); }

// Slots are reset to null after deletion, so a later test cannot delete the same pool twice.
void delete_held(int count) {
    for (int k = 0; k < count; ++k) {
        if (held[k] != nullptr) host_pool_delete(held[k]);
        held[k] = nullptr;
    }
}

// A size switch: its value, or 0 (test skipped) when absent or outside 1..limit.
int32_t size_switch(const char* name, int32_t limit) {
    // Example: zmamemtest3=-5 logs the range message and returns 0, so zma_memtests skips test 3.
    int32_t n = rt_debug_option(name);
    if (n == 0) return 0;
    if (n < 1 || n > limit) {
        host_log_printf("%2zzmainit: %s=%d is out of range; the test is skipped.", name, n);
        return 0;
    }
    return n;
}

void test1(int32_t n) {
    host_log_printf("zmainit: memory test 1, matrix size=%li bytes.", static_cast<long>(n));
    // The pool is six blocks large, but each round takes 25 blocks; a null block is logged as it
    // is and skipped when blocks are given back.
    HostPool* pool = host_pool_create(6 * n, kOsa, XM_NOSIG);
    const char* rounds[2] = {"heap", "pool"};
    // When the pool cannot be created, the heap round is skipped as well, because the loop
    // condition checks the pool.
    for (int round = 0; round < 2 && pool != nullptr; ++round) {
        HostPool* from = round == 0 ? host_context->heap_pool : pool;
        void* blocks[25] = {};
        for (int k = 0; k < 25; ++k) {
            blocks[k] = take(from, n, kXmBlock | XM_NOSIG);
            host_log_printf("zmainit: %s block %d = %p.", rounds[round], k, blocks[k]);
            log_pools();
        }
        // Blocks go back in reverse order of taking, and xmpools is logged after each one.
        for (int k = 24; k >= 0; --k) {
            if (blocks[k] != nullptr) give(from, blocks[k], n);
            log_pools();
        }
    }
    if (pool != nullptr) host_pool_delete(pool);
    host_log_printf("zmainit: end test 1.");
}

void test2(int32_t kilobytes) {
    host_log_printf("zmainit: memory test 2, XM_NOSIG test.");
    // The two pools are the same size and differ only in XM_NOSIG. "success" depends only on the
    // NOSIG pool and the 1-byte block; the pool without the flag is created but not checked.
    HostPool* with = host_pool_create(1024 * kilobytes, kOsa, XM_NOSIG);
    HostPool* without = host_pool_create(1024 * kilobytes, kOsa, 0);
    host_log_printf("zmainit: 1 byte check.");
    HostPool* tiny = host_pool_create(1, 0, XM_NOSIG);
    host_log_printf("zmainit: use memory flag 0.");
    void* block = tiny ? take(tiny, 1, 0) : nullptr;
    host_log_printf("zmainit: NOSIG %s.", with != nullptr && block != nullptr ? "success" : "failed");
    HostPool* pools[3] = {with, without, tiny};
    for (HostPool* p : pools)
        if (p != nullptr) host_pool_delete(p);
    host_log_printf("zmainit: end test 2.");
}

void test3_4(int test, int32_t kilobytes) {
    // 1024LL keeps the product in 64 bits; at the 2^20 kilobyte bound it is 2^30, so the later
    // cast to int32 keeps its value.
    int64_t bytes = 1024LL * kilobytes;
    host_log_printf(test == 3 ? "zmainit: memory test 3, allocate %ld bytes."
                              : "zmainit: memory test 4, allocate %ld bytes (NOSIG).",
                    static_cast<long>(bytes));
    log_pools();
    HostPool* pool = host_pool_create(static_cast<int32_t>(bytes), kOsa, test == 4 ? XM_NOSIG : 0);
    host_log_printf("zmainit: head = %p.", static_cast<void*>(pool));
    log_pools();
    if (pool != nullptr) host_pool_delete(pool);
    host_log_printf("zmainit: end test %d.", test);
}

void test5() {
    host_log_printf("zmainit: memory test 5, use up all memory but procleave.");
    int count = 0;
    // Integer halving gives at most 17 sizes, the last being 2047, so kMaxPools never stops this
    // loop. A failed creation moves on to the next smaller size instead of stopping.
    for (int64_t size = 134217727; size >= 1024 && count < kMaxPools; size /= 2) {
        HostPool* pool = host_pool_create(static_cast<int32_t>(size), 0, XM_NOSIG);
        if (pool == nullptr) continue;
        held[count++] = pool;
        // The blocks are never given back separately; their pools are deleted at the end.
        void* block = take(pool, size, kXmBlock | XM_NOSIG);
        host_log_printf("zmainit: pool of %ld bytes, block %p.", static_cast<long>(size), block);
    }
    log_pools();
    delete_held(count);
    host_log_printf("zmainit: end test 5.");
}

void test6_7(int test) {
    host_log_printf(test == 6 ? "zmainit: memory test 6, allocate xmpools size pools."
                              : "zmainit: memory test 7, allocate xmpools size pools.");
    int count = 0;
    // The size is read again from host_xmpools on each pass. The loop stops when that reports 0,
    // when a creation fails, or after 100 pools.
    for (int64_t size = host_xmpools(); size > 0; size = host_xmpools()) {
        if (count == kMaxPools) {
            host_log_printf("zmainit: broke possible infinite loop in test %d.", test);
            break;
        }
        // host_pool_create takes an int32, so a larger report is clamped instead of being wrapped.
        if (size > INT32_MAX) size = INT32_MAX;
        HostPool* pool = host_pool_create(static_cast<int32_t>(size), kOsa, test == 6 ? XM_NOSIG : 0);
        if (pool == nullptr) break;
        held[count++] = pool;
        log_pools();
    }
    delete_held(count);
    host_log_printf("zmainit: end test %d.", test);
}

void test8(int32_t n) {
    host_log_printf("zmainit: memory test 8, allocate big memory chunks.");
    // Sizes double from 100000 up to n: for n = 1000000 that is 100000, 200000, 400000 and 800000.
    // Both the pool and the heap block are released before the next size, and the first failure of
    // either one ends the loop.
    for (int64_t size = 100000; size <= n; size *= 2) {
        HostPool* pool = host_pool_create(static_cast<int32_t>(size), kOsa, XM_NOSIG);
        void* block = take(host_context->heap_pool, size, kXmBlock | XM_NOSIG);
        host_log_printf("zmainit: %ld bytes: pool %p, heap block %p.", static_cast<long>(size),
                        static_cast<void*>(pool), block);
        if (block != nullptr) give(host_context->heap_pool, block, size);
        if (pool != nullptr) host_pool_delete(pool);
        if (pool == nullptr || block == nullptr) break;
    }
    host_log_printf("zmainit: end test 8.");
}

void test9_11(int test, int32_t kilobytes) {
    const char* titles[3] = {"zmainit: memory test 9, NOSIG 0 OSA pool test.",
                             "zmainit: memory test 10, NOSIG XM_OSA pool test.",
                             "zmainit: memory test 11, NOSIG xmalloc test."};
    host_log_printf(titles[test - 9]);
    // Test 9 creates this first pool with extension 0, and tests 10 and 11 create it with kOsa.
    // Further pools are then created until one fails, so that the blocks below are taken from a
    // pool under memory pressure.
    HostPool* first = host_pool_create(100000, test == 9 ? 0 : kOsa, XM_NOSIG);
    int count = 0;
    while (first != nullptr && count < kMaxPools) {
        HostPool* pool = host_pool_create(1024 * kilobytes, kOsa, XM_NOSIG);
        if (pool == nullptr) break;
        held[count++] = pool;
    }
    host_log_printf("zmainit: %d pools of %ldK.", count, static_cast<long>(kilobytes));
    for (int k = 0; first != nullptr && k < 10; ++k) {
        // Only test 11 alternates its flags: its odd-numbered takes drop XM_NOSIG.
        uint32_t flags = test == 11 && k % 2 == 1 ? kXmBlock : kXmBlock | XM_NOSIG;
        void* block = take(first, 10000, flags);
        host_log_printf("zmainit: block %d = %p.", k, block);
        if (block == nullptr) break;
    }
    delete_held(count);
    if (first != nullptr) host_pool_delete(first);
    host_log_printf("zmainit: end test %d.", test);
}

void test12(int32_t kilobytes) {
    host_log_printf("zmainit: memory test 12, xkread test.");
    int count = 0;
    // Pools are created while xmpools stays above 49999, and creation stops at the first failure
    // or at 100 pools; the catalogue is then read under that pressure.
    while (host_xmpools() > 49999 && count < kMaxPools) {
        HostPool* pool = host_pool_create(1024 * kilobytes, kOsa, XM_NOSIG);
        if (pool == nullptr) break;
        held[count++] = pool;
    }
    const char* text = nullptr;
    int32_t length = 0;
    int32_t rc = host_xkread(kSelfTestCatalogue, kTextSelfTestTitle, &text, &length);
    host_log_printf("zmainit: xkread rc = %d, title = %*s.", rc, rc == 0 ? length : 0, rc == 0 && text ? text : "");
    delete_held(count);
    host_log_printf("zmainit: end test 12.");
}

void test13_14(int test, int32_t n) {
    host_log_printf(test == 13 ? "zmainit: memory test 13, free pool garbage collection."
                               : "zmainit: memory test 14, OSA garbage collection.");
    // Each round makes and undoes one request of n bytes. A failure within the first 10 rounds is
    // logged as premature; a later failure stops the loop silently.
    for (int round = 0; round < 1000; ++round) {
        bool got;
        if (test == 13) {
            HostPool* pool = host_pool_create(n, kOsa, XM_NOSIG);
            got = pool != nullptr;
            if (got) host_pool_delete(pool);
        } else {
            void* block = take(host_context->heap_pool, n, kXmBlock | XM_NOSIG);
            got = block != nullptr;
            if (got) give(host_context->heap_pool, block, n);
        }
        if (!got) {
            if (round < 10) host_log_printf("zmainit: premature NULL.");
            break;
        }
    }
    host_log_printf("zmainit: end test %d.", test);
}

void test15_16(int test, int32_t kilobytes) {
    host_log_printf(test == 15 ? "zmainit: memory test 15, ISA garbage collection."
                               : "zmainit: memory test 16, ISA garbage collection.");
    HostPool* pool = host_pool_create(1024 * kilobytes, kOsa, XM_NOSIG);
    // Sizes halve from the whole pool size down to 8. For kilobytes=1 that is 1024, 512, ..., 8,
    // which is eight takes. Test 16 gives each block back, while test 15 keeps them until the pool
    // is deleted.
    for (int64_t size = 1024LL * kilobytes; pool != nullptr && size >= 8; size /= 2) {
        void* block = take(pool, size, kXmBlock | XM_NOSIG);
        host_log_printf("zmainit: %ld bytes at %p.", static_cast<long>(size), block);
        if (block != nullptr && test == 16) give(pool, block, size);
    }
    if (pool != nullptr) host_pool_delete(pool);
    host_log_printf("zmainit: end test %d.", test);
}

void test17() {
    host_log_printf("zmainit: memory test 17, xmsize, XM_ISA, XM_OSA.");
    host_log_printf("zmainit: XM_ISA = %ld, XM_OSA = %ld.", 0L, static_cast<long>(kOsa));
    log_pools();
    // Pairs of (first size, extension); a pool that cannot be created is logged with xmsize -1.
    const int32_t sizes[3][2] = {{0, kOsa}, {0, 0}, {1, 0}};
    for (const auto& s : sizes) {
        HostPool* pool = host_pool_create(s[0], s[1], XM_NOSIG);
        host_log_printf("zmainit: pool (%d, %d): xmsize = %ld.", s[0], s[1],
                        pool ? static_cast<long>(host_xmsize(pool)) : -1L);
        if (pool != nullptr) host_pool_delete(pool);
    }
    host_log_printf("zmainit: end test 17.");
}

// The largest first size the host gives a pool, found by halving the interval.
int64_t biggest_pool(uint32_t flags) {
    // Binary search. low is the largest size known to succeed (0 is taken as given), and high is
    // the largest size not yet ruled out. mid rounds up, so setting low to mid always makes
    // progress; the 40 steps are more than the 31 halvings that 0..INT32_MAX needs. The search
    // relies on success becoming no more likely as size grows.
    int64_t low = 0, high = INT32_MAX;
    for (int step = 0; step < 40 && low < high; ++step) {
        int64_t mid = low + (high - low + 1) / 2;
        // Each probe pool is deleted at once, so probes do not pile up in memory.
        HostPool* pool = host_pool_create(static_cast<int32_t>(mid), 0, flags);
        if (pool != nullptr) {
            host_pool_delete(pool);
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    return low;
}

void test18() {
    host_log_printf("zmainit: memory test 18, find biggest chunk.");
    host_log_printf("zmainit: biggest NOSIG pool = %ld bytes.", static_cast<long>(biggest_pool(XM_NOSIG)));
    host_log_printf("zmainit: end test 18, part 1.");
    host_log_printf("zmainit: memory test 18, part 2, no NOSIG.");
    host_log_printf("zmainit: biggest pool = %ld bytes.", static_cast<long>(biggest_pool(0)));
    host_log_printf("zmainit: end test 18.");
}

void test19() {
    host_log_printf("zmainit: memory test 19, ISA size on efficiency.");
    int32_t reps = rt_debug_option("zmamemreps"), nums = rt_debug_option("zmamemnums");
    // Switches out of range fall back to 1 repetition and 100 blocks.
    if (reps < 1 || reps > 1000) reps = 1;
    if (nums < 1 || nums > 1000) nums = 100;
    // The seed starts from the same value on every run, so the timings of the three modes use the
    // same size sequence.
    uint32_t seed = 12345;
    // The isa sizes tried are 1024, 8192, 65536 and 524288; the next step, 4194304, passes the
    // bound. Mode 0 still logs the isa value, although it creates its pools with first size 0.
    for (int32_t isa = 1024; isa <= 1048576; isa *= 8) {
        for (int mode = 0; mode < 3; ++mode) {
            int32_t started = host_clock();
            for (int32_t r = 0; r < reps; ++r) {
                HostPool* pool = host_pool_create(mode == 0 ? 0 : isa, kOsa, XM_NOSIG);
                if (pool == nullptr) break;
                for (int32_t k = 0; k < nums; ++k) {
                    int64_t size = 8 + static_cast<int64_t>(la_uniform(&seed) * 4096);
                    void* block = take(pool, size, kXmBlock | XM_NOSIG);
                    // Only mode 2 gives blocks back; modes 0 and 1 leave them to the pool
                    // deletion, which makes the free cost the difference between modes 1 and 2.
                    if (mode == 2 && block != nullptr) give(pool, block, size);
                }
                host_pool_delete(pool);
            }
            // The elapsed figure is a difference of host_clock readings, in whatever unit that
            // clock uses.
            double elapsed = host_clock() - started;
            const char* formats[3] = {"ISA = %8ld              : time = %g.", "ISA = %8ld, no free flag: time = %g.",
                                      "ISA = %8ld, with frees  : time = %g."};
            host_log_printf(formats[mode], static_cast<long>(isa), elapsed);
        }
    }
    host_log_printf("zmainit: end test 19.");
}

void test20(int32_t megabytes) {
    host_log_printf("zmainit: memory test 20, xmrlmem.");
    int64_t kilobytes = 0;
    host_xmrlmem(&kilobytes, 0);
    host_log_printf("xmrlmem = %ldK, %ldMeg.", static_cast<long>(kilobytes), static_cast<long>(kilobytes / 1024));
    host_log_printf("xmpools = %ldK.", static_cast<long>(host_xmpools() / 1024));
    // megabytes is at most 1024, so the product is at most 2^30 and fits the int32 argument.
    HostPool* pool = host_pool_create(megabytes * 1048576, kOsa, XM_NOSIG);
    host_log_printf("head = %p.", static_cast<void*>(pool));
    if (pool != nullptr) host_pool_delete(pool);
    host_log_printf("zmainit: end test 20.");
}

void test21(int32_t n) {
    host_log_printf("zmainit: memory test 21, free pool garbage collection.");
    // The logged "size" is how much xmpools changed while the pool existed, not the n that was
    // asked for.
    int64_t before = host_xmpools();
    HostPool* pool = host_pool_create(n, kOsa, XM_NOSIG);
    int64_t during = host_xmpools();
    if (pool != nullptr) host_pool_delete(pool);
    host_log_printf("before = %ld, after = %ld, size = %ld.", static_cast<long>(before),
                    static_cast<long>(host_xmpools()), static_cast<long>(during - before));
    host_log_printf("zmainit: end test 21.");
}

}  // namespace

void zma_memtests() {
    // The byte-size switches share a 2^30 bound; test 1 divides it by 6 because it creates a pool
    // six times its switch.
    const int32_t bytes_limit = 1 << 30;
    if (int32_t n = size_switch("zmamemtest1", bytes_limit / 6)) test1(n);
    if (int32_t n = size_switch("zmamemtest2", kMaxKilobytes)) test2(n);
    if (int32_t n = size_switch("zmamemtest3", kMaxKilobytes)) test3_4(3, n);
    if (int32_t n = size_switch("zmamemtest4", kMaxKilobytes)) test3_4(4, n);
    // Tests 5, 6, 7, 17, 18 and 19 take on/off switches, and any nonzero value runs them.
    if (rt_debug_option("zmamemtest5")) test5();
    if (rt_debug_option("zmamemtest6")) test6_7(6);
    if (rt_debug_option("zmamemtest7")) test6_7(7);
    if (int32_t n = size_switch("zmamemtest8", bytes_limit)) test8(n);
    // Tests 9 to 11 share one body, and each switch name is indexed by the test number minus 9.
    for (int test = 9; test <= 11; ++test) {
        const char* names[3] = {"zmamemtest9", "zmamemtest10", "zmamemtest11"};
        if (int32_t n = size_switch(names[test - 9], kMaxKilobytes)) test9_11(test, n);
    }
    if (int32_t n = size_switch("zmamemtest12", kMaxKilobytes)) test12(n);
    if (int32_t n = size_switch("zmamemtest13", bytes_limit)) test13_14(13, n);
    if (int32_t n = size_switch("zmamemtest14", bytes_limit)) test13_14(14, n);
    if (int32_t n = size_switch("zmamemtest15", kMaxKilobytes)) test15_16(15, n);
    if (int32_t n = size_switch("zmamemtest16", kMaxKilobytes)) test15_16(16, n);
    if (rt_debug_option("zmamemtest17")) test17();
    if (rt_debug_option("zmamemtest18")) test18();
    if (rt_debug_option("zmamemtest19")) test19();
    if (int32_t n = size_switch("zmamemtest20", 1024)) test20(n);
    if (int32_t n = size_switch("zmamemtest21", bytes_limit)) test21(n);
}
