// The matrix workspace: start-up with its failure ladder and switches, matrix numbers and
// table growth, shapes, the lock-transition table, keys, the per-group reset, the end-of-
// operation clean-up and the error threshold.
#include <cmath>
#include <cstring>
#include <functional>

#include "host/bridges.h"
#include "host/rt_tolerance.h"
#include "tests/matrix/zma_fixture.h"

namespace {

// An operation called by procedure code: depth 1 while it runs.
struct Operation {
    // The control block the guard works on; it is held by reference, so the depth change is seen
    // by every zma routine the test calls while the guard lives.
    ZMAPROC& cb;
    // Raises the depth on construction and lowers it in the destructor, so a braced block brackets
    // calls the way an operation called from procedure code would; work numbers and matrix 0 taken
    // inside then belong to that operation.
    explicit Operation(ZMAPROC& c) : cb(c) { cb.depth += 1; }
    ~Operation() { cb.depth -= 1; }
};

// Start-up reads its sizes from the arguments: 30 table numbers, a main pool between 512 and 4096
// eight-byte elements, and the last two values passed through unchecked here.
TEST_F(ZmaTest, StartsWithTheProcedureArgumentsAndCloses) {
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        EXPECT_NE(cb.table, nullptr);
        EXPECT_EQ(cb.matmax, 30);
        // The main pool gets the largest size asked for when memory allows: 4096 elements times 8
        // bytes is 32768 bytes.
        EXPECT_EQ(t.memory().pool_size(cb.main_pool), 32768);
        EXPECT_EQ(cb.disk_next, 1.0);
        EXPECT_EQ(cb.type, 'r');
        EXPECT_EQ(cb.checking, 1);
        EXPECT_DOUBLE_EQ(cb.tolerance, kRtRootRoundoff);
        // leave is counted in doubles: 34 records (the four reserved ones from -3 to 0 plus the 30
        // numbers) of sizeof(ZMAMAT) bytes each, with half as much again, divided by 8 bytes per
        // double.
        EXPECT_EQ(cb.leave, (int32_t)(34 * sizeof(ZMAMAT) * 1.5 / 8));
        int64_t kilobytes = 0;
        host_xmrlmem(&kilobytes, 0);
        // The limit is half of real memory converted from kilobytes to doubles; for example
        // 1,048,576 kilobytes gives 0.5 * 1,048,576 * 1024 / 8 = 67,108,864.
        EXPECT_DOUBLE_EQ(cb.limit, std::floor(0.5 * kilobytes * 1024 / 8));
        EXPECT_NE(cb.reserve, nullptr);
        // Records -3 to 0 are reserved and named before any number is handed out; only record 0
        // starts in use, and it heads the lock list, whose end marker is -3.
        EXPECT_STREQ(cb.table[-3].name, "(NOARG)");
        EXPECT_STREQ(cb.table[-2].name, "(WORK-2)");
        EXPECT_STREQ(cb.table[-1].name, "(WORK-1)");
        EXPECT_STREQ(cb.table[0].name, "(TEMP-0)");
        EXPECT_EQ(cb.table[0].numused, 1);
        EXPECT_EQ(cb.table[0].next_lock, -3);
        // Every work record and numbered record starts unallocated ('.') and unlocked ('u').
        for (int i = -2; i <= 30; ++i) {
            EXPECT_EQ(cb.table[i].type, '.');
            EXPECT_EQ(cb.table[i].lock, 'u');
        }
        // zmaend must null the table and all three pools and leave depth at 0, because the
        // closed-workspace checks below recognise a closed workspace by a null table.
        zmaend();
        EXPECT_EQ(cb.table, nullptr);
        EXPECT_EQ(cb.main_pool, nullptr);
        EXPECT_EQ(cb.pool2, nullptr);
        EXPECT_EQ(cb.utility, nullptr);
        EXPECT_EQ(cb.depth, 0);
    });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.return_code, 0);
}

