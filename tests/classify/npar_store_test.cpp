// The training store on utility files and its failures. "kddisktest" (every store on a file)
// and a MEMSIZE so small that the store's buffer holds fewer records than the store (the
// kd-tree built through the file, its leaves read from it) give the results of the in-memory
// store, pooled and within-class, byte for byte; a failed utility-file operation or allocation
// of the store ends the group with its message and 116.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "program_fixture.h"
#include "classify/kdtree.h"
#include "classify/npar_store.h"
#include "matrix/zma.h"
#include "driver/phases.h"
#include "proc/procstate.h"
#include "zol/ufiles.h"

namespace classify_program {
namespace {

// A generated data set: three classes of unequal sizes in 3 variables (a fixed linear
// congruential generator, so every run sees the same numbers).
std::string generated(int n) {
    std::string csv = "grp,x1,x2,x3,f\n";
    uint64_t state = 12345;
    auto uniform = [&] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(state >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < n; ++i) {
        const int k = i % 7 < 4 ? 0 : i % 7 < 6 ? 1 : 2;
        char line[160];
        std::snprintf(line, sizeof line, "%c,%.17g,%.17g,%.17g,%d\n", "abc"[k], uniform() + 0.4 * k,
                      uniform() * 2 - 0.3 * k, uniform() + uniform(), 1 + i % 3);
        csv += line;
    }
    return csv;
}

class NparStore : public ProgramFixture {
protected:
    NparStore() {
        write_data("gen", generated(1500));
        write_data("gentest", generated(200));
    }

