// Tridiagonal eigen kernels (see tridiag.h). The steps keep the structure and the meaning of
// the arrays of the classic Householder / implicit-QL / bisection / inverse-iteration codes;
// eigenvalues come in descending order, and every loop has a bound so that a matrix holding
// missing values or overflowed elements ends with a failure code instead of running on.
#include "matrix/tridiag.h"

#include <cmath>
#include <utility>

#include "host/rt_limits.h"
#include "host/rt_tolerance.h"
#include "matrix/vector_kernels.h"

namespace {

constexpr double kDoubleEpsilon = 2.220446049250314e-16;          // 2^-52
constexpr double kSqrtTiny = 1.491668147e-154;          // square root of the smallest normal
constexpr double kSqrtHuge = 1.3407807929943e+154;      // square root of the largest double
constexpr double kQrNegligible = 2.2250738585072018e-307;

struct Tridiag {
    const double* d;
    const double* e;
    const double* e2;
};

Tridiag split(int n, const double* T) { return {T, T + n, T + 2 * n}; }

double* row_of(double* A, int i) { return A + la_packed_index(i, 0); }
const double* row_of(const double* A, int i) { return A + la_packed_index(i, 0); }

// sqrt(a^2 + b^2) without destructive overflow or underflow.
double pythag(double a, double b) {
    double p = std::fabs(a), q = std::fabs(b);
    if (p < q) std::swap(p, q);
    if (p == 0.0) return 0.0;
    double r = q / p;
    return p * std::sqrt(1.0 + r * r);
}

// Index of the end of the block that starts the QL search at l: the first m >= l whose
// coupling to row m+1 is negligible, or the last row. Row m+1 is read only when it exists.
int ql_block_end(int n, int l, const double* w, const double* rv, const double* e2) {
    int m = l;
    for (; m < n - 1; ++m) {
        double a = std::fabs(rv[m]);
        if (a <= (std::fabs(w[m]) + std::fabs(w[m + 1])) * kEpsHalf || a <= kSqrtTiny) break;
        if (e2[m + 1] == 0.0) break;
    }
    return m;
}

// One implicit QL step with the Wilkinson shift on rows l..m. false when a rotation
// underflowed; the rows touched so far are then made consistent as after a full step.
bool ql_step(int l, int m, double* w, double* rv) {
    double p = w[l];
    double g = (w[l + 1] - p) / (2.0 * rv[l]);
    double r = std::fabs(g) > 1.0 ? std::fabs(g) * std::sqrt(1.0 / (g * g) + 1.0) : std::sqrt(g * g + 1.0);
    g = w[m] - p + rv[l] / (g + std::copysign(r, g));
    double s = 1.0, c = 1.0;
    p = 0.0;
    for (int i = m - 1; i >= l; --i) {
        double f = s * rv[i];
        double b = c * rv[i];
        r = pythag(f, g);
        rv[i + 1] = r;
        if (r <= kSmallestNormal) {
            w[i + 1] -= p;
            rv[m] = 0.0;
            return false;
        }
        s = f / r;
        c = g / r;
        g = w[i + 1] - p;
        r = (w[i] - g) * s + 2.0 * c * b;
        p = s * r;
        w[i + 1] = g + p;
        g = c * r - b;
    }
    w[l] -= p;
    rv[l] = g;
    rv[m] = 0.0;
    return true;
}

// After an underflowed step eigenvalue l stands only when its coupling is negligible.
bool ql_underflow_accepted(double wl, double rvl) {
    double a = std::fabs(rvl);
    return a <= kSqrtTiny || (std::fabs(wl) <= kEpsHalf && a <= kRtRootRoundoff * std::fabs(wl));
}

// Inserts eigenvalue p (with its tag) into the descending w[0..l]: larger values first, an
// equal value after the existing ones.
void insert_descending(int l, double p, int tag, double* w, int* ind) {
    int i = l;
    for (; i > 0 && p > w[i - 1]; --i) {
        w[i] = w[i - 1];
        ind[i] = ind[i - 1];
    }
    w[i] = p;
    ind[i] = tag;
}

// Inserts eigenvalue x into the ascending w[0..count-1]; an equal value goes after.
void insert_ascending(int count, double x, int tag, double* w, int* ind) {
    int i = count;
    for (; i > 0 && x < w[i - 1]; --i) {
        w[i] = w[i - 1];
        ind[i] = ind[i - 1];
    }
    w[i] = x;
    ind[i] = tag;
}

int block_end(int n, const double* e2, int p) {
    int q = p;
    while (q < n - 1 && e2[q + 1] != 0.0) ++q;
    return q;
}

// Bisection of the eigenvalues with (block-offset) indices m1..m2 of rows p..q, every one
// inside [lb, ub]; lo and hi keep the best known bounds per index, and hi gets the results.
void bisect_block(int n, const double* T, int p, int q, int m1, int m2, double lb, double ub, double tol,
                  double* lo, double* hi) {
    for (int i = m1; i <= m2; ++i) {
        lo[i] = lb;
        hi[i] = ub;
    }
    double upper = ub;
    for (int k = m2; k >= m1; --k) {
        double lower = lb;
        for (int i = m1; i <= k; ++i) lower = std::fmax(lower, lo[i]);
        if (upper > hi[k]) upper = hi[k];
        while ((std::fabs(upper) + std::fabs(lower)) * kDoubleEpsilon + std::fabs(tol) < upper - lower) {
            double x = (lower + upper) * 0.5;
            int s = la_sturm_count(n, T, p, q, x);
            if (s > k) {
                upper = x;
                continue;
            }
            lower = x;
            if (s >= m1) {
                lo[s] = std::fmax(lo[s], x);
                if (s > m1 && hi[s - 1] > x) hi[s - 1] = x;
            } else {
                lo[m1] = std::fmax(lo[m1], x);
            }
        }
        hi[k] = (lower <= 0.0 && upper >= 0.0) ? 0.0 : (lower + upper) * 0.5;
    }
}

// Work arrays of the inverse iteration, over the rows of one block.
struct InvIterWork {
    double* pivot;   // rv1: pivots of the factored T - x I
    double* upper1;  // rv2: first superdiagonal of U
    double* upper2;  // rv3: second superdiagonal of U (from row interchanges)
    double* mult;    // rv4: elimination multipliers
    double* vec;     // rv6: the iterate
};

// Gaussian elimination of rows p..q of T - x I with interchanges (the larger of the pivot
// candidate and the subdiagonal element is the pivot), and the starting vector.
void inviter_factor(const Tridiag& t, int p, int q, double x, double start, double eps3, InvIterWork& wk) {
    double u = 0.0, v = 0.0, xu = 1.0;
    for (int i = p; i <= q; ++i) {
        wk.vec[i] = start;
        if (i != p) {
            if (std::fabs(t.e[i]) >= std::fabs(u)) {
                xu = u / t.e[i];
                wk.mult[i] = xu;
                wk.pivot[i - 1] = t.e[i];
                wk.upper1[i - 1] = t.d[i] - x;
                wk.upper2[i - 1] = i != q ? t.e[i + 1] : 0.0;
                u = v - xu * wk.upper1[i - 1];
                v = -xu * wk.upper2[i - 1];
                continue;
            }
            xu = t.e[i] / u;
            wk.mult[i] = xu;
            wk.pivot[i - 1] = u;
            wk.upper1[i - 1] = v;
            wk.upper2[i - 1] = 0.0;
        }
        u = t.d[i] - x - xu * v;
        if (i != q) v = t.e[i + 1];
    }
    wk.pivot[q] = u == 0.0 ? eps3 : u;
    wk.upper1[q] = 0.0;
    wk.upper2[q] = 0.0;
}

void inviter_back_substitute(int p, int q, InvIterWork& wk) {
    double u = 0.0, v = 0.0;
    for (int i = q; i >= p; --i) {
        wk.vec[i] = (wk.vec[i] - u * wk.upper1[i] - v * wk.upper2[i]) / wk.pivot[i];
        v = u;
        u = wk.vec[i];
    }
}

// The elimination's row operations (with the recorded interchanges) on the next right-hand
// side. A row was interchanged exactly when its stored pivot is the subdiagonal element.
void inviter_forward(const Tridiag& t, int p, int q, InvIterWork& wk) {
    for (int i = p + 1; i <= q; ++i) {
        double u = wk.vec[i];
        if (wk.pivot[i - 1] == t.e[i]) {
            u = wk.vec[i - 1];
            wk.vec[i - 1] = wk.vec[i];
        }
        wk.vec[i] = u - wk.mult[i] * wk.vec[i - 1];
    }
}

// After a vector is accepted the iteration takes one step more. The first accepted iterate
// of a tight cluster is mostly made of the group's earlier vectors, and what is left after
// orthogonalising against them carries the rounding of the whole, in every direction; a step
// from that orthogonal start loses no such weight, and brings the vector back to full
// accuracy and orthogonality (the codes stay those of the acceptance).

// One solve of the iteration: back-substitution, then orthogonalisation against the group's
// earlier vectors (the group members are the nearest earlier eigenvalues with the same tag).
// The sum of magnitudes of the result.
double inviter_solve(int p, int q, int r, int group, const int* ind, int tag, const double* Z, int n,
                     InvIterWork& wk) {
    int uk = q - p + 1;
    inviter_back_substitute(p, q, wk);
    for (int g = 0, j = r; g < group; ++g) {
        do --j;
        while (ind[j] != tag);
        const double* zj = Z + static_cast<long>(j) * n + p;
        la_axpy(wk.vec + p, wk.vec + p, zj, uk, -la_dot(wk.vec + p, zj, uk));
    }
    double norm1 = 0.0;
    for (int i = p; i <= q; ++i) norm1 += std::fabs(wk.vec[i]);
    return norm1;
}

// The next right-hand side: the iterate scaled to eps4 (or, when it vanished, eps4 put into
// the next element of the block in turn) with the elimination's row operations applied.
void inviter_next_rhs(const Tridiag& t, int p, int q, double norm1, double eps4, int* restart, InvIterWork& wk) {
    if (norm1 == 0.0) {
        wk.vec[*restart] = eps4;
        if (++*restart > q) *restart = p;
    } else {
        double scale = eps4 / norm1;
        for (int i = p; i <= q; ++i) wk.vec[i] *= scale;
    }
    inviter_forward(t, p, q, wk);
}

// The iterate, scaled to unit length, into rows p..q of its column.
void inviter_store(int p, int q, InvIterWork& wk, double* z) {
    int uk = q - p + 1;
    double big = la_max_abs(wk.vec + p, uk);
    if (big > kSqrtHuge / std::sqrt(static_cast<double>(uk))) {
        for (int i = p; i <= q; ++i) wk.vec[i] /= big;
    }
    double len = la_norm2(uk, 1, wk.vec + p);
    for (int i = p; i <= q; ++i) z[i] = wk.vec[i] / len;
}

// Acceptance of an iterate by the sum of its magnitudes; lowers *code as the test weakens.
bool inviter_accept(double norm1, int its, int* code) {
    if (norm1 >= 1.0) return true;
    if (its >= 3 && norm1 >= 0.01) {
        if (*code > kLaIterSlow) *code = kLaIterSlow;
        return true;
    }
    if (its >= 10 && norm1 >= 0.0001) {
        if (*code > kLaIterSlower) *code = kLaIterSlower;
        return true;
    }
    if (its >= 10 && norm1 > 0.0) {
        *code = kLaIterWeakest;
        return true;
    }
    return false;
}

}  // namespace

