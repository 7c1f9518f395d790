// Element-wise operations of the matrix package: a binary operation of two matrices
// (zmaelop), an operation of a matrix with a scalar or a function of each element (zmascop),
// and setting a block of a matrix to a scalar or creating a matrix filled with it (zmareps).
//
// The procedure fills matrices with constants or missing values, scales and inverts
// covariance matrices and adds class SSCP matrices with these; the other operations call
// zmascop and zmareps themselves. Whole matrices in memory run through straight loops and the
// vector kernels; everything else, including matrices that live only on the paging file,
// goes element by element. Both paths compute each element by the same rules, given here
// once per operation letter.
#include <cmath>
#include <cstring>

#include "host/rt_math.h"
#include "matrix/vector_kernels.h"
#include "matrix/zma_ops.h"

namespace {

inline bool missing(double x) { return std::isnan(x); }

// ---- zmaelop: one element of `left op right` ----

constexpr const char* kElopLetters = "+-*/p<>=bislgnruxz";

double elop_value(char op, double l, double r, double tol) {
    const bool either = missing(l) || missing(r);
    const double m = rt_host_missing();
    switch (op) {
        case '+': return either ? m : l + r;
        case '-': return either ? m : l - r;
        case '*': return either ? m : l * r;
        case '/': return either ? m : l / r;  // no guard: the caller asked for it
        case 'p': return std::fabs(l) <= tol ? 0.0 : rt_pow(l, r);
        case '<': return either ? 1.0 : l < r;
        case '>': return either ? 0.0 : l > r;
        case '=': return either ? 1.0 : l == r;
        case 'l': return either ? 1.0 : l <= r;
        case 'g': return either ? 0.0 : l >= r;
        case 'n': return either ? 0.0 : l != r;
        case 'b': return either ? r : (l > r ? l : r);
        case 's': return either ? l : (l >= r ? r : l);
        case 'r': return missing(r) ? r : l;
        case 'u': return missing(l) ? l : r;
        case 'x': return missing(l) ? l : missing(r) ? r : l * r;
        case 'z': return either ? 0.0 : l * r;
        default: return m;
    }
}

// The kernels of the vector path, over n element pairs; out may be an input.
void zma_elop_sub(double* out, const double* l, const double* r, int n) {
    for (int i = 0; i < n; ++i) out[i] = l[i] - r[i];
}
void zma_elop_div(double* out, const double* l, const double* r, int n) {
    for (int i = 0; i < n; ++i) out[i] = l[i] / r[i];
}
void zma_elop_pick(double* out, const double* l, const double* r, int n) {
    for (int i = 0; i < n; ++i) out[i] = missing(r[i]) ? r[i] : l[i];
}

// The inner product of two matrices of storage type `type` from their n stored elements:
// every element pair of the full matrices counts. A packed symmetric element off the
// diagonal stands for two elements; value k of a symmetric Toeplitz matrix of order n for
// the n elements of the diagonal (k = 0) or the 2(n - k) elements of the two k-th
// off-diagonals.
double zma_elop_inner(const double* l, const double* r, int n, char type) {
    la_acc sum = 0.0L;
    if (type == 's') {
        la_acc diagonal = 0.0L;
        for (int i = 0, d = 0, step = 2; i < n; ++i) {
            la_acc term = static_cast<la_acc>(l[i]) * r[i];
            sum += term;
            if (i == d) {  // the diagonal lies at 0, 2, 5, 9, ...: i(i+3)/2
                diagonal += term;
                d += step++;
            }
        }
        return static_cast<double>(2.0L * sum - diagonal);
    }
    if (type == 'b') {
        for (int k = 0; k < n; ++k) sum += static_cast<la_acc>(k == 0 ? n : 2 * (n - k)) * l[k] * r[k];
        return static_cast<double>(sum);
    }
    for (int i = 0; i < n; ++i) sum += static_cast<la_acc>(l[i]) * r[i];
    return static_cast<double>(sum);
}

using ElopKernel = void (*)(double*, const double*, const double*, int);

ElopKernel elop_kernel(char op) {
    switch (op) {
        case '+': return la_vadd;
        case '*': return la_vmul;
        case '-': return zma_elop_sub;
        case '/': return zma_elop_div;
        case 'r': return zma_elop_pick;
        default: return nullptr;
    }
}

struct Operand {
    int32_t number;
    int32_t rows, cols;
    char type;
};

Operand operand(const ZMAPROC* cb, int32_t number) {
    const ZMAMAT* r = zma_rec(cb, number);
    return {number, r->rows, r->cols, r->type};
}

inline bool is_vector(const Operand& a) { return a.rows == 1 || a.cols == 1; }

// The output type for a blank request.
char default_elop_type(const ZMAPROC* cb, char op, const Operand& l, const Operand& r) {
    if (op == 'i') return cb->type;
    if (l.type == r.type) return l.type;
    const Operand& full = is_vector(l) ? r : l;
    if ((full.type == 'r' || full.type == 'c') && (is_vector(l) || is_vector(r))) return full.type;
    return cb->type;
}

bool conform(const Operand& l, const Operand& r) {
    return (l.rows == r.rows && l.cols == r.cols) || (l.rows == r.rows && (l.cols == 1 || r.cols == 1)) ||
           (l.cols == r.cols && (l.rows == 1 || r.rows == 1));
}

// The vector paths of zmaelop: whole matrices in memory; false when none applies.
bool elop_vectors(ZMAPROC* cb, int32_t target, char type, const Operand& l, char op, const Operand& r) {
    const double* a = zma_rec(cb, l.number)->pointer;
    const double* b = zma_rec(cb, r.number)->pointer;
    const bool same_shape = l.rows == r.rows && l.cols == r.cols;
    const bool rc_vectors = is_vector(l) && is_vector(r) && zma_letter_in(l.type, "rc") && zma_letter_in(r.type, "rc");
    if (same_shape && ((l.type == r.type && (type == l.type || op == 'i')) ||
                       (rc_vectors && (op == 'i' || zma_letter_in(type, "rc"))))) {
        double* out = zmawrit(target);
        if (op == 'i') {
            out[0] = zma_elop_inner(a, b, zma_rec_nele(zma_rec(cb, l.number)), rc_vectors ? 'r' : l.type);
        } else {
            elop_kernel(op)(out, a, b, zma_rec_nele(zma_rec(cb, l.number)));
        }
        return true;
    }
    if (op == 'i') return false;  // operands of different shapes: the element path
    ElopKernel kernel = elop_kernel(op);
    const int32_t rows = l.rows > r.rows ? l.rows : r.rows, cols = l.cols > r.cols ? l.cols : r.cols;
    // A matrix whose type is the output type against a full row or a full column.
    const bool left_full = l.type == type && l.rows == rows && l.cols == cols;
    const bool right_full = r.type == type && r.rows == rows && r.cols == cols;
    const auto one_row = [&](const Operand& v) { return v.rows == 1 && v.cols == cols; };
    const auto one_col = [&](const Operand& v) { return v.cols == 1 && v.rows == rows; };
    double* out = nullptr;
    if (type == 'r' && left_full && one_row(r)) {
        out = zmawrit(target);
        for (int32_t i = 0; i < rows; ++i)
            kernel(out + static_cast<int64_t>(i) * cols, a + static_cast<int64_t>(i) * cols, b, cols);
    } else if (type == 'r' && right_full && one_row(l)) {
        out = zmawrit(target);
        for (int32_t i = 0; i < rows; ++i)
            kernel(out + static_cast<int64_t>(i) * cols, a, b + static_cast<int64_t>(i) * cols, cols);
    } else if (type == 'c' && left_full && one_col(r)) {
        out = zmawrit(target);
        for (int32_t j = 0; j < cols; ++j)
            kernel(out + static_cast<int64_t>(j) * rows, a + static_cast<int64_t>(j) * rows, b, rows);
    } else if (type == 'c' && right_full && one_col(l)) {
        out = zmawrit(target);
        for (int32_t j = 0; j < cols; ++j)
            kernel(out + static_cast<int64_t>(j) * rows, a, b + static_cast<int64_t>(j) * rows, rows);
    } else if (op == '*' && type == 'c' && left_full && one_row(r)) {
        out = zmawrit(target);  // column j scaled by the right's element j
        for (int32_t j = 0; j < cols; ++j)
            la_vscale(out + static_cast<int64_t>(j) * rows, a + static_cast<int64_t>(j) * rows, rows, b[j]);
    } else if (op == '*' && type == 'r' && right_full && one_col(l)) {
        out = zmawrit(target);  // row i scaled by the left's element i
        for (int32_t i = 0; i < rows; ++i)
            la_vscale(out + static_cast<int64_t>(i) * cols, b + static_cast<int64_t>(i) * cols, cols, a[i]);
    }
    return out != nullptr;
}

// The stored columns of row i of a type; an inner product counts every element pair.
void stored_columns(char type, int32_t i, int32_t cols, int32_t* first, int32_t* last) {
    switch (type) {
        case 'b': *first = 0, *last = 0; break;
        case 'd': *first = i, *last = i; break;
        case 'l':
        case 's': *first = 0, *last = i; break;
        case 'u': *first = i, *last = cols - 1; break;
        default: *first = 0, *last = cols - 1; break;
    }
}

// Element (i, j) of an operand, a one-row or one-column operand repeated.
inline double operand_at(ZMAPROC* cb, const Operand& a, int32_t i, int32_t j) {
    return zma_get_elem(cb, a.number, a.rows == 1 ? 0 : i, a.cols == 1 ? 0 : j);
}

void elop_elements(ZMAPROC* cb, int32_t target, char type, const Operand& l, char op, const Operand& r) {
    if (zma_op_detail(cb)) host_log_printf("zmaelop: general %c = %c %c %c.", type, l.type, op, r.type);
    const int32_t rows = l.rows > r.rows ? l.rows : r.rows, cols = l.cols > r.cols ? l.cols : r.cols;
    const double tol = cb->tolerance;
    la_acc sum = 0.0L;
    bool sum_missing = false;
    for (int32_t i = 0; i < rows; ++i) {
        int32_t first = 0, last = cols - 1;
        if (op != 'i') stored_columns(type, i, cols, &first, &last);
        for (int32_t j = first; j <= last; ++j) {
            const double a = operand_at(cb, l, i, j), b = operand_at(cb, r, i, j);
            if (op == 'i') {
                sum_missing = sum_missing || missing(a) || missing(b);
                sum += static_cast<la_acc>(a) * b;
            } else {
                zma_put_elem(target, i, j, elop_value(op, a, b, tol));
            }
        }
    }
    if (op == 'i') zma_put_elem(target, 0, 0, sum_missing ? rt_host_missing() : static_cast<double>(sum));
}

int zmaelop_body(ZMAPROC* cb, int32_t out, char type, int32_t left, char op, int32_t right, int32_t* target) {
    if (!zma_check_numbers(cb, "zmaelop", {out, left, right})) return 1;
    const Operand l = operand(cb, left), r = operand(cb, right);
    if (type == ' ') type = default_elop_type(cb, op, l, r);
    // The checks always run: operands that do not conform would be read outside their shape.
    if (!conform(l, r)) {
        if (cb->checking) {
            host_log_printf("%1zzmaelop: matrices %d and %d do not conform.", left, right);
            zma_dump(left);
            zma_dump(right);
            zmaerr('i');
        }
        return 0;
    }
    // An invalid letter gives missing values (the last rule of the table).
    if (!zma_letter_in(op, kElopLetters)) zma_fault(cb, "%1zzmaelop: invalid operation: %c.", op);
    zmakeyl('m', 2, left, right);
    const int32_t rows = l.rows > r.rows ? l.rows : r.rows, cols = l.cols > r.cols ? l.cols : r.cols;
    const auto fits = [&](const Operand& a) { return a.rows == rows && a.cols == cols && a.type == type; };
    if (op != 'i' && ((out == left && fits(l)) || (out == right && fits(r)))) {
        *target = out;  // changed in place
        zmakey(out, 'f');
    } else {
        *target = (out == left || out == right) ? 0 : out;
        if (!zma_alloc_or_disk(cb, *target, op == 'i' ? 1 : rows, op == 'i' ? 1 : cols, type)) {
            zmakeyl('p', 2, left, right);  // marked above; nothing else will unlock them
            return 0;
        }
    }
    zmakeyl('f', 2, left, right);
    zma_op_print(cb, 2, left, "zmaelop left input");
    zma_op_print(cb, 2, right, "zmaelop right input");
    if (!cb->zmageneral && zma_letter_in(op, "+-*/ir") && zma_in_memory(cb, left) && zma_in_memory(cb, right) &&
        zma_in_memory(cb, *target) && elop_vectors(cb, *target, type, l, op, r)) {
        return 0;
    }
    elop_elements(cb, *target, type, l, op, r);
    return 0;
}

}  // namespace

