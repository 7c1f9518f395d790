// The procedure's records: the work area that the main routine keeps on its stack and the
// four records it allocates once per invocation. They live for the whole invocation; every
// routine of the procedure reaches them through the host context (see proc/procstate.h),
// never as arguments.
//
// Field order follows the procedure's record layout. Integers are 32-bit signed, flags are
// unsigned bytes holding 0 or 1, texts are blank-padded character arrays (no NUL), handles and
// pointers are native. A "p-vector" is p = nvar doubles from main_pool (or, where noted,
// from the pass pool). The records start zero-filled and nothing in the module clears them.
#pragma once

#include <cstdint>

#include "host/kd_types.h"
#include "host/zol_abi.h"
#include "matrix/zma_control.h"

struct ClassNode;        // one class of the BY group (proc/class_node.h)
struct ClassLevelEntry;  // the 32-character level name of one class level (proc/layouts.h)
struct KdTree;           // a kd-tree over training records
struct KdStream;         // the record stream a kd-tree reads
struct NparClassStore;   // the per-class nonparametric training store
struct NparHeldOut;      // the held-out estimates a resubstitution pass forms for the next pass

// Options, input description and the statistics of the BY group.
struct ProcState {
    void* output_manager;        // the procedure's output-manager handle
    HostObject* output_object;   // the output object (method 147 "vrn" "manager"); null under NOPRINT
    HostObject* table_object;    // the table being built; the listing table of a pass while open
    TextHandle template_handle;  // text handle of the current table template
    int32_t proc_kind;           // procedure kind letter, always 'D'
    int32_t next_matrix_number;  // next free number for per-group matrices; restored per group
    int32_t return_code;         // the procedure's return code; only rises (txm_raise_rc)
    int32_t output_status;       // status of the output-object creation
    HostDataSet* data_set;       // DATA=
    HostBindSet* data_reader;    // binding set of DATA=: the input of passes 'R' and 'X'
    int32_t type_code;           // 4 SSCP, 3 CSSCP, 2 COV, 1 CORR, 0 raw, -1 LINEAR, -2 QUAD, -3 MIXED, -4 DISCAL
    char type_text[8];           // DATA= TYPE attribute
    char data_name1[8];          // DATA= name part (attribute 11)
    char data_name2[8];          // DATA= name part (attribute 12)
    char data_member[kDsMemberNameWidth];  // DATA= member name, whole (attribute 14), for headings and notes
    int32_t typevar_num;         // variable number of _TYPE_; 0 when absent
    int32_t namevar_num;         // variable number of _NAME_
    int32_t intercept_num;       // variable number of Intercept (or INTERCEP)
    int32_t lndet_num;           // variable number of _LNDET_
    int32_t prior_num;           // variable number of _PRIOR_
    char typevar_value[8];       // bound _TYPE_ value of the current observation
    char namevar_value[kNameWidth];      // bound _NAME_ value
    double intercept_value;      // bound Intercept value (TYPE=SSCP)
    double lndet_value;          // bound _LNDET_ value (DISCAL)
    double prior_value;          // bound _PRIOR_ value (DISCAL)
    int32_t any_class_output;    // 1: some classification output data set is requested
    int32_t nvar;                // p, the number of analysis variables
    int32_t* var_numbers;        // p variable numbers
    char* var_names;             // p names of var_name_width characters
    int32_t var_name_width;      // width of one name field, >= 1
    char* var_labels;            // p labels of var_label_width characters (only when some has one)
    int32_t var_label_width;     // width of one label field
    int32_t matrix_col_width;    // column width of matrix tables, 5 to 24
    int32_t freq_num;            // FREQ variable number; 0 when absent
    double freq_value;           // bound FREQ value (TESTFREQ for test data)
    int32_t weight_num;          // WEIGHT variable number; 0 when absent
    double weight_value;         // bound WEIGHT value; frequency x weight after the data passes
    int32_t id_count;            // number of ID variables used
    int32_t by_count;            // number of BY variables
    int32_t* by_numbers;         // BY variable numbers

