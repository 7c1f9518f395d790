// A message raised while a BY group is read names the group in the log: the line under it is
// the group's BY line, as the listing heads the group's tables with it. Messages of the whole
// step (before the first group and after the last) name none.
#include "e2e_util.h"

namespace {

// The log lines from the first that starts with `head`, and the one after it ("" at the end).
std::vector<std::pair<std::string, std::string>> lines_with_next(const e2e::Run& r, const std::string& head) {
    const std::vector<std::string> lines = r.log_lines();
    std::vector<std::pair<std::string, std::string>> found;
    for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].rfind(head, 0) == 0) found.push_back({lines[i], i + 1 < lines.size() ? lines[i + 1] : ""});
    return found;
}

TEST(ByGroupMessages, EachMessageOfAGroupIsFollowedByItsByLine) {
    e2e::Workspace w;
    // Site A and C hold one class (message 190-182 each); site B two, with a missing value
    // (note 190-174).
    w.data("sites", "Site$,c$,x",
           {"A,p,1", "A,p,2", "A,p,3", "B,p,1", "B,p,2", "B,q,5", "B,q,.", "B,q,6", "C,q,1", "C,q,2"});
    const e2e::Run r = w.run("proc taxomap data=sites; by Site; class c; var x; run;");
    const auto errors = lines_with_next(r, "ERROR 190-182:");
    ASSERT_EQ(errors.size(), 2u) << r.log;
    EXPECT_EQ(errors[0].second, "               BY group: Site=A") << r.log;
    EXPECT_EQ(errors[1].second, "               BY group: Site=C") << r.log;
    const auto notes = lines_with_next(r, "NOTE 190-174:");
    ASSERT_FALSE(notes.empty()) << r.log;
    for (const auto& [note, next] : notes) EXPECT_EQ(next, "              BY group: Site=B") << r.log;
    // After the step, no group: the closing line of the step is the last of the log.
    const auto closing = lines_with_next(r, "NOTE: Step 1 ");
    ASSERT_EQ(closing.size(), 1u) << r.log;
    EXPECT_EQ(closing[0].second, "") << r.log;
}

TEST(ByGroupMessages, WithoutByGroupsNoMessageNamesOne) {
    e2e::Workspace w;
    w.data("one", "c$,x", {"p,1", "p,2", "p,3"});
    const e2e::Run r = w.run("proc taxomap data=one; class c; var x; run;");
    const auto errors = lines_with_next(r, "ERROR 190-182:");
    ASSERT_EQ(errors.size(), 1u) << r.log;
    EXPECT_EQ(errors[0].second.find("BY group"), std::string::npos) << r.log;
}

// A BY group of TESTDATA= that no group of DATA= matches ends the step with 190-143, whether
// it comes before the first group of DATA=, between two or after the last.
TEST(ByGroupMessages, ATestGroupWithoutACalibrationGroupIsAnErrorWhereverItLies) {
    const std::vector<std::string> cases[] = {
        {"0,2", "1,1", "2,1"},    // before the first
        {"1,1", "1.5,2", "2,1"},  // between two
        {"1,1", "2,1", "3,2"},    // after the last
    };
    for (const std::vector<std::string>& test : cases) {
        SCOPED_TRACE(test[0] + " " + test[1] + " " + test[2]);
        e2e::Workspace w;
        w.data("train", "g,c$,x", {"1,a,0", "1,a,1", "1,b,4", "1,b,5", "2,a,0", "2,a,1", "2,b,4", "2,b,5"});
        w.data("test", "g,x", test);
        const e2e::Run r =
            w.run("proc taxomap data=train testdata=test testout=o noprint; by g; class c; var x; run;");
        EXPECT_EQ(r.messages(190), (std::vector<int>{143})) << r.log;
        EXPECT_EQ(r.step_return_code(1), 1012) << r.log;
    }
}

}  // namespace
