// Output data sets as other programs read them. tests/reference/outputs/outputs.zol writes every
// kind of output data set from data with missing values; outputs_reference.sh ran it and read
// the data sets with R's read.csv and pandas' read_csv, once with their defaults and once with
// the null tokens of the sidecars, and stored what they saw (r_read.csv, pandas_read.csv). This
// test runs the program again and reads the data sets with our reader:
//   - every column has the type and the missing cells R and pandas gave it with the null
//     tokens, and the same sum of its values;
//   - with their defaults, every numeric column reads as numbers with its missing cells NA,
//     except a column that holds a special missing value (.A to .Z, ._), which they read as
//     text (the sidecar's null tokens name those values);
//   - the CSV text is of the form R and pandas read: a numeric field is a number, empty (the
//     ordinary missing value) or a special missing value, never "."; the sidecar declares the
//     null tokens.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <tuple>

#include "e2e_util.h"
#include "zol/datasets_names.h"
#include "zol/rowstore.h"

namespace {

namespace fs = std::filesystem;

const std::string kReference = ZOL_SOURCE_DIR "/tests/reference/outputs";

// A column as our reader gives it.
struct Column {
    bool numeric = true;
    size_t missing = 0;  // missing numbers, or blank character values
    size_t special = 0;  // of them: special missing values
    double sum = 0;      // of the numbers that are not missing
    size_t rows = 0;
};
using Key = std::pair<std::string, std::string>;  // data set, column

std::map<Key, Column> read_ours(const std::string& dir, std::vector<std::string>& members) {
    std::map<Key, Column> columns;
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".csv") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        const std::string member = file.stem();
        members.push_back(member);
        zol::Message error;
        const std::shared_ptr<zol::RowStore> store = zol::load_row_store(file, false, error);
        if (store == nullptr) {
            ADD_FAILURE() << file << " does not read back";
            continue;
        }
        for (const zol::Variable& v : store->vars) {
            Column c;
            c.numeric = v.numeric;
            c.rows = store->rows;
            for (size_t row = 0; row < store->rows; ++row) {
                if (!v.numeric) {
                    c.missing += zol::strip_trailing_blanks(zol::record_text(store->record(row), v)).empty();
                    continue;
                }
                const double x = zol::record_number(store->record(row), v);
                if (zol::is_missing(x)) {
                    ++c.missing;
                    c.special += zol::missing_kind(x) != '.';
                } else {
                    c.sum += x;
                }
            }
            columns[{member, v.name}] = c;
        }
    }
    return columns;
}

// What R or pandas gave a column in one reading.
struct Reading {
    std::string type;  // R's class, pandas' dtype
    size_t missing;
    std::string sum;   // "" for a column that is not numeric
};
using ReadingKey = std::tuple<std::string, std::string, std::string>;  // data set, column, reading

std::map<ReadingKey, Reading> read_reference(const std::string& file) {
    const e2e::Csv csv = e2e::Csv::parse(e2e::read_text(file));
    std::map<ReadingKey, Reading> readings;
    for (const auto& row : csv.rows) {
        EXPECT_EQ(row.size(), 6u) << file;
        if (row.size() != 6) continue;
        readings[{row[0], row[1], row[2]}] = {row[3], std::stoul(row[4]), row[5]};
    }
    return readings;
}

// One of the two readers, with the names its types go by.
struct Reader {
    const char* name;
    const char* file;
    std::set<std::string> numeric_types;
    std::set<std::string> text_types;
    std::string no_values_type;  // of a numeric column whose every cell is missing
};

bool close_to(double a, double b) { return std::fabs(a - b) <= 1e-12 * std::max(1.0, std::fabs(b)); }

class MissingValues : public ::testing::Test {
protected:
    void SetUp() override {
        w_.library("REF", kReference);
        run_ = w_.run(e2e::read_text(kReference + "/outputs.zol"));
        ASSERT_LE(run_.exit_status, 1) << run_.log;
        ours_ = read_ours(w_.dir(), members_);
    }
    e2e::Workspace w_;
    e2e::Run run_;
    std::vector<std::string> members_;
    std::map<Key, Column> ours_;
};