    // Option flags (0 or 1). The first 14 are the print flags.
    uint8_t opt_tsscp;
    uint8_t opt_wsscp;
    uint8_t opt_psscp;
    uint8_t opt_bsscp;
    uint8_t opt_tcov;
    uint8_t opt_wcov;
    uint8_t opt_pcov;
    uint8_t opt_bcov;
    uint8_t opt_tcorr;
    uint8_t opt_wcorr;
    uint8_t opt_pcorr;
    uint8_t opt_bcorr;
    uint8_t opt_simple;
    uint8_t opt_stdmean;
    uint8_t opt_all;
    uint8_t opt_short;
    uint8_t opt_noprint;
    uint8_t opt_distance;
    uint8_t opt_anova;
    uint8_t opt_manova;
    uint8_t opt_list;
    uint8_t opt_listerr;
    uint8_t opt_testlist;
    uint8_t opt_testlisterr;
    uint8_t opt_crossvalidate;
    uint8_t opt_crosslist;
    uint8_t opt_crosslisterr;
    uint8_t opt_posterr;
    uint8_t opt_canonical;
    uint8_t opt_noclassify;
    uint8_t opt_priors_equal;
    uint8_t opt_priors_prop;
    uint8_t opt_priors_list;
    uint8_t opt_knn;
    uint8_t opt_kernel;
    uint8_t opt_plain_notes;
    uint8_t opt_mstat_exact;
    uint8_t invoked_vicinous;    // the step was invoked as VICINOUS

