// The listings' texts of a classification pass (see classify/obs_listing.h).
#include "classify/obs_listing.h"

#include <cstring>

#include "classify/listing.h"
#include "host/bridges.h"
#include "host/objcall.h"
#include "host/rt_text.h"
#include "proc/procstate.h"

namespace {

// The formatted value of class index `index`, from the group's table of formatted class values,
// which holds class_fmt_width characters per class in class-index order; the index must be below
// nclasses.
const char* class_value(int32_t index) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    return ps->class_fmt_values + static_cast<int64_t>(index) * settings.class_fmt_width;
}

// The From text of a test observation with a known test class.
void test_from_text(char* from) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int32_t w = settings.class_fmt_width;
    const int32_t lead = settings.class_lead_blanks;
    const char* value = ps->class_fmt_buf;
    const int32_t tail = lead + settings.class_text_width;
    // When the bound value has blanks in its leading class_lead_blanks positions and beyond lead +
    // class_text_width, the w - lead characters after the lead are copied as they stand. Otherwise
    // all w characters are copied and then left-justified.
    if (rt_all_equal_char(' ', value, lead) && rt_all_equal_char(' ', value + tail, w - tail)) {
        std::memcpy(from, value + lead, static_cast<size_t>(w - lead));
    } else {
        std::memcpy(from, value, static_cast<size_t>(w));
        rt_justify(from, w, 'L');
    }
}

}  // namespace

bool txm_listing_texts(char pass_code, const Actual& actual, int32_t k, char kind) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    ClassifyPass* pass = classify_pass();
    const int32_t c = ps->nclasses;
    const int32_t w = settings.class_fmt_width;
    const bool numeric = settings.class_type == kVarNumeric;
    // Both texts and the marker start blank, so a test pass without known test classes shows a
    // blank From text.
    std::memset(pass->from_text, ' ', static_cast<size_t>(w));
    std::memset(pass->into_text, ' ', static_cast<size_t>(pass->into_text_len));
    pass->list_marker = ' ';
    if (pass_code != kPassTest) {
        // In a calibration pass, an index below sum_nrows is a class row, and its formatted value
        // is copied. Index r (the extra row) is an observation with a missing or unknown class; a
        // numeric CLASS shows it as '.' at the last position of the text width after the lead
        // blanks, and a character CLASS leaves it blank.
        if (actual.index < cs->sum_nrows) {
            std::memcpy(pass->from_text, cs->row_fmt_values + static_cast<int64_t>(actual.index) * w,
                        static_cast<size_t>(w));
        } else if (numeric) {
            pass->from_text[settings.class_lead_blanks + settings.class_text_width - 1] = '.';
        }
    } else if (classify.test_classes_known) {
        if (!actual.test_missing) {
            test_from_text(pass->from_text);
        } else if (numeric) {
            pass->from_text[settings.class_text_width - 1] = '.';
        }
    }
    // k == c stands for Other; its label goes after the lead blanks so that it lines up with the
    // class values.
    if (k < c) {
        std::memcpy(pass->into_text, class_value(k), static_cast<size_t>(w));
    } else {
        std::memcpy(pass->into_text + settings.class_lead_blanks, pass->other_label,
                    static_cast<size_t>(pass->other_label_len));
    }

    // Other and tie decisions get their own markers (marker_chars 1 and 2) and are never counted
    // as misclassified.
    if (kind == kIntoOther || kind == kIntoTie) {
        pass->list_marker = pass->marker_chars[kind == kIntoOther ? 1 : 2];
        return false;
    }
    bool misclassified = false;
    // Misclassified means the actual class is the extra row or its formatted value differs from
    // class k's. In a test pass with known classes, a missing test class also counts; test data
    // without known classes is never misclassified.
    if (pass_code != kPassTest) {
        misclassified =
            actual.index >= cs->sum_nrows || std::memcmp(cs->row_fmt_values + static_cast<int64_t>(actual.index) * w,
                                                         class_value(k), static_cast<size_t>(w)) != 0;
    } else if (classify.test_classes_known) {
        misclassified =
            actual.test_missing || std::memcmp(ps->class_fmt_buf, class_value(k), static_cast<size_t>(w)) != 0;
    }
    if (misclassified) pass->list_marker = pass->marker_chars[0];
    return misclassified;
}

void txm_list_observation(HostDataSet* data_set, char pass_code, const Actual& actual, int32_t k,
                          bool test_misclassified) {
    ProcState* ps = proc_state();
    ClassifyPass* pass = classify_pass();
    bool listed = pass->list_mode == 2;
    // Mode 2 lists every observation and mode 0 none. Mode 1 lists the misclassified: the caller's
    // flag for test data, k against the actual index otherwise.
    if (pass->list_mode == 1) listed = pass_code == kPassTest ? test_misclassified : k != actual.index;
    if (!listed) return;
    // The Posteriors table is opened only at the first listed observation, so a pass that lists
    // none makes no table.
    if (!pass->list_open) {
        txm_posterior_listing(data_set, pass_code, 1);
        pass->list_open = 1;
    }
    // table_object is null when the listing could not be begun; the row is then skipped.
    if (ps->table_object != nullptr) host_obj_call(ps->table_object, nullptr, kObjRow, 0, nullptr);
}
