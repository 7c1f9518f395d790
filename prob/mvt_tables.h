// The two shared tables of the multivariate tests: the multivariate test table (the four
// statistics with their F approximations and, on request, exact p-values) and the
// canonical-correlation table (one row per canonical correlation with its adjusted value,
// standard error, eigenvalue, proportions and the likelihood-ratio test of it and all
// smaller ones). Canonical analysis calls the drivers once per BY group with its template
// ("Quan.Taxomap.MultStat", "Quan.Taxomap.Canon"); a template of 0 selects the fallback
// "common.MultStat" or "common.Canon".
//
// Each driver computes, prints and frees. The builders take everything as arguments and touch
// no procedure record. Every allocation is checked: a shortage is reported through
// host_mem_shortage before any table is started, and the driver returns 1.
//
// Symbols: p variables, p' = p - deficiency, q hypothesis and v error degrees of freedom,
// L = v + q + 1, lambda the squared canonical correlations in descending order.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"
#include "prob/mvt_stats.h"

// One row of the canonical-correlation results.
struct CanonRow {
    double can_corr;          // sqrt(lambda)
    double adj_can_corr;      // bias-corrected, missing when close eigenvalues make it unstable
    double std_err;           // (1 - lambda) / sqrt(L - 1)
    double squ_can_corr;      // lambda
    double eigenvalue;        // lambda / (1 - lambda); mvt_missing_infinite() for lambda = 1
    double difference;        // to the next eigenvalue; mvt_missing_low() on the last row
    double proportion;        // eigenvalue / sum of the eigenvalues
    double cumulative;        // running sum of the proportions
    double likelihood_ratio;  // product of (1 - lambda_j) over this and the later rows
    double f;                 // Rao's F of the likelihood ratio
    double num_df;
    double den_df;
    double prob_f;
    int32_t count;            // number of rows; set in the first row only
};

// The multivariate test table; 0, or 1 when memory ran short (no table was started).
// A failed computation (v < p', message 16 of catalogue 193) prints nothing and gives 0.
int32_t mvt_multstat_table(int32_t heading, int32_t p, const double* eigenvalues, double v, int32_t q,
                           int32_t deficiency, HostObject* output, TextHandle template_path, int32_t exact);
// Prints a computed result; heading 1 fills the first heading with the statistics' kind.
// 0, or 1 when the label buffer could not be had (no table was started).
int32_t mvt_multstat_print(const MultStatResult* result, int32_t heading, HostObject* output,
                           TextHandle template_path, int32_t exact);

// The canonical-correlation table; 0 (also when min(q, p) = 0 and there is nothing to print),
// or 1 when memory ran short (no table was started).
int32_t mvt_canon_table(int32_t p, const double* eigenvalues, double v, int32_t q, int32_t deficiency,
                        HostObject* output, TextHandle template_path);
// min(q, p) rows from the instance allocator, freed with mvt_canon_free. Null when there are no
// rows; *no_memory is then 1 when the rows could not be allocated (host_mem_shortage called).
CanonRow* mvt_canon_compute(const double* eigenvalues, int32_t p, double v, int32_t q, int32_t deficiency,
                            int32_t* no_memory);
void mvt_canon_print(const CanonRow* rows, HostObject* output, TextHandle template_path);
void mvt_canon_free(CanonRow* rows);
