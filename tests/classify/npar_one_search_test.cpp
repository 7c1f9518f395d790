// One k-nearest search for both calibration passes: the resubstitution pass searches for the
// weight cross-validation wants (K + 1 for an observation of the store) and counts for itself
// only the neighbours that a search for K keeps (npar_mark_nearest); it keeps the held-out
// estimates for the cross-validation pass, which takes them instead of searching again.
//
// First the split itself against a search for the smaller weight, on a lattice where equal
// distances abound (ties at the K-th distance) and on random points, with weights 1 to 3.
// Then whole steps: every output data set, the log and the listing must be those of the same
// step whose passes search for themselves (the baseline: the resubstitution pass run as if no
// cross-validation followed it).
#include <sstream>

#include "classify/classify_obs.h"
#include "classify/npar_search.h"
#include "classify/passes.h"
#include "program_fixture.h"
#include "proc/procstate.h"
#include "proc/records.h"
#include "tests/classify/kdtree_fixture.h"

namespace {

using namespace kdtest;

// The original index of the neighbour handed out last.
int32_t original_of(const NparSearch& search) {
    double original;
    std::memcpy(&original, kd_neighbour_payload(reinterpret_cast<KdNeighbour*>(search.taken)), 8);
    return static_cast<int32_t>(original);
}

struct Split {
    std::vector<int32_t> nearest;  // original indices, ascending
    size_t beyond = 0;             // handed out unmarked
    bool marked_last = true;       // no unmarked one after a marked one
    size_t key_order_breaks = 0;   // neighbours farther than the one handed out before
};

// Searches for K + extra, marks those of K and walks them all.
Split split_search(MemoryTree& m, const Records& r, std::vector<double> query, double K, double extra,
                   HostPool* pool) {
    KdSearchRequest request = request_for(r, query, K + extra, 0.0, pool);
    const double found = kdtree_search(m.tree, m.pointers.data(), &request);
    NparClassStore store{};  // a class store: the walk reads no class value
    NparSearch search;
    search.request = &request;
    search.store = &store;
    npar_mark_nearest(search, found, K);
    Split s;
    NparNeighbour nb;
    double last = kKdUnbounded;
    bool seen_marked = false;
    while (npar_next_neighbour(search, &nb)) {
        if (nb.d2 > last) ++s.key_order_breaks;
        last = nb.d2;
        if (nb.nearest) {
            s.nearest.push_back(original_of(search));
            seen_marked = true;
        } else {
            ++s.beyond;
            if (seen_marked) s.marked_last = false;
        }
    }
    npar_search_end(search);
    std::sort(s.nearest.begin(), s.nearest.end());
    return s;
}

TEST(NparOneSearch, TheNeighboursMarkedNearestAreThoseOfTheSearchForTheSmallerWeight) {
    zol::test::TestHost t;
    t.load_module();
    const zol::StepResult result = t.run([&] {
        HostPool* pool = host_pool_create(0, 1024, 0);
        zol::test::FirstFailures failures("the neighbours marked nearest");
        for (const bool lattice : {true, false}) {
            for (const bool weighted : {false, true}) {
                size_t split_somewhere = 0;  // of the family: searches that keep more for K + 1
                for (const int32_t d : {2, 3}) {
                    Records r = lattice ? lattice_records(400, d, 11 + d, 8) : random_records(400, d, 17 + d);
                    if (weighted)
                        for (int32_t i = 0; i < r.n; ++i) r.record(i)[r.d] = 1 + i % 3;
                    for (const int32_t bucket : {1, 7}) {
                        MemoryTree m(r, bucket);
                        ASSERT_EQ(m.built, 1);
                        for (const double K : {1.0, 2.0, 5.0, 9.0}) {
                            for (int32_t q = 0; q < 40; ++q) {
                                std::vector<double> query = r.point(q * 7);
                                if (q % 2 == 1) query[0] += 0.25;  // off the records
                                const std::string what = std::string(lattice ? "lattice" : "random") +
                                                         (weighted ? " weighted" : "") + " d=" + std::to_string(d) +
                                                         " bucket=" + std::to_string(bucket) +
                                                         " K=" + std::to_string(K) + " q=" + std::to_string(q);
                                const Split s = split_search(m, r, query, K, 1.0, pool);
                                const Found fewer = search(m.tree, m.pointers.data(), r, query, K, 0.0, pool);
                                EXPECT_EQ(s.nearest, fewer.indices()) << what;
                                EXPECT_TRUE(s.marked_last) << what << ": those beyond come first";
                                EXPECT_EQ(s.key_order_breaks, 0u) << what << ": farthest first";
                                const Found more = search(m.tree, m.pointers.data(), r, query, K + 1, 0.0, pool);
                                EXPECT_EQ(s.nearest.size() + s.beyond, more.neighbours.size()) << what;
                                if (s.beyond > 0) ++split_somewhere;
                            }
                        }
                    }
                }
                EXPECT_GT(split_somewhere, 0u) << (lattice ? "lattice" : "random") << (weighted ? " weighted" : "");
            }
        }
    });
    EXPECT_FALSE(result.stopped) << t.log_text();
}

}  // namespace

