// Whole PROC TAXOMAP steps through the main routine for the tests of the classification
// listing and summary tables, with WORK in a fresh directory holding iris (examples/iris.csv),
// iris_test (examples/iris_test.csv) and iris_wf (iris with Freq and Weight), and the tables
// read back from the output recorder:
//
//     ProgramFixture (a gtest fixture):
//         run_proc("crossvalidate listerr", "");            // options, extra statements
//         const zol::Table& t = rec().table("ClassifiedResub");
//         EXPECT_EQ(number_at(t, "versicolor", "virginica"), 2);
//
// A test may replace an entry of txm_routines (driver/main.h); the fixture puts the table back.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "classify/classify_obs.h"
#include "driver/main.h"
#include "proc/procstate.h"
#include "proc/records.h"
#include "support/csv_table.h"
#include "support/test_host.h"
#include "zol/output_component.h"
#include "zol/recorder.h"

namespace classify_program {

inline const std::vector<std::string> kSpecies = {"setosa", "versicolor", "virginica"};
inline constexpr const char* kVarStatement = "var SepalLength SepalWidth PetalLength PetalWidth;";
inline const std::string kReferenceDir = ZOL_SOURCE_DIR "/tests/reference/classify/";

// Numbers spread evenly over [0, 1) from a seed, the same on every machine: the values of
// generated data sets.
struct Uniform {
    uint32_t seed;
    double operator()() {
        seed = seed * 1103515245u + 12345u;
        return ((seed >> 8) & 0xffff) / 65536.0;
    }
};

inline std::string trim(std::string text) {
    while (!text.empty() && text.back() == ' ') text.pop_back();
    size_t start = text.find_first_not_of(' ');
    return start == std::string::npos ? std::string() : text.substr(start);
}

using zol::test::read_text;

// A CSV file read back as text cells: the header, then the rows.
struct Csv : zol::test::CsvTable {
    explicit Csv(const std::string& text) : CsvTable(zol::test::parse_csv(text)) {}
};

class ProgramFixture : public ::testing::Test {
protected:
    ProgramFixture() : t_(std::make_unique<zol::test::TestHost>()) {
        char name[] = "/tmp/zol-classify-XXXXXX";
        dir_ = ::mkdtemp(name);
        t_->host().assign_library("WORK", dir_);
        copy_data("examples/iris.csv", "iris");
        copy_data("examples/iris_test.csv", "iris_test");
        copy_data("tests/reference/statistics/iris_wf_data.csv", "iris_wf");
        t_->load_module();
    }
    ~ProgramFixture() override {
        txm_routines = saved_;
        std::filesystem::remove_all(dir_);
    }

    void copy_data(const std::string& from, const std::string& member) {
        std::filesystem::copy_file(std::string(ZOL_SOURCE_DIR) + "/" + from, dir_ + "/" + member + ".csv",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    void write_data(const std::string& member, const std::string& csv) {
        std::ofstream(dir_ + "/" + member + ".csv", std::ios::binary) << csv;
    }

    zol::StepResult run(const std::string& program) { return t_->run_main(program); }
    // PROC TAXOMAP on `data` (iris by default) by Species with the four iris variables.
    zol::StepResult run_proc(const std::string& options, const std::string& statements,
                             const std::string& data = "iris") {
        return run("proc taxomap data=" + data + " " + options + "; class Species; " + kVarStatement + " " +
                   statements + " run;");
    }
    // What a step shows: the output data sets `members` (each "-" when not written), its log
    // and the lines it added to the listing.
    struct Shown {
        std::string outputs;
        std::string log;
        std::vector<std::string> listing;
    };
    Shown run_shown(const std::string& program, std::initializer_list<const char*> members) {
        for (const char* member : members) std::filesystem::remove(dir_ + "/" + member + ".csv");
        t_->clear_log();
        const size_t first = t_->listing().size();
        run(program);
        Shown shown;
        for (const char* member : members) {
            const std::string path = dir_ + "/" + member + ".csv";
            shown.outputs += std::filesystem::exists(path) ? read_text(path) : std::string("-\n");
        }
        shown.log = t_->log_text();
        shown.listing.assign(t_->listing().begin() + static_cast<std::ptrdiff_t>(first), t_->listing().end());
        if (!shown.listing.empty() && shown.listing[0].starts_with('\f'))
            shown.listing[0].erase(0, 1);  // an earlier step's page
        return shown;
    }
    const zol::Recorder& rec() { return t_->host().find<zol::Output>()->recorder(); }
    // Forgets the tables of earlier steps, so that rec().table(name) finds those of the next.
    void clear_recorder() { t_->host().find<zol::Output>()->recorder().clear(); }
    std::string log() const { return t_->log_text(); }
    bool logged(const std::string& id) const { return t_->log_contains(id); }

    // The text of entry `number` of the procedure's catalogue.
    std::string catalogue_text(int number) { return t_->messages().find(190, number)->text; }

    std::unique_ptr<zol::test::TestHost> t_;
    std::string dir_;
    TxmRoutines saved_ = txm_routines;
};

// The observations of a pass, with the ProcState option `flag` cleared around those of the
// resubstitution pass when `cleared`: the baseline of a test of what the option changes there.
inline int32_t observations_with_cleared(uint8_t ProcState::*flag, bool cleared, HostDataSet* data_set,
                                         char pass_code) {
    ProcState* ps = proc_state();
    const uint8_t value = ps->*flag;
    if (cleared && pass_code == kPassResubstitution) ps->*flag = 0;
    const int32_t result = txm_classify_observations(data_set, pass_code);
    ps->*flag = value;
    return result;
}

// The column of `table` whose name is `name` without its blanks; -1 when none.
inline int column_of(const zol::Table& table, const std::string& name) {
    for (size_t j = 0; j < table.columns.size(); ++j)
        if (trim(table.columns[j].name) == name) return static_cast<int>(j);
    return -1;
}

// The cell of `table` at the row labelled `row` (first column) and the column `column`.
inline const zol::Cell& cell_at(const zol::Table& table, const std::string& row, const std::string& column) {
    const int r = table.row_index(row);
    const int c = column_of(table, column);
    if (r < 0 || c < 0) throw std::out_of_range(table.name + ": no cell " + row + " / " + column);
    return table.rows[static_cast<size_t>(r)][static_cast<size_t>(c)];
}

inline double number_at(const zol::Table& table, const std::string& row, const std::string& column) {
    const zol::Cell& c = cell_at(table, row, column);
    if (!c.is_number()) throw std::out_of_range(table.name + ": not a number at " + row + " / " + column);
    return c.number;
}

// The second value (the percentage of a Classified table) under the cell at `row` / `column`.
inline const zol::Cell& second_at(const zol::Table& table, const std::string& row, const std::string& column) {
    const int r = table.row_index(row);
    const int c = column_of(table, column);
    if (r < 0 || c < 0) throw std::out_of_range(table.name + ": no cell " + row + " / " + column);
    return table.second_rows.at(static_cast<size_t>(r)).at(static_cast<size_t>(c));
}

}  // namespace classify_program