int zmaelop(int32_t out, char type, int32_t left, char op, int32_t right) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmaelop: %i %s (%c) = %i %s %c %i %s.", out, zma_name(c, out), type, left,
                        zma_name(c, left), op, right, zma_name(c, right));
    });
    if (cb == nullptr) return 1;
    int32_t target = ZMA_NOARG;
    int rc = zmaelop_body(cb, out, type, left, op, right, &target);
    if (target != ZMA_NOARG) zma_op_print(cb, 1, target, "zmaelop result");
    return zma_op_return(cb, out, "zmaelop", rc);
}

// ---- zmascop: one element of `op` applied to x with the scalar s ----

namespace {

constexpr const char* kScopLetters = ".+-*/2<>abcefilmnprstxyz";

// Reciprocal with a zero for an element within the tolerance of 0.
inline double guarded_ratio(double s, double x, double tol) { return std::fabs(x) <= tol ? 0.0 : s / x; }

inline double power_transform(double x, double s) { return s == 0.0 ? rt_safe_log(x) : (rt_pow(x, s) - 1.0) / s; }

// Rounds to the nearest integer, halves away from zero.
inline double round_half_away(double x) { return x > 0.0 ? std::floor(x + 0.5) : std::ceil(x - 0.5); }

inline double fuzz(double x, double tol) {
    double r = round_half_away(x);
    return std::fabs(x - r) <= tol ? r : x;
}

inline double rsqrt(double x, double tol) { return std::fabs(x) <= tol ? 0.0 : 1.0 / std::sqrt(x); }

double power(double x, double s, double tol) {
    if (s == 0.5) return std::sqrt(x);
    if (s == -0.5) return rsqrt(x, tol);
    if (s < 0.0) return std::fabs(x) <= tol ? 0.0 : rt_pow(x, s);
    return rt_pow(x, s);
}

double scop_value(char op, double x, double s, int32_t k, double tol) {
    switch (op) {
        case '.': return x >= s ? 1.0 : rt_host_missing();
        case '+': return x + s;
        case '-': return s - x;
        case '*': return x * s;
        case '/': return guarded_ratio(s, x, tol);
        case '2': return x * x;
        case '<': return (x < s || missing(x)) ? x : s;
        case '>': return x > s ? x : s;
        case 'a': return std::fabs(x);
        case 'b': return power_transform(x, s);
        case 'c': return s;
        case 'e': return s == 0.0 ? rt_exp(x) : rt_pow(s, x);
        case 'f': return fuzz(x, s);  // s is the tolerance, made positive by the caller
        case 'i': return k + s;
        case 'l': return s == 0.0 ? rt_safe_log(x) : rt_safe_log(x) / rt_safe_log(s);
        case 'm': return missing(x) ? 0.0 : 1.0;
        case 'n': return missing(x) ? s : x;
        case 'p': return power(x, s, tol);
        case 'r': {
            double q = x / s;
            return s * (q >= 0.0 ? std::floor(q + 0.5) : std::ceil(q - 0.5));
        }
        case 's': return missing(x) ? 0.0 : x > tol ? 1.0 : x < -tol ? -1.0 : 0.0;
        case 't': return std::floor(x);
        case 'x': return missing(x) ? x : x + s;
        case 'y': return missing(x) ? x : x * s;
        case 'z': return x >= s ? x : 0.0;
        default: return rt_host_missing();
    }
}

// The kernels of the vector path; each gives what the element path gives.
void zma_scop_sqrt(double* out, const double* x, int n) {
    for (int i = 0; i < n; ++i) out[i] = std::sqrt(x[i]);
}
void zma_scop_rsqrt(double* out, const double* x, int n, double tol) {
    for (int i = 0; i < n; ++i) out[i] = rsqrt(x[i], tol);
}
void zma_scop_power(double* out, const double* x, int n, double s) {
    for (int i = 0; i < n; ++i) out[i] = power_transform(x[i], s);
}
void zma_scop_fuzz(double* out, const double* x, int n, double tol) {
    for (int i = 0; i < n; ++i) out[i] = fuzz(x[i], tol);
}

// The vector path of zmascop; false for the letters it does not serve.
bool scop_vector(ZMAPROC* cb, int32_t target, double s, char op, int32_t in) {
    const double* x = zma_rec(cb, in)->pointer;
    const int n = zma_rec_nele(zma_rec(cb, in));
    const double tol = cb->tolerance;
    if (!zma_letter_in(op, "*+2/xzbf") && !(op == 'p' && (s == 0.5 || s == -0.5))) return false;
    double* out = zmawrit(target);
    switch (op) {
        case '*': la_vscale(out, x, n, s); break;
        case '+': la_vadd_scalar(out, x, n, s); break;
        case '2': la_vmul(out, x, x, n); break;
        case 'b': zma_scop_power(out, x, n, s); break;
        case 'f': zma_scop_fuzz(out, x, n, s); break;
        case 'p':
            if (s == 0.5) {
                zma_scop_sqrt(out, x, n);
            } else {
                zma_scop_rsqrt(out, x, n, tol);
            }
            break;
        default:  // '/', 'x', 'z'
            for (int k = 0; k < n; ++k) out[k] = scop_value(op, x[k], s, k, tol);
            break;
    }
    return true;
}

// 'c' and 'i' straight into an output in memory.
void scop_fill(ZMAPROC* cb, int32_t target, double s, char op) {
    double* out = zmawrit(target);
    const int32_t n = zma_rec_nele(zma_rec(cb, target));
    if (op == 'c' && s == 0.0) {
        std::memset(out, 0, 8 * static_cast<size_t>(n));
    } else {
        for (int32_t k = 0; k < n; ++k) out[k] = op == 'c' ? s : k + s;
    }
}

int zmascop_body(ZMAPROC* cb, int32_t out, double s, char op, int32_t in, int32_t* target) {
    if (!zma_check_numbers(cb, "zmascop", {out, in})) return 1;
    // An invalid letter gives missing values (the last rule of the table).
    if (!zma_letter_in(op, kScopLetters)) zma_fault(cb, "%1zzmascop: invalid operation %c.", op);
    const ZMAMAT* r = zma_rec(cb, in);
    const int32_t rows = r->rows, cols = r->cols;
    const char type = r->type;
    const bool reads_input = op != 'c' && op != 'i';
    if (!reads_input) {
        if (cb->zmaprint >= 2) host_log_printf("zmascop input not shown, operate = %c.", op);
        if (!zma_alloc_or_disk(cb, out, rows, cols, type)) return 0;
        *target = out;
        if (zma_in_memory(cb, out) && !cb->zmageneral) {
            scop_fill(cb, out, s, op);
            return 0;
        }
    } else {
        if (out != in) {
            zmakey(in, 'm');
            if (!zma_alloc_or_disk(cb, out, rows, cols, type)) {
                zmakey(in, 'p');  // marked above; nothing else will unlock it
                return 0;
            }
        }
        *target = out;
        zmakey(in, 'f');
        zma_op_print(cb, 2, in, "zmascop input");
    }
    zmakey(out, 'f');
    if (op == 'f') s = std::fabs(s);
    if (reads_input && !cb->zmageneral && zma_in_memory(cb, in) && zma_in_memory(cb, out) &&
        scop_vector(cb, out, s, op, in)) {
        return 0;
    }
    if (zma_op_detail(cb)) host_log_printf("zmascop: general %c(%c).", op, type);
    const int32_t n = zma_rec_nele(zma_rec(cb, out));
    const double tol = cb->tolerance;
    for (int32_t k = 0; k < n; ++k) {
        const double x = reads_input ? zma_get_linear(in, k) : 0.0;
        zma_put_linear(out, k, scop_value(op, x, s, k, tol));
    }
    return 0;
}

}  // namespace

