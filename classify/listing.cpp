// The classification listing (see classify/listing.h): the two heading lines of a pass's table
// group, the notes that give the formulas of the method, and the Posteriors table whose rows
// the per-observation pass adds. The cells of that table point at the pass's listing buffers
// (ClassifyPass from_text, into_text, list_marker, obs_counter, the ID value and
// ClassifyState::class_posteriors), so each row shows the values of its own observation.
#include "classify/listing.h"

#include "analysis/table_support.h"
#include "host/bridges.h"
#include "host/rt_text.h"
#include "proc/class_node.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

// Text numbers of the procedure's catalogue.
constexpr int32_t kTextHeadCalibration = 2;  // +1 for the summary; with the data set's two name parts
constexpr int32_t kTextHeadTest = 4;
constexpr int32_t kTextPassResub = 10;       // +1 for the summary
constexpr int32_t kTextPassCross = 12;
constexpr int32_t kTextPassTest = 14;
constexpr int32_t kTextOneNeighbour = 16, kTextNeighbours = 17;
constexpr int32_t kTextKernelNormal = 18, kTextKernelUniform = 19;
constexpr int32_t kTextKernelEpanechnikov = 300, kTextKernelBiweight = 301, kTextKernelTriweight = 302;
constexpr int32_t kTextLinear = 20, kTextQuadratic = 21;
constexpr int32_t kTextGenDist = 22, kTextDist = 23, kTextPostProb = 24;
constexpr int32_t kTextPropObs = 25, kTextPropObsEnd = 26, kTextPropObsNeigh = 27, kTextPropObsRad = 28;
constexpr int32_t kTextPooledMetric = 491, kTextClassMetric = 307;
constexpr int32_t kTextNormalRadius = 458, kTextKernelSupport = 462, kTextKernelSum = 463;
constexpr int32_t kTextObs = 125, kTextInto = 127, kTextPosteriorsTitle = 382;

// Kinds of the notes under the method (kAttrNoteKind).
constexpr int32_t kNoteKindDistance = 6;
constexpr int32_t kNoteKindPosterior = 7;

constexpr int32_t kMaxIdMinWidth = 30;

bool is_test(char pass_code) { return pass_code == kPassTest; }

void* output_object() { return proc_state()->output_object; }

// Texts a, b (and c when not null) on consecutive lines.
TextHandle lines(TextHandle a, TextHandle b, TextHandle c = nullptr) {
    // The format is cut by length, not by text: with two texts the length is 4 × 2 − 2 = 6, so
    // only "%k%n%k" is used and the third argument is ignored; with three texts the length is 10,
    // which is the whole format.
    static constexpr char kFormat[] = "%k%n%k%n%k";
    const int32_t n = c != nullptr ? 3 : 2;
    return host_text_fmt(kFormat, 4 * n - 2, a, b, c);
}

// Texts a, b (and c when not 0) of the catalogue on consecutive lines.
TextHandle lines(int32_t a, int32_t b, int32_t c = 0) {
    // A zero third number passes null to the handle overload, which then builds two lines instead
    // of three.
    return lines(txm_text(a), txm_text(b), c != 0 ? txm_text(c) : nullptr);
}

void title_line3(TextHandle text) {
    AttrList a;
    a.unfilled().num(kAttrTitleLine, 3).num(kAttrTitleMode, -1).handle(kAttrTextBody, text);
    a.send(output_object(), kObjTitles);
}

// The method part of the second heading line; K is every text's insert.
int32_t method_text() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const NparState& npar = npar_settings();
    // Normal theory picks the text by covariance alone: pooled gives the linear text, within-class
    // gives the quadratic one. The nonparametric methods check k-nearest-neighbour before the
    // kernel letter.
    if (classify_settings().method == Method::normal) return ps->pooled ? kTextLinear : kTextQuadratic;
    if (settings.opt_knn) return npar.k == 1 ? kTextOneNeighbour : kTextNeighbours;
    switch (npar.kernel) {
        case 'N': return kTextKernelNormal;
        case 'U': return kTextKernelUniform;
        case 'E': return kTextKernelEpanechnikov;
        case 'B': return kTextKernelBiweight;
        // Any letter other than N, U, E or B, including T, names the triweight kernel here.
        // kernel_notes, by contrast, writes no profile note for letters it does not know.
        default: return kTextKernelTriweight;
    }
}

