// The covariance inverse and its products (proc/cov_inverse.h).
//
// The full-rank path costs one Cholesky factorisation, one triangular inversion and, for the
// inverse, one crossproduct, all in packed storage; the eigen-decomposition is paid only for
// singular matrices. The Cholesky pivots decide the rank; the eigenvalues decide only the
// floor and the not-positive-semi-definite flag.
#include "proc/cov_inverse.h"

#include "host/rt_math.h"
#include "host/rt_text.h"  // rt_fabs
#include "matrix/eigen_array.h"  // la_chol_row
#include "matrix/zma.h"
#include "matrix/zma_packed.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kEigenValues = 1;   // scratch matrix of the eigenvalues
constexpr int32_t kEigenVectors = 2;  // scratch matrix of the eigenvectors

// Pivot i is rejected at or below SINGULAR= times this: the variable's total variance in the
// units of the matrix. The matrices of raw data are held standardized (total variance 1; a
// variable only centred keeps the data's units and the floor as it stands); those of TYPE=
// input are in the data's units, which would otherwise decide the rank.
double pivot_scale(int32_t i) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    if (settings.type_code == kTypeRaw) return 1.0;
    const double s = ps->total_std[i];
    return s >= 0.0 ? s * s : 1.0;
}

// The floor of the eigenvalues when no pivot was accepted: SINGULAR= times the mean pivot
// scale, in the matrix's units; SINGULAR= itself when every variable has scale 0.
double rank_zero_floor(int32_t n, double s) {
    double sum = 0.0;
    for (int32_t i = 0; i < n; ++i) sum += pivot_scale(i);
    return sum > 0.0 ? s * sum / n : s;
}

// The eigen solver guards against underflow and overflow with absolute bounds, so a matrix
// whose largest diagonal lies beyond this factor of 1 either way is brought near 1 first.
constexpr double kEigenRange = 0x1p100;

// The even power of two that brings the largest diagonal of `in` near 1: 0 within
// kEigenRange, so that ordinary matrices are decomposed as they stand. Even, so that square
// roots of the scaled values stay exact; within the exponents a double holds.
int32_t eigen_power(int32_t n, int32_t in) {
    ZMAPROC* cb = zma_control();
    zmakey(in, 'l');
    double largest = 0.0;
    for (int32_t i = 0; i < n; ++i) {
        const double d = rt_fabs(zma_get_elem(cb, in, i, i));
        if (d > largest) largest = d;
    }
    zmakey(in, 'p');
    if (!(largest > 0.0) || (largest >= 1.0 / kEigenRange && largest <= kEigenRange)) return 0;
    int32_t e = 0;
    rt_frexp(largest, &e);
    const int32_t half = e / 2;
    return 2 * (half < -511 ? -511 : half > 511 ? 511 : half);
}

// The Cholesky factor of `out` (a copy of the input) in place, by rows; the number of pivots
// rejected at or below s times their pivot_scale. Accepted pivots add their logarithms to
// *logdet.
int32_t cholesky_rows(int32_t out, int32_t n, double s, double* logdet) {
    zmakey(out, 'b');
    double* a = zmawrit(out);
    int32_t rejected = 0;
    for (int32_t i = 0; i < n; ++i) {
        const double floor = s * pivot_scale(i);
        const double d = la_chol_row(i, a, floor);
        if (d > floor) {
            if (logdet != nullptr) *logdet += rt_safe_log(d);
        } else {
            ++rejected;
        }
    }
    zmakey(out, 'u');
    return rejected;
}

// The singular case: out = V D V' with the eigenvalues beyond the rank floored, D their
// reciprocals (their reciprocal square roots for a factor).
void rebuild_from_eigen(int32_t n, int32_t in, int32_t out, double* logdet, int32_t factor, int32_t rank) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ZMAPROC* cb = zma_control();
    const double s = settings.singular;
    // The decomposition of in / 2^power, whose eigenvalues times 2^power are in's.
    const int32_t power = eigen_power(n, in);
    if (power == 0) {
        zmaeig(kEigenValues, kEigenVectors, in, -3, "s");
    } else {
        zmascop(kEigenValues, rt_ldexp(1.0, -power), '*', in);
        zmaeig(kEigenValues, kEigenVectors, kEigenValues, -3, "s");
    }
    zmakey(kEigenValues, 'b');
    double* e = zmawrit(kEigenValues);
    for (int32_t j = 0; j < n; ++j) e[j] = rt_ldexp(e[j], power);
    if (logdet != nullptr) *logdet = 0.0;
    double floor_value = 0.0;
    if (rank >= 1) {
        double sum = 0.0;
        for (int32_t j = 0; j < rank; ++j) {
            sum += e[j];
            if (logdet != nullptr) *logdet += rt_safe_log(e[j]);
        }
        floor_value = s * sum / rank;
    } else {
        floor_value = rank_zero_floor(n, s);
    }
    ps->cov_not_psd = 0;
    for (int32_t j = rank; j < n; ++j) {
        if (e[j] < -floor_value) ps->cov_not_psd = 1;
        e[j] = floor_value;
        if (logdet != nullptr) *logdet += rt_safe_log(floor_value);
    }
    zmakey(kEigenValues, 'u');
    const double saved = cb->tolerance;
    cb->tolerance = 0.0;
    zmascop(kEigenValues, 1.0, '/', kEigenValues);
    if (factor != 0) zmascop(kEigenValues, 0.5, 'p', kEigenValues);
    cb->tolerance = saved;
    zmatype(kEigenValues, 'd');
    zmatrip(out, 's', kEigenVectors, kEigenValues, 0);
    zmakeyl('r', 2, kEigenValues, kEigenVectors);
}

}  // namespace

int32_t txm_cov_inverse(int32_t n, int32_t in, int32_t out, double* logdet, int32_t factor) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ZMAPROC* cb = zma_control();
    zmacopy(out, 's', in);
    zmatype(out, 'l');
    if (logdet != nullptr) *logdet = 0.0;
    ps->cov_not_psd = 0;  // it describes this inverse only, full rank or not
    const int32_t rejected = cholesky_rows(out, n, settings.singular, logdet);
    ps->cov_rank_last = n - rejected;
    if (rejected != 0) {
        rebuild_from_eigen(n, in, out, logdet, factor, n - rejected);
        return 0;
    }
    const double saved = cb->tolerance;
    cb->tolerance = 0.0;
    zmainv(out, out);
    cb->tolerance = saved;
    if (factor == 0) zmaxpx(out, out, 0);
    return 0;
}

void txm_packed_product(int32_t matrix, const double* X, double* Y, int32_t p, int32_t n, char letter) {
    zmakey(matrix, 'l');
    const double* m = zmaread(matrix);
    if (letter == 'l') {
        la_mul_lower_t(Y, m, X, p, n);
    } else {
        la_mul_sym(Y, m, X, p, n);
    }
    zmakey(matrix, 'p');
}
