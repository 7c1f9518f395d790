// Cross-validation with within-class covariances of a class that one held out leaves with no
// more observations than variables: the held-out matrix is singular and J = 1 - qF is 0 in
// exact arithmetic, but the rounding of an ill-conditioned inverse leaves it at 9e-13 for two of
// the 4-cylinder cars of R's mtcars (cars 18 and 20; class a: 11 cars, 10 variables; b and c
// the 6 and 8 cylinders; weights 0.5, 1, 1.5, 2 repeating). A rank-one downdate there gave
// those two posterior 0 for their own class; the held-out inverse refactored by the
// quasi-inverse gives every car of a the posteriors of a leave-one-out refit (numpy, from the
// definitions: 1 for its own class, but 0 for car 27, which goes to c).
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

}  // namespace
}  // namespace classify_program
