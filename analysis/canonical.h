// Canonical duzurodinant analysis of a BY group: the linear combinations of the analysis
// variables that best separate the classes, the eigenvectors of the between-class against the
// total covariance matrix, and what derives from them.
//
// The main routine runs, per BY group, after the covariance tables and when MANOVA or
// CANONICAL is given:
//     txm_canonical_eigen();      // eigenvalues (squared canonical correlations), raw vectors
//     txm_manova_table();         // MANOVA: the multivariate tests of the class effect
//     txm_canonical_tables();     // CANONICAL: canonical correlations, structures,
//                                 // coefficients, class means, and their OUTSTAT= rows
// and deletes ClassifyState::canon_pool after them. A positive result ends the group.
//
// Reads the covariance matrices the covariance step leaves (tsscp_matrix T/dfT, psscp_matrix
// E/dfE, bsscp_matrix B c/(N dfB), in stored units), pooled_std, pooled_std_flags, total_std,
// std_scaled, total_means and the class nodes. Writes ClassifyState::canon_pool,
// canon_eigenvalues, canon_deficiency and ncan_kept, and leaves in canon_raw_coef the
// coefficients that give every canonical variable unit pooled within-class variance in stored
// units (ncan_kept vectors of p values): the classification passes score the output data sets
// with them.
//
// Canonical variables kept: at most min(NCAN, c - 1, p - deficiency); directions beyond those
// have zero eigenvalues, whose eigenvectors any solver may return differently, so none is
// reported, written or scored (the scores beyond them are missing).
#pragma once

#include <cstdint>

// 0, or 1 (return code 116 out of memory, 112 failed eigen-analysis).
int32_t txm_canonical_eigen();
// 0, or 1 (return code 116) when the table's memory could not be had.
int32_t txm_manova_table();
// 0, or 1 (return code 116) when its work arrays could not be had.
int32_t txm_canonical_tables();
