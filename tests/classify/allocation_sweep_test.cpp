// Allocation failure as a sweep: for each program shape the clean run counts its allocations,
// then allocation n fails for n = 1, 2, ... up to the last one the run makes, and one more
// that the run no longer reaches. Every run must end with a shortage return code (116 from the
// procedure, 1016 from the host) and an "Out of memory" message, or complete with outputs
// identical to the clean run's; the output data set is either the earlier one, untouched, or
// one whose rows are the clean run's rows of the BY groups that completed (never a row of the
// group that failed). The sanitizers
// abort the test on any memory or undefined-behaviour fault.
//
// Runs are in-process through the main routine. A shape whose clean run makes more than
// kFullSweepLimit allocations is swept with a stride that keeps the first and the last
// allocation (the count and stride are printed with each sweep).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "host/codes.h"
#include "support/files.h"
#include "tests/classify/program_fixture.h"

namespace classify_program {
namespace {

constexpr uint64_t kFullSweepLimit = 400;
const std::string kEarlier = "Earlier\n1\n";  // the data set the output member holds before a run

struct Shape {
    const char* name;
    const char* options;  // PROC options; the output member is "swept"
    const char* data;     // the DATA= member
    bool by_groups;       // the data has a BY variable G
    const char* proc = "taxomap";
    bool writes = true;   // the step writes "swept" (PROC VICINOUS writes no data set: it must stay)
};

const Shape kShapes[] = {
    {"crossvalidate", "crossvalidate out=swept", "iris", false},
    {"out", "out=swept", "iris", false},
    {"testdata", "testdata=iris_test out=swept", "iris", false},
    {"testout", "testdata=iris_test testout=swept testlist", "iris", false},
    {"outstat", "outstat=swept", "iris", false},
    {"by groups", "crossvalidate outstat=swept", "iris_by", true},
    {"npar knn", "method=npar k=5 crossvalidate posterr out=swept", "iris", false},
    {"npar kernel", "method=npar r=0.7 crossvalidate posterr out=swept", "iris", false},
    {"npar kernel by groups", "method=npar r=0.7 kernel=epa crossvalidate posterr out=swept", "iris_by", true},
    {"canonical manova exact", "canonical manova mstat=exact outstat=swept", "iris", false},
    {"canonical by groups", "canonical manova mstat=exact outstat=swept", "iris_by", true},
    {"type cov data", "testdata=iris_test testout=swept", "iris_cov", false},
    {"vicinous", "k=5 testdata=iris_test testlist", "iris", false, "vicinous", false},
    {"vicinous by groups", "k=3 list", "iris_by", true, "vicinous", false},
};

class AllocationSweep : public ProgramFixture, public ::testing::WithParamInterface<Shape> {
protected:
    AllocationSweep() {
        write_by_data();
        copy_data("examples/iris_cov.csv", "iris_cov");
        std::filesystem::copy_file(std::string(ZOL_SOURCE_DIR) + "/examples/iris_cov.csv-metadata.json",
                                   dir_ + "/iris_cov.csv-metadata.json");
    }

