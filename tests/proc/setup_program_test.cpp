// Whole steps through the main routine and the host's parser: a step with nothing to do ends
// with return code 0 and writes nothing; a step whose data cannot be read ends after the
// TESTDATA=/OUTSTAT= phase with the output data sets laid out without per-level variables;
// and the classification output data sets of a normal step carry their per-level variables.
#include "records_fixture.h"

namespace proc_test {
namespace {

constexpr const char* kTrain =
    "g,species,x1,x2\n"
    "1,setosa,5.1,3.5\n1,virginica,6.3,3.3\n1,setosa,4.9,3.0\n1,virginica,5.8,2.7\n"
    "2,setosa,5.0,3.4\n2,virginica,6.1,3.0\n2,setosa,4.7,3.2\n2,virginica,6.4,2.9\n";
constexpr const char* kTest = "species,x1,x2\nsetosa,5.2,3.6\nvirginica,6.0,2.8\n";

class SetupProgram : public RecordsFixture {
protected:
    void SetUp() override {
        write_file("train.csv", kTrain);
        write_file("test.csv", kTest);
    }
};

TEST_F(SetupProgram, NoprintWithoutOutputDataSetsEndsWithReturnCodeZero) {
    const zol::StepResult r = t_.run_main("proc taxomap data=train noprint; class species; var x1 x2; by g; run;");
    EXPECT_EQ(r.return_code, 0) << t_.log_text();
    EXPECT_FALSE(r.stopped);
    EXPECT_FALSE(t_.log_contains("ERROR")) << t_.log_text();
    EXPECT_FALSE(t_.log_contains("WARNING")) << t_.log_text();
}

// The host answers that DATA= cannot be read: the run ends after the set-up with return code
// 0, and every requested data set exists with the copied variables (and the BY variable of
// DATA= at the head of TESTOUT=), without per-level variables, _INTO_ or rows.
TEST_F(SetupProgram, UnreadableDataEndsEarlyWithOutputsWithoutLevelVariables) {
    intercept_attributes();
    attr_overrides[{nullptr, kDsAttrReadable}] = 0;
    const zol::StepResult r = t_.run_main(
        "proc taxomap data=train testdata=test noprint out=o outd=od outstat=st testout=to testoutd=tod;"
        " class species; var x1 x2; by g; run;");
    EXPECT_EQ(r.return_code, 0) << t_.log_text();
    EXPECT_EQ(layout("o"), "g:N8 species:C9 x1:N8 x2:N8 | TYPE= LABEL=");
    EXPECT_EQ(layout("od"), "g:N8 species:C9 x1:N8 x2:N8 | TYPE= LABEL=");
    EXPECT_EQ(layout("to"), "g:N8 species:C9 x1:N8 x2:N8 | TYPE= LABEL=");
    EXPECT_EQ(layout("tod"), "g:N8 species:C9 x1:N8 x2:N8 | TYPE= LABEL=");
    EXPECT_EQ(layout("st"),
              "g:N8 species:C9 _TYPE_:C8 _NAME_:C32 x1:N8 x2:N8 | TYPE=LINEAR LABEL=DUZURODINANT CALIBRATION INFORMATION");
    for (const char* member : {"o", "od", "st", "to", "tod"}) EXPECT_EQ(rows(member), "") << member;
}

// The class-level pass lays the data sets out with one variable per level (names from the
// formatted values) and _INTO_; however far the later phases get, the layouts stand.
TEST_F(SetupProgram, ClassificationOutputsCarryTheLevelVariables) {
    t_.run_main(
        "proc taxomap data=train testdata=test noprint out=o outd=od testout=to testoutd=tod;"
        " class species; var x1 x2; by g; run;");
    ASSERT_TRUE(exists("o.csv")) << t_.log_text();
    EXPECT_EQ(layout("o"), "g:N8 species:C9 x1:N8 x2:N8 setosa:N8 virginica:N8 _INTO_:C9 | TYPE= LABEL=");
    EXPECT_EQ(layout("od"), "g:N8 species:C9 x1:N8 x2:N8 setosa:N8 virginica:N8 | TYPE= LABEL=");
    EXPECT_EQ(layout("to"), "g:N8 species:C9 x1:N8 x2:N8 setosa:N8 virginica:N8 _INTO_:C9 | TYPE= LABEL=");
    EXPECT_EQ(layout("tod"), "g:N8 species:C9 x1:N8 x2:N8 setosa:N8 virginica:N8 | TYPE= LABEL=");
}

}  // namespace
}  // namespace proc_test