// On a closed workspace (never started, or ended) every routine does nothing and says so with
// the result zma.h gives it; none of them enters a frame.
TEST_F(ZmaTest, ClosedWorkspaceDoesNothingAndSaysSo) {
    auto r = step([&] {
        // Both roads to a closed workspace are taken, so zmaend has to leave the block in the same
        // state as one that was never started.
        for (bool started : {false, true}) {
            SCOPED_TRACE(started ? "after zmaend" : "never started");
            if (started) {
                ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
                zmaend();
            }
            ASSERT_EQ(cb.table, nullptr);
            EXPECT_EQ(zmacopy(1, 'r', 2), 1);
            EXPECT_EQ(zmatype(1, 't'), 1);
            EXPECT_EQ(zmaelop(1, ' ', 2, '+', 3), 1);
            EXPECT_EQ(zmascop(1, 0.0, 'c', 1), 1);
            EXPECT_EQ(zmareps(1, 0.0, 1, 2, 1, 2, 'r'), 1);
            EXPECT_EQ(zmatrip(1, ' ', 2, 3, 0), 1);
            EXPECT_EQ(zmaxpx(1, 2, 0), 1);
            EXPECT_EQ(zmainv(1, 2), 1);
            EXPECT_EQ(zmaeig(1, 2, 3, -1, nullptr), 1);
            EXPECT_EQ(zmakey(1, 'l'), 1);
            // zmakeyl returns 2 for its two numbers here, where the open-workspace call in
            // KeyEdgeCases returns 0 when every key takes.
            EXPECT_EQ(zmakeyl('l', 2, 1, 2), 2);
            EXPECT_EQ(zmaallo(1, 2, 2, 'r'), 1);
            // zmanum hands back the no-argument number rather than a usable one, so a caller that
            // goes on passes an argument every routine recognises as absent.
            EXPECT_EQ(zmanum(1), ZMA_NOARG);
            int32_t a = 0, b = 0;
            EXPECT_EQ(zmanuml(1, 2, &a, &b), 0);
            EXPECT_EQ(zmagord(1, nullptr, nullptr), '.');
            EXPECT_EQ(zmatabl(1, 'r'), -1);
            EXPECT_EQ(zmaread(1), nullptr);
            EXPECT_EQ(zmawrit(1), nullptr);
            EXPECT_EQ(zmapmat(1, "closed"), 0);
            // Depth staying 0 shows that no routine entered a frame before it noticed the closed
            // table.
            EXPECT_EQ(cb.depth, 0);
            EXPECT_EQ(cb.table, nullptr);
        }
    });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.return_code, 0);
}

// A matrix number outside the table: every operation does nothing and returns 1, after the
// fault that names it and the first such number in the order of its arguments (for zmacopy,
// the input before the output).
TEST_F(ZmaTest, AnOperationOnANumberOutsideTheTableDoesNothing) {
    // Both numbers lie past any table the start-up below can build; each call is built so its
    // first out-of-range argument, in the routine's own checking order, is the one logged.
    constexpr int32_t kOut = 1000, kAlsoOut = 1001;
    const struct {
        const char* fault;
        std::function<int()> call;
    } cases[] = {
        {"zmacopy: matrix number 1001 out of range.", [] { return zmacopy(kOut, 'r', kAlsoOut); }},
        {"zmaelop: matrix number 1000 out of range.", [] { return zmaelop(1, ' ', kOut, '+', kAlsoOut); }},
        {"zmaelop: matrix number 1001 out of range.", [] { return zmaelop(kAlsoOut, ' ', 1, '+', 2); }},
        {"zmascop: matrix number 1000 out of range.", [] { return zmascop(kOut, 2.0, '+', kAlsoOut); }},
        {"zmatrip: matrix number 1001 out of range.", [] { return zmatrip(1, ' ', 2, kAlsoOut, 0); }},
        {"zmaxpx: matrix number 1000 out of range.", [] { return zmaxpx(1, kOut, 0); }},
        {"zmainv: matrix number 1001 out of range.", [] { return zmainv(kAlsoOut, kOut); }},
        {"zmaeig: matrix number 1000 out of range.", [] { return zmaeig(kOut, 2, 3, -1, nullptr); }},
    };
    // zmaabort=50 raises the error threshold so the eight counted faults do not stop the step.
    switches("zmaabort=50");
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        ASSERT_LT(cb.matmax, kOut);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.fault);
            // Each call adds exactly one error even where two of its numbers are out of range,
            // because it stops at the first one it reports.
            const int32_t errors = cb.error;
            EXPECT_EQ(c.call(), 1);
            EXPECT_EQ(cb.error, errors + 1);
        }
        zmaend();
    });
    EXPECT_FALSE(r.stopped);
    // Each fault text appears once in the whole log, which also proves no call reported its second
    // bad number.
    for (const auto& c : cases) EXPECT_EQ(log_count(c.fault), 1) << c.fault << "\n" << t.log_text();
}

