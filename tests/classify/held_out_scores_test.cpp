// Cross-validated posteriors of METHOD=NORMAL against a direct computation with the explicit
// held-out inverse: for each observation the test forms H = s (A + G v v') from the model's
// inverse A in long double (the downdate), or, where the downdate is unsafe (J at or below the
// tolerance, a matrix of lower rank, fewer than p degrees of freedom left), inverts the
// downdated covariance matrix itself, and scores every class with H. The pass never forms H
// for the downdate; its posteriors must agree to 1e-12.
//
// Data sets (three classes, generated with a fixed seed), each with equal and listed priors:
// well spread, FREQ with WEIGHT, a nearly collinear variable, an exactly collinear one (pooled:
// a matrix of lower rank, every held-out inverse refactored), the ranks of the model marked
// deficient (every inverse refactored, pooled and within-class).
//
// The tolerance is 1e-12 but for the nearly collinear data within-class: there the class
// inverses reach 1e6 and the quadratic forms of every class (the same code before and after
// the identities) carry the double rounding of their terms, about 1e-9 of a posterior.
#include <cmath>
#include <functional>

#include "classify_fixture.h"
#include "matrix/vector_kernels.h"

namespace classify_test {
namespace {

using Real = long double;
using Matrix = std::vector<std::vector<Real>>;

constexpr double kTolerance = 1.110223024625157e-13;  // the downdate floor of the estimator

struct DataCase {
    const char* name;
    int p;
    std::vector<int> sizes;  // observations of classes a, b, c
    bool weighted;           // FREQ and WEIGHT columns
    // Sets the last variable from the others (collinear data sets); null keeps it random.
    std::function<double(const std::vector<double>&, double noise)> last;
    int refactored[2];  // held-out inverses refactored: pooled, within-class (-1: not run)
    double within_tolerance = 1e-12;
    bool deficient_ranks = false;  // the model's ranks marked deficient: every inverse refactored
};

class HeldOutScores : public ClassifyFixture {
protected:
    // Writes `name`.csv: class column cls (a name no level bears), x1..xp, and f, w when weighted.
    void write_case(const DataCase& d) {
        uint32_t seed = 20261215;
        auto normal = [&] {
            const double u1 = la_uniform(&seed) + 1e-12;
            const double u2 = la_uniform(&seed);
            return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
        };
        std::ostringstream csv;
        csv.precision(17);
        csv << "cls";
        for (int j = 1; j <= d.p; ++j) csv << ",x" << j;
        if (d.weighted) csv << ",f,w";
        csv << "\n";
        const char* names[] = {"a", "b", "c"};
        for (size_t k = 0; k < d.sizes.size(); ++k) {
            for (int i = 0; i < d.sizes[k]; ++i) {
                std::vector<double> x(d.p);
                for (int j = 0; j < d.p; ++j) x[j] = 1.5 * k * (j % 2 == 0 ? 1.0 : -0.5) + (1.0 + 0.3 * k) * normal();
                if (d.last) x[d.p - 1] = d.last(x, normal());
                csv << names[k];
                for (double v : x) csv << "," << v;
                if (d.weighted) csv << "," << 1 + (i % 3) << "," << 0.5 + 0.25 * (i % 5);
                csv << "\n";
            }
        }
        write_file(std::string(d.name) + ".csv", csv.str());
    }

    Setup setup(const DataCase& d, bool pooled, const std::vector<double>& priors) {
        Setup s;
        s.data = d.name;
        s.cls = "cls";
        s.vars.clear();
        for (int j = 1; j <= d.p; ++j) s.vars.push_back("x" + std::to_string(j));
        if (d.weighted) {
            s.freq = "f";
            s.weight = "w";
        }
        s.pooled = pooled;
        s.priors = priors;
        s.crossvalidate = true;
        s.outputs = {"outcross"};
        return s;
    }

    // A packed symmetric workspace matrix as a full one.
    Matrix full(int32_t matrix) {
        const int p = ps().nvar;
        zmakey(matrix, 'l');
        const double* e = zmaread(matrix);
        Matrix m(p, std::vector<Real>(p));
        for (int i = 0; i < p; ++i)
            for (int j = 0; j <= i; ++j) m[i][j] = m[j][i] = e[i * (i + 1) / 2 + j];
        zmakey(matrix, 'u');
        return m;
    }

    static std::vector<Real> times(const Matrix& M, const std::vector<Real>& x) {
        std::vector<Real> y(x.size(), 0.0L);
        for (size_t i = 0; i < x.size(); ++i)
            for (size_t j = 0; j < x.size(); ++j) y[i] += M[i][j] * x[j];
        return y;
    }
    static Real dot(const std::vector<Real>& x, const std::vector<Real>& y) {
        Real s = 0.0L;
        for (size_t i = 0; i < x.size(); ++i) s += x[i] * y[i];
        return s;
    }

