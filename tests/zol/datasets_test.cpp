// The data set services as the module uses them: bad inputs, BY groups with repositioning and
// TESTDATA= matching, output data sets written and read back, the row store read again
// without parsing, and the fast and slow paths of the data set objects giving the same rows.
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <csignal>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

#include "data_fixture.h"
#include "zol/datasets_internal.h"
#include "zol/formats.h"
#include "zol/step.h"

namespace zol::test {
namespace {

using Fixture = DataFixture;

HostVarList by_list(std::vector<int32_t>& numbers, const uint8_t* descending = nullptr, uint32_t flags = 0) {
    return HostVarList{flags, static_cast<int32_t>(numbers.size()), descending, numbers.data()};
}

// Groups the input `in` BY its first variable; returns the status of set_by.
int32_t group_by_first(DataSets& d, HostDataSet* in) {
    std::vector<int32_t> g{1};
    return d.set_by(in, by_list(g));
}

// Each BY group's observations of `in`, read and fetched through `set` one at a time, as
// row(record) takes them from the bound buffers.
template <class Row, class MakeRow>
std::vector<std::vector<Row>> read_one_at_a_time(HostDataSet* in, HostBindSet* set, MakeRow row) {
    std::vector<std::vector<Row>> groups;
    EXPECT_EQ(host_read_begin(in), 0);
    while (host_by_next(in) > 0) {
        groups.emplace_back();
        for (const uint8_t* r; (r = ds_read_next(in)) != nullptr;) {
            ds_bind_fetch(set);
            groups.back().push_back(row(r));
        }
    }
    return groups;
}

// The same observations fetched in blocks of `max` into copies of `regions`, as row(r) takes
// observation r of a block from the copies and `records`. Checks what each block leaves: the
// read count, the reader's record (null once the group has ended) and the held record.
template <class Row, class MakeRow>
std::vector<std::vector<Row>> fetch_in_blocks(HostDataSet* in, HostBindSet* set, const HostBindRegion* regions,
                                              int32_t nregions, int32_t max, const uint8_t** records, MakeRow row) {
    std::vector<std::vector<Row>> groups;
    EXPECT_EQ(host_read_begin(in), 0);
    while (host_by_next(in) > 0) {
        groups.emplace_back();
        for (int32_t count = max; count == max;) {
            const uint64_t before = in->count;
            if (host_bind_fetch_block(set, regions, nregions, max, records, &count) != 0) {
                ADD_FAILURE() << "the block fetch failed";
                break;
            }
            EXPECT_LE(count, max);
            EXPECT_EQ(in->count, before + static_cast<uint64_t>(count));
            EXPECT_EQ(in->record, count < max ? nullptr : records[max - 1]) << "null at the group's end";
            if (count > 0) {
                EXPECT_EQ(in->held, records[count - 1]);
            }
            for (int32_t r = 0; r < count; ++r) groups.back().push_back(row(r));
        }
    }
    return groups;
}

// A descriptor of a new output variable.
HostVarDesc new_var(const char* name, uint8_t type, int32_t length) {
    HostVarDesc d;
    EXPECT_EQ(host_var_init(&d), 0);
    d.name = name;
    d.name_len = static_cast<uint16_t>(std::strlen(name));
    d.type = type;
    d.length = length;
    return d;
}

// Defines the output data set `out` with the one numeric variable `name` and writes a row
// holding `value`.
void write_one_number(HostDataSet* out, const char* name, double value) {
    HostDef* def = nullptr;
    ASSERT_EQ(host_def_begin(out, 1, 32, &def), 0);
    HostVarDesc v = new_var(name, kVarNumeric, 8);
    ASSERT_EQ(host_def_add_var(def, &v, 0, &value, 8, 0, 0), 0);
    ASSERT_EQ(host_def_end(def), 0);
    ds_write_row(out, def);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Rows of an output data set held before they are written together.
size_t block_capacity(HostDataSet* out) { return static_cast<OutputSet*>(out->host)->block_capacity; }

// ---- bad input: each gives a numbered message naming the place, a failing status, and an
// earlier output file of the step stays as it was ----

struct BadInput {
    const char* name;
    const char* csv;       // WORK.IN, or null
    const char* sidecar;   // its metadata, or null
    std::function<bool(DataSets&)> action;  // true when the service reported a failing status
    int message;
    const char* names;     // text the message must hold: the position or the name
    bool stops;            // the host stops the step (return code 1012)
};

TEST_F(Fixture, BadInputGivesNumberedMessageAndLeavesOutputUntouched) {
    auto open_in = [](DataSets& d) { return d.open_input("work.in") == nullptr; };
    const std::vector<BadInput> cases = {
        {"missing file", nullptr, nullptr, [](DataSets& d) { return d.open_input("work.absent") == nullptr; }, 3,
         "absent.csv", false},
        {"too many values", "a,b\n1,2\n3,4,5\n", nullptr, open_in, 9, "line 3, column 5: the row has 3 values", false},
        {"too few values", "a,b\n1,2\n3\n", nullptr, open_in, 9, "line 3, column 2: the row has 1 values", false},
        {"unterminated quote", "a,b\n1,\"x\n2,3\n", nullptr, open_in, 6, "line 2, column 3", false},
        {"stray quote", "a,b\n1,x\"y\n", nullptr, open_in, 7, "line 2, column 4", false},
        {"sidecar disagrees with header", "a,b\n1,2\n",
         R"({"tableSchema": {"columns": [{"name": "a", "datatype": "number"}, {"name": "c"}]}})", open_in, 15,
         "column 2 is c in the metadata but b", false},
        {"sidecar with another column count", "a,b\n1,2\n", R"({"tableSchema": {"columns": [{"name": "a"}]}})",
         open_in, 14, "describes 1 columns", false},
        {"sidecar declares a number", "a,b\n1,x\n",
         R"({"tableSchema": {"columns": [{"name": "a"}, {"name": "b", "datatype": "number"}]}})", open_in, 17,
         "line 2, column 3: x is not a number", false},
        {"sidecar not JSON", "a\n1\n", "{\"tableSchema\": [", open_in, 12, "the metadata is not valid JSON (byte 18: syntax error", false},
        {"member name not valid", nullptr, nullptr, [](DataSets& d) { return d.open_input("work.9lives") == nullptr; },
         2, "9lives is not a valid name", false},
        {"member name that leaves the library", nullptr, nullptr,
         [](DataSets& d) { return d.open_input("work.../etc/passwd") == nullptr; }, 2, "../etc/passwd", false},
        {"header name not valid", "a,two words\n1,2\n", nullptr, open_in, 10,
         "line 1, column 3: two words is not a valid", false},
        {"header name twice", "a,b,a\n1,2,3\n", nullptr, open_in, 11, "line 1, column 5: variable a appears twice",
         false},
        // The first name met again is the one named, at its second place, with the spelling
        // of the first when the two differ in case.
        {"header names twice, apart and in two cases", "Ab,x,y,aB,X\n1,2,3,4,5\n", nullptr, open_in, 61,
         "line 1, column 8: the header names Ab and aB are one variable name, as names are compared without regard "
         "to case", false},
        {"library not assigned", nullptr, nullptr, [](DataSets& d) { return d.open_input("nolib.in") == nullptr; }, 1,
         "NOLIB", false},
        {"data not in BY order", "g,x\n1,1\n2,2\n1,3\n", nullptr,
         [](DataSets& d) {
             HostDataSet* in = d.open_input("work.in");
             group_by_first(d, in);
             host_by_next(in);  // stops the step
             return false;
         },
         19, "observation 3 is out of order", true},
        {"variable added twice", nullptr, nullptr,
         [](DataSets& d) {
             HostDataSet* out = d.open_output("work.other");
             HostDef* def = nullptr;
             host_def_begin(out, 2, 32, &def);
             double x = 0;
             HostVarDesc v = new_var("X", kVarNumeric, 8);
             EXPECT_EQ(host_def_add_var(def, &v, 0, &x, 8, 0, 0), 0);
             return host_def_add_var(def, &v, 0, &x, 8, 0, 0) != 0;
         },
         22, "Variable X is already in output data set WORK.other", false},
    };
    const std::string old_output = "x\n1\n";
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir_ + "/in.csv");
        std::filesystem::remove(dir_ + "/in.csv-metadata.json");
        if (c.csv) write_file("in.csv", c.csv);
        if (c.sidecar) write_file("in.csv-metadata.json", c.sidecar);
        write_file("out.csv", old_output);
        t_.clear_log();
        bool failed = false;
        const StepResult r = t_.run([&] {
            // The step's output is defined and holds a row before the bad input turns up.
            write_one_number(data_->open_output("work.out"), "Y", 7);
            failed = c.action(*data_);
            if (!c.stops) host_step_rc(1012, 0);  // the procedure gives up on the bad input
        });
        const std::string line = message(c.message);
        EXPECT_NE(line, "") << t_.log_text();
        EXPECT_NE(line.find(c.names), std::string::npos) << line;
        EXPECT_EQ(line.rfind("ERROR", 0), 0u) << line;
        EXPECT_TRUE(r.stopped);
        EXPECT_EQ(r.return_code, 1012);
        if (!c.stops) {
            EXPECT_TRUE(failed) << "the service did not fail";
        }
        EXPECT_EQ(read_file("out.csv"), old_output);
        EXPECT_FALSE(exists("other.csv"));
        for (const std::string& f : files()) EXPECT_NE(f[0], '.') << "temporary file left: " << f;
    }
}

TEST_F(Fixture, DataNotInByOrderIsNeverTakenForTheEndOfTheData) {
    // The first pass that needs the groups finds the disorder, even a read before any
    // host_by_next and a DESCENDING variable.
    write_file("in.csv", "g,x\n3,1\n2,2\n2,3\n5,4\n");
    std::vector<int32_t> g{1};
    const uint8_t descending[] = {1};
    const StepResult r = t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        ASSERT_EQ(data_->set_by(in, by_list(g, descending)), 0);
        ds_read_next(in);
        ADD_FAILURE() << "the read went on";
    });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.return_code, 1012);
    EXPECT_NE(message(19).find("observation 4"), std::string::npos) << t_.log_text();
}

TEST_F(Fixture, NotsortedTakesRunsOfEqualValuesAsGroups) {
    write_file("in.csv", "g,x\n3,1\n3,2\n1,3\n3,4\n");
    std::vector<int32_t> g{1};
    std::vector<std::vector<double>> groups;
    const StepResult r = t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        ASSERT_EQ(data_->set_by(in, by_list(g, nullptr, kVarListNotSorted)), 0);
        NumberReader x(in, 2);
        while (host_by_next(in) > 0) groups.push_back(x.rest_of_group(in));
    });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(groups, (std::vector<std::vector<double>>{{1, 2}, {3}, {4}}));
}

// ---- BY groups ----

constexpr const char* kThreeGroups = "g,x,c\n1,10,a\n1,11,b\n2,20,c\n3,30,d\n3,31,e\n3,32,f\n";