// The allocations of zmainit: 1 the reserve block, 2 the second pool, 3.. the main pool.
TEST_F(ZmaTest, MainPoolShrinksTowardsItsMinimumThenFails) {
    // The ladder fails `failures` allocations from the third on: each failure halves the main pool
    // (32768, 16384, 8192, 4096 bytes), and the limit then equals the pool in doubles, e.g. 16384
    // / 8 = 2048.
    const struct {
        uint64_t failures;
        int64_t pool_bytes;  // 0: zmainit fails
        double limit;
    } ladder[] = {{1, 16384, 32768 / 16}, {2, 8192, 16384 / 16}, {3, 4096, 8192 / 16}, {4, 0, 0}};
    for (const auto& rung : ladder) {
        auto r = step([&] {
            t.fail_nth_allocation(3, rung.failures);
            int rc = zmainit(30, 512, 4096, 2, 50);
            // A fourth failure would go below the minimum of 512 elements, so zmainit returns 1
            // and frees what it had already allocated, reserve block and second pool included.
            if (rung.pool_bytes == 0) {
                EXPECT_EQ(rc, 1);
                EXPECT_EQ(cb.table, nullptr);
                EXPECT_EQ(cb.main_pool, nullptr);
                EXPECT_EQ(cb.pool2, nullptr);
                EXPECT_EQ(cb.utility, nullptr);
                EXPECT_EQ(cb.reserve, nullptr);
            } else {
                ASSERT_EQ(rc, 0);
                EXPECT_EQ(t.memory().pool_size(cb.main_pool), rung.pool_bytes);
                EXPECT_DOUBLE_EQ(cb.limit, rung.limit);
                zmaend();
            }
        });
        EXPECT_FALSE(r.stopped) << rung.failures;
    }
    // min greater than max: the sizes are swapped.
    step([&] {
        // With 4096 as minimum and 512 as maximum the sizes are swapped, so the pool is again the
        // 4096-element maximum.
        ASSERT_EQ(zmainit(30, 4096, 512, 2, 50), 0);
        EXPECT_EQ(t.memory().pool_size(cb.main_pool), 32768);
        zmaend();
    });
}

TEST_F(ZmaTest, SwitchesOverrideStartUpAndBadSizesAreIgnored) {
    switches("zmalimit=1 zmamatmax=5");
    step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        // zmalimit=1 gives a limit of 0 and zmalimit=2 a limit of 1, with junkfill set to 0 and 1
        // respectively.
        EXPECT_EQ(cb.limit, 0.0);
        EXPECT_EQ(cb.matmax, 5);
        EXPECT_EQ(cb.junkfill, 0);
        zmaend();
    });
    switches("zmalimit=2");
    step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        EXPECT_EQ(cb.limit, 1.0);
        EXPECT_EQ(cb.junkfill, 1);
        zmaend();
    });
    // Out-of-range values are ignored one by one: a negative limit or table size, an oversized
    // pool and a percent above 100 each leave the start-up value in place and each is named once
    // in the log.
    switches("zmalimit=-7 zmamatmax=-3 zmasize=2000000000 zmapercent=150");
    t.clear_log();
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        EXPECT_GT(cb.limit, 1.0);  // from real memory, not the switch
        EXPECT_EQ(cb.matmax, 30);
        EXPECT_EQ(t.memory().pool_size(cb.main_pool), 32768);
        EXPECT_DOUBLE_EQ(cb.fraction, 0.5);
        zmaend();
    });
    EXPECT_FALSE(r.stopped);
    for (const char* name : {"zmalimit=-7", "zmamatmax=-3", "zmasize=2000000000", "zmapercent=150"})
        EXPECT_EQ(log_count(name), 1) << name << "\n" << t.log_text();
}

