// Memory: zero-filled blocks, pool deletion, the limit, injected failures and XM_NOSIG.
#include <gtest/gtest.h>

#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "host/bridges.h"
#include "support/test_host.h"
#include "zol/mapped_block.h"
#include "zol/memory.h"
#include "zol/rowstore.h"

namespace {

void* xmalloc(HostPool* pool, size_t bytes, uint32_t flags) { return pool->ops->xmalloc(pool, bytes, flags); }

TEST(Memory, EveryBlockIsZeroFilledUnderEveryFlagTheModulePasses) {
    zol::test::TestHost t;
    t.load_module();
    // Small blocks come from the C library, larger ones are mapped in huge pages: sizes on
    // both sides of the line, and ones that end inside a huge page.
    const size_t sizes[] = {4096, zol::kMappedPoolBlock - 8, zol::kMappedPoolBlock, zol::kHugePage - 8,
                            zol::kHugePage, 3 * zol::kHugePage + 40};
    t.run([&] {
        HostPool* pools[] = {t.context()->heap_pool, t.context()->instance_pool, host_pool_create(0, 1024, 0x1002)};
        for (HostPool* pool : pools) {
            for (uint32_t flags : {0x3002u, 0x3006u, 0x2004u, 0x2000u, 0u}) {
                for (const size_t bytes : sizes) {
                    // Reuse of freed memory must not show old contents.
                    auto* a = static_cast<unsigned char*>(xmalloc(pool, bytes, flags));
                    ASSERT_NE(a, nullptr);
                    std::memset(a, 0xab, bytes);
                    pool->ops->xfree(pool, a, 0, 4);
                    auto* b = static_cast<unsigned char*>(xmalloc(pool, bytes, flags));
                    ASSERT_NE(b, nullptr);
                    const unsigned char* nonzero = std::find_if(b, b + bytes, [](unsigned char c) { return c != 0; });
                    ASSERT_EQ(nonzero, b + bytes) << "flags " << flags << " size " << bytes << " byte " << nonzero - b;
                    pool->ops->xfree(pool, b, 0, 4);
                }
            }
        }
    });
}

#if defined(__SANITIZE_ADDRESS__)
TEST(Memory, TheSanitizerFindsAUsePastTheEndOfAMappedBlock) {
    zol::test::TestHost t;
    t.load_module();
    t.run([&] {
        HostPool* pool = host_pool_create(0, 1024, 0x1002);
        for (const size_t bytes : {zol::kMappedPoolBlock + 8, zol::kHugePage - 8, zol::kHugePage + 8,
                                   2 * zol::kHugePage - 1, 3 * zol::kHugePage + 40}) {
            auto* block = static_cast<char*>(xmalloc(pool, bytes, 0x2000));
            ASSERT_NE(block, nullptr);
            EXPECT_FALSE(__asan_address_is_poisoned(block + bytes - 1)) << bytes;
            EXPECT_TRUE(__asan_address_is_poisoned(block + bytes)) << bytes;
            pool->ops->xfree(pool, block, 0, 4);
        }
    });
}
#endif

bool all_zero(const unsigned char* p, size_t bytes) { return std::all_of(p, p + bytes, [](unsigned char c) { return c == 0; }); }

TEST(Memory, AKeptBlockServesItsOwnMappingOrASmallerOneInHugePagesZeroFilled) {
    zol::test::TestHost t;
    t.load_module();
    const size_t bytes = zol::kMappedPoolBlock + 100;
    const size_t first_mapping = (bytes + 4095) / 4096 * 4096;
    t.run([&] {
        // A pass maps a block in small pages, one of three huge pages and one of two, writes
        // them and frees them all.
        HostPool* pass = host_pool_create(0, 1024, 0x1002);
        auto* first = static_cast<unsigned char*>(xmalloc(pass, bytes, 0x2000));
        auto* large = static_cast<unsigned char*>(xmalloc(pass, 3 * zol::kHugePage, 0x2000));
        auto* two = static_cast<unsigned char*>(xmalloc(pass, 2 * zol::kHugePage, 0x2000));
        ASSERT_NE(first, nullptr);
        ASSERT_NE(large, nullptr);
        ASSERT_NE(two, nullptr);
        std::memset(first, 0xab, bytes);
        std::memset(large, 0xcd, 3 * zol::kHugePage);
        std::memset(two, 0xef, 2 * zol::kHugePage);
        host_pool_delete(pass);
        EXPECT_EQ(t.memory().spare_bytes(), 5 * zol::kHugePage + first_mapping);
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_TRUE(__asan_address_is_poisoned(first));  // a kept block is no one's
        EXPECT_TRUE(__asan_address_is_poisoned(large));
#endif
        HostPool* next = host_pool_create(0, 1024, 0x1002);
        // A block of a kept block's mapping takes it whole, before any larger one.
        auto* front = static_cast<unsigned char*>(xmalloc(next, 2 * zol::kHugePage - 8, 0x2000));
        ASSERT_EQ(front, two);
        EXPECT_TRUE(all_zero(front, 2 * zol::kHugePage - 8));
        // One huge page is cut from the front of the three; the other two stay kept.
        auto* cut = static_cast<unsigned char*>(xmalloc(next, zol::kHugePage, 0x2000));
        ASSERT_EQ(cut, large);
        EXPECT_TRUE(all_zero(cut, zol::kHugePage));
        // A block in small pages of another mapping is served by no kept block: its new mapping
        // makes the kept ones give up a huge page, the last one of the largest.
        auto* other = static_cast<unsigned char*>(xmalloc(next, bytes + 8192, 0x2000));
        ASSERT_NE(other, nullptr);
        EXPECT_NE(other, first);
        EXPECT_EQ(t.memory().spare_bytes(), zol::kHugePage + first_mapping);
        // The block of the first's mapping takes it, and reads as zeros up to its end only.
        const size_t smaller = bytes - 64;
        auto* again = static_cast<unsigned char*>(xmalloc(next, smaller, 0x2000));
        ASSERT_EQ(again, first);
        EXPECT_TRUE(all_zero(again, smaller));
        // What is left of the three huge pages serves a block of one.
        auto* rest = static_cast<unsigned char*>(xmalloc(next, zol::kHugePage, 0x2000));
        ASSERT_EQ(rest, large + zol::kHugePage);
        EXPECT_TRUE(all_zero(rest, zol::kHugePage));
#if defined(__SANITIZE_ADDRESS__)
        EXPECT_FALSE(__asan_address_is_poisoned(again + smaller - 1));
        EXPECT_TRUE(__asan_address_is_poisoned(again + smaller));
        EXPECT_FALSE(__asan_address_is_poisoned(front + 2 * zol::kHugePage - 9));
        EXPECT_TRUE(__asan_address_is_poisoned(front + 2 * zol::kHugePage - 8));
#endif
        EXPECT_EQ(t.memory().spare_bytes(), 0u);
        // Each piece is freed on its own, and kept again.
        next->ops->xfree(next, cut, 0, 4);
        next->ops->xfree(next, rest, 0, 4);
        EXPECT_EQ(t.memory().spare_bytes(), 2 * zol::kHugePage);
    });
    EXPECT_EQ(t.memory().spare_bytes(), 0u);
}

// The pages of a kept block that are in memory are cleared; the others are given back, not
// brought in to be cleared; bytes past those asked for are left as they are.
TEST(MappedBlock, ClearingTouchesOnlyThePagesInMemory) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t pages = 64;  // in small pages: below a huge page
    auto* block = static_cast<unsigned char*>(zol::map_block(pages * page));
    ASSERT_NE(block, nullptr);
    for (const size_t i : {0, 1, 7, 30, 31, 63}) std::memset(block + i * page, 0x5a, page);
    const size_t bytes = pages * page - 100;
    zol::clear_mapped(block, bytes);
    std::vector<unsigned char> resident(pages);
    ASSERT_EQ(::mincore(block, pages * page, resident.data()), 0);
    for (const size_t i : {2, 6, 8, 29, 32, 62}) EXPECT_EQ(resident[i] & 1, 0) << "page " << i;  // never written
    EXPECT_TRUE(all_zero(block, bytes));
    EXPECT_EQ(block[bytes], 0x5a);
    EXPECT_EQ(block[pages * page - 1], 0x5a);
    // A block shorter than a page is cleared as a whole.
    std::memset(block, 0x11, 200);
    zol::clear_mapped(block, 100);
    EXPECT_TRUE(all_zero(block, 100));
    EXPECT_EQ(block[100], 0x11);
    zol::unmap_block(block, pages * page);
}

