// The class-level pass: the levels and their order over all BY groups (character and numeric
// CLASS variables, formatted values, missing class values, TYPE= rows), the level names and
// widths, the records of the raw-data utility file per group, and the link of each group's
// classes to the levels. Then its failures: out of memory, and counts too large for the
// file's 32-bit fields.
#include <fstream>
#include <sstream>

#include "data_pass_fixture.h"

namespace data_pass_test {
namespace {

constexpr const char* kIrisProgram =
    "proc taxomap data=iris; class Species; var SepalLength SepalWidth PetalLength PetalWidth; "
    "freq f; weight w; by g; run;";

std::string padded(const std::string& text, size_t width) { return text + std::string(width - text.size(), ' '); }

// The totals of the "by" variant of the numpy reference for one group.
std::vector<double> reference_totals(int group, const std::string& kind) {
    std::ifstream f(ZOL_SOURCE_DIR "/tests/reference/data_pass/sscp.csv");
    std::vector<double> values;
    std::string line;
    const std::string head = "by," + std::to_string(group) + ",," + kind + ",";
    while (std::getline(f, line))
        if (line.rfind(head, 0) == 0) values.push_back(std::stod(line.substr(line.rfind(',') + 1)));
    return values;
}

void expect_close(const std::vector<double>& got, const std::vector<double>& want, double tol) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(got[k], want[k], tol * std::fabs(want[k])) << k;
}

TEST_F(DataPassFixture, IrisLevelsSpanTheByGroupsAndEachGroupHasItsRecord) {
    iris();
    const zol::StepResult r = run(kIrisProgram);
    EXPECT_EQ(r.return_code, 0) << t_.log_text();
    const LevelsSeen& l = seen().levels;
    EXPECT_EQ(l.texts, (std::vector<std::string>{"setosa    ", "versicolor", "virginica "}));
    EXPECT_EQ(l.names, (std::vector<std::string>{padded("setosa", 32), padded("versicolor", 32), padded("virginica", 32)}));
    EXPECT_EQ(l.lead_blanks, 0);
    EXPECT_EQ(l.text_width, 10);
    EXPECT_EQ(l.label_width, 10) << "at least the span when it is at most 12";
    EXPECT_EQ(l.row_label_width, 10);

    ASSERT_EQ(seen().records.size(), 2u);
    for (int group = 1; group <= 2; ++group) {
        const RecordSeen& rec = seen().records[group - 1];
        SCOPED_TRACE(group);
        EXPECT_TRUE(rec.messages.empty());
        EXPECT_EQ(rec.status, 0);
        expect_close({rec.n}, reference_totals(group, "N"), 1e-15);
        expect_close({rec.w}, reference_totals(group, "W"), 1e-13);
        expect_close(rec.means, reference_totals(group, "mean"), 1e-13);
        expect_close(rec.stds, reference_totals(group, "std"), 1e-12);
        for (size_t i = 0; i < rec.means.size(); ++i) EXPECT_EQ(rec.absmeans[i], std::fabs(rec.means[i]));
        EXPECT_EQ(rec.sorted, 1) << "iris comes sorted by species";
        // Every observation of the group, as the data pass reads it again: its blocks are sized
        // from it.
        EXPECT_EQ(rec.read, seen().groups[group - 1].nobs_read);
        EXPECT_GT(rec.read, 0);
    }

    ASSERT_EQ(seen().groups.size(), 2u);
    EXPECT_EQ(seen().groups[0].level_map, (std::vector<int>{0, 1}));
    EXPECT_EQ(seen().groups[1].level_map, (std::vector<int>{1, 2}));
    EXPECT_EQ(seen().groups[1].class_fmt_values, (std::vector<std::string>{"versicolor", "virginica "}));
    EXPECT_EQ(seen().groups[1].nodes[0].level_name, padded("versicolor", 32));
    EXPECT_EQ(seen().groups[1].nodes[1].raw_value, "virginica ");
}

// Numeric class values order by their formatted text (right-justified at width 12): 2 before
// -1 before 10 before 9.5; a missing class value is no level, and its observation is
// counted in the group's record.
TEST_F(DataPassFixture, NumericLevelsOrderByFormattedTextAndMissingClassIsCounted) {
    data("a", "b,c,x,y\n"
              "1,2,1,1\n1,2,2,3\n1,10,3,2\n1,10,5,6\n1,.,1,1\n"
              "2,-1,1,2\n2,-1,2,1\n2,9.5,2,5\n2,9.5,4,4\n2,2,5,1\n2,2,7,3\n");
    const zol::StepResult r = run("proc taxomap data=a; class c; var x y; by b; run;");
    EXPECT_EQ(r.return_code, 0) << t_.log_text();
    const LevelsSeen& l = seen().levels;
    EXPECT_EQ(l.texts, (std::vector<std::string>{"           2", "          -1", "          10", "         9.5"}));
    EXPECT_EQ(l.lead_blanks, 9);
    EXPECT_EQ(l.text_width, 3);
    EXPECT_EQ(l.label_width, 6) << "at least 6 for an unformatted numeric class";
    EXPECT_EQ(l.row_label_width, 6);
    // Shifted left by the 9 common blanks, then made valid names by the host.
    EXPECT_EQ(l.names, (std::vector<std::string>{padded("__2", 32), padded("__1", 32), padded("_10", 32),
                                                 padded("_9_5", 32)}));
    ASSERT_EQ(seen().records.size(), 2u);
    EXPECT_EQ(seen().records[0].messages, (std::vector<int>{175}));
    EXPECT_EQ(seen().records[0].counts, (std::vector<int>{1}));
    EXPECT_EQ(seen().records[0].n, 4);
    EXPECT_TRUE(seen().records[1].messages.empty());
    EXPECT_NE(message(175), "") << "the data pass issues the deferred note";
    ASSERT_EQ(seen().groups.size(), 2u);
    EXPECT_EQ(seen().groups[0].level_map, (std::vector<int>{0, 2}));
    EXPECT_EQ(seen().groups[1].level_map, (std::vector<int>{0, 1, 3}));
    EXPECT_EQ(seen().groups[1].nodes[1].num_value, -1);
}

// With a format of width 4 and 1 decimal, 1.04 and 1.01 are one level; the node keeps the
// first raw value of its class.
TEST_F(DataPassFixture, FormattedValuesThatAgreeAreOneLevel) {
    data("a", "c,x\n1.04,1\n1.01,2\n2.26,5\n2.3,7\n",
         R"({"tableSchema": {"columns": [{"name": "c", "datatype": "number", "zol:format": "4.1"},
                                         {"name": "x", "datatype": "number"}]}})");
    const zol::StepResult r = run("proc taxomap data=a; class c; var x; run;");
    EXPECT_EQ(r.return_code, 0) << t_.log_text();
    EXPECT_EQ(seen().levels.texts, (std::vector<std::string>{" 1.0", " 2.3"}));
    EXPECT_EQ(seen().levels.label_width, 6) << "a w.d format has no name: the class counts as unformatted";
    ASSERT_EQ(seen().groups.size(), 1u);
    ASSERT_EQ(seen().groups[0].nodes.size(), 2u);
    EXPECT_EQ(seen().groups[0].nodes[0].num_value, 1.04);
    EXPECT_EQ(seen().groups[0].nodes[0].freq_sum, 2);
}

