// The four multivariate test statistics of a hypothesis (Wilks' lambda, Pillai's trace, the
// Hotelling-Lawley trace and Roy's greatest root) from its eigenvalues, with their F
// approximations, degrees of freedom and p-values, and on request exact p-values.
//
// The eigenvalues are the squared canonical correlations of the hypothesis, the eigenvalues of
// H (H + E)^-1, in descending order. Canonical analysis computes them once per BY group and
// hands them to the multivariate-test table; the canonical-correlation rows call
// mvt_f_approx for the likelihood-ratio test of each correlation (prob/mvt_tables.h).
//
//     int32_t error = 0;
//     MultStatResult* r = mvt_multstat_compute(eigenvalues, p, v, q, deficiency, &error, exact);
//     ... r->stat[kMvtWilks].value, r->stat[kMvtWilks].prob_f, r->second[kMvtWilks].p_value ...
//     mvt_multstat_free(r);
//
// Symbols: p variables (less the deficiency: p'), q hypothesis and v error degrees of freedom,
// s = min(p', q). "Missing" is the host's numeric missing value; two special missing values
// mark an F value or eigenvalue without a finite value and the "no test" cell of a table.
#pragma once

#include <bit>
#include <cstdint>

// An F value (or eigenvalue, or difference) that is infinite: the NaN 0xFFFFB60000000000.
inline double mvt_missing_infinite() { return std::bit_cast<double>(uint64_t{0xFFFFB60000000000}); }
// The "no test" cell of a table, shown blank: the NaN 0xFFFFD20000000000.
inline double mvt_missing_low() { return std::bit_cast<double>(uint64_t{0xFFFFD20000000000}); }

// The complement 1 - lambda below which an eigenvalue counts as 1 (1000 x 2^-53).
inline constexpr double kMvtEpsilon = 1.110223024625157e-13;

// The statistics, in the order of their blocks and of their table rows.
enum MvtStatistic : int32_t { kMvtWilks = 0, kMvtPillai = 1, kMvtHotelling = 2, kMvtRoy = 3, kMvtStatistics = 4 };

// One statistic with its F approximation.
struct MvtStatBlock {
    double value;   // the statistic
    double f;       // its F value
    double num_df;  // numerator degrees of freedom
    double den_df;  // denominator degrees of freedom
    double prob_f;  // upper tail of F
};

// The second result of a statistic: the exact p-value (Wilks, Hotelling-Lawley, Roy; F and
// DenDF missing, NumDF = pq) or, for Pillai, the moment-adjusted F.
struct MvtSecondBlock {
    double f;
    double num_df;
    double den_df;
    double p_value;
};

// Result of mvt_multstat_compute, from the instance allocator; mvt_multstat_free frees it.
struct MultStatResult {
    double s;  // min(q, p') as a double
    double m;  // (|q - p'| - 1) / 2
    double n;  // (v - p' - 1) / 2
    MvtStatBlock stat[kMvtStatistics];
    MvtSecondBlock second[kMvtStatistics];  // written only with the exact flag; else p_value missing
};

// Codes of mvt_f_approx.
inline constexpr int32_t kMvtCodeWilks = 'W';
inline constexpr int32_t kMvtCodePillai = 'P';
inline constexpr int32_t kMvtCodeHotelling = 'H';
inline constexpr int32_t kMvtCodeRoy = 'R';
inline constexpr int32_t kMvtCodeWilksExact = '1';
inline constexpr int32_t kMvtCodePillaiAdjusted = '2';
inline constexpr int32_t kMvtCodeHotellingExact = '3';
inline constexpr int32_t kMvtCodeRoyExact = '4';

// Reasons mvt_multstat_compute returns no result (its error out).
enum class MvtNoResult : int32_t {
    none = 0,      // computed
    few_df = 1,    // v < p' (or v not a number): message 16 of catalogue 193
    no_memory = 2, // the result could not be allocated: host_mem_shortage was called
};

// The statistics of the first s eigenvalues (s = min(q, p - deficiency)), with exact != 0 also
// the second results; null with *error set when nothing is computed.
MultStatResult* mvt_multstat_compute(const double* eigenvalues, int32_t p, double v, int32_t q, int32_t deficiency,
                                     int32_t* error, int32_t exact);
// Frees a result of mvt_multstat_compute; null does nothing.
void mvt_multstat_free(MultStatResult* result);

// One F approximation or exact p-value, chosen by `code` ('W', 'P', 'H', 'R' in either case;
// '1' to '4'; anything else computes nothing). n = v + q + 1. F, NumDF and DenDF are always
// written; the result is the p-value. A failing F tail leaves what the tail routine stored
// (-1.0, or missing).
double mvt_f_approx(int32_t code, double statistic, double n, int32_t q, int32_t p, double* F, double* NumDF,
                    double* DenDF);