int32_t pass_text(char pass_code, char kind) {
    // Only kind 'S' selects the summary text, which is the next number (for example 12 becomes
    // 13). Every other kind gets the base text of the pass.
    const int32_t summary = kind == 'S' ? 1 : 0;
    if (pass_code == kPassResubstitution) return kTextPassResub + summary;
    if (pass_code == kPassCrossvalidation) return kTextPassCross + summary;
    return kTextPassTest + summary;
}

// ---- the notes of the method ----

void note(const char* name, TextHandle text, bool formula, int32_t kind = 0) {
    AttrList a;
    a.lit(kAttrName, name).chr(kAttrAlignment, 'c').num(kAttrHost371, 1);
    // The formula mark and the note kind are set only when asked for. A zero kind leaves the
    // attribute out entirely.
    if (formula) a.int13(kAttrFormulaMark, 1);
    if (kind != 0) a.num(kAttrNoteKind, kind);
    a.handle(kAttrTextBody, text);
    a.send(output_object(), kObjNote);
}

TextHandle posterior_note_text() {
    const ProcState& settings = proc_settings();
    // The class variable's name is the message's insert, so the note names the caller's CLASS
    // variable.
    return host_text_msg_arg(0, kTextPostProb, settings.class_name_len, settings.class_name);
}

// The distance of the normal-theory criterion: by pass (cross-validation leaves the
// observation out), covariance (pooled or within-class) and priors (equal or not).
void normal_notes(char pass_code) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    struct Formula {
        const char* name;
        int32_t first_text;  // three consecutive texts
    };
    // [cross-validation][within-class][other priors]
    static constexpr Formula kFormulas[2][2][2] = {
        {{{"Formula9Note", 503}, {"Formula10Note", 500}}, {{"Formula11Note", 509}, {"Formula12Note", 506}}},
        {{{"Formula13Note", 515}, {"Formula14Note", 512}}, {{"Formula15Note", 521}, {"Formula16Note", 518}}},
    };
    // The index is pass, then covariance, then priors. For example, resubstitution with
    // within-class covariance and unequal priors selects kFormulas[0][1][1], so Formula12Note is
    // built from texts 506, 507 and 508.
    const Formula& f =
        kFormulas[pass_code == kPassCrossvalidation][ps->pooled ? 0 : 1][settings.opt_priors_equal ? 0 : 1];
    note("GenDistNote", txm_text(kTextGenDist), false, kNoteKindDistance);
    note(f.name, lines(f.first_text, f.first_text + 1, f.first_text + 2), true, kNoteKindDistance);
    // Unlike in npar_notes, the normal-theory posterior note is sent without a note kind.
    note("PostProbNote", posterior_note_text(), false);
    note("Formula17Note", lines(442, 443, 444), true);
}

void neighbour_notes() {
    const NparState& npar = npar_settings();
    if (npar.k == 1) {
        note("PropObsNeighNote", lines(kTextPropObsNeigh, kTextPooledMetric), true);
    } else {
        // The buffer's ninth byte stays zero, so the eight characters written by host_int_text end
        // as a string. The loop then skips the leading blanks, and k is inserted between the two
        // texts without padding.
        char digits[9] = {};
        host_int_text(npar.k, 8, digits);
        const char* k = digits;
        while (*k == ' ') ++k;
        static constexpr char kFormat[] = "%k%8s%n%k";
        note("PropObsNote",
             host_text_fmt(kFormat, sizeof kFormat - 1, txm_text(kTextPropObs), k, txm_text(kTextPropObsEnd)), true);
    }
    note("Formula21Note", lines(454, 455), true);
}

// A catalogue text that ends in "R=", followed by the radius's value.
TextHandle with_radius(int32_t text) {
    // The radius is formatted with %g directly after the catalogue text.
    static constexpr char kFormat[] = "%k%g";
    return host_text_fmt(kFormat, sizeof kFormat - 1, txm_text(text), npar_settings().r);
}

