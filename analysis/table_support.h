// Output helpers shared by the statistics tables of a BY group: attribute arrays for the host
// output objects, title lines, headings, style regions, notes and output groups, the data-table
// protocol (create, columns, bind, rows, output), the class-variable column properties that the
// class-value columns repeat, class values for message inserts, and the conversions of stored
// (standardized) values back to the data's units.
//
// A table builder fills an AttrList on its own stack and sends it:
//     AttrList a;
//     a.text(143, "vrn").text(146, "data").object(144).num(148, -1).lit(138, "Counts").msg(296, 238);
//     txm_table_create(a);                        // ProcState::table_object
//     txm_column(kCellDouble, "Value1", &cell);  ...  txm_columns_end();
//     AttrList dyn;  txm_table_bind("Quan.Taxomap.Counts", dyn);
//     ... cell = v; txm_table_row(); ...
//     txm_table_finish();                          // 299, 428; both handles back to 0
// Nothing here allocates: attribute arrays are fixed arrays, texts are host text handles.
#pragma once

#include <cstdint>

#include "host/attr_list.h"
#include "host/zol_abi.h"

struct ClassNode;

// A literal text handle of a NUL-terminated text.
TextHandle txm_lit(const char* text);
// Text `number` of the procedure's catalogue.
TextHandle txm_text(int32_t number);
// Characters of text `number` of the procedure's catalogue, or `fallback` when it has none.
int32_t txm_text_length(int32_t number, int32_t fallback);
// The CLASS variable's name as a text handle, and "From" followed by it.
TextHandle txm_class_name_text();
TextHandle txm_from_class_name_text();

// Printed output is on: no NOPRINT, and the output object exists.
bool txm_printing();

// ---- headings, notes, groups ----
void txm_set_title2(TextHandle text);   // title line 2 (method 439, 440 = 2)
void txm_clear_titles2();               // title lines from line 2 cleared (442 = 2)
void txm_end_heading();                 // method 435
void txm_style_begin(const char* name); // method 451 with one counted text ("MONOSPACE", "DS")
void txm_style_end();                   // method 451 without attributes
// Opens an output group (method 300); the group object, closed with txm_close_group.
void* txm_open_group(const char* name, int32_t label_text);
void txm_close_group(void* group);
// The "LineNote" row that follows each per-class matrix table.
void txm_line_note();

// ---- the data-table protocol ----
// Method 147 with the attributes given (the caller's 144 out slot receives the table, which is
// kept in ProcState::table_object); returns the table.
void* txm_table_create(AttrList& attrs);
// The common creation attributes of a data table: "vrn", "data", the out slot, 148 = -1, the
// name and the title (attributes 143, 146, 144, 148, 138, 296 in that order).
AttrList txm_table_attrs(const char* name, TextHandle title);
// One column of the current table: kind, name, cell buffer; `extra` (may be null) adds its
// attributes after those three. Character cells (kind 6) take 343 and 289 = width.
void txm_column(int32_t kind, const char* name, const void* cell, const AttrList* extra = nullptr,
                int32_t width = 0);
void txm_columns_end();
// Method 422: binds the current table to "Quan.Taxomap.<name>" (the path given whole) with the
// dynamic variables of `dyn`; the handle is kept in ProcState::template_handle.
void txm_table_bind(const char* template_path, const AttrList* dyn);
void txm_table_row();
// Method 299, then 428 (with the text block `block` after the table when given); the table and
// template handles go back to 0.
void txm_table_finish(void* block = nullptr);
// The class-variable column properties: "ClassVarName", "FromVarName", "ClassJust",
// "MinimumWidth" and "MaximumWidth".
void txm_class_var_props(AttrList& attrs, int32_t minimum_width, int32_t maximum_width);

// ---- the Variable and Label columns of a table with a row per analysis variable ----
// The cells, blank until txm_set_variable fills them.
struct TxmVariableCells {
    static constexpr int32_t kMaxField = 256;  // longest variable name or label shown
    char name[kMaxField];   // var_name_width characters
    char label[kMaxField];  // var_label_width characters
};
void txm_clear_variable(TxmVariableCells& cells);
// Column "Variable", and "Label" when the variables have labels.
void txm_variable_columns(TxmVariableCells& cells);
// The name and label of analysis variable i into the cells.
void txm_set_variable(TxmVariableCells& cells, int32_t i);

// ---- stored units ----
// The factor that brings variable i from stored units back to the data's units.
double txm_data_scale(int32_t i);
// Multiplies the packed symmetric p x p matrix by the factors of its rows and columns;
// keep_missing leaves missing elements out.
void txm_unscale_packed(double* packed, bool keep_missing);