// A kept block of several huge pages is cleared a huge page at a time on the THREADS threads:
// every byte up to its end reads as zeros whatever their number, the huge pages never
// written stay out of memory, and what the mapping holds past the block is left alone.
TEST(Memory, AKeptBlockOfManyHugePagesIsClearedOnTheThreads) {
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    const size_t bytes = 5 * zol::kHugePage + page + 100;  // six huge pages mapped, the last in part
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(std::string("THREADS=") + threads);
        zol::test::TestHost t;
        t.load_module();
        ASSERT_EQ(t.set("THREADS", threads), "");
        t.run([&] {
            HostPool* pass = host_pool_create(0, 1024, 0x1002);
            auto* block = static_cast<unsigned char*>(xmalloc(pass, bytes, 0x2000));
            ASSERT_NE(block, nullptr);
            for (const size_t huge : {0, 2, 3}) std::memset(block + huge * zol::kHugePage, 0xab, zol::kHugePage);
            std::memset(block + 5 * zol::kHugePage, 0xcd, bytes - 5 * zol::kHugePage);
            host_pool_delete(pass);
            HostPool* next = host_pool_create(0, 1024, 0x1002);
            auto* again = static_cast<unsigned char*>(xmalloc(next, bytes, 0x2000));
            ASSERT_EQ(again, block);
            std::vector<unsigned char> resident(zol::kHugePage / page);
            for (const size_t huge : {1, 4}) {  // before any read brings them in
                ASSERT_EQ(::mincore(again + huge * zol::kHugePage, zol::kHugePage, resident.data()), 0);
                EXPECT_EQ(resident[0] & 1, 0) << "huge page " << huge << " was never written";
            }
            EXPECT_TRUE(all_zero(again, bytes));
        });
    }
}

