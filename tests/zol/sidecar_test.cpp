// The metadata sidecar's names and labels: a column describes the CSV column headed by its
// "name" or one of its "titles"; its label is its "dc:title", else its first title unless
// that is only the header's name. The writer gives "name" only where the metadata form allows
// it and the variable's name as the title; what is written reads back the same.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "zol/sidecar.h"

namespace zol {
namespace {

// A sidecar of one numeric column with the given members (JSON text).
std::string one_column(const std::string& members) {
    return R"({"tableSchema": {"columns": [{"datatype": "number", )" + members + "}]}}";
}

std::string what_is_wrong(const Message& error) { return error.inserts.empty() ? "" : error.inserts.back(); }

TEST(SidecarLabels, TitlesGiveTheLabelWhenThereIsNoDcTitle) {
    const std::string long_title(257, 'x');
    const struct {
        const char* name;
        std::string members;
        std::string label;  // expected label of the column headed SL
        const char* error;  // or the text the column message holds
    } cases[] = {
        {"none", R"("name": "SL")", "", nullptr},
        {"dc:title", R"("name": "SL", "dc:title": "Sepal length")", "Sepal length", nullptr},
        {"a title", R"("name": "SL", "titles": "Sepal length in cm")", "Sepal length in cm", nullptr},
        {"a list: the first", R"("titles": ["Sepal length", "SL"])", "Sepal length", nullptr},
        {"languages: the first title of the first",
         R"("titles": {"en": ["Sepal length", "SL"], "fr": "Longueur"})", "Sepal length", nullptr},
        {"languages with one text", R"("name": "SL", "titles": {"en": "Sepal length"})", "Sepal length", nullptr},
        {"the header's name is no label", R"("titles": "sl")", "", nullptr},
        {"the header's name first is no label", R"("titles": ["SL", "Sepal length"])", "", nullptr},
        {"dc:title wins", R"("titles": ["Other", "SL"], "dc:title": "Sepal length")", "Sepal length", nullptr},
        {"not a text", R"("name": "SL", "titles": 5)", "", "\"titles\" must be a text or a list of texts"},
        {"an empty list", R"("name": "SL", "titles": [])", "", "\"titles\" must be a text or a list of texts"},
        {"a list of numbers", R"("name": "SL", "titles": [1, 2])", "", "\"titles\" must be a text or a list of texts"},
        {"too long", R"("name": "SL", "titles": ")" + long_title + "\"", "", "the first of at most 256 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Message error;
        std::optional<TableMeta> meta = parse_sidecar(one_column(c.members), "t.json", error);
        if (c.error != nullptr) {
            ASSERT_FALSE(meta.has_value());
            EXPECT_EQ(error.number, kMsgSidecarColumnValue);
            ASSERT_EQ(error.inserts.size(), 4u);
            EXPECT_NE(error.inserts[3].find(c.error), std::string::npos) << error.inserts[3];
            continue;
        }
        ASSERT_TRUE(meta.has_value()) << what_is_wrong(error);
        ASSERT_EQ(meta->columns.size(), 1u);
        ASSERT_TRUE(fit_to_header(meta->columns[0], "SL"));
        EXPECT_EQ(meta->columns[0].label, c.label);
        EXPECT_EQ(meta->columns[0].name, "SL");
    }
}

// A column describes the header that is its name or one of its titles, case aside, and takes
// the header's spelling; one that describes another header says by which names it goes.
TEST(SidecarNames, AColumnDescribesTheHeaderThatIsItsNameOrOneOfItsTitles) {
    const struct {
        const char* members;
        const char* header;
        bool fits;
        const char* known;  // the names a message gives
    } cases[] = {
        {R"("name": "SL")", "sl", true, "SL"},
        {R"("titles": "_TYPE_")", "_TYPE_", true, "_TYPE_"},
        {R"("titles": "größe")", "größe", true, "größe"},
        {R"("name": "gr%C3%B6%C3%9Fe", "titles": {"de": "größe"})", "größe", true, "gr%C3%B6%C3%9Fe or größe"},
        {R"("name": "SL", "titles": ["Sepal length", "sl"])", "Sepal length", true, "SL or Sepal length"},
        {R"("name": "SL", "titles": ["Sepal length", "sl"])", "PW", false, "SL or Sepal length"},
        {R"("titles": ["Sepal length", "SL"])", "Sepal", false, "Sepal length or SL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.members) + " / " + c.header);
        Message error;
        std::optional<TableMeta> meta = parse_sidecar(one_column(c.members), "t.json", error);
        ASSERT_TRUE(meta.has_value()) << what_is_wrong(error);
        ColumnMeta& column = meta->columns.at(0);
        EXPECT_EQ(known_names(column), c.known);
        EXPECT_EQ(fit_to_header(column, c.header), c.fits);
        EXPECT_EQ(column.name == c.header, c.fits);
    }
    Message error;
    EXPECT_FALSE(parse_sidecar(one_column(R"("dc:title": "Sepal length")"), "t.json", error));
    ASSERT_EQ(error.inserts.size(), 4u);
    EXPECT_EQ(error.inserts[2], "no name");
    EXPECT_EQ(error.inserts[3], "it has neither \"name\" nor \"titles\"");
}

// What is written gives the label as "dc:title" alone and the variable's name as the title,
// with "name" beside it only where the metadata form allows the name; it reads back with the
// same names and labels.
TEST(SidecarNames, NameIsWrittenOnlyWhereTheFormAllowsIt) {
    const struct {
        std::string name;
        bool form;  // a "name" of the metadata form
    } cases[] = {{"SL", true},         {"x_1", true},  {"a.b", true},   {"A%41", true},  {std::string(32, 'n'), true},
                 {"_TYPE_", false},    {"_x", false},  {"größe", false}, {"a b", false},  {"a..b", false},
                 {"a.", false},        {".a", false},  {"a%4", false},   {"a%GG", false}, {"a-b", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TableMeta meta;
        meta.columns = {{c.name, true, 8, "A label", {}, {}, {}}};
        const nlohmann::json column = nlohmann::json::parse(sidecar_text(meta, "t.csv"))["tableSchema"]["columns"][0];
        EXPECT_EQ(column.contains("name"), c.form) << column;
        if (c.form) {
            EXPECT_EQ(column["name"], c.name);
        }
        EXPECT_EQ(column["titles"], c.name);
        EXPECT_EQ(column["dc:title"], "A label");

        Message error;
        std::optional<TableMeta> back = parse_sidecar(sidecar_text(meta, "t.csv"), "t.json", error);
        ASSERT_TRUE(back.has_value()) << what_is_wrong(error);
        ASSERT_TRUE(fit_to_header(back->columns.at(0), c.name));
        EXPECT_EQ(back->columns[0].name, c.name);
        EXPECT_EQ(back->columns[0].label, "A label");
    }
}

// A column's "name" is a variable's, 1 to 32 characters.
TEST(SidecarNames, OnlyVariableNamesAreTaken) {
    for (const std::string& name : {std::string(33, 'n'), std::string(300, 'n'), std::string()}) {
        SCOPED_TRACE(name.size());
        Message error;
        EXPECT_FALSE(parse_sidecar(one_column(R"("name": ")" + name + "\""), "t.json", error).has_value());
        EXPECT_EQ(error.number, kMsgSidecarColumnValue);
        ASSERT_EQ(error.inserts.size(), 4u);
        EXPECT_NE(error.inserts[3].find("\"name\" must have 1 to 32 characters"), std::string::npos);
    }
}

// The metadata form allows only @base and @language in a context object, and names every
// property it does not define by an absolute URL (or a prefix of its own context, as dc:).
TEST(SidecarForm, ContextIsTheNamespaceAloneAndOwnPropertiesAreUrls) {
    TableMeta meta;
    meta.label = "Iris";
    meta.type = "COV";
    meta.columns = {{"SL", true, 8, "Sepal length", *parse_format("8.2"), *parse_format("8."), {}},
                    {"Species", false, 10, "", *parse_format("$10."), {}, {}}};
    const nlohmann::json doc = nlohmann::json::parse(sidecar_text(meta, "iris.csv"));
    EXPECT_EQ(doc["@context"], "http://www.w3.org/ns/csvw");
    const std::set<std::string> form = {"@context", "url", "tableSchema", "columns", "name", "titles",
                                        "datatype", "null", "dc:title"};
    auto check = [&](const nlohmann::json& object) {
        for (const auto& [key, value] : object.items()) {
            EXPECT_TRUE(form.contains(key) || key.starts_with("urn:zol:")) << key;
        }
    };
    check(doc);
    check(doc["tableSchema"]);
    for (const auto& column : doc["tableSchema"]["columns"]) check(column);
    EXPECT_EQ(doc["urn:zol:type"], "COV");
    EXPECT_EQ(doc["tableSchema"]["columns"][0]["urn:zol:format"], "8.2");
    EXPECT_EQ(doc["tableSchema"]["columns"][0]["urn:zol:informat"], "8.");
}

// The TYPE and the formats read from the properties' URLs and from the names sidecars had
// before ("zol:type" with a "zol" prefix in the context).
TEST(SidecarForm, ReadsTheOldAndTheNewNames) {
    const struct {
        const char* name;
        const char* text;
    } cases[] = {
        {"new", R"({"@context": "http://www.w3.org/ns/csvw", "urn:zol:type": "cov", "tableSchema": {"columns":
                    [{"name": "SL", "datatype": "number", "urn:zol:format": "8.2", "urn:zol:informat": "8."}]}})"},
        {"old", R"({"@context": ["http://www.w3.org/ns/csvw", {"zol": "urn:zol:"}], "zol:type": "cov",
                    "tableSchema": {"columns": [{"name": "SL", "datatype": "number", "zol:format": "8.2",
                    "zol:informat": "8."}]}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Message error;
        const std::optional<TableMeta> meta = parse_sidecar(c.text, "t.json", error);
        ASSERT_TRUE(meta.has_value()) << (error.inserts.empty() ? "" : error.inserts.back());
        EXPECT_EQ(meta->type, "COV");
        ASSERT_EQ(meta->columns.size(), 1u);
        EXPECT_EQ(format_text(meta->columns[0].format), "8.2");
        EXPECT_EQ(format_text(meta->columns[0].informat), "8.");
    }
    Message error;
    EXPECT_FALSE(parse_sidecar(R"({"urn:zol:type": 5, "tableSchema": {"columns": []}})", "t.json", error));
    ASSERT_EQ(error.inserts.size(), 2u);
    EXPECT_NE(error.inserts[1].find("\"urn:zol:type\" must be a text"), std::string::npos) << error.inserts[1];
}

}  // namespace
}  // namespace zol
