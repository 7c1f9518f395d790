// Squared distances between class means (see distances.h).
//
// D(k, l) is the distance from the mean of class l to class k: d = mean(l) - mean(k) in stored
// units, and a class-specific matrix is class k's. The F statistic of a pooled Mahalanobis
// distance is (N + 1 - p - c) / (p (N - c)) x W(k) W(l) / (W(k) + W(l)) x D(k, l).
#include "analysis/distances.h"

#include <cstring>

#include "analysis/heap.h"
#include "analysis/table_support.h"
#include "host/bridges.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "host/sizes.h"
#include "matrix/vector_kernels.h"
#include "matrix/zma.h"
#include "prob/beta.h"
#include "proc/class_node.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kMsgSingularNoF = 80;
constexpr int32_t kTextDistanceGroup = 370;
constexpr int32_t kTextPairNote = 78, kTextPairGenNote = 76, kTextSingularNote = 79;

// The work arrays, from the heap.
struct Work {
    double* w = nullptr;  // p doubles: work vector of the quadratic forms
    double* r = nullptr;  // c doubles: the cells of the current table row
    double* d = nullptr;  // c x c doubles: D(k, l) at k c + l
};

// d = mean(l) - mean(k), in ProcState::obs_values.
const double* difference(const ClassNode* k, const ClassNode* l) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    // Every call overwrites ProcState::obs_values, so the returned pointer is valid only until the
    // next difference call.
    la_axpy(ps->obs_values, l->means, k->means, settings.nvar, -1.0);
    return ps->obs_values;
}

// d' S d for the packed symmetric matrix S.
double quadratic(int32_t matrix, const double* d, double* w) {
    zmakey(matrix, 'b');
    double q = 0;
    // `w` is p doubles of scratch for la_quad_form. The matrix is bolted only for the read.
    la_quad_form(zmaread(matrix), proc_settings().nvar, d, 1, &q, w, 0);
    zmakey(matrix, 'u');
    return q;
}

// The full-metric matrix of class k: the pooled inverse, or class k's own.
int32_t inverse_of(const ClassNode* k) {
    const ProcState* ps = proc_state();
    // With pooled on, every class uses the same pooled inverse, so D(k, l) equals D(l, k).
    return ps->pooled ? ps->pooled_inverse_matrix : k->inv_matrix;
}

// Sum of d(i)^2 / v(ii) over the usable diagonal of a covariance matrix.
double diagonal_distance(int32_t matrix, const double* d, bool pooled) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    zmakey(matrix, 'b');
    const double* v = zmaread(matrix);
    double sum = 0;
    for (int32_t i = 0; i < settings.nvar; ++i) {
        const double vii = v[i * (i + 1) / 2 + i];
        // Pooled matrices use the zero flags from pooled_covariance. A class matrix drops a
        // variable whose variance is missing or not positive. A dropped variable adds nothing
        // rather than making the sum missing.
        const bool usable = pooled ? ps->pooled_std_flags[i] == 1 : !rt_is_missing(vii) && vii > 0;
        if (usable) sum += d[i] * d[i] / vii;
    }
    zmakey(matrix, 'u');
    return sum;
}

double metric_distance(const ClassNode* k, const ClassNode* l, double* w) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const double* d = difference(k, l);
    // The identity metric falls through to the loop below.
    switch (classify_settings().metric) {
    case Metric::full: return quadratic(inverse_of(k), d, w);
    case Metric::diagonal:
        return ps->pooled ? diagonal_distance(ps->psscp_matrix, d, true) : diagonal_distance(k->cssp_matrix, d, false);
    case Metric::identity: break;
    }
    double sum = 0;
    for (int32_t i = 0; i < settings.nvar; ++i) {
        // Each difference is weighted by total_std before squaring. For d = (2, 1) and total_std =
        // (0.5, 2), the sum is 1 + 4 = 5.
        const double e = d[i] * ps->total_std[i];
        sum += e * e;
    }
    return sum;
}

double& cell(const Work& work, const ClassNode* k, const ClassNode* l) {
    // The index is widened to 64 bits so that k * c cannot overflow for large class counts.
    return work.d[int64_t{k->class_index} * proc_state()->nclasses + l->class_index];
}

// A formula note of three catalogue lines.
void formula_note(const char* name, int32_t a, int32_t b, int32_t c) {
    AttrList n;
    n.handle(kAttrName, name != nullptr ? txm_lit(name) : nullptr).chr(kAttrAlignment, 'c').num(kAttrHost371, 1);
    n.int13(kAttrFormulaMark, 1);
    // The three catalogue lines are joined with %n into one note body. A null name gives a null
    // name handle.
    n.handle(kAttrTextBody, host_text_fmt("%k%n%k%n%k", -1, txm_text(a), txm_text(b), txm_text(c)));
    n.send(proc_state()->output_object, kObjNote);
}

void style_begin() {
    if (!proc_settings().opt_plain_notes) txm_style_begin("MONOSPACE");
}
void style_end() {
    if (!proc_settings().opt_plain_notes) txm_style_end();
}

