// Output helpers shared by the statistics tables (see table_support.h).
#include "analysis/table_support.h"

#include <cstring>

#include "host/bridges.h"
#include "host/objcall.h"
#include "host/rt_text.h"
#include "proc/class_node.h"
#include "proc/procstate.h"

namespace {

// Every heading, note, group and binding helper below sends to this object; txm_printing is false
// when it is null.
void* output_object() { return proc_state()->output_object; }

}  // namespace

// ---- texts ----

TextHandle txm_lit(const char* text) { return host_text_lit(text, -1); }

TextHandle txm_text(int32_t number) { return host_text_msg(0, number); }

int32_t txm_text_length(int32_t number, int32_t fallback) {
    const char* text = nullptr;
    int32_t length = 0;
    // A nonzero status from host_xkread means the text was not read, and `fallback` is returned
    // instead of a length.
    if (host_xkread(kTxmCatalogue, number, &text, &length) != 0) return fallback;
    return length;
}

TextHandle txm_class_name_text() {
    const ProcState& settings = proc_settings();
    return host_text_lit(settings.class_name, settings.class_name_len);
}

TextHandle txm_from_class_name_text() {
    const ProcState& settings = proc_settings();
    return host_text_fmt("From%*s", -1, settings.class_name_len, settings.class_name);
}

bool txm_printing() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    // Printing needs NOPRINT off and an output object present.
    return !settings.opt_noprint && ps->output_object != nullptr;
}

// ---- headings, notes, groups ----

void txm_set_title2(TextHandle text) {
    AttrList a;
    a.unfilled().num(kAttrTitleLine, 2).num(kAttrTitleMode, -1).handle(kAttrTextBody, text);
    a.send(output_object(), kObjTitles);
}

void txm_clear_titles2() {
    AttrList a;
    a.unfilled().num(kAttrClearTitlesFrom, 2);
    a.send(output_object(), kObjTitles);
}

void txm_end_heading() { host_obj_call(output_object(), nullptr, kObjEndSection, 0, nullptr); }

void txm_style_begin(const char* name) {
    AttrList a;
    a.text(kAttrSlot, name);
    a.send(output_object(), kObjStyle);
}

void txm_style_end() { host_obj_call(output_object(), nullptr, kObjStyle, 0, nullptr); }

void* txm_open_group(const char* name, int32_t label_text) {
    AttrList a;
    a.object(kAttrCreated).lit(kAttrName, name).msg(kAttrLabel, label_text);
    a.send(output_object(), kObjGroup);
    // The group object comes back in the first attribute, the kAttrCreated slot; callers keep it
    // for txm_close_group.
    return a[0].value.p;
}

void txm_close_group(void* group) {
    // A null group is accepted, so callers can open a group only when printing yet close it
    // unconditionally.
    if (group != nullptr) host_obj_end(group);
}

void txm_line_note() {
    AttrList a;
    a.lit(kAttrName, "LineNote").chr(kAttrRuleChar, '-').num(kAttrHost371, 1);
    a.send(output_object(), kObjNote);
}

// ---- the data-table protocol ----

AttrList txm_table_attrs(const char* name, TextHandle title) {
    AttrList a;
    a.text(kAttrClass, "vrn").text(kAttrKind, "data").object(kAttrCreated).num(kAttrTitleMode, -1).lit(kAttrName, name);
    a.handle(kAttrLabel, title);
    return a;
}

void* txm_table_create(AttrList& attrs) {
    ProcState* ps = proc_state();
    attrs.send(output_object(), kObjCreate);
    ps->table_object = nullptr;
    // The created table is found by scanning for the kAttrCreated attribute. If none comes back,
    // table_object stays null from the reset above.
    for (int32_t i = 0; i < attrs.count(); ++i) {
        if (attrs[i].id == kAttrCreated) ps->table_object = static_cast<HostObject*>(attrs[i].value.p);
    }
    return ps->table_object;
}

void txm_column(int32_t kind, const char* name, const void* cell, const AttrList* extra, int32_t width) {
    AttrList a;
    a.num(kAttrColumnKind, kind).lit(kAttrName, name);
    // Character columns pass their buffer and field width; numeric columns pass only the cell
    // buffer, whose current value each row call takes.
    if (kind == kCellChars) {
        a.pointer(kAttrCharBuffer, kAttrBuffer, cell).num(kAttrFieldWidth, width);
    } else {
        a.pointer(kAttrCellBuffer, kAttrBuffer, cell);
    }
    if (extra != nullptr) a.append(*extra);
    a.send(proc_state()->table_object, kObjColumn);
}

void txm_columns_end() { host_obj_call(proc_state()->table_object, nullptr, kObjColumnsEnd, 0, nullptr); }

