// The memory self-tests of the workspace's start-up: every switch runs its test under a small
// memory limit (the tests that use up memory stay inside it), logs its title, its findings and
// its end, and the step goes on (test 18's part without NOSIG meets the host's shortage and
// stops it); a size out of range skips the test; without a switch none runs.
#include <algorithm>
#include <string>
#include <vector>

#include "host/codes.h"
#include "tests/matrix/zma_fixture.h"

namespace {

struct SelfTest {
    const char* switches;            // added to "zmainit" in the debugging options
    std::vector<const char*> lines;  // texts the log must hold, in this order
    int32_t rc = 0;                  // the step's return code
};

const SelfTest kSelfTests[] = {
    {"zmamemtest1=4096", {"memory test 1, matrix size=4096 bytes.", "heap block 24 =", "pool block 24 =", "end test 1."}},
    {"zmamemtest2=64", {"memory test 2, XM_NOSIG test.", "1 byte check.", "use memory flag 0.", "NOSIG success.", "end test 2."}},
    {"zmamemtest3=64", {"memory test 3, allocate 65536 bytes.", "head = ", "end test 3."}},
    {"zmamemtest4=64", {"memory test 4, allocate 65536 bytes (NOSIG).", "head = ", "end test 4."}},
    {"zmamemtest5", {"memory test 5, use up all memory but procleave.", "pool of 8388607 bytes", "pool of 4095 bytes", "end test 5."}},
    {"zmamemtest6", {"memory test 6, allocate xmpools size pools.", "end test 6."}},
    {"zmamemtest7", {"memory test 7, allocate xmpools size pools.", "end test 7."}},
    {"zmamemtest8=400000", {"memory test 8, allocate big memory chunks.", "100000 bytes: pool", "200000 bytes: pool", "end test 8."}},
    {"zmamemtest9=64", {"memory test 9, NOSIG 0 OSA pool test.", "pools of 64K.", "block 9 =", "end test 9."}},
    {"zmamemtest10=64", {"memory test 10, NOSIG XM_OSA pool test.", "pools of 64K.", "block 9 =", "end test 10."}},
    {"zmamemtest11=64", {"memory test 11, NOSIG xmalloc test.", "pools of 64K.", "block 9 =", "end test 11."}},
    {"zmamemtest12=64", {"memory test 12, xkread test.", "xkread rc = 0, title = ", "end test 12."}},
    {"zmamemtest13=4096", {"memory test 13, free pool garbage collection.", "end test 13."}},
    {"zmamemtest14=4096", {"memory test 14, OSA garbage collection.", "end test 14."}},
    {"zmamemtest15=16", {"memory test 15, ISA garbage collection.", "16384 bytes at", "8 bytes at", "end test 15."}},
    {"zmamemtest16=16", {"memory test 16, ISA garbage collection.", "16384 bytes at", "8 bytes at", "end test 16."}},
    {"zmamemtest17", {"memory test 17, xmsize, XM_ISA, XM_OSA.", "XM_ISA = 0, XM_OSA = 1024.", "pool (1, 0): xmsize =", "end test 17."}},
    // Without NOSIG a pool beyond the limit is the host's shortage: the step stops there.
    {"zmamemtest18",
     {"memory test 18, find biggest chunk.", "biggest NOSIG pool =", "part 2, no NOSIG.", ": Out of memory"},
     kRcNoWorkspace},
    {"zmamemtest19 zmamemreps=2 zmamemnums=10",
     {"memory test 19, ISA size on efficiency.", "ISA =     1024              : time =", "ISA =   524288, with frees  : time =", "end test 19."}},
    {"zmamemtest20=1", {"memory test 20, xmrlmem.", "xmrlmem = ", "xmpools = ", "head = ", "end test 20."}},
    {"zmamemtest21=4096", {"memory test 21, free pool garbage collection.", "before = ", "end test 21."}},
    {"zmamemtest1=-5", {"zmamemtest1=-5 is out of range; the test is skipped."}},
    {"zmamemtest20=2000", {"zmamemtest20=2000 is out of range; the test is skipped."}},
};

class ZmaMemTests : public ZmaTest {
protected:
    // Runs the start-up with the switches under a 16 MB limit; the log lines it added.
    std::vector<std::string> start_up(const std::string& with, int32_t rc = 0) {
        EXPECT_EQ(t.set("MEMSIZE", "16M"), "");
        switches("zmainit " + with);
        const size_t first = t.log().size();
        auto r = step([&] {
            ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
            zmaend();
        });
        EXPECT_EQ(r.stopped, rc != 0) << with;
        EXPECT_EQ(r.return_code, rc) << with;
        return {t.log().begin() + static_cast<std::ptrdiff_t>(first), t.log().end()};
    }
};

TEST_F(ZmaMemTests, EachSwitchRunsItsTestInsideTheMemoryLimit) {
    for (const SelfTest& s : kSelfTests) {
        SCOPED_TRACE(s.switches);
        const std::vector<std::string> log = start_up(s.switches, s.rc);
        size_t at = 0;
        for (const char* text : s.lines) {
            while (at < log.size() && log[at].find(text) == std::string::npos) ++at;
            EXPECT_LT(at, log.size()) << "no line \"" << text << "\" (in order) in\n" << testing::PrintToString(log);
        }
    }
}

TEST_F(ZmaMemTests, TestFiveStopsAtTheLimitAndGivesItAllBack) {
    const std::vector<std::string> log = start_up("zmamemtest5");
    int pools = 0;
    for (const std::string& line : log) {
        // Pools of 16 MB and more do not fit under the limit: none is logged.
        for (const char* too_big : {"pool of 134217727 ", "pool of 67108863 ", "pool of 33554431 ", "pool of 16777215 "})
            EXPECT_EQ(line.find(too_big), std::string::npos) << line;
        pools += line.find("zmainit: pool of ") != std::string::npos;
    }
    EXPECT_GT(pools, 0);
    // Everything test 5 took went back: test 20, which runs after it, gets a pool of 8 MB.
    const std::vector<std::string> again = start_up("zmamemtest5 zmamemtest20=8");
    auto end5 = std::find_if(again.begin(), again.end(), [](const std::string& l) { return l.find("end test 5.") != std::string::npos; });
    ASSERT_NE(end5, again.end());
    EXPECT_TRUE(std::any_of(end5, again.end(), [](const std::string& l) { return l.find("head = 0x") == 0; }))
        << testing::PrintToString(again);
}

TEST_F(ZmaMemTests, NoSwitchNoTest) {
    for (const std::string& line : start_up("")) EXPECT_EQ(line.find("zmainit: memory test"), std::string::npos) << line;
}

}  // namespace
