// The homogeneity test of the class covariance matrices (see homogeneity.h).
//
// With c classes of n(i) observations, p variables and nu = N - c:
//     V = (1 - rho) (nu ln|S| - sum over i of (n(i) - 1) ln|S(i)|),
//     rho = (sum 1/(n(i) - 1) - 1/nu) (2p^2 + 3p - 1) / (6 (p + 1) (c - 1)),
// chi-square with (c - 1) p (p + 1) / 2 degrees of freedom; a V below 0 by rounding is 0.
// The degrees of freedom are formed in 64 bits; beyond the 32 bits of the chi-square tail, or
// where the tail cannot be computed, the p-value is missing. A missing p-value cannot show
// homogeneity, so the class matrices are used, and the log and the listing say why (not that
// the value is significant).
#include "analysis/homogeneity.h"

#include "analysis/table_support.h"
#include "host/bridges.h"
#include "host/objcall.h"
#include "host/rt_math.h"
#include "proc/class_node.h"
#include "proc/procstate.h"
#include "prob/gamma.h"

namespace {

constexpr int32_t kTextHeading = 99, kTextHomogeneityLabel = 394;
constexpr int32_t kTextPooledUsed = 113, kTextWithinUsed = 114, kTextDistribution = 115;
constexpr int32_t kTextNoPValue = 950;
constexpr int32_t kMsgNoPValue = 951;
constexpr int32_t kBlankLine = 494;

struct ChiSquare {
    double value;        // V, at least 0
    double df;           // (c - 1) p (p + 1) / 2, a whole number
    double probability;  // upper tail; missing when it cannot be computed
};

ChiSquare chi_square() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    const double p = settings.nvar;
    const double nu = ps->pooled_df;
    double s1 = 0, s2 = 0;
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        s1 += 1.0 / node->freq_df;
        s2 += node->freq_df * node->log_det;
    }
    const double rho = (s1 - 1.0 / nu) * (2.0 * p * p + 3.0 * p - 1.0) / (6.0 * (p + 1.0) * ps->between_df);
    double v = (1.0 - rho) * (nu * cs->pooled_logdet - s2);
    if (v < 0.0) v = 0.0;
    const int64_t df = static_cast<int64_t>(ps->between_df) * ps->packed_count;
    const double probability = df <= INT32_MAX ? prb_chisq_tail(v, static_cast<int32_t>(df)) : rt_module_missing();
    return {v, static_cast<double>(df), probability};
}

// The sentence under the table: the decision and what it rests on.
TextHandle decision_text(const ChiSquare& chi, double slpool) {
    if (rt_is_missing(chi.probability)) return host_text_msg_arg(0, kTextNoPValue);
    return host_text_msg_arg(0, slpool < chi.probability ? kTextPooledUsed : kTextWithinUsed, slpool);
}

// A line of a formula note; the blank-line text has no characters of its own.
TextHandle formula_line(int32_t number) { return host_text_msg_arg(0, number); }

void formula_note(const char* name, const int32_t (&lines)[8], int32_t count) {
    TextHandle h[8] = {};
    for (int32_t i = 0; i < count; ++i) h[i] = formula_line(lines[i]);
    const char* format = count == 8 ? "%k%n%k%n%k%n%k%n%k%n%k%n%k%n%k%n" : "%k%n%k%n%k%n%k%n%k%n%k%n";
    const TextHandle text = host_text_fmt(format, -1, h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7]);
    AttrList a;
    a.lit(kAttrName, name).chr(kAttrAlignment, 'c').int13(kAttrFormulaMark, 1).handle(kAttrTextBody, text);
    a.send(proc_state()->output_object, kObjNote);
}

void print_test(const ChiSquare& chi, double slpool) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    txm_set_title2(txm_text(kTextHeading));
    txm_end_heading();
    if (!settings.opt_plain_notes) txm_style_begin("MONOSPACE");
    formula_note("Formula25Note", {470, kBlankLine, 471, kBlankLine, 472, kBlankLine, 473, kBlankLine}, 8);
    formula_note("Formula26Note", {474, 475, 476, 477, 478, kBlankLine}, 6);
    formula_note("Formula27Note", {479, 480, 481, 482, kBlankLine, 483}, 6);
    formula_note("Formula28Note", {484, 485, 486, 487, 488, 489, kBlankLine, 490}, 8);
    if (!settings.opt_plain_notes) txm_style_end();

    double value = chi.value, probability = chi.probability, df = chi.df;
    AttrList create = txm_table_attrs("ChiSq", txm_text(kTextHomogeneityLabel));
    txm_table_create(create);
    txm_column(kCellDouble, "ChiSq", &value);
    txm_column(kCellDouble, "DF", &df);
    txm_column(kCellDouble, "ProbChiSq", &probability);
    txm_columns_end();
    txm_table_bind("Quan.Taxomap.ChiSq", nullptr);
    txm_table_row();

    const TextHandle decision = decision_text(chi, slpool);
    AttrList block;
    block.text(kAttrClass, "template").text(kAttrKind, "title").object(kAttrCreated);
    block.handle(kAttrTextBody, host_text_fmt("%3.64a%k%n%k", -1, decision, txm_text(kTextDistribution)));
    block.num(kAttrHost371, 0).chr(kAttrAlignment, 'l');
    block.send(ps->output_object, kObjCreate);
    void* text_block = block[2].value.p;
    txm_table_finish(text_block);
    if (text_block != nullptr) host_obj_end(text_block);
    txm_clear_titles2();
}

}  // namespace

int32_t txm_cov_homogeneity_test() {
    const double slpool = classify_settings().slpool;
    const ChiSquare chi = chi_square();
    txm_set_pooling(chi.probability > slpool ? TxmPooling::kPooled : TxmPooling::kWithinClass);
    if (rt_is_missing(chi.probability)) host_msg_issue(kTxmCatalogue, kMsgNoPValue, chi.value, chi.df);
    if (txm_printing()) print_test(chi, slpool);
    return 0;
}