    int32_t sscp_wanted;         // 1: some SSCP table is built
    int32_t cov_wanted;          // 1: some covariance table is built
    int32_t corr_wanted;         // 1: some correlation table is built
    HostUfile* raw_ufile;        // utility file of the raw-data passes; never closed
    ParsedStatement* parsed_statement;  // the parsed PROC statement
    HostPool* main_pool;         // main pool of the invocation; never freed
    HostPool* group_pool;        // per-BY-group pool
    HostPool* node_pool;         // class-node pool of the BY group
    HostPool* npar_pool;         // pool of the nonparametric training store
    HostPool* pass_pool;         // pool of the current classification pass
    int32_t vec_bytes;           // 8p
    int32_t packed_count;        // p(p+1)/2
    int32_t packed_bytes;        // 8p(p+1)/2
    int32_t nobs_used;           // observations used by the group's data pass
    int32_t nobs_read;           // observations read by the group's data pass
    int32_t pass_nobs_used;      // observations used in the current classification pass
    int32_t pass_nobs_read;      // observations read in the current classification pass
    double* obs_values;          // the p bound analysis values, then room for class, FREQ, WEIGHT
                                 // and an observation number
    double* work_vec1;           // p-vector: first used observation (shift); later estimator work
    double* obs_values2;         // second buffer the size of obs_values (OUTSTAT= rows, scores)
    double freq_used;            // N, sum of the frequencies of the observations used
    double freq_read;            // sum of the frequencies of the observations read
    double weight_used;          // sum of the weights of the observations used
    double weight_read;          // sum of the weights of the observations read
    double pass_freq_used;       // frequencies used in the current classification pass
    double pass_freq_read;       // frequencies read in the current classification pass
    double total_df;             // N - 1
    double pooled_df;            // N - c
    double between_df;           // c - 1
    double* total_sums;          // p-vector: weighted sums
    double* total_means;         // p-vector: total-sample means in data units
    double* total_absmeans;      // p-vector: largest absolute centred value, then absolute means
    uint8_t standardized;        // 1: stored values are centred and divided by total_std
    int32_t tsscp_matrix;        // matrix number of the total matrix
    int32_t psscp_matrix;        // matrix number of the pooled within-class matrix
    int32_t bsscp_matrix;        // matrix number of the between-class matrix
    double* total_std;           // p-vector: total standard deviations; 0 for a constant variable
    double* pooled_std;          // p-vector: pooled within-class standard deviations (stored units)
    double* between_std;         // p-vector: between-class standard deviations (ANOVA only)
    int32_t* std_scaled;         // p flags: 1 where the variable is divided by total_std
    int32_t* pooled_std_flags;   // p flags: 1 where the pooled std passes the relative-zero test
    int32_t corr_pvalue_matrix;  // matrix number of correlation p-values (only when corr_wanted)
    int32_t tsscp_kind;          // kind of the total matrix: 4 SSCP, 3 CSSCP, 2 COV, 1 CORR
    int32_t psscp_kind;          // kind of the pooled matrix; 0 when it is not available
    double* rsquare;             // p-vector: R-square of each variable (ANOVA only)
    int32_t pooled_inverse_matrix;  // matrix number of the pooled covariance inverse
    int32_t cov_rank_last;       // rank found by the last covariance inverse
    int32_t cov_not_psd;         // 1: the last inverse met an eigenvalue below minus the floor
    ClassNode* class_list;       // the group's class nodes: a host ordered set, then a list
    double class_num_value;      // bound numeric CLASS (or TESTCLASS) value; the _INTO_ value written
    int32_t nclasses;            // c, the classes of the BY group
    int32_t class_type;          // CLASS type: 1 numeric, 2 character
    int32_t class_just;          // justification letter of class values: 'r' or 'l'
    int32_t class_len;           // CLASS variable length, <= 256
    int32_t class_formatted;     // -1: character or formatted class values, else 0
    int32_t class_fmt_width;     // width of a formatted class value, <= 256
    int32_t class_lead_blanks;   // leading blanks common to all formatted class values
    int32_t class_label_width;   // minimum column width of a class-value column
    int32_t class_row_label_width;  // minimum width of class row labels
    int32_t class_text_width;    // width of the significant part of the formatted values
    int32_t class_name_len;      // length of the CLASS variable's name
    const char* class_name;      // the CLASS variable's name
    char* class_fmt_buf;         // class_fmt_width bytes: bound formatted class value
    char* class_fmt_buf2;        // class_fmt_width bytes: a neighbour's formatted class value
    char* class_raw_buf;         // class_len bytes: bound raw character class value; _INTO_ written
    char class_fmt32[kNameWidth];        // bound formatted class value in 32 characters
    char* level_work;            // class_fmt_width + 1 bytes: a class value for message inserts
    char* class_fmt_values;      // c fields of class_fmt_width characters
    TextHandle* class_value_texts;  // c + 2 handles: class values, then Other and Total
    TextHandle* class_name_texts;   // c + 2 handles: class values as names, then "Other", "Total"
    ClassNode* class_cursor;     // class-node walking cursor
    int32_t node_key_offset;     // position of the formatted class value inside a ClassNode
    int32_t class_num;           // CLASS variable number
    char outstat_type[8];        // _TYPE_ of the OUTSTAT= row being written
    char outstat_name[kNameWidth];       // _NAME_ of the OUTSTAT= row being written
    char* outstat_class_buf;     // class_len bytes: character CLASS value of the OUTSTAT= row
    double outstat_class_num;    // numeric CLASS value of the OUTSTAT= row
    double singular;             // SINGULAR= tolerance, default 1e-8
    int32_t pooled_only;         // 1 while a TYPE= input has shown only pooled statistics
    int32_t pool_code;           // POOL=: 1 YES, -1 NO, 0 TEST
    int32_t pooled;              // 1: the group uses the pooled covariance matrix
    int32_t not_pooled;          // 1: the group uses the within-class covariance matrices
};

