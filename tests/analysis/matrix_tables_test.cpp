// SSCP and covariance tables on iris and on the weighted iris: every matrix table's cells,
// the CovDF rows, the R-squares and standard deviations, and the OUTSTAT= rows in the order
// they are written, against R; headings and groups; a class with a single observation.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "analysis/cov_tables.h"
#include "analysis/sscp_tables.h"
#include "analysis_fixture.h"
#include "host/bridges.h"
#include "matrix/zma.h"
#include "proc/procstate.h"

namespace analysis_test {
namespace {

// Upper bound on every relative error against R in this file. The one exception is the
// inverse-copy test, which passes its own scale to rel_err.
constexpr double kTol = 1e-10;

// Element (i, j) against R, relative to the scale of its row and column.
void expect_matrix(const std::function<double(int, int)>& got, const Reference& ref, const std::string& name,
                   const std::string& where) {
    for (int i = 0; i < kVars; ++i) {
        for (int j = 0; j < kVars; ++j) {
            // The scale is the geometric mean of the two diagonal entries, so an off-diagonal cell
            // near zero is judged against the size of its variances rather than its own value. For
            // example, diagonals of 4 and 9 give a scale of 6. fabs keeps the root real even if
            // the product is negative.
            const double scale = std::sqrt(std::fabs(ref.at(name, i, i) * ref.at(name, j, j)));
            // The failure message carries the caller's label and the cell, so a single bad element
            // can be found among all the tables.
            EXPECT_LT(rel_err(got(i, j), ref.at(name, i, j), scale), kTol) << where << " (" << i << "," << j << ")";
        }
    }
}

// The OUTSTAT= rows of the SSCP and covariance steps, in their order.
void expect_matrix_rows(const std::vector<OutstatRow>& rows, const Reference& ref) {
    // r is a cursor over rows shared by both lambdas. Each block advances it by kVars and each
    // vector row by one, so the order of calls below must match the order in which the two steps
    // write their rows.
    size_t r = 0;
    // Checks kVars consecutive rows of one _TYPE_ and class, named by variable in kVarNames order,
    // and then their values as a matrix.
    auto block = [&](const char* type, const std::string& cls, const std::string& name) {
        // A failed ASSERT here returns only from this lambda; r is not advanced, so the later
        // checks run against shifted rows.
        ASSERT_LE(r + kVars, rows.size());
        for (int i = 0; i < kVars; ++i, ++r) {
            EXPECT_EQ(rows[r].type, type);
            EXPECT_EQ(rows[r].cls, cls);
            EXPECT_EQ(rows[r].name, kVarNames[i]);
        }
        // After the loop r points just past the block, so r - kVars + i gets back to row i of the
        // block; values[j] is column j.
        expect_matrix([&](int i, int j) { return rows[r - kVars + static_cast<size_t>(i)].values[j]; }, ref, name,
                      std::string(type) + " " + cls);
    };
    // A vector row has an empty name and holds row `index` of a reference matrix; every call here
    // passes 0.
    auto vector_row = [&](const char* type, const std::string& cls, const std::string& name, int index) {
        ASSERT_LT(r, rows.size());
        EXPECT_EQ(rows[r].type, type);
        EXPECT_EQ(rows[r].cls, cls);
        EXPECT_EQ(rows[r].name, "");
        for (int j = 0; j < kVars; ++j)
            EXPECT_LT(rel_err(rows[r].values[j], ref.at(name, index, j)), kTol) << type << " " << cls << " " << j;
        ++r;
    };
    // The class CSSCP blocks come first. The total matrix further down reuses type CSSCP, and only
    // its empty class tells it apart from them.
    for (int k = 0; k < kClasses; ++k) block("CSSCP", kSpecies[k], "sscp." + std::to_string(k));
    block("PSSCP", "", "sscp.pooled");
    block("BSSCP", "", "sscp.between");
    block("CSSCP", "", "sscp.total");
    // A single R-square row sits between the SSCP and the covariance blocks.
    vector_row("RSQUARED", "", "rsquare", 0);
    for (int k = 0; k < kClasses; ++k) block("COV", kSpecies[k], "cov." + std::to_string(k));
    block("PCOV", "", "cov.pooled");
    block("BCOV", "", "cov.between");
    block("COV", "", "cov.total");
    // The STD rows follow the same class, pooled, between, total order as the matrices.
    for (int k = 0; k < kClasses; ++k) vector_row("STD", kSpecies[k], "std." + std::to_string(k), 0);
    vector_row("PSTD", "", "std.pooled", 0);
    vector_row("BSTD", "", "std.between", 0);
    vector_row("STD", "", "std.total", 0);
    // Checking the final cursor catches any row written beyond the expected sequence.
    EXPECT_EQ(r, rows.size());
}

class MatrixTablesTest : public StatsTest {
protected:
    // Must be called inside run's callback, before run_steps, because the steps read these options
    // when they decide which tables to print.
    void print_everything() {
        ProcState& s = ps();
        s.opt_wsscp = s.opt_psscp = s.opt_bsscp = s.opt_tsscp = 1;
        s.opt_wcov = s.opt_pcov = s.opt_bcov = s.opt_tcov = 1;
        s.opt_anova = 1;
    }
    // The SSCP step must run before the covariance step: expect_matrix_rows expects every SSCP row
    // ahead of the COV rows in the shared OUTSTAT= set.
    void run_steps() {
        const ClassifyState& c = cs();
        EXPECT_EQ(txm_sscp_tables(c.outstat_set, c.outstat_layout), 0);
        // The pool code is passed through, which is what the inverse-copy test varies.
        EXPECT_EQ(txm_cov_tables(c.outstat_set, c.outstat_layout, ps().pool_code), 0);
    }
};

TEST_F(MatrixTablesTest, EveryTableAndRowOfIrisAgreesWithR) {
    Reference ref("iris");
    Group g;
    g.outstat = true;
    run(g, [&] {
        print_everything();
        run_steps();
    });
    // the status of each class table is good: nothing to report but the data set written
    EXPECT_EQ(host().log_text(), "NOTE 600-46: The data set WORK.stat has 55 observations and 7 variables.\n");
    const zol::Recorder& rec = recorder();
    for (int k = 0; k < kClasses; ++k) {
        // The index picks the k-th table of that name among those recorded.
        const zol::Table& w = rec.table("WSSCP", static_cast<size_t>(k));
        expect_matrix_table(w, ref, "sscp." + std::to_string(k));
        EXPECT_EQ(w.heading, std::string("Species = ") + kSpecies[k]);
        EXPECT_EQ(w.template_path, "Quan.Taxomap.WSSCP");
        const zol::Table& c = rec.table("WCov", static_cast<size_t>(k));
        expect_matrix_table(c, ref, "cov." + std::to_string(k));
        // DF = 49 is each iris class's 50 observations minus one.
        EXPECT_EQ(c.heading, std::string("Species = ") + kSpecies[k] + ", DF = 49");
    }
    expect_pooled_between_total_tables(rec, ref);
    // 147 is 150 observations minus the 3 classes.
    EXPECT_EQ(rec.table("PCov").heading, "Pooled Within-Class Covariance Matrix, DF = 147");
    EXPECT_EQ(rec.table("PCov").group, "Covariances");
    EXPECT_EQ(rec.table("TSSCP").group, "SSCP");
    ASSERT_NE(rec.table("PCov").property("Required"), nullptr);
    EXPECT_EQ(rec.table("PCov").property("Required")->integer(), kVars);

    // One CovDF row per table printed, in their order.
    const zol::Table& df = rec.table("CovDF");
    // Three within-class rows, then pooled, between and total, matching the order of the printed
    // covariance tables.
    ASSERT_EQ(df.rows.size(), 6u);
    const double dfs[] = {49, 49, 49, ref.at("pooled_df"), ref.at("between_df"), ref.at("total_df")};
    const char* types[] = {"Within class", "Within class", "Within class", "Pooled within classes",
                           "Between classes", "Total sample"};
    for (size_t r = 0; r < 6; ++r) {
        EXPECT_EQ(df.number(r, "DF"), dfs[r]);
        EXPECT_EQ(df.text(r, "Type"), types[r]);
        // Only the within-class rows name a class.
        EXPECT_EQ(df.text(r, "ClassVar"), r < 3 ? kSpecies[r] : "");
    }

    // The stored standard deviations are in total-standard-deviation units, so each is multiplied
    // by total_std[j] before it is compared with R's raw value.
    for (int j = 0; j < kVars; ++j) {
        EXPECT_LT(rel_err(ps().rsquare[j], ref.at("rsquare", 0, j)), kTol);
        EXPECT_LT(rel_err(ps().between_std[j] * ps().total_std[j], ref.at("std.between", 0, j)), kTol);
        EXPECT_LT(rel_err(ps().pooled_std[j] * ps().total_std[j], ref.at("std.pooled", 0, j)), kTol);
        EXPECT_EQ(ps().pooled_std_flags[j], 1);
        for (int k = 0; k < kClasses; ++k)
            EXPECT_LT(rel_err(node(k)->stds[j] * ps().total_std[j], ref.at("std." + std::to_string(k), 0, j)), kTol);
    }
    // The same row checks that the weighted test uses, here on unweighted iris with every table
    // printed.
    expect_matrix_rows(outstat_rows(), ref);
}

// No print options are set, and noprint is on, yet the OUTSTAT= rows must still match the weighted
// reference.
TEST_F(MatrixTablesTest, TheWeightedIrisWritesTheSameRowsWithoutTables) {
    Reference ref("iris_wf");
    Group g;
    g.variant = "iris_wf";
    g.outstat = true;
    g.noprint = true;
    run(g, [&] { run_steps(); });
    EXPECT_TRUE(recorder().tables().empty());
    expect_matrix_rows(outstat_rows(), ref);
}

// The copies are taken inside run's callback, while the state exists. They are compared with the
// covariances, after converting from stored units.
TEST_F(MatrixTablesTest, TheInverseCopiesFollowThePoolCode) {
    Reference ref("iris");
    Group g;
    g.pool_code = 0;
    std::vector<double> pooled_copy, class_copy;
    run(g, [&] {
        run_steps();
        pooled_copy = packed(ps().pooled_inverse_matrix);
        class_copy = packed(node(2)->inv_matrix);
    });
    // Stored units: element (i, j) divided by the two total standard deviations.
    ASSERT_EQ(pooled_copy.size(), 10u);
    ASSERT_EQ(class_copy.size(), 10u);
    // e walks the packed triangle row by row: (0,0), (1,0), (1,1), (2,0), and so on.
    for (int i = 0, e = 0; i < kVars; ++i) {
        for (int j = 0; j <= i; ++j, ++e) {
            const double scale = ps().total_std[i] * ps().total_std[j];
            EXPECT_LT(rel_err(pooled_copy[e] * scale, ref.at("cov.pooled", i, j), 1e-3), kTol);
            EXPECT_LT(rel_err(class_copy[e] * scale, ref.at("cov.2", i, j), 1e-3), kTol);
        }
    }
}

TEST_F(MatrixTablesTest, HeadingsOfTheWithinClassTablesAlone) {
    run(Group{}, [&] {
        ps().opt_wsscp = 1;
        run_steps();
    });
    // Title line 2 is set and cleared around the class tables; no heading ends without a
    // pooled, between or total table.
    int set = 0, cleared = 0, ended = 0;
    // Counts recorded calls by their method and attribute numbers, as the comment above describes.
    for (const zol::MethodCall& call : recorder().calls()) {
        if (call.method == 439 && call.attribute(440) != nullptr) ++set;
        if (call.method == 439 && call.attribute(442) != nullptr) ++cleared;
        if (call.method == 435) ++ended;
    }
    EXPECT_EQ(set, 1);
    EXPECT_EQ(cleared, 1);
    EXPECT_EQ(ended, 0);
    // With only opt_wsscp on, the three class tables are the only tables recorded.
    EXPECT_EQ(recorder().count("WSSCP"), 3u);
    EXPECT_EQ(recorder().tables().size(), 3u);
    int line_notes = 0;
    for (const zol::Note& note : recorder().notes()) line_notes += note.name == "LineNote";
    // One LineNote per class table recorded.
    EXPECT_EQ(line_notes, 3);
}

// With single_class set to 0, the checks below expect class 0 (setosa) to be the one whose
// covariances are missing, while class 1 keeps numbers.
TEST_F(MatrixTablesTest, AClassOfOneObservationHasMissingCovariances) {
    Group g;
    g.pool_code = 0;
    g.single_class = 0;
    g.outstat = true;
    run(g, [&] {
        ps().opt_wcov = 1;
        run_steps();
    });
    const zol::Table& w = recorder().table("WCov");
    EXPECT_TRUE(std::isnan(w.number(0, "SepalLength")));
    EXPECT_TRUE(std::isnan(w.number(3, "PetalLength")));
    EXPECT_FALSE(std::isnan(recorder().table("WCov", 1).number(0, "SepalLength")));
    EXPECT_TRUE(std::isnan(node(0)->stds[2]));
    // The flag makes sure the setosa STD row exists, so the NaN loop cannot pass just because it
    // had nothing to check.
    bool std_row = false;
    for (const OutstatRow& row : outstat_rows()) {
        if (row.type == "STD" && row.cls == "setosa") {
            std_row = true;
            for (double v : row.values) EXPECT_TRUE(std::isnan(v));
        }
    }
    EXPECT_TRUE(std_row);
}

TEST_F(MatrixTablesTest, TheCorrelationTableShowsItsPValuesUnderTheValues) {
    // Packed lower triangles row by row: row 3 is (0, 0.75, -0.5, 1), so cell (3, SepalWidth) is
    // 0.75, and its p-value is 0.001.
    const std::vector<double> corr = {1, 0.5, 1, -0.25, 0.125, 1, 0, 0.75, -0.5, 1};
    const std::vector<double> pvalues = {0, 0.01, 0, 0.2, 0.3, 0, 1, 0.001, 0.02, 0};
    run(Group{}, [&] {
        // The p-values get a fresh matrix number; matrix 1 holds the correlations.
        ps().corr_pvalue_matrix = zmanum(ps().next_matrix_number);
        set_packed(1, corr);
        set_packed(ps().corr_pvalue_matrix, pvalues);
        ps().class_cursor = node(1);
        txm_corr_matrix_table(host_text_lit("heading", -1), host_text_lit("title", -1), "Quan.Taxomap.WCorr", 1);
        // Matrix 1 is filled again before the second call, so the pooled table reads the same
        // correlations.
        set_packed(1, corr);
        txm_corr_matrix_table(host_text_lit("pooled heading", -1), host_text_lit("pooled title", -1),
                              "Quan.Taxomap.PCorr", 0);
    });
    const zol::Table& w = recorder().table("WCorr");
    EXPECT_EQ(w.kind, "matrix object");
    EXPECT_EQ(w.template_path, "Quan.Taxomap.WCorr");
    EXPECT_EQ(w.label, "Within-Class Correlation Coefficients / Pr > |r|");
    EXPECT_EQ(w.label2, "title");
    EXPECT_EQ(w.heading, "heading");
    EXPECT_EQ(w.second_name, "P");
    ASSERT_NE(w.property("Required"), nullptr);
    // With 4 variables, 3·4+3 = 15.
    EXPECT_EQ(w.property("Required")->integer(), 3 * kVars + 3);
    EXPECT_EQ(w.number(3, "SepalWidth"), 0.75);
    EXPECT_EQ(w.second(3, "SepalWidth").number, 0.001);
    // Cell (2,0) of the p-value triangle is 0.2.
    EXPECT_EQ(w.second(2, "SepalLength").number, 0.2);
    const zol::Table& p = recorder().table("PCorr");
    EXPECT_EQ(p.label, "pooled title");
    EXPECT_EQ(p.heading, "pooled heading");
    // A diagonal cell, which is 1 in the packed correlations.
    EXPECT_EQ(p.number(2, "PetalLength"), 1.0);
}

}  // namespace
}  // namespace analysis_test
