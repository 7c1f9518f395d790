// The procedure's main routine: one call per procedure step. It sets up the work area and the
// four procedure records, runs the statement phases, then for every BY group of DATA= the data
// pass, the statistics, the classification criterion and the classification passes, and
// hands the return code to the host on every path.
//
// Phase results: a statement phase that returns non-zero ends the run; a per-group step that
// returns a positive value ends its BY group and the next group runs.
#include "driver/main.h"

#include <cstring>

#include "host/bridges.h"
#include "host/objcall.h"
#include "host/parallel.h"
#include "matrix/zma.h"
#include "proc/class_node.h"
#include "driver/phases.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

TxmRoutines txm_routines = {
    .parse_globals_init = txm_parse_globals_init,
    .parse_statements = txm_parse_statements,
    .interpret_proc_statement = txm_interpret_proc_statement,
    .resolve_options = txm_resolve_options,
    .setup_testdata_outstat = txm_setup_testdata_outstat,
    .class_level_pass = txm_class_level_pass,
    .data_pass = txm_data_pass,
    .link_class_levels = txm_link_class_levels,
    .prior_probabilities = txm_prior_probabilities,
    .sscp_tables = txm_sscp_tables,
    .cov_tables = txm_cov_tables,
    .corr_tables = txm_corr_tables,
    .simple_stats_table = txm_simple_stats_table,
    .std_means_tables = txm_std_means_tables,
    .log_determinants = txm_log_determinants,
    .cov_homogeneity_test = txm_cov_homogeneity_test,
    .class_distances = txm_class_distances,
    .anova_table = txm_anova_table,
    .canonical_eigen = txm_canonical_eigen,
    .manova_table = txm_manova_table,
    .canonical_tables = txm_canonical_tables,
    .duzurodinant_functions = txm_duzurodinant_functions,
    .npar_build_pooled = txm_npar_build_pooled,
    .npar_build_by_class = txm_npar_build_by_class,
    .npar_release = txm_npar_release,
    .write_out_noclassify = txm_write_out_noclassify,
    .classify_begin = txm_classify_begin,
    .classify_observations = txm_classify_observations,
    .classify_end = txm_classify_end,
    .error_count_tables = txm_error_count_tables,
    .posterior_error_tables = txm_posterior_error_tables,
    .zmarset = zmarset,
    .zmakeyl = zmakeyl,
    .zmaend = zmaend,
};

namespace {

constexpr int32_t kMsgByMismatch = 143;   // BY groups of DATA= and TESTDATA= disagree
constexpr int32_t kMsgByNotMatched = 317; // this group has no matching test-data group


// What stopped a BY group early; it decides which extra pool the clean-up deletes.
enum class GroupStop { none, step, canonical, pass };

// Whether the group goes on to its test-data pass after the BY check.
enum class ByMatch { matched, unmatched, mismatch };

const TxmRoutines& routines() { return txm_routines; }

void* allocate_record(size_t bytes) {
    // No XM_NOSIG in the flags: the host allocator deals with a shortage itself.
    HostPool* heap = host_context->heap_pool;
    void* block = heap->ops->xmalloc(heap, bytes, kXmRecord);
    return block;
}

void allocate_records(ProcWorkArea* area) {
    area->proc_state = static_cast<ProcState*>(allocate_record(sizeof(ProcState)));
    area->classify_pass = static_cast<ClassifyPass*>(allocate_record(sizeof(ClassifyPass)));
    area->classify_state = static_cast<ClassifyState*>(allocate_record(sizeof(ClassifyState)));
    area->npar_state = static_cast<NparState*>(allocate_record(sizeof(NparState)));
}

void delete_pool(HostPool** pool) {
    if (*pool == nullptr) return;
    host_pool_delete(*pool);
    *pool = nullptr;
}

// Printed output goes to the output object; there is none under NOPRINT, and none when the
// host could not create it.
bool printing() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    return !settings.opt_noprint && ps->output_object != nullptr;
}

// The five statement phases in order; false when one of them ends the run.
bool run_statement_phases() {
    const TxmRoutines& r = routines();
    int32_t (*const phases[])() = {r.parse_statements, r.interpret_proc_statement, r.resolve_options,
                                   r.setup_testdata_outstat, r.class_level_pass};
    for (auto phase : phases) {
        if (phase() != 0) return false;
    }
    return true;
}

// The BY heading: clears the title lines from line 2 and ends the previous section.
void write_by_heading() {
    ProcState* ps = proc_state();
    ObjAttr attrs[2] = {};  // slot 0 is left for the method
    attrs[1].id = kAttrClearTitlesFrom;
    attrs[1].type = kAttrInt;
    attrs[1].value.i = 2;
    host_obj_call(ps->output_object, nullptr, kObjTitles, 2, attrs);
    host_obj_call(ps->output_object, nullptr, kObjEndSection, 0, nullptr);
}

