// Set-up and end of a classification pass (see classify/passes.h). Each pass starts from fresh
// pools, so nothing is shared between the 'R', 'X' and 'T' passes of a group; every block
// comes zero-filled, which is what the counts and sums of the pass start from.
#include "classify/passes.h"

#include <cstring>

#include "classify/normal_density.h"
#include "classify/pass_pool.h"
#include "host/bridges.h"
#include "host/objcall.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "proc/class_node.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kMsgNoDensity = 83;       // calibration data without a usable density
constexpr int32_t kMsgTooFewForCv = 207;    // (class) too few observations for cross-validation
constexpr int32_t kMsgNoDensityTest = 217;  // test data without a usable density

// Texts of the note under the listing: one per marker used, with kTextUnusedNote filling the slots
// left over.
constexpr int32_t kTextMisclassified = 130;
constexpr int32_t kTextNoteOther = 131;
constexpr int32_t kTextTie = 315;
constexpr int32_t kTextUnusedNote = 600;

// The smallest frequency sum above which a class can lose one observation and still have a
// covariance matrix of its own.
constexpr double kCvMinClassFreq = 2.0;

// Starting value of ClassifyState::radius_growth, set again by each pass's set-up.
constexpr double kStartRadiusGrowth = 1.5;

bool is_test_pass(char pass_code) { return pass_code == kPassTest; }

// Allocations of one group: the sizes of those that failed add up and are reported once.
class AllocGroup {
public:
    template <typename T>
    T* take(HostPool* pool, int64_t count) {
        // A failed block's size is added to the group's total and the null is still returned, so
        // callers must call failed() before using any block of the group.
        const int64_t bytes = size_of_array<T>(count);
        void* block = txm_pass_alloc(pool, bytes);
        if (block == nullptr) failed_bytes_ = size_sum(failed_bytes_, bytes);
        return static_cast<T*>(block);
    }
    // True after reporting the shortage (return code 116) when something failed.
    bool failed() const {
        // One report covers every failure of the group with their summed size; for example,
        // failures of 80 and 24 bytes report 104.
        if (failed_bytes_ == 0) return false;
        host_mem_shortage(failed_bytes_);
        txm_raise_rc(kRcOutOfMemory);
        return true;
    }

private:
    int64_t failed_bytes_ = 0;
};

void delete_pool(HostPool** pool) {
    // Nulling the pointer after deletion lets a later delete_pool, and txm_pass_alloc's null test,
    // see that there is no pool.
    if (*pool == nullptr) return;
    host_pool_delete(*pool);
    *pool = nullptr;
}

int32_t memory_stop() {
    // Raises the out-of-memory return code and gives 1, the failure result of the pass set-up.
    txm_raise_rc(kRcOutOfMemory);
    return 1;
}

// The pass's input binding and its two output data sets.
void pick_data_sets(ClassifyPass* pass, char pass_code) {
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    // The densities set is cleared first because a cross-validation pass binds none; otherwise an
    // earlier pass's set would stay bound.
    pass->out2_set = nullptr;
    pass->out2_layout = nullptr;
    // Resubstitution and cross-validation read DATA= through data_reader, and the test pass reads
    // test_reader. Posteriors go to OUT=, OUTCROSS= or TESTOUT=, densities to OUTD= or TESTOUTD=.
    if (pass_code == kPassResubstitution) {
        pass->reader = settings.data_reader;
        pass->out1_set = classify.out_set;
        pass->out1_layout = classify.out_layout;
        pass->out2_set = classify.outd_set;
        pass->out2_layout = classify.outd_layout;
    } else if (pass_code == kPassCrossvalidation) {
        pass->reader = settings.data_reader;
        pass->out1_set = classify.outcross_set;
        pass->out1_layout = classify.outcross_layout;
    } else {
        pass->reader = classify.test_reader;
        pass->out1_set = classify.testout_set;
        pass->out1_layout = classify.testout_layout;
        pass->out2_set = classify.testoutd_set;
        pass->out2_layout = classify.testoutd_layout;
    }
}