TEST_F(ZmaTest, ZmaabendStopsAtOnce) {
    switches("zmaabend");
    // zmaabend makes zmainit end the step with 1012 itself, so the failure after the call must
    // never be reached.
    auto r = step([&] { zmainit(30, 512, 4096, 2, 50); ADD_FAILURE() << "zmainit returned"; });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.return_code, 1012);
    EXPECT_TRUE(t.log_contains("210-54"));
    EXPECT_EQ(cb.table, nullptr);
}

TEST_F(ZmaTest, NumbersGrowTheTableAndKeepTheRecords) {
    step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t first = zmanum(1);
        ASSERT_EQ(first, 1);
        ASSERT_EQ(zmaallo(first, 2, 3, 'r'), 0);
        zmaname(first, "SCRATCH-MATRIX", 0, 0, 0, 0);
        zma_put_elem(first, 1, 2, 42.0);
        for (int32_t n = 2; n <= 30; ++n) ASSERT_EQ(zmanum(1), n);
        // Taking number 31 past matmax 30 grows a small table by eleven, to 41; the records move
        // with it, so matrix 1 keeps its data, type and name.
        EXPECT_EQ(zmanum(1), 31);  // a small table grows by eleven numbers
        EXPECT_EQ(cb.matmax, 41);
        EXPECT_EQ(cb.table[0].type, '.');  // the reservation of matrix 0 was released
        // Names keep only their first eight characters.
        EXPECT_STREQ(cb.table[first].name, "SCRATCH-");
        EXPECT_EQ(zma_get_elem(&cb, first, 1, 2), 42.0);
        EXPECT_EQ(zmagord(first, nullptr, nullptr), 'r');
        for (int i = 32; i <= 41; ++i) EXPECT_EQ(cb.table[i].type, '.');
        // zmanuml after the table is full again takes numbers above each other.
        int32_t a = 0, b = 0;
        // zmanuml takes free numbers in ascending order, here 32 and 33, and returns how many it
        // handed out.
        EXPECT_EQ(zmanuml(1, 2, &a, &b), 2);
        EXPECT_EQ(a, 32);
        EXPECT_EQ(b, 33);
        zmaend();
    });
}

TEST_F(ZmaTest, ATableOfManyNumbersGrowsGeometrically) {
    // 20,000 numbers taken one at a time (as the class nodes of a group with 10,000 levels take
    // them): grown by eleven numbers each time the table would be copied about 1,800 times,
    // by a quarter of its size about 30 times.
    step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t growths = 0, matmax = cb.matmax;
        for (int32_t n = 1; n <= 20000; ++n) {
            ASSERT_EQ(zmanum(n), n);
            // Counts the calls that changed matmax: growing by eleven would take about 1,800
            // growths for 20,000 numbers, growing by a quarter of the size stays within 40.
            growths += cb.matmax != matmax;
            matmax = cb.matmax;
        }
        EXPECT_LE(growths, 40);
        EXPECT_GE(cb.matmax, 20000);
        // Growing by a quarter can overshoot the last number needed by at most a quarter, plus the
        // small step of eleven for early growths.
        EXPECT_LE(cb.matmax, 20000 + 20000 / 4 + 10) << "at most a quarter more than needed";
        for (int32_t n = 1; n <= 20000; ++n) ASSERT_EQ(cb.table[n].numused, 1) << n;
        zmaend();
    });
}

TEST_F(ZmaTest, WorkNumbersComeFromTheReservedRecordsFirst) {
    step([&] {
        ASSERT_EQ(zmainit(3, 512, 4096, 2, 50), 0);
        // Work numbers use the reserved records -2 and -1 first; the third comes from the numbered
        // records and skips 0, which stays the temporary.
        EXPECT_EQ(zmanum(-2), -2);
        EXPECT_EQ(zmanum(-2), -1);
        int32_t w = zmanum(-2);
        EXPECT_EQ(w, 1);  // never 0
        EXPECT_EQ(cb.table[0].next_lock, 1);  // a positive work number enters the lock list
        // zmaclea(0) frees both reserved work records and empties the lock list back to its end
        // marker -3, which also drops work number 1 from it.
        zmaclea(0);
        EXPECT_EQ(cb.table[-2].numused, 0);
        EXPECT_EQ(cb.table[-1].numused, 0);
        EXPECT_EQ(cb.table[0].next_lock, -3);
        zmaend();
    });
}

