// Option cases of the PROC statement through the zol command on small data sets: each
// conflict, invalid value and ignored option gives the catalogue-190 messages and the return
// code it must, and the exit status follows. A case that goes on carries NOPRINT and no output
// data set, so the step ends quietly with 0 once the set-up is done, or reads complete TYPE=
// data sets.
#include "e2e/e2e_util.h"

namespace {

struct OptionCase {
    const char* name;           // test name
    const char* step;           // the PROC step
    std::vector<int> messages;  // catalogue-190 messages, in order
    int return_code;            // of the step
};

void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

class OptionCases : public ::testing::TestWithParam<OptionCase> {
protected:
    void SetUp() override {
        w_.data("a", "c$,x,y,s$", {"A,1,2,p", "A,2,3,q", "B,5,1,r", "B,6,0,s"});
        w_.data("cov", "_TYPE_$,_NAME_$,c$,x,y",
                {"N,,A,2,2", "MEAN,,A,1.5,2.5", "COV,x,A,0.5,0.5", "COV,y,A,0.5,0.5", "N,,B,2,2", "MEAN,,B,5.5,0.5",
                 "COV,x,B,0.5,-0.5", "COV,y,B,-0.5,0.5"},
                "COV");
        w_.data("lin", "_TYPE_$,_NAME_$,c$,x,y",
                {"PRIOR,,A,0.5,0.5", "LINEAR,_LINEAR_,A,1,0", "LINEAR,_CONST_,A,-2,-2", "PRIOR,,B,0.5,0.5",
                 "LINEAR,_LINEAR_,B,0,1", "LINEAR,_CONST_,B,-1,-1"},
                "LINEAR");
        w_.data("sscp", "_TYPE_$,_NAME_$,c$,x,y", {"SSCP,x,A,1,0"}, "SSCP");
        w_.data("wide", "c$,x", {"A,1", "B,2"}, "", {{"c", "\"zol:format\": \"$300.\""}});
    }
    e2e::Workspace w_;
};

TEST_P(OptionCases, GiveTheirMessagesAndReturnCode) {
    const OptionCase& c = GetParam();
    const e2e::Run r = w_.run(c.step);
    EXPECT_EQ(r.messages(190), c.messages) << r.log;
    EXPECT_EQ(r.step_return_code(1), c.return_code) << r.log;
    // A WARNING raises the exit status to 1 even where it leaves the return code 0.
    const bool warned = r.any_warning();
    EXPECT_EQ(r.step_warnings(1) > 0, warned) << r.log;
    EXPECT_EQ(r.exit_status, c.return_code >= 8 ? 2 : c.return_code > 0 || warned ? 1 : 0) << r.log;
}

const OptionCase kCases[] = {
    // the PROC statement and DATA=
    {"NoData", "proc taxomap noprint; run;", {149}, 1008},
    {"SscpWithoutIntercept", "proc taxomap data=sscp; class c; run;", {}, 1008},
    {"AllWithNoprint", "proc taxomap data=a all noprint; class c; var x y; run;", {212}, 0},
    {"NoClass", "proc taxomap data=a noprint; var x; run;", {159}, 2000},
    {"ClassInVar", "proc taxomap data=a noprint; class x; var x y; run;", {314}, 2000},
    {"CharacterVar", "proc taxomap data=a noprint; class c; var x s; run;", {905}, 1008},
    {"CharacterFreq", "proc taxomap data=a noprint; class c; var x; freq s; run;", {905}, 1008},
    {"CharacterWeight", "proc taxomap data=a noprint; class c; var x; weight s; run;", {905}, 1008},
    {"WeightWithType", "proc taxomap data=cov; class c; var x y; weight x; run;", {162}, 0},
    {"ClassWiderThan256", "proc taxomap data=wide noprint; class c; run;", {158}, 4},
    // option conflicts
    {"CalibrationWithoutTestdata", "proc taxomap data=lin; class c; var x y; run;", {151}, 1008},
    {"NormalWithK", "proc taxomap data=a method=normal k=3; class c; var x y; run;", {216}, 2000},
    {"NormalWithKernel", "proc taxomap data=a method=normal kernel=tri; class c; var x y; run;", {216}, 2000},
    {"NparWithTypeData", "proc taxomap data=cov k=3; class c; var x y; run;", {466, 213}, 2000},
    {"KpropWithK", "proc taxomap data=a kprop=0.2 k=2; class c; var x y; run;", {109}, 2000},
    {"KWithR", "proc taxomap data=a k=2 r=1; class c; var x y; run;", {215}, 2000},
    {"NparWithoutParameter", "proc taxomap data=a method=npar; class c; var x y; run;", {215}, 2000},
    {"KernelWithoutR", "proc taxomap data=a k=2 kernel=normal; class c; var x y; run;", {216}, 2000},
    {"PoolTestWithNpar", "proc taxomap data=a k=5 pool=test; class c; var x y; run;", {303}, 2000},
    {"CanonicalWithCalibration", "proc taxomap data=lin testdata=a canonical; class c; var x y; run;", {153},
     2000},
    // invalid values
    {"RNotPositive", "proc taxomap data=a r=0; class c; var x y; run;", {214}, 2001},
    {"NegativeNcan", "proc taxomap data=a ncan=-1; class c; var x y; run;", {299}, 2001},
    {"KOfZero", "proc taxomap data=a k=0; class c; var x y; run;", {904}, 2001},
    {"KTruncatingToZero", "proc taxomap data=a k=0.9; class c; var x y; run;", {904}, 2001},
    {"SingularOfZero", "proc taxomap data=a singular=0; class c; var x y; run;", {214}, 2001},
    // ignored, dropped or cleared: the step goes on and, with NOPRINT and nothing to write, ends with 0
    {"TestoutWithoutTestdata", "proc taxomap data=a noprint testout=t; class c; var x y; run;", {152}, 0},
    {"TestlistWithoutTestdata", "proc taxomap data=a noprint testlist; class c; var x y; run;", {154}, 0},
    {"TestclassWithoutTestdata", "proc taxomap data=a noprint; class c; var x y; testclass c; run;", {165}, 0},
    {"TestStatementsWithoutTestdata",
     "proc taxomap data=a noprint; class c; var x y; testid s nosuch; testfreq x; testclasses nosuch; run;",
     {165, 165, 165}, 0},
    {"VicinousTestStatementsWithoutTestdata", "proc vicinous data=a k=3; class c; var x y; testclass c; testid s; run;",
     {165, 165}, 0},
    {"NoclassifyWithOutd", "proc taxomap data=a noprint noclassify outd=d; class c; var x y; run;", {313}, 0},
    {"NoclassifyWithList", "proc taxomap data=a noprint noclassify list; class c; var x y; run;", {212}, 0},
    {"Nosummary", "proc taxomap data=a noprint nosummary; class c; var x y; run;", {220}, 0},
    {"MetricWithNormal", "proc taxomap data=a noprint metric=full; class c; var x y; run;", {306}, 0},
    {"SlpoolWithoutPoolTest", "proc taxomap data=a noprint slpool=0.2; class c; var x y; run;", {163}, 0},
    {"OutWithTypeData", "proc taxomap data=cov out=o; class c; var x y; run;", {150}, 0},
    {"SingularWithCalibration", "proc taxomap data=lin testdata=a singular=1e-6; class c; var x y; run;",
     {164}, 0},
    {"KWithPoolNo", "proc taxomap data=a noprint k=5 pool=no; class c; var x y; run;", {305}, 0},
    {"IdentityWithPoolNo", "proc taxomap data=a noprint k=3 metric=identity pool=no; class c; var x y; run;",
     {304}, 0},
    {"KOfOne", "proc taxomap data=a noprint k=1; class c; var x y; run;", {146, 355}, 0},
    {"KWithOutstat", "proc taxomap data=a noprint k=2 outstat=st; class c; var x y; run;", {468}, 0},
};

INSTANTIATE_TEST_SUITE_P(Steps, OptionCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<OptionCase>& info) { return std::string(info.param.name); });

