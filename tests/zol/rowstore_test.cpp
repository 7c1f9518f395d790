// The row store built from CSV text: column types and lengths without a sidecar, what a
// sidecar declares, the records, and the sidecar written for an output reading back the same.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/test_host.h"
#include "zol/csv.h"
#include "zol/datasets_names.h"
#include "zol/rowstore.h"
#include "zol/sidecar.h"

namespace zol {
namespace {

std::shared_ptr<RowStore> build(std::string_view csv, const TableMeta* meta = nullptr, Message* error = nullptr) {
    Message e;
    std::shared_ptr<RowStore> store = build_row_store(csv, "t.csv", meta, "t.csv-metadata.json", false, e);
    if (error != nullptr) *error = e;
    return store;
}

TEST(RowStore, TypesAndLengthsFromTheValues) {
    const auto store = build("n,m,c,e\n1,.,abc,\n2.5,.B,x y,\n-3,,\"a,b,c,d\",\n");
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->vars.size(), 4u);
    EXPECT_TRUE(store->vars[0].numeric);
    EXPECT_TRUE(store->vars[1].numeric) << "only missing values";
    EXPECT_FALSE(store->vars[2].numeric);
    EXPECT_EQ(store->vars[2].length, 7) << "the longest value";
    EXPECT_TRUE(store->vars[3].numeric) << "an empty column is numeric";
    EXPECT_EQ(store->rows, 3u);
    EXPECT_EQ(store->record_length, 8u + 8 + 7 + 8);
    const uint8_t* r = store->record(1);
    EXPECT_EQ(record_number(r, store->vars[0]), 2.5);
    EXPECT_EQ(missing_kind(record_number(r, store->vars[1])), 'B');
    EXPECT_EQ(record_text(r, store->vars[2]), "x y    ");
    EXPECT_EQ(missing_kind(record_number(store->record(2), store->vars[1])), '.');
}

TEST(RowStore, ALateTextMakesAColumnCharacter) {
    const auto store = build("x,y\n1,2\n2,3\nthree,4\n");
    ASSERT_NE(store, nullptr);
    EXPECT_FALSE(store->vars[0].numeric);
    EXPECT_EQ(store->vars[0].length, 5);
    EXPECT_EQ(record_text(store->record(0), store->vars[0]), "1    ");
    EXPECT_EQ(record_number(store->record(2), store->vars[1]), 4);
}

TEST(RowStore, AColumnTypedCharacterKeepsItsFirstValueThatIsNotANumber) {
    const auto store = build("code,x,id,tiny\n1,1,001,1e-400\n2,2,A12,-1e-400\nnan,0x10,003,2\n4,1e400,x,3\n");
    ASSERT_NE(store, nullptr);
    const std::vector<Variable>& v = store->vars;
    EXPECT_FALSE(v[0].numeric);
    EXPECT_EQ(v[0].not_number, "nan");
    EXPECT_EQ(v[0].not_number_line, 4);
    EXPECT_FALSE(v[1].numeric);
    EXPECT_EQ(v[1].not_number, "0x10");
    EXPECT_EQ(v[1].not_number_line, 4);
    EXPECT_FALSE(v[2].numeric) << "a code column stays character";
    EXPECT_EQ(v[2].not_number, "A12");
    EXPECT_EQ(v[2].not_number_line, 3);
    EXPECT_EQ(record_text(store->record(0), v[2]), "001");
    ASSERT_TRUE(v[3].numeric) << "a number too small for a double is a number";
    EXPECT_EQ(record_number(store->record(0), v[3]), 0.0);
    EXPECT_TRUE(std::signbit(record_number(store->record(1), v[3])));
    EXPECT_EQ(v[3].not_number_line, 0);
}

// R's row names and pandas' index come as a first column without a name: a message of its own.
TEST(RowStore, AColumnWithoutANameIsRefusedWithWhatToDo) {
    Message error;
    EXPECT_EQ(build("\"\",Ozone,Temp\n\"1\",41,67\n", nullptr, &error), nullptr);
    EXPECT_EQ(error.number, kMsgCsvNoName);
    EXPECT_EQ(error.inserts, (std::vector<std::string>{"t.csv", "1", "1"}));
    EXPECT_EQ(build(",g,x\n0,a,1\n", nullptr, &error), nullptr);
    EXPECT_EQ(error.number, kMsgCsvNoName);
    EXPECT_EQ(build("g, ,x\na,1,2\n", nullptr, &error), nullptr);
    EXPECT_EQ(error.number, kMsgCsvNoName) << "a blank name, in any column";
    EXPECT_EQ(error.inserts[2], "3");
    EXPECT_EQ(build("g,Solar.R\na,1\n", nullptr, &error), nullptr);
    EXPECT_EQ(error.number, kMsgCsvHeaderName);
    EXPECT_EQ(error.inserts.back(), "Solar.R") << "for the name literal the message shows";
}

TEST(RowStore, AByteOrderMarkAtTheStartIsSkipped) {
    const auto store = build("\xEF\xBB\xBFx,name\n1,a\n");
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->vars[0].name, "x");
    EXPECT_TRUE(store->vars[0].numeric);
    Message error;
    EXPECT_EQ(build("x\n\xEF\xBB\xBF" "1\n", nullptr, &error)->vars[0].numeric, false) << "only at the start";
    EXPECT_EQ(build("\xEF\xBB\xBF", nullptr, &error), nullptr);
    EXPECT_EQ(error.number, kMsgCsvEmpty);
}

TEST(RowStore, AValueLongerThanACharacterVariableMayBeIsRefused) {
    Message error;
    EXPECT_EQ(build("c\n" + std::string(32768, 'a') + "\n", nullptr, &error), nullptr);
    EXPECT_EQ(error.number, kMsgCsvLongestValue);
    EXPECT_EQ(error.inserts, (std::vector<std::string>{"t.csv", "2", "1", "32768", "32767"}));
}

