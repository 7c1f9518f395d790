// Nonparametric estimates of blocks of observations on several threads: every output data set
// and the listing must be the same, byte for byte, whatever THREADS is, and whether the store
// is in memory or on a utility file (searched on the threads through a leaf cache, or in each
// estimate's turn through the host); the normal kernel, which sums every record of a store in
// memory and searches one on a file, gives numbers within 1e-12 of each other between the two.
//
// The data: coordinates on a small grid, so that equal distances abound, and in the first group
// 100 records at one point of both classes a and b, whose K-th distance (0) is shared by all of
// them (more records than a thread's first spare nodes: those observations are left to their
// turn, and the threads are given more nodes); FREQ; BY groups of 600 and 500 observations and
// a third of 9 with a class of two, fewer than K; test data (no class values, so that its pass
// goes in blocks too) by the same groups, with points far from every record, where the normal
// kernel widens its search until the pass's radius growth is raised (which the later
// observations then read).
#include <cmath>
#include <sstream>
#include <string>

#include "classify/npar_store.h"
#include "program_fixture.h"
#include "proc/procstate.h"

namespace classify_program {
namespace {

// The calibration (test = false) or test data of the three groups.
std::string grid_groups(bool test) {
    std::ostringstream csv;
    csv << (test ? "grp,x1,x2,x3\n" : "grp,c,f,x1,x2,x3\n");
    uint32_t seed = test ? 777u : 4242u;
    auto next = [&](uint32_t range) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % range;
    };
    const char* classes[] = {"a", "b", "c"};
    for (int g = 1; g <= 2; ++g) {
        const int n = test ? 200 : (g == 1 ? 600 : 500);
        for (int i = 0; i < n; ++i) {
            const uint32_t k = next(3);
            const uint32_t x1 = std::min<uint32_t>(5, k + next(4));
            const std::string x = std::to_string(x1) + "," + std::to_string(next(4)) + "," + std::to_string(next(2) + k);
            if (test) {
                csv << g << "," << x << "\n";
                if (i % 37 == 0) csv << g << ",100,100," << 90 + i % 7 << "\n";  // far from every record
                continue;
            }
            csv << g << "," << classes[k] << "," << 1 + i % 3 << "," << x << "\n";
            if (g == 1 && i % 6 == 0) csv << "1," << classes[i % 12 == 0 ? 0 : 1] << ",1,2,2,2\n";
        }
    }
    if (test) return csv.str() + "3,2,2,2\n3,100,100,100\n3,0,1,0\n";
    csv << "3,a,1,0,0,0\n3,a,1,1,0,0\n3,a,1,0,1,0\n3,a,2,1,1,1\n3,b,1,3,3,3\n3,b,1,4,3,3\n3,b,1,3,4,3\n"
           "3,c,1,0,5,5\n3,c,1,1,5,5\n";
    return csv.str();
}

// Groups whose stores went to a utility file, seen right after the build.
int stores_on_file = 0;
int32_t seen_build(int32_t (*build)()) {
    const int32_t result = build();
    if (npar_state()->reduced_matrix != 0) ++stores_on_file;
    return result;
}

class NparParallel : public ProgramFixture {
protected:
    NparParallel() {
        write_data("grid", grid_groups(false));
        write_data("gridt", grid_groups(true));
        txm_routines.npar_build_pooled = [] { return seen_build(&txm_npar_build_pooled); };
        txm_routines.npar_build_by_class = [] { return seen_build(&txm_npar_build_by_class); };
    }

    struct Run {
        std::string outputs;  // OUT=, OUTCROSS=, OUTD=, TESTOUT=, TESTOUTD=, one after the other
        std::vector<std::string> listing;
    };