    // The step on the generated data with OUT=, OUTCROSS=, OUTD=, TESTOUT= and TESTOUTD=.
    zol::StepResult step(const std::string& options) {
        return run("proc taxomap data=gen " + options +
                   " crossvalidate out=o outcross=x outd=od testdata=gentest testout=t testoutd=td noprint; "
                   "class grp; var x1 x2 x3; freq f; run;");
    }
    std::vector<std::string> outputs() {
        std::vector<std::string> all;
        for (const char* m : {"o", "x", "od", "t", "td"}) all.push_back(read_text(dir_ + "/" + m + ".csv"));
        return all;
    }
    static void expect_same_numbers(const std::vector<std::string>& got, const std::vector<std::string>& want) {
        ASSERT_EQ(got.size(), want.size());
        for (size_t m = 0; m < want.size(); ++m) {
            const Csv a(got[m]), b(want[m]);
            ASSERT_EQ(a.rows.size(), b.rows.size());
            for (size_t i = 0; i < b.rows.size(); ++i) {
                for (size_t j = 0; j < b.names.size(); ++j) {
                    const std::string& x = a.rows[i][j];
                    const std::string& y = b.rows[i][j];
                    if (x == y) continue;
                    char* end = nullptr;
                    const double u = std::strtod(x.c_str(), &end), v = std::strtod(y.c_str(), &end);
                    EXPECT_NEAR(u, v, 1e-12 * std::fabs(v)) << "data set " << m << " row " << i << " " << b.names[j];
                }
            }
        }
    }
};

// The methods, and a MEMSIZE under which the workspace gives the store's buffer fewer rows than
// the store (the reservation for the tree takes its share first).
struct Method {
    const char* options;
    const char* memsize;
};
const Method kMethods[] = {{"k=5", "240K"}, {"r=0.3 pool=no metric=diagonal", "200K"},
                           {"r=0.2 kernel=normal pool=no", "200K"}};

// The buffer rows of a file-backed store, seen right after the build.
int32_t buffer_rows = 0;
int32_t largest_store = 0;  // records of the largest store
bool file_backed = false;
int32_t disk_writes = 0;  // the workspace's page-outs so far
bool resident = false;    // a file-backed tree holds all its records in memory
bool cached = false;      // a file-backed tree holds a leaf cache
bool whole_cache = false; // every leaf cache holds all the leaves of its tree
int32_t seen_build(int32_t (*build)()) {
    const int32_t result = build();
    disk_writes = zma_control()->disk_writes;
    const NparState* np = npar_state();
    resident = cached = false;
    whole_cache = true;
    auto seen = [](const KdTree* tree) {
        resident = resident || (tree != nullptr && tree->resident != nullptr);
        cached = cached || (tree != nullptr && tree->cache != nullptr);
        if (tree != nullptr && tree->cache != nullptr) whole_cache = whole_cache && tree->cache->capacity >= tree->n;
    };
    if (proc_state()->pool_code == 1) seen(np->pooled_tree);
    for (const NparClassStore* s = np->class_stores; s != nullptr; s = s->next) seen(s->tree);
    largest_store = proc_state()->nobs_used;
    if (proc_state()->pool_code != 1) {
        largest_store = 0;
        for (const NparClassStore* s = np->class_stores; s != nullptr; s = s->next)
            largest_store = std::max(largest_store, s->nrecords);
    }
    file_backed = np->reduced_matrix != 0;
    buffer_rows = 0;
    if (file_backed) zmagord(np->reduced_matrix, &buffer_rows, nullptr);
    return result;
}

TEST_F(NparStore, StoresOnUtilityFilesGiveTheResultsOfTheInMemoryStore) {
    txm_routines.npar_build_pooled = [] { return seen_build(&txm_npar_build_pooled); };
    txm_routines.npar_build_by_class = [] { return seen_build(&txm_npar_build_by_class); };
    for (const Method& m : kMethods) {
        const char* method = m.options;
        SCOPED_TRACE(method);
        t_->set("DEBUGOPT", "");
        t_->set("MEMSIZE", "0");
        ASSERT_EQ(step(method).return_code, 0) << log();
        EXPECT_FALSE(file_backed);
        const std::vector<std::string> in_memory = outputs();

        t_->set("DEBUGOPT", "kddisktest zkdbucket=7");
        ASSERT_EQ(step(method).return_code, 0) << log();
        EXPECT_TRUE(file_backed);
        expect_same_numbers(outputs(), in_memory);

        t_->set("DEBUGOPT", "");
        t_->set("MEMSIZE", m.memsize);
        ASSERT_EQ(step(method).return_code, 0) << log();
        EXPECT_TRUE(file_backed);
        EXPECT_GT(buffer_rows, 100);
        EXPECT_LT(buffer_rows, largest_store) << "the buffer holds fewer records than the largest store";
        expect_same_numbers(outputs(), in_memory);
        // Byte for byte: a tree built through the file visits each leaf's records in the order
        // of the in-memory tree, so that the kernels' sums add them in the same order.
        EXPECT_TRUE(outputs() == in_memory);
    }
}

// Each record of the pooled store has its class index beside it, in tree order, whether the
// records are in memory or on the file: the searches hand out a neighbour's class from it and
// carry no copy of its class value.
std::vector<int> record_class_of_observation;  // by observation number - 1; -2: not stored
int32_t payload_length = -1;
int32_t seen_classes() {
    const int32_t result = seen_build(&txm_npar_build_pooled);
    const NparState* np = npar_state();
    record_class_of_observation.assign(static_cast<size_t>(np->held_count), -2);
    for (int32_t m = 0; m < np->held_count; ++m)
        if (np->held_records[m] >= 0) record_class_of_observation[m] = np->record_classes[np->held_records[m]];
    payload_length = np->search.payload_length;
    return result;
}

TEST_F(NparStore, EveryPooledRecordHasItsClassIndexBesideIt) {
    txm_routines.npar_build_pooled = seen_classes;
    const struct {
        const char* debug;
        const char* memsize;
        bool on_file;
    } cases[] = {{"", "0", false}, {"kddisktest zkdbucket=7", "0", true}, {"", "240K", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.debug << " MEMSIZE=" << c.memsize);
        t_->set("DEBUGOPT", c.debug);
        t_->set("MEMSIZE", c.memsize);
        ASSERT_EQ(step("k=5").return_code, 0) << log();
        EXPECT_EQ(file_backed, c.on_file);
        EXPECT_EQ(payload_length, 0);
        ASSERT_EQ(record_class_of_observation.size(), 1500u);
        for (size_t i = 0; i < record_class_of_observation.size(); ++i) {
            const int grp = i % 7 < 4 ? 0 : i % 7 < 6 ? 1 : 2;  // as generated() makes them
            ASSERT_EQ(record_class_of_observation[i], grp) << "observation " << i + 1;
        }
    }
}

// A store that does not fit the workspace goes to its file without paging the other matrices
// out (METRIC=FULL's factors among them, which the searches on the threads need in memory).
TEST_F(NparStore, AStoreMovedToAFileLeavesTheWorkspaceUnpaged) {
    txm_routines.npar_build_pooled = [] { return seen_build(&txm_npar_build_pooled); };
    txm_routines.npar_build_by_class = [] { return seen_build(&txm_npar_build_by_class); };
    for (const Method& m : {Method{"k=5 metric=full", "240K"}, Method{"r=0.3 pool=no metric=full", "200K"}}) {
        SCOPED_TRACE(m.options);
        t_->set("MEMSIZE", "0");
        ASSERT_EQ(step(m.options).return_code, 0) << log();
        const std::vector<std::string> in_memory = outputs();
        t_->set("MEMSIZE", m.memsize);
        ASSERT_EQ(step(m.options).return_code, 0) << log();
        EXPECT_TRUE(file_backed);
        EXPECT_EQ(disk_writes, 0);
        EXPECT_FALSE(logged("210-55")) << log();
        EXPECT_TRUE(outputs() == in_memory);
    }
}

// The memory a file-backed tree is built through then holds its records (when they all fit)
// or its leaf cache, with the first leaves read in: of all of them when they fit in two thirds
// of the memory, else of those that fit in half; the results are those of the in-memory store
// either way, on one thread and on several.
TEST_F(NparStore, TheBuildsMemoryHoldsTheRecordsOrALeafCache) {
    txm_routines.npar_build_pooled = [] { return seen_build(&txm_npar_build_pooled); };
    txm_routines.npar_build_by_class = [] { return seen_build(&txm_npar_build_by_class); };
    struct Case {
        const char* options;
        const char* memsize;
        char holds;  // 'r' the records, 'w' a cache of all the leaves, 'p' of some
    };
    for (const Case& c : {Case{"k=5", "200K", 'p'}, Case{"r=0.3 pool=no metric=diagonal", "200K", 'r'},
                          Case{"r=0.3 pool=no metric=diagonal", "190K", 'r'},
                          Case{"r=0.3 pool=no metric=diagonal", "170K", 'w'},
                          Case{"r=0.3 pool=no metric=diagonal", "140K", 'p'},
                          Case{"r=0.2 kernel=normal pool=no", "200K", 'r'}}) {
        SCOPED_TRACE(testing::Message() << c.options << " MEMSIZE=" << c.memsize);
        t_->set("MEMSIZE", "0");
        ASSERT_EQ(step(c.options).return_code, 0) << log();
        const std::vector<std::string> in_memory = outputs();
        t_->set("MEMSIZE", c.memsize);
        for (const char* threads : {"1", "3"}) {
            t_->set("THREADS", threads);
            ASSERT_EQ(step(c.options).return_code, 0) << log();
            EXPECT_TRUE(file_backed);
            EXPECT_EQ(resident, c.holds == 'r');
            EXPECT_EQ(cached, c.holds != 'r');
            EXPECT_EQ(cached && whole_cache, c.holds == 'w');
            EXPECT_TRUE(outputs() == in_memory) << "THREADS=" << threads;
        }
    }
}

struct FaultCase {
    const char* what;
    const char* options;
    zol::UfileCall call;
    uint64_t nth;   // the failing call, counted from the build (or the pass)
    uint64_t count;
    bool in_pass;   // the failure is armed after the build, for the pass
    const char* message;
};

FaultCase current;
zol::test::TestHost* host = nullptr;

int32_t armed_build(int32_t (*build)()) {
    zol::Ufiles& ufiles = host->host().ufiles();
    if (!current.in_pass) ufiles.fail_calls(current.call, current.nth, current.count);
    const int32_t result = build();
    if (current.in_pass) ufiles.fail_calls(current.call, current.nth, current.count);
    return result;
}

TEST_F(NparStore, AFailedUtilityFileOperationEndsTheGroupWith116) {
    using zol::UfileCall;
    const FaultCase cases[] = {
        {"the store's file cannot be opened", "k=5", UfileCall::open, 1, 1, false, "ERROR 190-170"},
        {"a class store's file cannot be opened", "r=0.3 pool=no", UfileCall::open, 2, 1, false, "ERROR 190-170"},
        {"the records cannot be written", "k=5", UfileCall::write, 1, 1, false, "ERROR 210-9"},
        {"a class store cannot be rewound", "r=0.3 pool=no", UfileCall::seek, 1, 1000, false, "ERROR 210-8"},
        {"a leaf of the tree cannot be read", "k=5", UfileCall::read, 1, 1, true, "ERROR 190-350"},
        {"a later leaf cannot be read", "k=5", UfileCall::read, 3, 1, true, "ERROR 210-8"},
        {"a leaf of a class store cannot be read", "r=0.3 pool=no", UfileCall::read, 2, 1, true, "ERROR 210-8"},
    };
    host = t_.get();
    txm_routines.npar_build_pooled = [] { return armed_build(&txm_npar_build_pooled); };
    txm_routines.npar_build_by_class = [] { return armed_build(&txm_npar_build_by_class); };
    // Every store on a file, its leaf cache of three leaves fetched again and again in the pass.
    t_->set("DEBUGOPT", "kddisktest zkdcache=3");
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.what);
        t_->clear_log();
        current = c;
        const zol::StepResult r = step(c.options);
        t_->host().ufiles().fail_calls(c.call, 0);
        EXPECT_EQ(r.return_code, 116) << log();
        EXPECT_TRUE(logged(c.message)) << log();
        // In the pass only the searches and the fetches of the leaf cache read the file (a
        // neighbour carries what the estimators need), so a failed read ends the search.
        if (c.in_pass) {
            EXPECT_TRUE(logged("ERROR 190-350")) << log();
        }
    }
}