// Note 185 (the class means do not differ) judges the class means against the data's own
// spread, so a common scale of the data never decides it: means 1e-4 apart about a level of
// 1000 (a tenth of a thousandth of their spread) differ at every scale, equal means at none.
TEST(BetweenClassNote, DoesNotDependOnTheScaleOfTheData) {
    const struct {
        const char* name;
        std::vector<double> a, b;  // the values of classes A and B
        std::vector<int> messages;
    } sets[] = {
        {"close means", {999, 1000, 1001}, {999.0001, 1000.0001, 1001.0001}, {}},
        {"equal means", {999, 1000, 1001}, {1001, 999, 1000}, {185}},
    };
    for (const auto& set : sets) {
        for (const double scale : {1.0, 1e6, 1e-6, 1e12}) {
            SCOPED_TRACE(std::string(set.name) + " times " + std::to_string(scale));
            e2e::Workspace w;
            std::vector<std::string> rows;
            char text[64];
            for (const char* c : {"A", "B"}) {
                for (const double v : c[0] == 'A' ? set.a : set.b) {
                    std::snprintf(text, sizeof text, "%s,%.17g", c, v * scale);
                    rows.emplace_back(text);
                }
            }
            w.data("d", "c$,x", rows);
            const e2e::Run r = w.run("proc taxomap data=d noprint outstat=st; class c; var x; run;");
            EXPECT_EQ(r.messages(190), set.messages) << r.log;
            EXPECT_EQ(r.step_return_code(1), 0) << r.log;
        }
    }
}

TEST(NothingToDo, NoprintWithoutOutputDataSetsEndsCleanlyAndWritesNothing) {
    e2e::Workspace w;
    w.data("a", "c$,x,y", {"A,1,2", "A,2,3", "B,5,1", "B,6,0"});
    const e2e::Run r = w.run("proc taxomap data=a noprint; class c; var x y; run;");
    EXPECT_EQ(r.exit_status, 0) << r.log;
    EXPECT_EQ(r.step_return_code(1), 0);
    EXPECT_TRUE(r.messages(190).empty()) << r.log;
    EXPECT_EQ(r.listing.find_first_not_of(" \n\f"), std::string::npos) << "nothing printed: " << r.listing;
    EXPECT_EQ(r.messages(601), (std::vector<int>{33})) << "the host says that nothing came of it: " << r.log;
}

// A step that prints or writes something, or fails, gets no note that it produced nothing.
TEST(NothingToDo, OnlyAStepWithNoListingAndNoDataSetIsSaidToProduceNothing) {
    e2e::Workspace w;
    w.data("a", "c$,x,y", {"A,1,2", "A,2,3", "B,5,1", "B,6,0"});
    const char* steps[] = {
        "proc taxomap data=a short; class c; var x y; run;",
        "proc taxomap data=a noprint out=o; class c; var x y; run;",
        "proc taxomap data=a noprint outstat=s; class c; var x y; run;",
        "proc taxomap data=a noprint; class c; var x nosuch; run;",
    };
    for (const char* step : steps) {
        const e2e::Run r = w.run(step);
        EXPECT_TRUE(r.messages(601).empty()) << step << "\n" << r.log;
    }
}

}  // namespace
