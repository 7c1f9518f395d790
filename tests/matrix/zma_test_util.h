// Test helpers for the matrix operations: a plain model of a stored matrix (shape, storage
// type and stored elements, with element (i, j) computed from the type's layout independently
// of the package), moving such a matrix into and out of the workspace, the three residences
// every operation is checked in, random matrices and the LAPACK / BLAS routines the results
// are compared with.
//
//     ZmaOpsTest: run_in(Where::paging, [&] { int32_t a = put(m, true); ...; Mat r = get(cb, a); });
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/matrix/zma_fixture.h"
#include "zol/context.h"

extern "C" {
// Reference BLAS / LAPACK (Fortran interface; character lengths passed at the end).
void dgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, size_t, size_t);
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc, size_t, size_t);
void dspmv_(const char* uplo, const int* n, const double* alpha, const double* ap, const double* x, const int* incx,
            const double* beta, double* y, const int* incy, size_t);
void dpptrf_(const char* uplo, const int* n, double* ap, int* info, size_t);
void dpptri_(const char* uplo, const int* n, double* ap, int* info, size_t);
void dtptri_(const char* uplo, const char* diag, const int* n, double* ap, int* info, size_t, size_t);
void dgelsd_(const int* m, const int* n, const int* nrhs, double* a, const int* lda, double* b, const int* ldb,
             double* s, const double* rcond, int* rank, double* work, const int* lwork, int* iwork, int* info);
}

namespace zmatest {

inline constexpr char kTypes[] = "rcdlusb";  // every storage type

// Storage position of (i, j), -1 where the type stores nothing.
inline int64_t position(char type, int32_t rows, int32_t cols, int32_t i, int32_t j) {
    switch (type) {
        case 'r': return (int64_t)i * cols + j;
        case 'c': return (int64_t)j * rows + i;
        case 'd': return i == j ? i : -1;
        case 'l': return j <= i ? (int64_t)i * (i + 1) / 2 + j : -1;
        case 'u': return i <= j ? (int64_t)j * (j + 1) / 2 + i : -1;
        case 's': return i >= j ? (int64_t)i * (i + 1) / 2 + j : (int64_t)j * (j + 1) / 2 + i;
        case 'b': return i >= j ? i - j : j - i;
        default: return -1;
    }
}

inline int64_t stored_count(int32_t rows, int32_t cols, char type) {
    switch (type) {
        case 'r':
        case 'c': return (int64_t)rows * cols;
        case 'd':
        case 'b': return cols;
        case 'l':
        case 'u':
        case 's': return (int64_t)cols * (cols + 1) / 2;
        default: return 0;
    }
}

// The position (i, j) that stands for each stored element, in storage order: the lower
// triangle of 's', column 0 of 'b'.
inline std::vector<std::pair<int32_t, int32_t>> canonical(char type, int32_t rows, int32_t cols) {
    std::vector<std::pair<int32_t, int32_t>> at((size_t)stored_count(rows, cols, type));
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j) {
            int64_t p = position(type, rows, cols, i, j);
            bool stands = p >= 0 && (type != 's' || j <= i) && (type != 'b' || j == 0);
            if (stands) at[(size_t)p] = {i, j};
        }
    return at;
}

// A matrix as the package stores it.
struct Mat {
    int32_t rows = 0, cols = 0;
    char type = '.';
    std::vector<double> v;  // the stored elements

    double at(int32_t i, int32_t j) const {
        int64_t p = position(type, rows, cols, i, j);
        return p < 0 ? 0.0 : v[(size_t)p];
    }
    // Row-major rows x cols, every element.
    std::vector<double> full() const {
        std::vector<double> f((size_t)rows * cols);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j) f[(size_t)i * cols + j] = at(i, j);
        return f;
    }
    // Column-major, for LAPACK.
    std::vector<double> full_by_columns() const {
        std::vector<double> f((size_t)rows * cols);
        for (int32_t i = 0; i < rows; ++i)
            for (int32_t j = 0; j < cols; ++j) f[(size_t)j * rows + i] = at(i, j);
        return f;
    }
};

