// The sidecar of every kind of output data set, and the example's, obeys the rules of the CSV
// on the Web metadata form for a table description, checked here by our own reading of them:
//   - "@context" is the form's namespace, "url" names the CSV file beside the sidecar;
//   - every property is one of the form's for its place or a common property (a prefixed
//     name or an absolute URL); "null" is a text or a list of texts;
//   - one column per CSV column; a column's "name", where there is one, is a URI-template
//     variable name (ASCII letters, digits, "_", %-escapes, single dots between them) that
//     does not begin with "_"; "titles" is a natural-language property; the CSV header is
//     the column's name or one of its titles;
//   - a datatype has a built-in base and a "maxLength" that is a whole number, not negative.
// Beyond the form: our writer gives "name" exactly where the variable's name may be one, and
// the variable's name alone as the title. The outputs come of a labelled input whose names
// and class levels (under VALIDVARNAME=ANY) begin with "_" or hold other characters.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace {

using nlohmann::json;

const std::set<std::string> kTableProperties = {"url", "tableSchema", "notes", "dialect", "transformations",
                                                "tableDirection", "suppressOutput", "@id", "@type", "@context"};
const std::set<std::string> kSchemaProperties = {"columns", "foreignKeys", "primaryKey", "rowTitles", "@id", "@type"};
const std::set<std::string> kColumnProperties = {"name", "suppressOutput", "titles", "virtual", "@id", "@type"};
// The properties every description may hold and its parts inherit.
const std::set<std::string> kInherited = {"aboutUrl", "datatype", "default", "lang", "null", "ordered",
                                          "propertyUrl", "required", "separator", "textDirection", "valueUrl"};
const std::set<std::string> kBuiltInTypes = {
    "anyAtomicType", "anyURI", "base64Binary", "boolean", "date", "dateTime", "dateTimeStamp", "decimal",
    "integer", "long", "int", "short", "byte", "nonNegativeInteger", "positiveInteger", "unsignedLong",
    "unsignedInt", "unsignedShort", "unsignedByte", "nonPositiveInteger", "negativeInteger", "double",
    "duration", "dayTimeDuration", "yearMonthDuration", "float", "gDay", "gMonth", "gMonthDay", "gYear",
    "gYearMonth", "hexBinary", "QName", "string", "normalizedString", "token", "language", "Name", "NMTOKEN",
    "xml", "html", "json", "time", "number", "binary", "datetime", "any"};

const std::regex kVariableName(R"(^(?:[A-Za-z0-9_]|%[0-9A-Fa-f]{2})(?:\.?(?:[A-Za-z0-9_]|%[0-9A-Fa-f]{2}))*$)");

bool form_name(const std::string& name) { return name[0] != '_' && std::regex_match(name, kVariableName); }

// A common property: a prefixed name or an absolute URL, both a scheme-like word and a colon.
bool common_property(const std::string& key) { return std::regex_search(key, std::regex("^[A-Za-z][A-Za-z0-9+.-]*:")); }

bool texts(const json& value) {
    if (value.is_string()) return true;
    if (!value.is_array()) return false;
    for (const json& v : value)
        if (!v.is_string()) return false;
    return true;
}

// The texts of a natural-language property; nothing when it is not one.
std::optional<std::vector<std::string>> natural_language(const json& value) {
    std::vector<std::string> all;
    auto add = [&all](const json& v) {
        if (!texts(v)) return false;
        if (v.is_string()) {
            all.push_back(v);
        } else {
            for (const json& t : v) all.push_back(t);
        }
        return true;
    };
    if (value.is_object()) {
        for (const auto& [language, v] : value.items())
            if (!add(v)) return std::nullopt;
    } else if (!add(value)) {
        return std::nullopt;
    }
    return all;
}

void add_unknown(const json& object, const std::set<std::string>& allowed, const std::string& where,
                 std::vector<std::string>& faults) {
    for (const auto& [key, value] : object.items()) {
        if (!allowed.contains(key) && !kInherited.contains(key) && !common_property(key))
            faults.push_back(where + ": property " + key + " is not allowed");
    }
}

void add_null_fault(const json& object, const std::string& where, std::vector<std::string>& faults) {
    if (object.contains("null") && !texts(object["null"])) faults.push_back(where + ": null is not texts");
}