// Output data sets, test data and classification state.
struct ClassifyState {
    HostDataSet* out_set;        // OUT=
    HostDef* out_layout;         // its output definition (writer)
    HostDataSet* outd_set;       // OUTD=
    HostDef* outd_layout;
    HostDataSet* outcross_set;   // OUTCROSS=
    HostDef* outcross_layout;
    HostDataSet* outstat_set;    // OUTSTAT=
    HostDef* outstat_layout;
    HostDataSet* test_set;       // TESTDATA=
    HostBindSet* test_reader;    // its binding set
    char test_type_text[8];      // TESTDATA= TYPE attribute
    char test_name1[8];          // TESTDATA= name part (attribute 11)
    char test_name2[8];          // TESTDATA= name part (attribute 12)
    char test_member[kDsMemberNameWidth];  // TESTDATA= member name, whole (attribute 14)
    HostDataSet* testout_set;    // TESTOUT=
    HostDef* testout_layout;
    HostDataSet* testoutd_set;   // TESTOUTD=
    HostDef* testoutd_layout;
    int32_t data_nvars;          // number of variables of DATA= (with OUT=, OUTCROSS= or OUTD=)
    int32_t test_nvars;          // number of variables of TESTDATA= (with TESTOUT= or TESTOUTD=)
    int32_t* test_var_numbers;   // p TESTDATA= numbers of the VAR variables
    int32_t canon_prefix_len;    // length of the canonical-variable prefix (3 for "Can")
    int32_t testfreq_num;        // TESTFREQ variable number; 0 when absent
    int32_t id_num;              // ID variable number
    int32_t id_type;             // its type
    int32_t id_width;            // its formatted width (6 for an unformatted numeric one)
    int32_t id_just;             // its right-justification byte
    int32_t testid_count;        // number of TESTID variables (0 without TESTLIST/TESTLISTERR)
    int32_t testid_num;          // TESTID variable number
    int32_t testid_type;         // its type
    int32_t testid_width;        // its formatted width
    int32_t testid_just;         // its right-justification byte
    char* id_value_buf;          // bound formatted ID or TESTID value of the current observation
    int32_t* by_types;           // one type per BY variable (1 numeric)
    int32_t* by_char_offsets;    // by_count + 1 offsets into by_char_values
    char* by_char_values;        // character BY values of the current DATA= group
    double* by_num_values;       // one double per BY variable: numeric BY values
    int32_t test_by_mode;        // 0 compare BY groups, 2 read TESTDATA= whole for every group
    Method method;               // METHOD=
    Metric metric;               // METRIC=
    double slpool;               // SLPOOL= significance level, default 0.1
    double threshold;            // THRESHOLD=, default 0
    double* work_vec;            // p-vector: an observation minus a class mean
    double* obs_work;            // p-vector of the estimators (pass pool)
    double log_scale_sum;        // sum of log(total_std) over the scaled variables
    double pooled_logdet;        // log determinant of the pooled covariance
    int32_t pooled_rank;         // rank of the pooled covariance
    double* class_work;          // c doubles: estimator work
    double* class_posteriors;    // c doubles: posteriors of the current observation
    double* lin_const;           // c doubles: constants of the linear functions
    double* lin_coef;            // c x p doubles: coefficients of the linear functions
    double* score_centre;        // p-vector: where the pooled scores are centred, in stored units
    double* centred_coef;        // c x p doubles: A m per class, m the class mean from score_centre
    double* centred_const;       // c doubles: log prior - m'A m / 2 per class
    double* score_coef_t;        // p x c: centred_coef transposed, for a block's plain pooled
                                 // scores at once (null where it is not used)
    double* class_densities;     // c doubles: densities of the current observation
    double* class_work2;         // c doubles: second estimator work vector
    double radius_growth;        // growth of the normal-kernel search radius, 1.5 at pass start
    double log_norm_const;       // log normalising constant of the pooled criterion
    double* level_density;       // nlevels doubles written to OUTD= and TESTOUTD=
    double* level_posterior;     // nlevels doubles written to OUT=, OUTCROSS= and TESTOUT=
    int32_t nlevels;             // class levels over all BY groups
    char* level_texts;           // nlevels fields of class_fmt_width characters
    ClassLevelEntry* level_table;  // nlevels level-name records
    uint8_t test_classes_known;  // 1: the test data's classes are known
    int32_t testclass_num;       // TESTCLASS variable number
    const char* testclass_name;  // its name
    int32_t testclass_name_len;  // its name's length
    int32_t sum_ncols;           // c, the class columns of the summary tables
    int32_t sum_nrows;           // summary rows (actual classes)
    int32_t sum_label_width;     // width of the summary tables' row labels
    uint8_t tie_flag;            // the two largest posteriors tie
    double* sum_counts;          // (sum_nrows + 1) x (c + 2): frequencies by actual row and chosen class
    double* class_priors;        // c doubles: prior per class
    double* row_priors;          // sum_nrows + 1 doubles: prior per summary row
    char* row_fmt_values;        // sum_nrows fields of class_fmt_width characters
    TextHandle* row_value_texts; // missing-row label, the row values, texts 132 and 134
    TextHandle* row_name_texts;  // per row: the row value as a variable name
    uint8_t unknown_row_seen;    // an observation with a missing or unknown actual class was met
    uint8_t sum_by_row;          // the summary is by actual class
    uint8_t note_misclassified;  // a listed observation was misclassified
    uint8_t note_other;          // one went to Other (threshold or no density)
    uint8_t note_tie;            // one went to Other by a tie
    double* sum_post;            // (sum_nrows + 1) x (c + 2): frequency x posterior (POSTERR)
    double* post_by_into;        // c + 2: frequency x posterior by chosen class (POSTERR)
    double* miss_post;           // c: test data with a missing class, frequency x posterior
    double* miss_counts;         // c: the same, frequencies by chosen class
    double* row_totals;          // sum_nrows + 2: row frequency totals (POSTERR)
    double* posterr_counts;      // c + 2: frequency classified into each class (POSTERR)
    double* posterr_strat;       // c + 2: stratified error estimates, total at c
    double* posterr_unstrat;     // c + 2: unstratified error estimates, total at c
    double* posterr_avepost;     // c + 2: average posterior by chosen class
    double pass_freq_total;      // frequencies of the classified observations (POSTERR)
    HostPool* canon_pool;        // pool of the canonical analysis
    int32_t canon_deficiency;    // negligible total-matrix pivots; negative on failure
    double* canon_eigenvalues;   // p doubles: squared canonical correlations
    double* canon_raw_coef;      // p x p doubles: raw canonical coefficients
    int32_t ncan_kept;           // canonical variables kept in the group
    int32_t ncan;                // NCAN=, at most p; p when not given
    int32_t ncan_given;          // 1 when NCAN= was given
    int32_t canon_name_len;      // length of the canonical variable names
    char canon_prefix[kNameWidth];       // CANPREFIX= text, default "Can"
    char* canon_names;           // ncan names of 32 characters
    double* canon_scores;        // ncan doubles: canonical scores of the current observation
    int32_t xval_matrix;         // matrix number of the refactored inverse without the held-out observation
    uint8_t pass_matrices_bolted;  // 1: METHOD=NORMAL's matrices are bolted for the whole pass
    const double** pass_inverses;  // c: their elements while bolted (pooled: [0])
    double* xval_vec1;           // p-vector: inverse times a vector
    double* xval_vec2;           // p-vector: class mean without the held-out observation
    double* xval_vec3;           // p-vector: a class mean from score_centre
    double* xval_vec4;           // p-vector: the held-out observation from score_centre
    int32_t* class_level_map;    // c level indexes, one per class of the group
    uint8_t priors_missing;      // calibration input with a missing prior: equal priors in the summary
};

