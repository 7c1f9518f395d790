// Test fixture of the statistics steps: one BY group of iris (or of the weighted iris of
// tests/reference/statistics/) set up in a test host the way the data pass leaves it, and the
// reference values that tests/reference/statistics_reference.R computed with R.
//
//     StatsTest (a gtest fixture):
//         Group g;  g.variant = "iris_wf";  g.outstat = true;
//         run(g, [&] { txm_prior_probabilities(); ... });      // one step
//         recorder().table("Levels");   outstat_rows();         // afterwards
//
// The group holds what the raw-data pass leaves (Parts of the data pass): every analysis value
// centred at its weighted total mean and divided by its total standard deviation, the class
// means and corrected SSCP matrices of the classes in those units, and the pooled, between
// and total SSCP matrices; the records hold the counts and the CLASS and VAR descriptions.
// The stored units are computed here from the data, independently of the data pass.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "proc/class_node.h"
#include "proc/records.h"
#include "support/test_host.h"
#include "zol/datasets.h"
#include "zol/recorder.h"

namespace analysis_test {

inline constexpr int kVars = 4;
inline constexpr int kClasses = 3;
inline const char* const kVarNames[kVars] = {"SepalLength", "SepalWidth", "PetalLength", "PetalWidth"};
inline const char* const kSpecies[kClasses] = {"setosa", "versicolor", "virginica"};

// Values of one variant of the reference: name -> (i, j) -> value, from
// tests/reference/<folder>/<variant>.csv ("NA" reads as a NaN).
class Reference {
public:
    explicit Reference(const std::string& variant, const std::string& folder = "statistics");
    // Throws std::out_of_range for a value the reference does not have.
    double at(const std::string& name, int i = 0, int j = 0) const;
    std::vector<double> row(const std::string& name, int i, int n) const;

private:
    std::map<std::string, std::map<std::pair<int, int>, double>> values_;
};

// A text cell without its trailing blanks (class value texts keep the formatted width).
std::string trimmed(std::string text);

// The number in `row` of the column whose name, without trailing blanks, is `column` (class
// columns are named by 32-character level names); throws when there is no such number.
double number_at(const zol::Table& table, size_t row, const std::string& column);

// |got - want| / max(|want|, floor); infinite when exactly one of them is a NaN.
double rel_err(double got, double want, double floor = 1e-300);

// What a test sets before the group is built.
struct Group {
    std::string variant = "iris";     // "iris" or "iris_wf"
    int32_t pool_code = 1;            // POOL=: 1 YES, -1 NO, 0 TEST
    bool outstat = false;             // OUTSTAT= is given
    bool noprint = false;
    bool labels = false;              // the analysis variables carry labels
    // A class with a single observation: the last observation of this class index is kept
    // and the others dropped (-1: none).
    int single_class = -1;
    // PetalWidth replaced by SepalLength + SepalWidth: every covariance matrix is singular.
    bool dependent = false;
};

// One row of the OUTSTAT= data set, read back from its CSV file.
struct OutstatRow {
    std::string cls;    // the CLASS value ("" for a pooled or total row)
    std::string type;   // _TYPE_
    std::string name;   // _NAME_
    std::array<double, kVars> values{};
};

// The rows of an OUTSTAT= data set from its CSV file; `class_var` names its CLASS variable.
std::vector<OutstatRow> read_outstat(const std::string& csv_path, const std::string& class_var = "Species");

// The rows of a data set from its CSV file: column name -> cell text.
std::vector<std::map<std::string, std::string>> read_rows(const std::string& csv_path);
// A numeric cell of a data set (empty or "." is missing: a NaN).
double number_of(const std::string& text);

// The cells of a labelled-matrix table (its rows named by the variables) against R's matrix
// `name`, element (i, j) relative to the scale sqrt(|a(i,i) a(j,j)|) of its row and column.
void expect_matrix_table(const zol::Table& table, const Reference& ref, const std::string& name);
// The pooled, between and total SSCP and covariance tables of `rec` against R's matrices.
void expect_pooled_between_total_tables(const zol::Recorder& rec, const Reference& ref);
// The cells of a distance table against R's `name`: row l, column k is name[k, l].
void expect_distance_table(const zol::Table& table, const Reference& ref, const std::string& name);

// Copies a data set of examples/ or tests/reference/statistics/ into a directory as member.csv.
void copy_data(const std::string& from, const std::string& dir, const std::string& member);

// A PRIORS list as the parser leaves it.
struct PriorsList {
    std::vector<std::string> levels;
    std::vector<double> probabilities;
};

class StatsTest : public ::testing::Test {
protected:
    StatsTest();
    ~StatsTest() override;

    // Runs one step: the records, the matrix workspace, the output object and the group are
    // set up, then `body` runs.
    zol::StepResult run(const Group& group, const std::function<void()>& body);
    // The PRIORS statement of the next run (opt_priors_list is set by the test).
    void set_priors(PriorsList list) { priors_ = std::move(list); }

    const zol::Recorder& recorder();
    zol::test::TestHost& host() { return *t_; }
    // The OUTSTAT= data set of the last run.
    std::vector<OutstatRow> outstat_rows();
    // The log lines of message `number` of catalogue 190.
    std::vector<std::string> messages(int number) const;

    ProcState& ps() { return records_->ps; }
    ClassifyState& cs() { return records_->cs; }
    ClassNode* node(int k);  // the class node of class index k
    // The elements of a packed symmetric matrix of the workspace.
    std::vector<double> packed(int32_t matrix);
    // Sets the elements of a packed symmetric matrix of the workspace (allocating it).
    void set_packed(int32_t matrix, const std::vector<double>& elements);

private:
    struct Records {
        ProcWorkArea area{};
        ProcState ps{};
        ClassifyState cs{};
        ClassifyPass pass{};
        NparState npar{};
    };
    void build_group(const Group& group);
    void define_outstat();

    std::unique_ptr<zol::test::TestHost> t_;  // held apart: the host is large
    std::string dir_;
    zol::DataSets* data_ = nullptr;
    std::unique_ptr<Records> records_;
    PriorsList priors_;
    // Storage the group's records point into.
    std::vector<std::vector<char>> blocks_;
    std::vector<ClassNode*> nodes_;
    ParsedStatement statement_{};
    StatementValues values_{};
    HostParseList parse_list_{};
    std::vector<const char*> level_texts_;
    std::vector<int32_t> level_lengths_;
};

}  // namespace analysis_test