// Cleared directly, on threads or not: the bytes past those asked for keep what they held.
TEST(MappedBlock, ClearingOnThreadsStopsAtTheBytesAskedFor) {
    const size_t mapped = 3 * zol::kHugePage;
    auto* block = static_cast<unsigned char*>(zol::map_block(mapped));
    ASSERT_NE(block, nullptr);
    for (const int threads : {1, 4}) {
        std::memset(block, 0x77, mapped);
        const size_t bytes = 2 * zol::kHugePage + 12345;
        zol::clear_mapped(block, bytes, threads);
        EXPECT_TRUE(all_zero(block, bytes)) << threads;
        EXPECT_TRUE(std::all_of(block + bytes, block + mapped, [](unsigned char c) { return c == 0x77; })) << threads;
    }
    zol::unmap_block(block, mapped);
}

TEST(Memory, FreedMappedBlocksAreKeptUpToTheirLimitAndFreedAtTheStepEnd) {
    zol::test::TestHost t;
    t.load_module();
    t.run([&] {
        HostPool* pool = host_pool_create(0, 1024, 0x1002);
        const size_t blocks = zol::kSpareBytes / zol::kHugePage + 3;
        for (size_t i = 0; i < blocks; ++i) ASSERT_NE(xmalloc(pool, zol::kHugePage, 0x2000), nullptr);
        host_pool_delete(pool);
        EXPECT_EQ(t.memory().spare_bytes(), zol::kSpareBytes);
        // Small blocks go back to the C library.
        HostPool* small = host_pool_create(0, 1024, 0x1002);
        void* block = xmalloc(small, zol::kMappedPoolBlock - 8, 0x2000);
        ASSERT_NE(block, nullptr);
        small->ops->xfree(small, block, 0, 4);
        EXPECT_EQ(t.memory().spare_bytes(), zol::kSpareBytes);
    });
    EXPECT_EQ(t.memory().spare_bytes(), 0u);
}