// A bounded kernel's profile `text`, its support up to the radius and the density's sum.
TextHandle kernel_profile_lines(int32_t text) {
    return lines(txm_text(text), with_radius(kTextKernelSupport), txm_text(kTextKernelSum));
}

// The kernel notes; a kernel letter the procedure does not know has none.
void kernel_notes() {
    const ProcState* ps = proc_state();
    switch (npar_settings().kernel) {
        case 'U':
            // The uniform kernel takes its metric text from the covariance choice. It shares
            // Formula21Note with the nearest-neighbour notes and returns before Formula24Note.
            note("PropObsRadNote", lines(kTextPropObsRad, ps->pooled ? kTextPooledMetric : kTextClassMetric), true);
            note("Formula21Note", lines(454, 455), true);
            return;
        case 'N': note("Formula22Note", lines(txm_text(456), txm_text(457), with_radius(kTextNormalRadius)), true); break;
        case 'E': note("Formula23Note", kernel_profile_lines(461), true); break;
        case 'B': note("Formula23Note", kernel_profile_lines(460), true); break;
        case 'T': note("Formula23Note", kernel_profile_lines(459), true); break;
        default: return;
    }
    // Only the normal, Epanechnikov, biweight and triweight kernels reach this closing note.
    note("Formula24Note", lines(464, 465), true);
}

void npar_notes() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const bool within = !ps->pooled;
    note("DistNote", txm_text(kTextDist), false, kNoteKindDistance);
    switch (classify_settings().metric) {
        // A within-class covariance adds a third line to the full and diagonal metric formulas.
        // The identity metric has the same two lines either way.
        case Metric::full: note("Formula18Note", within ? lines(445, 446, 447) : lines(445, 446), true); break;
        case Metric::diagonal: note("Formula19Note", within ? lines(448, 449, 450) : lines(448, 449), true); break;
        case Metric::identity: note("Formula20Note", lines(451, 452), true); break;
    }
    // In the nonparametric branch the posterior note carries kNoteKindPosterior. The distance note
    // above carries kNoteKindDistance.
    note("PostProbNote", posterior_note_text(), false, kNoteKindPosterior);
    if (settings.opt_knn) {
        neighbour_notes();
    } else {
        kernel_notes();
    }
}

// ---- the Posteriors table ----

// Digits of the observation number for a data set of n observations.
int32_t obs_digits(int64_t n) {
    // A count that is not positive gets the widest column. Otherwise the width grows with n from
    // at least 3 digits: for example, n = 1500 gives 4.
    if (n <= 0) return 7;
    if (n <= 999) return 3;
    if (n <= 9999) return 4;
    if (n <= 99999) return 5;
    if (n <= 999999) return 6;
    return 7;
}

void id_column(HostDataSet* data_set, char pass_code) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    ClassifyPass* pass = classify_pass();
    const bool test = is_test(pass_code);
    // A test pass looks at the TESTID variable and any other pass looks at ID. Without one, the
    // column shows the observation counter instead.
    const bool has_id = test ? classify.testid_count > 0 : settings.id_count > 0;
    AttrList a;
    if (has_id) {
        HostVarDesc d{};
        host_var_info(data_set, test ? classify.testid_num : classify.id_num, &d);
        const int32_t w = test ? classify.testid_width : classify.id_width;
        // The minimum width is 8 up to a width of 8. Beyond that it is min(30, max(min(w, 12), (w
        // + 2) / 3)). For example, w = 20 gives max(12, 7) = 12, w = 60 gives 20, and w = 100
        // gives 34, capped at 30.
        const int32_t min_width = w <= 8 ? 8 : rt_imin(kMaxIdMinWidth, rt_imax(rt_imin(w, 12), (w + 2) / 3));
        const TextHandle name = host_text_lit(d.name, d.name_len);
        // The cell reads cs->id_value_buf, so each row shows whatever ID value the pass has placed
        // there before the row is added.
        a.num(kAttrColumnKind, kCellChars).lit(kAttrName, "Id").pointer(kAttrCellBuffer, kAttrBuffer, cs->id_value_buf);
        a.num(kAttrFieldWidth, w).num(kAttrWidth, w);
        a.dyn_chr("Just", d.right_just ? 'r' : 'l').dyn_num("MinWidth", min_width).dyn_num("MaxWidth", w);
        a.dyn_handle("Header", name).dyn_handle("VarName", name);
    } else {
        int64_t n = 0;
        host_ds_attr(data_set, kDsAttrObsCount, &n);
        const int32_t digits = obs_digits(n);
        a.num(kAttrColumnKind, kCellInteger).lit(kAttrName, "Id");
        // The cell points at the pass's counter, so each row prints the counter's value at the
        // time the row is added.
        a.pointer(kAttrCellBuffer, kAttrBuffer, &pass->obs_counter);
        a.num(kAttrWidth, digits).num(kAttrDecimals, 99);
        a.dyn_chr("Just", settings.class_just).dyn_num("MinWidth", digits).dyn_num("MaxWidth", digits);
        a.dyn_handle("Header", txm_text(kTextObs)).dyn_handle("VarName", txm_lit("Obs"));
    }
    a.send(ps->table_object, kObjColumn);
}

