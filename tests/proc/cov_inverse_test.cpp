// The covariance inverse against an eigen-decomposition reference (numpy, in
// tests/reference/data_pass/cov_inverse.csv): rank, log determinant and inverse of full-rank,
// singular and indefinite matrices, the factor with F'F = inverse in its two forms, and the
// products of row blocks with the result.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "matrix/zma.h"
#include "proc/cov_inverse.h"
#include "proc/procstate.h"
#include "support/test_host.h"

namespace {

// One reference case as read from the CSV. The two vectors hold the lower triangle row by row,
// entry (i, j) with i >= j at i(i+1)/2 + j, and fill in the order the file lists them.
struct Case {
    std::string name;
    int n = 0;
    double singular = 0, logdet = 0;
    int rank = 0, not_psd = 0;
    std::vector<double> matrix, inverse;  // packed
};

// Skips the header line and reads name, field, index, value from each row. The index column is
// read but unused, so matrix and inverse entries must appear in packed order. Cases come back in
// the order their names first appear, whatever order the map keeps.
std::vector<Case> reference_cases() {
    std::map<std::string, Case> cases;
    std::vector<std::string> order;
    std::ifstream f(ZOL_SOURCE_DIR "/tests/reference/data_pass/cov_inverse.csv");
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::stringstream s(line);
        std::string name, field, index, value;
        std::getline(s, name, ',');
        std::getline(s, field, ',');
        std::getline(s, index, ',');
        std::getline(s, value, ',');
        if (!cases.count(name)) order.push_back(name);
        Case& c = cases[name];
        c.name = name;
        const double v = std::stod(value);
        if (field == "n") c.n = static_cast<int>(v);
        if (field == "singular") c.singular = v;
        if (field == "rank") c.rank = static_cast<int>(v);
        if (field == "not_psd") c.not_psd = static_cast<int>(v);
        if (field == "logdet") c.logdet = v;
        if (field == "matrix") c.matrix.push_back(v);
        if (field == "inverse") c.inverse.push_back(v);
    }
    std::vector<Case> out;
    for (const std::string& name : order) out.push_back(cases[name]);
    return out;
}

// Either half of a packed symmetric matrix: (1, 2) reads the same slot as (2, 1), index 3 + 1 = 4.
double at(const std::vector<double>& packed, int i, int j) {
    return i >= j ? packed[i * (i + 1) / 2 + j] : packed[j * (j + 1) / 2 + i];
}

// F'F of a packed factor: lower triangular ('l') or symmetric ('s').
std::vector<double> factor_square(const std::vector<double>& f, int n, char type) {
    // For a lower factor the upper entries count as zero, so each sum runs over k >= max(i, j)
    // only; for 's' the full symmetric matrix is used.
    auto elem = [&](int i, int j) { return type == 'l' ? (i >= j ? at(f, i, j) : 0.0) : at(f, i, j); };
    std::vector<double> out;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
            double sum = 0;
            // Column i dotted with column j of F gives entry (i, j) of F'F, stored packed like the
            // reference.
            for (int k = 0; k < n; ++k) sum += elem(k, i) * elem(k, j);
            out.push_back(sum);
        }
    return out;
}

// Entries within 1e-12 of the largest reference entry: a floored inverse has entries of
// 1/floor beside ordinary ones, and its null-space part is only defined to that scale.
void expect_matrix(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    double scale = 0;
    // The scale is the largest reference magnitude: with an entry of 1e8, every element may be off
    // by up to 1e-4.
    for (double w : want) scale = std::max(scale, std::fabs(w));
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], 1e-12 * scale) << what << " element " << k;
}

class CovInverse : public ::testing::Test {
protected:
    CovInverse() { t_.load_module(); }

    // Runs `body` in a step with the procedure records and a started matrix workspace.
    void run(const std::function<void()>& body) {
        // The work area and state live only inside this lambda, so body must not keep proc_state()
        // after it returns. A failed workspace start returns from the lambda and skips both body
        // and zmaend.
        const zol::StepResult r = t_.run([&] {
            ProcWorkArea area{};
            ProcState ps{};
            area.proc_state = &ps;
            proc_attach_work_area(&area);
            ASSERT_EQ(zmainit(30, 512, 4096, 2, 50), 0);
            body();
            zmaend();
        });
        EXPECT_FALSE(r.stopped) << t_.log_text();
    }

    // The matrix is keyed 'l' only while its raw storage is written, then set back to 'u'.
    int32_t symmetric(const std::vector<double>& packed, int n) {
        const int32_t m = zmanum(10);
        EXPECT_EQ(zmaallo(m, n, n, 's'), 0);
        zmakey(m, 'l');
        std::memcpy(zmawrit(m), packed.data(), packed.size() * sizeof(double));
        zmakey(m, 'u');
        return m;
    }
    // The element count comes from the matrix's own shape and type, so a lower or symmetric result
    // yields n(n+1)/2 packed values.
    static std::vector<double> elements(int32_t m) {
        int32_t rows = 0, cols = 0;
        const char type = zmagord(m, &rows, &cols);
        const int32_t count = zmanele(rows, cols, type);
        zmakey(m, 'l');
        const double* a = zmaread(m);
        std::vector<double> v(a, a + count);
        zmakey(m, 'u');
        return v;
    }

    zol::test::TestHost t_;
};