    // The held-out inverse of covariance S (inverse A, rank r, df degrees of freedom) without
    // the observation d away from its class mean, F its downdate factor; *logdet gets the
    // held-out log determinant from `logdet` (within-class). Refactored: the inverse of the
    // downdated matrix through the estimator's covariance inverse.
    Matrix held_inverse(int32_t S, const Matrix& A, int32_t rank, double logdet, double df, Real F,
                        const std::vector<Real>& d, double* held_logdet, int* refactored) {
        const int p = ps().nvar;
        const std::vector<Real> v = times(A, d);
        const Real J = 1.0L - F * dot(d, v);
        // With fewer than p degrees of freedom left the held-out matrix is singular: J is 0.
        if (rank == p && df - 1.0 >= p && J > kTolerance) {
            const Real s = (df - 1.0) / df;
            Matrix H = A;
            for (int i = 0; i < p; ++i)
                for (int j = 0; j < p; ++j) H[i][j] = s * (A[i][j] + F / J * v[i] * v[j]);
            *held_logdet = static_cast<double>(p * std::log(df / (df - 1.0)) + logdet + std::log(J));
            return H;
        }
        ++*refactored;
        const Matrix C = full(S);
        const Real grow = df / (df - 1.0);
        std::vector<double> packed;
        for (int i = 0; i < p; ++i)
            for (int j = 0; j <= i; ++j) packed.push_back(static_cast<double>(grow * (C[i][j] - F * d[i] * d[j])));
        int32_t r = 0;
        return full(inverse_of(packed_matrix(packed), held_logdet, &r));
    }

    // Posteriors of every observation, in data order, cross-validated with the explicit
    // held-out inverse; the count of refactored inverses in *refactored.
    std::vector<std::vector<double>> direct_posteriors(const Setup& s, int* refactored) {
        const int p = ps().nvar;
        const int c = ps().nclasses;
        std::vector<ClassNode*> nodes;
        for (ClassNode* node = ps().class_list; node != nullptr; node = node->next) nodes.push_back(node);
        std::vector<Matrix> inverses;
        for (ClassNode* node : nodes) inverses.push_back(full(ps().pooled ? ps().pooled_inverse_matrix : node->inv_matrix));
        std::vector<std::vector<double>> all;
        for (const Obs& o : read_observations(s)) {
            int a = 0;
            while (o.cls != std::string(class_node_key(nodes[a]), o.cls.size())) ++a;
            ClassNode* actual = nodes[a];
            std::vector<Real> z(p), d(p), held_mean(p);
            const Real u = static_cast<Real>(o.w) / o.f;
            const Real Wc = actual->weight_sum;
            for (int j = 0; j < p; ++j) {
                z[j] = scaled(o, j);
                d[j] = z[j] - actual->means[j];
                held_mean[j] = actual->means[j] - u / (Wc - u) * d[j];
            }
            const double L = actual->freq_df;
            Matrix H;
            double held_logdet = 0.0;
            if (ps().pooled && L > 0) {
                const double df = ps().pooled_df;
                H = held_inverse(ps().psscp_matrix, inverses[0], cs().pooled_rank, 0.0, df, u * Wc / ((Wc - u) * df), d,
                                 &held_logdet, refactored);
            } else if (!ps().pooled && L > 1) {
                H = held_inverse(actual->cssp_matrix, inverses[a], actual->cov_rank, actual->log_det, L,
                                 u * Wc / (L * (Wc - u)), d, &held_logdet, refactored);
            }
            std::vector<Real> score(c, -INFINITY);
            for (int i = 0; i < c; ++i) {
                ClassNode* node = nodes[i];
                const bool held = i == a;
                if (held && (L <= 0 || (!ps().pooled && L <= 1))) continue;  // too few left
                std::vector<Real> m(p);
                for (int j = 0; j < p; ++j) m[j] = held ? held_mean[j] : node->means[j];
                Real T = s.priors.empty() ? 0.0L : std::log(static_cast<Real>(node->prior));
                if (ps().pooled) {
                    const std::vector<Real> Hm = times(L > 0 ? H : inverses[0], m);  // H for every class
                    for (int j = 0; j < p; ++j) T += (z[j] - m[j] / 2) * Hm[j];
                } else {
                    std::vector<Real> x(p);
                    for (int j = 0; j < p; ++j) x[j] = z[j] - m[j];
                    T -= (held ? held_logdet : node->log_det) / 2 + dot(x, times(held ? H : inverses[i], x)) / 2;
                }
                score[i] = T;
            }
            const Real best = *std::max_element(score.begin(), score.end());
            Real sum = 0.0L;
            for (Real& t : score) sum += (t = std::exp(t - best));
            std::vector<double> post;
            for (Real t : score) post.push_back(static_cast<double>(t / sum));
            all.push_back(post);
        }
        return all;
    }