// TESTDATA= is given and its classification is wanted (an output data set or printing).
bool test_data_classified() {
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    return classify.test_set != nullptr &&
           (classify.testout_set != nullptr || classify.testoutd_set != nullptr || !settings.opt_noprint);
}

// Compares the BY group of DATA= with that of TESTDATA= when the two are read in step.
ByMatch check_test_by_group() {
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    if (!test_data_classified() || classify.test_by_mode != 0) return ByMatch::matched;
    const int32_t b = host_by_compare(settings.data_set, classify.test_set);
    if (b == 2) {
        host_msg_issue(kTxmCatalogue, kMsgByMismatch);
        txm_raise_rc(kRcRejected);
        return ByMatch::mismatch;
    }
    if (b == 1) host_msg_issue(kTxmCatalogue, kMsgByNotMatched);
    return b == 0 ? ByMatch::matched : ByMatch::unmatched;
}

// After DATA='s last group: a TESTDATA= group that none of them matched has no calibration
// group, as one before or between them.
void check_trailing_test_groups() {
    const ClassifyState& classify = classify_settings();
    if (!test_data_classified() || classify.test_by_mode != 0) return;
    if (host_by_compare(proc_settings().data_set, classify.test_set) != 2) return;
    host_msg_issue(kTxmCatalogue, kMsgByMismatch);
    txm_raise_rc(kRcRejected);
}

// Opens the output group of a pass; the group object, or null when none was made.
void* open_output_group(char pass_code) {
    struct GroupName {
        char code;
        const char* name;
        int32_t label_text;
    };
    static constexpr GroupName kGroups[] = {
        {kPassResubstitution, "Resubstitution", 379},
        {kPassCrossvalidation, "Crossvalidation", 380},
        {kPassTest, "Classification", 381},
    };
    const GroupName* group = &kGroups[0];
    for (const GroupName& g : kGroups) {
        if (g.code == pass_code) group = &g;
    }
    ObjAttr attrs[3] = {};
    attrs[0].id = kAttrCreated;
    attrs[0].type = kAttrObject;
    attrs[1].id = kAttrName;
    attrs[1].type = kAttrHandle;
    attrs[1].value.p = host_text_lit(group->name, static_cast<int32_t>(std::strlen(group->name)));
    attrs[2].id = kAttrLabel;
    attrs[2].type = kAttrHandle;
    attrs[2].value.p = host_text_msg(0, group->label_text);
    host_obj_call(proc_state()->output_object, nullptr, kObjGroup, 3, attrs);
    return attrs[0].value.p;
}

// One classification pass over `data_set`; false when a step failed, which ends the passes of
// the group (the clean-up deletes the pass pool; the output group stays open).
bool run_pass(HostDataSet* data_set, char pass_code) {
    const TxmRoutines& r = routines();
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    if (pass_code != kPassTest) host_ds_reposition(settings.data_set, 'B');
    void* group = printing() ? open_output_group(pass_code) : nullptr;
    if (r.classify_begin(data_set, pass_code) > 0) return false;
    if (r.classify_observations(data_set, pass_code) > 0) return false;
    if (r.classify_end(data_set, pass_code) > 0) return false;
    if (!settings.opt_noprint && r.error_count_tables(data_set, pass_code) > 0) return false;
    if (settings.opt_posterr && r.posterior_error_tables(data_set, pass_code) > 0) return false;
    delete_pool(&ps->pass_pool);
    if (group != nullptr) host_obj_end(group);
    return true;
}

// MANOVA and canonical analysis; true when one of the steps failed.
bool canonical_steps_failed() {
    const TxmRoutines& r = routines();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    if (r.canonical_eigen() > 0) return true;
    if (settings.opt_manova && r.manova_table() > 0) return true;
    if (settings.opt_canonical && r.canonical_tables() > 0) return true;
    delete_pool(&cs->canon_pool);
    return false;
}

// The criterion: normal-theory functions, or the nonparametric store and trees.
int32_t build_criterion() {
    const TxmRoutines& r = routines();
    if (classify_settings().method == Method::normal) return r.duzurodinant_functions();
    return proc_settings().pool_code == kPoolYes ? r.npar_build_pooled() : r.npar_build_by_class();
}

// Statistics, tables and criterion of a group with raw data or SSCP/CSSCP/COV/CORR input.
GroupStop run_statistics() {
    const TxmRoutines& r = routines();
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    HostDataSet* outstat = classify.outstat_set;
    HostDef* layout = classify.outstat_layout;
    if (r.prior_probabilities() > 0) return GroupStop::step;
    if (r.sscp_tables(outstat, layout) > 0) return GroupStop::step;
    if (r.cov_tables(outstat, layout, settings.pool_code) > 0) return GroupStop::step;
    r.corr_tables(outstat, layout);
    if (settings.opt_simple) r.simple_stats_table();
    if ((settings.opt_stdmean || outstat != nullptr) && r.std_means_tables(outstat, layout) > 0) return GroupStop::step;
    if (r.log_determinants() > 0) return GroupStop::step;
    bool distances;
    if (classify.method == Method::normal) {
        if (settings.pool_code == kPoolTest && !ps->pooled && !ps->not_pooled) r.cov_homogeneity_test();
        distances = settings.opt_distance || (!settings.opt_noprint && !settings.opt_short);
    } else {
        distances = settings.opt_distance;
    }
    if (distances && r.class_distances() > 0) return GroupStop::step;
    if (settings.opt_anova) r.anova_table();
    if ((settings.opt_manova || settings.opt_canonical) && canonical_steps_failed()) return GroupStop::canonical;
    if (build_criterion() > 0) return GroupStop::step;
    return GroupStop::none;
}