TEST_F(ZmaTest, ShapeQuestions) {
    step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        const struct { int32_t rows, cols; char type; int32_t nele; } counts[] = {
            {3, 3, 's', 6}, {4, 4, 'l', 10}, {5, 7, 'b', 7}, {5, 7, 'r', 35}, {5, 5, 'd', 5}, {0, 4, 'c', 0}};
        for (auto c : counts) EXPECT_EQ(zmanele(c.rows, c.cols, c.type), c.nele) << c.type;

        int32_t k = zmanum(1);
        ASSERT_EQ(zmaallo(k, 1, 5, 'r'), 0);
        // For a 1 x 5 row-major matrix 'v' gives 5 and 'i' and 'j' give 1; with two rows 'v' and
        // 'j' drop to 0.
        EXPECT_EQ(zmatabl(k, 'v'), 5);
        EXPECT_EQ(zmatabl(k, 'i'), 1);
        EXPECT_EQ(zmatabl(k, 'j'), 1);
        EXPECT_EQ(zmatabl(k, 'm'), 'm');
        ASSERT_EQ(zmaallo(k, 2, 5, 'r'), 0);
        EXPECT_EQ(zmatabl(k, 'v'), 0);
        EXPECT_EQ(zmatabl(k, 'j'), 0);
        ASSERT_EQ(zmaallo(k, 4, 4, 'l'), 0);
        EXPECT_EQ(zmatabl(k, 'i'), 1);
        EXPECT_EQ(zmatabl(k, 't'), 'l');
        EXPECT_EQ(zmatabl(k, 'l'), 'l');

        // A 3 x 4 row-major matrix seen as a 12 x 1 column over the same memory.
        ASSERT_EQ(zmaallo(k, 3, 4, 'r'), 0);
        // Element (2, 3) of a 3 x 4 row-major matrix sits at 2 * 4 + 3 = 11, so after the reshape
        // to a 12 x 1 column it is read back at (11, 0).
        zma_put_elem(k, 2, 3, 7.0);
        const double* before = cb.table[k].pointer;
        zmashap(k, 0, 0, 'c');
        EXPECT_EQ(cb.table[k].rows, 12);
        EXPECT_EQ(cb.table[k].cols, 1);
        EXPECT_EQ(cb.table[k].type, 'c');
        // The reshape only rewrites the record; the storage pointer is unchanged.
        EXPECT_EQ(cb.table[k].pointer, before);
        EXPECT_EQ(zma_get_elem(&cb, k, 11, 0), 7.0);
        int32_t first = -1, last = -1;
        zmanonz(k, 'c', 0, &first, &last, 'r');
        EXPECT_EQ(first, 0);
        EXPECT_EQ(last, 11);
        zmaend();
    });
}

TEST_F(ZmaTest, ShapeNeverOutgrowsTheMemoryHeld) {
    switches("zmaabort=100");
    step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t k = zmanum(1);
        ASSERT_EQ(zmaallo(k, 3, 3, 's'), 0);  // 6 elements
        zmashap(k, 0, 0, 's');                // would be 6 x 6 's': 21 elements
        EXPECT_EQ(cb.table[k].rows, 3);
        EXPECT_EQ(cb.table[k].type, 's');
        zmashap(k, 4, 4, 's');                // 10 elements
        EXPECT_EQ(cb.table[k].rows, 3);
        zmashap(k, 2, 3, 'r');                // 6 elements: fits
        EXPECT_EQ(cb.table[k].rows, 2);
        EXPECT_EQ(cb.table[k].type, 'r');
        // Only the two refused shapes count as errors and log an error line each; a refusal leaves
        // rows and type untouched.
        EXPECT_EQ(cb.error, 2);
        zmaend();
    });
    EXPECT_EQ(log_count("ERROR: zmashap"), 2);
}

