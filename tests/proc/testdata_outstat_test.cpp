// The TESTDATA=/OUTSTAT= phase on real data sets of the test host: TESTDATA= checks and the
// messages and return codes of their failures, the binding sets of the test-data pass and
// of the DATA= ID variable, OUTSTAT= TYPE and label, the reserved matrices and buffers, the
// canonical variable names, and the two ways the phase ends the run.
#include <cstring>

#include "proc/testdata_outstat.h"
#include "records_fixture.h"

namespace proc_test {
namespace {

// Two observations in one BY group (both g=1): the first is setosa with x1 5.1, x2 3.5 and tag t1,
// the second virginica. Tests reach the first through the readers, so its values are the ones they
// expect.
constexpr const char* kTrain = "g,species,x1,x2,tag\n1,setosa,5.1,3.5,t1\n1,virginica,6.3,3.3,t2\n";
// The CLASS column described as a string of width 10. The TESTDATA= case that describes its test
// class the same way is the one whose widths agree; a test set that leaves species undescribed
// fails the width check.
constexpr const char* kSpecies10 = R"({"name": "species", "datatype": {"base": "string", "maxLength": 10}})";

// Wraps column descriptions into a sidecar holding only tableSchema, with no url or TYPE member.
std::string meta(const std::string& columns) { return R"({"tableSchema": {"columns": [)" + columns + "]}}"; }

// Every test here starts from work.train, writes any test set it needs into WORK, and calls the
// phase directly inside a run.
class TestdataOutstat : public RecordsFixture {
protected:
    // Runs before each test, so work.train is always there and numbered g, species, x1, x2, tag (5
    // variables).
    void SetUp() override {
        write_file("train.csv", kTrain);
        write_file("train.csv-metadata.json",
                   meta(R"({"name": "g", "datatype": "number"}, )" + std::string(kSpecies10) +
                        R"(, {"name": "x1", "datatype": "number"}, {"name": "x2", "datatype": "number"}, {"name": "tag"})"));
    }
    // TESTDATA= work.<member> with this CSV text and, when given, these column descriptions.
    void write_test(const std::string& member, const std::string& csv, const std::string& columns = "") {
        // Without `columns` no sidecar is written, and any sidecar left by an earlier write would
        // still apply; the case loop below deletes it after each case.
        write_file(member + ".csv", csv);
        if (!columns.empty()) write_file(member + ".csv-metadata.json", meta(columns));
    }
    // CLASS species and analysis x1, x2, with BY g unless `by` says otherwise; passing {} runs
    // without BY groups.
    void use_train(const std::vector<std::string>& by = {"g"}) { use_data("work.train", by, "species", {"x1", "x2"}); }
};

// ---- TESTDATA= checks ----

struct TestDataCase {
    const char* name;
    const char* csv;
    std::string columns;     // sidecar columns, or ""
    // The TESTLISTERR option as set before the phase runs.
    bool testlisterr;
    // 1 when the phase stops the run, 0 when it goes on.
    int32_t result;          // of the phase
    // The return code after the phase: 1008 for each TESTDATA= error here, 0 otherwise.
    int32_t return_code;
    const char* message;     // a log line must hold this; "" none
};

TEST_F(TestdataOutstat, TestDataIsCheckedAgainstData) {
    const std::string s10 = kSpecies10;
    // Each case differs from work.train in one respect: BY g is character, x2 is absent or
    // character, the class is numeric or undescribed, or the class is absent.
    const std::vector<TestDataCase> cases = {
        {"BY variable of the other type", "g,species,x1,x2\na,setosa,1,2\n", "", false, 1, 1008,
         "ERROR 190-157: TESTDATA= cannot be used"},
        {"analysis variable missing", "species,x1\nsetosa,1\n", "", false, 1, 1008,
         "ERROR 190-942: The analysis variable x2 is not in TESTDATA="},
        {"analysis variable character", "species,x1,x2\nsetosa,1,b\n", "", false, 1, 1008,
         "ERROR 190-166: The analysis variable x2 is not numeric in TESTDATA="},
        {"test class of another type", "species,x1,x2\n1,1,2\n", "", false, 1, 1008, "ERROR 190-168:"},
        {"test class of another width", "species,x1,x2\nsetosa,1,2\n", "", false, 1, 1008, "ERROR 190-357:"},
        {"no test class: TESTLISTERR dropped", "x1,x2\n1,2\n", "", true, 0, 0, "WARNING 190-169:"},
        {"test class found by the CLASS name", "species,x1,x2\nsetosa,1,2\n",
         s10 + R"(, {"name": "x1", "datatype": "number"}, {"name": "x2", "datatype": "number"})", true, 0, 0,
         ""},
    };
    for (const TestDataCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log so that log_contains sees only this case's messages.
        t_.clear_log();
        write_test("test", c.csv, c.columns);
        // -1 is neither a result nor a return code the phase gives here, so a run that never
        // reaches the assignments fails the comparisons.
        int32_t result = -1, rc = -1;
        uint8_t testlisterr = 0, known = 0;
        run([&] {
            use_train();
            // The test set is handed straight to the phase rather than parsed from a TESTDATA=
            // option.
            cs().test_set = input("work.test");
            ps().opt_testlisterr = c.testlisterr;
            result = txm_setup_testdata_outstat();
            rc = ps().return_code;
            testlisterr = ps().opt_testlisterr;
            known = cs().test_classes_known;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(rc, c.return_code);
        if (*c.message != '\0') {
            EXPECT_TRUE(t_.log_contains(c.message)) << t_.log_text();
        }
        // Checked only on success. With no test class (warning 169) both values end at 0; with a
        // matching class both end at 1.
        if (c.result == 0) {
            EXPECT_EQ(testlisterr, known) << "TESTLISTERR stays exactly when there is a test class";
        }
        // Keeps one case's column descriptions out of the next case, whose write_test may write no
        // sidecar.
        std::remove((dir_ + "/test.csv-metadata.json").c_str());
    }
}

// Formatted widths above 256 compare as 256: a CLASS of width 300 (cut by the PROC statement
// phase) and a test class of width 280 agree.
TEST_F(TestdataOutstat, WidthsAbove256CompareAs256) {
    // A one-variable data set whose CLASS c is declared 300 wide.
    write_file("wide.csv", "c,x\na,1\n");
    write_file("wide.csv-metadata.json",
               meta(R"({"name": "c", "datatype": {"base": "string", "maxLength": 300}}, {"name": "x", "datatype": "number"})"));
    write_test("test", "c,x\nb,2\n",
               R"({"name": "c", "datatype": {"base": "string", "maxLength": 280}}, {"name": "x", "datatype": "number"})");
    run([&] {
        use_data("work.wide", {}, "c", {"x"});
        // The PROC statement phase has already cut the formatted width to 256; the test class of
        // width 280 is compared against that value.
        ASSERT_EQ(ps().class_fmt_width, 256);
        cs().test_set = input("work.test");
        EXPECT_EQ(txm_setup_testdata_outstat(), 0) << t_.log_text();
        EXPECT_EQ(cs().test_classes_known, 1);
    });
    EXPECT_FALSE(t_.log_contains("190-357"));
}

// TESTCLASS, TESTID and TESTFREQ are given without TESTDATA=. The phase drops each one with
// warning 165 and leaves the return code at 0.
TEST_F(TestdataOutstat, TestStatementsWithoutTestDataAreDropped) {
    run([&] {
        use_train();
        // The lists are built on DATA=, since there is no test set to name the variables in.
        values().testclass = list(ps().data_set, {"species"});
        values().testid = list(ps().data_set, {"tag"});
        values().testfreq = list(ps().data_set, {"x1"});
        ps().opt_testlist = 1;
        EXPECT_EQ(txm_setup_testdata_outstat(), 0);
        EXPECT_EQ(cs().test_classes_known, 0);
        EXPECT_EQ(cs().testid_count, 0);
        EXPECT_EQ(cs().testfreq_num, 0) << "a count is not a variable number";
        EXPECT_EQ(ps().return_code, 0);
    });
    for (const char* statement : {"TESTCLASS", "TESTID", "TESTFREQ"}) {
        EXPECT_TRUE(t_.log_contains(std::string("WARNING 190-165: The ") + statement + " statement is ignored"))
            << statement << "\n" << t_.log_text();
    }
}

// The test-data pass reads the analysis values, the test class (formatted and raw), TESTID
// and TESTFREQ through its binding set; the DATA= binding set gets the ID variable.
TEST_F(TestdataOutstat, BindingSetsOfTestDataAndOfTheDataIdVariable) {
    // The test set orders its columns differently from work.train (x2 before x1) and names its
    // class truth, so the binding has to go by name rather than position.
    write_test("test", "truth,x2,x1,who,n\nvirginica,3.4,5.0,ann,3\n",
               std::string(R"({"name": "truth", "datatype": {"base": "string", "maxLength": 10}}, )") +
                   R"({"name": "x2", "datatype": "number"}, {"name": "x1", "datatype": "number"}, {"name": "who"}, )" +
                   R"({"name": "n", "datatype": "number"})");
    run([&] {
        use_train({});
        HostDataSet* test = input("work.test");
        cs().test_set = test;
        cs().testout_set = output("work.testout");
        cs().out_set = output("work.out");
        values().testclass = list(test, {"truth"});
        values().testid = list(test, {"who"});
        values().testfreq = list(test, {"n"});
        ps().opt_testlist = 1;
        // One ID variable, tag, in DATA= with its width of 2 (the length of "t1").
        ps().id_count = 1;
        cs().id_num = var_number(ps().data_set, "tag");
        cs().id_width = 2;
        ASSERT_EQ(txm_setup_testdata_outstat(), 0) << t_.log_text();
        // Variable numbers count from 1: truth is the first column of the test set and n the
        // fifth.
        EXPECT_EQ(cs().testclass_num, 1);
        EXPECT_EQ(std::string(cs().testclass_name, cs().testclass_name_len), "truth");
        // The width of "ann", taken from the undescribed who column.
        EXPECT_EQ(cs().testid_width, 3);
        EXPECT_EQ(cs().testfreq_num, 5);
        EXPECT_EQ(cs().test_nvars, 5);
        // The five variables of work.train.
        EXPECT_EQ(cs().data_nvars, 5);

        // Without BY variables the whole data set is one group, opened here before its first read.
        ASSERT_EQ(host_by_next(ps().data_set), 1);
        ASSERT_NE(ds_read_next(ps().data_set), nullptr);
        ds_bind_fetch(ps().data_reader);
        // The DATA= binding set fills id_value_buf with the first observation's tag.
        EXPECT_EQ(std::string(cs().id_value_buf, 2), "t1");

        ASSERT_EQ(host_by_next(test), 1);
        ASSERT_NE(ds_read_next(test), nullptr);
        ds_bind_fetch(cs().test_reader);
        // The analysis values land in obs_values in analysis order x1, x2 (5.0, 3.4), whatever the
        // test set's column order.
        EXPECT_EQ(ps().obs_values[0], 5.0);
        EXPECT_EQ(ps().obs_values[1], 3.4);
        // The test class fills the same formatted and raw buffers as the CLASS value did, padded
        // to the width of 10: nine letters plus one blank.
        EXPECT_EQ(std::string(ps().class_fmt_buf, ps().class_fmt_width), "virginica ");
        EXPECT_EQ(std::string(ps().class_raw_buf, ps().class_len), "virginica ");
        // The same buffer as the DATA= ID, now holding the first three bytes of TESTID.
        EXPECT_EQ(std::string(cs().id_value_buf, 3), "ann");
        EXPECT_EQ(ps().freq_value, 3.0);
    });
}

// ---- OUTSTAT= and the reservations ----

TEST_F(TestdataOutstat, OutstatTypeAndLabelFollowMethodAndPool) {
    struct Case {
        Method method;
        int32_t pool_code;
        const char* type_and_label;
    };
    // For normal, pool_code 1 gives LINEAR, -1 gives QUAD and 0 gives MIXED; npar gives CORR and a
    // different label.
    const Case cases[] = {
        {Method::normal, 1, "TYPE=LINEAR LABEL=DUZURODINANT CALIBRATION INFORMATION"},
        {Method::normal, -1, "TYPE=QUAD LABEL=DUZURODINANT CALIBRATION INFORMATION"},
        {Method::normal, 0, "TYPE=MIXED LABEL=DUZURODINANT CALIBRATION INFORMATION"},
        {Method::npar, 1, "TYPE=CORR LABEL=DUZURODINANT STATISTICS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type_and_label);
        run([&] {
            use_train({});
            cs().method = c.method;
            ps().pool_code = c.pool_code;
            cs().outstat_set = output("work.outstat");
            ps().opt_noprint = 1;  // OUTSTAT= alone is something to do
            EXPECT_EQ(txm_setup_testdata_outstat(), 0);
        });
        // Compares only the part of the written layout from "TYPE=" on, which is its TYPE and
        // label.
        const std::string l = layout("outstat");
        EXPECT_EQ(l.substr(l.find("TYPE=")), c.type_and_label);
    }
}

// A variable OUTSTAT= cannot take (here _TYPE_, already there as a BY variable) raises the
// return code to 4; the data set is still made with the others.
TEST_F(TestdataOutstat, OutstatVariableThatCannotBeAddedWarns) {
    // The CLASS variable takes the name _NAME_ before the procedure's own _NAME_ comes.
    write_file("typed.csv", "_NAME_,x1\nA,1\n");
    int32_t rc = 0;
    run([&] {
        // The CLASS variable itself is _NAME_, with no BY variables.
        use_data("work.typed", {}, "_NAME_", {"x1"});
        cs().outstat_set = output("work.outstat");
        EXPECT_EQ(txm_setup_testdata_outstat(), 0);
        rc = ps().return_code;
    });
    EXPECT_EQ(rc, 4);
    // One _NAME_ column remains, at the class width of 1 taken from "A", and the procedure's own
    // 32-wide _NAME_ is not in the layout.
    EXPECT_EQ(layout("outstat"), "_NAME_:C1 _TYPE_:C8 x1:N8 | TYPE=LINEAR LABEL=DUZURODINANT CALIBRATION INFORMATION");
}

TEST_F(TestdataOutstat, CopiedByVariableGivesWayToTheProceduresOwnVariable) {
    // _TYPE_ here is a one-character BY variable.
    write_file("typed.csv", "_TYPE_,species,x1\nA,setosa,1\n");
    int32_t rc = 0;
    run([&] {
        use_data("work.typed", {"_TYPE_"}, "species", {"x1"});
        cs().outstat_set = output("work.outstat");
        EXPECT_EQ(txm_setup_testdata_outstat(), 0);
        rc = ps().return_code;
    });
    EXPECT_EQ(rc, 0);
    // _TYPE_ appears at width 8 rather than 1, so the procedure's own variable has taken the BY
    // variable's place, and the return code stays 0.
    EXPECT_EQ(layout("outstat"),
              "species:C6 _TYPE_:C8 _NAME_:C32 x1:N8 | TYPE=LINEAR LABEL=DUZURODINANT CALIBRATION INFORMATION");
}

TEST_F(TestdataOutstat, MatrixNumbersAndVectorsAreReservedForLaterPhases) {
    struct Case {
        Method method;
        int32_t pool_code;
        bool crossvalidate;
        int32_t inverse, xval, next;
    };
    // Matrix numbers start at 6 in these runs. A pooled inverse is reserved for pool_code 1 or 0
    // with normal, and a cross-validation matrix only for pool_code 0 with CROSSVALIDATE;
    // next_matrix_number is the first number left free.
    const Case cases[] = {
        {Method::normal, 1, false, 6, 0, 7},
        {Method::normal, -1, false, 0, 0, 6},
        {Method::normal, 0, true, 6, 7, 8},
        {Method::npar, -1, true, 0, 0, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int32_t>(c.method) << " " << c.pool_code << " " << c.crossvalidate);
        run([&] {
            use_train({});
            cs().method = c.method;
            ps().pool_code = c.pool_code;
            ps().opt_crossvalidate = c.crossvalidate;
            EXPECT_EQ(txm_setup_testdata_outstat(), 0);
            EXPECT_EQ(ps().pooled_inverse_matrix, c.inverse);
            EXPECT_EQ(cs().xval_matrix, c.xval);
            EXPECT_EQ(ps().next_matrix_number, c.next);
            // The cross-validation vector is reserved exactly when a cross-validation matrix is.
            EXPECT_EQ(cs().xval_vec4 != nullptr, c.xval != 0);
        });
    }
}

// ---- canonical names ----

std::vector<std::string> names(const ClassifyState& cs) {
    // Each name is a blank-padded 32-character field. An all-blank field gives npos + 1 = 0 and so
    // an empty name.
    std::vector<std::string> all;
    for (int32_t i = 0; i < cs.ncan; ++i) {
        std::string n(cs.canon_names + 32 * i, 32);
        all.push_back(n.substr(0, n.find_last_not_of(' ') + 1));
    }
    return all;
}

// With a name limit of 8 and 12 names, the widest number has 2 digits, so the prefix is cut to 8 -
// 2 = 6 characters ("Canoni") for every name, including those with one digit.
TEST_F(TestdataOutstat, CanonicalNamesFitTheShortestNameLimit) {
    std::vector<std::string> got;
    int32_t length = 0;
    run([&] {
        use_train({});
        cs().out_set = output("work.out");
        cs().testout_set = nullptr;
        intercept_attributes();
        // After intercept_attributes, this makes the name-limit attribute of OUT= answer 8.
        attr_overrides[{cs().out_set, kDsAttrNameLimit}] = 8;
        cs().ncan = 12;
        // Fills the whole 32-character field, with "Canonical" followed by blanks; the length of 9
        // says how much of it is the prefix.
        std::memcpy(cs().canon_prefix, "Canonical                       ", 32);
        cs().canon_prefix_len = 9;
        txm_canonical_names();
        got = names(cs());
        length = cs().canon_name_len;
    });
    ASSERT_EQ(got.size(), 12u);
    EXPECT_EQ(got[0], "Canoni1");
    EXPECT_EQ(got[8], "Canoni9");
    EXPECT_EQ(got[11], "Canoni12");
    EXPECT_EQ(length, 8);
}

// No data set that carries the scores is given: none is asked for its name limit, and the
// names have the whole 32-character field.
TEST_F(TestdataOutstat, CanonicalNamesAskNoDataSetThatWasNotGiven) {
    std::vector<std::string> got;
    run([&] {
        use_train({});
        ps().opt_canonical = 1;
        cs().ncan = 2;
        intercept_attributes();
        // Runs the whole phase with CANONICAL and no OUT= or TESTOUT= data set.
        EXPECT_EQ(txm_setup_testdata_outstat(), 0);
        got = names(cs());
        // Each attribute query the phase made must name a data set.
        for (const auto& [set, code] : attr_calls) EXPECT_NE(set, nullptr) << "attribute " << code;
    });
    // Without a prefix or a data set limit, the names are "Can" plus the number.
    EXPECT_EQ(got, (std::vector<std::string>{"Can1", "Can2"}));
    EXPECT_FALSE(t_.log_contains("600-34")) << t_.log_text();
}

// A prefix longer than its 32-character field is read only within the field, and cut so that
// prefix and number fit the limit.
TEST_F(TestdataOutstat, CanonicalPrefixLongerThanItsFieldIsCut) {
    std::vector<std::string> got;
    int32_t length = 0;
    run([&] {
        use_train({});
        cs().ncan = 2;
        std::memcpy(cs().canon_prefix, "abcdefghijklmnopqrstuvwxyzABCDEF", 32);
        cs().canon_prefix_len = 40;
        txm_canonical_names();
        got = names(cs());
        length = cs().canon_name_len;
    });
    EXPECT_EQ(got, (std::vector<std::string>{"abcdefghijklmnopqrstuvwxyzABCDE1", "abcdefghijklmnopqrstuvwxyzABCDE2"}));
    EXPECT_EQ(length, 32);
}

// ---- the end of the run ----

TEST_F(TestdataOutstat, NothingToDoEndsTheRunQuietly) {
    struct Case {
        const char* name;
        bool noprint, out, outstat;
        int32_t result;
    };
    // Only NOPRINT with neither OUT= nor OUTSTAT= makes the phase return 1 and end the run; in
    // every case the return code stays 0.
    const Case cases[] = {
        {"NOPRINT and no output data set", true, false, false, 1},
        {"NOPRINT with OUTSTAT=", true, false, true, 0},
        {"NOPRINT with OUT=", true, true, false, 0},
        {"printing", false, false, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t result = -1, rc = -1;
        run([&] {
            use_train({});
            ps().opt_noprint = c.noprint;
            if (c.out) cs().out_set = output("work.out");
            // The flag follows OUT=, since this case table treats it as marking that a class
            // output data set was asked for.
            ps().any_class_output = c.out;
            if (c.outstat) cs().outstat_set = output("work.outstat");
            result = txm_setup_testdata_outstat();
            rc = ps().return_code;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(rc, 0);
    }
}

}  // namespace
}  // namespace proc_test