// Character levels " a" and "b": no common leading blank, so the names keep it; under the
// default VALIDVARNAME=V7 it becomes '_', under ANY it stays.
TEST_F(DataPassFixture, LeadingBlankOfACharacterLevelBecomesUnderscoreUnlessAnyNames) {
    data("a", "c,x\n\" a\",1\n\" a\",2\nb,5\nb,7\n",
         R"({"tableSchema": {"columns": [{"name": "c", "datatype": "string"}, {"name": "x", "datatype": "number"}]}})");
    const char* program = "proc taxomap data=a; class c; var x; run;";
    run(program);
    EXPECT_EQ(seen().levels.texts, (std::vector<std::string>{" a", "b "}));
    EXPECT_EQ(seen().levels.names, (std::vector<std::string>{padded("_a", 32), padded("b", 32)}));
    t_.set("VALIDVARNAME", "ANY");
    run(program);
    EXPECT_EQ(seen().levels.names, (std::vector<std::string>{padded(" a", 32), padded("b", 32)}));
}

// The sorted flag: (class changes - levels) (p^2 + p) < used observations x p. Two classes
// alternating on each of 10 observations with p = 2: 8 x 6 = 48 >= 20, flag 0.
TEST_F(DataPassFixture, SortedFlagFollowsTheClassChanges) {
    std::string alternating = "c,x,y\n", sorted = "c,x,y\n";
    for (int i = 0; i < 10; ++i) {
        alternating += std::string(i % 2 ? "B" : "A") + "," + std::to_string(i) + "," + std::to_string(i * i % 7) + "\n";
        sorted += std::string(i < 5 ? "A" : "B") + "," + std::to_string(i) + "," + std::to_string(i * i % 7) + "\n";
    }
    data("alt", alternating);
    data("srt", sorted);
    run("proc taxomap data=alt; class c; var x y; run;");
    ASSERT_EQ(seen().records.size(), 1u);
    EXPECT_EQ(seen().records[0].sorted, 0);
    run("proc taxomap data=srt; class c; var x y; run;");
    ASSERT_EQ(seen().records.size(), 1u);
    EXPECT_EQ(seen().records[0].sorted, 1);
}