TEST(Memory, KeptBlocksNeverRaiseTheStepsPeakOfMappedMemory) {
    zol::test::TestHost t;
    t.load_module();
    t.run([&] {
        // A pass maps 10 MB at most (8 + 2) and frees it all: both blocks are kept.
        HostPool* pass = host_pool_create(0, 1024, 0x1002);
        void* large = xmalloc(pass, 4 * zol::kHugePage, 0x2000);
        void* small = xmalloc(pass, zol::kHugePage, 0x2000);
        ASSERT_NE(large, nullptr);
        ASSERT_NE(small, nullptr);
        host_pool_delete(pass);
        EXPECT_EQ(t.memory().spare_bytes(), 5 * zol::kHugePage);
        // A new mapping in small pages beside 10 MB kept would map more than 10: only the last
        // huge page of the largest kept block goes, and the rest of it stays for its next block.
        HostPool* next = host_pool_create(0, 1024, 0x1002);
        ASSERT_NE(xmalloc(next, zol::kMappedPoolBlock, 0x2000), nullptr);
        EXPECT_EQ(t.memory().spare_bytes(), 4 * zol::kHugePage);
        EXPECT_EQ(xmalloc(next, 3 * zol::kHugePage, 0x2000), large);
        EXPECT_EQ(xmalloc(next, zol::kHugePage, 0x2000), small);
        EXPECT_EQ(t.memory().spare_bytes(), 0u);
        // A block larger than any kept one is a new mapping.
        HostPool* last = host_pool_create(0, 1024, 0x1002);
        host_pool_delete(next);
        EXPECT_EQ(t.memory().spare_bytes(), 4 * zol::kHugePage + zol::kMappedPoolBlock);
        ASSERT_NE(xmalloc(last, 5 * zol::kHugePage, 0x2000), nullptr);
        EXPECT_EQ(t.memory().spare_bytes(), 0u);  // 5 huge pages live, none kept beside them
    });
}

TEST(Memory, KeptBlocksAndWhatThePoolsHoldStayWithinTheMemoryLimit) {
    zol::test::TestHost t;
    t.load_module();
    ASSERT_EQ(t.set("MEMSIZE", "15M"), "");
    t.run([&] {
        // Five huge pages freed under a limit of seven and a half: two are kept, since the
        // pool that frees them still holds them all while it does.
        HostPool* pass = host_pool_create(0, 1024, 0x1002);
        for (int i = 0; i < 5; ++i) ASSERT_NE(xmalloc(pass, zol::kHugePage, 0x2000), nullptr);
        host_pool_delete(pass);
        EXPECT_EQ(t.memory().spare_bytes(), 2 * zol::kHugePage);
        // A pool that grows into the room they take makes them go.
        HostPool* next = host_pool_create(0, 1024, 0x1002);
        ASSERT_NE(xmalloc(next, 13 << 20, 0x2000), nullptr);
        EXPECT_EQ(t.memory().spare_bytes(), 0u);
        EXPECT_LE(t.memory().held_bytes() + static_cast<int64_t>(t.memory().spare_bytes()), int64_t{15} << 20);
    });
    EXPECT_FALSE(t.log_contains("ERROR")) << t.log_text();
}