// What the column of header `header` breaks of the form, and of our writer's rules.
void add_column_faults(const json& column, const std::string& header, const std::string& where,
                       std::vector<std::string>& faults) {
    add_unknown(column, kColumnProperties, where, faults);
    add_null_fault(column, where, faults);
    std::vector<std::string> names;
    if (column.contains("name")) {
        if (!column["name"].is_string() || !form_name(column["name"])) {
            faults.push_back(where + ": name " + column["name"].dump() + " is not a name of the form");
        } else {
            names.push_back(column["name"]);
        }
    }
    if (column.contains("titles")) {
        const auto titles = natural_language(column["titles"]);
        if (!titles) faults.push_back(where + ": titles is not a natural-language property");
        if (titles) names.insert(names.end(), titles->begin(), titles->end());
    }
    if (std::find(names.begin(), names.end(), header) == names.end())
        faults.push_back(where + ": header " + header + " is neither its name nor one of its titles");
    if (column.contains("datatype")) {
        const json& type = column["datatype"];
        const json base = type.is_object() ? type.value("base", json("string")) : type;
        if (!base.is_string() || !kBuiltInTypes.contains(base.get<std::string>()))
            faults.push_back(where + ": datatype " + type.dump() + " has no built-in base");
        if (type.is_object() && type.contains("maxLength") &&
            !(type["maxLength"].is_number_integer() && type["maxLength"].get<int64_t>() >= 0))
            faults.push_back(where + ": maxLength is not a whole number from 0");
    }
    // Our writer: "name" where the form allows the variable's name, the name alone as title.
    if (column.contains("name") != form_name(header)) faults.push_back(where + ": name given or left out wrongly");
    if (column.value("titles", json()) != json(header)) faults.push_back(where + ": titles is not the name alone");
}

// What the sidecar at `path` breaks of the rules above; empty when it keeps them.
std::vector<std::string> form_faults(const std::string& path) {
    std::vector<std::string> faults;
    const json doc = json::parse(e2e::read_text(path));
    if (doc.value("@context", json()) != "http://www.w3.org/ns/csvw") faults.push_back("@context is not the form's");
    add_unknown(doc, kTableProperties, "table", faults);
    if (!doc.contains("url") || !doc["url"].is_string()) {
        faults.push_back("no url");
        return faults;
    }
    const std::filesystem::path csv = std::filesystem::path(path).parent_path() / doc["url"].get<std::string>();
    const e2e::Csv data = e2e::Csv::parse(e2e::read_text(csv));
    if (data.names.empty()) faults.push_back("url " + csv.string() + " names no CSV file with a header");
    const json schema = doc.value("tableSchema", json::object());
    add_unknown(schema, kSchemaProperties, "schema", faults);
    add_null_fault(schema, "schema", faults);
    const json columns = schema.value("columns", json::array());
    if (columns.size() != data.names.size()) {
        faults.push_back(std::to_string(columns.size()) + " columns for a header of " + std::to_string(data.names.size()));
        return faults;
    }
    for (size_t j = 0; j < columns.size(); ++j)
        add_column_faults(columns[j], data.names[j], "column " + std::to_string(j + 1), faults);
    return faults;
}

// iris with Species labelled and named levels Ä, versicolor and _virginica, and with the
// measurements named größe, Sepal width, PetalLength and PetalWidth.
void write_flowers(const e2e::Workspace& w) {
    const e2e::Csv iris = e2e::Csv::parse(e2e::read_text(ZOL_SOURCE_DIR "/examples/iris.csv"));
    const std::map<std::string, std::string> level = {{"setosa", "Ä"}, {"versicolor", "versicolor"}, {"virginica", "_virginica"}};
    std::vector<std::string> rows;
    for (const auto& r : iris.rows) rows.push_back(r[0] + "," + r[1] + "," + r[2] + "," + r[3] + "," + level.at(r[4]));
    w.data("flowers", "größe,Sepal width,PetalLength,PetalWidth,Species$", rows, "",
           {{"Species", R"("dc:title": "Kind of iris")"}, {"PetalLength", R"("dc:title": "Petal length in cm")"}});
}

TEST(OutputSidecars, EveryKindOfOutputAndTheExampleKeepTheRulesOfTheMetadataForm) {
    e2e::Workspace w;
    w.set("VALIDVARNAME", "ANY");
    write_flowers(w);
    const std::string model = "class Species; var 'größe'n 'Sepal width'n PetalLength PetalWidth; run;\n";
    const e2e::Run r = w.run(
        "proc taxomap data=flowers canonical noprint out=o outstat=s outcross=c outd=d testdata=flowers testout=t "
        "testoutd=td; " + model +
        "proc taxomap data=flowers pool=no noprint outstat=sq; " + model +
        "proc taxomap data=flowers pool=test noprint outstat=sm; " + model +
        "proc taxomap data=flowers method=npar k=3 noprint out=no outstat=ns outd=nd testdata=flowers "
        "testout=nt testoutd=ntd; " + model +
        "proc taxomap data=s testdata=flowers testout=st noprint; " + model);
    ASSERT_EQ(r.exit_status, 0) << r.log;
    const std::vector<std::string> outputs = {"o", "s", "c", "d", "t", "td", "sq", "sm", "no", "ns", "nd", "nt", "ntd", "st"};
    for (const std::string& member : outputs) {
        SCOPED_TRACE(member);
        EXPECT_EQ(form_faults(w.dir() + "/" + member + ".csv-metadata.json"), std::vector<std::string>{});
    }
    // The labels stay in dc:title (the first column of OUTSTAT= is the class variable).
    const json s = json::parse(e2e::read_text(w.dir() + "/s.csv-metadata.json"));
    EXPECT_EQ(s["tableSchema"]["columns"][0]["dc:title"], "Kind of iris");

    // The example's sidecar, written by hand as the writer would.
    EXPECT_EQ(form_faults(ZOL_SOURCE_DIR "/examples/iris_cov.csv-metadata.json"), std::vector<std::string>{});
}

}  // namespace
