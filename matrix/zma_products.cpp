// The matrix package's two products: the symmetric triple product A S A' (zmatrip) and the
// crossproduct X'X (zmaxpx), with or without adding to the old output.
//
// The procedure's covariance helper and the canonical analysis call them. Matrices in memory
// go to one array kernel per combination of storage types (zma_packed.h); a column-major A
// (for A D A') or a row-major X (for X'X) that lives only on the paging file streams through
// one work vector into an output in memory; everything else, and every accumulation, runs
// element by element.
#include <cstring>

#include "matrix/vector_kernels.h"
#include "matrix/zma_ops.h"
#include "matrix/zma_packed.h"

namespace {

// ---- zmatrip ----

struct Shape {
    int32_t rows, cols;
    char type;
};

Shape shape_of(const ZMAPROC* cb, int32_t number) {
    const ZMAMAT* r = zma_rec(cb, number);
    return {r->rows, r->cols, r->type};
}

// The checks of zmatrip, each logged; false when any failed (error 'i' raised once).
bool trip_arguments_ok(ZMAPROC* cb, int32_t out, char type, int32_t A, int32_t S, int32_t acc) {
    const Shape a = shape_of(cb, A), s = shape_of(cb, S), o = shape_of(cb, out);
    bool ok = true;
    const auto fail = [&](const char* format, auto... args) {
        if (cb->checking) host_log_printf(format, args...);
        ok = false;
    };
    if (!zma_letter_in(s.type, "bds")) fail("%1zzmatrip: matrix %d must be a symmetric type.", S);
    if (type != 'd' && type != 's') fail("%1zzmatrip: output type %c must be 'd' or 's'.", type);
    if (acc != 0 && (o.rows != a.rows || o.cols != a.rows)) {
        fail("%1zzmatrip: matrix %d has wrong number of %s %d.", A, "rows for accumulating in", out);
    }
    if (a.cols != s.rows) fail("%1zzmatrip: matrices %d and %d do not conform.", A, S);
    if (!ok && cb->checking) {
        zma_dump(A);
        zma_dump(S);
        zma_dump(out);
        zmaerr('i');
    }
    return ok;
}

// The kernel path: every matrix in memory and no accumulation; false for other triples.
bool trip_kernel(ZMAPROC* cb, int32_t target, char type, int32_t A, int32_t S) {
    const Shape a = shape_of(cb, A), s = shape_of(cb, S);
    const double* pa = zma_rec(cb, A)->pointer;
    const double* ps = zma_rec(cb, S)->pointer;
    const int n = a.rows, m = a.cols;
    double* o = nullptr;
    const auto output = [&] { return o = zmawrit(target); };
    if (type == 'd' && s.type == 's' && a.type == 'c') {
        la_asat_diag_col(output(), pa, ps, pa, n, m);
    } else if (type == 'd' && s.type == 's' && a.type == 'r') {
        la_asat_diag_row(output(), pa, ps, pa, n, m);
    } else if (type == 's' && s.type == 'd' && a.type == 'c') {
        la_adat_col(output(), pa, ps, pa, n, m);
    } else if (type == 's' && s.type == 'd' && a.type == 'r') {
        la_adat_row(output(), pa, ps, pa, n, m);
    } else if (type == 's' && s.type == 's' && a.type == 'c') {
        la_asat_col(output(), pa, ps, pa, n, m);
    } else if (type == 's' && s.type == 's' && a.type == 'r') {
        la_asat_row(output(), pa, ps, pa, n, m);
    } else if (type == 's' && s.type == 's' && a.type == 'd') {
        la_dsd(output(), pa, ps, pa, n);
    } else if (type == 's' && s.type == 's' && a.type == 's') {
        la_asat_sym(output(), pa, ps, pa, n);
    }
    return o != nullptr;
}

// A D A' with a column-major A that lives only on disk, one column of A at a time; false
// when the column vector cannot be had.
bool trip_from_disk(ZMAPROC* cb, int32_t target, int32_t A, int32_t S) {
    const int32_t n = zma_rec(cb, A)->rows, m = zma_rec(cb, A)->cols;
    int32_t work = zmanum(-2);
    if (work == ZMA_NOARG) return false;
    zmakey(S, 'p');
    zmakey(S, 'm');
    cb->ignoremem += 1;
    int rc = zmaallo(work, n, 1, 'r');
    cb->ignoremem -= 1;
    zmakey(S, 'f');
    if (rc != 0) return false;
    if (zma_op_detail(cb)) host_log_printf("zmatrip: special product from disk column-wise.");
    double* out = zmawrit(target);
    double* column = zmawrit(work);
    std::memset(out, 0, sizeof(double) * static_cast<size_t>(n) * (n + 1) / 2);
    for (int32_t k = 0; k < m && n > 0; ++k) {
        const double* a = zmavec(A, 'c', k, 0, n - 1, column, 'c');
        const double d = zma_get_elem(cb, S, k, k);
        if (a == nullptr) continue;
        for (int32_t i = 0; i < n; ++i) {
            const double t = d * a[i];
            double* row = out + static_cast<int64_t>(i) * (i + 1) / 2;
            for (int32_t j = 0; j <= i; ++j) row[j] += t * a[j];
        }
    }
    return true;
}

// out(i,j) += A(j,k) (A S)(i,k) for the stored (i, j) of the output type; elements through
// the element access, in memory or on disk.
void trip_elements(ZMAPROC* cb, int32_t target, char type, int32_t A, int32_t S) {
    const Shape a = shape_of(cb, A), s = shape_of(cb, S);
    if (zma_op_detail(cb)) host_log_printf("zmatrip: general %c = %c*%c*%c'.", type, a.type, s.type, a.type);
    const int32_t n = a.rows, m = a.cols;
    for (int32_t i = 0; i < n && cb->table != nullptr; ++i) {
        for (int32_t k = 0; k < m; ++k) {
            la_acc t = 0.0L;
            if (s.type == 'd') {
                t = static_cast<la_acc>(zma_get_elem(cb, A, i, k)) * zma_get_elem(cb, S, k, k);
            } else {
                for (int32_t l = 0; l < m; ++l)
                    t += static_cast<la_acc>(zma_get_elem(cb, A, i, l)) * zma_get_elem(cb, S, l, k);
            }
            const double tk = static_cast<double>(t);
            for (int32_t j = type == 'd' ? i : 0; j <= i; ++j) {
                zma_put_elem(target, i, j, zma_get_elem(cb, target, i, j) + zma_get_elem(cb, A, j, k) * tk);
            }
        }
    }
}

int zmatrip_body(ZMAPROC* cb, int32_t out, char type, int32_t A, int32_t S, int32_t acc, int32_t* target) {
    if (!zma_check_numbers(cb, "zmatrip", {out, A, S})) return 1;
    const Shape a = shape_of(cb, A), s = shape_of(cb, S);
    if (type == ' ') type = (a.type == 'd' && s.type == 'd') ? 'd' : 's';
    // The checks always run: shapes that do not conform would be read outside the matrices.
    if (!trip_arguments_ok(cb, out, type, A, S, acc)) return 1;
    zmakeyl('m', 3, A, S, out);
    const int32_t n = a.rows;
    *target = (out == A || out == S) ? 0 : out;
    if (acc != 0) {
        // The old output is kept whatever its residence and type: when it is an input or of
        // another type it is copied (from its slot when it was paged out) into matrix 0 with
        // the output type, and the product is added there.
        if (*target == 0 || zma_rec(cb, out)->type != type) {
            *target = 0;
            if (zmacopy(0, type, out) != 0 || !zma_has_shape(cb, 0, n, n, type)) {
                zmakeyl('p', 3, A, S, out);  // marked above; nothing else will unlock them
                return 1;
            }
        }
        zma_op_print(cb, 2, *target, "zmatrip outnum (at input)");
    } else if (!zma_alloc_or_disk(cb, *target, n, n, type)) {
        zmakeyl('p', 3, A, S, out);
        return 1;
    }
    zmakeyl('f', 3, A, S, *target);
    zma_op_print(cb, 2, A, "zmatrip inrec");
    zma_op_print(cb, 2, S, "zmatrip insym");
    const bool general = cb->zmageneral != 0 || acc != 0;
    const bool out_memory = zma_in_memory(cb, *target), a_memory = zma_in_memory(cb, A);
    if (!general && out_memory && a_memory && zma_in_memory(cb, S) && trip_kernel(cb, *target, type, A, S)) return 0;
    if (!general && out_memory && !a_memory && type == 's' && s.type == 'd' && a.type == 'c' &&
        trip_from_disk(cb, *target, A, S)) {
        return 0;
    }
    if (acc == 0) zmareps(*target, 0.0, 0, n, 0, n, type);
    trip_elements(cb, *target, type, A, S);
    return 0;
}

// ---- zmaxpx ----

bool xpx_kernel(ZMAPROC* cb, int32_t target, int32_t X) {
    const Shape x = shape_of(cb, X);
    const double* px = zma_rec(cb, X)->pointer;
    if (!zma_letter_in(x.type, "rcls")) return false;
    double* o = zmawrit(target);
    const int p = x.cols, n = x.rows;
    switch (x.type) {
        case 'r': la_xtx_row(o, px, px, p, n); break;
        case 'c': la_xtx_col(o, px, px, p, n); break;
        case 'l': la_ltl(o, px, px, p); break;
        default: la_sym_square(o, px, px, p); break;
    }
    return true;
}

// X'X of a row-major X read row by row (from disk when X lives there) into an output in
// memory; false when the row vector cannot be had.
bool xpx_by_rows(ZMAPROC* cb, int32_t target, int32_t X, int32_t acc) {
    const int32_t n = zma_rec(cb, X)->rows, p = zma_rec(cb, X)->cols;
    int32_t work = zmanum(-2);
    if (work == ZMA_NOARG) return false;
    cb->ignoremem += 1;
    int rc = zmaallo(work, 1, p, 'r');
    cb->ignoremem -= 1;
    if (rc != 0) return false;
    if (zma_op_detail(cb)) host_log_printf("zmaxpx : special xpx from disk row-wise.");
    double* out = zmawrit(target);
    double* row = zmawrit(work);
    if (acc == 0) std::memset(out, 0, sizeof(double) * static_cast<size_t>(p) * (p + 1) / 2);
    for (int32_t r = 0; r < n && p > 0; ++r) {
        const double* v = zmavec(X, 'r', r, 0, p - 1, row, 'c');
        if (v == nullptr) continue;
        for (int32_t i = 0; i < p; ++i) {
            double* o = out + static_cast<int64_t>(i) * (i + 1) / 2;
            for (int32_t j = 0; j <= i; ++j) o[j] += v[i] * v[j];
        }
    }
    return true;
}

// out(i,j) := (old out(i,j)) + the sum over the rows k where columns i and j of X both have
// storage of X(k,i) X(k,j).
void xpx_elements(ZMAPROC* cb, int32_t target, int32_t X, int32_t acc) {
    const Shape x = shape_of(cb, X);
    if (zma_op_detail(cb)) {
        host_log_printf("zmaxpx : general %c, input memory = %c, output memory = %c.", x.type,
                        zma_in_memory(cb, X) ? 'm' : 'd', zma_in_memory(cb, target) ? 'm' : 'd');
    }
    const int32_t p = x.cols;
    for (int32_t i = 0; i < p && cb->table != nullptr; ++i) {
        int32_t fi = 0, li = -1;
        zmanonz(X, 'c', i, &fi, &li, 'r');
        for (int32_t j = 0; j <= i; ++j) {
            int32_t fj = 0, lj = -1;
            zmanonz(X, 'c', j, &fj, &lj, 'r');
            const int32_t lo = fi > fj ? fi : fj, hi = li < lj ? li : lj;
            la_acc sum = 0.0L;
            for (int32_t k = lo; k <= hi; ++k)
                sum += static_cast<la_acc>(zma_get_elem(cb, X, k, i)) * zma_get_elem(cb, X, k, j);
            if (acc != 0) sum += zma_get_elem(cb, target, i, j);
            zma_put_elem(target, i, j, static_cast<double>(sum));
        }
    }
}

int zmaxpx_body(ZMAPROC* cb, int32_t out, int32_t X, int32_t acc, int32_t* target) {
    if (!zma_check_numbers(cb, "zmaxpx", {out, X})) return 1;
    zmakeyl('m', 2, out, X);
    *target = out == X ? 0 : out;
    const Shape x = shape_of(cb, X);
    const int32_t p = x.cols;
    if (acc == 0) {
        if (!zma_alloc_or_disk(cb, *target, p, p, 's')) {
            zmakeyl('p', 2, out, X);  // marked above; nothing else will unlock them
            return 1;
        }
    } else {
        if (out == X && zmacopy(0, 's', X) != 0) {
            zmakeyl('p', 2, out, X);
            return 1;
        }
        // The checks always run: an output of another shape would be written outside itself.
        const Shape o = shape_of(cb, *target);
        bool ok = true;
        if (o.type != 's') {
            if (cb->checking) host_log_printf("%1zzmaxpx: output matrix %i must be symmetric.", out);
            ok = false;
        } else if (o.rows != p || o.cols != p) {
            if (cb->checking) host_log_printf("%1zzmaxpx: output does not conform.");
            ok = false;
        }
        if (!ok) {
            if (cb->checking) {
                zma_dump(out);
                zma_dump(X);
                zmaerr('i');
            }
            zmakeyl('p', 2, out, X);
            return 1;
        }
    }
    zmakeyl('f', 2, X, *target);
    zma_op_print(cb, 2, X, "zmaxpx input");
    const bool out_memory = zma_in_memory(cb, *target);
    if (!cb->zmageneral && acc == 0 && out_memory && zma_in_memory(cb, X) && xpx_kernel(cb, *target, X)) return 0;
    if (!cb->zmageneral && out_memory && x.type == 'r' && xpx_by_rows(cb, *target, X, acc)) return 0;
    xpx_elements(cb, *target, X, acc);
    return 0;
}

}  // namespace

int zmatrip(int32_t out, char type, int32_t A, int32_t S, int32_t acc) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmatrip: %i %s (%c) = %i %s * %i %s * %i %s', acc=%i.", out, zma_name(c, out), type, A,
                        zma_name(c, A), S, zma_name(c, S), A, zma_name(c, A), acc);
    });
    if (cb == nullptr) return 1;
    int32_t target = ZMA_NOARG;
    int rc = zmatrip_body(cb, out, type, A, S, acc, &target);
    if (rc == 0) zma_op_print(cb, 1, target, "zmatrip result");
    return zma_op_return(cb, out, "zmatrip", rc);
}

int zmaxpx(int32_t out, int32_t X, int32_t acc) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmaxpx : %i %s%s= %i' * %i %s, (%c).", out, zma_name(c, out), acc != 0 ? " +" : " ", X, X,
                        zma_name(c, X), zma_valid_number(c, X) ? zma_rec(c, X)->type : '.');
    });
    if (cb == nullptr) return 1;
    int32_t target = ZMA_NOARG;
    int rc = zmaxpx_body(cb, out, X, acc, &target);
    if (rc == 0) zma_op_print(cb, 1, target, "zmaxpx result");
    return zma_op_return(cb, out, "zmaxpx ", rc);
}