// Per-class work arrays, POSTERR sums, and the listing texts.
bool allocate_class_arrays(char pass_code) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    ClassifyPass* pass = classify_pass();
    const int32_t c = ps->nclasses;
    AllocGroup group;
    // Blocks from pass_pool outlive the pass for the summary tables, while those from pass->pool
    // are deleted by txm_classify_end. The POSTERR vectors have c + 2 entries, like a summary row.
    cs->class_priors = group.take<double>(ps->pass_pool, c);
    cs->class_densities = group.take<double>(ps->pass_pool, c);
    cs->class_work2 = group.take<double>(ps->pass_pool, c);
    if (settings.opt_posterr) {
        cs->posterr_counts = group.take<double>(ps->pass_pool, c + 2);
        cs->posterr_strat = group.take<double>(ps->pass_pool, c + 2);
        cs->posterr_unstrat = group.take<double>(ps->pass_pool, c + 2);
        cs->posterr_avepost = group.take<double>(ps->pass_pool, c + 2);
    }
    cs->obs_work = group.take<double>(pass->pool, settings.nvar);
    cs->class_work = group.take<double>(pass->pool, c);
    cs->class_posteriors = group.take<double>(pass->pool, c);
    pass->class_num_values = settings.class_type == kVarNumeric ? group.take<double>(pass->pool, c) : nullptr;
    cs->radius_growth = kStartRadiusGrowth;
    // On failure the shortage has been reported and the return code raised; the caller just
    // returns 1.
    if (group.failed()) return false;

    // The summary pointers are cleared because the pool they pointed into was deleted.
    // txm_classify_end tests row_value_texts for null to learn whether labels still need a block.
    cs->row_fmt_values = nullptr;
    cs->row_value_texts = nullptr;
    cs->row_name_texts = nullptr;
    cs->row_priors = nullptr;
    cs->sum_counts = nullptr;
    cs->sum_post = nullptr;
    cs->row_totals = nullptr;
    cs->sum_label_width = settings.class_text_width;

    // Each summary row has c + 2 doubles. A calibration pass has r = c class rows plus the extra
    // row, hence (r + 1) * row; for c = 3, sum_counts gets 4 * 5 = 20 doubles. The value texts
    // hold r + 3 entries: the missing label at 0, classes 1..r, total r + 1, priors r + 2.
    AllocGroup rows;
    const int64_t row = c + 2;
    const int32_t w = settings.class_fmt_width;
    if (!is_test_pass(pass_code)) {
        const int32_t r = c;
        cs->sum_by_row = 1;
        cs->sum_nrows = r;
        cs->row_priors = rows.take<double>(ps->pass_pool, r + 1);
        cs->row_fmt_values = rows.take<char>(ps->pass_pool, static_cast<int64_t>(r) * w);
        cs->row_value_texts = rows.take<TextHandle>(ps->pass_pool, r + 3);
        cs->row_name_texts = rows.take<TextHandle>(ps->pass_pool, r);
        cs->sum_counts = rows.take<double>(ps->pass_pool, (r + 1) * row);
        if (settings.opt_posterr) {
            cs->sum_post = rows.take<double>(ps->pass_pool, (r + 1) * row);
            cs->row_totals = rows.take<double>(ps->pass_pool, r + 2);
        }
    } else {
        // In a test pass with known test classes, the number of rows is known only at the end, so
        // make_test_class_rows allocates the summary then. Until then only the one row of
        // miss_row_counts (from the observation pool) is taken. Without known classes there is a
        // single row.
        cs->miss_post = rows.take<double>(ps->pass_pool, c);
        cs->miss_counts = rows.take<double>(ps->pass_pool, c);
        if (classify.test_classes_known) {
            cs->sum_by_row = 1;
            cs->sum_nrows = 0;  // the rows are the test-class values met, known at the end
            pass->miss_row_counts = rows.take<double>(pass->pool, row);
        } else {
            cs->sum_by_row = 0;
            cs->sum_nrows = 1;
            cs->sum_counts = rows.take<double>(ps->pass_pool, row);
            if (settings.opt_posterr) {
                cs->sum_post = rows.take<double>(ps->pass_pool, row);
                cs->row_totals = rows.take<double>(ps->pass_pool, 1);
            }
        }
    }
    cs->post_by_into = settings.opt_posterr ? rows.take<double>(ps->pass_pool, row) : nullptr;
    // The Into text must hold either a class value (w characters) or the Other label placed after
    // the lead blanks.
    pass->into_text_len = w + pass->other_label_len;
    pass->from_text = rows.take<char>(pass->pool, w);
    pass->into_text = rows.take<char>(pass->pool, pass->into_text_len);
    if (rows.failed()) return false;
    // Calibration rows start as the group's formatted class values in class-index order, which
    // txm_listing_texts compares against class_value(k).
    if (cs->row_fmt_values != nullptr) {
        std::memcpy(cs->row_fmt_values, ps->class_fmt_values, static_cast<size_t>(c) * static_cast<size_t>(w));
    }
    return true;
}