TEST_F(CovInverse, RankLogDeterminantAndInverseAgreeWithTheEigenReference) {
    const std::vector<Case> cases = reference_cases();
    // The reference file must hold exactly seven cases; a change in its count fails here before
    // any comparison.
    ASSERT_EQ(cases.size(), 7u);
    run([&] {
        ProcState* ps = proc_state();
        ZMAPROC* cb = zma_control();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            ps->singular = c.singular;
            ps->nvar = c.n;
            // Setting -1 first shows that the call rewrote the flag for this case rather than
            // leaving an earlier value.
            ps->cov_not_psd = -1;
            const double tolerance = cb->tolerance;
            const int32_t in = symmetric(c.matrix, c.n);
            const int32_t out = zmanum(in + 1);
            double logdet = 0;
            EXPECT_EQ(txm_cov_inverse(c.n, in, out, &logdet, 0), 0);
            EXPECT_EQ(ps->cov_rank_last, c.rank);
            EXPECT_NEAR(logdet, c.logdet, 1e-12 * std::max(1.0, std::fabs(c.logdet)));
            EXPECT_EQ(zmagord(out, nullptr, nullptr), 's');
            expect_matrix(elements(out), c.inverse, "inverse");
            EXPECT_EQ(ps->cov_not_psd, c.rank < c.n ? c.not_psd : 0) << "it describes this inverse only";
            EXPECT_EQ(cb->tolerance, tolerance) << "the workspace tolerance is restored";
            EXPECT_EQ(elements(in), c.matrix) << "the input is left as it was";

            // The factor: lower triangular at full rank, symmetric otherwise; F'F = inverse.
            double factor_logdet = 0;
            // Same input and output handle, now asking for the factor; the log determinant must
            // match the inverse call exactly.
            txm_cov_inverse(c.n, in, out, &factor_logdet, 1);
            const char type = c.rank == c.n ? 'l' : 's';
            EXPECT_EQ(zmagord(out, nullptr, nullptr), type);
            EXPECT_EQ(factor_logdet, logdet);
            expect_matrix(factor_square(elements(out), c.n, type), c.inverse, "F'F");
            EXPECT_EQ(zmatabl(1, 't'), '.') << "scratch matrices released";
            EXPECT_EQ(zmatabl(2, 't'), '.');
            zmakeyl('r', 2, in, out);
        }
    });
}

TEST_F(CovInverse, DiagonalCasesByHand) {
    run([&] {
        ProcState* ps = proc_state();
        ps->singular = 1e-8;
        ps->nvar = 2;
        // Packed diag(4, 1): the inverse is diag(0.25, 1), so the lower factor with F'F = inverse
        // is diag(0.5, 1), and log det is log 4.
        const int32_t in = symmetric({4, 0, 1}, 2);
        const int32_t out = zmanum(in + 1);
        double logdet = 0;
        txm_cov_inverse(2, in, out, &logdet, 1);
        EXPECT_EQ(zmagord(out, nullptr, nullptr), 'l');
        EXPECT_EQ(elements(out), (std::vector<double>{0.5, 0, 1}));
        EXPECT_EQ(logdet, std::log(4.0));
        txm_cov_inverse(2, in, out, nullptr, 0);  // no log determinant asked for
        EXPECT_EQ(elements(out), (std::vector<double>{0.25, 0, 1}));

        // (1, 0; 0, 0): the second pivot is rejected; its eigenvalue 0 is floored to s x 1.
        const int32_t singular = symmetric({1, 0, 0}, 2);
        txm_cov_inverse(2, singular, out, &logdet, 0);
        EXPECT_EQ(ps->cov_rank_last, 1);
        EXPECT_EQ(ps->cov_not_psd, 0);
        EXPECT_NEAR(logdet, std::log(1e-8), 1e-12);
        const std::vector<double> inverse = elements(out);
        EXPECT_NEAR(inverse[0], 1.0, 1e-12);
        EXPECT_NEAR(inverse[1], 0.0, 1e-12);
        // A tolerance of 1e-4 on 1e8 is a relative 1e-12.
        EXPECT_NEAR(inverse[2], 1e8, 1e-4);
    });
}

// Y = X F' for a lower factor, Y = X S for a symmetric result; X and Y row-major n x p.
TEST_F(CovInverse, ProductsOfRowBlocksWithTheResult) {
    // As a lower triangle, the rows are (2), (0.5, 3) and (-1, 0.25, 4).
    const std::vector<double> factor = {2, 0.5, 3, -1, 0.25, 4};  // packed, p = 3
    const std::vector<double> X = {1, 2, 3, -1, 0.5, 2};          // n = 2 rows
    run([&] {
        const int32_t m = symmetric(factor, 3);
        std::vector<double> Y(6);
        // Symmetric case: Y = X S over the full matrix, each Y[r, j] summing X[r, k] S(k, j).
        txm_packed_product(m, X.data(), Y.data(), 3, 2, 's');
        for (int r = 0; r < 2; ++r)
            for (int j = 0; j < 3; ++j) {
                double sum = 0;
                for (int k = 0; k < 3; ++k) sum += X[r * 3 + k] * at(factor, k, j);
                EXPECT_DOUBLE_EQ(Y[r * 3 + j], sum) << r << "," << j;
            }
        // Retypes the same six stored numbers as a lower triangle, with no data copied.
        zmatype(m, 'l');
        txm_packed_product(m, X.data(), Y.data(), 3, 2, 'l');
        for (int r = 0; r < 2; ++r)
            for (int i = 0; i < 3; ++i) {
                double sum = 0;
                // Row (1, 2, 3) gives Y = (2·1, 0.5·1 + 3·2, -1·1 + 0.25·2 + 4·3) = (2, 6.5,
                // 11.5).
                for (int k = 0; k <= i; ++k) sum += at(factor, i, k) * X[r * 3 + k];
                EXPECT_DOUBLE_EQ(Y[r * 3 + i], sum) << r << "," << i;
            }
        EXPECT_EQ(zmatabl(m, 'l'), 'u') << "unlocked after the product";
    });
}

}  // namespace
