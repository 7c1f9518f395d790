// The data pass for DATA= of TYPE=SSCP, CSSCP, COV or CORR (TYPE codes 4 to 1): the group's
// rows of statistics turned into what the raw-data pass (proc/sscp_pass.h) delivers, so that
// the statistics, the criterion and the test-data pass run on them unchanged:
//   - one ClassNode per class with freq_sum (n_c), freq_df, weight_sum (W_c), means, sums and
//     its corrected SSCP matrix (matrix_kind kTypeCsscp);
//   - the pooled-within, between and total corrected SSCP matrices (psscp_kind, tsscp_kind kTypeCsscp);
//   - total_means, total_std, total_absmeans, total_sums, freq_used (N), weight_used (W) and
//     the degrees of freedom N - 1, N - c, c - 1.
// Unlike the raw pass nothing is standardized: standardized is 0, std_scaled is all 0, and
// every matrix and mean is in the units of the data.
//
//     if (txm_read_sscp_rows() != 0 || txm_finish_sscp_input() != 0) ...the group ends
//
// The rows a data set needs, by TYPE (examples/type_data_sets.md has the user's version):
//   - per class (CLASS value present): N and MEAN; STD for CORR; one own-TYPE row per analysis
//     variable, chosen by _NAME_ (SSCP: an Intercept row holding W_c and the class sums, and
//     no MEAN row needed); SUMWGT makes the data set weighted;
//   - pooled (CLASS value missing): PCOV (COV), PSTD and PCORR (CORR), PSSCP (CSSCP). They
//     count only while the group has shown no own-TYPE row with a class value; a group with
//     class matrices rebuilds its pooled matrix from them. A pooled-only group works only
//     under POOL=YES.
//   Every other row is ignored, as is a row whose _NAME_ names no analysis variable. The rows
//   without a class value that the group does not use are counted by _TYPE_ in note 943
//   (OUTSTAT= writes its total-sample and pooled rows so).
//
// The relative-zero rules:
//   - a class variance is 0 when A_ii <= eps W_c (mean_i - total mean_i)^2, the raw pass's rule
//     on its values centred on the total means, so that no shift or scale of the data moves
//     it; a class STD of CORR likewise against the class mean's distance from the total mean;
//   - an SSCP corrected to its class mean loses about 2^-53 of its uncorrected elements U: an
//     element within 16 x 2^-53 sqrt(U_ii U_jj) is 0 (a diagonal one zeroes its row and
//     column);
//   - the pooled rows, between and total matrices are set against the rounding of the weighted
//     means |sums / W|, in weight-normalised units (times W / N), so that a common factor of
//     the weights leaves them where they are.
//
// Kept on purpose:
//   - N or SUMWGT values that differ within one row draw note 186 and the first one is used;
//   - the diagonal of a pooled correlation matrix may miss 1 by up to 1e-4 (a class one only
//     by the tolerance 1.110223024625157e-13).
//
// Bad input ends the group with a message and a return code of at least 108; a failed class
// node raises it to 116.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

struct ClassNode;

// Reads the rows of the BY group into class nodes and the pooled matrix. 0, or 1 when the
// group ends.
int32_t txm_read_sscp_rows();

// Converts the matrices to corrected SSCP, checks them, and builds the pooled, between and
// total matrices and the totals. 0, or 1 when the group ends.
int32_t txm_finish_sscp_input();

// ---- pieces every reader of a TYPE= data set uses ----

// The index of the analysis variable that the row's _NAME_ names (without regard to case and
// trailing blanks), or p when none does.
int32_t txm_find_name_row();

// Writes the row's analysis values (ProcState::obs_values) as row and column r of the packed
// symmetric `matrix`: the value of variable j < r to element (r, j), of j >= r to (j, r). A
// missing value writes nothing. `flag` is the matrix's asymmetry flag: it becomes -1 when an
// element already written (by the row of the other variable) differs from the new value by
// more than eps * max(|x|, |A|); the later value is kept. Returns the new flag. A matrix that
// cannot be brought into memory is not written (return code 116; it stays incomplete).
int32_t txm_store_matrix_row(int32_t r, int32_t flag, int32_t matrix);

// Whether the row's upper-cased _TYPE_ equals `word` (8 bytes, blank padded).
bool txm_type_is(const char* word);

// The class nodes of one group while its rows are read: the host ordered set, and a spare node
// made ready by `prepare` before it is inserted.
struct TypeRowClasses {
    HostSet* set = nullptr;
    ClassNode* spare = nullptr;
    void (*prepare)(ClassNode* spare) = nullptr;
};

// The node of the row's class (ProcState::class_cursor when it is the same), inserted when
// new with its raw class value. Null when no node could be had (out of memory, reported).
ClassNode* txm_type_row_node(TypeRowClasses& classes);

// A spare node's counts (n_c, n_c - 1, W_c) and vectors (sums, means, stds) set to the missing
// value and its asymmetry flag to 0, so that a row the data set lacks shows as missing.
void txm_clear_node_statistics(ClassNode* node);

// Copies the row's analysis values (ProcState::obs_values) into `to` (p doubles).
void txm_copy_row(double* to);

// Frees the spare and leaves the nodes as ProcState::class_list, a list in class order.
void txm_type_row_classes_end(TypeRowClasses& classes);

// Issues `number` of the procedure's catalogue with the inserts (length, text) of `what`, a
// blank-padded field of `width` bytes (width 0: no such insert), then the class value of
// `node` (null: no class insert).
void txm_issue_type_message(int32_t number, const char* what, int32_t width, const ClassNode* node);