// All c x c cells are filled, the diagonal included. There d is zero, so each metric gives 0.
void distance_table(Work& work, double* w) {
    const ProcState* ps = proc_state();
    for (const ClassNode* k = ps->class_list; k != nullptr; k = k->next) {
        for (const ClassNode* l = ps->class_list; l != nullptr; l = l->next) {
            cell(work, k, l) = metric_distance(k, l, w);
        }
    }
    style_begin();
    AttrList pair;
    pair.lit(kAttrName, "PairDistNote").chr(kAttrAlignment, 'c').msg(kAttrTextBody, kTextPairNote);
    pair.send(ps->output_object, kObjNote);
    switch (classify_settings().metric) {
    // The third formula line depends on whether the matrix is pooled or class-specific.
    case Metric::full: formula_note("Formula1Note", 400, 401, ps->pooled ? 402 : 403); break;
    case Metric::diagonal: formula_note("Formula2Note", 404, 405, ps->pooled ? 406 : 407); break;
    case Metric::identity: formula_note("Formula3Note", 408, 409, 410); break;
    }
    style_end();
    txm_distance_tables(work.r, work.d, 'D', 0, 0);
}

// The F statistics and their probabilities of the pooled Mahalanobis distances.
void f_tables(Work& work) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    const int32_t p = settings.nvar;
    // The rank of the pooled inverse itself, whatever inverse the group computed last.
    if (cs->pooled_rank != p) {
        AttrList note;
        note.lit(kAttrName, "SingularNote").num(kAttrHost371, 1).msg(kAttrTextBody, kTextSingularNote);
        note.send(ps->output_object, kObjNote);
        host_msg_issue(kTxmCatalogue, kMsgSingularNoF);
        return;
    }
    const double n = ps->freq_used;
    const double ddf = n + 1.0 - p - ps->nclasses;
    // For example, with N = 30, p = 4 and c = 3: ddf = 30 + 1 - 4 - 3 = 24, and factor = 24 / (4 x
    // 27) = 0.222.
    const double factor = ddf / (p * (n - ps->nclasses));
    for (const ClassNode* k = ps->class_list; k != nullptr; k = k->next) {
        for (const ClassNode* l = ps->class_list; l != nullptr; l = l->next) {
            // The distances are changed in place into F values. With weights of 10 and 10 the
            // extra factor is 100 / 20 = 5. The diagonal cells stay 0.
            cell(work, k, l) *= factor * (k->weight_sum * l->weight_sum / (k->weight_sum + l->weight_sum));
        }
    }
    // ddf is cut to an integer only for the title. The tail probabilities below use the exact
    // value.
    txm_distance_tables(work.r, work.d, 'F', p, static_cast<int32_t>(ddf));
    const int64_t cells = int64_t{ps->nclasses} * ps->nclasses;
    // Each F value is replaced in place by its tail probability with p and ddf degrees of freedom,
    // so the 'P' table must come after the 'F' table.
    for (int64_t e = 0; e < cells; ++e) work.d[e] = prb_f_tail(work.d[e], p, ddf);
    txm_distance_tables(work.r, work.d, 'P', 0, 0);
}

void generalized_table(Work& work, double* w) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    for (const ClassNode* k = ps->class_list; k != nullptr; k = k->next) {
        // Only the within-class criterion adds the class log determinant.
        double g = ps->not_pooled ? k->log_det : 0.0;
        // With unequal priors, -2 log prior is added. A prior within the tolerance of zero makes
        // every cell of class k's row missing.
        if (!settings.opt_priors_equal) g = k->prior > kTxmEpsilon ? g - 2.0 * k->log_prior : rt_host_missing();
        for (const ClassNode* l = ps->class_list; l != nullptr; l = l->next) {
            const double q = quadratic(inverse_of(k), difference(k, l), w);
            cell(work, k, l) = rt_is_missing(g) ? rt_host_missing() : q + g;
        }
    }
    style_begin();
    AttrList pair;
    pair.lit(kAttrName, "PairGenDistNote").chr(kAttrAlignment, 'c').num(kAttrHost371, 1);
    pair.msg(kAttrTextBody, kTextPairGenNote);
    pair.num(kAttrNoteKind, ps->nclasses + 12);
    pair.send(ps->output_object, kObjNote);
    const bool equal = settings.opt_priors_equal;
    // The formula note follows the criterion and whether priors are equal. When neither pooled nor
    // not_pooled is set, a note with no name and catalogue entries 0 is sent.
    if (ps->pooled) {
        if (equal) formula_note("Formula1Note", 400, 401, 402);
        if (!equal) formula_note("Formula7Note", 423, 424, 425);
    } else if (ps->not_pooled) {
        if (equal) formula_note("Formula6Note", 420, 421, 422);
        if (!equal) formula_note("Formula8Note", 426, 427, 428);
    } else {
        formula_note(nullptr, 0, 0, 0);
    }
    style_end();
    txm_distance_tables(work.r, work.d, 'G', 0, 0);
}

}  // namespace

