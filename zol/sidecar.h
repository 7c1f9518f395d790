// The metadata sidecar of a data set, `member.csv-metadata.json`, in the W3C "CSV on the Web"
// metadata form. Read when a data set is opened (optional for inputs), written for every
// output data set so that it reads back with the same descriptors.
//
//   {
//     "@context": "http://www.w3.org/ns/csvw",
//     "url": "member.csv",
//     "dc:title": "data set label",
//     "urn:zol:type": "COV",
//     "tableSchema": {"null": ["", ".", ".A", ..., ".Z", "._"], "columns": [
//       {"name": "X", "titles": "X", "datatype": "number", "dc:title": "label",
//        "urn:zol:format": "8.2", "urn:zol:informat": "8."},
//       {"titles": "_TYPE_", "datatype": {"base": "string", "maxLength": 12}, "null": ""}
//     ]}
//   }
//
// A column is numeric with datatype "number", "double", "float", "decimal" or "integer"
// (values are 8-byte doubles whatever the name), character with "string" (length: maxLength,
// or the longest value when absent). "dc:title", "urn:zol:format" and "urn:zol:informat" are
// optional.
//
// Names: a column describes the CSV column whose header is its "name" or one of its "titles"
// ("titles" is a text, a list of texts, or an object of languages holding either), case
// aside, and the variable takes the header's name; a column needs one of the two. The form
// allows as "name" only ASCII letters, digits, "_", %-escapes and single dots between them,
// and never a leading "_" (it reserves those), so "name" is written only for a variable
// whose name obeys that rule, and "titles" always holds the variable's name alone. Sidecars
// written before gave every column a "name" and the label as the first title; they read
// with the same names and labels.
//
// A column's label is its "dc:title", else its first title unless that is only the header's
// name. "null" names the texts of missing values, written for readers that go by the
// sidecar: on the table schema the numeric ones (the CSV holds the ordinary missing value as
// an empty field, the special ones as ".A" to ".Z" and "._"), on a character column only the
// empty text; it is not read (the CSV reader knows these texts). "urn:zol:type" is read
// without regard to case and kept in upper case.
//
// Our own properties have absolute-URL names, as the metadata form requires of properties it
// does not define; its context is the namespace alone. Sidecars written before named them
// "zol:type", "zol:format" and "zol:informat" (with a "zol" prefix in the context, which the
// form does not allow); those names are read too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zol/datasets_messages.h"
#include "zol/formats.h"

namespace zol {

// A data set's sidecar is the file beside its CSV file named as the CSV file followed by this.
inline constexpr std::string_view kSidecarSuffix = "-metadata.json";

inline std::string sidecar_path_of(const std::string& csv_path) { return csv_path + std::string(kSidecarSuffix); }

struct ColumnMeta {
    std::string name;       // read: the "name" given ("" when none) until fitted to the header
    bool numeric = true;
    int length = 0;         // character: bytes, 0 = the longest value; numeric: 8
    std::string label;      // at most 256 characters; read: "dc:title" until fitted to the header
    Format format;
    Format informat;
    std::vector<std::string> titles;  // read: every title, in order; not written
};

struct TableMeta {
    std::string label;      // data set label, at most 256 characters
    std::string type;       // TYPE, at most 8 characters
    std::vector<ColumnMeta> columns;
};

// Parses the sidecar text. On failure returns nothing and fills `error` (path is the
// sidecar's name for the message).
std::optional<TableMeta> parse_sidecar(const std::string& text, const std::string& path, Message& error);

// Fits a column read from a sidecar to the CSV header's name `header`: false, with nothing
// changed, when the header is neither its name nor one of its titles. Otherwise the column
// takes the header's name, and its first title becomes its label when it has no "dc:title"
// and that title is not only the header's name.
bool fit_to_header(ColumnMeta& column, std::string_view header);

// The names a column read from a sidecar is known by, for a message: its name and its
// titles, each once, joined by " or ".
std::string known_names(const ColumnMeta& column);

// The sidecar text of a data set whose CSV file is named `csv_name`.
std::string sidecar_text(const TableMeta& meta, const std::string& csv_name);

}  // namespace zol