// Each starting lock under each key (with room to spare).
TEST_F(ZmaTest, LockTransitions) {
    const char keys[] = "alfbmupr";
    const char starts[] = "uflb";
    // One string per starting lock, one letter per key: for example 'm' fastens an unlocked or
    // fastened matrix but leaves a locked one locked, and a bolt survives every key except 'u' and
    // 'r'.
    const char* expected[] = {"lllbfuuu", "lllbfuuu", "lllbluuu", "bbbbbubu"};
    for (int s = 0; s < 4; ++s) {
        for (int k = 0; k < 8; ++k) {
            step([&] {
                ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
                int32_t n = zmanum(1);
                // zmaallo leaves a new matrix locked, so the other starts are reached from 'l'.
                ASSERT_EQ(zmaallo(n, 2, 2, 'r'), 0);  // locked 'l'
                switch (starts[s]) {
                    case 'u': zmakey(n, 'u'); break;
                    // Unlocking and then marking is the way the test reaches a fastened start.
                    case 'f': zmakey(n, 'u'), zmakey(n, 'm'); break;
                    case 'b': zmakey(n, 'b'); break;
                    default: break;
                }
                ASSERT_EQ(cb.table[n].lock, starts[s]);
                EXPECT_EQ(zmakey(n, keys[k]), 0);
                EXPECT_EQ(cb.table[n].lock, expected[s][k]) << "start " << starts[s] << " key " << keys[k];
                // 'r' releases the matrix whatever its lock, bolt included; every other key leaves
                // its storage in place.
                if (keys[k] == 'r') {
                    EXPECT_EQ(cb.table[n].type, '.');
                    EXPECT_EQ(cb.table[n].numused, 0);
                    EXPECT_EQ(cb.table[n].pointer, nullptr);
                } else {
                    EXPECT_NE(cb.table[n].pointer, nullptr);
                }
                zmaend();
            });
        }
    }
}

TEST_F(ZmaTest, KeyEdgeCases) {
    step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        // Four numbers are taken but only a, b and e get memory; idle is marked unused by hand to
        // test keys on a free number.
        int32_t a = zmanum(1), b = zmanum(1), e = zmanum(1), idle = zmanum(1);
        // 'm' on an unallocated number only marks it in use.
        cb.table[idle].numused = 0;
        EXPECT_EQ(zmakey(idle, 'm'), 0);
        EXPECT_EQ(cb.table[idle].numused, 1);
        EXPECT_EQ(cb.table[idle].lock, 'u');
        // 'r' on an unallocated number frees it.
        EXPECT_EQ(zmakey(idle, 'r'), 0);
        EXPECT_EQ(cb.table[idle].numused, 0);
        // 'l' on a matrix with no rows gives 0 and no memory.
        ASSERT_EQ(zmaallo(e, 0, 4, 'r'), 0);
        EXPECT_EQ(zmakey(e, 'l'), 0);
        EXPECT_EQ(cb.table[e].pointer, nullptr);
        // zmakeyl skips -3.
        ASSERT_EQ(zmaallo(a, 2, 2, 'r'), 0);
        ASSERT_EQ(zmaallo(b, 2, 2, 'r'), 0);
        zmakeyl('u', 2, a, b);
        EXPECT_EQ(cb.table[a].lock, 'u');
        EXPECT_EQ(zmakeyl('l', 3, a, ZMA_NOARG, b), 0);
        EXPECT_EQ(cb.table[a].lock, 'l');
        EXPECT_EQ(cb.table[b].lock, 'l');
        // 'u' unbolts, 'p' keeps a bolt.
        zmakey(a, 'b');
        zmakey(a, 'p');
        EXPECT_EQ(cb.table[a].lock, 'b');
        zmakey(a, 'u');
        EXPECT_EQ(cb.table[a].lock, 'u');
        zmaend();
    });
}