// A matrix of the type whose element at each canonical position is value(i, j).
inline Mat make(char type, int32_t rows, int32_t cols, const std::function<double(int32_t, int32_t)>& value) {
    Mat m{rows, cols, type, std::vector<double>((size_t)stored_count(rows, cols, type))};
    auto at = canonical(type, rows, cols);
    for (size_t k = 0; k < at.size(); ++k) m.v[k] = value(at[k].first, at[k].second);
    return m;
}

inline Mat random_mat(std::mt19937_64& g, char type, int32_t rows, int32_t cols, double lo = -2.0, double hi = 2.0) {
    std::uniform_real_distribution<double> u(lo, hi);
    return make(type, rows, cols, [&](int32_t, int32_t) { return u(g); });
}

inline double host_missing(char kind = '.') { return zol::missing_value(kind); }

inline bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

// Largest difference relative to the largest magnitude of the expected values.
inline double relative_error(const std::vector<double>& got, const std::vector<double>& want) {
    double scale = 0.0, diff = 0.0;
    for (size_t k = 0; k < want.size(); ++k) {
        scale = std::max(scale, std::fabs(want[k]));
        diff = std::max(diff, std::fabs(got[k] - want[k]));
    }
    return scale == 0.0 ? diff : diff / scale;
}

// Where an operation's matrices live.
enum class Where {
    memory,   // in memory: the vector and kernel paths
    general,  // in memory under "zmageneral": the element paths
    paging,   // inputs created on the paging file, memory too short for any result
};
inline constexpr Where kEverywhere[] = {Where::memory, Where::general, Where::paging};

inline const char* where_name(Where w) {
    return w == Where::memory ? "memory" : w == Where::general ? "zmageneral" : "paging file";
}

// The memory limit above the table's share under Where::paging: no matrix fits in the main
// pool, so every output an operation may leave on disk goes there. (What must have memory
// comes from the second pool, and goes to disk when it is unlocked.)
inline constexpr double kPagingBudget = 1;

// Creates a matrix of the procedure, in memory or on the paging file only, and unlocks it.
inline int32_t put(const Mat& m, bool on_disk) {
    int32_t n = zmanum(1);
    if (on_disk) {
        zmaalld(n, m.rows, m.cols, m.type);
    } else {
        EXPECT_EQ(zmaallo(n, m.rows, m.cols, m.type), 0);
    }
    for (size_t k = 0; k < m.v.size(); ++k) zma_put_linear(n, (int32_t)k, m.v[k]);
    zmakey(n, 'u');
    return n;
}

inline Mat get(ZMAPROC& cb, int32_t n) {
    const ZMAMAT& r = cb.table[n];
    Mat m{r.rows, r.cols, r.type, std::vector<double>((size_t)stored_count(r.rows, r.cols, r.type))};
    for (size_t k = 0; k < m.v.size(); ++k) m.v[k] = zma_get_linear(n, (int32_t)k);
    return m;
}

// Residence letter of zmatabl: 'm' memory, 'd' paging file only.
inline char residence(int32_t n) { return (char)zmatabl(n, 'm'); }

class ZmaOpsTest : public ZmaTest {
protected:
    // Runs `body` in a started workspace with the matrices living as `where` says.
    void run_in(Where where, const std::function<void()>& body, const std::string& more_switches = "") {
        std::string text = where == Where::general ? "zmageneral" : "";
        if (!more_switches.empty()) text += " " + more_switches;
        switches(text);
        auto r = step([&] {
            ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
            if (where == Where::paging) cb.limit = cb.leave + kPagingBudget;
            body();
            EXPECT_EQ(cb.error, 0) << where_name(where);
            zmaend();
        });
        EXPECT_FALSE(r.stopped) << where_name(where) << "\n" << t.log_text();
    }
    // Creates a matrix where `where` wants its inputs.
    int32_t input(Where where, const Mat& m) { return put(m, where == Where::paging); }
};

}  // namespace zmatest
