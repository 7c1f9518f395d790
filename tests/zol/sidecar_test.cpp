// The metadata sidecar's labels: a column's label is its "dc:title", else its first title
// unless that is only the column's name; both are written, and what is written reads back as
// the same label.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "zol/sidecar.h"

namespace zol {
namespace {

// A sidecar of one numeric column SL with the given members (JSON text).
std::string one_column(const std::string& members) {
    return R"({"tableSchema": {"columns": [{"name": "SL", "datatype": "number")" +
           (members.empty() ? "" : ", " + members) + "}]}}";
}

TEST(SidecarLabels, TitlesGiveTheLabelWhenThereIsNoDcTitle) {
    const std::string long_title(257, 'x');
    const struct {
        const char* name;
        std::string members;
        std::string label;  // expected label
        const char* error;  // or the text the column message holds
    } cases[] = {
        {"none", "", "", nullptr},
        {"dc:title", R"("dc:title": "Sepal length")", "Sepal length", nullptr},
        {"a title", R"("titles": "Sepal length in cm")", "Sepal length in cm", nullptr},
        {"a list: the first", R"("titles": ["Sepal length", "SL"])", "Sepal length", nullptr},
        {"languages: the first title of the first",
         R"("titles": {"en": ["Sepal length", "SL"], "fr": "Longueur"})", "Sepal length", nullptr},
        {"languages with one text", R"("titles": {"en": "Sepal length"})", "Sepal length", nullptr},
        {"the name is no label", R"("titles": "sl")", "", nullptr},
        {"the name first is no label", R"("titles": ["SL", "Sepal length"])", "", nullptr},
        {"dc:title wins", R"("titles": "Other", "dc:title": "Sepal length")", "Sepal length", nullptr},
        {"not a text", R"("titles": 5)", "", "\"titles\" must be a text or a list of texts"},
        {"an empty list", R"("titles": [])", "", "\"titles\" must be a text or a list of texts"},
        {"a list of numbers", R"("titles": [1, 2])", "", "\"titles\" must be a text or a list of texts"},
        {"too long", R"("titles": ")" + long_title + "\"", "", "the first of at most 256 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Message error;
        const std::optional<TableMeta> meta = parse_sidecar(one_column(c.members), "t.json", error);
        if (c.error != nullptr) {
            ASSERT_FALSE(meta.has_value());
            EXPECT_EQ(error.number, kMsgSidecarColumnValue);
            ASSERT_EQ(error.inserts.size(), 4u);
            EXPECT_NE(error.inserts[3].find(c.error), std::string::npos) << error.inserts[3];
            continue;
        }
        ASSERT_TRUE(meta.has_value()) << (error.inserts.empty() ? "" : error.inserts.back());
        ASSERT_EQ(meta->columns.size(), 1u);
        EXPECT_EQ(meta->columns[0].label, c.label);
    }
}

TEST(SidecarLabels, WrittenLabelsReadBackFromEitherMember) {
    TableMeta meta;
    meta.columns = {{"SL", true, 8, "Sepal length", {}, {}}, {"Species", false, 10, "", {}, {}}};
    const std::string text = sidecar_text(meta, "iris.csv");
    EXPECT_NE(text.find(R"("dc:title": "Sepal length")"), std::string::npos) << text;
    Message error;
    const std::optional<TableMeta> back = parse_sidecar(text, "t.json", error);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->columns[0].label, "Sepal length");
    EXPECT_EQ(back->columns[1].label, "");

    // Without "dc:title", what is written as "titles" alone gives the same labels.
    std::string titles_only = text;
    const size_t at = titles_only.find(R"("dc:title": "Sepal length",)");
    ASSERT_NE(at, std::string::npos) << text;
    titles_only.erase(at, std::string(R"("dc:title": "Sepal length",)").size());
    const std::optional<TableMeta> from_titles = parse_sidecar(titles_only, "t.json", error);
    ASSERT_TRUE(from_titles.has_value()) << titles_only;
    EXPECT_EQ(from_titles->columns[0].label, "Sepal length");
    EXPECT_EQ(from_titles->columns[1].label, "");
}

// A column's name is a variable's, 1 to 32 characters; what parses is written again and parses
// again with the same columns (a 300-character name once parsed, and its title did not).
TEST(SidecarNames, OnlyVariableNamesAreTakenAndTheyReadBackWritten) {
    const struct {
        std::string name;
        bool taken;
    } cases[] = {{"x", true}, {std::string(32, 'n'), true}, {std::string(33, 'n'), false},
                 {std::string(300, 'n'), false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        Message error;
        const std::optional<TableMeta> meta = parse_sidecar(
            R"({"tableSchema": {"columns": [{"name": ")" + c.name + R"(", "zol:format": "$5."}]}})", "t.json", error);
        if (!c.taken) {
            ASSERT_FALSE(meta.has_value());
            EXPECT_EQ(error.number, kMsgSidecarColumnValue);
            ASSERT_EQ(error.inserts.size(), 4u);
            EXPECT_NE(error.inserts[3].find("\"name\" must have 1 to 32 characters"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(meta.has_value()) << (error.inserts.empty() ? "" : error.inserts.back());
        const std::optional<TableMeta> again = parse_sidecar(sidecar_text(*meta, "t.csv"), "again", error);
        ASSERT_TRUE(again.has_value()) << (error.inserts.empty() ? "" : error.inserts.back());
        ASSERT_EQ(again->columns.size(), 1u);
        EXPECT_EQ(again->columns[0].name, c.name);
        EXPECT_EQ(again->columns[0].label, "");
    }
}

// The metadata form allows only @base and @language in a context object, and names every
// property it does not define by an absolute URL (or a prefix of its own context, as dc:).
TEST(SidecarForm, ContextIsTheNamespaceAloneAndOwnPropertiesAreUrls) {
    TableMeta meta;
    meta.label = "Iris";
    meta.type = "COV";
    meta.columns = {{"SL", true, 8, "Sepal length", *parse_format("8.2"), *parse_format("8.")},
                    {"Species", false, 10, "", *parse_format("$10."), {}}};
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
