// The extended-precision kernels that form several sums side by side (S x, L x, x'Ax, a few dot
// products at once) and the paired la_vaxpy, each against the same work done one sum (one
// element) at a time, at the orders of the benchmark steps (10 and 100) and one wider. Best of
// five in the thread's CPU time (the machine may be shared); checks that both forms give the
// same bits and prints ns a call and the ratio. Not a test: nothing here fails on a slow machine.
//
//     build/bench_packed_kernels_bench
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/thread_cpu_time.h"
#include "matrix/vector_kernels.h"

namespace {

constexpr int kRuns = 5;

// Each call's first result is stored here, so that no call can be left out.
volatile double g_result;

// z := a y + x element by element, kept out of line like the kernel it is measured against.
__attribute__((noinline)) void vaxpy_by_element(double* z, const double* x, const double* y, int n, double a) {
    for (int i = 0; i < n; ++i) z[i] = a * y[i] + x[i];
}

// Times `one` (one sum at a time) and `side` (side by side) over `calls` calls each, after
// checking that their results, `width` doubles at `out_one` and `out_side`, are the same bits.
template <typename One, typename Side>
bool compare(const char* label, int p, long calls, One one, Side side, const double* out_one, const double* out_side,
             int width) {
    one();
    side();
    if (std::memcmp(out_one, out_side, sizeof(double) * static_cast<size_t>(width)) != 0) {
        std::fprintf(stderr, "%s at p = %d: the two forms differ\n", label, p);
        return false;
    }
    const double t_one = best_thread_cpu_seconds(kRuns, [&] {
        for (long c = 0; c < calls; ++c) {
            one();
            g_result = out_one[0];
        }
    });
    const double t_side = best_thread_cpu_seconds(kRuns, [&] {
        for (long c = 0; c < calls; ++c) {
            side();
            g_result = out_side[0];
        }
    });
    std::printf("%-22s p %4d  one at a time %9.1f ns  side by side %9.1f ns  ratio %.2f\n", label, p,
                t_one * 1e9 / calls, t_side * 1e9 / calls, t_one / t_side);
    return true;
}

bool run_order(int p) {
    std::mt19937_64 g(static_cast<uint64_t>(p));
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    auto fill = [&](size_t n) {
        std::vector<double> v(n);
        for (double& e : v) e = u(g);
        return v;
    };
    const std::vector<double> S = fill(static_cast<size_t>(p) * (p + 1) / 2), x = fill(static_cast<size_t>(p));
    const std::vector<double> y1 = fill(static_cast<size_t>(p)), y2 = fill(static_cast<size_t>(p));
    std::vector<double> a(static_cast<size_t>(p)), b(static_cast<size_t>(p));
    const long calls = std::max(20L, 40000000L / (static_cast<long>(p) * p));
    bool ok = true;

    ok &= compare(
        "S x", p, calls,
        [&] {
            for (int i = 0; i < p; ++i) a[i] = la_sym_row_dot(S.data() + la_packed_index(i, 0), i, x.data(), p);
        },
        [&] { la_sym_mul_vec(S.data(), x.data(), p, b.data()); }, a.data(), b.data(), p);

    ok &= compare(
        "L x", p, calls,
        [&] {
            for (int i = 0; i < p; ++i) {
                const double* row = S.data() + la_packed_index(i, 0);
                la_acc s = 0.0L;
                for (int k = 0; k <= i; ++k) s += static_cast<la_acc>(row[k]) * x[k];
                a[i] = static_cast<double>(s);
            }
        },
        [&] { la_lower_mul_vec(S.data(), x.data(), p, b.data()); }, a.data(), b.data(), p);

    ok &= compare(
        "x'Sx", p, calls,
        [&] {
            double total = 0.0;
            for (int i = 0; i < p; ++i) {
                const double* row = S.data() + la_packed_index(i, 0);
                la_acc s = 0.0L;
                for (int j = 0; j < i; ++j) s += static_cast<la_acc>(row[j]) * x[j];
                total += x[i] * (row[i] * x[i] + 2.0 * static_cast<double>(s));
            }
            a[0] = total;
        },
        [&] { la_quad_form(S.data(), p, x.data(), 1, &b[0], nullptr, 0); }, a.data(), b.data(), 1);

    const double* left[3] = {x.data(), y1.data(), y2.data()};
    const double* right[3] = {y1.data(), y1.data(), x.data()};
    const long dot_calls = calls * std::max(1, p / 3);
    ok &= compare(
        "three dot products", p, dot_calls,
        [&] {
            for (int c = 0; c < 3; ++c) a[c] = la_dot(left[c], right[c], p);
        },
        [&] { la_dots(3, left, right, p, b.data()); }, a.data(), b.data(), 3);

    ok &= compare(
        "a y + x", p, dot_calls,
        [&] { vaxpy_by_element(a.data(), x.data(), y1.data(), p, 1.25); },
        [&] { la_vaxpy(b.data(), x.data(), y1.data(), p, 1.25); }, a.data(), b.data(), p);
    return ok;
}

}  // namespace

int main() {
    bool ok = true;  // the orders are at least 3: the dot products use three elements of a and b
    for (int p : {10, 100, 400}) ok &= run_order(p);
    return ok ? 0 : 1;
}