TEST(Memory, DeletingAPoolFreesAllItsBlocksAndTheStepEndFreesTheRest) {
    zol::test::TestHost t;
    t.load_module();
    t.run([&] {
        HostPool* pool = host_pool_create(0, 1024, 0x1002);
        for (int i = 0; i < 100; ++i) ASSERT_NE(xmalloc(pool, 100 + i, 0x2000), nullptr);
        HostPool* other = host_pool_create(0, 1024, 0x1006);
        ASSERT_NE(xmalloc(other, 10, 0x2000), nullptr);
        EXPECT_EQ(t.memory().pool_count(), 2u);
        size_t before = t.memory().block_count();
        host_pool_delete(pool);
        EXPECT_EQ(t.memory().pool_count(), 1u);
        EXPECT_EQ(t.memory().block_count(), before - 100);
        ASSERT_NE(xmalloc(t.context()->heap_pool, 728, 0x3002), nullptr);  // never freed by the module
    });
    EXPECT_EQ(t.memory().pool_count(), 0u);
    EXPECT_EQ(t.memory().block_count(), 0u);
    EXPECT_EQ(t.memory().held_bytes(), 0);
}

TEST(Memory, TheLimitComesFromMemsizeAndHostXmrlmemReportsItInKilobytes) {
    zol::test::TestHost t;
    t.load_module();
    int64_t kilobytes = 0;
    host_xmrlmem(&kilobytes, 0);
    EXPECT_GT(kilobytes, 0) << "default: half of real memory";
    ASSERT_EQ(t.set("memsize", "8M"), "");
    host_xmrlmem(&kilobytes, 0);
    EXPECT_EQ(kilobytes, 8192);
    EXPECT_EQ(host_xmpools(), 8 << 20);

    t.run([&] {
        HostPool* pool = host_pool_create(1 << 20, 0, 0x20);
        ASSERT_NE(pool, nullptr);
        EXPECT_EQ(host_xmsize(pool), 1 << 20);
        EXPECT_EQ(host_xmpools(), 7 << 20);
        EXPECT_EQ(host_alloc_failed(), 0);
        // Beyond the limit with XM_NOSIG: a null block and the failure flag, no stop.
        EXPECT_EQ(xmalloc(pool, 16 << 20, XM_NOSIG), nullptr);
        EXPECT_NE(host_alloc_failed(), 0);
        EXPECT_EQ(host_pool_create(9 << 20, 0, XM_NOSIG), nullptr);
        // Within the pool's first size: fine, and the failure flag clears.
        EXPECT_NE(xmalloc(pool, 1000, 0x2000), nullptr);
        EXPECT_EQ(host_alloc_failed(), 0);
    });
    EXPECT_FALSE(t.log_contains("ERROR")) << t.log_text();
}

TEST(Memory, AShortageWithoutNosigReportsAndStopsTheStepWith1016) {
    zol::test::TestHost t;
    t.load_module();
    ASSERT_EQ(t.set("MEMSIZE", "1M"), "");
    bool after = false;
    auto r = t.run([&] {
        xmalloc(t.context()->heap_pool, 2 << 20, 0x3002);
        after = true;
    });
    EXPECT_FALSE(after);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.return_code, 1016);
    EXPECT_TRUE(t.log_contains("ERROR 601-40: Out of memory: a request for 2097152 bytes")) << t.log_text();
}

TEST(Memory, FailTheNthAllocation) {
    zol::test::TestHost t;
    t.load_module();
    t.run([&] {
        HostPool* pool = host_pool_create(0, 1024, 0x20);
        t.fail_nth_allocation(3);
        EXPECT_NE(xmalloc(pool, 8, 0), nullptr);
        EXPECT_NE(xmalloc(pool, 8, 0), nullptr);
        EXPECT_EQ(xmalloc(pool, 8, 0), nullptr) << "the third one fails (pool flag XM_NOSIG)";
        EXPECT_NE(xmalloc(pool, 8, 0), nullptr);
        t.fail_nth_allocation(1, 2);
        EXPECT_EQ(host_pool_create(0, 1024, XM_NOSIG), nullptr) << "pool creation counts";
        EXPECT_EQ(xmalloc(pool, 8, XM_NOSIG), nullptr);
        EXPECT_NE(xmalloc(pool, 8, XM_NOSIG), nullptr);
    });
    // Without XM_NOSIG the injected failure stops the step like a real shortage.
    t.fail_nth_allocation(1);
    auto r = t.run([&] { xmalloc(t.context()->instance_pool, 220, 0x3006); });
    EXPECT_EQ(r.return_code, 1016);
}

