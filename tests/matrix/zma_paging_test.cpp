// Paging and element access: one sequence of allocations, element writes and reads gives the
// same results in memory and under memory limits that force paging (for every storage type);
// a failing paging file stops the step; a shortage from any allocation on ends as a shortage;
// element and line access at the edges of structured types.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "host/codes.h"
#include "tests/matrix/zma_fixture.h"

namespace {

const char kTypes[] = "rcdlusb";

double value_of(int type_index, int32_t i, int32_t j) { return 1000.0 * (type_index + 1) + 10.0 * i + j + 0.25; }

// Allocates one matrix of every type and some large fillers, writes them element by element
// and by lines, and reads everything back in memory, from disk and after re-locking.
std::vector<double> run_sequence(ZMAPROC& cb) {
    std::vector<double> seen;
    int32_t numbers[7];
    for (int t = 0; t < 7; ++t) {
        char type = kTypes[t];
        int32_t rows = (type == 'r' || type == 'c') ? 5 : 6, cols = (type == 'r' || type == 'c') ? 7 : 6;
        numbers[t] = zmanum(1);
        EXPECT_EQ(zmaallo(numbers[t], rows, cols, type), 0) << type;
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j) zma_put_elem(numbers[t], i, j, value_of(t, i, j));
        zmakey(numbers[t], 'u');
    }
    // Fillers push the older matrices out of memory under a limit.
    for (int k = 0; k < 4; ++k) {
        int32_t big = zmanum(1);
        EXPECT_EQ(zmaallo(big, 20, 20, 'r'), 0);
        double* p = zmawrit(big);
        for (int e = 0; e < 400; ++e) p[e] = k * 1e4 + e;
        zmakey(big, 'u');
    }
    // Reads of unlocked matrices (from disk when they were paged out), then writes through
    // lines, then reads after locking them back into memory.
    double work[8];
    for (int t = 0; t < 7; ++t) {
        int32_t n = numbers[t];
        const ZMAMAT& r = cb.table[n];
        for (int32_t i = 0; i < r.rows; ++i)
            for (int32_t j = 0; j < r.cols; ++j) seen.push_back(zma_get_elem(&cb, n, i, j));
        int32_t first = 0, last = 0;
        zmanonz(n, 'r', 2, &first, &last, 'w');
        for (int32_t j = first; j <= last; ++j) work[j - first] = -value_of(t, 2, j);
        EXPECT_NE(zmavec(n, 'r', 2, first, last, work, 'w'), nullptr);
        zma_put_linear(n, 0, -1.5);
    }
    for (int t = 0; t < 7; ++t) {
        int32_t n = numbers[t];
        EXPECT_EQ(zmakey(n, 'l'), 0);
        const ZMAMAT& r = cb.table[n];
        EXPECT_NE(r.pointer, nullptr);
        for (int32_t i = 0; i < r.rows; ++i) {
            const double* line = zmavec(n, 'r', i, 0, r.cols - 1, work, 'c');
            EXPECT_NE(line, nullptr);
            if (line != nullptr) seen.insert(seen.end(), line, line + r.cols);
        }
        for (int32_t j = 0; j < r.cols; ++j) {
            const double* line = zmavec(n, 'c', j, 0, r.rows - 1, work, 'r');
            if (line != nullptr) seen.insert(seen.end(), line, line + r.rows);
        }
        zmakey(n, 'u');
    }
    return seen;
}

struct Outcome {
    std::vector<double> seen;
    int32_t disk_writes = 0;
    int32_t outside = 0;
};

class ZmaPagingTest : public ZmaTest {
protected:
    Outcome sequence_under(const std::string& debug_options) {
        switches(debug_options);
        t.clear_log();
        Outcome out;
        auto r = step([&] {
            ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
            out.seen = run_sequence(cb);
            out.disk_writes = cb.disk_writes;
            out.outside = cb.outside_allocations;
            zmaend();
        });
        EXPECT_FALSE(r.stopped) << debug_options << "\n" << t.log_text();
        return out;
    }
};