TEST_F(Fixture, ReadsGroupByGroupAndRepositions) {
    write_file("in.csv", kThreeGroups);
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        ASSERT_EQ(group_by_first(*data_, in), 0);
        ASSERT_EQ(host_read_begin(in), 0);
        NumberReader x(in, 2);

        ASSERT_GT(host_by_next(in), 0);
        EXPECT_EQ(x.rest_of_group(in), (std::vector<double>{10, 11}));
        EXPECT_EQ(x.rest_of_group(in), std::vector<double>{}) << "the group stays ended";
        ASSERT_GT(host_by_next(in), 0);
        EXPECT_EQ(x.rest_of_group(in), (std::vector<double>{20}));
        EXPECT_EQ(host_ds_reposition(in, 'B'), 0);
        EXPECT_EQ(x.rest_of_group(in), (std::vector<double>{20})) << "'B' reads the group again";
        ASSERT_GT(host_by_next(in), 0);
        ds_read_next(in);
        ds_bind_fetch(x.set);
        EXPECT_EQ(x.value, 30);
        EXPECT_EQ(host_ds_reposition(in, 'B'), 0);
        EXPECT_EQ(x.rest_of_group(in), (std::vector<double>{30, 31, 32})) << "'B' after a partial read";
        EXPECT_EQ(host_by_next(in), 0);
        EXPECT_EQ(host_by_next(in), 0) << "no group after the last";

        EXPECT_EQ(host_ds_reposition(in, 'F'), 0);
        EXPECT_EQ(x.rest_of_group(in), (std::vector<double>{10, 11})) << "'F' stands before the first group";
        std::vector<std::vector<double>> all;
        while (host_by_next(in) > 0) all.push_back(x.rest_of_group(in));
        EXPECT_EQ(all, (std::vector<std::vector<double>>{{10, 11}, {20}, {30, 31, 32}}));

        int64_t n = 0;
        EXPECT_EQ(host_ds_attr(in, kDsAttrObsCount, &n), 0);
        EXPECT_EQ(n, 6);
        EXPECT_EQ(host_ds_reposition(in, 'X'), kStatusFailed);
    });
    EXPECT_NE(message(35), "");
}

TEST_F(Fixture, ByNextSkipsTheRestOfAGroupNotReadToItsEnd) {
    write_file("in.csv", kThreeGroups);
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        group_by_first(*data_, in);
        NumberReader x(in, 2);
        ASSERT_GT(host_by_next(in), 0);
        ds_read_next(in);
        ASSERT_GT(host_by_next(in), 0);
        EXPECT_EQ(x.rest_of_group(in), (std::vector<double>{20}));
    });
}

TEST_F(Fixture, RelationFollowsTheByVariablesOfTestData) {
    write_file("in.csv", kThreeGroups);
    const struct {
        const char* csv;
        int relation;
    } cases[] = {
        {"g,x\n1,5\n", 0},          // every BY variable, same type
        {"G,x\n1,5\n", 0},          // names compare case aside
        {"x\n5\n", 2},              // none: read whole for every group
        {"g,x\na,5\n", 1},          // the BY variable is character there
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.csv);
        write_file("test.csv", c.csv);
        t_.run([&] {
            HostDataSet* in = data_->open_input("work.in");
            HostDataSet* test = data_->open_input("work.test");
            group_by_first(*data_, in);
            EXPECT_EQ(host_ds_relation(in, test), c.relation);
        });
    }
    // Only some of two BY variables: unusable.
    write_file("test.csv", "g,x\n1,5\n");
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        HostDataSet* test = data_->open_input("work.test");
        std::vector<int32_t> gc{1, 3};
        data_->set_by(in, by_list(gc));
        EXPECT_EQ(host_ds_relation(in, test), 1);
        std::vector<int32_t> none;
        data_->set_by(in, by_list(none));
        EXPECT_EQ(host_ds_relation(in, test), 0) << "DATA= without BY variables";
    });
}

// The answers for DATA='s groups and then after its last group, where a test group that none
// matched is one DATA= lacks. A character BY variable's length is its longest value's, so it
// differs between DATA= and TESTDATA= as soon as one holds a longer value: the shorter value is
// blank padded for the comparison ("north" of length 5 is the group "north" of length 9).
TEST_F(Fixture, ByCompareMatchesTestGroupsAndPositionsTestData) {
    const struct {
        const char* data;
        const char* test;
        std::vector<int32_t> answers;
        std::vector<std::vector<double>> rows;  // of the matched groups
    } cases[] = {
        {kThreeGroups, "x,g\n100,1\n101,1\n300,3\n", {0, 1, 0, 1}, {{100, 101}, {300}}},
        {kThreeGroups, "x,g\n100,1\n400,4\n", {0, 1, 1, 2}, {{100}}},
        {"g,x\neast,1\nnorth,2\n", "x,g\n10,east\n20,north\n30,northwest\n", {0, 0, 2}, {{10}, {20}}},
        {"g,x\neast,1\nnorth,2\nnorthwest,3\n", "x,g\n10,east\n20,north\n", {0, 0, 1, 1}, {{10}, {20}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.test);
        write_file("in.csv", c.data);
        write_file("test.csv", c.test);
        t_.run([&] {
            HostDataSet* in = data_->open_input("work.in");
            HostDataSet* test = data_->open_input("work.test");
            group_by_first(*data_, in);
            ASSERT_EQ(host_ds_relation(in, test), 0);
            NumberReader tx(test, 1);
            std::vector<int32_t> answers;
            std::vector<std::vector<double>> test_rows;
            while (host_by_next(in) > 0) {
                const int32_t b = host_by_compare(in, test);
                answers.push_back(b);
                if (b == 0) test_rows.push_back(tx.rest_of_group(test));
            }
            answers.push_back(host_by_compare(in, test));
            EXPECT_EQ(answers, c.answers);
            EXPECT_EQ(test_rows, c.rows);
        });
    }
    // A test group that DATA= lacks: the groups disagree.
    write_file("in.csv", kThreeGroups);
    write_file("test.csv", "x,g\n0,0\n100,1\n");
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        HostDataSet* test = data_->open_input("work.test");
        group_by_first(*data_, in);
        ASSERT_EQ(host_ds_relation(in, test), 0);
        ASSERT_GT(host_by_next(in), 0);
        EXPECT_EQ(host_by_compare(in, test), 2);
    });
}

TEST_F(Fixture, RelationTwoReadsTheWholeTestDataForEveryGroup) {
    write_file("in.csv", kThreeGroups);
    write_file("test.csv", "x\n7\n8\n");
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        HostDataSet* test = data_->open_input("work.test");
        group_by_first(*data_, in);
        ASSERT_EQ(host_ds_relation(in, test), 2);
        EXPECT_EQ(host_read_flags(test, 0x1000001), 0);
        NumberReader tx(test, 1);
        int groups = 0;
        while (host_by_next(in) > 0) {
            ++groups;
            host_ds_reposition(test, 'F');
            EXPECT_EQ(tx.rest_of_group(test), (std::vector<double>{7, 8}));
        }
        EXPECT_EQ(groups, 3);
    });
}

TEST_F(Fixture, RowWrittenAfterTheGroupEndedCopiesItsByValues) {
    write_file("in.csv", kThreeGroups);
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        HostDataSet* out = data_->open_output("work.stat");
        group_by_first(*data_, in);
        HostDef* def = nullptr;
        ASSERT_EQ(host_def_begin(out, 2, 32, &def), 0);
        int32_t by_numbers[] = {1};
        ASSERT_EQ(host_def_copy_vars(def, in, by_numbers, 1, 0), 0);
        double n = 0;
        HostVarDesc nv = new_var("N", kVarNumeric, 8);
        ASSERT_EQ(host_def_add_var(def, &nv, 0, &n, 8, 0, 0), 0);
        ASSERT_EQ(host_def_end(def), 0);
        NumberReader x(in, 2);
        while (host_by_next(in) > 0) {
            n = static_cast<double>(x.rest_of_group(in).size());
            ASSERT_EQ(in->record, nullptr) << "the group has ended";
            double g_value = 0;
            EXPECT_EQ(host_obs_get_num(in, 1, &g_value), 0);
            EXPECT_EQ(g_value, n == 2 ? 1 : n == 1 ? 2 : 3);
            ds_write_row(out, def);
        }
    });
    EXPECT_EQ(read_file("stat.csv"), "g,N\n1,2\n2,1\n3,3\n");
}

// The layout of work.o: the two variables of `in` copied, then K bound to *k and, when `tag`
// is given, T bound to its two characters; null when the host refused a part.
HostDef* copying_layout(DataSets& data, HostDataSet* in, double* k, char* tag) {
    HostDataSet* out = data.open_output("work.o");
    HostDef* def = nullptr;
    HostVarDesc kv = new_var("K", kVarNumeric, 8);
    HostVarDesc tv = new_var("T", kVarCharacter, 2);
    const bool made = host_def_begin(out, tag != nullptr ? 4 : 3, 32, &def) == 0 &&
                      host_def_copy_vars(def, in, nullptr, 2, 0) == 0 && host_def_add_var(def, &kv, 0, k, 8, 0, 0) == 0 &&
                      (tag == nullptr || host_def_add_var(def, &tv, 0, tag, 2, 0, 0) == 0) && host_def_end(def) == 0;
    return made ? def : nullptr;
}

// WORK.IN grouped by its first variable, in *in, and copying_layout's output of it, K bound
// to *k; null when the host refused a part.
HostDef* grouped_copying_layout(DataSets& data, HostDataSet** in, double* k) {
    *in = data.open_input("work.in");
    group_by_first(data, *in);
    return copying_layout(data, *in, k, nullptr);
}

TEST_F(Fixture, RowsOfObservationsReadAheadCopyTheRecordHeldAgain) {
    // A pass reads a group ahead, then writes each observation's row after holding its record
    // again; only records of the current group, read so far, can be held.
    write_file("in.csv", kThreeGroups);
    t_.run([&] {
        HostDataSet* in = nullptr;
        double k = 0;
        HostDef* def = grouped_copying_layout(*data_, &in, &k);
        ASSERT_NE(def, nullptr);
        HostDataSet* out = def->output;
        EXPECT_EQ(host_obs_hold(in, nullptr), kStatusFailed) << "before the first read";
        const uint8_t* first_group = nullptr;
        while (host_by_next(in) > 0) {
            std::vector<const uint8_t*> records;
            for (const uint8_t* r; (r = ds_read_next(in)) != nullptr;) records.push_back(r);
            if (first_group == nullptr) {
                first_group = records[0];
            } else {
                EXPECT_EQ(host_obs_hold(in, first_group), kStatusFailed) << "a record of an earlier group";
                EXPECT_EQ(host_obs_hold(in, records[0] + 1), kStatusFailed) << "not the start of a record";
            }
            for (size_t i = records.size(); i-- > 0;) {  // in reverse, to see each row copy its own
                ASSERT_EQ(host_obs_hold(in, records[i]), 0);
                k = static_cast<double>(i);
                ds_write_row(out, def);
            }
            double g = 0;
            EXPECT_EQ(host_obs_get_num(in, 2, &g), 0);
            EXPECT_EQ(g, records.size() == 2 ? 10 : records.size() == 1 ? 20 : 30) << "reads the held one";
        }
    });
    EXPECT_EQ(read_file("o.csv"), "g,x,K\n1,11,1\n1,10,0\n2,20,0\n3,32,2\n3,31,1\n3,30,0\n");
}