// What a group record holds for the observations it does not use, and for unusable groups.
TEST_F(DataPassFixture, GroupRecordsCountDroppedObservationsAndMarkUnusableGroups) {
    data("a", "b,c,x,f,w\n"
              "1,A,1,2.7,1\n1,A,2,0.5,1\n1,B,3,1,-1\n1,B,4,1,1\n1,B,.,3,1\n1,B,6,1,1\n"  // used: f 2, 1, 1
              "2,A,.,1,1\n2,B,.,2,1\n"                                                 // nothing usable
              "3,A,1e200,1,1\n3,B,2,1,1\n"                                             // too large
              "4,A,1,1e10,1e300\n4,B,2,1,1\n"                                          // overflow
              "5,A,1,1,1\n5,A,2,1,1\n5,B,3,1,1\n5,B,5,1,1\n");
    const zol::StepResult r = run("proc taxomap data=a; class c; var x; freq f; weight w; by b; run;");
    EXPECT_EQ(r.return_code, 108);
    ASSERT_EQ(seen().records.size(), 5u);
    const std::vector<RecordSeen>& rec = seen().records;
    EXPECT_EQ(rec[0].messages, (std::vector<int>{174}));
    EXPECT_EQ(rec[0].counts, (std::vector<int>{3})) << "the frequency of the dropped observation";
    EXPECT_EQ(rec[0].status, 0);
    EXPECT_EQ(rec[0].n, 4) << "2.7 counts 2, 0.5 and a negative weight drop the observation";
    EXPECT_EQ(rec[0].read, 6) << "every observation of the group, used or not";
    EXPECT_EQ(rec[1].messages, (std::vector<int>{174, 173}));
    EXPECT_EQ(rec[1].status, 1);
    EXPECT_EQ(rec[2].messages, (std::vector<int>{172}));
    EXPECT_EQ(rec[2].names, (std::vector<std::string>{"x"}));
    EXPECT_EQ(rec[2].status, 1);
    EXPECT_EQ(rec[3].messages, (std::vector<int>{171}));
    EXPECT_EQ(rec[3].status, 1);
    EXPECT_EQ(rec[4].status, 0);
    // Groups 2 to 4 end in their data pass with their deferred messages; 1 and 5 run.
    EXPECT_EQ(seen().data_pass_calls, 5);
    ASSERT_EQ(seen().groups.size(), 2u);
    EXPECT_EQ(seen().groups[1].n, 4);
    const std::vector<int> m = messages();
    EXPECT_EQ(std::count(m.begin(), m.end(), 173), 1);
    EXPECT_EQ(std::count(m.begin(), m.end(), 172), 1);
    EXPECT_EQ(std::count(m.begin(), m.end(), 171), 1);
    EXPECT_NE(message(172).find("values of x are too large"), std::string::npos) << message(172);
}