void txm_distance_tables(double* row, const double* d, char kind, int32_t ndf, int32_t ddf) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t c = ps->nclasses;
    const int32_t name_len = settings.class_name_len;
    const char* name = settings.class_name;
    const char* table_name = "Dist";
    TextHandle title = nullptr;
    // Only DistGeneralized lowers Required to 1. The other kinds require one row per class.
    int32_t second = 370, required = c;
    switch (kind) {
        case 'F':
            table_name = "DistFValues";
            title = host_text_msg_arg(0, 351, ndf, ddf, name_len, name);
            second = 371;
            break;
        case 'P':
            table_name = "DistProb";
            title = host_text_msg_arg(0, 352, name_len, name);
            second = 372;
            break;
        case 'G':
            table_name = "DistGeneralized";
            title = host_text_msg_arg(0, 81, name_len, name);
            second = 373;
            required = 1;
            break;
        default: title = host_text_msg_arg(0, 82, name_len, name); break;
    }
    AttrList create;
    create.text(kAttrClass, "vrn").text(kAttrKind, "data").object(kAttrCreated).num(kAttrTitleMode, -1);
    create.lit(kAttrName, table_name).msg(kAttrLabel2, second);
    create.handle(kAttrLabel, title);
    txm_table_create(create);
    TextHandle class_text = nullptr;
    AttrList class_var;
    class_var.num(kAttrWidth, settings.class_text_width);
    txm_class_var_props(
        class_var, settings.class_row_label_width,
        rt_imax(rt_imax(settings.class_row_label_width, settings.class_text_width), rt_imin(name_len, 12)));
    class_var.dyn_int13("PrintIt", 1);
    txm_column(kCellHandle, "ClassVar", &class_text, &class_var);
    // One double column per class, bound to row[class_index]. The row loop below fills those cells
    // before each txm_table_row.
    for (const ClassNode* k = ps->class_list; k != nullptr; k = k->next) {
        AttrList column;
        column.num(kAttrColumnKind, kCellDouble).handle(kAttrName, ps->class_name_texts[k->class_index]);
        column.handle(kAttrLabel, ps->class_value_texts[k->class_index]);
        column.pointer(kAttrCellBuffer, kAttrBuffer, &row[k->class_index]);
        column.lit(kAttrTemplate, "Level");
        column.send(ps->table_object, kObjColumn);
    }
    txm_columns_end();
    // strncat is bounded by the space left in the 40-byte buffer. The longest name,
    // "DistGeneralized", gives 28 characters.
    char path[40] = "Quan.Taxomap.";
    std::strncat(path, table_name, sizeof path - std::strlen(path) - 1);
    AttrList dyn;
    dyn.dyn_handle("TitleText", title).dyn_num("Required", required);
    txm_table_bind(path, &dyn);
    // Row l lists, in column k, d[k c + l], the distance from the mean of class l to class k.
    for (const ClassNode* l = ps->class_list; l != nullptr; l = l->next) {
        class_text = ps->class_value_texts[l->class_index];
        for (const ClassNode* k = ps->class_list; k != nullptr; k = k->next)
            row[k->class_index] = d[int64_t{k->class_index} * c + l->class_index];
        txm_table_row();
    }
    txm_table_finish();
}

int32_t txm_class_distances() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t p = settings.nvar, c = ps->nclasses;
    Work work;
    // The sizes go through size_of_array and size_product so that c x c is computed in 64 bits.
    const int64_t w_bytes = size_of_array<double>(p), r_bytes = size_of_array<double>(c),
                  d_bytes = size_product(sizeof(double), c, c);
    work.w = static_cast<double*>(txm_heap_block(w_bytes));
    work.r = static_cast<double*>(txm_heap_block(r_bytes));
    work.d = static_cast<double*>(txm_heap_block(d_bytes));
    // If any of the three blocks is missing, all three are freed, the combined size is reported
    // and return code 116 is raised.
    if (work.w == nullptr || work.r == nullptr || work.d == nullptr) {
        txm_heap_free(work.w);
        txm_heap_free(work.r);
        txm_heap_free(work.d);
        host_mem_shortage(size_sum(w_bytes, r_bytes, d_bytes));
        txm_raise_rc(kRcOutOfMemory);
        return 1;
    }
    const bool printing = txm_printing();
    void* group = printing ? txm_open_group("SquaredDistances", kTextDistanceGroup) : nullptr;
    if (printing && settings.opt_distance) {
        distance_table(work, work.w);
        // F statistics are shown only for the pooled full metric (Mahalanobis).
        if (ps->pooled && classify_settings().metric == Metric::full) f_tables(work);
    }
    // The generalized distances are shown only when the procedure kind is 'D' and SHORT is not
    // given.
    if (printing && !settings.opt_short && settings.proc_kind == 'D') generalized_table(work, work.w);
    txm_close_group(group);
    txm_heap_free(work.w);
    txm_heap_free(work.r);
    txm_heap_free(work.d);
    return 0;
}
