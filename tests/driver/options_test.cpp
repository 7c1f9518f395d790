// Option resolution in our host, with the real parser and PROC statement phase: every conflict,
// invalid value and "ignored" note gives its message and return code, the settled options
// land in the records (METHOD, METRIC, K, KPROP, R, KERNEL, POOL, SLPOOL, PRIORS, NCAN and the
// listing texts), attributes are asked only of data sets that were given, and the options
// whose phases are not built yet are refused with 2000.
#include <cmath>
#include <cstring>
#include <set>

#include "proc/class_node.h"
#include "tests/proc/statement_fixture.h"

namespace proc_test {
namespace {

// Fixture for the option tests: each test runs PROC steps through run and then reads messages(),
// the log and the records that seen() exposes for the step just run.
class Options : public SetupFixture {
protected:
    // Registers five one-row data sets, each with the columns c, x and y that CLASS c and VAR x y
    // need, and with a TYPE given by the last argument that matches the row's _TYPE_, so a case
    // picks typed DATA= or TESTDATA= by name.
    void SetUp() override {
        raw_data();
        data("cov", "_TYPE_$,_NAME_$,c$,x,y", {"COV,x,A,1,0"}, "COV");
        data("corr", "_TYPE_$,_NAME_$,c$,x,y", {"CORR,x,A,1,0"}, "CORR");
        data("lin", "_TYPE_$,_NAME_$,c$,x,y", {"LINEAR,x,A,1,0"}, "LINEAR");
        data("quad", "_TYPE_$,_NAME_$,c$,x,y", {"QUAD,x,A,1,0"}, "QUAD");
        data("mixed", "_TYPE_$,_NAME_$,c$,x,y", {"MIXED,x,A,1,0"}, "MIXED");
    }
    // A TAXOMAP step on DATA=a with CLASS c and VAR x y.
    zol::StepResult taxomap(const std::string& options, const std::string& statements = "") {
        // Options go between DATA=a and the semicolon, and statements go after VAR, so a PRIORS or
        // ID statement lands in the same step before RUN.
        return run("proc taxomap data=a " + options + "; class c; var x y; " + statements + " run;");
    }
};

// One row of the conflict table: a PROC TAXOMAP option list and what the step must give back.
struct Case {
    // Shown through SCOPED_TRACE, so a failing row can be told apart from the others in the loop.
    const char* name;
    // Everything between PROC TAXOMAP and the first semicolon, DATA= included.
    const char* program;
    std::vector<int> messages;  // catalogue-190 messages, in order
    int32_t return_code;        // of the two set-up phases
    const char* log_text;       // a text the log must hold (what the message says), or null
};

// Each row is one PROC step; CLASS c and VAR x y are added.
TEST_F(Options, EachConflictInvalidValueAndNoteGivesItsMessageAndReturnCode) {
    // Rows fall into three groups by return code: 1008 or 2000 end the run on a conflict, 2001
    // marks an invalid value, and 0 means the option is only dropped or noted; an empty message
    // list with 0 means the step is accepted silently, as with K=1 and NOCLASSIFY or
    // THRESHOLD=0.999.
    const Case cases[] = {
        // conflicts that end the run
        {"calibration data without TESTDATA=", "data=lin", {151}, 1008, "add TESTDATA="},
        {"METHOD=NORMAL with K=", "data=a method=normal k=3", {216}, 2000,
         "K= is used only together with METHOD=NPAR"},
        {"METHOD=NORMAL with KERNEL=", "data=a method=normal kernel=epa", {216}, 2000, "KERNEL= is used only"},
        {"METHOD=NORMAL with KPROP=", "data=a method=normal kprop=0.5", {216}, 2000, "KPROP= is used only"},
        {"METHOD=NORMAL with R=", "data=a method=normal r=1", {216}, 2000, "R= is used only"},
        {"METHOD=NPAR with TYPE=COV", "data=cov k=3 r=1", {466, 467, 213}, 2000, "use METHOD=NORMAL or raw data"},
        {"KPROP= with K=", "data=a kprop=0.5 k=3", {109}, 2000, nullptr},
        {"KPROP= with R=", "data=a kprop=0.5 r=1", {109}, 2000, nullptr},
        {"K= with R=", "data=a k=3 r=1", {215}, 2000, nullptr},
        {"METHOD=NPAR without K=, KPROP= or R=", "data=a method=npar", {215}, 2000, nullptr},
        {"KERNEL= without R=", "data=a k=3 kernel=normal", {216}, 2000, "KERNEL= is used only together with R="},
        {"POOL=TEST with METHOD=NPAR", "data=a k=5 pool=test", {303}, 2000, nullptr},
        {"CANONICAL with calibration data", "data=lin testdata=a canonical", {153}, 2000,
         "CANONICAL does not apply to DATA= of TYPE=LINEAR"},
        // invalid values
        {"R= of 0", "data=a r=0", {214}, 2001, "R= must be greater than 0"},
        {"negative R=", "data=a r=-1", {214}, 2001, nullptr},
        {"negative NCAN=", "data=a ncan=-1", {299}, 2001, "NCAN= must not be negative"},
        {"K= of 0", "data=a k=0", {904}, 2001, "give K= a whole number of at least 1"},
        {"K= that truncates to 0", "data=a k=0.5", {904}, 2001, "K=0.5 is not a valid"},
        {"negative K=", "data=a k=-2", {904}, 2001, nullptr},
        {"K= beyond a count", "data=a k=3e9", {904}, 2001, nullptr},
        {"negative KPROP=", "data=a kprop=-0.1", {953}, 2001, "KPROP=-0.1 is not a valid proportion of neighbours"},
        {"SINGULAR= of 0", "data=a singular=0", {214}, 2001, "SINGULAR= must be greater than 0"},
        {"negative SINGULAR=", "data=a singular=-1e-3", {214}, 2001, nullptr},
        // options dropped, cleared or ignored: the run goes on
        {"TESTOUT= without TESTDATA=", "data=a testout=t1", {152}, 0, "TESTOUT= is ignored because TESTDATA="},
        {"TESTOUTD= without TESTDATA=", "data=a testoutd=t2", {152}, 0, "TESTOUTD= is ignored"},
        {"TESTLIST and TESTLISTERR without TESTDATA=", "data=a testlist testlisterr", {154, 154}, 0,
         "TESTLISTERR is ignored without TESTDATA="},
        {"NOCLASSIFY with OUTD=", "data=a noclassify outd=o1", {313}, 0, "OUTD= is ignored with NOCLASSIFY"},
        {"NOCLASSIFY with LIST and LISTERR", "data=a noclassify list listerr", {212, 212}, 0,
         "LISTERR is ignored because NOCLASSIFY is given"},
        {"NOSUMMARY", "data=a nosummary", {220}, 0, "NOSUMMARY has no effect"},
        {"METRIC= with METHOD=NORMAL", "data=a metric=diagonal", {306}, 0, "remove METRIC="},
        {"SLPOOL= without POOL=TEST", "data=a slpool=0.05", {163}, 0, nullptr},
        {"TESTDATA= with a TYPE", "data=a testdata=cov", {155}, 0, "The TYPE COV of TESTDATA= is not"},
        {"OUT=, OUTCROSS= and OUTD= with TYPE=COV", "data=cov out=o1 outcross=o2 outd=o3", {150, 150, 150}, 0,
         "OUTCROSS= is ignored because DATA= has TYPE=COV"},
        {"OUTSTAT= and TESTOUTD= with TYPE=LINEAR", "data=lin testdata=a outstat=o1 testoutd=o2", {150, 150}, 0, "OUTSTAT= is ignored because DATA= has TYPE=LINEAR"},
        {"statistics options with calibration data", "data=lin testdata=a tcov distance", {153, 153}, 0,
         "DISTANCE does not apply to DATA= of TYPE=LINEAR"},
        {"listing options with TYPE=CORR", "data=corr list crossvalidate", {153, 153}, 0,
         "LIST does not apply to DATA= of TYPE=CORR"},
        {"SINGULAR= with calibration data", "data=lin testdata=a singular=1e-6", {164}, 0, nullptr},
        {"POOL= with calibration data", "data=quad testdata=a pool=yes", {153}, 0, "POOL= does not apply"},
        {"K=5 with POOL=NO", "data=a k=5 pool=no", {305}, 0, "the pooled metric is used"},
        {"METRIC=IDENTITY with POOL=NO", "data=a k=3 metric=identity pool=no", {304}, 0, nullptr},
        {"K= with OUTSTAT=", "data=a k=3 outstat=o1", {468}, 0, "for K= neighbours again, give the raw data as DATA= with K="},
        {"R= with OUTSTAT=", "data=a r=1 outstat=o1", {469}, 0, "for the kernel rule again, give the raw data as DATA= with R="},
        {"K=1 with raw data", "data=a k=1", {146, 355}, 0, "cross-validate: PROC TAXOMAP METHOD=NPAR K=1 CROSSVALIDATE"},
        {"K=1 with NOCLASSIFY", "data=a k=1 noclassify", {}, 0, nullptr},
        {"KPROP= of 0 (one neighbour)", "data=a kprop=0", {}, 0, nullptr},
        {"THRESHOLD= of 1", "data=a threshold=1", {940}, 0, "THRESHOLD=1 puts every observation into Other"},
        {"THRESHOLD= above 1", "data=a threshold=2.5", {940}, 0, "give THRESHOLD= a value below 1"},
        {"THRESHOLD= just below 1", "data=a threshold=0.999", {}, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row runs in the same test, so the log is cleared first; otherwise log_contains
        // could match a text left by an earlier row.
        t_.clear_log();
        // CLASS c and VAR x y are appended here, not in the rows.
        const zol::StepResult r = run(std::string("proc taxomap ") + c.program + "; class c; var x y; run;");
        // Compared as an ordered vector, so repeats count: TESTLIST with TESTLISTERR expects 154
        // twice, once for each ignored option.
        EXPECT_EQ(messages(), c.messages) << t_.log_text();
        EXPECT_EQ(r.return_code, c.return_code) << t_.log_text();
        // Rows with a null log_text check only the messages and the return code.
        if (c.log_text) {
            EXPECT_TRUE(t_.log_contains(c.log_text)) << t_.log_text();
        }
    }
}

// PRIORS is a statement, not an option, so it cannot be a table row; the step itself still runs,
// with 162 as its only message.
TEST_F(Options, PriorsStatementWithCalibrationDataIsIgnored) {
    run("proc taxomap data=lin testdata=a; class c; var x y; priors equal; run;");
    EXPECT_EQ(messages(), (std::vector<int>{162})) << t_.log_text();
    EXPECT_TRUE(t_.log_contains("The PRIORS statement is ignored with DATA= of TYPE=LINEAR"));
}

// With no options at all, checks every default that resolution settles into the ProcState,
// ClassifyState and pass records.
TEST_F(Options, DefaultsOfAPlainStep) {
    const zol::StepResult r = taxomap("");
    // ASSERT rather than EXPECT, because every later check reads the records settled by
    // resolution.
    ASSERT_TRUE(seen().resolved) << t_.log_text();
    EXPECT_EQ(r.return_code, 0);
    const ProcState& ps = seen().ps;
    const ClassifyState& cs = seen().cs;
    EXPECT_EQ(cs.method, Method::normal);
    EXPECT_EQ(cs.metric, Metric::full);
    EXPECT_EQ(cs.threshold, 0.0);
    EXPECT_EQ(ps.singular, 1e-8);
    EXPECT_EQ(ps.pool_code, 1);
    EXPECT_EQ(ps.opt_priors_equal, 1);
    EXPECT_EQ(ps.opt_priors_prop + ps.opt_priors_list, 0);
    // KPROP= left unset is NaN, which keeps it apart from KPROP=0, which the table accepts as one
    // neighbour.
    EXPECT_TRUE(std::isnan(seen().np.kprop));
    EXPECT_EQ(ps.opt_knn + ps.opt_kernel, 0);
    // NCAN defaults to 2 while ncan_given stays 0, so code can tell a default count from a given
    // one.
    EXPECT_EQ(cs.ncan, 2);
    EXPECT_EQ(cs.ncan_given, 0);
    EXPECT_EQ(seen().canon_prefix, "Can");
    // The ClassifyState copy is blank-padded to 32 characters, "Can" plus 29 spaces, whereas
    // seen().canon_prefix holds it unpadded.
    EXPECT_EQ(std::string(cs.canon_prefix, 32), "Can" + std::string(29, ' '));
    // Without a replaced text service, the markers default to *PT and the Other label to "Other"
    // padded to 16, length 5; the catalogue test below checks the same values after restoring the
    // failing lookup.
    EXPECT_EQ(std::string(seen().pass.marker_chars, 3), "*PT");
    EXPECT_EQ(std::string(seen().pass.other_label, 16), "Other           ");
    EXPECT_EQ(seen().pass.other_label_len, 5);
    EXPECT_EQ(ps.node_key_offset, kClassNodeKeyOffset);
    EXPECT_EQ(ps.any_class_output, 0);
    // The work vector and format buffer exist after any resolved step, while the canonical
    // coefficients and between_std stay null unless asked for; the canonical test expects
    // canon_raw_coef set.
    EXPECT_NE(cs.work_vec, nullptr);
    EXPECT_NE(ps.class_fmt_buf2, nullptr);
    EXPECT_EQ(cs.canon_raw_coef, nullptr);
    EXPECT_EQ(ps.between_std, nullptr);
}

TEST_F(Options, NearestNeighbourAndKernelParameters) {
    // K=2.9 is truncated toward zero, giving K=2, and switches METHOD to NPAR.
    taxomap("k=2.9");
    ASSERT_TRUE(seen().resolved) << t_.log_text();
    EXPECT_EQ(seen().cs.method, Method::npar) << "K= makes METHOD=NPAR";
    EXPECT_EQ(seen().np.k, 2) << "truncated toward zero";
    EXPECT_TRUE(std::isnan(seen().np.kprop));
    EXPECT_EQ(seen().ps.opt_knn, 1);
    EXPECT_EQ(seen().ps.opt_kernel, 0);

    // KPROP=0.3 leaves K at 0 but still sets opt_knn, so KPROP= counts as a nearest-neighbour
    // rule.
    taxomap("kprop=0.3");
    EXPECT_EQ(seen().np.k, 0);
    EXPECT_EQ(seen().np.kprop, 0.3);
    EXPECT_EQ(seen().ps.opt_knn, 1);

    struct Kernel {
        const char* option;
        char letter;
    };
    // No KERNEL= gives 'U', and each name, whole or shortened such as nor, epa or tri, is stored
    // as its upper-case first letter.
    for (const Kernel& k : {Kernel{"", 'U'}, Kernel{"kernel=uniform", 'U'}, Kernel{"kernel=nor", 'N'},
                            Kernel{"kernel=epa", 'E'}, Kernel{"kernel=biweight", 'B'}, Kernel{"kernel=tri", 'T'}}) {
        SCOPED_TRACE(k.option);
        taxomap(std::string("r=0.5 ") + k.option);
        ASSERT_TRUE(seen().resolved) << t_.log_text();
        EXPECT_EQ(seen().np.kernel, k.letter);
        EXPECT_EQ(seen().np.r, 0.5);
        // r2 holds R squared: R=0.5 gives 0.25.
        EXPECT_EQ(seen().np.r2, 0.25);
        EXPECT_EQ(seen().ps.opt_kernel, 1);
        EXPECT_EQ(seen().ps.opt_knn, 0);
    }

    // PROC VICINOUS settles to METHOD=NPAR with K=1 and the full metric when nothing is given; its
    // IDENTITY option switches the metric, and K=4 replaces the 1.
    run("proc vicinous data=a; class c; var x y; run;");
    EXPECT_EQ(seen().cs.method, Method::npar);
    EXPECT_EQ(seen().np.k, 1);
    EXPECT_EQ(seen().ps.opt_knn, 1);
    EXPECT_EQ(seen().cs.metric, Metric::full);
    run("proc vicinous data=a identity k=4; class c; var x y; run;");
    EXPECT_EQ(seen().cs.metric, Metric::identity);
    EXPECT_EQ(seen().np.k, 4);
}

TEST_F(Options, PoolSlpoolThresholdAndPriors) {
    struct Pool {
        const char* program;
        int32_t pool_code;
        double slpool;
    };
    // pool_code is -1 for POOL=NO, 0 for POOL=TEST and 1 by default; SLPOOL defaults to 0.1 only
    // under POOL=TEST and is 0 otherwise.
    const Pool pools[] = {
        {"proc taxomap data=a pool=no; class c; var x y; run;", -1, 0},
        {"proc taxomap data=a pool=test; class c; var x y; run;", 0, 0.1},
        {"proc taxomap data=a pool=test slpool=0.05; class c; var x y; run;", 0, 0.05},
        {"proc taxomap data=lin testdata=a; class c; var x y; run;", 1, 0},
        {"proc taxomap data=quad testdata=a pool=yes; class c; var x y; run;", -1, 0},
        {"proc taxomap data=mixed testdata=a; class c; var x y; run;", 0, 0},
    };
    for (const Pool& p : pools) {
        SCOPED_TRACE(p.program);
        run(p.program);
        ASSERT_TRUE(seen().resolved) << t_.log_text();
        EXPECT_EQ(seen().ps.pool_code, p.pool_code);
        EXPECT_EQ(seen().cs.slpool, p.slpool);
    }

    taxomap("threshold=0.4");
    EXPECT_EQ(seen().cs.threshold, 0.4);
    // A PRIORS statement sets its own flag and clears opt_priors_equal, which is set by default.
    taxomap("", "priors proportional;");
    EXPECT_EQ(seen().ps.opt_priors_prop, 1);
    EXPECT_EQ(seen().ps.opt_priors_equal, 0);
    taxomap("", "priors 'A'=0.3 'B'=0.7;");
    EXPECT_EQ(seen().ps.opt_priors_list, 1);
    EXPECT_EQ(seen().ps.opt_priors_equal, 0);
}

TEST_F(Options, CanonicalCountAndPrefix) {
    struct Canonical {
        const char* options;
        int32_t ncan;
        int32_t ncan_given;
        const char* prefix;
    };
    // NCAN=10 and NCAN=1e12 both settle to 2, while NCAN=1.7 truncates to 1; CANPREFIX= alone
    // turns on the canonical analysis but leaves ncan_given at 0.
    for (const Canonical& c : {Canonical{"ncan=10", 2, 1, "Can"}, Canonical{"ncan=1.7", 1, 1, "Can"},
                               Canonical{"ncan=1e12", 2, 1, "Can"}, Canonical{"canprefix=Score", 2, 0, "Score"}}) {
        SCOPED_TRACE(c.options);
        taxomap(c.options);
        ASSERT_TRUE(seen().resolved) << t_.log_text();
        EXPECT_EQ(seen().ps.opt_canonical, 1) << "NCAN= and CANPREFIX= ask for the canonical analysis";
        EXPECT_EQ(seen().cs.ncan, c.ncan);
        EXPECT_EQ(seen().cs.ncan_given, c.ncan_given);
        EXPECT_EQ(seen().canon_prefix, c.prefix);
        EXPECT_NE(seen().cs.canon_raw_coef, nullptr);
    }
}

TEST_F(Options, OutputDataSetsAndTheFlagsTheyImply) {
    taxomap("outcross=o1");
    ASSERT_TRUE(seen().resolved) << t_.log_text();
    // OUTCROSS= alone sets crossvalidate and counts as classification output; CROSSLISTERR below
    // sets crossvalidate as well.
    EXPECT_EQ(seen().ps.opt_crossvalidate, 1) << "OUTCROSS= alone asks for cross-validation";
    EXPECT_EQ(seen().ps.any_class_output, 1);
    EXPECT_NE(seen().cs.outcross_set, nullptr);
    taxomap("crosslisterr");
    EXPECT_EQ(seen().ps.opt_crossvalidate, 1);
    // NOCLASSIFY drops OUTD= (message 313 in the table) but keeps OUT=.
    taxomap("noclassify outd=o1 out=o2");
    EXPECT_EQ(seen().cs.outd_set, nullptr) << "OUTD= dropped under NOCLASSIFY";
    EXPECT_NE(seen().cs.out_set, nullptr);
    // TESTOUT= without TESTDATA= is dropped, and the dropped set does not raise any_class_output.
    taxomap("testout=t1");
    EXPECT_EQ(seen().cs.testout_set, nullptr);
    EXPECT_EQ(seen().ps.any_class_output, 0) << "a dropped data set is no classification output";
    // OUT= with DATA= of TYPE=COV is also dropped, matching message 150 in the table.
    run("proc taxomap data=cov out=o1; class c; var x y; run;");
    EXPECT_EQ(seen().cs.out_set, nullptr);
}

TEST_F(Options, NoprintAndAllDecideTheFlags) {
    // NOPRINT clears every listing flag given with it yet keeps crossvalidate, which CROSSLIST had
    // set; neither step here gives any message.
    const zol::StepResult quiet = taxomap("noprint posterr list crosslist distance anova manova");
    ASSERT_TRUE(seen().resolved) << t_.log_text();
    const ProcState& ps = seen().ps;
    EXPECT_EQ(ps.opt_posterr + ps.opt_list + ps.opt_crosslist + ps.opt_distance + ps.opt_anova + ps.opt_manova, 0);
    EXPECT_EQ(ps.opt_crossvalidate, 1) << "CROSSLIST asked for it before NOPRINT cleared the listing";
    EXPECT_EQ(quiet.return_code, 0);
    EXPECT_TRUE(messages().empty()) << t_.log_text();

    // ALL sets exactly the four flags POSTERR, DISTANCE, ANOVA and MANOVA.
    const zol::StepResult all = taxomap("all");
    EXPECT_EQ(seen().ps.opt_posterr + seen().ps.opt_distance + seen().ps.opt_anova + seen().ps.opt_manova, 4);
    EXPECT_TRUE(messages().empty()) << t_.log_text();
    EXPECT_EQ(all.return_code, 0);
}

TEST_F(Options, IdVariableOfTheListings) {
    // A character ID variable is stored as type 2, left-justified with id_just 0, and takes its
    // formatted width of 2.
    taxomap("list", "id id;");
    ASSERT_TRUE(seen().resolved) << t_.log_text();
    EXPECT_EQ(seen().cs.id_num, 8);
    EXPECT_EQ(seen().cs.id_type, 2);
    EXPECT_EQ(seen().cs.id_width, 2) << "a character ID takes its formatted width";
    EXPECT_EQ(seen().cs.id_just, 0);
    // A numeric ID without a format gets width 6 and id_just 1.
    taxomap("listerr", "id z;");
    EXPECT_EQ(seen().cs.id_num, 4);
    EXPECT_EQ(seen().cs.id_width, 6) << "an unformatted numeric ID is 6 wide";
    EXPECT_EQ(seen().cs.id_just, 1);
}

// ---- host services watched or replaced ----

using AttrService = int32_t (*)(HostDataSet*, int32_t, void*);
// The original attribute service, kept so the watcher can forward every call to it.
AttrService real_ds_attr = nullptr;
// Must point at a live vector while the watcher sits in the slot, since each call appends to it.
std::vector<HostDataSet*>* attr_queries = nullptr;
// Records which data set each attribute query names, then returns the real service's result
// unchanged.
int32_t watched_ds_attr(HostDataSet* ds, int32_t code, void* value) {
    attr_queries->push_back(ds);
    return real_ds_attr(ds, code, value);
}

// With OUT= only DATA= is queried, never the output set; with TESTDATA= both DATA= and the test
// set are queried, and no query names a null set.
TEST_F(Options, AttributesAreAskedOnlyOfDataSetsGiven) {
    std::vector<HostDataSet*> queries;
    attr_queries = &queries;
    // The original is read from the table before the slot is replaced, so forwarding reaches the
    // real service and not the watcher.
    real_ds_attr = reinterpret_cast<AttrService>(t_.context()->tables[203][50]);
    t_.replace_slot(203, 50, reinterpret_cast<void*>(&watched_ds_attr));
    taxomap("out=o1");
    ASSERT_TRUE(seen().resolved) << t_.log_text();
    // Compared as sets, so the order and number of repeat queries do not matter.
    EXPECT_EQ(std::set<HostDataSet*>(queries.begin(), queries.end()), std::set<HostDataSet*>{seen().ps.data_set});
    queries.clear();
    taxomap("testdata=a");
    EXPECT_EQ(std::set<HostDataSet*>(queries.begin(), queries.end()),
              (std::set<HostDataSet*>{seen().ps.data_set, seen().cs.test_set}));
    EXPECT_EQ(std::count(queries.begin(), queries.end(), nullptr), 0);
    attr_queries = nullptr;
}

// Label text returned for number 129; tests set it before each step.
const char* listing_text = nullptr;
// Replaces the catalogue text lookup: 129 gives listing_text, 130, 131 and 315 give fixed texts,
// and any other number returns 1 with no text; the length is measured with strlen, so each text
// must end in a null.
int32_t listing_texts(int32_t, int32_t number, const char** text, int32_t* length) {
    switch (number) {
        case 129: *text = listing_text; break;
        case 130: *text = "#wrong"; break;
        case 131: *text = "Qother"; break;
        case 315: *text = "Ztie"; break;
        default: return 1;
    }
    *length = static_cast<int32_t>(std::strlen(*text));
    return 0;
}
// Fails every lookup, so the resolved values fall back to their defaults.
int32_t no_texts(int32_t, int32_t, const char**, int32_t*) { return 1; }

// The marker characters come from the first letters of the three fixed texts, giving #QZ; the
// Other label is padded to 16 characters, and its length is kept separately.
TEST_F(Options, ListingMarkersAndOtherLabelFromTheCatalogue) {
    t_.replace_slot(0, 95, reinterpret_cast<void*>(&listing_texts));
    listing_text = "Elsewhere";
    taxomap("");
    ASSERT_TRUE(seen().resolved) << t_.log_text();
    EXPECT_EQ(std::string(seen().pass.marker_chars, 3), "#QZ");
    EXPECT_EQ(std::string(seen().pass.other_label, 16), "Elsewhere       ");
    EXPECT_EQ(seen().pass.other_label_len, 9);
    // A 23-character label is cut to 16 characters, "A label of twent", with a length of 16.
    listing_text = "A label of twenty chars";
    taxomap("");
    EXPECT_EQ(std::string(seen().pass.other_label, 16), "A label of twent");
    EXPECT_EQ(seen().pass.other_label_len, 16);

    t_.replace_slot(0, 95, reinterpret_cast<void*>(&no_texts));
    taxomap("");
    EXPECT_EQ(std::string(seen().pass.marker_chars, 3), "*PT");
    EXPECT_EQ(std::string(seen().pass.other_label, 16), "Other           ");
    EXPECT_EQ(seen().pass.other_label_len, 5);
}

// ---- every option runs ----

TEST_F(Options, EveryOptionIsBuilt) {
    // Each option set, including MSTAT=EXACT with MANOVA and NOPRINT with OUTSTAT=, must resolve
    // with result 0.
    for (const char* built : {"pcov distance short pcorr wcorr simple stdmean", "canonical ncan=1 manova anova",
                              "mstat=exact canonical", "manova mstat=exact noprint outstat=s", "manova mstat=exact",
                              "all", "posterr"}) {
        SCOPED_TRACE(built);
        taxomap(built);
        EXPECT_EQ(seen().resolve_result, 0) << t_.log_text();
    }
}

}  // namespace
}  // namespace proc_test