void la_tridiagonalize(int n, double* A, double* T) {
    double* d = T;
    double* e = T + n;
    double* e2 = T + 2 * n;
    for (int i = n - 1; i >= 0; --i) {
        double* row = row_of(A, i);
        double scale = 0.0, h = 0.0;
        for (int k = 0; k < i; ++k) {
            d[k] = row[k];
            scale += std::fabs(d[k]);
        }
        if (scale <= kSmallestNormal) {
            e[i] = 0.0;
            e2[i] = 0.0;
        } else {
            for (int k = 0; k < i; ++k) {
                d[k] /= scale;
                h += d[k] * d[k];
            }
            e2[i] = scale * scale * h;
            double f = d[i - 1];
            double g = f >= 0.0 ? -std::sqrt(h) : std::sqrt(h);
            e[i] = scale * g;
            h -= f * g;
            d[i - 1] = f - g;
            row[i - 1] = scale * d[i - 1];
            if (i - 1 > 0) {
                // p = A u / h into e, then q = p - (u'p / 2h) u, then A -= u q' + q u'.
                double up = 0.0;
                for (int j = 0; j < i; ++j) {
                    e[j] = la_sym_row_dot(row_of(A, j), j, d, i) / h;
                    up += e[j] * d[j];
                }
                double hh = up / (h + h);
                for (int j = 0; j < i; ++j) {
                    double uj = d[j];
                    double qj = e[j] - hh * uj;
                    e[j] = qj;
                    double* rj = row_of(A, j);
                    la_axpy_inplace(rj, e, j + 1, -uj);
                    la_axpy_inplace(rj, d, j + 1, -qj);
                }
            }
        }
        d[i] = row[i];
        row[i] = scale * std::sqrt(h);
    }
}