    // iris with a BY variable G: 1 for the first 75 observations, 2 for the rest.
    void write_by_data() {
        std::istringstream in(read_text(std::string(ZOL_SOURCE_DIR) + "/examples/iris.csv"));
        std::string line, out;
        std::getline(in, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out = "G," + line + "\n";
        for (int row = 0; std::getline(in, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty()) continue;
            out += (row++ < 75 ? "1," : "2,") + line + "\n";
        }
        write_data("iris_by", out);
    }

    std::string program(const Shape& s) const {
        return std::string("proc ") + s.proc + " data=" + s.data + " " + s.options + "; class Species; " +
               kVarStatement + (s.by_groups ? " by G;" : "") + " run;";
    }

    std::string member_text() const { return zol::test::file_text(dir_ + "/swept.csv"); }
    void put_earlier() {
        std::filesystem::remove(dir_ + "/swept.csv-metadata.json");
        write_data("swept", kEarlier);
    }

    struct Run {
        int32_t rc;
        std::string output;
        std::vector<std::string> log;
        uint64_t allocations;
    };
    Run run_once(const Shape& s, uint64_t fail_at) {
        put_earlier();
        const size_t log_start = t_->log().size();
        const uint64_t before = t_->memory().allocations();
        if (fail_at != 0) t_->fail_nth_allocation(fail_at);
        const zol::StepResult r = run(program(s));
        t_->fail_nth_allocation(0);
        Run out{r.return_code, member_text(), {}, t_->memory().allocations() - before};
        out.log.assign(t_->log().begin() + static_cast<std::ptrdiff_t>(log_start), t_->log().end());
        return out;
    }
};

// The data lines of a CSV text (the header dropped).
std::vector<std::string> data_lines(const std::string& csv) {
    std::vector<std::string> lines;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// The clean run's rows of some of its BY groups, each group whole and in the clean run's
// order (G is the output's first column).
bool whole_groups_of(const std::string& clean, const std::string& got) {
    if (got.substr(0, got.find('\n')) != clean.substr(0, clean.find('\n'))) return false;
    auto group = [](const std::string& row) { return row.substr(0, row.find(',')); };
    std::vector<std::vector<std::string>> groups;
    for (const std::string& row : data_lines(clean)) {
        if (groups.empty() || group(groups.back().back()) != group(row)) groups.emplace_back();
        groups.back().push_back(row);
    }
    const std::vector<std::string> part = data_lines(got);
    size_t at = 0;
    for (const std::vector<std::string>& rows : groups) {
        if (at < part.size() && group(part[at]) == group(rows.front())) {
            if (part.size() - at < rows.size() || !std::equal(rows.begin(), rows.end(), part.begin() + static_cast<std::ptrdiff_t>(at)))
                return false;
            at += rows.size();
        }
    }
    return at == part.size();
}

bool log_has(const std::vector<std::string>& log, const std::string& text) {
    return std::any_of(log.begin(), log.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

bool mentions_shortage(const std::vector<std::string>& log) { return log_has(log, "Out of memory"); }

// The BY groups (runs of equal first values) of a CSV text.
size_t group_count(const std::string& csv) {
    size_t groups = 0;
    std::string last;
    for (const std::string& row : data_lines(csv)) {
        const std::string g = row.substr(0, row.find(','));
        if (groups == 0 || g != last) ++groups;
        last = g;
    }
    return groups;
}

TEST_P(AllocationSweep, EveryFailedAllocationEndsCleanlyOrChangesNothing) {
    const Shape& s = GetParam();
    run_once(s, 0);  // the first run reads the data sets into their row stores
    const Run clean = run_once(s, 0);
    ASSERT_EQ(clean.rc, 0) << testing::PrintToString(clean.log);
    ASSERT_EQ(clean.output != kEarlier, s.writes);
    ASSERT_GT(clean.allocations, 0u);
    const uint64_t last = clean.allocations;
    const uint64_t stride = last <= kFullSweepLimit ? 1 : (last + kFullSweepLimit - 1) / kFullSweepLimit;
    std::printf("[ sweep    ] %s: %llu allocations, stride %llu\n", s.name, static_cast<unsigned long long>(last),
                static_cast<unsigned long long>(stride));
    std::vector<uint64_t> points;
    for (uint64_t n = 1; n < last; n += stride) points.push_back(n);
    points.push_back(last);
    int stopped = 0;
    for (uint64_t n : points) {
        SCOPED_TRACE(testing::Message() << s.name << ": allocation " << n << " of " << last);
        const Run r = run_once(s, n);
        ASSERT_GE(r.allocations, n) << "the injected failure was not reached";
        if (r.rc == 0) {
            EXPECT_EQ(r.output, clean.output);
            continue;
        }
        ++stopped;
        EXPECT_TRUE(r.rc == kRcOutOfMemory || r.rc == kRcNoWorkspace) << r.rc;
        EXPECT_TRUE(mentions_shortage(r.log)) << testing::PrintToString(r.log);
        if (r.output != kEarlier) {
            EXPECT_TRUE(s.by_groups && whole_groups_of(clean.output, r.output)) << r.output;
        }
        if (r.output != kEarlier && r.output != clean.output) {  // the log says what was placed
            const size_t groups = group_count(r.output);
            const std::string note =
                "holds the rows of the " + std::to_string(groups) + (groups == 1 ? " BY group " : " BY groups ");
            EXPECT_TRUE(log_has(r.log, note)) << note << "\n" << testing::PrintToString(r.log);
        }
    }
    EXPECT_GT(stopped, 0);
    // One past the last allocation: the failure is no longer reached and the run is clean.
    const Run beyond = run_once(s, last + 1);
    EXPECT_LT(beyond.allocations, last + 1);
    EXPECT_EQ(beyond.rc, 0);
    EXPECT_EQ(beyond.output, clean.output);
}

INSTANTIATE_TEST_SUITE_P(ProgramShapes, AllocationSweep, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& info) {
                             std::string name = info.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

}  // namespace
}  // namespace classify_program
