// Whole programs at the limits of the machine:
//   - a TMPDIR where no utility file can be created is that file's error, not a shortage of
//     memory;
//   - a packed matrix of the analysis variables beyond 2147483647 bytes (23,170 variables or
//     more) is refused with the bytes it needs before anything is allocated, whatever the
//     memory limit; one variable fewer passes that rule and meets the memory limit instead;
//   - a table of classes x classes beyond 31 bits is refused with the bytes it needs, counted
//     in 64 bits.
#include <cstdlib>
#include <optional>

#include "e2e_util.h"

namespace {

const std::string kIris = std::string(ZOL_SOURCE_DIR) + "/examples/iris.csv";

// Sets an environment variable of the test process (which the runs inherit) for its lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value, 1);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(Limits, AMissingTempDirectoryIsAUtilityFileErrorOnly) {
    e2e::Workspace w;
    w.write("iris.csv", e2e::read_text(kIris));
    const ScopedEnv tmpdir("TMPDIR", (w.dir() + "/no/such/directory").c_str());
    for (const char* method : {"normal", "npar k=3", "npar r=0.5"}) {
        w.write("o.csv", "Earlier\n1\n");
        const e2e::Run r = w.run(std::string("proc taxomap data=iris noprint out=o method=") + method +
                                 "; class Species; var SepalLength SepalWidth PetalLength PetalWidth; run;");
        EXPECT_EQ(r.messages(601), std::vector<int>{63}) << method << r.log;
        EXPECT_EQ(r.step_return_code(1), 1012) << method << r.log;
        EXPECT_EQ(r.exit_status, 2) << method;
        EXPECT_EQ(e2e::read_text(w.dir() + "/o.csv"), "Earlier\n1\n") << method;
    }
}

// A data set of `p` numeric variables c0, c1, ... and a class g, on four rows.
void write_wide(const e2e::Workspace& w, const std::string& member, int64_t p) {
    std::string text = "g";
    for (int64_t j = 0; j < p; ++j) text += ",c" + std::to_string(j);
    for (int row = 0; row < 4; ++row) {
        text += row < 2 ? "\nA" : "\nB";
        for (int64_t j = 0; j < p; ++j) text += "," + std::to_string((row * 7 + j * 13) % 11);
    }
    w.write(member + ".csv", text + "\n");
}

TEST(ManyVariables, AMatrixOfThemTooLargeIsRefusedBeforeAnyAllocation) {
    e2e::Workspace w;
    w.set("MEMSIZE", "256M");
    struct Case {
        int64_t p;
        bool too_large;
    };
    for (const Case c : {Case{23169, false}, Case{23170, true}, Case{23171, true}, Case{46341, true},
                         Case{65536, true}}) {
        const std::string member = "w" + std::to_string(c.p);
        write_wide(w, member, c.p);
        const e2e::Run r = w.run("proc taxomap data=" + member + " noprint outstat=s; class g; var _numeric_; run;");
        const std::string bytes = std::to_string(4 * c.p * (c.p + 1));
        if (c.too_large) {
            EXPECT_EQ(r.messages(210), std::vector<int>{62}) << c.p << r.log;
            EXPECT_TRUE(r.log_contains(" " + bytes + " bytes")) << c.p << r.log;
            EXPECT_EQ(r.messages(601), std::vector<int>{}) << c.p << r.log;
            EXPECT_EQ(r.step_return_code(1), 1008) << c.p << r.log;
        } else {
            // Under the rule, the workspace's first matrix is more than MEMSIZE allows.
            EXPECT_EQ(r.messages(210), std::vector<int>{}) << c.p << r.log;
            EXPECT_EQ(r.step_return_code(1), 1016) << c.p << r.log;
        }
        EXPECT_EQ(r.exit_status, 2);
        EXPECT_FALSE(w.has_data_set("s")) << c.p;
        std::filesystem::remove(w.dir() + "/" + member + ".csv");
    }
}

// 46,341 classes of two rows each: c x c (and 8 c x c) pass 31 bits. The squared distances
// between the classes need 8 c^2 bytes, which MEMSIZE refuses with that number, and the step
// stops before any data set is replaced.
TEST(ManyClasses, AClassesByClassesTableIsRefusedWithItsSize) {
    e2e::Workspace w;
    w.set("MEMSIZE", "256M");
    constexpr int64_t c = 46341;
    std::string text = "g,x";
    for (int64_t k = 0; k < c; ++k) {
        const std::string name = "\nk" + std::to_string(k) + ",";
        text += name + std::to_string(k % 11) + name + std::to_string(k % 13 + 20);
    }
    w.write("m.csv", text + "\n");
    w.write("s.csv", "Earlier\n1\n");
    const e2e::Run r = w.run("proc taxomap data=m distance outstat=s; class g; var x; run;");
    EXPECT_EQ(r.messages(601), std::vector<int>{40}) << r.log.substr(0, 2000);
    EXPECT_TRUE(r.log_contains(" " + std::to_string(8 * c * c) + " bytes")) << r.log.substr(0, 2000);
    EXPECT_EQ(r.step_return_code(1), 1016);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(e2e::read_text(w.dir() + "/s.csv"), "Earlier\n1\n");
}

}  // namespace