TEST(Memory, ShortageReportNamesTheBytes) {
    zol::test::TestHost t;
    t.load_module();
    host_mem_shortage(123456);
    EXPECT_TRUE(t.log_contains("a request for 123456 bytes could not be met")) << t.log_text();
    host_mem_shortage(0);
    EXPECT_TRUE(t.log_contains("ERROR 601-41: Out of memory: a memory request could not be met"));
    // A negative count notes a quiet attempt the caller recovers from: nothing is logged.
    t.clear_log();
    host_mem_shortage(-1);
    EXPECT_FALSE(t.log_contains("Out of memory")) << t.log_text();
}

TEST(Messages, StatusZeroReportsNothing) {
    zol::test::TestHost t;
    t.load_module();
    host_status_msg(0, 0);
    EXPECT_FALSE(t.log_contains("status")) << t.log_text();
}

TEST(Memory, NamedRuntimePoolsAndTheFloatingPointRaise) {
    zol::test::TestHost t;
    t.load_module();
    HostRuntime* runtime = t.context()->runtime;
    t.run([&] {
        uint32_t attrs[3] = {0x80000000u, 0, 0};
        RuntimePool* pool = runtime->create_pool(runtime, attrs, 0, "WORKPOOL");
        ASSERT_NE(pool, nullptr);
        auto* block = static_cast<double*>(pool->allocate(pool, 800, 0x80000000u));
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block[99], 0.0);
        pool->free(pool, block);
        pool->allocate(pool, 16, 0x80000000u);
        pool->destroy(pool);
        EXPECT_EQ(t.memory().block_count(), 0u);
        uintptr_t tag = 0x444F4DF1;
        runtime->fp->raise(0xC0000090u, 0, 1, &tag);
        ASSERT_EQ(t.memory().fp_raises().size(), 1u);
        EXPECT_EQ(t.memory().fp_raises()[0].code, 0xC0000090u);
        EXPECT_EQ(t.memory().fp_raises()[0].args, std::vector<uintptr_t>{0x444F4DF1});
    });
}

TEST(Memory, FreeingABlockThePoolDoesNotHoldIsReportedNotDone) {
    zol::test::TestHost t;
    t.load_module();
    t.run([&] {
        HostPool* a = host_pool_create(0, 0, 0);
        HostPool* b = host_pool_create(0, 0, 0);
        void* block = xmalloc(a, 64, 0);
        b->ops->xfree(b, block, 0, 4);
        a->ops->xfree(a, block, 0, 4);
        a->ops->xfree(a, block, 0, 4);  // twice: reported, not freed again
    });
    EXPECT_TRUE(t.log_contains("Internal error: a block was freed that its pool")) << t.log_text();
}

}  // namespace

// ---- the limits the system sets --------------------------------------------------------------