TEST(RowStore, LoneCarriageReturnsEndRecords) {
    const auto store = build("a,b\r1,2\r3,4\r5,6\r7,8\r");
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->rows, 4u);
    EXPECT_EQ(record_number(store->record(3), store->vars[1]), 8);
}

TEST(RowStore, SidecarDeclaresTypesLengthsLabelsAndFormats) {
    Message error;
    const std::optional<TableMeta> meta = parse_sidecar(R"({
        "dc:title": "Measurements", "zol:type": "Corr",
        "tableSchema": {"columns": [
            {"name": "id", "datatype": {"base": "string", "maxLength": 4}},
            {"name": "W", "datatype": "double", "dc:title": "Weight in kg", "zol:format": "6.1"}]}})",
                                                        "t.csv-metadata.json", error);
    ASSERT_TRUE(meta.has_value()) << error.inserts.back();
    const auto store = build("id,w\n01,2\n002,3.25\n", &*meta);
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->label, "Measurements");
    EXPECT_EQ(store->type, "CORR") << "the TYPE is read without regard to case";
    EXPECT_FALSE(store->vars[0].numeric) << "01 stays a text";
    EXPECT_EQ(store->vars[0].length, 4);
    EXPECT_EQ(record_text(store->record(0), store->vars[0]), "01  ");
    EXPECT_EQ(store->vars[1].label, "Weight in kg");
    EXPECT_EQ(store->vars[1].format.kind, Format::Fixed);
    EXPECT_EQ(store->vars[1].width(), 6);
    EXPECT_EQ(store->vars[1].name, "w") << "the header's spelling";

    Message too_long;
    EXPECT_EQ(build("id,w\n12345,2\n", &*meta, &too_long), nullptr);
    EXPECT_EQ(too_long.number, kMsgCsvTooLong);
    EXPECT_EQ(too_long.inserts[1], "2");
    EXPECT_EQ(too_long.inserts[2], "1");
}

TEST(RowStore, ArbitraryTextGivesAStoreOrAMessageNeverACrash) {
    std::mt19937 random(7);
    const std::string alphabet = "ab1.,\"\n\r -";
    int stores = 0, refusals = 0;
    for (int i = 0; i < 3000; ++i) {
        std::string text(random() % 24, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        Message error;
        const auto store = build_row_store(text, "t.csv", nullptr, "", false, error);
        if (store == nullptr) {
            ++refusals;
            const bool text_error = error.number >= kMsgCsvEmpty && error.number <= kMsgCsvDuplicateName;
            const bool header_error = error.number == kMsgCsvNoName || error.number == kMsgCsvSeparator ||
                                      error.number == kMsgCsvCaseDuplicate;
            EXPECT_TRUE(text_error || header_error) << error.number << " " << text;
            continue;
        }
        ++stores;
        csv::Reader reader(text);  // every record after the header is one row
        std::vector<csv::Field> fields;
        size_t records = 0;
        while (reader.next(fields) == csv::Reader::Result::Record) ++records;
        EXPECT_EQ(store->rows + 1, records) << text;
    }
    EXPECT_GT(stores, 0);
    EXPECT_GT(refusals, 0);
}

TEST(Sidecar, RefusesWhatItCannotRead) {
    const struct {
        const char* text;
        int message;
    } cases[] = {
        {"[1, 2]", kMsgSidecarStructure},
        {R"({"tableSchema": {}})", kMsgSidecarStructure},
        {R"({"zol:type": "TOOLONGTYPE", "tableSchema": {"columns": []}})", kMsgSidecarStructure},
        {R"({"tableSchema": {"columns": [{"datatype": "number"}]}})", kMsgSidecarColumnValue},
        {R"({"tableSchema": {"columns": [{"name": "d", "datatype": "date"}]}})", kMsgSidecarColumnValue},
        {R"({"tableSchema": {"columns": [{"name": "x", "datatype": "number", "zol:format": "$5."}]}})",
         kMsgSidecarColumnValue},
        {R"({"tableSchema": {"columns": [{"name": "s", "datatype": {"base": "string", "maxLength": 0}}]}})",
         kMsgSidecarColumnValue},
        {"{", kMsgSidecarSyntax},
        // Numbers out of the double range and bad escapes fail inside the JSON library, as
        // syntax errors do: every such failure is message 12, never an escaped exception.
        {R"({"x": 1e999, "tableSchema": {"columns": []}})", kMsgSidecarSyntax},
        {R"({"tableSchema": {"columns": [{"name": "x", "datatype": {"base": "string", "maxLength": -1e999}}]}})",
         kMsgSidecarSyntax},
        {R"({"dc:title": "\ud800", "tableSchema": {"columns": []}})", kMsgSidecarSyntax},
        {"{\"tableSchema\": {\"columns\": []}} trailing", kMsgSidecarSyntax},
    };
    for (const auto& c : cases) {
        Message error;
        EXPECT_FALSE(parse_sidecar(c.text, "m.json", error).has_value()) << c.text;
        EXPECT_EQ(error.number, c.message) << c.text;
        EXPECT_EQ(error.inserts.at(0), "m.json");
        if (c.message == kMsgSidecarSyntax) {
            ASSERT_EQ(error.inserts.size(), 2u);
            EXPECT_EQ(error.inserts[1].find("[json.exception"), std::string::npos) << error.inserts[1];
        }
    }
}

TEST(Sidecar, SyntaxErrorsNameTheByteAndOverflowsTheNumber) {
    Message error;
    EXPECT_FALSE(parse_sidecar("{\"a\": tru}", "m.json", error));
    EXPECT_EQ(error.inserts.at(1).rfind("byte 10: syntax error", 0), 0u) << error.inserts.at(1);
    EXPECT_FALSE(parse_sidecar(R"({"x": 1e999})", "m.json", error));
    EXPECT_NE(error.inserts.at(1).find("1e999"), std::string::npos) << error.inserts.at(1);
}

// Found by the data set fuzz target: a string column without "maxLength" (the longest value)
// was written back with "maxLength": 0, which the reader refuses.
TEST(Sidecar, FuzzCrashStringColumnWithoutMaxLengthWritesBack) {
    const std::string crash_sidecar =
        R"({"url":"x.csv","dc:title":"T","zol:type":"COV","tableSchema":{"columns":[{"name":"x","datatype":"number",)"
        R"("zol:format":"8.2"},{"name":"c","datatype":{"base":"string","ma~Length":4},"dc:t0itle":"label",)"
        R"("zol:format":"$4."}]}})";
    Message error;
    const std::optional<TableMeta> meta = parse_sidecar(crash_sidecar, "m.json", error);
    ASSERT_TRUE(meta.has_value());
    ASSERT_EQ(meta->columns.at(1).length, 0) << "the longest value";
    const std::optional<TableMeta> back = parse_sidecar(sidecar_text(*meta, "x.csv"), "m.json", error);
    ASSERT_TRUE(back.has_value()) << error.inserts.back();
    EXPECT_EQ(back->columns.at(1).length, 0);
    EXPECT_FALSE(back->columns.at(1).numeric);
}

TEST(Sidecar, WrittenMetadataReadsBack) {
    TableMeta meta;
    meta.label = "Calibration \"data\"";
    meta.type = "LINEAR";
    meta.columns = {{"_TYPE_", false, 8, "", {}, {}, {}},
                    {"x", true, 8, "A label", Format{Format::Fixed, 8, 3}, Format{Format::Fixed, 8, 0}, {}},
                    {"c", false, 3, "", Format{Format::Char, 2, 0}, {}, {}}};
    Message error;
    std::optional<TableMeta> back = parse_sidecar(sidecar_text(meta, "m.csv"), "m.json", error);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->label, meta.label);
    EXPECT_EQ(back->type, meta.type);
    ASSERT_EQ(back->columns.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(fit_to_header(back->columns[i], meta.columns[i].name));
        EXPECT_EQ(back->columns[i].name, meta.columns[i].name);
        EXPECT_EQ(back->columns[i].numeric, meta.columns[i].numeric);
        EXPECT_EQ(back->columns[i].length, meta.columns[i].length);
        EXPECT_EQ(back->columns[i].label, meta.columns[i].label);
        EXPECT_EQ(format_text(back->columns[i].format), format_text(meta.columns[i].format));
        EXPECT_EQ(format_text(back->columns[i].informat), format_text(meta.columns[i].informat));
    }
}

}  // namespace
}  // namespace zol

