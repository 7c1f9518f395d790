// FirstFailures (tests/support/first_failures.h), which keeps the brute-force sweeps readable
// when they fail: what it lets through to the test, seen by a reporter of the test framework
// installed around it.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/first_failures.h"

namespace {

using ::testing::ScopedFakeTestPartResultReporter;
using ::testing::TestPartResult;
using ::testing::TestPartResultArray;

// Runs `failing` failed checks (every third one fatal, in a function of its own, as the sweeps'
// helpers assert) and a success inside a FirstFailures that shows `shown`; what reaches the test
// goes to `reported`. The FirstFailures goes first, into the reporter around it.
void sweep_with(int failing, int shown, TestPartResultArray* reported) {
    ScopedFakeTestPartResultReporter around(ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, reported);
    zol::test::FirstFailures failures("sweep of " + std::to_string(failing), shown);
    for (int i = 0; i < failing; ++i) {
        if (i % 3 == 2) {
            [i] { ASSERT_EQ(i, -1) << "case " << i; }();
        } else {
            EXPECT_EQ(i, -1) << "case " << i;
        }
    }
    SUCCEED() << "a passing check";
}

TEST(FirstFailures, ShowsTheFirstFailuresWhereTheyHappenedThenTheirCount) {
    struct Case {
        int failing;
        int shown;
    } cases[] = {{0, 3}, {2, 3}, {3, 3}, {4, 3}, {12, 3}, {30000, 5}};
    for (const Case& c : cases) {
        const std::string what = std::to_string(c.failing) + " failing, " + std::to_string(c.shown) + " shown";
        TestPartResultArray reported;
        sweep_with(c.failing, c.shown, &reported);
        const int first = std::min(c.failing, c.shown);
        ASSERT_EQ(reported.size(), first + (c.failing > c.shown ? 1 : 0)) << what;
        for (int i = 0; i < reported.size(); ++i) {
            const TestPartResult& r = reported.GetTestPartResult(i);
            EXPECT_TRUE(r.nonfatally_failed()) << what;
            EXPECT_EQ(std::string(r.file_name()), __FILE__) << what;
            if (i < first) {
                EXPECT_NE(std::string(r.message()).find("case " + std::to_string(i)), std::string::npos)
                    << what << ": " << r.message();
            }
        }
        if (c.failing > c.shown) {
            const std::string count = "sweep of " + std::to_string(c.failing) + ": " + std::to_string(c.failing) +
                                      " failures, the first " + std::to_string(c.shown) + " shown above";
            const std::string last = reported.GetTestPartResult(first).message();
            EXPECT_EQ(last.substr(last.find('\n') + 1), count) << what << ": " << last;  // after "Failed"
        }
    }
}

TEST(FirstFailures, CountsWhatItHoldsBack) {
    TestPartResultArray reported;
    int held = -1;
    int reported_within = -1;
    {
        ScopedFakeTestPartResultReporter around(ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                                                &reported);
        zol::test::FirstFailures failures("sweep", 1);
        ADD_FAILURE() << "one";
        ADD_FAILURE() << "two";
        held = failures.count();
        reported_within = reported.size();
    }
    EXPECT_EQ(held, 2);
    EXPECT_EQ(reported_within, 0) << "nothing reaches the test before the scope ends";
    EXPECT_EQ(reported.size(), 2);
}

}  // namespace