int la_tridiag_ql(int n, double* T, double* w, int* ind, double* rv, int max_steps) {
    if (n < 1) return kLaOk;
    const double* d = T;
    const double* e = T + n;
    double* e2 = T + 2 * n;
    for (int i = 0; i < n; ++i) w[i] = d[i];
    for (int i = 1; i < n; ++i) rv[i - 1] = e[i];
    rv[n - 1] = 0.0;
    e2[0] = 0.0;
    int last_split = -1, tag = 0;
    for (int l = 0; l < n; ++l) {
        for (int steps = 0;; ++steps) {
            int m = ql_block_end(n, l, w, rv, e2);
            if (m > last_split) {
                // A split of T itself: record it so that the inverse iteration sees it.
                if (m < n - 1) e2[m + 1] = 0.0;
                last_split = m;
                ++tag;
            }
            if (m == l) break;
            if (steps == max_steps) return la_ql_failure(l);
            if (!ql_step(l, m, w, rv)) {
                if (ql_underflow_accepted(w[l], rv[l])) break;
                return la_ql_failure(l);
            }
        }
        insert_descending(l, w[l], tag, w, ind);
        e2[0] = 2.0;
    }
    return kLaOk;
}

int la_sturm_count(int n, const double* T, int p, int q, double x) {
    Tridiag t = split(n, T);
    int s = p;
    double u = 1.0;
    for (int i = p; i <= q; ++i) {
        double v;
        if (i == p || t.e2[i] == 0.0) {
            v = 0.0;
        } else if (u != 0.0) {
            v = t.e2[i] / u;
        } else {
            v = std::fabs(t.e[i]) / kEpsHalf;
        }
        u = t.d[i] - x - v;
        if (u < 0.0) ++s;
    }
    return s;
}