// Every allocation of the build failing in turn, from the first to the last that the clean
// build counts, and one more that the build no longer reaches: the store's and the kd-tree's own
// allocations end the group with 116 after the shortage is reported (the host never stops the
// step); a matrix the workspace refuses moves the store to a file and the build goes on with
// the same results.
uint64_t failing_allocation = 0;  // counted from the start of the build; 0: none fails
uint64_t build_allocations = 0;   // the allocations the last build made

int32_t build_failing(int32_t (*build)()) {
    const uint64_t before = host->memory().allocations();
    host->fail_nth_allocation(failing_allocation);
    const int32_t result = build();
    host->fail_nth_allocation(0, 0);
    build_allocations = host->memory().allocations() - before;
    return result;
}

TEST_F(NparStore, EachFailedAllocationOfTheBuildIsReported) {
    host = t_.get();
    txm_routines.npar_build_pooled = [] { return build_failing(&txm_npar_build_pooled); };
    txm_routines.npar_build_by_class = [] { return build_failing(&txm_npar_build_by_class); };
    write_data("gen", generated(300));
    struct Shape {
        const char* options;
        const char* debug;  // DEBUGOPT ("kddisktest": the store on a utility file)
    };
    for (const Shape& shape : {Shape{"k=5", ""}, Shape{"r=0.3 pool=no metric=full", ""},
                               Shape{"r=0.3 kernel=normal", ""}, Shape{"k=3", "kddisktest zkdbucket=7"}}) {
        SCOPED_TRACE(testing::Message() << shape.options << " " << shape.debug);
        t_->set("DEBUGOPT", shape.debug);
        const std::string options = shape.options;
        failing_allocation = 0;
        ASSERT_EQ(step(options).return_code, 0) << log();
        const uint64_t count = build_allocations;
        ASSERT_GT(count, 0u);
        const std::vector<std::string> want = outputs();
        int failed = 0;
        for (failing_allocation = 1; failing_allocation <= count + 1; ++failing_allocation) {
            SCOPED_TRACE(testing::Message() << "allocation " << failing_allocation << " of " << count);
            t_->clear_log();
            const zol::StepResult r = step(options);
            EXPECT_FALSE(r.stopped) << log();
            if (r.return_code == 0) {
                expect_same_numbers(outputs(), want);
                continue;
            }
            ++failed;
            EXPECT_EQ(r.return_code, 116) << log();
            EXPECT_TRUE(logged("Out of memory")) << log();
            EXPECT_LE(failing_allocation, count) << "a failure the build does not reach changed its result";
        }
        EXPECT_GT(failed, 0) << "some allocation of the store's own failed";
    }
}

}  // namespace
}  // namespace classify_program