// The actual class: the CLASS value for calibration data, the TESTCLASS value for test data.
void from_column(char pass_code) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    const ClassifyPass* pass = classify_pass();
    const bool test = is_test(pass_code);
    const TextHandle name =
        test ? host_text_lit(classify.testclass_name, classify.testclass_name_len) : txm_class_name_text();
    const int32_t name_len = test ? classify.testclass_name_len : settings.class_name_len;
    const int32_t width = test ? settings.class_fmt_width : settings.class_text_width;
    // Calibration text skips the class's leading blanks and uses the class text width. Test text
    // is taken from its start at the formatted width.
    const char* text = test ? pass->from_text : pass->from_text + settings.class_lead_blanks;
    AttrList a;
    a.num(kAttrColumnKind, kCellChars).lit(kAttrName, "From").pointer(kAttrCellBuffer, kAttrBuffer, text);
    a.num(kAttrFieldWidth, width).num(kAttrWidth, width);
    a.dyn_handle("FromVarName", host_text_fmt("From%k", -1, name)).dyn_handle("ClassVarName", name);
    a.dyn_chr("ClassJust", settings.class_just).dyn_num("MinimumWidth", settings.class_row_label_width);
    // The column may widen up to the largest of the row-label width, the field width and the
    // name's length.
    a.dyn_num("MaximumWidth", rt_imax(settings.class_row_label_width, rt_imax(width, name_len)));
    a.dyn_int13("PrintIt", 1);
    a.send(ps->table_object, kObjColumn);
}

void into_column() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyPass* pass = classify_pass();
    const TextHandle name = txm_class_name_text();
    // The field is wide enough for the longer of the other-class label and the class text. Its
    // minimum width is at least 8.
    const int32_t width = rt_imax(pass->other_label_len, settings.class_text_width);
    const int32_t min_width = rt_imax(8, rt_imax(settings.class_row_label_width, pass->other_label_len));
    AttrList a;
    a.num(kAttrColumnKind, kCellChars)
        .lit(kAttrName, "Into")
        .handle(kAttrLabel, host_text_msg_arg(0, kTextInto, settings.class_name_len, settings.class_name));
    // As in the From column, the leading blanks of the class text are skipped.
    a.pointer(kAttrCellBuffer, kAttrBuffer, pass->into_text + settings.class_lead_blanks).num(kAttrFieldWidth, width);
    a.num(kAttrWidth, width);
    a.dyn_handle("FromVarName", host_text_fmt("Into%k", -1, name)).dyn_handle("ClassVarName", name);
    a.dyn_chr("ClassJust", settings.class_just).dyn_num("MinimumWidth", min_width);
    a.dyn_num("MaximumWidth", rt_imax(min_width, settings.class_text_width));
    a.dyn_int13("PrintIt", 0);
    a.send(ps->table_object, kObjColumn);
}

void posterior_columns() {
    const ProcState* ps = proc_state();
    const ClassifyState* cs = classify_state();
    // Each class in class_list order gets one column whose cell is its own slot
    // class_posteriors[class_index]. The columns therefore follow the list order, not the index
    // order.
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        const int32_t i = node->class_index;
        AttrList a;
        a.num(kAttrColumnKind, kCellDouble).handle(kAttrName, ps->class_name_texts[i]);
        a.handle(kAttrLabel, ps->class_value_texts[i]);
        a.pointer(kAttrCellBuffer, kAttrBuffer, cs->class_posteriors + i).lit(kAttrTemplate, "Posterior");
        a.lit(kAttrFormat, "6.4");
        a.send(ps->table_object, kObjColumn);
    }
}