    Run run_with(int threads, const std::string& options, const std::string& debug = "",
                 const std::string& memsize = "0") {
        t_->set("THREADS", std::to_string(threads));
        t_->set("MEMSIZE", memsize);
        t_->set("DEBUGOPT", debug);
        const size_t first = t_->listing().size();
        run("proc taxomap data=grid testdata=gridt crossvalidate posterr " + options +
            " out=o outcross=x outd=d testout=t testoutd=td; by grp; class c; freq f; var x1-x3; run;");
        Run r;
        for (const char* member : {"o", "x", "d", "t", "td"}) r.outputs += read_text(dir_ + "/" + member + ".csv");
        r.listing.assign(t_->listing().begin() + static_cast<std::ptrdiff_t>(first), t_->listing().end());
        if (!r.listing.empty() && r.listing[0].starts_with('\f')) r.listing[0].erase(0, 1);  // a later step's page
        return r;
    }
};

// The data sets one after the other, field by field: the same text, or numbers within 1e-12
// of each other.
void expect_same_numbers(const std::string& got, const std::string& want) {
    std::istringstream a(got), b(want);
    std::string line_a, line_b;
    for (int line = 1; std::getline(b, line_b); ++line) {
        ASSERT_TRUE(std::getline(a, line_a)) << "line " << line;
        std::istringstream fa(line_a), fb(line_b);
        std::string x, y;
        while (std::getline(fb, y, ',')) {
            ASSERT_TRUE(std::getline(fa, x, ',')) << "line " << line;
            if (x == y) continue;
            const double u = std::stod(x), v = std::stod(y);
            EXPECT_NEAR(u, v, 1e-12 * std::fabs(v)) << "line " << line;
        }
    }
    EXPECT_FALSE(std::getline(a, line_a)) << "more lines than expected";
}

TEST_F(NparParallel, OutputsAndListingDoNotDependOnTheThreadsOrTheStore) {
    // The methods, and a MEMSIZE under which the pooled store goes to a utility file read
    // through a buffer (null: the store stays in memory under any that lets the step finish).
    struct Method {
        const char* options;
        const char* memsize;
    };
    const Method methods[] = {
        {"k=5 metric=identity", "100K"},
        {"k=5", "100K"},  // METRIC=FULL: the factor's elements bolted for the pass
        {"k=2 metric=diagonal", "100K"},
        {"kernel=uniform r=1.5", "100K"},
        {"kernel=epanechnikov r=2 pool=no metric=diagonal", nullptr},
        {"kernel=normal r=0.6", nullptr},
        {"kernel=normal r=0.6 pool=no", nullptr},
        {"kernel=triweight r=2.5 pool=no", nullptr},
    };
    for (const Method& m : methods) {
        const char* method = m.options;
        SCOPED_TRACE(method);
        const Run one = run_with(1, method);
        // Every group and output was written: the small group too (its class of two is fewer
        // than K), and the test rows.
        ASSERT_GT(one.outputs.size(), 2500u * 20) << one.outputs.substr(0, 400);
        ASSERT_GT(one.listing.size(), 30u);
        for (int threads : {3, 8}) {
            SCOPED_TRACE(threads);
            const Run many = run_with(threads, method);
            EXPECT_TRUE(many.outputs == one.outputs);
            EXPECT_EQ(many.listing, one.listing);
        }
        // Every store on a utility file, searched on the threads through a leaf cache: one that
        // holds every leaf, one of a few leaves (rounds of fetches, and the estimates that they
        // leave to their turn, read from the file) and one of a single leaf (nearly every
        // estimate in its turn); and a memory so small that the store is read through a buffer
        // of fewer records.
        // The normal kernel sums every record of a store in memory, and searches a store on a
        // file: the two agree to 1e-12, and each is the same bits on any number of threads.
        const bool sums_every_record = std::string(method).starts_with("kernel=normal");
        const Run on_file = sums_every_record ? run_with(1, method, "kddisktest") : one;
        if (sums_every_record) {
            expect_same_numbers(on_file.outputs, one.outputs);
            EXPECT_EQ(on_file.listing, one.listing);
        }
        for (const char* debug : {"kddisktest", "kddisktest zkdcache=4", "kddisktest zkdcache=1"}) {
            SCOPED_TRACE(debug);
            const Run disk = run_with(8, method, debug);
            EXPECT_TRUE(disk.outputs == on_file.outputs);
            EXPECT_EQ(disk.listing, on_file.listing);
        }
        if (m.memsize == nullptr) continue;
        stores_on_file = 0;
        const Run small = run_with(8, method, "", m.memsize);
        EXPECT_GT(stores_on_file, 0);
        EXPECT_TRUE(small.outputs == one.outputs);
        EXPECT_EQ(small.listing, one.listing);
    }
}

// More observations than a block holds (about 8 MB of analysis values, at most 131072
// observations): the pass reads them in two blocks used in turn, the second estimated on the
// threads while thread 0 ends the first. The rows are those of the pass that lists the
// misclassified observations, which takes one observation at a time.
TEST_F(NparParallel, TwoBlocksInTurnGiveTheRowsOfOneObservationAtATime) {
    std::ostringstream csv;
    csv << "c,x1,x2\n";
    uint32_t seed = 99u;
    for (int i = 0; i < 135000; ++i) {
        seed = seed * 1103515245u + 12345u;
        const uint32_t k = (seed >> 16) % 3;
        csv << static_cast<char>('a' + k) << "," << (seed >> 8) % 400 + 100 * k << "," << (seed >> 20) % 300 << "\n";
    }
    write_data("many", csv.str());
    auto rows = [&](int threads, const char* listing) {
        t_->set("THREADS", std::to_string(threads));
        run(std::string("proc taxomap data=many crossvalidate k=3 metric=identity ") + listing +
            " outcross=x; class c; var x1 x2; run;");
        return read_text(dir_ + "/x.csv");
    };
    const std::string one_at_a_time = rows(1, "crosslisterr");
    ASSERT_GT(one_at_a_time.size(), 135000u * 10);
    EXPECT_TRUE(rows(4, "noprint") == one_at_a_time);
}

}  // namespace
}  // namespace classify_program