TEST_F(Fixture, RowsWrittenInOneCallAreThoseWrittenOneAtATime) {
    // A group read ahead, its rows laid out in copies (a stride with room between them), then
    // written in one call, in reverse order as above: each row copies its own record and takes
    // its own copies, and the bound buffers keep the last row's values. A record of an earlier
    // group stops the call at that row; the rows before it are written.
    write_file("in.csv", kThreeGroups);
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        group_by_first(*data_, in);
        double k = 0;
        char tag[2] = {' ', ' '};
        HostDef* def = copying_layout(*data_, in, &k, tag);
        ASSERT_NE(def, nullptr);
        const uint8_t* first_group = nullptr;
        while (host_by_next(in) > 0) {
            std::vector<const uint8_t*> records;
            for (const uint8_t* r; (r = ds_read_next(in)) != nullptr;) records.push_back(r);
            const size_t n = records.size();
            std::vector<double> ks(2 * n + 2);  // room for one row more: a refused one
            std::vector<char> tags(8 * n + 8, '?');
            std::vector<const uint8_t*> reversed(records.rbegin(), records.rend());
            for (size_t r = 0; r < n; ++r) {
                ks[2 * r] = static_cast<double>(n - 1 - r);
                tags[8 * r] = static_cast<char>('p' + r);
                tags[8 * r + 1] = 'q';
            }
            const HostBindRegion regions[] = {
                {reinterpret_cast<uint8_t*>(&k), 8, reinterpret_cast<uint8_t*>(ks.data()), 16},
                {reinterpret_cast<uint8_t*>(tag), 2, reinterpret_cast<uint8_t*>(tags.data()), 8}};
            int32_t written = -1;
            if (first_group == nullptr) {
                first_group = records[0];
                ASSERT_EQ(host_write_rows(def, regions, 2, reversed.data(), static_cast<int32_t>(n), &written), 0);
                EXPECT_EQ(written, static_cast<int32_t>(n));
            } else if (n == 1) {
                const uint8_t* stale[] = {records[0], first_group};
                EXPECT_EQ(host_write_rows(def, regions, 2, stale, 2, &written), kStatusFailed);
                EXPECT_EQ(written, 1) << "the row before the refused record is written";
            } else {
                ASSERT_EQ(host_write_rows(def, regions, 2, reversed.data(), static_cast<int32_t>(n), &written), 0);
            }
            EXPECT_EQ(k, ks[2 * (written - 1)]) << "the bound buffers keep the last row's values";
            EXPECT_EQ(std::string(tag, 2), std::string(&tags[8 * (written - 1)], 2));
        }
        int32_t written = 0;
        const HostBindRegion no_copy[] = {{reinterpret_cast<uint8_t*>(&k), 8, nullptr, 8}};
        EXPECT_EQ(host_write_rows(def, no_copy, 1, nullptr, 1, &written), kStatusBadRequest);
        EXPECT_EQ(host_write_rows(def, nullptr, 1, nullptr, 1, &written), kStatusBadRequest);
        EXPECT_EQ(host_write_rows(def, nullptr, 0, nullptr, 1, nullptr), kStatusBadRequest);
    });
    EXPECT_EQ(read_file("o.csv"), "g,x,K,T\n1,11,1,pq\n1,10,0,qq\n2,20,0,pq\n3,32,2,pq\n3,31,1,qq\n3,30,0,rq\n");
}

TEST_F(Fixture, RowsWrittenInOneCallStopAtTheFirstRecordNotReadInTheGroup) {
    // The second group is read up to its fourth record; each call names records of it by
    // their place (4: the fifth, not read yet), or -1 for a record of the first group, or -2
    // for a byte after the start of the record before. The rows up to the first record that
    // cannot be held are written, and the last of them is the one held.
    write_file("in.csv", "g,x\n1,10\n1,11\n2,20\n2,21\n2,22\n2,23\n2,24\n");
    struct Case {
        std::vector<int> records;
        int32_t written;
    };
    const Case cases[] = {
        {{0, 1, 2, 3}, 4},  {{2, 3, 4}, 2},  {{4}, 0},      {{0, 2, 1, 3}, 4},        {{1, 1, 2}, 3},
        {{0, 1, -2}, 2},    {{3, 2, -1}, 2}, {{-1, 0}, 0},  {{3, 0, 1, 2, 3, 4}, 5},
    };
    t_.run([&] {
        HostDataSet* in = nullptr;
        double k = 0;
        HostDef* def = grouped_copying_layout(*data_, &in, &k);
        ASSERT_NE(def, nullptr);
        ASSERT_GT(host_by_next(in), 0);
        const uint8_t* earlier = ds_read_next(in);
        ASSERT_GT(host_by_next(in), 0);
        std::vector<const uint8_t*> group;
        for (int i = 0; i < 4; ++i) group.push_back(ds_read_next(in));
        const ptrdiff_t length = group[1] - group[0];
        for (const Case& c : cases) {
            std::vector<const uint8_t*> records;
            for (const int r : c.records) {
                records.push_back(r == -1 ? earlier : r == -2 ? records.back() + 1 : group[0] + r * length);
            }
            ASSERT_EQ(host_obs_hold(in, group[0]), 0);
            int32_t written = -1;
            const auto count = static_cast<int32_t>(records.size());
            const int32_t status = host_write_rows(def, nullptr, 0, records.data(), count, &written);
            EXPECT_EQ(written, c.written) << ::testing::PrintToString(c.records);
            EXPECT_EQ(status, written == count ? 0 : kStatusFailed);
            double x = 0;
            EXPECT_EQ(host_obs_get_num(in, 2, &x), 0);
            EXPECT_EQ(x, written > 0 ? 20 + c.records[static_cast<size_t>(written - 1)] : 20)
                << "the last row's record is held: " << ::testing::PrintToString(c.records);
        }
    });
}

TEST_F(Fixture, RowsWrittenInOneCallTakeTheirCopiesWhereverTheRegionsLie) {
    // A layout whose program buffers lie in the regions in every way: two numbers of one array
    // (one move of the fill), a character buffer shorter than its variable (blank padded) and a
    // number in no region (the same on every row). Written in one call, the rows are those
    // written one at a time with the regions' copies put into the bound buffers in order, also
    // when a region holds only part of the array or two regions overlap (the later one's copy
    // then stands); and the bound buffers keep the last row's values.
    write_file("in.csv", kThreeGroups);
    double p[2] = {};
    char tag[2] = {' ', ' '};
    double fixed = 0.5;
    constexpr int64_t kRows = 3;
    double p_copies[3 * kRows] = {};  // a stride of three doubles
    double p1_copies[kRows] = {};
    char tag_copies[3 * kRows] = {};
    for (int64_t r = 0; r < kRows; ++r) {
        p_copies[3 * r] = 1.0 / 3 + static_cast<double>(r);
        p_copies[3 * r + 1] = 0.125 * static_cast<double>(r);
        p1_copies[r] = -2.5 - static_cast<double>(r);
        tag_copies[3 * r] = static_cast<char>('a' + r);
        tag_copies[3 * r + 1] = 'z';
    }
    auto* p_bytes = reinterpret_cast<uint8_t*>(p);
    const HostBindRegion whole_array{p_bytes, sizeof p, reinterpret_cast<uint8_t*>(p_copies), 3 * sizeof(double)};
    const HostBindRegion first_of_array{p_bytes, sizeof(double), reinterpret_cast<uint8_t*>(p_copies),
                                        3 * sizeof(double)};
    const HostBindRegion second_of_array{p_bytes + sizeof(double), sizeof(double),
                                         reinterpret_cast<uint8_t*>(p1_copies), sizeof(double)};
    const HostBindRegion tags{reinterpret_cast<uint8_t*>(tag), sizeof tag, reinterpret_cast<uint8_t*>(tag_copies), 3};
    struct Case {
        const char* name;
        std::vector<HostBindRegion> regions;
    };
    const Case cases[] = {
        {"each buffer in a region of its own", {whole_array, tags}},
        {"a region holding part of the array", {first_of_array, tags}},
        {"overlapping regions", {whole_array, second_of_array, tags}},
        {"no region", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto nregions = static_cast<int32_t>(c.regions.size());
        std::string texts[2];
        for (int one_call = 0; one_call < 2; ++one_call) {
            p[0] = p[1] = -1;
            std::memcpy(tag, "??", 2);
            t_.run([&] {
                HostDataSet* in = data_->open_input("work.in");
                HostDataSet* out = data_->open_output("work.o");
                HostDef* def = nullptr;
                HostVarDesc p0v = new_var("P0", kVarNumeric, 8), p1v = new_var("P1", kVarNumeric, 8);
                HostVarDesc tv = new_var("T", kVarCharacter, 4), fv = new_var("F", kVarNumeric, 8);
                ASSERT_TRUE(host_def_begin(out, 6, 32, &def) == 0 && host_def_copy_vars(def, in, nullptr, 2, 0) == 0 &&
                            host_def_add_var(def, &p0v, 0, &p[0], 8, 0, 0) == 0 &&
                            host_def_add_var(def, &p1v, 0, &p[1], 8, 0, 0) == 0 &&
                            host_def_add_var(def, &tv, 0, tag, 2, 0, 0) == 0 &&
                            host_def_add_var(def, &fv, 0, &fixed, 8, 0, 0) == 0 && host_def_end(def) == 0);
                std::vector<const uint8_t*> records;
                for (const uint8_t* r; records.size() < kRows && (r = ds_read_next(in)) != nullptr;)
                    records.push_back(r);
                ASSERT_EQ(records.size(), static_cast<size_t>(kRows));
                if (one_call == 1) {
                    int32_t written = 0;
                    ASSERT_EQ(host_write_rows(def, c.regions.data(), nregions, records.data(), kRows, &written), 0);
                    EXPECT_EQ(written, kRows);
                    return;
                }
                for (int64_t r = 0; r < kRows; ++r) {
                    ASSERT_EQ(host_obs_hold(in, records[static_cast<size_t>(r)]), 0);
                    for (const HostBindRegion& g : c.regions) std::memcpy(g.bound, g.to + r * g.stride, g.bytes);
                    ds_write_row(out, def);
                }
            });
            texts[one_call] = read_file("o.csv");
            if (nregions > 0) {
                EXPECT_EQ(std::string(tag, 2), std::string(&tag_copies[3 * (kRows - 1)], 2));
                EXPECT_TRUE(same_bits(p[0], p_copies[3 * (kRows - 1)]));
            }
        }
        EXPECT_EQ(texts[1], texts[0]);
        EXPECT_EQ(std::count(texts[0].begin(), texts[0].end(), '\n'), kRows + 1) << texts[0];
    }
}

TEST_F(Fixture, BlockFetchMovesWhatReadsAndFetchesWouldHaveMoved) {
    // Blocks of every size from one row to more than a group: the copies of the bound buffers,
    // the records, the read count and the reader's record at each block's end are those of
    // the same observations read and fetched one at a time; a binding outside the regions is
    // left alone, and a block never crosses the end of a group.
    write_file("in.csv", "g,x,c\n1,10,ab\n1,11,b\n2,20,c\n3,30,de\n3,31,\n3,32,f\n");
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        ASSERT_EQ(group_by_first(*data_, in), 0);
        double v[2] = {};       // g and x, raw: one run of the record
        char c[3] = {};         // c, formatted
        double outside = -1.0;  // x again, in no region
        HostBindSet* set = nullptr;
        ASSERT_EQ(host_bind_alloc(in, 4, &set), 0);
        ASSERT_EQ(host_var_bind(set, 1, 0, &v[0], 8, kBindRaw, 0, 0), 0);
        ASSERT_EQ(host_var_bind(set, 2, 0, &v[1], 8, kBindRaw, 0, 0), 0);
        ASSERT_EQ(host_var_bind(set, 3, 0, c, 3, kBindFormatted, 0, 0), 0);
        ASSERT_EQ(host_var_bind(set, 2, 0, &outside, 8, kBindRaw, 0, 0), 0);
        ASSERT_EQ(host_bind_end(set), 0);

        struct Row {
            const uint8_t* record;
            double g, x;
            std::string c;
            bool operator==(const Row&) const = default;
        };
        const auto one_at_a_time =
            read_one_at_a_time<Row>(in, set, [&](const uint8_t* r) { return Row{r, v[0], v[1], std::string(c, 3)}; });
        ASSERT_EQ(one_at_a_time.size(), 3u);

        for (int32_t max = 1; max <= 4; ++max) {
            SCOPED_TRACE(max);
            double copies_v[8] = {};  // a stride of three doubles: room between the copies
            char copies_c[4][5] = {};
            const uint8_t* records[4] = {};
            const HostBindRegion regions[] = {
                {reinterpret_cast<uint8_t*>(v), sizeof v, reinterpret_cast<uint8_t*>(copies_v), 3 * sizeof(double)},
                {reinterpret_cast<uint8_t*>(c), sizeof c, reinterpret_cast<uint8_t*>(copies_c[0]), sizeof copies_c[0]}};
            outside = -1.0;
            const auto blocks = fetch_in_blocks<Row>(in, set, regions, 2, max, records, [&](int32_t r) {
                return Row{records[r], copies_v[3 * r], copies_v[3 * r + 1], std::string(copies_c[r], 3)};
            });
            EXPECT_EQ(blocks, one_at_a_time);
            EXPECT_EQ(outside, -1.0) << "a binding in no region is not moved";
        }

        int32_t count = 0;
        const HostBindRegion no_copy[] = {{reinterpret_cast<uint8_t*>(v), sizeof v, nullptr, 8}};
        EXPECT_EQ(host_bind_fetch_block(set, no_copy, 1, 2, nullptr, &count), kStatusBadRequest);
        EXPECT_EQ(host_bind_fetch_block(set, nullptr, 1, 2, nullptr, &count), kStatusBadRequest);
        EXPECT_EQ(host_bind_fetch_block(set, nullptr, 0, 2, nullptr, nullptr), kStatusBadRequest);
    });
}