namespace limits {

namespace fs = std::filesystem;

struct Tree {
    std::string root;
    Tree() {
        char name[] = "/tmp/zol-cgroup-XXXXXX";
        root = ::mkdtemp(name);
    }
    ~Tree() { fs::remove_all(root); }
    void file(const std::string& path, const std::string& text) const {
        fs::create_directories(fs::path(root + "/" + path).parent_path());
        std::ofstream(root + "/" + path) << text;
    }
};

// The room of a control group is its limit less what it uses other than the file cache; the
// least over the group and the groups above it binds; groups without a limit set none.
TEST(MemoryLimit, AControlGroupOfEitherVersionBoundsTheRoom) {
    const struct {
        const char* self;                                      // the process's list of groups
        std::vector<std::pair<std::string, std::string>> files;  // under the mount
        int64_t room;                                          // -1: no limit
    } cases[] = {
        {"0::/a/b\n",
         {{"a/b/memory.max", "max\n"},
          {"a/memory.max", "1000000\n"},
          {"a/memory.current", "300000\n"},
          {"a/memory.stat", "anon 200000\nfile 100000\n"}},
         800000},
        {"0::/a\n", {{"a/memory.max", "50000\n"}, {"a/memory.current", "90000\n"}, {"memory.max", "10\n"}}, 0},
        {"12:pids:/x\n4:memory:/x\n0::/\n",
         {{"memory/x/memory.limit_in_bytes", "9223372036854771712\n"},
          {"memory/memory.limit_in_bytes", "2000000\n"},
          {"memory/memory.usage_in_bytes", "700000\n"},
          {"memory/memory.stat", "cache 1\ntotal_cache 200000\n"}},
         1500000},
        {"4:memory:/x\n", {{"memory/x/memory.limit_in_bytes", "9223372036854771712\n"}}, -1},
        {"0::/\n", {}, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.self);
        const Tree tree;
        tree.file("self", c.self);
        for (const auto& [path, text] : c.files) tree.file("mount/" + path, text);
        const zol::MemoryLimit room = zol::system_room(tree.root + "/mount", tree.root + "/self");
        if (c.room < 0) {
            EXPECT_EQ(room.bytes, INT64_MAX);
            EXPECT_EQ(room.bound, zol::MemoryBound::memsize);
        } else {
            EXPECT_EQ(room.bytes, c.room);
            EXPECT_EQ(room.bound, zol::MemoryBound::control_group);
        }
    }
}

// The address space of this process, in bytes.
int64_t address_space() {
    std::ifstream statm("/proc/self/statm");
    int64_t pages = 0;
    statm >> pages;
    return pages * ::sysconf(_SC_PAGE_SIZE);
}

// Runs `body` in a child process; its exit status (0 when it returned true).
int in_child(const std::function<bool()>& body) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(body() ? 0 : 1);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool said(const zol::test::TestHost& t, const std::string& text) {
    if (t.log_contains(text)) return true;
    std::fprintf(stderr, "not in the log: %s\n%s\n", text.c_str(), t.log_text().c_str());
    return false;
}

// Under an address-space limit that leaves less room than MEMSIZE, the limit is that room,
// and both the pools' message and the row store's name it (MEMSIZE cannot help there).
TEST(MemoryLimit, AnAddressSpaceLimitBindsAndTheMessagesNameIt) {
    const Tree tree;
    std::string header, columns;
    for (int j = 0; j < 20; ++j) {
        header += (j ? ",c" : "c") + std::to_string(j);
        columns += std::string(j ? ", " : "") + R"({"name": "c)" + std::to_string(j) +
                   R"(", "datatype": {"base": "string", "maxLength": 32767}})";
    }
    std::string csv = header + "\n";
    for (int i = 0; i < 1000; ++i) csv += std::string(19, ',') + "\n";
    tree.file("big.csv", csv);
    tree.file("big.csv-metadata.json", R"({"tableSchema": {"columns": [)" + columns + "]}}");
    constexpr int64_t kRoom = int64_t{256} << 20;
    const int status = in_child([&] {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(address_space() + kRoom);
        if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
        zol::test::TestHost t;
        t.load_module();
        if (t.set("THREADS", "1") != "" || t.set("MEMSIZE", "64G") != "") return false;
        const zol::MemoryLimit bound = t.host().memory().limit();
        if (bound.bound != zol::MemoryBound::address_space || bound.bytes > kRoom || bound.bytes < kRoom / 2) {
            std::fprintf(stderr, "limit %lld, bound %d\n", static_cast<long long>(bound.bytes), static_cast<int>(bound.bound));
            return false;
        }
        t.run([&] { xmalloc(t.context()->heap_pool, size_t{1} << 30, 0x3002); });
        zol::Message error;
        const bool refused = zol::load_row_store(tree.root + "/big.csv", false, error) == nullptr;
        return said(t, "ERROR 601-40: Out of memory: a request for 1073741824 bytes could not be met within the "
                       "process's address-space limit (ulimit -v), ") &&
               refused && error.number == zol::kMsgNoMemory && error.inserts.size() == 4 &&
               error.inserts[3] == "the process's address-space limit (ulimit -v)";
    });
    EXPECT_EQ(status, 0);
}

