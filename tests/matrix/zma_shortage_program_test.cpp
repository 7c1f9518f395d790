// The workspace's shortage seen from a whole step: a nonparametric run (Epanechnikov kernel,
// class covariance metrics, cross-validation) with every allocation from the n-th on failing,
// for every n the clean run reaches. Each run completes as the clean run does or ends with the
// shortage (116 from the procedure or 1016 from the workspace) and an out-of-memory line, also
// where the room search has put matrices on the paging file; never as a misuse of the
// workspace (1012, "has NULL ptr").
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "host/codes.h"
#include "support/test_host.h"

namespace {

const char kProgram[] =
    "proc taxomap data=iris method=npar kernel=epa r=0.5 pool=no crossvalidate; class Species; "
    "var SepalLength SepalWidth PetalLength PetalWidth; run;";

class WorkspaceShortage : public ::testing::Test {
protected:
    WorkspaceShortage() {
        char name[] = "/tmp/zol-shortage-XXXXXX";
        dir_ = ::mkdtemp(name);
        std::filesystem::copy_file(std::string(ZOL_SOURCE_DIR) + "/examples/iris.csv", dir_ + "/iris.csv");
        t_.host().assign_library("WORK", dir_);
        t_.load_module();
    }
    ~WorkspaceShortage() override { std::filesystem::remove_all(dir_); }

    // The log lines of the run, with its return code; allocations from `fail_from` on fail
    // (0: none).
    int32_t run_failing_from(uint64_t fail_from, std::string* log) {
        const size_t first = t_.log().size();
        if (fail_from != 0) t_.fail_nth_allocation(fail_from, 1u << 30);
        const zol::StepResult r = t_.run_main(kProgram);
        t_.fail_nth_allocation(0);
        log->clear();
        for (size_t i = first; i < t_.log().size(); ++i) *log += t_.log()[i] + "\n";
        return r.return_code;
    }

    zol::test::TestHost t_;
    std::string dir_;
};

TEST_F(WorkspaceShortage, FailingEveryAllocationFromAnyPointOnEndsAsAShortage) {
    std::string log;
    ASSERT_EQ(run_failing_from(0, &log), 0) << log;  // the first run reads iris into its row store
    const uint64_t before = t_.memory().allocations();
    ASSERT_EQ(run_failing_from(0, &log), 0) << log;
    const uint64_t last = t_.memory().allocations() - before;
    ASSERT_GT(last, 0u);
    int stopped = 0, paged = 0;
    for (uint64_t n = 1; n <= last + 1; ++n) {
        const int32_t rc = run_failing_from(n, &log);
        SCOPED_TRACE(testing::Message() << "failing from allocation " << n << " of " << last << "\n" << log);
        EXPECT_EQ(log.find("NULL ptr"), std::string::npos);
        paged += log.find("210-55") != std::string::npos;
        if (rc == 0) continue;
        ++stopped;
        EXPECT_TRUE(rc == kRcOutOfMemory || rc == kRcNoWorkspace) << rc;
        EXPECT_NE(log.find("Out of memory"), std::string::npos);
    }
    EXPECT_GT(stopped, 0);
    EXPECT_GT(paged, 0);  // the sweep reaches the paging file
}

}  // namespace