TEST_F(ZmaPagingTest, PagedResultsEqualInMemoryResults) {
    Outcome memory = sequence_under("");
    EXPECT_EQ(memory.disk_writes, 0);
    EXPECT_EQ(log_count("210-55"), 0);
    ASSERT_FALSE(memory.seen.empty());
    // Spot checks against what was written: the zero parts read as 0, the rewritten row.
    // The first pass reads 2 x 35 + 5 x 36 elements; the second starts with the 'r' rows.
    const size_t second = 250;
    ASSERT_GT(memory.seen.size(), second + 3 * 7);
    EXPECT_EQ(memory.seen[0], value_of(0, 0, 0));
    EXPECT_EQ(memory.seen[second], -1.5);                        // (0,0) after the linear write
    EXPECT_EQ(memory.seen[second + 1], value_of(0, 0, 1));
    EXPECT_EQ(memory.seen[second + 2 * 7 + 3], -value_of(0, 2, 3));  // row 2 rewritten by line
    EXPECT_EQ(memory.seen[35 + 36 + 2], 0.0);                    // 'l' (0,2): no storage
    for (const char* options : {"zmalimit=1500", "zmalimit=1500 zmarecent", "zmalimit=2", "zmalimit=900 zmajunkfill"}) {
        Outcome paged = sequence_under(options);
        EXPECT_GT(paged.disk_writes, 0) << options;
        EXPECT_EQ(log_count("210-55"), 1) << options;
        ASSERT_EQ(paged.seen.size(), memory.seen.size()) << options;
        for (size_t k = 0; k < paged.seen.size(); ++k)
            ASSERT_EQ(paged.seen[k], memory.seen[k]) << options << " at " << k;
    }
}

// Every trace, dump and statistics path on, under a limit: the same results, and the traces
// reach the log and the listing.
TEST_F(ZmaPagingTest, FullTracingChangesNoResult) {
    Outcome memory = sequence_under("");
    Outcome traced = sequence_under("zmalimit=1500 zmamemflow=11 zmacomflow=4 zmamap=3 zmamemuse=4 zmadetail zmaprint=2 zmainit");
    EXPECT_EQ(traced.seen, memory.seen);
    for (const char* line : {"zmainit: mat=30 min=512 max=4096 over=2 percent=50.", "zmaroom: unlocked matrices will be copied to disk.",
                             "zmatodi: matrix", "zmakey : matrix structs", "zmaend : memspace", "Matrix number     = ",
                             "       : depth (+) = 1.", "zmavec : type=r contiguous."})
        EXPECT_GT(log_count(line), 0) << line;
    EXPECT_FALSE(t.listing().empty());
}

int32_t failing_write(HostUfile*, const void*, int32_t) { return -1; }

TEST_F(ZmaPagingTest, FailingPagingFileStopsTheStep) {
    switches("zmalimit=1500 zmaabort=1000");
    t.replace_slot(39, 11, reinterpret_cast<void*>(&failing_write));
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        run_sequence(cb);
        ADD_FAILURE() << "the step went on";
    });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.return_code, 1020);
    EXPECT_EQ(log_count("210-52"), 1);
    EXPECT_EQ(log_count("210-53"), 1);
    EXPECT_EQ(cb.table, nullptr);
    EXPECT_EQ(cb.utility, nullptr);
    EXPECT_EQ(cb.main_pool, nullptr);
}

