// The main routine in our host: the placeholders of the phases not built yet end the step
// with 2000 and a note, and a BY-group run with the real matrix workspace and host pools
// releases each group's class-node matrices and pools, closes the workspace at the end of the
// loop and not after a BY mismatch. The phases are fakes reached through txm_routines; the
// host's BY services are replaced, everything else is the host's own.
#include <gtest/gtest.h>

#include <vector>

#include "host/bridges.h"
#include "host/codes.h"
#include "matrix/zma.h"
#include "proc/class_node.h"
#include "driver/main.h"
#include "proc/procstate.h"
#include "support/test_host.h"

namespace {

constexpr const char* kProgram = "proc taxomap data=a; class c; run;";

char data_tag, test_tag, testout_tag;
HostDataSet* const kData = reinterpret_cast<HostDataSet*>(&data_tag);
HostDataSet* const kTest = reinterpret_cast<HostDataSet*>(&test_tag);

// What the fakes share with the test.
struct HostRun {
    zol::test::TestHost* host = nullptr;
    int groups = 0;               // BY groups host_by_next delivers
    int mismatch_group = 0;       // group whose BY check answers 2; 0 none
    int group = 0;
    std::vector<int32_t> matrices;       // class-node matrices of the previous group
    std::vector<size_t> pools_at_data;   // live host pools when each data pass starts
    int released_before_next = 0;        // previous group's matrices found unallocated
};
HostRun* hrun = nullptr;

int32_t by_next(HostDataSet*) { return hrun->group < hrun->groups ? ++hrun->group : 0; }
int32_t by_compare(HostDataSet*, HostDataSet*) { return hrun->group == hrun->mismatch_group ? 2 : 0; }

int32_t interpret() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    ps->data_set = kData;
    ps->opt_noprint = 1;
    ps->pool_code = 1;
    cs->method = Method::normal;
    cs->test_set = kTest;
    cs->testout_set = reinterpret_cast<HostDataSet*>(&testout_tag);
    EXPECT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
    ps->next_matrix_number = 6;
    return 0;
}

// Two class nodes with a 2 x 2 class matrix and inverse each, in the group's node pool.
int32_t data_pass() {
    ProcState* ps = proc_state();
    hrun->pools_at_data.push_back(hrun->host->memory().pool_count());
    for (int32_t number : hrun->matrices) hrun->released_before_next += zmatabl(number, 't') == '.';
    hrun->matrices.clear();
    ClassNode* previous = nullptr;
    for (int i = 0; i < 2; ++i) {
        auto* node = static_cast<ClassNode*>(ps->node_pool->ops->xmalloc(ps->node_pool, sizeof(ClassNode), 0x2000));
        node->cssp_matrix = zmanum(ps->next_matrix_number);
        ps->next_matrix_number = node->cssp_matrix + 1;
        node->inv_matrix = zmanum(ps->next_matrix_number);
        ps->next_matrix_number = node->inv_matrix + 1;
        EXPECT_EQ(zmaallo(node->cssp_matrix, 2, 2, 's'), 0);
        EXPECT_EQ(zmaallo(node->inv_matrix, 2, 2, 's'), 0);
        hrun->matrices.push_back(node->cssp_matrix);
        hrun->matrices.push_back(node->inv_matrix);
        if (previous == nullptr) ps->class_list = node; else previous->next = node;
        previous = node;
    }
    return 0;
}

int32_t go_on() { return 0; }
int32_t go_on_outstat(HostDataSet*, HostDef*) { return 0; }
int32_t go_on_pass(HostDataSet*, char) { return 0; }

class MainRoutineInHost : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = txm_routines;
        hrun = &run_;
        run_.host = &host_;
    }
    void TearDown() override {
        txm_routines = saved_;
        hrun = nullptr;
    }
    // Every phase a fake that goes on; BY groups from the fakes above.
    void fake_phases() {
        TxmRoutines& r = txm_routines;
        r.parse_globals_init = [] {};
        r.parse_statements = r.resolve_options = r.setup_testdata_outstat = r.class_level_pass = go_on;
        r.interpret_proc_statement = interpret;
        r.data_pass = data_pass;
        r.link_class_levels = r.prior_probabilities = r.log_determinants = r.class_distances = go_on;
        r.duzurodinant_functions = go_on;
        r.sscp_tables = r.corr_tables = r.std_means_tables = go_on_outstat;
        r.cov_tables = [](HostDataSet*, HostDef*, int32_t) { return 0; };
        r.classify_begin = r.classify_observations = r.classify_end = go_on_pass;
        host_.replace_slot(203, 4, reinterpret_cast<void*>(by_next));
        host_.replace_slot(203, 6, reinterpret_cast<void*>(by_compare));
        host_.set("DEBUGOPT", "zmacomflow=1");  // zmaend then logs its entry
    }

    zol::test::TestHost host_;
    HostRun run_;
    TxmRoutines saved_{};
};

TEST_F(MainRoutineInHost, AFailedPhaseHandsItsCodeOver) {
    fake_phases();
    run_.groups = 1;
    // A phase that raises the return code and returns 1 ends the group; the main routine hands
    // the code over without the host stopping the step.
    txm_routines.std_means_tables = [](HostDataSet*, HostDef*) {
        txm_raise_rc(kRcConflict);
        return 1;
    };
    txm_routines.interpret_proc_statement = [] {
        const int32_t result = interpret();
        proc_state()->opt_stdmean = 1;
        return result;
    };
    const zol::StepResult r = host_.run_main(kProgram);
    EXPECT_EQ(r.return_code, kRcConflict);
    EXPECT_FALSE(r.stopped) << "the code is the main routine's own hand-over";
}

TEST_F(MainRoutineInHost, GroupsReleaseTheirMatricesAndTheLoopClosesTheWorkspace) {
    fake_phases();
    run_.groups = 3;
    const zol::StepResult r = host_.run_main(kProgram);
    EXPECT_EQ(r.return_code, 0);
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(run_.released_before_next, 8) << "groups 1 and 2 each leave 4 matrices to release";
    ASSERT_EQ(run_.pools_at_data.size(), 3u);
    EXPECT_EQ(run_.pools_at_data[1], run_.pools_at_data[0]) << "a group's pools outlived it";
    EXPECT_EQ(run_.pools_at_data[2], run_.pools_at_data[0]);
    EXPECT_TRUE(host_.log_contains("zmaend : enter."));
}

TEST_F(MainRoutineInHost, ByMismatchEndsWith1012WithoutClosingTheWorkspace) {
    fake_phases();
    run_.groups = 3;
    run_.mismatch_group = 3;
    const zol::StepResult r = host_.run_main(kProgram);
    EXPECT_EQ(r.return_code, 1012);
    EXPECT_FALSE(r.stopped) << "the code is the main routine's own hand-over";
    EXPECT_EQ(run_.pools_at_data.size(), 2u) << "the third group has no data pass";
    EXPECT_TRUE(host_.log_contains("ERROR 190-143:")) << host_.log_text();
    EXPECT_FALSE(host_.log_contains("zmaend : enter."));
}

}  // namespace