TEST_F(Fixture, LargeBlocksMoveTheSameWhateverTheThreads) {
    // Blocks large enough to be moved in slices on several threads: a first group of 7000
    // observations and a second of 3000, with a wide formatted binding so that a block spans
    // many slices. Each block's records, copies, read count and reader's record are those of
    // the observations read and fetched one at a time, with one thread or three.
    constexpr int kFirst = 7000, kRows = 10000;
    constexpr size_t kWide = 200;  // bytes of the formatted buffer
    std::string csv = "g,x,c\n";
    for (int i = 0; i < kRows; ++i) {
        csv += (i < kFirst ? "1," : "2,") + std::to_string(i * 3 + 1) + "," + std::string(1, char('a' + i % 26)) +
               std::to_string(i % 97) + "\n";
    }
    write_file("big.csv", csv);
    struct Row {
        const uint8_t* record;
        double x;
        std::string c;
        bool operator==(const Row&) const = default;
    };
    for (const char* threads : {"1", "3"}) {
        SCOPED_TRACE(std::string("THREADS=") + threads);
        ASSERT_EQ(t_.set("THREADS", threads), "");
        t_.run([&] {
            HostDataSet* in = data_->open_input("work.big");
            ASSERT_NE(in, nullptr);
            ASSERT_EQ(group_by_first(*data_, in), 0);
            double x = 0;
            char c[kWide] = {};
            HostBindSet* set = nullptr;
            ASSERT_EQ(host_bind_alloc(in, 2, &set), 0);
            ASSERT_EQ(host_var_bind(set, 2, 0, &x, 8, kBindRaw, 0, 0), 0);
            ASSERT_EQ(host_var_bind(set, 3, 0, c, kWide, kBindFormatted, 0, 0), 0);
            ASSERT_EQ(host_bind_end(set), 0);

            const auto one_at_a_time =
                read_one_at_a_time<Row>(in, set, [&](const uint8_t* r) { return Row{r, x, std::string(c, kWide)}; });
            ASSERT_EQ(one_at_a_time.size(), 2u);
            ASSERT_EQ(one_at_a_time[0].size(), size_t{kFirst});

            for (const int32_t max : {kRows, 2500}) {
                SCOPED_TRACE(max);
                std::vector<double> copies_x(static_cast<size_t>(max));
                std::vector<char> copies_c(static_cast<size_t>(max) * kWide);
                std::vector<const uint8_t*> records(static_cast<size_t>(max));
                const HostBindRegion regions[] = {
                    {reinterpret_cast<uint8_t*>(&x), 8, reinterpret_cast<uint8_t*>(copies_x.data()), 8},
                    {reinterpret_cast<uint8_t*>(c), kWide, reinterpret_cast<uint8_t*>(copies_c.data()), kWide}};
                const auto blocks = fetch_in_blocks<Row>(in, set, regions, 2, max, records.data(), [&](int32_t r) {
                    return Row{records[r], copies_x[r], std::string(&copies_c[r * kWide], kWide)};
                });
                EXPECT_TRUE(blocks == one_at_a_time);
            }
        });
    }
}

// ---- output data sets ----

TEST_F(Fixture, OutputReadsBackWithTheSameDescriptorsAndValues) {
    const double values[] = {1.5,
                             -0.25,
                             1e300,
                             0.1 + 0.2,
                             missing_value('.'),
                             missing_value('A'),
                             missing_value('Z'),
                             missing_value('_'),
                             -std::numeric_limits<double>::infinity()};
    const char* texts[] = {"plain", "a,b", "q\"uote", "  lead", "", "x", "line\nbreak", "z", "end"};
    const size_t rows = std::size(values);
    const StepResult written = t_.run([&] {
        HostDataSet* out = data_->open_output("work.result");
        const char type[8] = {'C', 'O', 'V', ' ', ' ', ' ', ' ', ' '};
        ASSERT_EQ(host_ds_attr(out, kDsAttrTypeSet, const_cast<char*>(type)), 0);
        struct {
            uint16_t length = 8;
            char text[8] = {'M', 'y', ' ', 'l', 'a', 'b', 'e', 'l'};
        } label;
        ASSERT_EQ(host_ds_attr(out, kDsAttrLabelSet, &label), 0);
        HostDef* def = nullptr;
        ASSERT_EQ(host_def_begin(out, 2, 32, &def), 0);
        double x = 0;
        char c[10];
        HostVarDesc xv = new_var("X", kVarNumeric, 8);
        xv.label = "X value";
        xv.label_len = 7;
        xv.format_width = 8;
        xv.format_decimals = 2;
        ASSERT_EQ(host_def_add_var(def, &xv, 0, &x, 8, 0, 0), 0);
        HostVarDesc cv = new_var("Comment", kVarCharacter, 10);
        cv.label = "A comment";
        cv.label_len = 9;
        std::memcpy(cv.format_name, "$       ", 8);
        cv.format_name_len = 1;
        cv.format_width = 6;
        ASSERT_EQ(host_def_add_var(def, &cv, 0, c, 10, 0, 0), 0);
        ASSERT_EQ(host_def_end(def), 0);
        for (size_t i = 0; i < rows; ++i) {
            x = values[i];
            std::memset(c, ' ', sizeof c);
            std::memcpy(c, texts[i], std::strlen(texts[i]));
            ds_write_row(out, def);
        }
    });
    ASSERT_FALSE(written.stopped);
    ASSERT_TRUE(exists("result.csv-metadata.json"));
    EXPECT_NE(read_file("result.csv-metadata.json").find("\"dc:title\": \"My label\""), std::string::npos);

    t_.run([&] {
        HostDataSet* in = data_->open_input("work.result");
        ASSERT_NE(in, nullptr) << t_.log_text();
        char type[8];
        ASSERT_EQ(host_ds_attr(in, kDsAttrTypeGet, type), 0);
        EXPECT_EQ(std::string(type, 8), "COV     ");
        int32_t nvars = 0;
        ASSERT_EQ(host_ds_attr(in, kDsAttrVarCount, &nvars), 0);
        EXPECT_EQ(nvars, 2);
        HostVarDesc d;
        ASSERT_EQ(host_var_info(in, 1, &d), 0);
        EXPECT_EQ(d.type, kVarNumeric);
        EXPECT_EQ(d.length, 8);
        EXPECT_EQ(std::string(d.name, d.name_len), "X");
        EXPECT_EQ(std::string(d.label, d.label_len), "X value");
        EXPECT_EQ(d.format_name_len, 0);
        EXPECT_EQ(d.format_width, 8);
        EXPECT_EQ(d.format_decimals, 2);
        EXPECT_EQ(d.formatted_width, 8);
        EXPECT_EQ(d.right_just, 1);
        ASSERT_EQ(host_var_info(in, 2, &d), 0);
        EXPECT_EQ(d.type, kVarCharacter);
        EXPECT_EQ(d.length, 10);
        EXPECT_EQ(std::string(d.name, d.name_len), "Comment");
        EXPECT_EQ(std::string(d.label, d.label_len), "A comment");
        EXPECT_EQ(std::string(d.format_name, d.format_name_len), "$");
        EXPECT_EQ(d.formatted_width, 6);
        EXPECT_EQ(d.right_just, 0);

        HostBindSet* set = nullptr;
        double x = 0;
        char c[10];
        ASSERT_EQ(host_bind_alloc(in, 2, &set), 0);
        ASSERT_EQ(host_var_bind(set, 1, 0, &x, 8, kBindRaw, 0, 0), 0);
        ASSERT_EQ(host_var_bind(set, 2, 0, c, 10, kBindRaw, 0, 0), 0);
        ASSERT_EQ(host_bind_end(set), 0);
        ASSERT_GT(host_by_next(in), 0);
        for (size_t i = 0; i < rows; ++i) {
            ASSERT_NE(ds_read_next(in), nullptr);
            ds_bind_fetch(set);
            const double written = std::isinf(values[i]) ? missing_value('.') : values[i];  // no text for it
            EXPECT_TRUE(same_bits(x, written)) << i << ": " << x;
            std::string expected(texts[i]);
            expected.resize(10, ' ');
            EXPECT_EQ(std::string(c, 10), expected);
        }
        EXPECT_EQ(ds_read_next(in), nullptr);
    });
}