// A caller's sequence under ignoremem (the room search gives up early and the caller takes a
// refused allocation): each matrix goes to memory, or to disk only when memory is refused, is
// filled by elements and unlocked; then each is bolted and read through its pointer without
// looking at the bolt's result. The sum of all elements, or -1 when a pointer was null.
double ignoring_caller(ZMAPROC& cb) {
    cb.ignoremem = 1;
    int32_t numbers[6];
    for (int k = 0; k < 6; ++k) {
        numbers[k] = zmanum(1);
        if (zmaallo(numbers[k], 6, 6, 's') != 0) zmaalld(numbers[k], 6, 6, 's');
        for (int32_t i = 0; i < 6; ++i)
            for (int32_t j = 0; j <= i; ++j) zma_put_elem(numbers[k], i, j, k * 100.0 + i * 6 + j);
        zmakey(numbers[k], 'u');
    }
    double sum = 0;
    for (int32_t n : numbers) {
        zmakey(n, 'b');
        const double* p = zmawrit(n);
        if (p == nullptr) return -1;
        for (int e = 0; e < 21; ++e) sum += p[e];
        zmakey(n, 'u');
    }
    cb.ignoremem = 0;
    return sum;
}

// Every allocation from the n-th on fails (the room search then pages matrices out), for every
// n the clean sequence reaches: the sequence completes with the clean sum, or the step stops
// with the shortage (1016 and the host's out-of-memory line), never as a misuse of the
// workspace (a bolted matrix without memory, 1012).
TEST_F(ZmaPagingTest, AShortageFromAnyAllocationOnEndsAsAShortage) {
    uint64_t count = 0;
    double clean = 0;
    auto run_failing_from = [&](uint64_t n) {
        t.clear_log();
        double sum = -2;
        auto r = step([&] {
            ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
            const uint64_t before = t.memory().allocations();
            if (n != 0) t.fail_nth_allocation(n, 1u << 30);
            sum = ignoring_caller(cb);
            t.fail_nth_allocation(0);
            count = t.memory().allocations() - before;
            zmaend();
        });
        t.fail_nth_allocation(0);
        return std::make_pair(r, sum);
    };
    auto [r0, sum0] = run_failing_from(0);
    ASSERT_FALSE(r0.stopped);
    clean = sum0;
    ASSERT_GT(clean, 0);
    const uint64_t last = count;
    ASSERT_GT(last, 0u);
    int stopped = 0, paged = 0;
    for (uint64_t n = 1; n <= last + 1; ++n) {
        SCOPED_TRACE(testing::Message() << "failing from allocation " << n << " of " << last);
        auto [r, sum] = run_failing_from(n);
        EXPECT_EQ(log_count("NULL ptr"), 0) << t.log_text();
        paged += log_count("210-55");
        if (!r.stopped) {
            EXPECT_EQ(r.return_code, 0);
            EXPECT_EQ(sum, clean);
            continue;
        }
        ++stopped;
        EXPECT_EQ(r.return_code, kRcNoWorkspace) << t.log_text();
        EXPECT_GT(log_count(": Out of memory"), 0) << t.log_text();
    }
    EXPECT_GT(stopped, 0);
    EXPECT_GT(paged, 0);  // the sweep reaches the paging file
}

TEST_F(ZmaTest, StructuredZeroPartsReadAsZeroAndTakeNoWrites) {
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t l = zmanum(1);
        ASSERT_EQ(zmaallo(l, 3, 3, 'l'), 0);
        for (int k = 0; k < 6; ++k) zma_put_linear(l, k, k + 1.0);
        EXPECT_EQ(zma_get_elem(&cb, l, 0, 2), 0.0);
        EXPECT_EQ(zma_elem_addr(l, 0, 2), &cb.static_zero);
        EXPECT_EQ(zma_put_elem(l, 0, 2, 9.0), 0);  // skipped
        EXPECT_EQ(cb.static_zero, 0.0);
        EXPECT_EQ(zma_get_elem(&cb, l, 2, 1), 5.0);
        // The same from disk.
        int32_t d = zmanum(1);
        zmaalld(d, 3, 3, 'l');
        for (int k = 0; k < 6; ++k) zma_put_linear(d, k, k + 1.0);
        EXPECT_EQ(cb.table[d].pointer, nullptr);
        EXPECT_EQ(zma_get_elem(&cb, d, 0, 2), 0.0);
        zma_put_elem(d, 0, 2, 9.0);
        EXPECT_EQ(zma_get_elem(&cb, d, 2, 2), 6.0);
        EXPECT_EQ(zma_get_elem(&cb, d, 1, 0), 2.0);
        zmakey(d, 'l');
        EXPECT_EQ(cb.table[d].pointer[5], 6.0);
        zmachek(l);
        EXPECT_EQ(cb.error, 0);
        zmaend();
    });
    EXPECT_FALSE(r.stopped);
}