void la_gershgorin(int n, const double* T, int p, int q, double* lo, double* hi) {
    Tridiag t = split(n, T);
    double a = t.d[p], b = t.d[p];
    for (int i = p; i <= q; ++i) {
        double r = (i > p ? std::fabs(t.e[i]) : 0.0) + (i < n - 1 ? std::fabs(t.e[i + 1]) : 0.0);
        a = std::fmin(a, t.d[i] - r);
        b = std::fmax(b, t.d[i] + r);
    }
    *lo = a;
    *hi = b;
}

int la_bisect_kth(int n, const double* T, int k, double lo, double hi, double* x) {
    for (;;) {
        double mid = lo + (hi - lo) * 0.5;
        int s = la_sturm_count(n, T, 0, n - 1, mid);
        *x = mid;
        // A midpoint that is not strictly inside (an end met, or no number at all) ends it.
        if (s == k || !(lo < mid && mid < hi)) return s;
        if (s < k) {
            lo = mid;
        } else {
            hi = mid;
        }
    }
}

int la_tridiag_bisect(int n, int m, double eps1, double* T, double* w, int* ind, double* rv) {
    if (n < 1 || m == 0) return 0;
    const double* d = T;
    const double* e = T + n;
    double* e2 = T + 2 * n;
    int want = m > 0 ? m : -m;
    if (want > n) want = n;
    // Wanted 1-based ascending index range first..last.
    int first = m > 0 ? n - want + 1 : 1;
    int last = m > 0 ? n : want;

    e2[0] = 0.0;
    for (int i = 1; i < n; ++i) {
        if (std::fabs(e[i]) <= (std::fabs(d[i - 1]) + std::fabs(d[i])) * kEpsHalf) e2[i] = 0.0;
    }
    double xl, xu;
    la_gershgorin(n, T, 0, n - 1, &xl, &xu);
    double widen = n * std::fmax(std::fabs(xl), std::fabs(xu)) * kEpsHalf;
    xl -= widen;
    xu += widen;
    if (first > 1) {
        double x;
        la_bisect_kth(n, T, first - 1, xl, xu, &x);
        xl = x;
    }
    if (last < n) {
        double x;
        la_bisect_kth(n, T, last, xl, xu, &x);
        xu = x;
    }

    double* lo = rv;
    double* hi = rv + n;
    int found = 0, tag = 0;
    for (int p = 0, q; p < n; p = q + 1) {
        q = block_end(n, e2, p);
        ++tag;
        if (p == q) {
            if (xl <= d[p] && d[p] <= xu) insert_ascending(found++, d[p], tag, w, ind);
            continue;
        }
        double gl, gu;
        la_gershgorin(n, T, p, q, &gl, &gu);
        double big = std::fmax(std::fabs(gl), std::fabs(gu));
        double tol = eps1 > 0.0 ? eps1 : big * kEpsHalf;
        double wid = (q - p + 1) * big * kEpsHalf;
        double lb = std::fmax(xl, gl - wid);
        double ub = std::fmin(xu, gu + wid);
        int m1 = la_sturm_count(n, T, p, q, lb);
        int m2 = la_sturm_count(n, T, p, q, ub) - 1;
        if (m1 > m2) continue;
        bisect_block(n, T, p, q, m1, m2, lb, ub, tol, lo, hi);
        for (int k = m1; k <= m2; ++k) insert_ascending(found++, hi[k], tag, w, ind);
    }
    if (m > 0) {
        for (int i = 0, j = found - 1; i < j; ++i, --j) {
            std::swap(w[i], w[j]);
            std::swap(ind[i], ind[j]);
        }
        e2[0] = 2.0;
    }
    return found;
}