    // Runs the cross-validation pass of one case and compares OUTCROSS= with the direct
    // posteriors; the largest difference found.
    double compare(const DataCase& d, bool pooled, const std::vector<double>& priors, int* refactored) {
        const Setup s = setup(d, pooled, priors);
        std::vector<std::vector<double>> want;
        const size_t log_start = t_.log_text().size();
        run([&] {
            prepare(s);
            if (d.deficient_ranks) {
                cs().pooled_rank -= 1;
                for (ClassNode* node = ps().class_list; node != nullptr; node = node->next) node->cov_rank -= 1;
            }
            want = direct_posteriors(s, refactored);
            ASSERT_EQ(run_pass('X'), 0) << t_.log_text();
        });
        const Table got = table("outcross");
        EXPECT_EQ(got.rows.size(), want.size());
        EXPECT_EQ(t_.log_text().find("190-920", log_start), std::string::npos) << t_.log_text();
        double largest = 0.0;
        const double tolerance = pooled ? 1e-12 : d.within_tolerance;
        const char* names[] = {"a", "b", "c"};
        for (size_t r = 0; r < want.size() && r < got.rows.size(); ++r) {
            for (size_t i = 0; i < want[r].size(); ++i) {
                const double diff = std::fabs(got.number(r, names[i]) - want[r][i]);
                EXPECT_LE(diff, tolerance) << "observation " << r + 1 << " class " << names[i] << ": "
                                       << got.number(r, names[i]) << " against " << want[r][i];
                if (!(diff <= largest)) largest = diff;
            }
        }
        return largest;
    }
};

TEST_F(HeldOutScores, AgreeWithTheExplicitHeldOutInverse) {
    const auto nearly = [](const std::vector<double>& x, double noise) { return x[0] - x[1] + 1e-3 * noise; };
    const auto exactly = [](const std::vector<double>& x, double) { return x[0] + 2.0 * x[1]; };
    const DataCase cases[] = {
        {"spread", 4, {25, 30, 20}, false, nullptr, {0, 0}},
        {"weighted", 3, {18, 21, 15}, true, nullptr, {0, 0}},
        {"nearly", 4, {25, 30, 20}, false, nearly, {0, 0}, 1e-8},
        {"collinear", 3, {20, 20, 20}, false, exactly, {60, -1}},
        {"refactored", 4, {25, 30, 20}, false, nullptr, {75, 75}, 1e-12, true},
    };
    for (const DataCase& d : cases) {
        write_case(d);
        for (bool pooled : {true, false}) {
            if (d.refactored[pooled ? 0 : 1] < 0) continue;
            for (const std::vector<double>& priors : {std::vector<double>{}, std::vector<double>{0.5, 0.3, 0.2}}) {
                SCOPED_TRACE(std::string(d.name) + (pooled ? " pooled" : " within") +
                             (priors.empty() ? "" : " priors"));
                int refactored = 0;
                const double largest = compare(d, pooled, priors, &refactored);
                // The cases meant for the refactoring path take it, the others do not.
                EXPECT_EQ(refactored, d.refactored[pooled ? 0 : 1]);
                std::printf("%-10s %-6s %-6s largest difference %.3g, %d refactored\n", d.name,
                            pooled ? "pooled" : "within", priors.empty() ? "equal" : "listed", largest, refactored);
            }
        }
    }
}

// The pass bolts its matrices once while the workspace has not paged, and per use once it has
// (a paged workspace is marked by its count of disk transfers): both give the same rows, bit
// for bit, and leave every matrix of the criterion unlocked after the pass.
TEST_F(HeldOutScores, MatricesBoltedForThePassOrPerUseGiveTheSameRows) {
    const DataCase d{"spread", 4, {25, 30, 20}, false, nullptr, {0, 0}};
    write_case(d);
    for (bool pooled : {true, false}) {
        SCOPED_TRACE(pooled ? "pooled" : "within");
        std::string rows[2];
        for (bool paged : {false, true}) {
            run([&] {
                prepare(setup(d, pooled, {}));
                if (paged) zma_control()->disk_writes = 1;
                ASSERT_EQ(run_pass('R'), 0) << t_.log_text();
                ASSERT_EQ(run_pass('X'), 0) << t_.log_text();
                EXPECT_EQ(cs().pass_matrices_bolted, 0);
                std::vector<int32_t> matrices{ps().pooled_inverse_matrix};
                if (!pooled) {
                    matrices.clear();
                    for (ClassNode* node = ps().class_list; node != nullptr; node = node->next)
                        matrices.push_back(node->inv_matrix);
                }
                for (int32_t m : matrices) EXPECT_EQ(zmatabl(m, 'l'), 'u') << m;
            });
            rows[paged ? 1 : 0] = read_file("outcross.csv");
        }
        EXPECT_FALSE(rows[0].empty());
        EXPECT_EQ(rows[0], rows[1]);
    }
}

}  // namespace
}  // namespace classify_test