// A missing number is an empty field; a row of nothing else would be a blank line, which
// readers skip, so it is written as a quoted empty field and every row reads back.
TEST_F(Fixture, ARowOfOneMissingNumberIsNoBlankLine) {
    const double values[] = {missing_value('.'), 1.5, missing_value('.')};
    t_.run([&] {
        HostDataSet* out = data_->open_output("work.gaps");
        HostDef* def = nullptr;
        double x = 0;
        ASSERT_EQ(host_def_begin(out, 1, 32, &def), 0);
        HostVarDesc v = new_var("X", kVarNumeric, 8);
        ASSERT_EQ(host_def_add_var(def, &v, 0, &x, 8, 0, 0), 0);
        ASSERT_EQ(host_def_end(def), 0);
        for (const double value : values) {
            x = value;
            ds_write_row(out, def);
        }
    });
    EXPECT_EQ(read_file("gaps.csv"), "X\n\"\"\n1.5\n\"\"\n");
    Message error;
    const std::shared_ptr<RowStore> back = load_row_store(dir_ + "/gaps.csv", false, error);
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(back->rows, std::size(values));
    for (size_t i = 0; i < back->rows; ++i)
        EXPECT_TRUE(same_bits(record_number(back->record(i), back->vars[0]), values[i])) << i;
}

TEST_F(Fixture, OutputOfAStoppedStepIsAbsentAndAnEarlierFileStays) {
    const StepResult first = t_.run([&] {
        write_one_number(data_->open_output("work.result"), "X", 1);
        host_step_rc(1012, 0);
    });
    EXPECT_TRUE(first.stopped);
    EXPECT_EQ(files(), std::vector<std::string>{});
    EXPECT_EQ(message(27), "") << "there was no earlier file to stay";
    EXPECT_NE(message(40), "");

    write_file("result.csv", "old\n");
    t_.clear_log();
    t_.run([&] {
        write_one_number(data_->open_output("WORK.RESULT"), "X", 1);
        host_step_rc(2000, 0);
    });
    EXPECT_EQ(files(), std::vector<std::string>{"result.csv"});
    EXPECT_EQ(read_file("result.csv"), "old\n");
    EXPECT_NE(message(27), "");
    EXPECT_EQ(message(40), "");
}

// A full disk, as a file size limit: the rows that no longer fit fail to be written.
TEST_F(Fixture, AnOutputThatCannotBeWrittenIsAnErrorOfTheStepAndPlacesNothing) {
    write_file("big.csv", "old\n");
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = saved;
    limit.rlim_cur = 1 << 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    int32_t failed_row = 0;
    const StepResult r = t_.run([&] {
        HostDataSet* out = data_->open_output("work.big");
        HostDef* def = nullptr;
        ASSERT_EQ(host_def_begin(out, 1, 32, &def), 0);
        char text[200];
        std::memset(text, 'x', sizeof text);
        HostVarDesc v = new_var("T", kVarCharacter, sizeof text);
        ASSERT_EQ(host_def_add_var(def, &v, 0, text, sizeof text, 0, 0), 0);
        ASSERT_EQ(host_def_end(def), 0);
        const auto rows = static_cast<int32_t>(4 * block_capacity(out));  // rows are written a block at a time
        for (int32_t row = 1; row <= rows && failed_row == 0; ++row) {
            const auto written = out->count;
            ds_write_row(out, def);
            if (out->count == written) failed_row = row;
        }
    });
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_GT(failed_row, 1);
    EXPECT_NE(message(25), "") << t_.log_text();
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(r.return_code, kOutputFailedCode) << "the procedure's own code was 0";
    EXPECT_EQ(read_file("big.csv"), "old\n");
    EXPECT_EQ(files(), std::vector<std::string>{"big.csv"});
}

// ---- output rows written in blocks, on one thread or several ----

// A number of each kind the writer treats apart: integers, values needing 17 digits, tiny
// and huge ones, a negative zero, missing values of every kind and infinities.
double block_number(size_t row) {
    const double r = static_cast<double>(row);
    switch (row % 9) {
        case 0: return r;
        case 1: return -(r + 0.1) / 3;
        case 2: return missing_value('.');
        case 3: return missing_value(static_cast<char>('A' + row % 26));
        case 4: return missing_value('_');
        case 5: return row % 2 == 0 ? INFINITY : -INFINITY;
        case 6: return (r + 1) * 1e-300;
        case 7: return -0.0;
        default: return 1e300 / (r + 1);
    }
}

// Texts that need quotes, hold line breaks, or are blank.
std::string block_text(size_t row) {
    const std::string n = std::to_string(row);
    switch (row % 5) {
        case 0: return "t" + n;
        case 1: return "a," + n;
        case 2: return "q\"" + n + "\"";
        case 3: return "line\n" + n;
        default: return "";
    }
}

constexpr int32_t kBlockTextLength = 200;  // a wide record: blocks of some ten thousand rows

class BlockFixture : public DataFixture {
protected:
    struct Written {
        StepResult step;
        size_t capacity = 0;
        size_t first_refused = 0;  // the first row (1-based) write_row did not count, or 0
        size_t counted = 0;        // out->count at the end
    };

    // Writes `rows` rows of block_number and block_text to WORK.<member>: one at a time, or
    // with `per_call` rows in each host_write_rows call (each row laid out in its copies of
    // the buffers). With `twin`, the same rows go to WORK.<member>2 too, each call's (or row's)
    // to one data set, then the other; `counted` and `first_refused` are the first's.
    Written write_rows(const char* member, size_t rows, size_t per_call = 0, bool twin = false) {
        Written w;
        w.step = t_.run([&] {
            double x = 0;
            char text[kBlockTextLength];
            struct Output {
                HostDataSet* set;
                HostDef* def;
            };
            std::vector<Output> outputs;
            for (int i = 0; i < (twin ? 2 : 1); ++i) {
                Output o{data_->open_output(std::string("work.") + member + (i == 0 ? "" : "2")), nullptr};
                ASSERT_EQ(host_def_begin(o.set, 2, 32, &o.def), 0);
                HostVarDesc xv = new_var("X", kVarNumeric, 8);
                ASSERT_EQ(host_def_add_var(o.def, &xv, 0, &x, 8, 0, 0), 0);
                HostVarDesc cv = new_var("C", kVarCharacter, kBlockTextLength);
                ASSERT_EQ(host_def_add_var(o.def, &cv, 0, text, kBlockTextLength, 0, 0), 0);
                ASSERT_EQ(host_def_end(o.def), 0);
                outputs.push_back(o);
            }
            HostDataSet* const out = outputs[0].set;
            w.capacity = block_capacity(out);
            const auto lay_out = [](size_t row, double& number, char* chars) {
                number = block_number(row);
                const std::string t = block_text(row);
                std::memset(chars, ' ', kBlockTextLength);
                std::memcpy(chars, t.data(), t.size());
            };
            if (per_call == 0) {
                for (size_t row = 0; row < rows; ++row) {
                    lay_out(row, x, text);
                    const auto counted = out->count;
                    for (const Output& o : outputs) ds_write_row(o.set, o.def);
                    if (out->count == counted && w.first_refused == 0) w.first_refused = row + 1;
                }
            } else {
                std::vector<double> xs(per_call);
                std::vector<char> texts(per_call * kBlockTextLength);
                const HostBindRegion regions[] = {
                    {reinterpret_cast<uint8_t*>(&x), 8, reinterpret_cast<uint8_t*>(xs.data()), 8},
                    {reinterpret_cast<uint8_t*>(text), kBlockTextLength, reinterpret_cast<uint8_t*>(texts.data()),
                     kBlockTextLength}};
                for (size_t first = 0; first < rows; first += per_call) {
                    const size_t n = std::min(per_call, rows - first);
                    for (size_t i = 0; i < n; ++i) lay_out(first + i, xs[i], &texts[i * kBlockTextLength]);
                    const auto counted = out->count;
                    for (const Output& o : outputs) {
                        int32_t written = 0;
                        ASSERT_EQ(host_write_rows(o.def, regions, 2, nullptr, static_cast<int32_t>(n), &written), 0);
                        ASSERT_EQ(written, static_cast<int32_t>(n)) << "refused rows are written too";
                    }
                    if (out->count < counted + n && w.first_refused == 0) w.first_refused = out->count + 1;
                }
            }
            w.counted = static_cast<size_t>(out->count);
            if (w.first_refused != 0) {
                EXPECT_EQ(out->status, kStatusWriteFailed) << "the status of the last row";
            }
            for (const Output& o : outputs) EXPECT_EQ(o.set->count, out->count);
        });
        return w;
    }

    size_t capacity() { return write_rows("probe", 0).capacity; }

    // Reads WORK.<member> back and checks every row against what write_rows wrote.
    void expect_rows_read_back(const char* member, size_t rows) {
        t_.run([&] {
            HostDataSet* in = data_->open_input(std::string("work.") + member);
            ASSERT_NE(in, nullptr) << t_.log_text();
            HostBindSet* set = nullptr;
            double x = 0;
            char text[kBlockTextLength];
            ASSERT_EQ(host_bind_alloc(in, 2, &set), 0);
            ASSERT_EQ(host_var_bind(set, 1, 0, &x, 8, kBindRaw, 0, 0), 0);
            ASSERT_EQ(host_var_bind(set, 2, 0, text, kBlockTextLength, kBindRaw, 0, 0), 0);
            ASSERT_EQ(host_bind_end(set), 0);
            host_by_next(in);
            for (size_t row = 0; row < rows; ++row) {
                ASSERT_NE(ds_read_next(in), nullptr) << row;
                ds_bind_fetch(set);
                const double value = block_number(row);
                ASSERT_TRUE(same_bits(x, std::isinf(value) ? missing_value('.') : value)) << row << ": " << x;
                std::string expected = block_text(row);
                expected.resize(kBlockTextLength, ' ');
                ASSERT_EQ(std::string(text, sizeof text), expected) << row;
            }
            EXPECT_EQ(ds_read_next(in), nullptr);
        });
    }
};

TEST_F(BlockFixture, FileIsTheSameWhateverTheThreadsAtEveryBlockEdge) {
    const size_t cap = capacity();
    ASSERT_GT(cap, 1000u);
    for (const size_t rows : {size_t{0}, size_t{1}, cap - 1, cap, cap + 1, 3 * cap + 7}) {
        std::string texts[2];
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(t_.set("THREADS", i == 0 ? "1" : "3"), "");
            const Written w = write_rows("rows", rows);
            EXPECT_EQ(w.counted, rows);
            EXPECT_EQ(w.first_refused, 0u);
            EXPECT_EQ(w.step.return_code, 0) << t_.log_text();
            texts[i] = read_file("rows.csv");
        }
        EXPECT_EQ(texts[0].size(), texts[1].size()) << rows << " rows";
        EXPECT_TRUE(texts[0] == texts[1]) << rows << " rows";
        EXPECT_EQ(texts[0].rfind("X,C\n", 0), 0u);
        expect_rows_read_back("rows", rows);
    }
}

