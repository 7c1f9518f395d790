// Step control: the return code only rises, a positive code stops the step, and a stop from
// inside the procedure is told apart from the main routine's final hand-over of its code.
#include <gtest/gtest.h>

#include "host/bridges.h"
#include "support/test_host.h"

namespace {

TEST(StepControl, KeepsTheLargestCodeAndStopsOnlyOnAPositiveOne) {
    zol::test::TestHost t;
    t.load_module();
    bool after = false;
    auto r = t.run([&] {
        host_step_rc(0, 0);
        host_step_rc(-5, 0);
        after = true;
    });
    EXPECT_TRUE(after);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.return_code, 0);

    bool reached = false;
    r = t.run([&] {
        host_step_rc(4, 0);
        reached = true;
    });
    EXPECT_FALSE(reached);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.return_code, 4);
}

TEST(StepControl, ALowerCodeAfterAStopDoesNotLowerTheResult) {
    zol::test::TestHost t;
    t.load_module();
    auto r = t.run([&] {
        t.host().step_control().record(1012);
        host_step_rc(4, 0);
    });
    EXPECT_EQ(r.return_code, 1012);
    r = t.run([] {});
    EXPECT_EQ(r.return_code, 0) << "each step starts at 0";
}

// Main routines as the module has them: the final hand-over, and a stop from deeper down.
void main_hands_over_4() {
    host_step_rc(4, 0);
}
__attribute__((noinline)) void package_error() {
    host_step_rc(1016, 0);
    __asm__ volatile("");
}
__attribute__((noinline)) void phase() {
    package_error();
    __asm__ volatile("");
}
void main_stopped_in_a_phase() {
    phase();
    host_step_rc(0, 0);  // not reached
}
void main_returns() { host_step_rc(0, 0); }

TEST(StepControl, TheMainRoutinesFinalCodeIsNotAStop) {
    zol::test::TestHost t;
    t.load_module();
    auto r = t.host().run_step(nullptr, &main_hands_over_4);
    EXPECT_EQ(r.return_code, 4);
    EXPECT_FALSE(r.stopped);

    r = t.host().run_step(nullptr, &main_stopped_in_a_phase);
    EXPECT_EQ(r.return_code, 1016);
    EXPECT_TRUE(r.stopped);
    EXPECT_TRUE(t.log_contains("NOTE: The step was stopped with return code 1016."));

    r = t.host().run_step(nullptr, &main_returns);
    EXPECT_EQ(r.return_code, 0);
    EXPECT_FALSE(r.stopped);
}

TEST(StepControl, StatementsOfTheStepAreTokenLists) {
    zol::test::TestHost t;
    t.load_module();
    t.set_program("proc Vicinous data=a k=3; class c; run;");
    std::vector<std::string> tokens;
    t.run([&] {
        HostStatement* s = host_stmt_current();
        ASSERT_NE(s, nullptr);
        for (HostToken* k = host_stmt_tokens(s); k; k = k->next) tokens.emplace_back(k->text, k->length);
        EXPECT_EQ(host_stmt_tokens(nullptr), nullptr);
        EXPECT_EQ(host_step_setup(t.context()->step->session), 0);
    });
    EXPECT_EQ(tokens, (std::vector<std::string>{"proc", "Vicinous", "data", "=", "a", "k", "=", "3"}));
    EXPECT_EQ(t.host().step_control().setup_calls(), 1);
}

}  // namespace