void txm_table_bind(const char* template_path, const AttrList* dyn) {
    ProcState* ps = proc_state();
    AttrList a;
    // The first slot is left empty for the host to fill. Its value becomes ps->template_handle,
    // which the output call later names.
    a.object(kAttrSlot).object(kAttrSlot, ps->table_object).lit(kAttrTemplate, template_path);
    if (dyn != nullptr) a.append(*dyn);
    a.send(output_object(), kObjBind);
    ps->template_handle = static_cast<TextHandle>(a[0].value.p);
}

void txm_table_row() { host_obj_call(proc_state()->table_object, nullptr, kObjRow, 0, nullptr); }

void txm_table_finish(void* block) {
    ProcState* ps = proc_state();
    host_obj_call(ps->table_object, nullptr, kObjRowsEnd, 0, nullptr);
    AttrList a;
    a.object(kAttrSlot, ps->template_handle);
    if (block != nullptr) a.object(kAttrAfterTable, block);
    a.send(output_object(), kObjOutput);
    // Both handles are cleared, so the next table must create and bind afresh.
    ps->template_handle = nullptr;
    ps->table_object = nullptr;
}

void txm_class_var_props(AttrList& attrs, int32_t minimum_width, int32_t maximum_width) {
    attrs.dyn_handle("ClassVarName", txm_class_name_text());
    attrs.dyn_handle("FromVarName", txm_from_class_name_text());
    attrs.dyn_chr("ClassJust", proc_settings().class_just);
    attrs.dyn_num("MinimumWidth", minimum_width);
    attrs.dyn_num("MaximumWidth", maximum_width);
}

// ---- the Variable and Label columns ----

namespace {

// Widths are capped at kMaxField, since txm_set_variable copies exactly this many bytes into the
// fixed cells.
int32_t name_width() { return rt_imin(proc_settings().var_name_width, TxmVariableCells::kMaxField); }
int32_t label_width() { return rt_imin(proc_settings().var_label_width, TxmVariableCells::kMaxField); }

}  // namespace

void txm_clear_variable(TxmVariableCells& cells) {
    // Blank filling matters because later copies overwrite only the first name_width or
    // label_width bytes, leaving the rest blank.
    std::memset(cells.name, ' ', sizeof cells.name);
    std::memset(cells.label, ' ', sizeof cells.label);
}

void txm_variable_columns(TxmVariableCells& cells) {
    const ProcState& settings = proc_settings();
    AttrList name;
    name.num(kAttrWidth, name_width()).dyn_num("MinNameWidth", 8);
    name.dyn_num("MaxNameWidth", rt_imax(settings.var_name_width, 8));
    txm_column(kCellChars, "Variable", cells.name, &name, name_width());
    // The Label column exists only when variables have labels; txm_set_variable skips the label
    // copy in the same case.
    if (settings.var_label_width != 0) {
        AttrList label;
        label.dyn_num("MinimumWidth", settings.matrix_col_width);
        label.dyn_num("MaximumWidth", rt_imax(settings.var_label_width, settings.matrix_col_width));
        txm_column(kCellChars, "Label", cells.label, &label, label_width());
    }
}

void txm_set_variable(TxmVariableCells& cells, int32_t i) {
    const ProcState& settings = proc_settings();
    // Names are stored at a stride of var_name_width, so variable i starts at i * var_name_width;
    // only the capped width is copied.
    std::memcpy(cells.name, settings.var_names + static_cast<ptrdiff_t>(i) * settings.var_name_width,
                static_cast<size_t>(name_width()));
    if (settings.var_label_width != 0) {
        std::memcpy(cells.label, settings.var_labels + static_cast<ptrdiff_t>(i) * settings.var_label_width,
                    static_cast<size_t>(label_width()));
    }
}

// ---- stored units ----

double txm_data_scale(int32_t i) {
    const ProcState* ps = proc_state();
    // A variable flagged in std_scaled scales back by its total standard deviation. An unflagged
    // variable, or no flag array at all, gives 1.
    return ps->std_scaled != nullptr && ps->std_scaled[i] ? ps->total_std[i] : 1.0;
}

void txm_unscale_packed(double* packed, bool keep_missing) {
    const int32_t p = proc_settings().nvar;
    // This walks the packed lower triangle by rows, with k counting through it. For p = 3 the
    // order is (0,0), (1,0), (1,1), (2,0), (2,1), (2,2).
    for (int32_t i = 0, k = 0; i < p; ++i) {
        const double si = txm_data_scale(i);
        for (int32_t j = 0; j <= i; ++j, ++k) {
            // With keep_missing, NaN elements (where x != x) are left untouched.
            if (keep_missing && packed[k] != packed[k]) continue;
            // Each element is multiplied by the scales of both its variables. For example, scales
            // 2 and 3 turn a stored 0.5 into 3.
            packed[k] = packed[k] * si * txm_data_scale(j);
        }
    }
}