// Rows written many in a call are filled into the blocks on the step's threads, in calls that
// end inside a block, at its edge or blocks further on; two data sets written in turn share
// those threads. Every file is the one the rows make written one at a time on one thread.
TEST_F(BlockFixture, RowsWrittenInCallsMakeTheSameFileWhateverTheThreads) {
    const size_t cap = capacity();
    const size_t rows = 3 * cap + 7;
    ASSERT_EQ(t_.set("THREADS", "1"), "");
    write_rows("rows", rows);
    const std::string expected = read_file("rows.csv");
    struct Case {
        size_t per_call;
        bool twin;
    };
    const Case cases[] = {{1, false}, {cap / 3 + 1, false}, {cap, false}, {2 * cap + 5, false},
                          {rows, false}, {cap / 3 + 1, true}, {2 * cap + 5, true}};
    for (const char* threads : {"1", "3", "8"}) {
        ASSERT_EQ(t_.set("THREADS", threads), "");
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string("THREADS=") + threads + ", " + std::to_string(c.per_call) + " rows a call" +
                         (c.twin ? ", two data sets" : ""));
            const Written w = write_rows("rows", rows, c.per_call, c.twin);
            EXPECT_EQ(w.counted, rows);
            EXPECT_EQ(w.first_refused, 0u);
            EXPECT_EQ(w.step.return_code, 0) << t_.log_text();
            EXPECT_TRUE(read_file("rows.csv") == expected);
            if (c.twin) {
                EXPECT_TRUE(read_file("rows2.csv") == expected);
            }
        }
    }
    expect_rows_read_back("rows", rows);
}

// The writer plans a row's text once (runs of numbers, character values) and lets a column of
// numbers that are no short decimals skip the quick road tried first: every field must still
// be the text of its one value, numeric_field_text (itself std::to_chars's for every finite
// number), or the value without its trailing blanks as append_field writes it. The columns:
// computed values, measured values of six decimals, runs of each in turn, values of every
// kind the writer treats apart in turn, and computed values with a measured one now and then;
// texts that need quotes or are blank. Rows written one at a time and many in a call, over
// more than a block, on one thread and several.
TEST_F(BlockFixture, EveryFieldIsTheTextOfItsOneValue) {
    constexpr int kNumbers = 5;
    constexpr int32_t kTextLength = 6;
    std::mt19937_64 random(20261217);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::normal_distribution<double> normal(0, 1);
    const auto computed = [&] { return uniform(random); };
    const auto measured = [&] { return std::round(normal(random) * 1e6) / 1e6; };
    const char* const texts[] = {"A", "B  ", "a,b", "q\"", "      ", "ab\ncd", "x\r", "  c"};
    const size_t rows = capacity() * 3 / 2 + 3;
    std::vector<std::array<double, kNumbers>> numbers(rows);
    for (size_t row = 0; row < rows; ++row) {
        const bool run_of_computed = row / 37 % 2 == 0;
        numbers[row] = {computed(), measured(), run_of_computed ? computed() : measured(), block_number(row),
                        row % 7 == 0 ? measured() : computed() * 1e-3};
    }
    const char lasts[] = "AB ,\"C";  // of a one-byte variable
    const auto text_of = [&](size_t row) { return std::string_view(texts[row % std::size(texts)]); };
    const auto last_of = [&](size_t row) { return lasts[row % (sizeof lasts - 1)]; };
    // The value without its trailing blanks, in quotes (doubled inside) when it holds a comma, a
    // quote or a line break.
    const auto field = [](std::string_view value) {
        value = value.substr(0, value.find_last_not_of(' ') + 1);
        if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
        std::string quoted = "\"";
        for (const char c : value) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quoted + '"';
    };
    std::string expected = "G,P,M,R,K,E,I\n";
    for (size_t row = 0; row < rows; ++row) {
        expected += field(text_of(row));
        for (const double x : numbers[row]) {
            const std::string text = numeric_field_text(x);
            if (std::isfinite(x)) {
                char want[64];
                ASSERT_EQ(text, std::string(want, std::to_chars(want, want + sizeof want, x).ptr)) << x;
            }
            expected += ',' + text;
        }
        expected += ',';
        expected += field(std::string(1, last_of(row)));
        expected += '\n';
    }
    for (size_t per_call : {size_t{0}, size_t{1000}}) {
        for (const char* threads : {"1", "3"}) {
            SCOPED_TRACE(std::string("THREADS=") + threads + ", " + std::to_string(per_call) + " rows a call");
            ASSERT_EQ(t_.set("THREADS", threads), "");
            const StepResult r = t_.run([&] {
                HostDataSet* out = data_->open_output("work.fields");
                HostDef* def = nullptr;
                ASSERT_EQ(host_def_begin(out, kNumbers + 2, 32, &def), 0);
                char text[kTextLength], last[1];
                std::array<double, kNumbers> values{};
                HostVarDesc g = new_var("G", kVarCharacter, kTextLength);
                ASSERT_EQ(host_def_add_var(def, &g, 0, text, kTextLength, 0, 0), 0);
                const char* const names[kNumbers] = {"P", "M", "R", "K", "E"};
                for (int k = 0; k < kNumbers; ++k) {
                    HostVarDesc v = new_var(names[k], kVarNumeric, 8);
                    ASSERT_EQ(host_def_add_var(def, &v, 0, &values[static_cast<size_t>(k)], 8, 0, 0), 0);
                }
                HostVarDesc i = new_var("I", kVarCharacter, 1);
                ASSERT_EQ(host_def_add_var(def, &i, 0, last, 1, 0, 0), 0);
                ASSERT_EQ(host_def_end(def), 0);
                const auto lay_out = [&](size_t row, char* t, std::array<double, kNumbers>& v, char* l) {
                    std::memset(t, ' ', kTextLength);
                    std::memcpy(t, text_of(row).data(), text_of(row).size());
                    *l = last_of(row);
                    v = numbers[row];
                };
                if (per_call == 0) {
                    for (size_t row = 0; row < rows; ++row) {
                        lay_out(row, text, values, last);
                        ds_write_row(out, def);
                    }
                    return;
                }
                struct Row {
                    char text[kTextLength];
                    std::array<double, kNumbers> values;
                    char last[1];
                };
                std::vector<Row> laid(per_call);
                const HostBindRegion regions[] = {
                    {reinterpret_cast<uint8_t*>(text), kTextLength, reinterpret_cast<uint8_t*>(laid[0].text), sizeof(Row)},
                    {reinterpret_cast<uint8_t*>(values.data()), sizeof values,
                     reinterpret_cast<uint8_t*>(laid[0].values.data()), sizeof(Row)},
                    {reinterpret_cast<uint8_t*>(last), 1, reinterpret_cast<uint8_t*>(laid[0].last), sizeof(Row)}};
                for (size_t first = 0; first < rows; first += per_call) {
                    const size_t n = std::min(per_call, rows - first);
                    for (size_t k = 0; k < n; ++k) lay_out(first + k, laid[k].text, laid[k].values, laid[k].last);
                    int32_t written = 0;
                    ASSERT_EQ(host_write_rows(def, regions, 3, nullptr, static_cast<int32_t>(n), &written), 0);
                    ASSERT_EQ(written, static_cast<int32_t>(n));
                }
            });
            EXPECT_EQ(r.return_code, 0) << t_.log_text();
            const std::string written = read_file("fields.csv");
            EXPECT_EQ(written.size(), expected.size());
            EXPECT_TRUE(written == expected) << "first difference at byte "
                                             << std::mismatch(written.begin(), written.end(), expected.begin(),
                                                              expected.end()).first - written.begin();
        }
    }
}

// A full disk, as a file size limit falling inside the text of one block: the write of that
// block fails, is reported once, later rows are refused, and nothing is put in place.
TEST_F(BlockFixture, AFailedBlockIsReportedAndPlacesNothing) {
    const size_t cap = capacity();
    const auto end_of = [&](size_t rows) {  // bytes of the file holding the first `rows` rows
        EXPECT_EQ(t_.set("THREADS", "1"), "");
        write_rows("sizes", rows);
        const size_t size = read_file("sizes.csv").size();
        std::filesystem::remove(dir_ + "/sizes.csv");
        std::filesystem::remove(dir_ + "/sizes.csv-metadata.json");
        return size;
    };
    std::filesystem::remove(dir_ + "/probe.csv");
    std::filesystem::remove(dir_ + "/probe.csv-metadata.json");
    write_file("big.csv", "old\n");

    struct Case {
        const char* threads;
        size_t rows;           // written
        size_t failing_block;  // 1-based; the limit falls inside its text
        size_t first_refused;  // 0: every row was counted, the failure is found at commit
        size_t per_call = 0;   // rows of each host_write_rows call; 0: written one at a time
    };
    const Case cases[] = {
        {"1", 3 * cap, 2, 2 * cap},      // found by the row that fills the block
        {"3", 3 * cap, 2, 3 * cap},      // written while the next one fills: found by the row filling that
        {"1", 2 * cap + cap / 2, 3, 0},  // the last, partial block
        {"3", 2 * cap + cap / 2, 3, 0},
        {"3", 2 * cap + cap / 2, 2, 0},  // still being written when the step ends
        // Rows in calls of a third of a block and one row, filled on the step's threads: the
        // same rows are refused.
        {"1", 3 * cap, 2, 2 * cap, cap / 3 + 1},
        {"3", 3 * cap, 2, 3 * cap, cap / 3 + 1},
        {"3", 3 * cap, 1, 2 * cap, cap / 3 + 1},
        {"3", 2 * cap + cap / 2, 2, 0, cap / 3 + 1},
        // in calls of two blocks and more: the failure is found inside a call
        {"3", 4 * cap, 2, 3 * cap, 2 * cap + 3},
        {"8", 4 * cap, 3, 4 * cap, 2 * cap + 3},
    };
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("THREADS=") + c.threads + ", block " + std::to_string(c.failing_block) + ", " +
                     std::to_string(c.per_call) + " rows a call");
        const size_t start = end_of((c.failing_block - 1) * cap);
        const size_t end = end_of(std::min(c.failing_block * cap, c.rows));
        ASSERT_EQ(t_.set("THREADS", c.threads), "");
        t_.clear_log();
        struct rlimit limit = saved;
        limit.rlim_cur = (start + end) / 2;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        const Written w = write_rows("big", c.rows, c.per_call);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        EXPECT_EQ(w.first_refused, c.first_refused);
        EXPECT_EQ(w.counted, c.first_refused == 0 ? c.rows : c.first_refused - 1) << "later rows are refused";
        const std::string log = t_.log_text();
        EXPECT_NE(message(25), "") << log;
        EXPECT_EQ(log.find("cannot be written"), log.rfind("cannot be written")) << "reported once";
        EXPECT_FALSE(w.step.stopped);
        EXPECT_EQ(w.step.return_code, kOutputFailedCode);
        EXPECT_TRUE(read_file("big.csv") == "old\n") << "the earlier data set stays";
        EXPECT_EQ(files(), std::vector<std::string>{"big.csv"});
    }
    std::signal(SIGXFSZ, previous);
}