TEST_F(ZmaTest, GroupResetKeepsProcedureMatricesAndUndoesLocks) {
    step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t kept = zmanum(1), bolted = zmanum(1);
        ASSERT_EQ(zmaallo(kept, 2, 2, 'r'), 0);
        zma_put_elem(kept, 1, 1, 3.5);
        ASSERT_EQ(zmaallo(bolted, 1, 1, 'r'), 0);
        zmakey(bolted, 'b');
        {
            Operation op(cb);  // an operation left its work number behind
            EXPECT_EQ(zmanum(-2), -2);
        }
        // A reset without a flag unlocks procedure matrices, keeps bolts, frees the work number
        // left behind at depth 1, empties the lock list and brings depth back to 0.
        zmarset(0);
        EXPECT_EQ(cb.table[kept].lock, 'u');
        EXPECT_EQ(cb.table[kept].numused, 1);
        EXPECT_EQ(cb.table[bolted].lock, 'b');
        EXPECT_EQ(cb.table[-2].numused, 0);
        EXPECT_EQ(cb.table[0].next_lock, -3);
        EXPECT_EQ(cb.depth, 0);
        // Relocking and reading the element shows the reset kept the matrix's data.
        zmakey(kept, 'l');
        EXPECT_EQ(zma_get_elem(&cb, kept, 1, 1), 3.5);
        // A reset with a flag releases everything that is not bolted.
        zmarset(1);
        EXPECT_EQ(cb.table[kept].type, '.');
        EXPECT_EQ(cb.table[bolted].type, 'r');
        // The flagged reset also sets the paging file's next position back to its start value.
        EXPECT_EQ(cb.disk_next, 1.0);
        EXPECT_EQ(cb.error, 0);
        zmaend();
    });
}

TEST_F(ZmaTest, CleanUpDeliversMatrixZeroIntoTheOutput) {
    step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t out = zmanum(1), bolted = zmanum(1);
        zmaname(out, "OUT", 0, 0, 0, 0);
        ASSERT_EQ(zmaallo(bolted, 2, 2, 'r'), 0);
        zmakey(bolted, 'b');
        // Matrix 0 is delivered into an unlocked named output and into a bolted matrix alike; the
        // name and the bolt of the target stay as they were.
        for (int32_t target : {out, bolted}) {
            {
                Operation op(cb);
                ASSERT_EQ(zmaallo(0, 2, 2, 'r'), 0);
                for (int k = 0; k < 4; ++k) zma_put_linear(0, k, 10.0 + k);
                const double* storage = cb.table[0].pointer;
                zmaclea(target);
                if (target == out) {
                    // For the plain output the storage itself is handed over, so the pointer
                    // matches and nothing is copied.
                    EXPECT_EQ(cb.table[out].pointer, storage);  // swapped, not copied
                }
            }
            // Matrix 0 ends unallocated but still in use, ready for the next operation.
            EXPECT_EQ(cb.table[0].type, '.');
            EXPECT_EQ(cb.table[0].pointer, nullptr);
            EXPECT_EQ(cb.table[0].numused, 1);
            EXPECT_EQ(cb.table[target].type, 'r');
            for (int k = 0; k < 4; ++k) EXPECT_EQ(zma_get_linear(target, k), 10.0 + k);
        }
        EXPECT_STREQ(cb.table[out].name, "OUT");
        EXPECT_EQ(cb.table[bolted].lock, 'b');
        EXPECT_EQ(cb.error, 0);
        zmaend();
    });
}

TEST_F(ZmaTest, ResetWithMatrixZeroAllocatedIsAnError) {
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        {
            Operation op(cb);
            ASSERT_EQ(zmaallo(0, 2, 2, 'r'), 0);
        }
        // zmarset goes through zmaclea with hold 0, and an allocated matrix 0 there is a misuse
        // that stops the step with 1012.
        zmarset(0);
        ADD_FAILURE() << "the step went on";
    });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.return_code, 1012);
    EXPECT_TRUE(t.log_contains("zmaclea: hold=0 with matrix 0 allocated type=r."));
}

TEST_F(ZmaTest, OneInvalidKeyStopsTheStep) {
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t n = zmanum(1);
        // With the default threshold a single invalid key is enough to stop the step and close the
        // workspace.
        zmakey(n, 'q');
        ADD_FAILURE() << "the step went on";
    });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.return_code, 1012);
    EXPECT_EQ(log_count("210-54"), 1);
    EXPECT_EQ(cb.table, nullptr);
}