// Priors, numeric class values and (calibration passes) the row labels, by class index.
void copy_class_values(char pass_code) {
    const ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    ClassifyPass* pass = classify_pass();
    // Every array is indexed by class_index, so the order of the class list does not matter; value
    // texts are offset by one for the missing-class label at 0.
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        const int32_t i = node->class_index;
        cs->class_priors[i] = node->prior;
        if (pass->class_num_values != nullptr) pass->class_num_values[i] = node->num_value;
        if (!is_test_pass(pass_code)) {
            cs->row_name_texts[i] = ps->class_name_texts[i];
            cs->row_value_texts[i + 1] = ps->class_value_texts[i];
        }
    }
    // row_priors has r + 1 entries; only c are copied, and the last stays zero from the
    // zero-filled block.
    if (!is_test_pass(pass_code))
        std::memcpy(cs->row_priors, cs->class_priors, sizeof(double) * static_cast<size_t>(ps->nclasses));
}

// Cross-validation with within-class matrices needs every class to keep a covariance matrix
// when one observation is held out; the first class that cannot is reported.
bool cross_validation_possible() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        // A class passes only with a frequency sum above 2, so a sum of exactly 2.0 fails. The
        // first failing class's value, left-justified and terminated in level_work at the length
        // rt_justify returns, becomes the message argument; no later class is checked.
        if (node->freq_sum > kCvMinClassFreq) continue;
        std::memcpy(ps->level_work, class_node_key(node), static_cast<size_t>(settings.class_fmt_width));
        const int32_t n = rt_justify(ps->level_work, settings.class_fmt_width, 'L');
        ps->level_work[n] = '\0';
        host_msg_issue(kTxmCatalogue, kMsgTooFewForCv, ps->level_work);
        txm_raise_rc(kRcBadData);
        return false;
    }
    return true;
}

int32_t listing_mode(char pass_code) {
    const ProcState& settings = proc_settings();
    uint8_t all = settings.opt_list;
    uint8_t errors = settings.opt_listerr;
    // Each kind of pass has its own pair of list options, and the all-observations option takes
    // priority over the errors-only one.
    if (pass_code == kPassCrossvalidation) {
        all = settings.opt_crosslist;
        errors = settings.opt_crosslisterr;
    } else if (is_test_pass(pass_code)) {
        all = settings.opt_testlist;
        errors = settings.opt_testlisterr;
    }
    return all ? 2 : errors ? 1 : 0;
}

// ---- end of the pass ----

// The note under the posterior listing: the texts of the markers that were used.
TextHandle listing_note() {
    const ClassifyState* cs = classify_state();
    // The flagged texts are packed in the fixed order misclassified, Other, tie, and unused slots
    // get kTextUnusedNote's text.
    const int32_t flagged[3][2] = {
        {cs->note_misclassified, kTextMisclassified}, {cs->note_other, kTextNoteOther}, {cs->note_tie, kTextTie}};
    TextHandle texts[3];
    int32_t n = 0;
    for (const auto& f : flagged) {
        if (f[0]) texts[n++] = host_text_msg(0, f[1]);
    }
    // With no marker used, there is no note.
    if (n == 0) return nullptr;
    for (int32_t k = n; k < 3; ++k) texts[k] = host_text_msg(0, kTextUnusedNote);
    static constexpr char kFormat[] = "%k%n%k%n%k";
    // The length passed, 4n - 2, covers the format up to the n-th %k: 2 characters for one text, 6
    // for two, 10 for all three.
    return host_text_fmt(kFormat, 4 * n - 2, texts[0], texts[1], texts[2]);
}