TEST_F(ZmaTest, LinesOfAPackedLowerTriangle) {
    switches("zmaabort=100");
    step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t l = zmanum(1);
        ASSERT_EQ(zmaallo(l, 7, 7, 'l'), 0);
        for (int k = 0; k < 28; ++k) zma_put_linear(l, k, 100.0 + k);
        double work[4] = {-1, -1, -1, -1};
        ASSERT_EQ(zmavec(l, 'r', 1, 3, 6, work, 'c'), work);  // past the diagonal: zeros
        for (double v : work) EXPECT_EQ(v, 0.0);
        ASSERT_EQ(zmavec(l, 'r', 5, 3, 6, work, 'c'), work);
        EXPECT_EQ(work[0], 100.0 + 15 + 3);  // (5,3) at 5*6/2 + 3
        EXPECT_EQ(work[1], 100.0 + 15 + 4);
        EXPECT_EQ(work[2], 100.0 + 15 + 5);
        EXPECT_EQ(work[3], 0.0);
        // Writing a row that runs past the diagonal skips the positions without storage.
        double row[7] = {1, 2, 3, 4, 5, 6, 7};
        zmavec(l, 'r', 2, 0, 6, row, 'w');
        EXPECT_EQ(zma_get_elem(&cb, l, 2, 2), 3.0);
        EXPECT_EQ(zma_get_elem(&cb, l, 3, 0), 100.0 + 6);
        EXPECT_EQ(cb.static_zero, 0.0);
        // A row-major row is read in place.
        int32_t m = zmanum(1);
        ASSERT_EQ(zmaallo(m, 3, 4, 'r'), 0);
        const double* in_place = zmavec(m, 'r', 1, 0, 3, work, 'r');
        EXPECT_EQ(in_place, cb.table[m].pointer + 4);
        // last < first gives null and moves nothing.
        int errors = cb.error;
        EXPECT_EQ(zmavec(m, 'r', 1, 3, 2, work, 'c'), nullptr);
        EXPECT_EQ(cb.error, errors + 1);
        zmaend();
    });
}

TEST_F(ZmaTest, SlotsAreReusedBestFitBeforeTheFileGrows) {
    step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t a = zmanum(1), b = zmanum(1), c = zmanum(1);
        zmaalld(a, 1, 10, 'r');
        EXPECT_EQ(cb.table[a].disk_index, 1.0);  // the first slot starts at byte 1
        zmaalld(b, 1, 4, 'r');
        EXPECT_EQ(cb.table[b].disk_index, 81.0);
        zmaalld(c, 1, 6, 'r');
        EXPECT_EQ(cb.table[c].disk_index, 113.0);
        EXPECT_EQ(cb.disk_next, 161.0);
        zmakey(a, 'r');  // released numbers keep their slots
        zmakey(c, 'r');
        EXPECT_EQ(cb.table[a].disk_space, 10);
        // A new matrix of 5 elements takes the best fit (c's 6), not a's 10; the file does not grow.
        int32_t x = zmanum(4);
        zmaalld(x, 1, 5, 'r');
        EXPECT_EQ(cb.table[x].disk_index, 113.0);
        EXPECT_EQ(cb.table[x].disk_space, 6);
        EXPECT_EQ(cb.table[c].disk_space, 0);
        EXPECT_EQ(cb.disk_next, 161.0);
        // Too large for every released slot: x's own slot is stashed in the released record with
        // the smallest slot (the highest empty one) and the file grows by the full need.
        zmaalld(x, 1, 20, 'r');
        EXPECT_EQ(cb.table[x].disk_index, 161.0);
        EXPECT_EQ(cb.table[x].disk_space, 20);
        EXPECT_EQ(cb.disk_next, 161.0 + 160.0);
        EXPECT_EQ(cb.table[30].disk_index, 113.0);
        EXPECT_EQ(cb.table[30].disk_space, 6);
        // An exact fit ends the search: a's 10 elements.
        int32_t y = zmanum(5);
        zmaalld(y, 2, 5, 'r');
        EXPECT_EQ(cb.table[y].disk_index, 1.0);
        zmaend();
    });
}


