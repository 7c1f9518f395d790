// The SSCP tables of a BY group (output group "SSCP": WSSCP per class, PSSCP, BSSCP, TSSCP),
// their OUTSTAT= rows (CSSCP per class, PSSCP, BSSCP, the total CSSCP rows, RSQUARED), the
// univariate R-squares, and the labelled-matrix table that every matrix table of the statistics
// uses: work matrix 1 holds a copy of the matrix brought back to the data's units, and host
// method 388 turns it into a table.
//
// The main routine calls txm_sscp_tables once per BY group after the prior probabilities.
// The covariance, correlation and standardized-mean tables build on txm_unscale_copy and
// txm_matrix_table; the correlation tables print their p-values with txm_corr_matrix_table.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

class AttrList;
struct ClassNode;

// Work matrix 1: the scratch copy of a matrix being printed or written.
inline constexpr int32_t kTxmScratchMatrix = 1;

// Always 0.
int32_t txm_sscp_tables(HostDataSet* outstat_set, HostDef* outstat_layout);

// Copies the stored symmetric matrix into work matrix 1 (type 's') and brings every element
// back to the data's units; matrix 1 is left unlocked but bolted in memory.
void txm_unscale_copy(int32_t matrix);

// The labelled-matrix table (method 388) of work matrix 1, which the caller has bolted:
// template "Quan.Taxomap.<name>", the title as attribute `title_id` (296 or 267). For one class
// (`node` given) the class heading `heading` (267) and the class's texts follow. Returns the
// method's status.
int32_t txm_matrix_table(const char* name, uint16_t title_id, TextHandle title, const ClassNode* node,
                         TextHandle heading);

// The dynamic variables that every labelled-matrix table (method 388) sends after its own
// attributes: "Required" = `required`, "MinLabWidth", "MaxLabWidth", "MinNameWidth" and
// "MaxNameWidth".
void txm_matrix_dynamic(AttrList& a, int32_t required);

// The text of message 493: "CLASS = value" for the class of `node`.
TextHandle txm_class_heading(const ClassNode* node);

// Work matrix 1 (correlations) with ProcState::corr_pvalue_matrix (their p-values) as one
// table under `template_path` (NUL-terminated, "Quan.Taxomap.WCorr"); per_class 1: the table
// of the class at ProcState::class_cursor.
void txm_corr_matrix_table(TextHandle heading, TextHandle title, const char* template_path, int32_t per_class);