TEST_F(ZmaTest, AbortThresholdToleratesFiveErrors) {
    switches("zmaabort=5 zmacomflow");
    int calls = 0;
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t n = zmanum(1);
        // With zmaabort=5 five errors are tolerated and the sixth stops the step, so the loop
        // never reaches its seventh call.
        for (calls = 1; calls <= 10; ++calls) zmakey(n, 'q');
    });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(calls, 6);
    EXPECT_EQ(r.return_code, 1012);
    // The key is logged as its character code, and every error also logs the running error count.
    EXPECT_EQ(log_count("ERROR: zmakey: matrix=1 invalid key=113."), 6);
    EXPECT_EQ(log_count("WARNING: Error count in zma system is"), 6);
    EXPECT_EQ(log_count("210-54"), 1);
    EXPECT_EQ(cb.table, nullptr);
    EXPECT_EQ(cb.error, 6);
}

TEST_F(ZmaTest, NozmaSilencesReportsButKeepsSafetyChecks) {
    switches("nozma");
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        // Under nozma the checks still refuse out-of-table numbers, non-square symmetric shapes
        // and out-of-shape elements, but none of them is counted as an error.
        EXPECT_EQ(zmakey(99, 'l'), 1);          // out of the table: refused
        EXPECT_EQ(zmaallo(99, 2, 2, 'r'), 1);
        int32_t n = zmanum(1);
        EXPECT_EQ(zmaallo(n, 2, 3, 's'), 1);    // not square: refused
        EXPECT_EQ(cb.table[n].type, '.');
        ASSERT_EQ(zmaallo(n, 2, 2, 'r'), 0);
        // A read outside the shape returns 0.0 and a write outside it changes nothing.
        EXPECT_EQ(zma_get_elem(&cb, n, 5, 0), 0.0);  // outside the shape
        zma_put_elem(n, 0, 7, 1.0);
        EXPECT_EQ(zmavec(n, 'r', 0, 0, 9, nullptr, 'r'), nullptr);
        EXPECT_EQ(cb.error, 0);
        zmaend();
    });
    EXPECT_FALSE(r.stopped);
}

TEST_F(ZmaTest, IgnoredMemoryErrorDoesNotCount) {
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        cb.ignoremem = 1;
        // With ignoremem set a memory error returns 0 and leaves the count alone.
        EXPECT_EQ(zmaerr('m'), 0);
        cb.ignoremem = 0;
        EXPECT_EQ(cb.error, 0);
        zmaend();
    });
    EXPECT_FALSE(r.stopped);
}

TEST_F(ZmaTest, QuietRoomFailureUnderIgnoremem) {
    // A limit no matrix fits: without ignoremem the desperate step takes the second pool.
    switches("zmalimit=600");
    auto r = step([&] {
        ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
        int32_t n = zmanum(1);
        cb.ignoremem = 1;
        // Under ignoremem the failed allocation returns 1 without counting or logging an error and
        // leaves the number handed out.
        EXPECT_EQ(zmaallo(n, 10, 10, 'r'), 1);
        cb.ignoremem = 0;
        EXPECT_EQ(cb.error, 0);
        EXPECT_EQ(cb.table[n].type, '.');
        EXPECT_EQ(cb.table[n].numused, 1);  // the number stays handed out
        // Setting the shape by hand gives zmakey a matrix to fasten that has no memory behind it.
        cb.table[n].rows = cb.table[n].cols = 10;
        cb.table[n].type = 'r';
        EXPECT_EQ(zmakey(n, 'f'), 1);  // fastens quietly
        EXPECT_EQ(cb.table[n].lock, 'f');
        EXPECT_EQ(cb.error, 0);
        EXPECT_EQ(zmaallo(n, 10, 10, 'r'), 0);  // desperate: outside the main pool
        // The matrix came from the second pool, and the block counts it as one allocation outside
        // the main pool.
        EXPECT_EQ(cb.table[n].what_pool, 2);
        EXPECT_EQ(cb.outside_allocations, 1);
        zmakey(n, 'u');  // unlocking pages a second-pool matrix out at once
        EXPECT_EQ(cb.table[n].pointer, nullptr);
        EXPECT_EQ(cb.table[n].current, 1);
        zmaend();
    });
    EXPECT_FALSE(r.stopped);
}

}  // namespace