int la_inverse_iter(int n, int m, const double* T, const double* w, int* ind, double* Z, double* rv) {
    if (n < 1 || m < 1) return kLaOk;
    Tridiag t = split(n, T);
    InvIterWork wk{rv, rv + n, rv + 2 * n, rv + 3 * n, rv + 4 * n};
    for (long i = 0; i < static_cast<long>(n) * m; ++i) Z[i] = 0.0;
    double order = 1.0 - t.e2[0];
    if (n == 1) ind[0] = 1;
    int code = kLaOk, tag = 0;
    for (int p = 0, q; p < n; p = q + 1) {
        q = block_end(n, t.e2, p);
        ++tag;
        int uk = q - p + 1;
        double norm = std::fabs(t.d[p]);
        for (int i = p + 1; i <= q; ++i) norm += std::fabs(t.e[i]) + std::fabs(t.d[i]);
        double eps2 = 1.0e-3 * norm;  // eigenvalues closer than this form a group
        double eps3 = kEpsHalf * norm;
        double eps4 = uk * eps3;
        double start = eps4 / std::sqrt(static_cast<double>(uk));
        // Iterations before a vector is given up: ten for the graded tests, then one more for
        // each element of the block to restart from when the iterate vanishes.
        int its_limit = 10 + uk;
        int restart = p, group = 0;
        bool first = true;
        double x0 = 0.0;
        for (int r = 0; r < m; ++r) {
            if (ind[r] != tag) continue;
            double x1 = w[r];
            double* zr = Z + static_cast<long>(r) * n;
            if (uk == 1) {
                zr[p] = 1.0;
                x0 = x1;
                continue;
            }
            if (!first && std::fabs(x1 - x0) < eps2) {
                ++group;
                if (order * (x1 - x0) <= 0.0) x1 = x0 + order * eps3;
            } else {
                group = 0;
            }
            first = false;
            inviter_factor(t, p, q, x1, start, eps3, wk);
            bool found = false;
            for (int its = 1; its <= its_limit && !found; ++its) {
                double norm1 = inviter_solve(p, q, r, group, ind, tag, Z, n, wk);
                found = inviter_accept(norm1, its, &code);
                if (found) inviter_store(p, q, wk, zr);
                inviter_next_rhs(t, p, q, norm1, eps4, &restart, wk);
            }
            // One step more from the accepted vector; kept when it produced a vector.
            if (found && inviter_solve(p, q, r, group, ind, tag, Z, n, wk) > 0.0) inviter_store(p, q, wk, zr);
            if (!found) code = kLaIterWeakest;  // no vector: the column stays zero
            x0 = x1;
        }
    }
    return code;
}

void la_tridiag_backtransform(int n, int m, const double* A, double* Z) {
    for (int i = 1; i < n; ++i) {
        const double* row = row_of(A, i);
        double h = row[i];
        if (!(std::fabs(h) > kSqrtTiny)) continue;
        for (int r = 0; r < m; ++r) {
            double* z = Z + static_cast<long>(r) * n;
            double s = la_dot(row, z, i);
            // Two divisions keep (s / h) / h from underflowing.
            la_axpy(z, z, row, i, (s / -h) / h);
        }
    }
}

