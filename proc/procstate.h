// Access to the procedure's records from anywhere in the module. The records are never
// passed as arguments: each routine finds them through the stored host context, along the
// chain HostContext -> HostStep -> link -> HostInvocation -> work area. The main routine
// hooks the work area in before anything else runs.
#pragma once

#include <cstdint>
#include <string_view>

#include "host/globals.h"
#include "proc/records.h"

// The work area of the running invocation.
inline ProcWorkArea* proc_work_area() {
    return static_cast<ProcWorkArea*>(host_context->step->link->invocation->work_area);
}
inline ProcState* proc_state() { return proc_work_area()->proc_state; }
inline ClassifyState* classify_state() { return proc_work_area()->classify_state; }
inline ClassifyPass* classify_pass() { return proc_work_area()->classify_pass; }
inline NparState* npar_state() { return proc_work_area()->npar_state; }

// ---- The step's settings ----
//
// A setting is a field that the statement phases write before the first BY group and that
// every later phase only reads: the parse (driver/parse.cpp), the PROC statement
// (proc/proc_statement.cpp), the options (driver/options.cpp), the TESTDATA= and OUTSTAT=
// set-up (proc/testdata_outstat.cpp) and the class-level pass (proc/class_levels.cpp, which
// defines the output layouts in proc/layouts.cpp). Two later writers belong to the step's
// rules: the DISCAL reader takes PRIORS EQUAL or PROPORTIONAL from its header row
// (opt_priors_equal, proc/calib_readers.cpp), and the data pass turns KPROP= into K once the
// group's frequency is known (k, through txm_set_neighbour_count). The per-group and per-pass
// phases read settings through the const views below. The lists name every setting of each
// record; tests/driver/settings_scan_test.cpp names the files allowed to write each one and
// fails on any other writer.
inline const ProcState& proc_settings() { return *proc_state(); }
inline const ClassifyState& classify_settings() { return *classify_state(); }
inline const NparState& npar_settings() { return *npar_state(); }

inline constexpr std::string_view kProcSettingFields[] = {
    "proc_kind", "data_set", "data_reader", "type_code", "type_text", "data_name1", "data_name2",
    "data_member", "typevar_num", "namevar_num", "intercept_num",
    "lndet_num", "prior_num", "any_class_output", "nvar", "var_numbers", "var_names", "var_name_width",
    "var_labels", "var_label_width", "matrix_col_width", "freq_num", "id_count", "by_count", "by_numbers",
    "opt_tsscp", "opt_wsscp", "opt_psscp", "opt_bsscp", "opt_tcov", "opt_wcov", "opt_pcov", "opt_bcov",
    "opt_tcorr", "opt_wcorr", "opt_pcorr", "opt_bcorr", "opt_simple", "opt_stdmean", "opt_all", "opt_short",
    "opt_noprint", "opt_distance", "opt_anova", "opt_manova", "opt_list", "opt_listerr", "opt_testlist",
    "opt_testlisterr", "opt_crossvalidate", "opt_crosslist", "opt_crosslisterr", "opt_posterr",
    "opt_canonical", "opt_noclassify", "opt_priors_equal", "opt_priors_prop", "opt_priors_list", "opt_knn",
    "opt_kernel", "opt_plain_notes", "opt_mstat_exact", "invoked_vicinous", "sscp_wanted", "cov_wanted",
    "corr_wanted", "class_type", "class_just", "class_len", "class_formatted", "class_fmt_width",
    "class_lead_blanks", "class_label_width", "class_row_label_width", "class_text_width", "class_name_len",
    "class_name", "class_num", "singular", "pool_code",
};
inline constexpr std::string_view kClassifySettingFields[] = {
    "out_set", "out_layout", "outd_set", "outd_layout", "outcross_set", "outcross_layout", "outstat_set",
    "outstat_layout", "test_set", "test_reader", "test_type_text", "test_name1", "test_name2", "test_member",
    "testout_set", "testout_layout", "testoutd_set", "testoutd_layout", "data_nvars", "test_nvars",
    "test_var_numbers", "canon_prefix_len", "testfreq_num", "id_num", "id_type", "id_width", "id_just",
    "testid_count", "testid_num", "testid_type", "testid_width", "testid_just", "test_by_mode", "method",
    "metric", "slpool", "threshold", "nlevels", "test_classes_known", "testclass_num", "testclass_name",
    "testclass_name_len", "ncan", "ncan_given", "canon_name_len", "canon_prefix", "canon_names",
};
inline constexpr std::string_view kNparSettingFields[] = {"kernel", "k", "kprop", "r", "r2"};

// ---- The shared decisions: one writer each ----

// Which covariance the group's criterion uses. Sets ProcState::pooled and not_pooled: 1 and 0
// for the pooled matrix, 0 and 1 for the within-class matrices, both 0 while POOL=TEST has not
// yet decided (the homogeneity test, or the data, decide it later in the group).
enum class TxmPooling { kUndecided, kPooled, kWithinClass };
void txm_set_pooling(TxmPooling choice);

// K, the neighbours of the nearest-neighbour rule (NparState::k): K= or its default when the
// options are resolved, and the count KPROP= gives once the data pass knows the group's
// frequency.
void txm_set_neighbour_count(int32_t k);

// The group's class list (ProcState::class_list): its head, or null for none.
void txm_set_class_list(ClassNode* head);
// The link that holds the head of the class list, for removing nodes in place.
ClassNode** txm_class_list_link();

// Matrix numbers of the invocation (ProcState::next_matrix_number): the next free number,
// which numbering then passes; and where numbering goes on from, set when the workspace is
// opened and restored at the end of each BY group.
int32_t txm_take_matrix_number();
void txm_restart_matrix_numbers(int32_t next);

// ---- ProcState::obs_values2 ----
//
// One buffer the size of obs_values, used in turn for three things; each use has its name.
// The analysis values of the OUTSTAT= row being written (the layout binds variable k to [k]).
inline double* txm_outstat_values() { return proc_state()->obs_values2; }
// The current observation in the units its scores take: stored units, or from the score
// centre (the canonical scores and the normal-theory estimate).
inline double* txm_scored_observation() { return proc_state()->obs_values2; }
// The scratch of the METRIC=FULL product of the nonparametric estimate.
inline double* txm_metric_scratch() { return proc_state()->obs_values2; }

// Hooks `area` into the invocation's work-area slot.
void proc_attach_work_area(ProcWorkArea* area);

// Raises the procedure's return code to at least `code` (it never goes down) and returns
// the new value.
int32_t txm_raise_rc(int32_t code);

// The relative tolerance of the procedure's numerical tests (1000 x 2^-53).
inline constexpr double kTxmEpsilon = 1.110223024625157e-13;

// sqrt(n / w), which takes a standard deviation of data weighted with the total weight w over
// the frequency n to the weight-normalised one: a common factor of all the weights scales the
// variances by itself and leaves the means alone, so the tolerance tests that set a deviation
// against a mean compare the normalised one. 1 when w is not a positive number.
double txm_weight_norm(double n, double w);

// txm_weight_norm of the BY group (N = freq_used, W = weight_used).
double txm_group_weight_norm();

// The weight-normalised total standard deviation of variable i in the units the group's class
// means and matrices are held in: sqrt(N / W) for a variable divided by total_std, otherwise
// total_std times that factor (data units; 0 for a raw variable found constant).
double txm_stored_deviation(int32_t i);

// The i-th analysis variable's name field (var_name_width characters) and its stripped length.
const char* txm_var_name(int32_t i, int32_t* stripped);