// A request within the memory limit that the system cannot map (here four times the machine's
// memory, under a MEMSIZE of eight) is the system's refusal: the message says so and names no
// limit to raise, whether the request stops the step or the module reports it after a quiet
// failure.
TEST(MemoryLimit, ARequestTheSystemRefusesWithinTheLimitNamesNoLimit) {
    int overcommit = -1;
    std::ifstream("/proc/sys/vm/overcommit_memory") >> overcommit;
    if (overcommit == 1) GTEST_SKIP() << "this system maps a request of any size";
    const int64_t ram = int64_t{::sysconf(_SC_PHYS_PAGES)} * ::sysconf(_SC_PAGE_SIZE);
    const auto request = static_cast<size_t>(4 * ram);
    zol::test::TestHost t;
    t.load_module();
    ASSERT_EQ(t.set("MEMSIZE", std::to_string(8 * ram)), "");
    bool memsize_binds = false;
    const zol::StepResult r = t.run([&] {
        memsize_binds = t.host().memory().limit().bound == zol::MemoryBound::memsize;
        if (!memsize_binds) return;
        EXPECT_EQ(xmalloc(t.context()->heap_pool, request, kXmBlock | XM_NOSIG), nullptr);
        host_mem_shortage(static_cast<int64_t>(request));
        xmalloc(t.context()->heap_pool, request, kXmBlock);
    });
    if (!memsize_binds) GTEST_SKIP() << "a limit of the system binds below the request";
    const std::string refusal = "ERROR 601-81: Out of memory: the system could not provide a request for " +
                                std::to_string(request) + " bytes";
    const std::string log = t.log_text();
    size_t count = 0;
    for (size_t at = log.find(refusal); at != std::string::npos; at = log.find(refusal, at + 1)) ++count;
    EXPECT_EQ(count, 2u) << log;
    EXPECT_EQ(log.find("MEMSIZE"), std::string::npos) << log;
    EXPECT_EQ(r.return_code, 1016) << log;
}

// The system's room is read when a step starts and holds for the whole step, however often the
// module asks what is left (it asks at every BY group): a limit lowered during a step is seen
// at the start of the next one.
TEST(MemoryLimit, TheSystemsRoomIsReadOnceAStep) {
    const int status = in_child([&] {
        zol::test::TestHost t;
        t.load_module();
        if (t.set("THREADS", "1") != "" || t.set("MEMSIZE", "64G") != "") return false;
        constexpr int64_t kRoom = int64_t{512} << 20;
        int64_t before = 0, during = 0, after = 0;
        t.run([&] {
            before = host_xmpools();
            rlimit limit{};
            limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(address_space() + kRoom);
            if (::setrlimit(RLIMIT_AS, &limit) == 0) during = host_xmpools();
        });
        t.run([&] { after = host_xmpools(); });
        if (before <= kRoom || during != before || after > kRoom || after < kRoom / 2) {
            std::fprintf(stderr, "before %lld, during %lld, after %lld\n", static_cast<long long>(before),
                         static_cast<long long>(during), static_cast<long long>(after));
            return false;
        }
        return t.host().memory().limit().bound == zol::MemoryBound::address_space;
    });
    EXPECT_EQ(status, 0);
}

}  // namespace limits
