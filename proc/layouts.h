// Output data set layouts and the two kinds of rows the procedure writes itself.
//
// Layouts. txm_define_output_layouts defines every requested classification output data set
// (OUT=, OUTCROSS=, TESTOUT=, OUTD=, TESTOUTD=, in that order): the BY variables of DATA=
// for test data read whole for every group, the copied input variables, the canonical
// scores under CANONICAL, and unless omit_levels one variable per class level with _INTO_
// (OUTD= and TESTOUTD=: one density per level). The class-level pass calls it with the
// levels; the TESTDATA=/OUTSTAT= phase calls it with omit_levels = 1 when it ends the run
// early. Each added variable is bound to a buffer of the records; a row holds whatever the
// buffers hold when it is written:
//     per-level posterior   ClassifyState::level_posterior[level]
//     per-level density     ClassifyState::level_density[level]
//     _INTO_                ProcState::class_num_value (numeric CLASS) or class_raw_buf
//     canonical score j     ClassifyState::canon_scores[j]
//     BY variable i (test)  ClassifyState::by_num_values[i] or by_char_values + by_char_offsets[i]
// A variable the host refuses raises the return code to 4; a layout never stops the step.
// The per-level variables are named by the class levels' entries (ClassLevelEntry below),
// which the class-level pass fills.
//
// OUTSTAT= rows. The OUTSTAT= layout (made by the TESTDATA=/OUTSTAT= phase) binds its
// variables to these ProcState buffers: CLASS -> outstat_class_num (numeric CLASS) or
// outstat_class_buf (class_len bytes), _TYPE_ -> outstat_type (8), _NAME_ -> outstat_name
// (32), analysis variable k -> txm_outstat_values()[k]. A producer sets the buffers, then writes:
//
//     txm_outstat_type("PCOV    ");            // _TYPE_, blank padded to 8
//     txm_outstat_class_missing();             // pooled/total rows; or txm_outstat_class_of(node)
//     txm_write_outstat_matrix(set, layout, m);   // p rows: _NAME_ = variable i, values = row i
//
//     txm_outstat_type("STD     ");
//     txm_outstat_name(nullptr, 0);            // blank _NAME_
//     txm_outstat_class_of(node);
//     ... fill txm_outstat_values()[0 .. p-1] ...
//     txm_write_outstat_row(set, layout);      // one row
//
// The writers do nothing when the set or the layout is null (OUTSTAT= not requested), so a
// producer may call them unconditionally once its buffers are set. The buffers keep the last
// row's values; every producer sets all of them for its own rows.
//
// OUT= under NOCLASSIFY: txm_write_out_noclassify writes every observation of the current
// BY group of DATA= with its canonical scores (missing for an observation with a missing
// analysis value, and beyond the scores the group kept).
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// The level name of one class level (ClassifyState::level_table, laid out by the class-level
// pass): the formatted value made a valid variable name, which names the per-level variables.
struct ClassLevelEntry {
    char name[kNameWidth];  // blank padded
};
static_assert(sizeof(ClassLevelEntry) == kNameWidth);
// Third argument of host_def_begin.
inline constexpr int32_t kDefThird = 32;
// Width of an ID value written without its format.
inline constexpr int32_t kUnformattedIdWidth = 6;

struct ClassNode;

// The variables a classification output row gets from the procedure itself, after the BY and
// the copied ones, as runs in the order of the row: each run some variables of one width bound
// to one buffer. This one description gives the number of variables a layout announces, the
// variables it defines, and what a row laid out ahead of its writing copies
// (classify/classify_obs.cpp); whatever fills or defines a run switches on its part.
enum class RowPart : uint8_t {
    canonical_scores,  // one double per canonical variable: ClassifyState::canon_scores
    level_values,      // one double per class level: level_posterior, or level_density
    into,              // _INTO_: ProcState::class_num_value (8 bytes) or class_raw_buf (class_len)
};
inline constexpr int kRowParts = 3;
struct RowRun {
    RowPart part;
    int32_t count;    // variables, at least 1
    int32_t width;    // bytes of each variable's value in `buffer`
    uint8_t* buffer;  // the buffer the layout binds
};
struct RowDescription {
    RowRun runs[kRowParts];
    int32_t nruns;
};
// The runs of a row of posteriors (OUT=, OUTCROSS=, TESTOUT=: the canonical scores under
// CANONICAL, the posteriors and _INTO_) or of densities (OUTD=, TESTOUTD=: the densities);
// without levels (omit_levels, NOCLASSIFY) neither per-level variables nor _INTO_.
RowDescription txm_row_description(bool densities, bool with_levels);

// Defines the requested classification output data sets; always 0.
int32_t txm_define_output_layouts(int32_t omit_levels);

// Adds the variables of one output data set and ends its definition; always 0.
// input_nvars: variables of `input` to copy; pass_code 'R', 'X' or 'T'; densities: one
// density per level instead of the posteriors, canonical scores and _INTO_; noclassify: no
// per-level variables and no _INTO_.
int32_t txm_add_output_variables(int32_t input_nvars, char pass_code, HostDataSet* input, HostDef* layout,
                                 int32_t omit_levels, int32_t densities, int32_t noclassify,
                                 HostDataSet* output);

// ---- OUTSTAT= rows ----
// Sets the _TYPE_ of the rows that follow: the first 8 characters of the NUL-terminated
// `type`, blank padded.
void txm_outstat_type(const char* type);
// Sets the _NAME_: `length` characters of `name`, blank padded to 32 (null or 0: blanks).
void txm_outstat_name(const char* name, int32_t length);
// Sets the CLASS value of a pooled or total row: the missing value, or blanks.
void txm_outstat_class_missing();
// Sets the CLASS value to the class of `node`: its numeric value or its raw character value.
void txm_outstat_class_of(const ClassNode* node);
// Sets every analysis value of the row to `value`.
void txm_outstat_fill(double value);
// Writes one OUTSTAT= observation from the row buffers.
void txm_write_outstat_row(HostDataSet* outstat_set, HostDef* outstat_layout);
// Writes p observations from the p x p matrix `matrix`: row i has _NAME_ = analysis
// variable i and the matrix's row i as its values. _TYPE_ and CLASS are the caller's.
void txm_write_outstat_matrix(HostDataSet* outstat_set, HostDef* outstat_layout, int32_t matrix);

// The canonical scores (ClassifyState::canon_scores) of the observation in obs_values, all of
// whose analysis values are present; the scores beyond those the group kept are missing. The
// classification passes write them with every OUT=, OUTCROSS= and TESTOUT= row.
void txm_canonical_scores();
// The same for the observation x, with p doubles of `work`, into `scores` (ncan doubles); reads
// only the group's fixed results, so that threads may each lay out rows of their own.
void txm_canonical_scores_of(const double* x, double* work, double* scores);

// OUT= under NOCLASSIFY for the current BY group; DATA= stands at the group's start. Always 0.
int32_t txm_write_out_noclassify(HostDataSet* data_set, HostDataSet* out_set, HostBindSet* data_reader,
                                 HostDef* out_layout);