TEST_F(Fixture, CopiedVariablesGiveWayToTheProceduresOwnOfTheSameName) {
    write_file("in.csv", "x,_INTO_,c\n1,A,p\n2,B,q\n");
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        HostDataSet* out = data_->open_output("work.out");
        HostDef* def = nullptr;
        ASSERT_EQ(host_def_begin(out, 4, 32, &def), 0);
        double y = 0;
        HostVarDesc own_y = new_var("c", kVarNumeric, 8);  // the procedure's own, before the copies
        ASSERT_EQ(host_def_add_var(def, &own_y, 0, &y, 8, 0, 0), 0);
        ASSERT_EQ(host_def_copy_vars(def, in, nullptr, 3, 0), 0);
        char into[1] = {'Z'};
        HostVarDesc own_into = new_var("_into_", kVarCharacter, 1);
        ASSERT_EQ(host_def_add_var(def, &own_into, 0, into, 1, 0, 0), 0);
        EXPECT_NE(host_def_add_var(def, &own_into, 0, into, 1, 0, 0), 0) << "two of the procedure's own";
        ASSERT_EQ(host_def_end(def), 0);
        host_by_next(in);
        while (ds_read_next(in) != nullptr) {
            y += 10;
            ds_write_row(out, def);
        }
    });
    EXPECT_EQ(read_file("out.csv"), "c,x,_into_\n10,1,Z\n20,2,Z\n");
    EXPECT_NE(message(38).find("the variables c, _INTO_ copied from WORK.in give way"), std::string::npos)
        << t_.log_text();
    EXPECT_EQ(message(38).rfind("WARNING", 0), 0u);
    EXPECT_NE(message(22), "") << "the second _into_";
}

TEST_F(Fixture, OutputIsPutInPlaceWhateverTheReturnCodeWhenNotStopped) {
    write_file("Result.csv", "old\n");
    const StepResult r = t_.run([&] {
        HostDataSet* out = data_->open_output("work.result");  // replaces Result.csv, case aside
        HostDef* def = nullptr;
        ASSERT_EQ(host_def_begin(out, 2, 32, &def), 0);
        double x = 4;
        HostVarDesc v = new_var("X", kVarNumeric, 8);
        ASSERT_EQ(host_def_add_var(def, &v, 0, &x, 8, 0, 0), 0);
        EXPECT_NE(host_def_add_var(def, &v, 0, &x, 8, 0, 0), 0);  // refused, the definition goes on
        ASSERT_EQ(host_def_end(def), 0);
        ds_write_row(out, def);
        host_step_rc(-4, 0);
    });
    EXPECT_FALSE(r.stopped);
    EXPECT_EQ(read_file("Result.csv"), "X\n4\n");
    EXPECT_EQ(files(), (std::vector<std::string>{"Result.csv", "Result.csv-metadata.json"}));
}

TEST_F(Fixture, RefusedDefinitionsAndBindings) {
    write_file("in.csv", "x,c\n1,a\n");
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        HostDataSet* out = data_->open_output("work.out");
        HostDef* def = nullptr;
        ASSERT_EQ(host_def_begin(out, 4, 32, &def), 0);
        double x = 0;
        HostVarDesc bad = new_var("1x", kVarNumeric, 8);
        EXPECT_NE(host_def_add_var(def, &bad, 0, &x, 8, 0, 0), 0);
        HostVarDesc wide = new_var("W", kVarNumeric, 8);
        EXPECT_NE(host_def_add_var(def, &wide, 0, &x, 4, 0, 0), 0) << "a numeric buffer of 4 bytes";
        HostVarDesc fmt = new_var("F", kVarNumeric, 8);
        std::memcpy(fmt.format_name, "$       ", 8);
        fmt.format_name_len = 1;
        fmt.format_width = 4;
        EXPECT_NE(host_def_add_var(def, &fmt, 0, &x, 8, 0, 0), 0) << "a character format on a number";
        EXPECT_EQ(host_def_copy_vars(def, in, nullptr, 2, 0), 0);
        EXPECT_NE(host_def_copy_vars(def, in, nullptr, 1, 0), 0) << "x again";
        EXPECT_NE(host_def_begin(out, 1, 32, &def), 0) << "defined twice";

        HostBindSet* set = nullptr;
        ASSERT_EQ(host_bind_alloc(in, 1, &set), 0);
        EXPECT_NE(host_var_bind(set, 3, 0, &x, 8, kBindRaw, 0, 0), 0) << "no variable 3";
        EXPECT_NE(host_var_bind(set, 1, 0, &x, 4, kBindRaw, 0, 0), 0) << "4 bytes for a number";
        EXPECT_NE(host_var_bind(set, 1, 0, &x, 8, 2, 0, 0), 0) << "kind 2";
        EXPECT_EQ(host_var_bind(set, 1, 0, &x, 8, kBindRaw, 0, 0), 0);
        EXPECT_NE(host_var_bind(set, 1, 0, &x, 8, kBindRaw, 0, 0), 0) << "more than the set holds";
        int32_t numbers[] = {1, 0};
        EXPECT_NE(host_varnum_check(in, 'F', numbers, 2), 0);
        EXPECT_EQ(host_varnum_check(in, 'F', numbers, 1), 0);
        EXPECT_NE(host_ds_attr(in, kDsAttrTypeSet, numbers), 0) << "TYPE of an input";
        EXPECT_NE(host_ds_attr(in, 77, numbers), 0);
    });
    for (int m : {23, 22, 21, 24, 33, 34}) EXPECT_NE(message(m), "") << m << "\n" << t_.log_text();
    EXPECT_FALSE(exists("out.csv")) << "never ended: nothing written";
}

// ---- reading ----

TEST_F(Fixture, ReadingAgainDoesNotParseTheCsvAgain) {
    write_file("in.csv", kThreeGroups);
    const int before = data_->csv_parses();
    std::vector<double> first, second, third;
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        NumberReader x(in, 2);
        host_by_next(in);
        first = x.rest_of_group(in);
        host_ds_reposition(in, 'F');
        host_by_next(in);
        second = x.rest_of_group(in);
        HostDataSet* again = data_->open_input("work.in");  // TESTDATA= naming the same member
        NumberReader y(again, 2);
        host_by_next(again);
        third = y.rest_of_group(again);
    });
    t_.run([&] { EXPECT_NE(data_->open_input("work.in"), nullptr); });
    EXPECT_EQ(data_->csv_parses(), before + 1);
    EXPECT_EQ(first, (std::vector<double>{10, 11, 20, 30, 31, 32}));
    EXPECT_EQ(second, first);
    EXPECT_EQ(third, first);

    write_file("in.csv", "g,x\n1,99\n");  // a changed file is parsed again
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        NumberReader x(in, 2);
        host_by_next(in);
        EXPECT_EQ(x.rest_of_group(in), std::vector<double>{99});
    });
    EXPECT_EQ(data_->csv_parses(), before + 2);
}

TEST_F(Fixture, FastAndSlowPathsGiveTheSameRows) {
    write_file("in.csv", kThreeGroups);
    // Per combination of slow paths: every (g, x, c) read and the rows written.
    auto run = [&](uint32_t reader_flags, bool slow_bind, bool slow_write, const char* member) {
        std::vector<std::string> seen;
        t_.run([&] {
            HostDataSet* in = data_->open_input("work.in");
            HostDataSet* out = data_->open_output(member);
            in->flags = reader_flags;
            out->flags = reader_flags & kDsCheck;
            group_by_first(*data_, in);
            HostBindSet* set = nullptr;
            double gv = 0, x = 0;
            char c[4];
            host_bind_alloc(in, 3, &set);
            host_var_bind(set, 1, 0, &gv, 8, kBindRaw, 0, 0);
            host_var_bind(set, 2, 0, &x, 8, kBindRaw, 0, 0);
            host_var_bind(set, 3, 0, c, 4, kBindChar, 0, 0);
            host_bind_end(set);
            if (slow_bind) set->flags = 0;
            HostDef* def = nullptr;
            host_def_begin(out, 4, 32, &def);
            host_def_copy_vars(def, in, nullptr, 3, 0);
            HostVarDesc tv = new_var("twice", kVarNumeric, 8);
            double twice = 0;
            host_def_add_var(def, &tv, 0, &twice, 8, 0, 0);
            host_def_end(def);
            if (slow_write) def->flags = 0;
            while (host_by_next(in) > 0) {
                while (ds_read_next(in) != nullptr) {
                    ds_bind_fetch(set);
                    seen.push_back(std::to_string(gv) + " " + std::to_string(x) + " " + std::string(c, 4));
                    twice = 2 * x;
                    ds_write_row(out, def);
                }
            }
            EXPECT_EQ(in->count, 6u);
            EXPECT_EQ(out->count, 6u);
        });
        return seen;
    };
    const std::vector<std::string> fast = run(0, false, false, "work.fast");
    ASSERT_EQ(fast.size(), 6u);
    EXPECT_EQ(fast[2], std::to_string(2.0) + " " + std::to_string(20.0) + " c   ");
    EXPECT_EQ(run(kDsSlowRead, true, true, "work.slow"), fast);
    EXPECT_EQ(run(kDsCheck, false, false, "work.check"), fast);
    EXPECT_EQ(read_file("slow.csv"), read_file("fast.csv"));
    EXPECT_EQ(read_file("check.csv"), read_file("fast.csv"));
    EXPECT_EQ(read_file("fast.csv"), "g,x,c,twice\n1,10,a,20\n1,11,b,22\n2,20,c,40\n3,30,d,60\n3,31,e,62\n3,32,f,64\n");
}

// The binding tests' work.in: a plain number, a formatted one and a character column with a
// shorter format, each with a missing or short value in the second row.
class BindingFixture : public DataFixture {
protected:
    BindingFixture() {
        write_file("in.csv", "n,f,c\n7,2.25,setosa\n.,-1,ab\n");
        write_file("in.csv-metadata.json", R"({"tableSchema": {"columns": [
            {"name": "n", "datatype": "number"},
            {"name": "f", "datatype": "number", "zol:format": "5.1"},
            {"name": "c", "datatype": {"base": "string", "maxLength": 8}, "zol:format": "$3."}]}})");
    }
};

TEST_F(BindingFixture, BindingKindsGiveRawFormattedAndCharacterValues) {
    std::vector<std::string> rows;
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        ASSERT_NE(in, nullptr) << t_.log_text();
        char n12[12], n32[32], f5[5], n8[8], c3[3], c32[32], craw[10];
        HostBindSet* set = nullptr;
        ASSERT_EQ(host_bind_alloc(in, 7, &set), 0);
        ASSERT_EQ(host_var_bind(set, 1, 0, n12, 12, kBindFormatted, 0, 0), 0);
        ASSERT_EQ(host_var_bind(set, 1, 0, n32, 32, kBindFormatted, 0, 0), 0);
        ASSERT_EQ(host_var_bind(set, 2, 0, f5, 5, kBindFormatted, 0, 0), 0);
        ASSERT_EQ(host_var_bind(set, 1, 0, n8, 8, kBindChar, 0, 0), 0);
        ASSERT_EQ(host_var_bind(set, 3, 0, c3, 3, kBindFormatted, 0, 0), 0);
        ASSERT_EQ(host_var_bind(set, 3, 0, c32, 32, kBindFormatted, 0, 0), 0);
        ASSERT_EQ(host_var_bind(set, 3, 0, craw, 10, kBindRaw, 0, 0), 0);
        ASSERT_EQ(host_bind_end(set), 0);
        while (ds_read_next(in) != nullptr) {
            ds_bind_fetch(set);
            rows.push_back(std::string(n12, 12) + "|" + std::string(n32, 32) + "|" + std::string(f5, 5) + "|" +
                           std::string(n8, 8) + "|" + std::string(c3, 3) + "|" + std::string(c32, 32) + "|" +
                           std::string(craw, 10));
        }
    });
    ASSERT_EQ(rows.size(), 2u);
    const std::string blanks20(20, ' '), blanks29(29, ' ');
    EXPECT_EQ(rows[0], "           7|           7" + blanks20 + "|  2.2|7       |set|set" + blanks29 + "|setosa    ");
    EXPECT_EQ(rows[1], "           .|           ." + blanks20 + "| -1.0|.       |ab |ab " + blanks29 + "|ab        ");
}