void close_listing() {
    ProcState* ps = proc_state();
    ClassifyPass* pass = classify_pass();
    // list_open is cleared first, so the listing is never closed twice, even when the table was
    // never begun.
    pass->list_open = 0;
    if (ps->table_object == nullptr) return;  // the listing could not be begun
    const TextHandle note = listing_note();
    // The rows are ended before the table is output with the note after it. The handles are then
    // dropped, and the titles from 2 on are cleared.
    host_obj_call(ps->table_object, nullptr, kObjRowsEnd, 0, nullptr);
    ObjAttr out[2] = {};
    out[0].id = kAttrSlot;
    out[0].type = kAttrObject;
    out[0].value.p = ps->template_handle;
    out[1].id = kAttrAfterTable;
    out[1].type = kAttrHandle;
    out[1].value.p = note;
    host_obj_call(ps->output_object, nullptr, kObjOutput, 2, out);
    ps->table_object = nullptr;
    ps->template_handle = nullptr;
    ObjAttr titles[2] = {};  // slot 0 is left for the method
    titles[1].id = kAttrClearTitlesFrom;
    titles[1].type = kAttrInt;
    titles[1].value.i = 2;
    host_obj_call(ps->output_object, nullptr, kObjTitles, 2, titles);
}

double row_sum(const double* row, int32_t columns) {
    double sum = 0.0;
    for (int32_t j = 0; j < columns; ++j) sum += row[j];
    return sum;
}

// The class of the group whose formatted value is `value`, or null.
const ClassNode* class_with_value(const char* value) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        // The comparison covers the full formatted width including blanks, and the first matching
        // class in list order is returned.
        if (std::memcmp(class_node_key(node), value, static_cast<size_t>(settings.class_fmt_width)) == 0) return node;
    }
    return nullptr;
}

// Row labels of a test-class value that no class of the group has: the value as a variable
// name and the value itself, without the leading blanks every class value has.
void label_unknown_row(const char* value, int32_t row) {
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const int32_t w = settings.class_fmt_width;
    int32_t skip = 0;
    while (skip < settings.class_lead_blanks && skip < w && value[skip] == ' ') ++skip;
    const int32_t kept = rt_strip_len(value + skip, w - skip);
    char name[kNameWidth];
    rt_copy_pad(value + skip, kept, name, sizeof name);
    host_valid_varname(0, name, sizeof name);
    cs->row_name_texts[row] = host_text_lit(name, sizeof name);
    cs->row_value_texts[row + 1] = host_text_lit(value + skip, w - skip);
    cs->sum_label_width = rt_imax(cs->sum_label_width, kept);
}