TextHandle posteriors_table(HostDataSet* data_set, char pass_code) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    ClassifyPass* pass = classify_pass();
    const char* name = pass_code == kPassResubstitution ? "PostResub"
                       : pass_code == kPassCrossvalidation ? "PostCrossVal"
                                                           : "PostTestClass";
    AttrList create = txm_table_attrs(name, txm_text(kTextPosteriorsTitle));
    txm_table_create(create);
    id_column(data_set, pass_code);
    // The From column appears for calibration passes, and for a test pass only when the test set's
    // classes are known.
    if (!is_test(pass_code) || classify.test_classes_known) from_column(pass_code);
    into_column();
    AttrList marker;
    marker.num(kAttrColumnKind, kCellChars).lit(kAttrName, "Note");
    // A one-character column shows the pass's list_marker for the row.
    marker.pointer(kAttrCellBuffer, kAttrBuffer, &pass->list_marker).num(kAttrFieldWidth, 1);
    marker.send(ps->table_object, kObjColumn);
    posterior_columns();
    // The columns are closed before the template is bound, which follows the create, columns, end,
    // bind order that the table calls here keep.
    txm_columns_end();
    AttrList dyn;
    dyn.dyn_handle("ClassVarName", txm_class_name_text());
    // The posterior width is the class text width clamped to the range 6 to 12. For example, 3
    // gives 6 and 20 gives 12.
    dyn.dyn_num("PostWidth", rt_imin(12, rt_imax(6, settings.class_text_width)));
    dyn.dyn_chr("ClassJust", settings.class_just);
    txm_table_bind("Quan.Taxomap.Posteriors", &dyn);
    // The caller receives the handle that ProcState holds after binding.
    return ps->template_handle;
}

}  // namespace

TextHandle txm_classify_heading(HostDataSet* /*data_set*/, char pass_code, char kind) {
    const ProcState& settings = proc_settings();
    const ClassifyState& classify = classify_settings();
    const bool test = is_test(pass_code);
    // A test pass names the test data set and any other pass names the calibration data. The first
    // part is stripped within 8 characters and the member within kDsMemberNameWidth.
    const char* part1 = test ? classify.test_name1 : settings.data_name1;
    const char* member = test ? classify.test_member : settings.data_member;
    // The message is 2 for calibration and 4 for test, plus 1 for kind 'S': a test summary heading
    // uses message 5.
    const int32_t number = (test ? kTextHeadTest : kTextHeadCalibration) + (kind == 'S' ? 1 : 0);
    const TextHandle first =
        host_text_msg_arg(0, number, rt_strip_len(part1, 8), part1, rt_strip_len(member, kDsMemberNameWidth), member);
    txm_set_title2(first);
    // npar_settings().k is passed to every method text, even those that do not use it.
    const TextHandle method = host_text_msg_arg(0, method_text(), npar_settings().k);
    title_line3(host_text_fmt("%k %k", -1, txm_text(pass_text(pass_code, kind)), method));
    txm_end_heading();
    return first;
}

TextHandle txm_posterior_listing(HostDataSet* data_set, char pass_code, int32_t flag) {
    const ProcState& settings = proc_settings();
    // Only flag 1 writes the heading (kind 'R') and builds the table. Any other flag writes the
    // notes alone and returns null.
    if (flag == 1) txm_classify_heading(data_set, pass_code, 'R');
    // The notes are set in MONOSPACE unless plain notes are asked for, and the same condition
    // closes the style afterwards.
    if (!settings.opt_plain_notes) txm_style_begin("MONOSPACE");
    if (classify_settings().method == Method::normal) {
        normal_notes(pass_code);
    } else {
        npar_notes();
    }
    if (!settings.opt_plain_notes) txm_style_end();
    return flag == 1 ? posteriors_table(data_set, pass_code) : nullptr;
}
