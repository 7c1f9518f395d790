// The CSV and sidecar text of a small data set a test writes into a library:
//
//     auto d = zol::test::data_set_text("a", "c$,x,y", {"A,1,2", "B,3,4"}, "COV");
//     // d.csv goes to a.csv, d.sidecar to a.csv-metadata.json
//
// `columns` names the variables, a trailing '$' for a character one; `type` is the data set's
// TYPE ("" none); `extra` gives per variable more members of its sidecar column (JSON text,
// e.g. "\"urn:zol:format\": \"$8.\"").
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace zol::test {

struct DataSetText {
    std::string csv;
    std::string sidecar;
};

inline DataSetText data_set_text(const std::string& member, const std::string& columns,
                                 const std::vector<std::string>& rows, const std::string& type = "",
                                 const std::map<std::string, std::string>& extra = {}) {
    std::ostringstream csv, meta;
    meta << "{\"url\": \"" << member << ".csv\",";
    if (!type.empty()) meta << "\"urn:zol:type\": \"" << type << "\",";
    meta << "\"tableSchema\": {\"columns\": [";
    std::stringstream names(columns);
    std::string column;
    for (int i = 0; std::getline(names, column, ','); ++i) {
        const bool character = !column.empty() && column.back() == '$';
        if (character) column.pop_back();
        csv << (i ? "," : "") << column;
        meta << (i ? "," : "") << "{\"name\": \"" << column << "\", \"datatype\": \""
             << (character ? "string" : "number") << "\"";
        if (auto e = extra.find(column); e != extra.end()) meta << "," << e->second;
        meta << "}";
    }
    meta << "]}}";
    csv << "\n";
    for (const std::string& row : rows) csv << row << "\n";
    return {csv.str(), meta.str()};
}

}  // namespace zol::test