// ---- reading in pieces: the store and the errors whatever the number of threads ----

namespace zol {
namespace {

constexpr int kThreadCounts[] = {1, 2, 3, 5, 8};  // 4 pieces a thread: cuts everywhere in small texts

BuildOptions with_threads(int threads) {
    BuildOptions options;
    options.threads = threads;
    return options;
}

// A CSV text written field by field, with the byte offset of every field kept.
struct CsvText {
    std::string text;
    std::vector<std::vector<size_t>> field_offsets;  // per record
    std::vector<size_t> record_offsets;

    void add(const std::vector<std::string>& fields, const std::string& line_end) {
        record_offsets.push_back(text.size());
        field_offsets.emplace_back();
        for (size_t j = 0; j < fields.size(); ++j) {
            if (j > 0) text += ',';
            field_offsets.back().push_back(text.size());
            text += fields[j];
        }
        text += line_end;
    }
    // 1-based line and column of a byte, counted here rather than by the reader.
    std::pair<std::string, std::string> place(size_t offset) const {
        const size_t line_start = offset == 0 ? std::string::npos : text.rfind('\n', offset - 1);
        const auto line = 1 + std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n');
        const size_t column = offset - (line_start == std::string::npos ? 0 : line_start + 1) + 1;
        return {std::to_string(line), std::to_string(column)};
    }
};

// One generated data set: the text and the values every record must hold.
struct Generated {
    CsvText csv;
    size_t body = 0;  // bytes of a byte-order mark before the text the offsets count
    std::vector<bool> numeric;
    std::vector<size_t> length;
    std::vector<std::vector<std::string>> texts;  // character columns: the value
    std::vector<std::vector<double>> numbers;     // numeric columns: the value
    std::vector<std::string> not_number;
    std::vector<int64_t> not_number_line;
};

// A text that is not a number: a letter, then anything.
std::string random_text(std::mt19937& random) {
    static const std::string alphabet = "abcXY z,\"\n-.1";
    std::string s(1 + random() % 9, ' ');
    for (char& c : s) c = alphabet[random() % alphabet.size()];
    s[0] = alphabet[random() % 5];
    if (random() % 5 == 0) s += "\r\n";  // a quoted CRLF
    return s;
}

std::string written(const std::string& value, std::mt19937& random) {
    std::string field;
    csv::append_field(field, value);
    if (field == value && random() % 4 == 0) field = '"' + value + '"';  // quoted without need
    return field;
}

// Columns: 0 numbers (with missing values), 1 texts with quotes, commas and line breaks (now
// and then a long one), 2 numbers (in half the sets until a text in the last rows), 3 numbers
// written in many ways.
Generated generate(std::mt19937& random, size_t rows, bool long_first = false) {
    Generated g;
    const size_t nvars = 4;
    if (random() % 3 == 0) g.csv.text = "\xEF\xBB\xBF";
    g.body = g.csv.text.size();
    const std::string crlf = random() % 2 ? "\r\n" : "\n";
    g.csv.add({"n", "\"t\"", "late", "w"}, crlf);
    const bool late_text = random() % 2 == 0 && !long_first;  // else the "late" column stays numeric
    g.numeric = {true, false, !late_text, true};
    g.length.assign(nvars, 1);
    g.texts.resize(nvars);
    g.numbers.resize(nvars);
    g.not_number.assign(nvars, "");
    g.not_number_line.assign(nvars, 0);
    const size_t late_row = late_text ? rows - 1 - random() % std::min<size_t>(rows, 3) : rows;
    const size_t long_row = random() % 3 == 0 && !long_first ? random() % rows : rows;
    const char* kinds[] = {".", ".A", ".z", "._", ""};
    for (size_t i = 0; i < rows; ++i) {
        std::vector<std::string> fields;
        // A number or a missing value.
        if (random() % 6 == 0) {
            const char* kind = kinds[random() % 5];
            fields.push_back(kind);
            g.numbers[0].push_back(missing_value(kind[0] == 0 ? '.' : kind[1] == 0 ? '.' : kind[1]));
        } else {
            const double x = std::ldexp(static_cast<double>(random() % 2000000) - 1e6, -static_cast<int>(random() % 20));
            char buf[64];
            fields.push_back(std::string(buf, std::to_chars(buf, buf + sizeof buf, x).ptr));
            g.numbers[0].push_back(x);
        }
        // Now and then a text longer than the first ones let one guess.
        const std::string text = i == long_row                 ? std::string(40, 'q')
                                 : i == 0 && long_first        ? std::string(12, 'r')
                                                               : random_text(random);
        fields.push_back(written(text, random));
        g.texts[1].push_back(text);
        const std::string late = i == late_row ? "text" + std::to_string(i) : std::to_string(i % 97);
        fields.push_back(written(late, random));
        g.texts[2].push_back(late);
        g.numbers[2].push_back(static_cast<double>(i % 97));
        const int v = static_cast<int>(random() % 1000) - 500;
        const std::string w[] = {std::to_string(v), " " + std::to_string(v) + " ", (v >= 0 ? "+" : "") + std::to_string(v),
                                 std::to_string(v) + ".000", std::to_string(v) + "e0"};
        fields.push_back(written(w[random() % 5], random));
        g.numbers[3].push_back(v);
        g.csv.add(fields, random() % 4 == 0 ? "\r\n" : crlf);
        for (size_t j : {size_t{1}, size_t{2}}) g.length[j] = std::max(g.length[j], g.texts[j].back().size());
        if (i == 0) {
            g.not_number[1] = text;
            g.not_number_line[1] = std::stoll(g.csv.place(g.csv.field_offsets.back()[1]).first);
        }
        if (i == late_row) {
            g.not_number[2] = late;
            g.not_number_line[2] = std::stoll(g.csv.place(g.csv.field_offsets.back()[2]).first);
        }
    }
    if (random() % 2) g.csv.text.erase(g.csv.text.size() - (g.csv.text.ends_with("\r\n") ? 2 : 1));
    const char* tails[] = {"", "\n", "\r\n\r\n", "\n\n\n"};
    g.csv.text += tails[random() % 4];
    return g;
}

void expect_store(const RowStore& store, const Generated& g, int threads) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    ASSERT_EQ(store.rows, g.texts[1].size());
    ASSERT_EQ(store.vars.size(), g.numeric.size());
    for (size_t j = 0; j < g.numeric.size(); ++j) {
        const Variable& v = store.vars[j];
        ASSERT_EQ(v.numeric, g.numeric[j]) << j;
        EXPECT_EQ(v.length, g.numeric[j] ? 8 : static_cast<int32_t>(g.length[j])) << j;
        EXPECT_EQ(v.not_number, g.not_number[j]) << j;
        EXPECT_EQ(v.not_number_line, g.not_number_line[j]) << j;
    }
    for (size_t i = 0; i < store.rows; ++i) {
        for (size_t j = 0; j < g.numeric.size(); ++j) {
            const Variable& v = store.vars[j];
            if (v.numeric) {
                const double x = record_number(store.record(i), v);
                ASSERT_EQ(std::memcmp(&x, &g.numbers[j][i], sizeof x), 0) << "row " << i << " column " << j;
            } else {
                std::string padded = g.texts[j][i];
                padded.resize(static_cast<size_t>(v.length), ' ');
                ASSERT_EQ(record_text(store.record(i), v), padded) << "row " << i << " column " << j;
            }
        }
    }
}

// R's write.csv writes a missing number as NA without quotes: in a column of numbers and
// missing values it is a missing number; quoted, or among texts, it is the text NA.
TEST(RowStore, UnquotedNAIsAMissingNumberAndQuotedNAAText) {
    const auto store = build("g,x,q,c\nNA,NA,1,a\n1,2.5,\"NA\",NA\n2,NA,3,\"NA\"\n");
    ASSERT_NE(store, nullptr);
    EXPECT_TRUE(store->vars[0].numeric) << "a class column of 1, 2, NA";
    EXPECT_TRUE(store->vars[1].numeric);
    EXPECT_FALSE(store->vars[2].numeric) << "a quoted NA is a text";
    EXPECT_EQ(store->vars[2].not_number, "NA");
    EXPECT_FALSE(store->vars[3].numeric);
    EXPECT_EQ(missing_kind(record_number(store->record(0), store->vars[0])), '.');
    EXPECT_EQ(missing_kind(record_number(store->record(0), store->vars[1])), '.');
    EXPECT_EQ(record_number(store->record(1), store->vars[1]), 2.5);
    EXPECT_EQ(missing_kind(record_number(store->record(2), store->vars[1])), '.');
    EXPECT_EQ(record_text(store->record(1), store->vars[2]), "NA");
    EXPECT_EQ(record_text(store->record(1), store->vars[3]), "NA") << "a character column keeps it";
    EXPECT_EQ(record_text(store->record(2), store->vars[3]), "NA");

    // The same through the pieces read in parallel and a column whose first value is a number.
    std::string text = "x,y\n";
    for (int i = 0; i < 5000; ++i) text += i % 7 == 3 ? "NA,\"NA\"\n" : std::to_string(i) + ",b\n";
    for (const int threads : kThreadCounts) {
        Message error;
        const auto wide = build_row_store(text, "t.csv", nullptr, "", false, error, with_threads(threads));
        ASSERT_NE(wide, nullptr) << error.number;
        ASSERT_TRUE(wide->vars[0].numeric) << threads;
        EXPECT_EQ(missing_kind(record_number(wide->record(3), wide->vars[0])), '.') << threads;
        EXPECT_EQ(record_number(wide->record(4), wide->vars[0]), 4.0) << threads;
        EXPECT_EQ(record_text(wide->record(3), wide->vars[1]), "NA") << threads;
    }

    // A sidecar's numeric column takes NA as a missing value, and refuses "NA" as any text.
    Message error;
    const std::optional<TableMeta> meta = parse_sidecar(
        R"({"tableSchema": {"columns": [{"name": "x", "datatype": "double"}]}})", "t.csv-metadata.json", error);
    ASSERT_TRUE(meta.has_value());
    const auto declared = build("x\n1\nNA\n", &*meta);
    ASSERT_NE(declared, nullptr);
    EXPECT_EQ(missing_kind(record_number(declared->record(1), declared->vars[0])), '.');
    Message refused;
    EXPECT_EQ(build("x\n1\n\"NA\"\n", &*meta, &refused), nullptr);
    EXPECT_EQ(refused.number, kMsgCsvNotNumeric);
}

TEST(RowStorePieces, EveryThreadCountReadsTheValuesWritten) {
    std::mt19937 random(22);
    for (int trial = 0; trial < 40; ++trial) {
        // The last ones are large enough for every thread to read pieces of its own; the very
        // last one's first text is long, so that the length guessed from it holds.
        const size_t rows = trial >= 38 ? 20000 : 1 + random() % 120;
        const Generated g = generate(random, rows, trial == 39);
        SCOPED_TRACE(g.csv.text.substr(0, 4000));
        for (const int threads : kThreadCounts) {
            Message error;
            const auto store = build_row_store(g.csv.text, "t.csv", nullptr, "", false, error, with_threads(threads));
            ASSERT_NE(store, nullptr) << "message " << error.number;
            expect_store(*store, g, threads);
        }
    }
}

TEST(RowStorePieces, ArbitraryTextReadsTheSameWhateverTheThreads) {
    std::mt19937 random(9);
    const std::string alphabet = "ab1.,\"\n\r -";
    for (int i = 0; i < 1500; ++i) {
        std::string text(random() % 40, ' ');
        for (char& c : text) c = alphabet[random() % alphabet.size()];
        Message one_error;
        const auto one = build_row_store(text, "t.csv", nullptr, "", false, one_error);
        for (const int threads : {3, 8}) {
            Message error;
            const auto store = build_row_store(text, "t.csv", nullptr, "", false, error, with_threads(threads));
            ASSERT_EQ(store == nullptr, one == nullptr) << text << " threads " << threads;
            EXPECT_EQ(error.number, one_error.number) << text;
            EXPECT_EQ(error.inserts, one_error.inserts) << text;
            if (store == nullptr) continue;
            ASSERT_EQ(store->rows, one->rows) << text;
            ASSERT_EQ(store->record_length, one->record_length) << text;
            EXPECT_EQ(std::memcmp(store->data.data(), one->data.data(), one->rows * one->record_length), 0) << text;
            for (size_t j = 0; j < one->vars.size(); ++j) {
                EXPECT_EQ(store->vars[j].numeric, one->vars[j].numeric) << text;
                EXPECT_EQ(store->vars[j].not_number_line, one->vars[j].not_number_line) << text;
            }
        }
    }
}

// A text without quotes has its character columns measured before the fill, which lays the
// records out at their settled lengths: the store (or the message) is the one of the same
// text with a value quoted, which is read the usual way, whatever the threads.
TEST(RowStorePieces, MeasuredColumnsGiveTheStoreOfTheUsualRead) {
    std::mt19937 random(31);
    const char* ends[] = {"\n", "\r\n", "\r"};
    for (int trial = 0; trial < 60; ++trial) {
        const size_t rows = trial % 10 == 9 ? 20000 : 1 + random() % 150;
        // The longest value of g somewhere (the first row, the last, anywhere), of a length
        // a guess from the first value would not give; now and then too long for any variable.
        const size_t long_row = trial % 3 == 0 ? 0 : trial % 3 == 1 ? rows - 1 : random() % rows;
        const size_t long_size = trial == 20 ? static_cast<size_t>(kMaxCharLength) + 1 : 1 + random() % 40;
        // Now and then g last, after a long value: laid out again after the fill, not measured.
        const bool g_last = trial % 4 == 3;
        std::string text = g_last ? "x,h,g\n" : "g,x,h\n";
        std::string quoted = text;
        for (size_t i = 0; i < rows; ++i) {
            const std::string g = i == long_row ? std::string(long_size, 'L') : std::string(1 + random() % 3, "ABC"[i % 3]);
            const std::string h = random() % 5 == 0 ? "" : std::string(random() % 6, 'h');
            const std::string x = std::to_string(static_cast<int>(random() % 2001) - 1000) + ".5";
            const std::string end = i + 1 == rows && random() % 2 ? "" : ends[random() % 3];
            const std::string g_written = i == rows / 2 ? "\"" + g + "\"" : g;
            if (g_last) {
                const std::string rest = x + "," + std::string(70, 'h') + h + ",";
                text += rest + g + end;
                quoted += rest + g_written + end;
            } else {
                const std::string rest = "," + x + "," + h;
                text += g + rest + end;
                quoted += g_written + rest + end;
            }
        }
        SCOPED_TRACE(text.substr(0, 300));
        for (const int threads : kThreadCounts) {
            SCOPED_TRACE("threads " + std::to_string(threads));
            Message error, usual_error;
            const auto store = build_row_store(text, "t.csv", nullptr, "", false, error, with_threads(threads));
            const auto usual = build_row_store(quoted, "t.csv", nullptr, "", false, usual_error, with_threads(threads));
            ASSERT_EQ(store == nullptr, usual == nullptr) << error.number << " " << usual_error.number;
            EXPECT_EQ(error.number, usual_error.number);
            EXPECT_EQ(error.inserts, usual_error.inserts);
            if (usual == nullptr) continue;
            ASSERT_EQ(store->rows, rows);
            ASSERT_EQ(store->record_length, usual->record_length);
            for (size_t j = 0; j < usual->vars.size(); ++j) EXPECT_EQ(store->vars[j].length, usual->vars[j].length) << j;
            EXPECT_EQ(std::memcmp(store->data.data(), usual->data.data(), rows * usual->record_length), 0);
        }
    }
}

// Errors put into a valid text: each is reported with its line and column, whatever the
// number of threads; of two, the one a reading from the start meets first.
TEST(RowStorePieces, ErrorsInLatePiecesNameTheirLineAndTheFirstWins) {
    Message sidecar_error;
    const std::optional<TableMeta> meta = parse_sidecar(R"({"tableSchema": {"columns": [
        {"name": "n", "datatype": "number"}, {"name": "t", "datatype": {"base": "string", "maxLength": 12}},
        {"name": "late", "datatype": {"base": "string", "maxLength": 12}}, {"name": "w", "datatype": "number"}]}})",
                                                        "t.csv-metadata.json", sidecar_error);
    ASSERT_TRUE(meta.has_value());
    struct Fault {
        const char* name;
        std::string record;    // put in place of a record
        size_t offset_in;      // the byte of the record the message names
        int number;
    };
    const Fault faults[] = {
        {"unterminated", "1,\"open,2,3", 2, kMsgCsvUnterminated},
        {"stray quote", "1,ab\"c,2,3", 4, kMsgCsvStrayQuote},
        {"after quote", "1,\"ab\"c,2,3", 6, kMsgCsvAfterQuote},
        {"too many values", "1,a,2,3,4,5", 8, kMsgCsvFieldCount},
        {"too few values", "1,\"a\nb\",2", 9, kMsgCsvFieldCount},
        {"not a number", "1,a,2,x1", 6, kMsgCsvNotNumeric},
        {"too long", "1,\"abcdefghijklm\",2,3", 2, kMsgCsvTooLong},
    };
    std::mt19937 random(5);
    for (const Fault& first : faults) {
        for (const Fault& second : faults) {
            const bool unterminated_last = second.number == kMsgCsvUnterminated;
            if (first.number == kMsgCsvUnterminated) continue;  // nothing after it is read
            Generated g = generate(random, 150);
            // Rebuild the text with the two faults in rows 100 and 140 (an unterminated quote
            // only last), in values the sidecar allows elsewhere.
            CsvText csv;
            csv.add({"n", "t", "late", "w"}, "\n");
            size_t first_at = 0, second_at = 0;
            for (size_t i = 0; i < 150; ++i) {
                if (i == 100) {
                    first_at = csv.text.size() + first.offset_in;
                    csv.text += first.record + "\n";
                } else if (i == 149 && unterminated_last) {
                    second_at = csv.text.size() + second.offset_in;
                    csv.text += second.record + "\n";
                } else if (i == 140 && !unterminated_last) {
                    second_at = csv.text.size() + second.offset_in;
                    csv.text += second.record + "\r\n";
                } else {
                    std::string text = g.texts[1][i].substr(0, 12);
                    csv.add({std::to_string(i), written(text, random), "\"x\ny\"", std::to_string(i % 7)}, "\n");
                }
            }
            // Errors of the text, of the number of values and of numbers come before a value
            // too long for its variable, wherever it is.
            const bool first_wins = first.number != kMsgCsvTooLong || second.number == kMsgCsvTooLong;
            const Fault& expected = first_wins ? first : second;
            const auto [line, column] = csv.place(first_wins ? first_at : second_at);
            for (const int threads : kThreadCounts) {
                SCOPED_TRACE(std::string(first.name) + " then " + second.name + ", threads " + std::to_string(threads));
                Message error;
                EXPECT_EQ(build_row_store(csv.text, "t.csv", &*meta, "m", false, error, with_threads(threads)), nullptr);
                EXPECT_EQ(error.number, expected.number);
                ASSERT_GE(error.inserts.size(), 3u);
                EXPECT_EQ(error.inserts[1], line);
                EXPECT_EQ(error.inserts[2], column);
            }
        }
    }
}

}  // namespace
}  // namespace zol