namespace classify_program {
namespace {

// Points on a small grid (equal distances abound, the K-th neighbour ties) in two BY groups,
// with FREQ 1 to 3, a missing value, an observation of no class, one of weight 0 and a class
// whose only record is the observation itself.
std::string grid() {
    std::ostringstream csv;
    csv << "g,c,f,w,x1,x2,x3\n";
    Uniform u{77u};
    for (int g = 1; g <= 2; ++g) {
        for (int i = 0; i < 150; ++i) {
            const int k = i % 3;
            csv << g << "," << "abc"[k] << "," << 1 + i / 3 % 3 << "," << (i == 40 ? 0 : 1) << ","
                << k + static_cast<int>(4 * u()) << "," << static_cast<int>(4 * u()) << ","
                << k + static_cast<int>(2 * u()) << "\n";
        }
        csv << g << ",a,1,1,.,1,1\n" << g << ",,1,1,1,1,1\n" << g << ",d,1,1,2,2,1\n";
    }
    return csv.str();
}

// The baseline: the resubstitution pass run as if no cross-validation followed it.
bool baseline = false;
// After the resubstitution pass of the last step: estimates it kept for the pass after it.
int32_t kept = -1;
// After the cross-validation pass: whether the kept estimates are still held.
bool held_after = false;

int32_t observations(HostDataSet* data_set, char pass_code) {
    const int32_t result = observations_with_cleared(&ProcState::opt_crossvalidate, baseline, data_set, pass_code);
    const NparHeldOut* held_out = npar_state()->held_out;
    if (pass_code == kPassResubstitution) {
        kept = 0;
        for (int32_t i = 0; held_out != nullptr && i < held_out->count; ++i) kept += held_out->formed[i];
    }
    if (pass_code == kPassCrossvalidation) held_after = held_out != nullptr;
    return result;
}

class NparOneSearchSteps : public ProgramFixture {
protected:
    NparOneSearchSteps() {
        write_data("grid", grid());
        txm_routines.classify_observations = &observations;
    }

    struct Run : Shown {
        int32_t kept;
    };

    Run run_step(const std::string& options, const std::string& threads, bool base) {
        baseline = base;
        kept = -1;
        t_->set("THREADS", threads);
        // The braces run the step before they read what its passes left (left to right).
        return Run{run_shown("proc taxomap data=grid " + options + "; class c; freq f; weight w; var x1-x3; by g; run;",
                             {"o", "x", "d"}),
                   kept};
    }
};

TEST_F(NparOneSearchSteps, BothPassesFromOneSearchAreThoseOfTwo) {
    const char* const methods[] = {"k=1", "k=5 metric=full", "kprop=0.05"};
    const char* const options[] = {
        "noprint out=o outcross=x outd=d",
        "list crosslist outcross=x",
        "crossvalidate posterr threshold=0.6 out=o",
    };
    for (const char* method : methods) {
        for (const char* o : options) {
            for (const char* threads : {"1", "4"}) {
                const std::string step = std::string(method) + " " + o;
                SCOPED_TRACE(step + " THREADS=" + threads);
                const Run two = run_step(step, threads, true);
                const Run one = run_step(step, threads, false);
                ASSERT_GT(one.outputs.size(), 300u * 10) << one.log;
                EXPECT_TRUE(one.outputs == two.outputs);
                EXPECT_EQ(one.log, two.log);
                EXPECT_EQ(one.listing, two.listing);
                EXPECT_EQ(two.kept, 0);
                EXPECT_GT(one.kept, 140) << "the resubstitution pass kept the held-out estimates";
                EXPECT_FALSE(held_after) << "the cross-validation pass drops them";
            }
        }
    }
}

}  // namespace
}  // namespace classify_program
