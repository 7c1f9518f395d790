// The row store built from CSV text: column types and lengths without a sidecar, what a
// sidecar declares, the records, and the sidecar written for an output reading back the same.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "zol/csv.h"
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
            EXPECT_GE(error.number, kMsgCsvEmpty) << text;
            EXPECT_LE(error.number, kMsgCsvDuplicateName) << text;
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
    meta.columns = {{"_TYPE_", false, 8, "", {}, {}},
                    {"x", true, 8, "A label", Format{Format::Fixed, 8, 3}, Format{Format::Fixed, 8, 0}},
                    {"c", false, 3, "", Format{Format::Char, 2, 0}, {}}};
    Message error;
    const std::optional<TableMeta> back = parse_sidecar(sidecar_text(meta, "m.csv"), "m.json", error);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->label, meta.label);
    EXPECT_EQ(back->type, meta.type);
    ASSERT_EQ(back->columns.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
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