// Passes 'R' and 'X' on the calibration data (raw data only); false when a pass failed.
bool run_calibration_passes() {
    const TxmRoutines& r = routines();
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    const bool wanted = classify.out_set != nullptr || classify.outcross_set != nullptr ||
                        classify.outd_set != nullptr || !settings.opt_noprint;
    if (!wanted) return true;
    if (settings.opt_noclassify) {
        if (classify.out_set != nullptr) {
            host_ds_reposition(settings.data_set, 'B');
            r.write_out_noclassify(settings.data_set, classify.out_set, settings.data_reader, classify.out_layout);
        }
    } else if (!run_pass(settings.data_set, kPassResubstitution)) {
        return false;
    }
    if (settings.opt_crossvalidate && !run_pass(settings.data_set, kPassCrossvalidation)) return false;
    return true;
}

// Pass 'T' on the test data, when it is wanted and the BY groups allow it.
bool run_test_pass(ByMatch match) {
    const ClassifyState& classify = classify_settings();
    if (!test_data_classified()) return true;
    if (classify.test_by_mode == 0) {
        if (match != ByMatch::matched) return true;
    } else if (classify.test_by_mode == 2) {
        host_ds_reposition(classify.test_set, 'F');  // every group reads the whole test data
    } else {
        return true;
    }
    return run_pass(classify.test_set, kPassTest);
}

// A group's data pass, statistics, criterion and passes.
GroupStop run_group_steps(ByMatch match) {
    const TxmRoutines& r = routines();
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    if (ps->group_pool == nullptr || ps->node_pool == nullptr) {
        host_mem_shortage(0);
        txm_raise_rc(kRcOutOfMemory);
        return GroupStop::step;
    }
    if (r.data_pass() > 0 || r.link_class_levels() > 0) return GroupStop::step;
    if (settings.type_code >= kTypeRaw) {
        const GroupStop stop = run_statistics();
        if (stop != GroupStop::none) return stop;
        if (settings.type_code == kTypeRaw && !run_calibration_passes()) return GroupStop::pass;
    }
    if (!run_test_pass(match)) return GroupStop::pass;
    return GroupStop::none;
}

// Releases what the group held, whichever way it ended.
void clean_up_group(GroupStop stop, int32_t saved_matrix_number) {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    if (stop == GroupStop::pass) delete_pool(&ps->pass_pool);
    if (stop == GroupStop::canonical) delete_pool(&cs->canon_pool);
    if (ps->node_pool != nullptr) {
        for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
            routines().zmakeyl('r', 2, node->cssp_matrix, node->inv_matrix);
            node->cssp_matrix = 0;
            node->inv_matrix = 0;
        }
        delete_pool(&ps->node_pool);
        txm_set_class_list(nullptr);
    }
    delete_pool(&ps->group_pool);
    if (classify.method == Method::npar) routines().npar_release();
    txm_restart_matrix_numbers(saved_matrix_number);
}

// One BY group; false when the run ends here (the BY groups of TESTDATA= disagree).
bool run_by_group(int32_t saved_matrix_number) {
    ProcState* ps = proc_state();
    if (printing()) write_by_heading();
    routines().zmarset(0);
    const ByMatch match = check_test_by_group();
    if (match == ByMatch::mismatch) return false;
    ps->group_pool = host_pool_create(kPoolFirstSize, kPoolExtension, kPoolCreateMain);
    ps->node_pool = host_pool_create(kPoolFirstSize, kPoolExtension, kPoolCreateNodes);
    clean_up_group(run_group_steps(match), saved_matrix_number);
    return true;
}

// The BY-group loop; the workspace is closed only when the loop runs to its end.
void run_by_groups() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t saved_matrix_number = ps->next_matrix_number;
    while (host_by_next(settings.data_set) > 0) {
        if (!run_by_group(saved_matrix_number)) return;
    }
    check_trailing_test_groups();
    routines().zmaend();
}

}  // namespace

void txm_main() {
    routines().parse_globals_init();
    txm_pin_blas_to_one_thread();
    ProcWorkArea area;
    std::memset(&area, 0, sizeof area);
    proc_attach_work_area(&area);
    allocate_records(&area);
    if (run_statement_phases()) run_by_groups();
    host_step_rc(proc_state()->return_code, 0);
}
