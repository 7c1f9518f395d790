// Output data set layouts and the writers, on real data sets of the test host: the variables
// (order, type, length, label, format) and TYPE of OUT=, OUTCROSS=, OUTD=, TESTOUT=,
// TESTOUTD= and OUTSTAT= for a character and a numeric CLASS variable, with and without BY,
// CANONICAL and NCAN=; level names that clash or are cut; the OUTSTAT= rows; and OUT= under
// NOCLASSIFY with and without canonical scores.
#include <cmath>
#include <map>

#include "proc/class_node.h"
#include "proc/layouts.h"
#include "proc/testdata_outstat.h"
#include "records_fixture.h"

namespace proc_test {
namespace {

// DATA= with a character CLASS variable carrying a label and a format, grouped by g.
constexpr const char* kTrain =
    "g,species,x1,x2\n"
    "1,setosa,5.1,3.5\n"
    "1,virginica,6.3,3.3\n"
    "2,setosa,4.9,\n"
    "2,virginica,5.8,2.7\n";
constexpr const char* kTrainMeta = R"({"zol:type": "RAWDATA", "tableSchema": {"columns": [
    {"name": "g", "datatype": "number"},
    {"name": "species", "datatype": {"base": "string", "maxLength": 10}, "dc:title": "Iris species",
     "zol:format": "$10."},
    {"name": "x1", "datatype": "number", "dc:title": "Sepal length", "zol:format": "8.2"},
    {"name": "x2", "datatype": "number"}]}})";
// TESTDATA= without the BY variable (read whole for every group).
constexpr const char* kTest = "species,x1,x2,extra\nsetosa,5.0,3.4,a\nvirginica,6.0,3.0,b\n";
constexpr const char* kTestMeta = R"({"tableSchema": {"columns": [
    {"name": "species", "datatype": {"base": "string", "maxLength": 10}, "dc:title": "Iris species",
     "zol:format": "$10."},
    {"name": "x1", "datatype": "number", "dc:title": "Sepal length", "zol:format": "8.2"},
    {"name": "x2", "datatype": "number"}, {"name": "extra"}]}})";
// The numeric CLASS variant; its TESTDATA= has the BY variable (groups compared).
constexpr const char* kTrainNum = "g,kind,x1,x2\n1,1,5.1,3.5\n1,2,6.3,3.3\n2,1,4.9,3.0\n";
constexpr const char* kTrainNumMeta = R"({"tableSchema": {"columns": [
    {"name": "g", "datatype": "number"}, {"name": "kind", "datatype": "number", "dc:title": "Kind"},
    {"name": "x1", "datatype": "number"}, {"name": "x2", "datatype": "number"}]}})";
constexpr const char* kTestNum = "g,kind,x1,x2\n1,1,5.0,3.4\n2,2,6.0,3.0\n";

const std::string kG = "g:N8";
const std::string kSpecies = "species:C10[Iris species]{$10.}";
const std::string kX1 = "x1:N8[Sepal length]{8.2}";
const std::string kKind = "kind:N8[Kind]";

class Layouts : public RecordsFixture {
protected:
    void SetUp() override {
        write_file("train.csv", kTrain);
        write_file("train.csv-metadata.json", kTrainMeta);
        write_file("test.csv", kTest);
        write_file("test.csv-metadata.json", kTestMeta);
        write_file("trainnum.csv", kTrainNum);
        write_file("trainnum.csv-metadata.json", kTrainNumMeta);
        write_file("testnum.csv", kTestNum);
    }

    // Requests all six output data sets and TESTDATA=, as option resolution leaves them.
    void request_all(const char* test_member) {
        cs().out_set = output("work.out");
        cs().outcross_set = output("work.outcross");
        cs().outd_set = output("work.outd");
        cs().testout_set = output("work.testout");
        cs().testoutd_set = output("work.testoutd");
        cs().outstat_set = output("work.outstat");
        cs().test_set = input(test_member);
        host_ds_attr(cs().test_set, kDsAttrTypeGet, cs().test_type_text);
        ps().any_class_output = 1;
        ps().opt_noprint = 1;
        ps().opt_crossvalidate = 1;
    }
};

