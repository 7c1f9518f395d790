// Reading and writing the CSV-on-the-Web metadata sidecar; the form is in zol/sidecar.h.
#include "zol/sidecar.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "host/zol_abi.h"
#include "zol/csv.h"
#include "zol/datasets_names.h"

namespace zol {

namespace {

using nlohmann::json;

// The bound of a label as the sidecar errors state it.
std::string label_limit() { return "at most " + std::to_string(kMaxLabelLength) + " characters"; }

// Our own properties' names: "urn:zol:type", or "zol:type" as sidecars written before had it.
constexpr std::string_view kPropertyBase = "urn:zol:";
constexpr std::string_view kOldPropertyPrefix = "zol:";

std::string property_name(std::string_view name) { return std::string(kPropertyBase) + std::string(name); }

// Our property `name` of an object, under its URL or its old prefixed name; end() when absent.
json::const_iterator find_property(const json& object, std::string_view name) {
    const auto found = object.find(property_name(name));
    return found != object.end() ? found : object.find(std::string(kOldPropertyPrefix) + std::string(name));
}

bool numeric_datatype(const std::string& base) {
    return base == "number" || base == "double" || base == "float" || base == "decimal" || base == "integer";
}

// The texts of a "titles" value: a text, a list of texts, or an object of languages, each
// with a text or a list of texts. Nothing when it is none of these, or holds no text.
std::optional<std::vector<std::string>> title_texts(const json& titles) {
    std::vector<std::string> texts;
    auto add = [&texts](const json& t) {
        if (t.is_string()) {
            texts.push_back(t.get<std::string>());
            return true;
        }
        if (!t.is_array()) return false;
        for (const json& item : t) {
            if (!item.is_string()) return false;
            texts.push_back(item.get<std::string>());
        }
        return true;
    };
    if (titles.is_object()) {
        for (const auto& [language, t] : titles.items()) {
            if (!add(t)) return std::nullopt;
        }
    } else if (!add(titles)) {
        return std::nullopt;
    }
    if (texts.empty()) return std::nullopt;
    return texts;
}

// Fills one column's names from its JSON object; returns what is wrong, or an empty text.
std::string read_names(const json& j, ColumnMeta& column) {
    const auto name = j.find("name");
    const auto titles = j.find("titles");
    if (name == j.end() && titles == j.end()) return "it has neither \"name\" nor \"titles\"";
    if (name != j.end()) {
        // Only a variable's name (1 to 32 characters) can be the header's; the writer gives it
        // as the column's title too, which must read back.
        if (!name->is_string() || name->get<std::string>().empty() || name->get<std::string>().size() > kMaxNameLength) {
            return "\"name\" must have 1 to " + std::to_string(kMaxNameLength) + " characters";
        }
        column.name = name->get<std::string>();
    }
    if (titles != j.end()) {
        std::optional<std::vector<std::string>> texts = title_texts(*titles);
        if (!texts || texts->front().size() > kMaxLabelLength) {
            return "\"titles\" must be a text or a list of texts, the first of " + label_limit();
        }
        column.titles = std::move(*texts);
    }
    return "";
}

// Fills one column from its JSON object; returns what is wrong, or an empty text.
std::string read_column(const json& j, ColumnMeta& column) {
    if (!j.is_object()) return "the column is not a JSON object";
    if (std::string wrong = read_names(j, column); !wrong.empty()) return wrong;
    const auto datatype = j.find("datatype");
    std::string base = "string";
    if (datatype != j.end()) {
        if (datatype->is_string()) {
            base = datatype->get<std::string>();
        } else if (datatype->is_object() && datatype->contains("base") && (*datatype)["base"].is_string()) {
            base = (*datatype)["base"].get<std::string>();
            if (datatype->contains("maxLength")) {
                const json& max = (*datatype)["maxLength"];
                if (!max.is_number_integer() || max.get<int64_t>() < 1 || max.get<int64_t>() > kMaxCharLength) {
                    return "\"maxLength\" must be a whole number from 1 to 32767";
                }
                column.length = max.get<int>();
            }
        } else {
            return "\"datatype\" must be a name or an object with \"base\"";
        }
    }
    column.numeric = numeric_datatype(base);
    if (!column.numeric && base != "string") return "datatype \"" + base + "\" is neither a number nor a string";
    if (column.numeric) column.length = 8;
    if (const auto label = j.find("dc:title"); label != j.end()) {
        if (!label->is_string() || label->get<std::string>().size() > kMaxLabelLength) {
            return "\"dc:title\" must be a text of " + label_limit();
        }
        column.label = label->get<std::string>();
    }
    for (const auto& [key, target] : {std::pair{"format", &column.format}, {"informat", &column.informat}}) {
        const auto value = find_property(j, key);
        if (value == j.end()) continue;
        const auto format = value->is_string() ? parse_format(value->get<std::string>()) : std::nullopt;
        if (!format || (format->kind == Format::Char) == column.numeric) {
            return "\"" + property_name(key) + "\" is not a format of a " + (column.numeric ? "numeric" : "character") +
                   " variable (w., w.d, BESTw. or $w.)";
        }
        *target = *format;
    }
    return "";
}

}  // namespace

namespace {

// The reason of a JSON library exception without its "[json.exception.name.id] " tag; a parse
// error names the byte where it was found.
std::string json_failure(const json::exception& e) {
    std::string what = e.what();
    if (const size_t tag = what.find("] "); what.starts_with("[json.exception.") && tag != std::string::npos) what.erase(0, tag + 2);
    if (const auto* parse = dynamic_cast<const json::parse_error*>(&e)) {
        if (const size_t reason = what.find(": "); what.starts_with("parse error") && reason != std::string::npos) what.erase(0, reason + 2);
        return "byte " + std::to_string(parse->byte) + ": " + what;
    }
    return what;
}

std::optional<TableMeta> read_sidecar(const json& doc, const std::string& path, Message& error) {
    auto structure = [&](const std::string& what) {
        error = {kMsgSidecarStructure, {path, what}};
        return std::nullopt;
    };
    if (!doc.is_object()) return structure("the metadata is not a JSON object");
    TableMeta meta;
    if (const auto label = doc.find("dc:title"); label != doc.end()) {
        if (!label->is_string() || label->get<std::string>().size() > kMaxLabelLength) {
            return structure("\"dc:title\" must be a text of " + label_limit());
        }
        meta.label = label->get<std::string>();
    }
    if (const auto type = find_property(doc, "type"); type != doc.end()) {
        if (!type->is_string() || type->get<std::string>().size() > 8) {
            return structure("\"" + property_name("type") + "\" must be a text of at most 8 characters");
        }
        // The TYPE is read without regard to case ("cov" is COV): the module compares it
        // exactly, in upper case.
        meta.type = upper_name(type->get<std::string>());
    }
    const auto schema = doc.find("tableSchema");
    const json* columns = nullptr;
    if (schema != doc.end() && schema->is_object()) {
        if (const auto found = schema->find("columns"); found != schema->end()) columns = &*found;
    }
    if (columns == nullptr || !columns->is_array()) {
        return structure("\"tableSchema\" with a \"columns\" list is missing");
    }
    int number = 0;
    for (const json& j : *columns) {
        ++number;
        ColumnMeta column;
        if (const std::string wrong = read_column(j, column); !wrong.empty()) {
            const std::string names = known_names(column);
            error = {kMsgSidecarColumnValue, {path, std::to_string(number), names.empty() ? "no name" : names, wrong}};
            return std::nullopt;
        }
        meta.columns.push_back(std::move(column));
    }
    return meta;
}

// The offset of the first escaped NUL (\u0000) in a JSON text, or npos. Backslashes only
// occur inside strings in valid JSON, so an escape is a backslash after an even number of them.
size_t escaped_nul(std::string_view text) {
    for (size_t at = text.find("\\u0000"); at != std::string_view::npos; at = text.find("\\u0000", at + 1)) {
        size_t before = 0;
        while (before < at && text[at - 1 - before] == '\\') ++before;
        if (before % 2 == 0) return at;
    }
    return std::string_view::npos;
}

}  // namespace

// Every exception of the JSON library, while parsing (a syntax error, a number out of the
// double range) or while reading the document, becomes message kMsgSidecarSyntax. A NUL in
// a text, which no name, label or format may hold, is refused where it stands.
std::optional<TableMeta> parse_sidecar(const std::string& text, const std::string& path, Message& error) {
    if (const size_t nul = escaped_nul(text); nul != std::string_view::npos) {
        const csv::Position at = csv::position_of(text, nul);
        error = {kMsgCsvNulByte, {path, std::to_string(at.line), std::to_string(at.column)}};
        return std::nullopt;
    }
    try {
        return read_sidecar(json::parse(text), path, error);
    } catch (const json::exception& e) {
        error = {kMsgSidecarSyntax, {path, json_failure(e)}};
        return std::nullopt;
    }
}

bool fit_to_header(ColumnMeta& column, std::string_view header) {
    const auto names_header = [header](const std::string& name) { return same_name(name, header); };
    if (!names_header(column.name) && std::none_of(column.titles.begin(), column.titles.end(), names_header)) return false;
    column.name = std::string(header);
    if (column.label.empty() && !column.titles.empty() && !names_header(column.titles.front())) {
        column.label = column.titles.front();
    }
    return true;
}

std::string known_names(const ColumnMeta& column) {
    std::vector<std::string> names;
    if (!column.name.empty()) names.push_back(column.name);
    for (const std::string& title : column.titles) {
        const auto same = [&title](const std::string& name) { return same_name(name, title); };
        if (std::none_of(names.begin(), names.end(), same)) names.push_back(title);
    }
    std::string text;
    for (const std::string& name : names) text += (text.empty() ? "" : " or ") + name;
    return text;
}

namespace {

// Whether the metadata form allows `name` as a column's "name": a variable name of a URI
// template (ASCII letters, digits, "_" and %-escapes, with single dots between them) that
// does not begin with "_", which the form reserves for its own use.
bool form_column_name(std::string_view name) {
    const auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
    if (name.empty() || name.front() == '_') return false;
    bool after_char = false;  // a dot may follow a character and must be followed by one
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '.') {
            if (!after_char) return false;
            after_char = false;
            continue;
        }
        if (c == '%') {
            if (i + 2 >= name.size() || !hex(name[i + 1]) || !hex(name[i + 2])) return false;
            i += 2;
        } else if (!(c >= 'A' && c <= 'Z') && !(c >= 'a' && c <= 'z') && !(c >= '0' && c <= '9') && c != '_') {
            return false;
        }
        after_char = true;
    }
    return after_char;
}