// Pass codes of the classification passes, handed to the pass routines.
inline constexpr char kPassResubstitution = 'R';
inline constexpr char kPassCrossvalidation = 'X';
inline constexpr char kPassTest = 'T';

// The state of one classification pass.
struct ClassifyPass {
    HostPool* pool;              // observation pool: per-observation arrays, test-class entries
    HostBindSet* reader;         // binding set of the pass's input (DATA= or TESTDATA=)
    HostDataSet* out1_set;       // first output: OUT=, OUTCROSS= or TESTOUT=
    HostDef* out1_layout;        // its writer
    HostDataSet* out2_set;       // second output: OUTD=, none, or TESTOUTD=
    HostDef* out2_layout;        // its writer
    char* from_text;             // listing: actual class text
    char* into_text;             // listing: chosen class text
    char list_marker;            // marker character of the listing line
    int32_t into_text_len;       // class_fmt_width + other_label_len
    HostSet* test_class_set;     // host ordered set of test-class entries
    double* miss_row_counts;     // c + 2: frequency by chosen class for a missing test class
    double* class_num_values;    // c: numeric class value of each class
    int32_t obs_counter;         // observation number within the pass
    int32_t list_mode;           // 2 list all, 1 misclassified only, 0 none
    int32_t test_entry_size;     // bytes of one test-class entry (class_fmt_width + 35)
    uint8_t list_open;           // the listing table is begun
    uint8_t unclassifiable_seen; // an observation had no usable density
    char marker_chars[3];        // markers for misclassified, Other and tie ("*", "P", "T")
    char other_label[16];        // label of the Other column ("Other")
    int32_t other_label_len;     // its length, <= 16
};