// The test-class entries in key order become the summary rows of the test pass.
bool make_test_class_rows() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    ClassifyPass* pass = classify_pass();
    const int32_t c = ps->nclasses;
    const int32_t w = settings.class_fmt_width;
    const int64_t row = c + 2;
    // The set becomes a list in key order, and rows are numbered along it. Each row's prior is
    // that of the class with the same formatted value, or 0 for a value no class has.
    host_set_to_list(&pass->test_class_set);
    TestClassEntry* const first = reinterpret_cast<TestClassEntry*>(pass->test_class_set);
    int32_t r = 0;
    for (TestClassEntry* e = first; e != nullptr; e = e->next) {
        e->row = r++;
        const ClassNode* node = class_with_value(test_entry_key(e));
        e->prior = node != nullptr ? node->prior : 0.0;
    }
    cs->sum_nrows = r;

    AllocGroup rows;
    cs->row_priors = rows.take<double>(ps->pass_pool, r + 1);
    cs->row_fmt_values = rows.take<char>(ps->pass_pool, static_cast<int64_t>(r) * w);
    // sum_counts gets a row r only when an unknown row was seen; it then holds miss_row_counts.
    // sum_post and row_totals always have r + 1 and r + 2 entries.
    cs->sum_counts = rows.take<double>(ps->pass_pool, row * (r + (cs->unknown_row_seen ? 1 : 0)));
    cs->row_value_texts = rows.take<TextHandle>(ps->pass_pool, r + 3);
    cs->row_name_texts = rows.take<TextHandle>(ps->pass_pool, r);
    if (settings.opt_posterr) {
        cs->sum_post = rows.take<double>(ps->pass_pool, row * (r + 1));
        cs->row_totals = rows.take<double>(ps->pass_pool, r + 2);
    }
    if (rows.failed()) return false;

    for (TestClassEntry* e = first; e != nullptr; e = e->next) {
        const int32_t i = e->row;
        const char* value = test_entry_key(e);
        cs->row_priors[i] = e->prior;
        std::memcpy(cs->row_fmt_values + static_cast<int64_t>(i) * w, value, static_cast<size_t>(w));
        const ClassNode* node = class_with_value(value);
        if (node != nullptr) {
            cs->row_name_texts[i] = ps->class_name_texts[node->class_index];
            cs->row_value_texts[i + 1] = ps->class_value_texts[node->class_index];
        } else {
            label_unknown_row(value, i);
        }
        // Only c + 1 counts are copied, so the last of the row's c + 2 columns stays zero.
        // row_totals[r + 1] accumulates from the zero-filled block into the grand total.
        std::memcpy(cs->sum_counts + i * row, e->counts, sizeof(double) * static_cast<size_t>(c + 1));
        if (settings.opt_posterr) {
            std::memcpy(cs->sum_post + i * row, e->post_sums, sizeof(double) * static_cast<size_t>(c + 1));
            cs->row_totals[i] = row_sum(e->counts, c + 1);
            cs->row_totals[r + 1] += cs->row_totals[i];
        }
    }
    if (cs->unknown_row_seen) {
        std::memcpy(cs->sum_counts + r * row, pass->miss_row_counts, sizeof(double) * static_cast<size_t>(c + 1));
    }
    return true;
}

// The labels of the missing-class row, the total row and the priors row.
void label_fixed_rows() {
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    // For a test pass with known classes, r is set by make_test_class_rows, so that must run
    // first.
    const int32_t r = cs->sum_nrows;
    if (settings.class_type == kVarNumeric) {
        // A numeric CLASS labels the missing-class row with the missing value printed by %g, a
        // character CLASS with a single blank.
        cs->row_value_texts[0] = host_text_fmt("%g", 2, rt_host_missing());
    } else {
        cs->row_value_texts[0] = host_text_lit(" ", 1);
    }
    cs->row_value_texts[r + 1] = host_text_msg(0, kTextTotal);
    cs->row_value_texts[r + 2] = host_text_msg(0, kTextPriors);
}

// POSTERR row totals of a calibration pass, the extra row included.
void calibration_row_totals() {
    const ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    const int32_t c = ps->nclasses;
    const int32_t r = cs->sum_nrows;
    double all = 0.0;
    // All r + 1 rows are summed, the extra row r included, each over its first c + 1 columns; for
    // c = 3 that is 4 rows of 4 values. The grand total goes to entry r + 1.
    for (int32_t i = 0; i <= r; ++i) {
        cs->row_totals[i] = row_sum(cs->sum_counts + static_cast<int64_t>(i) * (c + 2), c + 1);
        all += cs->row_totals[i];
    }
    cs->row_totals[r + 1] = all;
}

}  // namespace