TEST_F(BindingFixture, ABlockFetchMovesEveryBindingKindAsAFetchDoes) {
    // The copies of a block fetch hold what a fetch leaves in the buffers: raw numbers in a
    // run, formatted numbers, and character values cut to the format or the buffer, or padded
    // with blanks (short and long ones move differently).
    struct Buffers {
        double n, f;
        char n12[12], f5[5], n8[8], c3[3], c32[32], c40[40], craw[10], craw4[4];
    };
    auto number = [](double x) { return std::isnan(x) ? std::string("missing") : std::to_string(x); };
    auto text = [&](const Buffers& b) {
        return number(b.n) + "|" + number(b.f) + "|" + std::string(b.n12, 12) + "|" +
               std::string(b.f5, 5) + "|" + std::string(b.n8, 8) + "|" + std::string(b.c3, 3) + "|" +
               std::string(b.c32, 32) + "|" + std::string(b.c40, 40) + "|" + std::string(b.craw, 10) + "|" +
               std::string(b.craw4, 4);
    };
    for (const int32_t threads : {1, 3}) {
        SCOPED_TRACE(threads);
        ASSERT_EQ(t_.set("THREADS", std::to_string(threads)), "");
        std::vector<std::vector<std::string>> blocks;
        t_.run([&] {
            HostDataSet* in = data_->open_input("work.in");
            ASSERT_NE(in, nullptr) << t_.log_text();
            Buffers b{};
            HostBindSet* set = nullptr;
            ASSERT_EQ(host_bind_alloc(in, 10, &set), 0);
            // The character buffers last to first: a copy that wrote past its buffer would
            // spoil one moved before it.
            ASSERT_EQ(host_var_bind(set, 3, 0, b.craw4, 4, kBindRaw, 0, 0), 0);
            ASSERT_EQ(host_var_bind(set, 3, 0, b.craw, 10, kBindRaw, 0, 0), 0);
            ASSERT_EQ(host_var_bind(set, 3, 0, b.c40, 40, kBindFormatted, 0, 0), 0);
            ASSERT_EQ(host_var_bind(set, 3, 0, b.c32, 32, kBindFormatted, 0, 0), 0);
            ASSERT_EQ(host_var_bind(set, 3, 0, b.c3, 3, kBindFormatted, 0, 0), 0);
            ASSERT_EQ(host_var_bind(set, 1, 0, b.n8, 8, kBindChar, 0, 0), 0);
            ASSERT_EQ(host_var_bind(set, 2, 0, b.f5, 5, kBindFormatted, 0, 0), 0);
            ASSERT_EQ(host_var_bind(set, 1, 0, b.n12, 12, kBindFormatted, 0, 0), 0);
            ASSERT_EQ(host_var_bind(set, 1, 0, &b.n, 8, kBindRaw, 0, 0), 0);
            ASSERT_EQ(host_var_bind(set, 2, 0, &b.f, 8, kBindRaw, 0, 0), 0);
            ASSERT_EQ(host_bind_end(set), 0);
            Buffers copies[4];
            std::memset(copies, '?', sizeof copies);  // every byte of a copy is written
            const uint8_t* records[4] = {};
            const HostBindRegion region{reinterpret_cast<uint8_t*>(&b), sizeof b, reinterpret_cast<uint8_t*>(copies),
                                        sizeof(Buffers)};
            blocks = fetch_in_blocks<std::string>(in, set, &region, 1, 4, records,
                                                  [&](int32_t r) { return text(copies[r]); });
        });
        ASSERT_EQ(blocks.size(), 1u);
        ASSERT_EQ(blocks[0].size(), 2u);
        const std::string blanks29(29, ' '), blanks37(37, ' ');
        EXPECT_EQ(blocks[0][0], std::to_string(7.0) + "|" + std::to_string(2.25) + "|           7|  2.2|7       |set|set" +
                                    blanks29 + "|set" + blanks37 + "|setosa    |seto");
        EXPECT_EQ(blocks[0][1], "missing|" + std::to_string(-1.0) +
                                    "|           .| -1.0|.       |ab |ab " + blanks29 + "|ab " + blanks37 +
                                    "|ab        |ab  ");
    }
}

// Raw numeric bindings are moved in runs where both the record offsets and the buffers follow
// on; every other arrangement (a gap in the record, a buffer out of step, a binding of another
// kind in between, the same variable twice) must still give each buffer its own value.
TEST_F(Fixture, RawNumericBindingsInRunsAndOutOfStep) {
    write_file("in.csv", "a,b,t,c,d,e\n1,2,x,3,4,5\n-1.5,.,yy,1e300,6,.\n");
    std::vector<std::vector<double>> rows;
    std::vector<std::string> texts;
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        ASSERT_NE(in, nullptr) << t_.log_text();
        double buf[7];
        char t[4];
        HostBindSet* set = nullptr;
        ASSERT_EQ(host_bind_alloc(in, 8, &set), 0);
        const struct {
            int32_t number;
            void* buffer;
            int32_t length;
        } binds[] = {
            {1, &buf[0], 8}, {2, &buf[1], 8},  // a, b: one run
            {4, &buf[2], 8},                   // c: the buffer follows on, the record does not (t)
            {3, t, 4},                         // t, characters
            {5, &buf[4], 8}, {6, &buf[3], 8},  // d, e: the record follows on, the buffer goes back
            {1, &buf[5], 8}, {2, &buf[6], 8},  // a, b again: a run once more
        };
        for (const auto& b : binds) ASSERT_EQ(host_var_bind(set, b.number, 0, b.buffer, b.length, kBindRaw, 0, 0), 0);
        ASSERT_EQ(host_bind_end(set), 0);
        while (ds_read_next(in) != nullptr) {
            ds_bind_fetch(set);
            rows.emplace_back(buf, buf + 7);
            texts.emplace_back(t, 4);
        }
    });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (std::vector<double>{1, 2, 3, 5, 4, 1, 2}));
    const double m = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> second{-1.5, m, 1e300, m, 6, -1.5, m};
    for (size_t k = 0; k < second.size(); ++k) {
        EXPECT_TRUE(std::isnan(second[k]) ? std::isnan(rows[1][k]) : rows[1][k] == second[k]) << k << ": " << rows[1][k];
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"x   ", "yy  "}));
}

TEST_F(Fixture, PrefixNumbersAndValidNames) {
    t_.run([&] {
        char out[32];
        EXPECT_EQ(host_prefix_number(0, "Canonical", 6, 12, 1, out, 32), 8);
        EXPECT_EQ(std::string(out, 9), "Canoni12 ");
        EXPECT_EQ(host_prefix_number(4, "Matrix number ", -1, 7, 0, out, 18), 18);
        EXPECT_EQ(std::string(out, 18), "Matrix number    7");
        EXPECT_EQ(host_prefix_number(0, "Row", 3, 123, 1, out, 5), 5);
        EXPECT_EQ(std::string(out, 5), "Ro123") << "the prefix gives way to the number";

        const struct {
            const char* in;
            const char* v7;
            const char* any;
        } names[] = {
            {"setosa", "setosa", "setosa"},
            {"Iris setosa", "Iris_setosa", "Iris setosa"},
            {"1", "_1", "1"},
            {" a", "_a", " a"},
            {"", "_", "_"},
            {"a-b.c", "a_b_c", "a-b.c"},
        };
        for (const auto& n : names) {
            for (const bool any : {false, true}) {
                t_.set("VALIDVARNAME", any ? "ANY" : "V7");
                char name[32];
                std::memset(name, ' ', 32);
                std::memcpy(name, n.in, std::strlen(n.in));
                EXPECT_EQ(host_valid_varname(0, name, 32), 0);
                std::string expected(any ? n.any : n.v7);
                expected.resize(32, ' ');
                EXPECT_EQ(std::string(name, 32), expected) << n.in << (any ? " under ANY" : " under V7");
            }
        }
    });
}

// ---- variables ----

TEST_F(Fixture, VariablesByNameNumberAndDefaultList) {
    write_file("in.csv", "Class,x,Y,name,w\nA,1,2,n,3\n");
    t_.run([&] {
        HostDataSet* in = data_->open_input("work.in");
        int32_t number = 0;
        EXPECT_EQ(host_var_find(in, "y       ", 8, &number, 0), 0);
        EXPECT_EQ(number, 3);
        const int32_t status = host_var_find(in, "_TYPE_", 6, &number, 0);
        EXPECT_NE(static_cast<uint32_t>(status), kVarNotFound) << "bits 22 to 30 are set";
        EXPECT_EQ(static_cast<uint32_t>(status) & kVarFindMask, kVarNotFound);
        host_status_msg(0, status);

        // Without a VAR statement: the numeric variables in none of the other lists.
        int32_t weight[] = {5};
        HostVarList var{0, 0, nullptr, nullptr}, cls{0, 0, nullptr, nullptr}, wgt{0, 1, nullptr, weight};
        EXPECT_EQ(host_varlist_resolve(in, 1, &var, 2, static_cast<void*>(&cls), static_cast<void*>(&wgt)), 0);
        ASSERT_EQ(var.count, 2);
        EXPECT_EQ(var.numbers[0], 2);
        EXPECT_EQ(var.numbers[1], 3);
        int32_t given[] = {3, 9};
        HostVarList bad{0, 2, nullptr, given};
        EXPECT_NE(host_varlist_resolve(in, 1, &bad, 0), 0) << "variable 9";
    });
    EXPECT_NE(message(20).find("Variable _TYPE_ is not in data set WORK.in"), std::string::npos) << t_.log_text();
    EXPECT_NE(message(21).find("Variable number 9"), std::string::npos);
}

TEST_F(Fixture, NamePartsAndLimits) {
    write_file("averyveryverylongmembername.csv", "x\n1\n");
    t_.host().assign_library("mylib", dir_);
    t_.run([&] {
        HostDataSet* in = data_->open_input("MyLib.averyveryverylongmembername");
        ASSERT_NE(in, nullptr);
        char lib[8], mem[8], whole[32];
        int32_t limit = 0, readable = 0;
        EXPECT_EQ(host_ds_attr(in, kDsAttrLibName, lib), 0);
        EXPECT_EQ(host_ds_attr(in, kDsAttrMemName, mem), 0);
        EXPECT_EQ(host_ds_attr(in, kDsAttrMemNameWhole, whole), 0);
        EXPECT_EQ(host_ds_attr(in, kDsAttrNameLimit, &limit), 0);
        EXPECT_EQ(host_ds_attr(in, kDsAttrReadable, &readable), 0);
        EXPECT_EQ(std::string(lib, 8), "MYLIB   ");
        EXPECT_EQ(std::string(mem, 8), "AVERYVER");
        EXPECT_EQ(std::string(whole, 32), "AVERYVERYVERYLONGMEMBERNAME     ");
        EXPECT_EQ(limit, 32);
        EXPECT_EQ(readable, 1);
        EXPECT_EQ(data_->full_name(in), "MYLIB.averyveryverylongmembername");
    });
}

}  // namespace
}  // namespace zol::test