int la_qr_reorth(int k, int n, const int* list, int* pivot, double* Z, double* norms, double* saved,
                 double* work) {
    auto at = [&](int v, int c) -> double& { return Z[static_cast<long>(list[v]) * n + c]; };
    // Norm of coordinate c over vectors from..k-1, gathered into work.
    auto coord_norm = [&](int from, int c) {
        for (int v = from; v < k; ++v) work[v - from] = at(v, c);
        return la_norm2(k - from, 1, work);
    };
    for (int c = 0; c < n; ++c) {
        norms[c] = coord_norm(0, c);
        saved[c] = norms[c];
    }
    int steps = k < n ? k : n;
    int negligible = 0;
    for (int l = 0; l < steps; ++l) {
        int best = l;
        for (int c = l + 1; c < n; ++c) {
            if (norms[c] > norms[best]) best = c;
        }
        pivot[l] = best;
        if (best != l) {
            for (int v = l; v < k; ++v) std::swap(at(v, l), at(v, best));
            std::swap(norms[l], norms[best]);
            std::swap(saved[l], saved[best]);
        }
        double nrm = coord_norm(l, l);
        if (nrm <= kQrNegligible) {
            ++negligible;
            for (int v = l; v < k; ++v) at(v, l) = 0.0;
            continue;
        }
        // The reflection vector h lives in coordinate l of vectors l..k-1 while it is applied.
        if (at(l, l) != 0.0) nrm = std::copysign(nrm, at(l, l));
        for (int v = l; v < k; ++v) at(v, l) /= nrm;
        at(l, l) += 1.0;
        for (int c = l + 1; c < n; ++c) {
            double s = 0.0;
            for (int v = l; v < k; ++v) s += at(v, l) * at(v, c);
            double t = -s / at(l, l);
            for (int v = l; v < k; ++v) at(v, c) += t * at(v, l);
            if (norms[c] == 0.0) continue;
            double ratio = std::fabs(at(l, c)) / norms[c];
            double rest = std::fmax(1.0 - ratio * ratio, 0.0);
            double rel = norms[c] / saved[c];
            if (1.0 + 0.5 * rest * rel * rel == 1.0) {
                // The downdate cancelled: recompute the norm of what is left below vector l.
                norms[c] = l + 1 < k ? coord_norm(l + 1, c) : 0.0;
                saved[c] = norms[c];
            } else {
                norms[c] *= std::sqrt(rest);
            }
        }
        at(l, l) = -nrm;
        for (int v = l + 1; v < k; ++v) at(v, l) = 0.0;
    }
    // Vector v took part in the swaps of steps 0..v; undo them in reverse order.
    for (int v = 0; v < k; ++v) {
        for (int l = v < steps ? v : steps - 1; l >= 0; --l) {
            if (pivot[l] != l) std::swap(at(v, l), at(v, pivot[l]));
        }
    }
    return negligible;
}

int la_eig_group_orth(int n, int m, const double* T, const double* w, double* Z, double* work) {
    if (n < 1 || m < 2) return kLaOk;
    Tridiag t = split(n, T);
    double norm = std::fabs(t.d[0]);
    for (int i = 1; i < n; ++i) norm += std::fabs(t.e[i]) + std::fabs(t.d[i]);
    double tol = norm * kLaEigGroupTol;
    int* list = reinterpret_cast<int*>(work + 3 * n);
    int* pivot = list + n;
    for (int start = 0, end; start < m; start = end) {
        end = start + 1;
        while (end < m && std::fabs(w[end] - w[end - 1]) < tol) ++end;
        int k = end - start;
        if (k < 2) continue;
        for (int v = 0; v < k; ++v) list[v] = start + v;
        if (la_qr_reorth(k, n, list, pivot, Z, work, work + n, work + 2 * n) != 0) return kLaGroupPivot;
    }
    return kLaOk;
}

void la_eigvec_normalize(int n, int m, double* Z) {
    double small = n * 1.110223024625157e-14;
    for (int r = 0; r < m; ++r) {
        double* z = Z + static_cast<long>(r) * n;
        for (int i = 0; i < n; ++i) {
            if (std::fabs(z[i]) <= small) z[i] = 0.0;
        }
        double s = la_sum(z, n);
        bool negate = s <= -kRtRootRoundoff;
        if (std::fabs(s) < kRtRootRoundoff) {
            int lead = 0;
            for (int i = 1; i < n; ++i) {
                if (std::fabs(z[i]) > std::fabs(z[lead]) + kRtRootRoundoff) lead = i;
            }
            negate = z[lead] < 0.0;
        }
        if (negate) {
            for (int i = 0; i < n; ++i) z[i] = -z[i];
        }
    }
}