// The nonparametric method.
struct NparState {
    char kernel;                 // 'U' (also without KERNEL=), 'N', 'E', 'B', 'T'
    int32_t k;                   // K=; 1 under VICINOUS without K= or KPROP=; 0 with KPROP=
    double kprop;                // KPROP=; missing when absent
    double r;                    // R=
    int32_t row_len;             // bytes of one training-store record, a multiple of 8
    double r2;                   // R squared
    KdTree* pooled_tree;         // kd-tree of the pooled store
    KdStream* pooled_stream;     // its record stream
    double** record_ptrs;        // record pointers (pooled store; buffer shared by class stores)
    int32_t pooled_metric;       // matrix number of the pooled metric factor (METRIC=FULL)
    int32_t pooled_storage;      // form of the factor: 'l' lower (full rank), 's' symmetric
    int32_t store_matrix;        // matrix number of the in-memory pooled store; 0 on a file
    int32_t reduced_matrix;      // matrix number of the buffer of a file-backed store
    KdSearchRequest search;      // the kd-tree search request
    HostUfile* store_ufile;      // utility file of the pooled store
    NparClassStore* class_stores;  // head of the per-class store list
    NparHeldOut* held_out;       // k nearest with cross-validation: the held-out estimates the
                                 // resubstitution pass formed (classify/npar_search.h); or null
    int32_t* held_records;       // cross-validation: by observation number within the group
                                 // (1 to held_count), the tree index of its record in the store
                                 // that holds it, -1 for none; null without cross-validation
    int32_t held_count;          // entries of held_records (the group's observations)
    int32_t* record_classes;     // the pooled store: by tree index, the class index of each
                                 // record's class value (-1: none of the group's), so that no
                                 // neighbour's value is compared again; null otherwise
};

// The work area: a local record of txm_main, zero-filled and hooked into the invocation.
// The matrix package finds its control block at the head.
struct ProcWorkArea {
    ZMAPROC zma_control;            // the matrix package's control block; zmainit fills it
    ProcState* proc_state;          // the four records, allocated by txm_main
    ClassifyPass* classify_pass;
    ClassifyState* classify_state;
    NparState* npar_state;
};
static_assert(offsetof(ProcWorkArea, zma_control) == 0, "the control block heads the work area");