// Under a limit 350 elements above what the workspace holds, three fillers of 100 elements,
// unlocked or fastened ('m'), then a request: the room search pages fillers out only when that
// can bring the request within the limit; one that the limit can never give goes outside the
// main pool (or is refused under ignoremem) with every filler still in memory.
TEST_F(ZmaTest, RoomSearchPagesOnlyWhenPagingCanMakeRoom) {
    struct Case {
        char filler_key;    // 'u' unlocked, 'm' fastened
        int32_t ignoremem;
        int32_t rows, cols;  // the request
        int expected_rc;
        int32_t expected_pool;
        int expected_paged;  // fillers out of memory afterwards
    };
    const Case cases[] = {
        {'u', 0, 10, 20, 0, 0, 2},  // 200 fits once two fillers are out
        {'u', 1, 10, 20, 0, 0, 2},  // ignoremem still pages unlocked matrices
        {'u', 0, 7, 49, 0, 0, 3},   // 343 fits with all three out
        {'u', 0, 5, 70, 0, 2, 0},   // 350 never passes the limit: outside at once
        {'u', 1, 5, 70, 1, 0, 0},   // refused at once
        {'u', 0, 30, 30, 0, 2, 0},
        {'m', 0, 10, 20, 0, 0, 2},  // a locked request pages fastened matrices too
        {'m', 1, 10, 20, 1, 0, 0},  // but not under ignoremem
        {'m', 0, 5, 70, 0, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "fillers " << c.filler_key << ", ignoremem " << c.ignoremem << ", request "
                                        << c.rows << "x" << c.cols);
        auto r = step([&] {
            ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
            cb.limit = cb.leave + cb.memspace + 350;
            int32_t fillers[3];
            for (int32_t& f : fillers) {
                f = zmanum(1);
                ASSERT_EQ(zmaallo(f, 10, 10, 'r'), 0);
                double* p = zmawrit(f);
                for (int e = 0; e < 100; ++e) p[e] = f * 1000.0 + e;
                zmakey(f, 'u');
                if (c.filler_key == 'm') zmakey(f, 'm');
            }
            ASSERT_EQ(cb.disk_writes, 0);
            const int32_t n = zmanum(1);
            cb.ignoremem = c.ignoremem;
            EXPECT_EQ(zmaallo(n, c.rows, c.cols, 'r'), c.expected_rc);
            cb.ignoremem = 0;
            if (c.expected_rc == 0) {
                EXPECT_EQ(cb.table[n].what_pool, c.expected_pool);
            }
            int paged = 0;
            for (int32_t f : fillers) paged += cb.table[f].pointer == nullptr ? 1 : 0;
            EXPECT_EQ(paged, c.expected_paged);
            if (c.expected_paged == 0) {
                EXPECT_EQ(cb.disk_writes, 0);
            }
            // Every filler reads back what was written, from memory or from its slot.
            for (int32_t f : fillers) {
                zmakey(f, 'l');
                const double* p = zmaread(f);
                ASSERT_NE(p, nullptr);
                for (int e = 0; e < 100; ++e) ASSERT_EQ(p[e], f * 1000.0 + e);
                zmakey(f, 'u');
            }
            zmaend();
        });
        EXPECT_FALSE(r.stopped) << t.log_text();
    }
}

}  // namespace