// Weighted values out of a double's range: a weight that takes a squarable value's square
// beyond the largest double (group 1), weights whose squared differences underflow (group 3)
// and weights whose sum times the mean overflows (group 5) are refused with 909; a value too
// large to be squared whatever its weight stays 172 (group 2), and group 4 runs.
TEST_F(DataPassFixture, WeightedSquaresOutOfRangeAreRefused) {
    data("a", "b,c,x,w\n"
              "1,A,0,1\n1,A,1,1\n1,B,1e10,1e300\n1,B,2,1\n"
              "2,A,0,1\n2,A,1,1\n2,B,1e160,1\n2,B,2,1\n"
              "3,A,0,1e-150\n3,A,1e-80,1e-150\n3,B,2e-80,1e-150\n3,B,3e-80,1e-150\n"
              "4,A,0,1\n4,A,1,1\n4,B,3,1\n4,B,5,1\n"
              "5,A,5,1e307\n5,A,6,1e307\n5,B,5,1e307\n5,B,6,1e307\n");
    const zol::StepResult r = run("proc taxomap data=a; class c; var x; weight w; by b; run;");
    EXPECT_EQ(r.return_code, 108);
    const std::vector<RecordSeen>& rec = seen().records;
    ASSERT_EQ(rec.size(), 5u);
    const std::vector<int> want[] = {{909}, {172}, {909}, {}, {909}};
    for (size_t g = 0; g < 5; ++g) {
        EXPECT_EQ(rec[g].messages, want[g]) << g;
        EXPECT_EQ(rec[g].status, g == 3 ? 0 : 1) << g;
    }
    EXPECT_EQ(rec[0].names, (std::vector<std::string>{"x"}));
    EXPECT_NE(message(909).find("the squares of x are too large or too small"), std::string::npos) << message(909);
}

// A frequency beyond 2^31 on dropped observations: the 64-bit count saturates in the
// record's 32-bit field instead of wrapping round.
TEST_F(DataPassFixture, CountsBeyond32BitsSaturateInTheRecord) {
    data("a", "c,x,f\nA,1,1\nA,2,1\nB,3,1\nB,4,1\nB,.,3e9\nB,.,5e9\n,7,3e9\n");
    run("proc taxomap data=a; class c; var x; freq f; run;");
    ASSERT_EQ(seen().records.size(), 1u);
    EXPECT_EQ(seen().records[0].messages, (std::vector<int>{174, 175}));
    EXPECT_EQ(seen().records[0].counts, (std::vector<int>{2147483647, 2147483647}));
    EXPECT_NE(message(174).find(": 2147483647."), std::string::npos) << message(174);
}