// The texts of a numeric missing value: the empty field written for the ordinary one, "."
// read as it too, and the special missing values.
json null_tokens() {
    json tokens = json::array({"", "."});
    for (char kind = 'A'; kind <= 'Z'; ++kind) tokens.push_back(std::string{'.', kind});
    tokens.push_back("._");
    return tokens;
}

}  // namespace

std::string sidecar_text(const TableMeta& meta, const std::string& csv_name) {
    json columns = json::array();
    for (const ColumnMeta& c : meta.columns) {
        // The title matches the header for readers that go by the form; the label is
        // "dc:title" alone.
        json column = {{"titles", c.name}};
        if (form_column_name(c.name)) column["name"] = c.name;
        if (c.numeric) {
            column["datatype"] = "number";
        } else {
            column["datatype"] = {{"base", "string"}};
            if (c.length > 0) column["datatype"]["maxLength"] = c.length;  // 0: the longest value
            column["null"] = "";  // a "." is a character value like any other
        }
        if (!c.label.empty()) column["dc:title"] = c.label;
        if (c.format.kind != Format::None) column[property_name("format")] = format_text(c.format);
        if (c.informat.kind != Format::None) column[property_name("informat")] = format_text(c.informat);
        columns.push_back(std::move(column));
    }
    json doc = {{"@context", "http://www.w3.org/ns/csvw"}, {"url", csv_name}};
    if (!meta.label.empty()) doc["dc:title"] = meta.label;
    if (!meta.type.empty()) doc[property_name("type")] = meta.type;
    doc["tableSchema"] = {{"null", null_tokens()}, {"columns", std::move(columns)}};
    return doc.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

}  // namespace zol
