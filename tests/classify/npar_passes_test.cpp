// The resubstitution pass of a nonparametric step whose estimates go nowhere (NOPRINT without
// OUT= and OUTD=, run only because OUTCROSS= asks for the cross-validation pass after it) forms
// none of them. Over a table of option combinations and the methods, every output data set,
// the log and the listing must be the same, byte for byte, as those of the same step whose
// resubstitution estimates are all formed; the pass reads no observation exactly where
// nothing shows its estimates.
//
// The baseline: the resubstitution pass run with NOPRINT cleared around its observations
// only. Under NOPRINT its listing mode is never set, so it lists nothing and writes what it
// writes anyway; it merely cannot tell that its estimates go nowhere.
//
// The data: points on a small grid (equal distances abound, the K-th neighbour ties), with
// FREQ, a missing value, and test data without class values.
#include <sstream>

#include "classify/classify_obs.h"
#include "classify/passes.h"
#include "program_fixture.h"
#include "proc/procstate.h"
#include "proc/records.h"

namespace classify_program {
namespace {

// 240 calibration points of classes a, b, c (FREQ 1 to 3) and one with a missing value; or
// 60 test points: whole coordinates of 0 to 3 with a shift by class.
std::string grid(bool test) {
    std::ostringstream csv;
    csv << (test ? "x1,x2,x3\n" : "c,f,x1,x2,x3\n");
    Uniform u{test ? 99u : 2024u};
    for (int i = 0; i < (test ? 60 : 240); ++i) {
        const int k = i % 3;
        if (!test) csv << "abc"[k] << "," << 1 + i / 3 % 3 << ",";
        csv << k + static_cast<int>(4 * u()) << "," << static_cast<int>(4 * u()) << "," << k + static_cast<int>(2 * u())
            << "\n";
    }
    if (!test) csv << "a,1,.,1,1\n";
    return csv.str();
}

// Observations the resubstitution pass of the last step read; -1 when it did not run.
int32_t resub_read = -1;
// Whether the resubstitution pass is to form every estimate (NOPRINT cleared around it).
bool form_all = false;

int32_t seen_end(HostDataSet* data_set, char pass_code) {
    if (pass_code == kPassResubstitution) resub_read = proc_state()->pass_nobs_read;
    return txm_classify_end(data_set, pass_code);
}

int32_t observations(HostDataSet* data_set, char pass_code) {
    return observations_with_cleared(&ProcState::opt_noprint, form_all, data_set, pass_code);
}

class NparPasses : public ProgramFixture {
protected:
    NparPasses() {
        write_data("grid", grid(false));
        write_data("gridt", grid(true));
        txm_routines.classify_end = &seen_end;
        txm_routines.classify_observations = &observations;
    }

    struct Run : Shown {
        int32_t resub_read;
    };

    Run run_step(const std::string& options, bool all) {
        form_all = all;
        resub_read = -1;
        // The braces run the step before they read what its passes left (left to right).
        return Run{run_shown("proc taxomap data=grid " + options + "; class c; freq f; var x1-x3; run;",
                             {"o", "x", "d", "t"}),
                   resub_read};
    }
};

TEST_F(NparPasses, ResubstitutionEstimatesThatGoNowhereAreNotFormed) {
    struct Method {
        const char* options;
        bool quiet;  // its resubstitution estimates issue no message
    };
    const Method methods[] = {
        {"k=5", true},
        {"k=2 metric=identity", true},
        {"kernel=normal r=0.6", true},
        {"kernel=normal r=0.6 pool=no metric=diagonal", true},
        {"kernel=uniform r=0.5", false},  // notes observations without a usable density
    };
    struct Options {
        const char* options;
        bool unseen;  // nothing shows the resubstitution estimates
        bool runs;    // the resubstitution pass runs at all
    };
    const Options combinations[] = {
        {"noprint outcross=x", true, true},
        {"noprint crossvalidate outcross=x testdata=gridt testout=t", true, true},
        {"noprint crosslist outcross=x", true, true},  // NOPRINT clears CROSSLIST
        {"noprint posterr outcross=x", true, true},    // and POSTERR
        {"noprint out=o outcross=x", false, true},
        {"noprint outd=d crossvalidate", false, true},
        {"outcross=x", false, true},
        {"list crossvalidate", false, true},
        {"crosslist outcross=x testdata=gridt testout=t", false, true},
        {"posterr crossvalidate out=o", false, true},
        {"noprint crossvalidate testdata=gridt testout=t", false, false},
    };
    for (const Method& m : methods) {
        for (const Options& o : combinations) {
            const std::string options = std::string(m.options) + " " + o.options;
            SCOPED_TRACE(options);
            const Run all = run_step(options, true);
            const Run step = run_step(options, false);
            if (std::string(o.options).find("outcross") != std::string::npos) {
                ASSERT_GT(step.outputs.size(), 240u * 20) << step.log;  // OUTCROSS= has its rows
            }
            EXPECT_TRUE(step.outputs == all.outputs);
            EXPECT_EQ(step.log, all.log);
            EXPECT_EQ(step.listing, all.listing);
            if (!o.runs) {
                EXPECT_EQ(step.resub_read, -1);
                continue;
            }
            ASSERT_EQ(all.resub_read, 241);
            EXPECT_EQ(step.resub_read, o.unseen && m.quiet ? 0 : 241);
        }
    }
}

}  // namespace
}  // namespace classify_program