namespace zol {
namespace {

// Every shape of decimal a file holds, stored as from_chars reads it, bit for bit: short
// ones take a quicker road than long ones, exponents and odd ones.
TEST(RowStorePieces, NumbersAreStoredAsFromCharsReadsThem) {
    std::mt19937_64 random(17);
    std::string text = "x\n";
    std::vector<std::string> values;
    for (int i = 0; i < 20000; ++i) {
        std::string v = random() % 3 == 0 ? "-" : "";
        const int digits = 1 + static_cast<int>(random() % 24);
        const int point = static_cast<int>(random() % (digits + 2)) - 1;  // -1: none
        for (int d = 0; d < digits; ++d) {
            if (d == point) v += '.';
            v += static_cast<char>('0' + (random() % 4 == 0 ? 9 : random() % 10));
        }
        if (point == digits) v += '.';
        if (random() % 10 == 0) v += "e" + std::to_string(static_cast<int>(random() % 80) - 40);
        values.push_back(v);
        text += v + "\n";
    }
    for (const int threads : {1, 3}) {
        Message error;
        const auto store = build_row_store(text, "t.csv", nullptr, "", false, error, with_threads(threads));
        ASSERT_NE(store, nullptr) << error.number;
        ASSERT_EQ(store->rows, values.size());
        for (size_t i = 0; i < values.size(); ++i) {
            double expected;
            const std::string& v = values[i];
            ASSERT_EQ(std::from_chars(v.data(), v.data() + v.size(), expected).ec, std::errc()) << v;
            const double x = record_number(store->record(i), store->vars[0]);
            ASSERT_EQ(std::memcmp(&x, &expected, sizeof x), 0) << v;
        }
    }
}

// ---- files read with pread ----

// A CSV file of `rows` rows of an id and two numbers, about 20 bytes a row, in TMPDIR.
class LoadFile : public ::testing::Test {
protected:
    LoadFile() {
        char name[] = "/tmp/zol-load-XXXXXX";
        dir_ = ::mkdtemp(name);
        path_ = dir_ + "/d.csv";
    }
    ~LoadFile() override {
        set_read_chunk_hook(nullptr);
        std::filesystem::remove_all(dir_);
    }
    static std::string rows_text(size_t rows, const std::string& last = "") {
        std::string text = "id,x,y\n";
        for (size_t i = 0; i < rows; ++i) text += std::to_string(i) + "," + std::to_string(i % 97) + ".25,-1.5\n";
        return text + last;
    }
    std::string dir_, path_;
};

// What the hook does to the file when the chunk at `g_cut_at` is about to be read.
enum class Change { TruncateToZero, TruncateToHalf, Append };
Change g_change;
size_t g_cut_at;

void change_file(const std::string& path, size_t offset) {
    if (offset != g_cut_at) return;
    if (g_change == Change::Append) {
        std::ofstream(path, std::ios::binary | std::ios::app) << "1,2,3\n";
        return;
    }
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    ASSERT_EQ(::truncate(path.c_str(), g_change == Change::TruncateToZero ? 0 : st.st_size / 2), 0);
}

TEST_F(LoadFile, AFileThatChangesWhileItIsReadIsRefusedWithoutASignal) {
    // Two and a half chunks, read whole; then more than kPiecewiseBytes, read a piece at a time.
    for (const size_t bytes : {kReadChunkBytes * 5 / 2, kPiecewiseBytes + kReadChunkBytes / 2}) {
        // The change comes before the first chunk or before a later one.
        const std::string text = rows_text(bytes / 20);
        ASSERT_GT(text.size(), 2 * kReadChunkBytes);
        SCOPED_TRACE(std::to_string(text.size()) + " bytes");
        struct Case {
            Change change;
            size_t at;
            int read_again;  // the message of a read of the file as it then stands (0: none)
        };
        const Case cases[] = {{Change::TruncateToZero, kReadChunkBytes, kMsgCsvEmpty},
                              {Change::TruncateToZero, 2 * kReadChunkBytes, kMsgCsvEmpty},
                              {Change::TruncateToHalf, 0, kMsgCsvFieldCount},  // the cut falls inside a row
                              {Change::Append, 0, 0}};
        for (const Case& c : cases) {
            SCOPED_TRACE(static_cast<int>(c.change) * 100 + static_cast<int>(c.at / kReadChunkBytes));
            test::write_text(path_, text);
            g_change = c.change;
            g_cut_at = c.at;
            set_read_chunk_hook(&change_file);
            Message error;
            EXPECT_EQ(load_row_store(path_, false, error), nullptr);
            EXPECT_EQ(error.number, kMsgChangedWhileRead);
            EXPECT_EQ(error.inserts, std::vector<std::string>{path_});
            set_read_chunk_hook(nullptr);
            // Read again once nothing changes it: the file as it now stands.
            Message again;
            const auto store = load_row_store(path_, false, again);
            EXPECT_EQ(store == nullptr ? again.number : 0, c.read_again);
        }
    }
}

TEST_F(LoadFile, TextGivenBackWhileReadingIsReadAgainForASecondPassOrAMessage) {
    // Over 2 MB, so the first pass gives pages back before it finds a column it must retype,
    // or an error whose line is counted from the text.
    const size_t rows = 150000;
    test::write_text(path_, rows_text(rows, "x,1,2\n"));
    Message error;
    const auto store = load_row_store(path_, false, error);
    ASSERT_NE(store, nullptr) << error.number;
    ASSERT_EQ(store->rows, rows + 1);
    EXPECT_FALSE(store->vars[0].numeric);
    EXPECT_EQ(store->vars[0].not_number_line, static_cast<int64_t>(rows + 2));
    EXPECT_EQ(record_number(store->record(rows - 1), store->vars[1]), static_cast<double>((rows - 1) % 97) + 0.25);
    EXPECT_EQ(record_text(store->record(123456), store->vars[0]).substr(0, 6), "123456");

    test::write_text(path_, rows_text(rows, "1,2\n"));
    EXPECT_EQ(load_row_store(path_, false, error), nullptr);
    EXPECT_EQ(error.number, kMsgCsvFieldCount);
    ASSERT_GE(error.inserts.size(), 2u);
    EXPECT_EQ(error.inserts[1], std::to_string(rows + 2)) << "the line of the short row";
}

// ---- large files, read a piece at a time ----

// A text of more than kPiecewiseBytes: an id, a text with quotes, commas and line breaks
// (quoted CRLF too; most bytes stand inside quotes, so stretches start inside them), numbers of
// every shape (short, long, exponents, missing values) and a short class text; records end in
// LF, CRLF or a lone CR. The first text is long, so that the length guessed from it holds.
std::string large_text(std::mt19937& random) {
    CsvText csv;
    csv.add({"id", "t", "x", "g"}, "\n");
    const char* numbers[] = {"-1.087856", "0.5", "12345678.9", "3.141592653589793238", "1e-7", "", ".", ".A",
                             "-0", "900719925474099.3", "7"};
    const char* ends[] = {"\n", "\n", "\n", "\r\n", "\r"};
    for (size_t i = 0; csv.text.size() < kPiecewiseBytes + (size_t{3} << 20); ++i) {
        std::string text = random_text(random) + "\n" + random_text(random);
        if (i == 0) text = std::string(30, 'r');
        if (random() % 50 == 0) text = std::string(1 + random() % 40, 'q') + "\n,\"";
        csv.add({std::to_string(i), written(text, random), numbers[random() % 11], i % 3 == 0 ? "A" : "BC"},
                ends[random() % 5]);
    }
    return csv.text;
}

// A large text without quotes, its class column's longest value in a late record, and the same
// text with one value quoted (read the usual way, without the values measured first).
std::pair<std::string, std::string> large_plain_text(std::mt19937& random) {
    CsvText plain, quoted;
    plain.add({"id", "g", "x"}, "\n");
    quoted.add({"id", "g", "x"}, "\n");
    const char* numbers[] = {"-1.087856", "0.5", "", "1e-7", "-0", "7"};
    const char* ends[] = {"\n", "\n", "\r\n", "\r"};
    bool long_one = false;
    for (size_t i = 0; plain.text.size() < kPiecewiseBytes + (size_t{3} << 20); ++i) {
        const bool late = plain.text.size() > kPiecewiseBytes && !long_one;
        long_one = long_one || late;
        const std::string g = late ? std::string(23, 'L') : std::string(1 + random() % 4, "ABC"[i % 3]);
        const char* x = numbers[random() % 6];
        const char* end = ends[random() % 4];
        plain.add({std::to_string(i), g, x}, end);
        quoted.add({std::to_string(i), i == 0 ? '"' + g + '"' : g, x}, end);
    }
    return {plain.text, quoted.text};
}

void expect_same_store(const RowStore& store, const RowStore& whole) {
    ASSERT_EQ(store.rows, whole.rows);
    ASSERT_EQ(store.record_length, whole.record_length);
    ASSERT_EQ(store.vars.size(), whole.vars.size());
    for (size_t j = 0; j < whole.vars.size(); ++j) {
        EXPECT_EQ(store.vars[j].numeric, whole.vars[j].numeric) << j;
        EXPECT_EQ(store.vars[j].length, whole.vars[j].length) << j;
        EXPECT_EQ(store.vars[j].not_number, whole.vars[j].not_number) << j;
        EXPECT_EQ(store.vars[j].not_number_line, whole.vars[j].not_number_line) << j;
    }
    EXPECT_EQ(std::memcmp(store.data.data(), whole.data.data(), whole.rows * whole.record_length), 0);
}

// Chunks of the file announced to the read hook, by chunk.
std::map<size_t, int> g_announced;
void count_chunk(const std::string&, size_t offset) {
#pragma omp critical
    ++g_announced[offset];
}

// The store of a large file read a piece at a time is the store of its whole text, whatever
// the threads; the file is read twice (the cut into pieces, then the fill), never whole.
TEST_F(LoadFile, ALargeFileReadAPieceAtATimeGivesTheStoreOfItsWholeText) {
    std::mt19937 random(3);
    const std::string body = large_text(random);
    const auto [plain, quoted] = large_plain_text(random);
    struct Variant {
        const char* name;
        std::string text;
        std::string whole;  // the text whose store it must be
    };
    const Variant variants[] = {{"quotes", body, body},
                                {"byte-order mark, blank lines at the end", "\xEF\xBB\xBF" + body + "\r\n\n", body},
                                {"no line end at the end", body.substr(0, body.find_last_not_of("\r\n") + 1), body},
                                {"no quotes: the values measured first", plain, quoted}};
    test::TestHost host;
    for (const Variant& v : variants) {
        SCOPED_TRACE(v.name);
        test::write_text(path_, v.text);
        Message whole_error;
        const auto whole = build_row_store(v.whole, path_, nullptr, "", false, whole_error);
        ASSERT_NE(whole, nullptr) << whole_error.number;
        ASSERT_FALSE(whole->vars[1].numeric);
        ASSERT_TRUE(whole->vars[2].numeric);
        for (const char* threads : {"1", "3", "8"}) {
            SCOPED_TRACE(std::string("threads ") + threads);
            ASSERT_EQ(host.set("THREADS", threads), "");
            g_announced.clear();
            set_read_chunk_hook(&count_chunk);
            Message error;
            const auto store = load_row_store(path_, false, error);
            set_read_chunk_hook(nullptr);
            ASSERT_NE(store, nullptr) << error.number;
            expect_same_store(*store, *whole);
            EXPECT_EQ(g_announced[0], 1) << "the head";
            EXPECT_EQ(g_announced[kReadChunkBytes], 2) << "the cut, then the fill";
        }
    }
}

// What a piece cannot tell (a column to retype, an error, blank lines inside the text) is
// told by the whole text: the same store or the same message, with its line.
TEST_F(LoadFile, WhatAPieceAtATimeCannotTellTheWholeTextTells) {
    const size_t rows = kPiecewiseBytes / 16;
    const std::string text = rows_text(rows);
    const size_t middle = text.find('\n', text.size() / 2) + 1;
    // A blank line just where the second stretch starts (after the header, 1 MB on), so that
    // the first piece ends in it: a row of padded id ends just before it.
    const size_t second = text.find('\n') + 1 + (size_t{1} << 20);
    const size_t before = text.rfind('\n', second - 13) + 1;
    const std::string padded = std::string(second - before - 11, '0') + ",0.25,-1.5\n";
    struct Case {
        const char* name;
        std::string text;
        int number;  // the message, 0: a store
    };
    const Case cases[] = {
        {"a text in a numeric column", text + "x,1,2\n", 0},
        {"too few values", text + "1,2\n", kMsgCsvFieldCount},
        {"an unterminated quote", text + "1,\"2,3\n", kMsgCsvUnterminated},
        // More than a stretch of them: some piece ends in them.
        {"blank lines inside", text.substr(0, middle) + std::string(size_t{3} << 19, '\n') + text.substr(middle),
         kMsgCsvFieldCount},
        {"a blank line that ends a piece", text.substr(0, before) + padded + "\n" + text.substr(before),
         kMsgCsvFieldCount},
    };
    test::TestHost host;
    ASSERT_EQ(host.set("THREADS", "3"), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GE(c.text.size(), kPiecewiseBytes);
        test::write_text(path_, c.text);
        Message whole_error, error;
        const auto whole = build_row_store(c.text, path_, nullptr, "", false, whole_error);
        const auto store = load_row_store(path_, false, error);
        EXPECT_EQ(whole == nullptr ? whole_error.number : 0, c.number);
        EXPECT_EQ(store == nullptr ? error.number : 0, c.number);
        EXPECT_EQ(error.inserts, whole_error.inserts);
        if (store != nullptr && whole != nullptr) expect_same_store(*store, *whole);
    }
}

}  // namespace
}  // namespace zol