struct LayoutCase {
    const char* name;
    bool numeric_class;
    bool by;
    bool canonical;
    int32_t ncan;                                   // NCAN= given, or 0 for NCAN = p
    std::map<std::string, std::string> expected;   // member -> layout
};

TEST_F(Layouts, EveryOutputDataSetHasItsVariablesInOrder) {
    const std::string levels = "setosa:N8 virginica:N8";
    const std::string into_char = "_INTO_:C10[Iris species]{$10.}";
    const std::string char_input = kSpecies + " " + kX1 + " x2:N8";
    const std::string test_input = kSpecies + " " + kX1 + " x2:N8 extra:C1";
    const std::string num_input = kKind + " x1:N8 x2:N8";
    const std::string num_test_input = "kind:N8 x1:N8 x2:N8";
    const std::string num_levels = "_1:N8 _2:N8";
    const std::string linear = " | TYPE=LINEAR LABEL=DUZURODINANT CALIBRATION INFORMATION";
    const std::vector<LayoutCase> cases = {
        {"character CLASS, BY, CANONICAL with NCAN=1", false, true, true, 1,
         {{"out", kG + " " + char_input + " Can1:N8 " + levels + " " + into_char + " | TYPE=RAWDATA LABEL="},
          {"outcross", kG + " " + char_input + " Can1:N8 " + levels + " " + into_char + " | TYPE=RAWDATA LABEL="},
          {"outd", kG + " " + char_input + " " + levels + " | TYPE=RAWDATA LABEL="},
          {"testout", kG + " " + test_input + " Can1:N8 " + levels + " " + into_char + " | TYPE= LABEL="},
          {"testoutd", kG + " " + test_input + " " + levels + " | TYPE= LABEL="},
          {"outstat", kG + " " + kSpecies + " _TYPE_:C8 _NAME_:C32 x1:N8[Sepal length] x2:N8" + linear}}},
        {"character CLASS, no BY, no CANONICAL", false, false, false, 0,
         {{"out", kG + " " + char_input + " " + levels + " " + into_char + " | TYPE=RAWDATA LABEL="},
          {"outcross", kG + " " + char_input + " " + levels + " " + into_char + " | TYPE=RAWDATA LABEL="},
          {"outd", kG + " " + char_input + " " + levels + " | TYPE=RAWDATA LABEL="},
          {"testout", test_input + " " + levels + " " + into_char + " | TYPE= LABEL="},
          {"testoutd", test_input + " " + levels + " | TYPE= LABEL="},
          {"outstat", kSpecies + " _TYPE_:C8 _NAME_:C32 x1:N8[Sepal length] x2:N8" + linear}}},
        {"numeric CLASS, no BY, CANONICAL without NCAN=", true, false, true, 0,
         {{"out", kG + " " + num_input + " Can1:N8 Can2:N8 " + num_levels + " _INTO_:N8[Kind] | TYPE= LABEL="},
          {"outcross", kG + " " + num_input + " Can1:N8 Can2:N8 " + num_levels + " _INTO_:N8[Kind] | TYPE= LABEL="},
          {"outd", kG + " " + num_input + " " + num_levels + " | TYPE= LABEL="},
          {"testout", kG + " " + num_test_input + " Can1:N8 Can2:N8 " + num_levels + " _INTO_:N8[Kind] | TYPE= LABEL="},
          {"testoutd", kG + " " + num_test_input + " " + num_levels + " | TYPE= LABEL="},
          {"outstat", kKind + " _TYPE_:C8 _NAME_:C32 x1:N8 x2:N8" + linear}}},
        {"numeric CLASS, BY compared with TESTDATA=, no CANONICAL", true, true, false, 0,
         {{"out", kG + " " + num_input + " " + num_levels + " _INTO_:N8[Kind] | TYPE= LABEL="},
          {"outcross", kG + " " + num_input + " " + num_levels + " _INTO_:N8[Kind] | TYPE= LABEL="},
          {"outd", kG + " " + num_input + " " + num_levels + " | TYPE= LABEL="},
          {"testout", kG + " " + num_test_input + " " + num_levels + " _INTO_:N8[Kind] | TYPE= LABEL="},
          {"testoutd", kG + " " + num_test_input + " " + num_levels + " | TYPE= LABEL="},
          {"outstat", kG + " " + kKind + " _TYPE_:C8 _NAME_:C32 x1:N8 x2:N8" + linear}}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const zol::StepResult r = run([&] {
            if (c.numeric_class) {
                use_data("work.trainnum", c.by ? std::vector<std::string>{"g"} : std::vector<std::string>{}, "kind",
                         {"x1", "x2"});
                request_all("work.testnum");
            } else {
                use_data("work.train", c.by ? std::vector<std::string>{"g"} : std::vector<std::string>{}, "species",
                         {"x1", "x2"});
                request_all("work.test");
            }
            ps().opt_canonical = c.canonical;
            if (c.ncan > 0) {
                cs().ncan = c.ncan;
                cs().ncan_given = 1;
            }
            ASSERT_EQ(txm_setup_testdata_outstat(), 0) << t_.log_text();
            EXPECT_EQ(cs().test_by_mode, c.by && !c.numeric_class ? 2 : 0);
            if (c.numeric_class) {
                set_levels({"1", "2"}, {"_1", "_2"});
            } else {
                set_levels({"setosa", "virginica"});
            }
            EXPECT_EQ(txm_define_output_layouts(0), 0);
            EXPECT_EQ(ps().return_code, 0) << t_.log_text();
        });
        EXPECT_FALSE(r.stopped) << t_.log_text();
        for (const auto& [member, expected] : c.expected) EXPECT_EQ(layout(member), expected) << member;
    }
}

TEST_F(Layouts, NoclassifyLeavesLevelsAndIntoOutOfOutButNotOutOfOutcross) {
    run([&] {
        use_data("work.train", {}, "species", {"x1", "x2"});
        cs().out_set = output("work.out");
        cs().outcross_set = output("work.outcross");
        ps().any_class_output = 1;
        ps().opt_noclassify = 1;
        ps().opt_canonical = 1;
        cs().ncan = 1;
        ASSERT_EQ(txm_setup_testdata_outstat(), 0);
        set_levels({"setosa", "virginica"});
        txm_define_output_layouts(0);
    });
    EXPECT_EQ(layout("out"), kG + " " + kSpecies + " " + kX1 + " x2:N8 Can1:N8 | TYPE=RAWDATA LABEL=");
    EXPECT_EQ(layout("outcross"),
              kG + " " + kSpecies + " " + kX1 + " x2:N8 Can1:N8 setosa:N8 virginica:N8 _INTO_:C10[Iris species]{$10.} | TYPE=RAWDATA LABEL=");
}

// Two levels whose names agree after the host cleaned them ("a b" and "a-b" both give a_b),
// two that differ only in case, and two that agree only after cutting to OUT='s name-length
// limit: the second of each pair has no variable there, the warning names both levels, the
// return code is 4, and the host is never asked for a variable it would refuse (no error).
// OUTD=, whose limit is longer, keeps the uncut names.
TEST_F(Layouts, LevelNamesThatClashAreReportedWithBothLevels) {
    write_file("levels.csv", "c,x\na b,1\na-b,2\nk,3\nK,4\nlongname1,5\nlongname2,6\n");
    int32_t rc = 0;
    run([&] {
        use_data("work.levels", {}, "c", {"x"});
        cs().out_set = output("work.out");
        cs().outd_set = output("work.outd");
        ps().any_class_output = 1;
        ASSERT_EQ(txm_setup_testdata_outstat(), 0);
        intercept_attributes();
        attr_overrides[{cs().out_set, kDsAttrNameLimit}] = 8;
        set_levels({"a b", "a-b", "k", "K", "longname1", "longname2"},
                   {"a_b", "a_b", "k", "K", "longname1", "longname2"});
        txm_define_output_layouts(0);
        rc = ps().return_code;
    });
    EXPECT_EQ(rc, 4);
    EXPECT_TRUE(t_.log_contains(
        "WARNING 190-910: The class levels a b and a-b both give the variable name a_b in OUT=; only the first"))
        << t_.log_text();
    EXPECT_TRUE(t_.log_contains("The class levels k and K both give the variable name K in OUT=")) << t_.log_text();
    EXPECT_TRUE(t_.log_contains("The class levels longname1 and longname2 both give the variable name longname in OUT="))
        << t_.log_text();
    EXPECT_FALSE(t_.log_contains("ERROR")) << t_.log_text();
    EXPECT_EQ(layout("out"), "c:C9 x:N8 a_b:N8 k:N8 longname:N8 _INTO_:C9 | TYPE= LABEL=");
    EXPECT_EQ(layout("outd"), "c:C9 x:N8 a_b:N8 k:N8 longname1:N8 longname2:N8 | TYPE= LABEL=");
}

TEST_F(Layouts, EarlyEndLaysOutOnlyTheCopiedByAndCanonicalVariables) {
    run([&] {
        use_data("work.train", {"g"}, "species", {"x1", "x2"});
        request_all("work.test");
        ps().opt_canonical = 1;
        cs().ncan = 1;
        intercept_attributes();
        attr_overrides[{ps().data_set, kDsAttrReadable}] = 0;
        EXPECT_EQ(txm_setup_testdata_outstat(), 1);
        EXPECT_EQ(ps().return_code, 0);
    });
    const std::string input = kSpecies + " " + kX1 + " x2:N8";
    const std::string test_input = kSpecies + " " + kX1 + " x2:N8 extra:C1";
    EXPECT_EQ(layout("out"), kG + " " + input + " Can1:N8 | TYPE=RAWDATA LABEL=");
    EXPECT_EQ(layout("outcross"), kG + " " + input + " Can1:N8 | TYPE=RAWDATA LABEL=");
    EXPECT_EQ(layout("outd"), kG + " " + input + " | TYPE=RAWDATA LABEL=");
    EXPECT_EQ(layout("testout"), kG + " " + test_input + " Can1:N8 | TYPE= LABEL=");
    EXPECT_EQ(layout("testoutd"), kG + " " + test_input + " | TYPE= LABEL=");
    EXPECT_EQ(layout("outstat"), kG + " " + kSpecies +
                                     " _TYPE_:C8 _NAME_:C32 x1:N8[Sepal length] x2:N8 | TYPE=LINEAR LABEL=DUZURODINANT "
                                     "CALIBRATION INFORMATION");
    EXPECT_EQ(rows("out"), "");
}

// ---- OUTSTAT= rows ----

// The rows of a 2 x 2 matrix and a single row, for a numeric and for a character CLASS
// variable: the BY value comes from the group just read, the CLASS value from the OUTSTAT=
// class buffers (never from the bound value of the last observation read).
TEST_F(Layouts, OutstatRowsCarryTheirTypeNameClassAndValues) {
    struct Case {
        const char* data;
        const char* cls;
        const char* rows;
    };
    const Case cases[] = {
        {"work.trainnum", "kind", "1,2,COV,x1,4,1\n1,2,COV,x2,1,9\n1,,PSTD,,2,3\n"},
        {"work.train", "species", "1,virginica,COV,x1,4,1\n1,virginica,COV,x2,1,9\n1,,PSTD,,2,3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cls);
        run([&] {
            use_data(c.data, {"g"}, c.cls, {"x1", "x2"});
            cs().outstat_set = output("work.outstat");
            ASSERT_EQ(txm_setup_testdata_outstat(), 0) << t_.log_text();
            ASSERT_EQ(host_by_next(ps().data_set), 1);
            ASSERT_NE(ds_read_next(ps().data_set), nullptr);
            ds_bind_fetch(ps().data_reader);  // the bound class value is that of the first observation

            ClassNode node{};
            char raw[10];
            std::memcpy(raw, "virginica ", sizeof raw);
            node.num_value = 2;
            node.raw_value = raw;
            const int32_t m = zmanum(ps().next_matrix_number);
            ASSERT_EQ(zmaallo(m, 2, 2, 's'), 0);
            ASSERT_EQ(zmakey(m, 'l'), 0);
            double* e = zmawrit(m);
            e[0] = 4, e[1] = 1, e[2] = 9;  // packed lower triangle by rows
            zmakey(m, 'u');
            txm_outstat_type("COV");
            txm_outstat_class_of(&node);
            txm_write_outstat_matrix(cs().outstat_set, cs().outstat_layout, m);

            txm_outstat_type("PSTD");
            txm_outstat_name(nullptr, 0);
            txm_outstat_class_missing();
            ps().obs_values2[0] = 2;
            ps().obs_values2[1] = 3;
            txm_write_outstat_row(cs().outstat_set, cs().outstat_layout);
            txm_write_outstat_row(nullptr, nullptr);  // OUTSTAT= not requested: nothing
        });
        EXPECT_EQ(rows("outstat"), c.rows);
    }
}

// ---- OUT= under NOCLASSIFY ----

std::vector<double> column(const std::string& path, const std::string& name) {
    zol::Message error;
    auto store = zol::load_row_store(path, false, error);
    std::vector<double> values;
    if (!store) return values;
    for (const zol::Variable& v : store->vars) {
        if (v.name != name) continue;
        for (size_t i = 0; i < store->rows; ++i) values.push_back(zol::record_number(store->record(i), v));
    }
    return values;
}

// Without CANONICAL there are no score buffers (NCAN is still p): the writer copies the
// observations of the group and touches nothing else.
TEST_F(Layouts, NoclassifyWriterWithoutCanonicalCopiesTheGroup) {
    run([&] {
        use_data("work.train", {"g"}, "species", {"x1", "x2"});
        cs().out_set = output("work.out");
        ps().opt_noclassify = 1;
        ps().any_class_output = 1;
        ps().opt_noprint = 1;
        ASSERT_EQ(txm_setup_testdata_outstat(), 0);
        set_levels({"setosa", "virginica"});
        txm_define_output_layouts(0);
        ASSERT_EQ(cs().canon_scores, nullptr);
        ASSERT_EQ(host_by_next(ps().data_set), 1);
        ASSERT_EQ(host_by_next(ps().data_set), 1);
        EXPECT_EQ(txm_write_out_noclassify(ps().data_set, cs().out_set, ps().data_reader, cs().out_layout), 0);
    });
    EXPECT_EQ(rows("out"), "2,setosa,4.9,\n2,virginica,5.8,2.7\n");
}

// Scores in stored units: x centred on the total means and divided by the total standard
// deviations, times the kept coefficients; the scores beyond those kept, and every score of
// an observation with a missing value, are missing. Hand computation with means (5, 3),
// standard deviations (0.5, 0.25) and coefficients (2, -1) for the one kept score:
//   (5.1, 3.5): 2 * 0.2 - 2 = -1.6;  (6.3, 3.3): 2 * 2.6 - 1.2 = 4.0;  (4.9, .): missing;
//   (5.8, 2.7): 2 * 1.6 + 1.2 = 4.4.
TEST_F(Layouts, NoclassifyWriterFormsTheKeptCanonicalScores) {
    double coef[2] = {2, -1};
    run([&] {
        use_data("work.train", {}, "species", {"x1", "x2"});
        cs().out_set = output("work.out");
        ps().opt_noclassify = 1;
        ps().opt_canonical = 1;
        ps().any_class_output = 1;
        ps().opt_noprint = 1;
        ASSERT_EQ(txm_setup_testdata_outstat(), 0);
        txm_define_output_layouts(0);
        ps().standardized = 1;
        ps().total_means[0] = 5, ps().total_means[1] = 3;
        ps().total_std[0] = 0.5, ps().total_std[1] = 0.25;
        ps().std_scaled[0] = ps().std_scaled[1] = 1;
        cs().canon_raw_coef = coef;
        cs().ncan_kept = 1;
        ASSERT_EQ(host_by_next(ps().data_set), 1);
        txm_write_out_noclassify(ps().data_set, cs().out_set, ps().data_reader, cs().out_layout);
    });
    const std::vector<double> can1 = column(dir_ + "/out.csv", "Can1");
    const std::vector<double> can2 = column(dir_ + "/out.csv", "Can2");
    ASSERT_EQ(can1.size(), 4u) << read_file("out.csv");
    const double expected[] = {-1.6, 4.0, NAN, 4.4};
    for (size_t i = 0; i < 4; ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(can1[i])) << i;
        } else {
            EXPECT_NEAR(can1[i], expected[i], 1e-12) << i;
        }
        EXPECT_TRUE(std::isnan(can2[i])) << i;
    }
}

}  // namespace
}  // namespace proc_test