// TYPE=CORR data: only rows of types N, MEAN, STD, SUMWGT and CORR (any case) give levels,
// and pooled rows with a blank class give none. The data pass then reads the rows: the SUMWGT
// row of C makes the data set weighted, and class A has no SUMWGT row.
TEST_F(DataPassFixture, RowsOfStatisticsGiveLevelsByTheirType) {
    data("s", "_TYPE_,_NAME_,c,x,y\n"
              "n,,A,5,5\nMEAN,,A,1,2\nCORR,x,A,1,0.5\nCORR,y,A,0.5,1\n"
              "PRIOR,,Q,1,1\nCOV,x,R,1,1\nSTD,,B,1,1\nsumwgt,,C,1,1\n"
              "PCORR,x,,1,0\nN,,,10,10\n",
         R"({"zol:type": "CORR", "tableSchema": {"columns": [{"name": "_TYPE_", "datatype": "string"},
            {"name": "_NAME_", "datatype": "string"}, {"name": "c", "datatype": "string"},
            {"name": "x", "datatype": "number"}, {"name": "y", "datatype": "number"}]}})");
    const zol::StepResult r = run("proc taxomap data=s; class c; var x y; run;");
    EXPECT_EQ(seen().level_pass_result, 0) << t_.log_text();
    EXPECT_EQ(seen().levels.texts, (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_TRUE(seen().records.empty()) << "TYPE= data have no raw-data records";
    EXPECT_EQ(seen().data_pass_calls, 1);
    EXPECT_EQ(r.return_code, 108);
    EXPECT_NE(message(189).find("The SUMWGT row of class A"), std::string::npos) << t_.log_text();
}

// ---- out of memory ----

// A pool whose blocks can never be had.
void* no_block(HostPool*, size_t, uint32_t) { return nullptr; }
void no_free(HostPool*, void*, int32_t, int32_t) {}
const HostPoolOps kNoMemoryOps = {no_block, no_free};
HostPool no_memory_pool = {&kNoMemoryOps};

// host_pool_create that fails for the n-th pool with the given flags.
using PoolCreate = HostPool* (*)(int32_t, int32_t, uint32_t);
PoolCreate real_pool_create = nullptr;
uint32_t failing_flags = 0;
int failing_nth = 0;
HostPool* pool_create_failing(int32_t isa, int32_t osa, uint32_t flags) {
    if (flags == failing_flags && --failing_nth == 0) return nullptr;
    return real_pool_create(isa, osa, flags);
}

class OutOfMemory : public DataPassFixture {
protected:
    void fail_pool(uint32_t flags, int nth) {
        real_pool_create = reinterpret_cast<PoolCreate>(t_.context()->tables[30][32]);
        failing_flags = flags;
        failing_nth = nth;
        t_.replace_slot(30, 32, reinterpret_cast<void*>(pool_create_failing));
    }
};

TEST_F(OutOfMemory, LevelNodePoolThatCannotBeHadEndsTheRunWith116) {
    iris();
    fail_pool(0x1002, 2);  // the main pool of the set-up comes first
    const zol::StepResult r = run(kIrisProgram);
    EXPECT_EQ(r.return_code, 116);
    EXPECT_EQ(seen().level_pass_result, 1);
    EXPECT_EQ(seen().data_pass_calls, 0);
    EXPECT_TRUE(t_.log_contains("Out of memory")) << t_.log_text();
}

TEST_F(OutOfMemory, LevelTableThatCannotBeHadEndsTheRunWith116) {
    iris();
    around_level_pass = [](const std::function<int32_t()>& pass) {
        ProcState* ps = proc_state();
        HostPool* main_pool = ps->main_pool;
        ps->main_pool = &no_memory_pool;
        const int32_t result = pass();
        ps->main_pool = main_pool;
        return result;
    };
    const zol::StepResult r = run(kIrisProgram);
    EXPECT_EQ(r.return_code, 116);
    EXPECT_EQ(seen().level_pass_result, 1);
    EXPECT_EQ(seen().data_pass_calls, 0);
    EXPECT_TRUE(t_.log_contains("Out of memory")) << t_.log_text();
}

TEST_F(OutOfMemory, LinkArraysThatCannotBeHadEndTheGroupWith116) {
    iris();
    around_data_pass = [](const std::function<int32_t()>& pass) {
        const int32_t result = pass();
        static HostPool* group_pool = nullptr;
        ProcState* ps = proc_state();
        if (seen_now->data_pass_calls == 1) {  // the first group links without memory
            group_pool = ps->group_pool;
            ps->group_pool = &no_memory_pool;
            txm_routines.link_class_levels = [] {
                const int32_t linked = txm_link_class_levels();
                proc_state()->group_pool = group_pool;
                txm_routines.link_class_levels = txm_link_class_levels;
                return linked;
            };
        }
        return result;
    };
    const zol::StepResult r = run(kIrisProgram);
    EXPECT_EQ(r.return_code, 116);
    ASSERT_EQ(seen().groups.size(), 1u) << "the second group still runs";
    EXPECT_EQ(seen().groups[0].level_map, (std::vector<int>{1, 2}));
}

}  // namespace
}  // namespace data_pass_test