TEST_F(MissingValues, OutputsReadByRAndPandasAsByOurReader) {
    // The fixture must show the fault: ordinary and special missing values in numeric columns.
    size_t ordinary = 0, special = 0;
    for (const auto& [key, c] : ours_) {
        if (!c.numeric) continue;
        ordinary += c.missing - c.special;
        special += c.special;
    }
    ASSERT_GT(ordinary, 0u);
    ASSERT_GT(special, 0u);
    EXPECT_EQ(members_.size(), 15u) << "outputs.zol writes 15 data sets";

    const Reader readers[] = {
        {"R", "r_read.csv", {"numeric", "integer"}, {"character"}, "logical"},
        {"pandas", "pandas_read.csv", {"float64", "int64"}, {"object"}, "float64"},
    };
    for (const Reader& reader : readers) {
        SCOPED_TRACE(reader.name);
        const std::map<ReadingKey, Reading> readings = read_reference(kReference + "/" + reader.file);
        std::set<Key> seen;
        for (const auto& [key, reading] : readings) seen.insert({std::get<0>(key), std::get<1>(key)});
        std::set<Key> written;
        for (const auto& [key, c] : ours_) written.insert(key);
        ASSERT_EQ(seen, written) << "the stored readings are of other data sets or columns: run "
                                    "tests/reference/outputs_reference.sh again";
        for (const auto& entry : ours_) {
            const Key& key = entry.first;
            const Column& c = entry.second;  // not a structured binding: the lambdas below take it
            SCOPED_TRACE(key.first + "." + key.second);
            const Reading& nulls = readings.at({key.first, key.second, "nulls"});
            const Reading& plain = readings.at({key.first, key.second, "default"});
            if (!c.numeric) {
                EXPECT_TRUE(reader.text_types.count(nulls.type)) << nulls.type;
                EXPECT_EQ(nulls.missing, c.missing);
                continue;
            }
            // A column without a single value has no type to show; R takes it for logical NA.
            auto numbers = [&](const Reading& r) {
                return reader.numeric_types.count(r.type) || (c.missing == c.rows && r.type == reader.no_values_type);
            };
            auto sum = [](const Reading& r) { return r.sum.empty() ? 0.0 : std::stod(r.sum); };
            EXPECT_TRUE(numbers(nulls)) << nulls.type;
            EXPECT_EQ(nulls.missing, c.missing);
            EXPECT_TRUE(close_to(sum(nulls), c.sum)) << nulls.sum << " against " << c.sum;
            if (c.special > 0) {
                EXPECT_TRUE(reader.text_types.count(plain.type)) << plain.type;
            } else {
                EXPECT_TRUE(numbers(plain)) << plain.type;
                EXPECT_EQ(plain.missing, c.missing);
                EXPECT_TRUE(close_to(sum(plain), c.sum)) << plain.sum << " against " << c.sum;
            }
        }
    }
}

bool number_text(const std::string& text) {
    if (text.empty() || text == ".") return false;
    char* end = nullptr;
    std::strtod(text.c_str(), &end);
    return *end == '\0';
}

TEST_F(MissingValues, NumericFieldsAreNumbersEmptyOrSpecialAndTheSidecarNamesTheNullTokens) {
    nlohmann::json tokens = {"", "."};
    for (char k = 'A'; k <= 'Z'; ++k) tokens.push_back(std::string{'.', k});
    tokens.push_back("._");
    for (const std::string& member : members_) {
        SCOPED_TRACE(member);
        const std::string path = w_.dir() + "/" + member + ".csv";
        const e2e::Csv csv = e2e::Csv::parse(e2e::read_text(path));
        for (size_t j = 0; j < csv.names.size(); ++j) {
            if (!ours_.at({member, csv.names[j]}).numeric) continue;
            for (const auto& row : csv.rows) {
                const std::string& field = row.at(j);
                const bool special = field.size() == 2 && field[0] == '.' && (std::isupper(field[1]) || field[1] == '_');
                EXPECT_TRUE(field.empty() || special || number_text(field)) << csv.names[j] << ": '" << field << "'";
            }
        }
        const nlohmann::json sidecar = nlohmann::json::parse(e2e::read_text(path + "-metadata.json"));
        const nlohmann::json& schema = sidecar.at("tableSchema");
        EXPECT_EQ(schema.value("null", nlohmann::json()), tokens);
        for (const nlohmann::json& column : schema.at("columns")) {
            const bool numeric = column.at("datatype") == "number";
            EXPECT_EQ(column.value("null", nlohmann::json()), numeric ? nlohmann::json() : nlohmann::json("")) << column.dump();
        }
    }
}

}  // namespace
