// Cross-validation with within-class covariances of a class that one held out leaves with no
// more observations than variables: the held-out matrix is singular and J = 1 - qF is 0 in
// exact arithmetic, but the rounding of an ill-conditioned inverse leaves it at 9e-13 for two of
// the 4-cylinder cars of R's mtcars (cars 18 and 20; class a: 11 cars, 10 variables; b and c
// the 6 and 8 cylinders; weights 0.5, 1, 1.5, 2 repeating). A rank-one downdate there gave
// those two posterior 0 for their own class; the held-out inverse refactored by the
// quasi-inverse gives every car of a the posteriors of a leave-one-out refit (numpy, from the
// definitions: 1 for its own class, but 0 for car 27, which goes to c).
//
// The pooled matrix the same: three classes of 3, 1 and 3 weighted observations in 4 variables
// leave it 4 degrees of freedom, so every observation held out leaves it singular. The rounding
// of its ill-conditioned inverse left J above the tolerance for the first observation, whose
// downdate sent it to c with posterior 0 for its own class. Each cross-validated row must be
// the step's own leave-one-out refit: the other six rows as DATA=, the one as TESTDATA=.
#include "program_fixture.h"

namespace classify_program {
namespace {

class HeldOutSmallClass : public ProgramFixture {};

TEST_F(HeldOutSmallClass, IsRefactoredWhateverJIsLeftAt) {
    write_data("cars",
        "cyl,mpg,disp,hp,drat,wt,qsec,vs,am,gear,carb,f,w\n"
        "b,21,160,110,3.9,2.62,16.46,0,1,4,4,1,0.5\n"
        "b,21,160,110,3.9,2.875,17.02,0,1,4,4,1,1\n"
        "a,22.8,108,93,3.85,2.32,18.61,1,1,4,1,1,1.5\n"
        "b,21.4,258,110,3.08,3.215,19.44,1,0,3,1,1,2\n"
        "c,18.7,360,175,3.15,3.44,17.02,0,0,3,2,1,0.5\n"
        "b,18.1,225,105,2.76,3.46,20.22,1,0,3,1,1,1\n"
        "c,14.3,360,245,3.21,3.57,15.84,0,0,3,4,1,1.5\n"
        "a,24.4,146.7,62,3.69,3.19,20,1,0,4,2,1,2\n"
        "a,22.8,140.8,95,3.92,3.15,22.9,1,0,4,2,1,0.5\n"
        "b,19.2,167.6,123,3.92,3.44,18.3,1,0,4,4,1,1\n"
        "b,17.8,167.6,123,3.92,3.44,18.9,1,0,4,4,1,1.5\n"
        "c,16.4,275.8,180,3.07,4.07,17.4,0,0,3,3,1,2\n"
        "c,17.3,275.8,180,3.07,3.73,17.6,0,0,3,3,1,0.5\n"
        "c,15.2,275.8,180,3.07,3.78,18,0,0,3,3,1,1\n"
        "c,10.4,472,205,2.93,5.25,17.98,0,0,3,4,1,1.5\n"
        "c,10.4,460,215,3,5.424,17.82,0,0,3,4,1,2\n"
        "c,14.7,440,230,3.23,5.345,17.42,0,0,3,4,1,0.5\n"
        "a,32.4,78.7,66,4.08,2.2,19.47,1,1,4,1,1,1\n"
        "a,30.4,75.7,52,4.93,1.615,18.52,1,1,4,2,1,1.5\n"
        "a,33.9,71.1,65,4.22,1.835,19.9,1,1,4,1,1,2\n"
        "a,21.5,120.1,97,3.7,2.465,20.01,1,0,3,1,1,0.5\n"
        "c,15.5,318,150,2.76,3.52,16.87,0,0,3,2,1,1\n"
        "c,15.2,304,150,3.15,3.435,17.3,0,0,3,2,1,1.5\n"
        "c,13.3,350,245,3.73,3.84,15.41,0,0,3,4,1,2\n"
        "c,19.2,400,175,3.08,3.845,17.05,0,0,3,2,1,0.5\n"
        "a,27.3,79,66,4.08,1.935,18.9,1,1,4,1,1,1\n"
        "a,26,120.3,91,4.43,2.14,16.7,0,1,5,2,1,1.5\n"
        "a,30.4,95.1,113,3.77,1.513,16.9,1,1,5,2,1,2\n"
        "c,15.8,351,264,4.22,3.17,14.5,0,1,5,4,1,0.5\n"
        "b,19.7,145,175,3.62,2.77,15.5,0,1,5,6,1,1\n"
        "c,15,301,335,3.54,3.57,14.6,0,1,5,8,1,1.5\n"
        "a,21.4,121,109,4.11,2.78,18.6,1,1,4,2,1,2\n");
    const zol::StepResult r = run(
        "proc taxomap data=cars pool=no crossvalidate outcross=x noprint; class cyl; "
        "var mpg disp hp drat wt qsec vs am gear carb; freq f; weight w; run;");
    ASSERT_EQ(r.return_code, 0) << log();
    const Csv x(read_text(dir_ + "/x.csv"));
    const std::vector<size_t> class_a = {2, 7, 8, 17, 18, 19, 20, 25, 26, 27, 31};  // 0-based rows
    for (size_t row : class_a) {
        SCOPED_TRACE(row);
        const bool car27 = row == 26;
        EXPECT_EQ(x.cell(row, "_INTO_"), car27 ? "c" : "a");
        EXPECT_NEAR(std::stod(x.cell(row, "a")), car27 ? 0.0 : 1.0, 1e-9);
    }
}

constexpr const char* kPooledHeader = "cls,v0,v1,v2,v3,w\n";
const std::vector<std::string> kPooledRows = {
    "a,-0.0022787377679464142,-0.30270144521625647,-2.7449383671064687,-0.44782964394828,1.5",
    "a,-0.006653257212578304,-0.9442821603119732,-5.285599330664903,-1.4109966709016217,0.5",
    "a,0.0020801062516761183,0.2789714521164585,1.5617464032646662,0.4173129494538067,0.5",
    "b,0.000775656795554629,0.10398536216298593,0.02519430659324874,-0.29725713681564575,1.5",
    "c,-0.0002016224363368531,-0.0575137642358423,-1.2197482703009943,-0.9267881320378462,1",
    "c,0.005867674887524163,0.7486374775850896,3.3064347328845995,0.2662815896288527,2",
    "c,0.0038939437838216785,0.4843337745451756,1.823032105173556,-0.1258469667421055,2",
};

TEST_F(HeldOutSmallClass, APooledMatrixLeftSingularIsRefactoredAsARefitGivesIt) {
    std::string all = kPooledHeader;
    for (const std::string& row : kPooledRows) all += row + "\n";
    write_data("seven", all);
    const char* vars = "var v0 v1 v2 v3; weight w; run;";
    ASSERT_EQ(run(std::string("proc taxomap data=seven pool=yes crossvalidate outcross=x noprint; class cls; ") + vars)
                  .return_code, 0) << log();
    const Csv x(read_text(dir_ + "/x.csv"));
    EXPECT_EQ(x.cell(0, "_INTO_"), "a");
    for (size_t held = 0; held < kPooledRows.size(); ++held) {
        if (kPooledRows[held][0] == 'b') continue;  // its refit has no class b
        SCOPED_TRACE(held);
        std::string rest = kPooledHeader;
        for (size_t i = 0; i < kPooledRows.size(); ++i)
            if (i != held) rest += kPooledRows[i] + "\n";
        write_data("rest", rest);
        write_data("one", kPooledHeader + kPooledRows[held] + "\n");
        ASSERT_EQ(run(std::string("proc taxomap data=rest testdata=one testout=t pool=yes noprint; class cls; ") + vars)
                      .return_code, 0) << log();
        const Csv t(read_text(dir_ + "/t.csv"));
        EXPECT_EQ(x.cell(held, "_INTO_"), t.cell(0, "_INTO_"));
        for (const char* k : {"a", "c"}) EXPECT_NEAR(std::stod(x.cell(held, k)), std::stod(t.cell(0, k)), 1e-9) << k;
    }
}

}  // namespace
}  // namespace classify_program