int32_t txm_classify_begin(HostDataSet* /*data_set*/, char pass_code) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    ClassifyPass* pass = classify_pass();
    NparState* np = npar_state();
    const NparState& npar = npar_settings();

    // The previous pass's pools are deleted here, since pass_pool outlives the end of its pass for
    // the summary tables.
    delete_pool(&ps->pass_pool);
    delete_pool(&pass->pool);
    ps->pass_pool = host_pool_create(kPoolFirstSize, kPoolExtension, kPoolCreateWork);
    pass->pool = host_pool_create(kPoolFirstSize, kPoolExtension, kPoolCreateWork);
    if (ps->pass_pool == nullptr || pass->pool == nullptr) {
        host_mem_shortage(0);
        return memory_stop();
    }

    pass->unclassifiable_seen = 0;
    // An observation with a missing or unknown actual class met by an earlier pass of the
    // group must not add an empty row to this pass's summary.
    cs->unknown_row_seen = 0;
    pick_data_sets(pass, pass_code);
    // k-NN searches ask for a weight of k, and one more in a cross-validation pass; the other
    // estimators ask for 0.
    np->search.wanted_weight =
        settings.opt_knn ? static_cast<double>(npar.k) + (pass_code == kPassCrossvalidation ? 1.0 : 0.0) : 0.0;
    cs->sum_ncols = ps->nclasses;
    // Test-class entries are the key offset plus a formatted value, and the set starts empty for
    // each test pass.
    if (is_test_pass(pass_code) && classify.test_classes_known) {
        pass->test_entry_size = kTestEntryKeyOffset + settings.class_fmt_width;
        pass->test_class_set = nullptr;
    }
    if (!allocate_class_arrays(pass_code)) return 1;
    // The normal-theory scores begin only after the class arrays exist, and a failure there has
    // already been reported.
    if (classify.method == Method::normal && txm_pooled_scores_begin() != 0) return 1;
    copy_class_values(pass_code);
    // The cross-validation check applies only to within-class matrices, not when the covariance is
    // pooled.
    if (pass_code == kPassCrossvalidation && !ps->pooled && !cross_validation_possible()) return 1;

    pass->obs_counter = 0;
    std::memset(ps->class_fmt_buf, ' ', static_cast<size_t>(settings.class_fmt_width));
    // Under NOPRINT the note flags, listing mode and table handles are left untouched.
    if (settings.opt_noprint) return 0;
    cs->note_misclassified = 0;
    cs->note_other = 0;
    cs->note_tie = 0;
    pass->list_mode = listing_mode(pass_code);
    pass->list_open = 0;
    ps->table_object = nullptr;
    ps->template_handle = nullptr;
    return 0;
}

int32_t txm_classify_end(HostDataSet* /*data_set*/, char pass_code) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    ClassifyPass* pass = classify_pass();
    const NparState& npar = npar_settings();

    // The no-density message is issued at most once per pass, only for kernel estimates (not k-NN,
    // kernel other than 'N') that met an unclassifiable observation.
    if (classify.method == Method::npar && !settings.opt_knn && pass->unclassifiable_seen && npar.kernel != 'N') {
        host_msg_issue(kTxmCatalogue, is_test_pass(pass_code) ? kMsgNoDensityTest : kMsgNoDensity);
    }
    // The listing is closed before the summary rows are made.
    if (pass->list_open) close_listing();

    if (is_test_pass(pass_code)) {
        if (classify.test_classes_known) {
            if (!make_test_class_rows()) return 1;
        } else if (settings.opt_posterr) {
            // A test pass without known classes has one row, whose POSTERR total is summed here.
            cs->row_totals[0] = row_sum(cs->sum_counts, ps->nclasses + 1);
        }
    }
    // Only a test pass without known test classes reaches here with no row labels; it needs
    // sum_nrows + 3 entries.
    if (cs->row_value_texts == nullptr) {
        AllocGroup texts;
        cs->row_value_texts = texts.take<TextHandle>(ps->pass_pool, cs->sum_nrows + 3);
        if (texts.failed()) return 1;
    }
    label_fixed_rows();
    if (!is_test_pass(pass_code) && settings.opt_posterr) calibration_row_totals();
    // Only the observation pool goes; pass_pool stays for the summary tables until the next pass
    // or the main routine deletes it.
    delete_pool(&pass->pool);
    return 0;
}