int zmascop(int32_t out, double scalar, char op, int32_t in) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmascop: %i %s = %g %c %i %s.", out, zma_name(c, out), scalar, op, in, zma_name(c, in));
    });
    if (cb == nullptr) return 1;
    int32_t target = ZMA_NOARG;
    int rc = zmascop_body(cb, out, scalar, op, in, &target);
    if (target != ZMA_NOARG) zma_op_print(cb, 1, target, "zmascop result");
    return zma_op_return(cb, out, "zmascop", rc);
}

// ---- zmareps ----

namespace {

void zmareps_body(ZMAPROC* cb, int32_t number, double s, int32_t r1, int32_t r2, int32_t c1, int32_t c2, char type) {
    if (!zma_check_numbers(cb, "zmareps", {number})) return;
    if (type != ' ') {
        if (zma_alloc_or_disk(cb, number, r2, c2, type)) zmascop(number, s, 'c', number);
        return;
    }
    zmakey(number, 'f');
    const ZMAMAT* r = zma_rec(cb, number);
    const int32_t base = cb->base;
    // A position below the base means the first or the last row or column.
    if (r1 < base) r1 = base;
    if (r2 < base) r2 = r->rows - 1 + base;
    if (c1 < base) c1 = base;
    if (c2 < base) c2 = r->cols - 1 + base;
    r1 -= base, r2 -= base, c1 -= base, c2 -= base;
    if (r1 > r2 || c1 > c2 || r1 < 0 || c1 < 0 || r2 >= r->rows || c2 >= r->cols) {
        if (r->rows == 0 || r->cols == 0) return;  // an empty matrix: nothing to set
        if (cb->checking) {
            host_log_printf("%1zzmareps: %s: rows=%i %i, cols=%i %i.", "index out of range", r1, r2, c1, c2);
            zma_dump(number);
            zmaerr('i');
        }
        return;
    }
    for (int32_t j = c1; j <= c2; ++j)
        for (int32_t i = r1; i <= r2; ++i) zma_put_elem(number, i, j, s);  // no storage: not stored
}

}  // namespace

int zmareps(int32_t number, double scalar, int32_t r1, int32_t r2, int32_t c1, int32_t c2, char type) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmareps: %i %s (%i - %i, %i - %i) (%c) = %g.", number, zma_name(c, number), r1, r2, c1, c2,
                        type, scalar);
    });
    if (cb == nullptr) return 1;
    zmareps_body(cb, number, scalar, r1, r2, c1, c2, type);
    if (zma_valid_number(cb, number)) zma_op_print(cb, 1, number, "zmareps result");
    return zma_op_return(cb, number, "zmareps", 0);
}
