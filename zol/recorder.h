// The recorder: what the module sent to the output system, kept for tests. It holds the
// sequence of method calls (with their decoded attributes), every table as it was output (as
// cells, before any layout), and every note and text block. Tests of later issues check table
// contents through it, so they do not depend on the listing's layout:
//
//     zol::Recorder& rec = host.find<zol::Output>()->recorder();   // zol/output_component.h
//     const zol::Table& dist = rec.table("Dist");                  // first table of that name
//     EXPECT_NEAR(dist.number(dist.row_index("Setosa"), "Versicolor"), 89.864, 1e-3);
//     EXPECT_EQ(rec.table("ErrorResub").cell(1, "Total").missing(), '_');  // the blank cell
//
// Tables are named by attribute 138 (the table name, e.g. "ClassifiedResub", "PCov"), cells
// are found by row index and column name; row_index looks a row up by its first column.
// The recorder keeps everything of the run until clear(); Table::step tells the step.
//
// The model: a Table has columns and rows of cells. A data table's columns are those the
// module defined (method 338), its rows those it added (329) up to the output (428). A matrix
// table (method 388, and the matrix objects filled by method 462) becomes a table whose first
// columns are its row labels ("Row" for names and "Label" for labels, or the class variable's
// name), followed by one numeric column per matrix column, named by the column names the module
// gave; a two-fill matrix object keeps its second values in `second_rows`, cell for cell.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zol {

// A cell or an attribute value.
struct Cell {
    enum class Kind { kEmpty, kNumber, kText };
    Kind kind = Kind::kEmpty;
    double number = 0;  // kNumber; may be a missing value (a NaN)
    std::string text;   // kText; character fields without their trailing blanks

    static Cell of_number(double v) { return {Kind::kNumber, v, {}}; }
    static Cell of_text(std::string t) { return {Kind::kText, 0, std::move(t)}; }
    bool is_number() const { return kind == Kind::kNumber; }
    bool is_text() const { return kind == Kind::kText; }
    bool is_empty() const { return kind == Kind::kEmpty; }
    // The missing kind of a number cell (zol::missing_kind: '.', '_' for the no-test value,
    // 'I' for no finite value, other letters), 0 for a number or a text.
    char missing() const;
};

// A dynamic variable (a 311 name / 287 value pair).
struct Property {
    std::string name;
    Cell value;  // integers and characters as numbers, text handles and texts as texts
    int64_t integer() const { return value.is_number() ? static_cast<int64_t>(value.number) : 0; }
};

// Column kinds (attribute 103).
inline constexpr int32_t kColumnInt = 3;      // also 4
inline constexpr int32_t kColumnDouble = 5;
inline constexpr int32_t kColumnChar = 6;     // a character field
inline constexpr int32_t kColumnHandle = 66;  // a text handle cell
inline constexpr int32_t kColumnLabel = -1;   // a row-label column of a matrix table

struct Column {
    std::string name;             // 138, or 339 when there is no 138
    std::string label;            // 296
    int32_t kind = kColumnDouble;  // kColumn*
    int32_t width = 0;            // 272 (or 289 for a character field); 0 when not given
    int32_t decimals = -1;        // 270; -1 when not given
    std::string format;           // 340, "w.d"
    std::string template_column;  // 339 of a data column ("Level", "Posterior", ...)
    std::vector<Property> properties;

    bool is_text() const { return kind == kColumnChar || kind == kColumnHandle || kind == kColumnLabel; }
    const Property* property(std::string_view name) const;
};

// A text printed below a table (attribute 378 of method 428).
struct TableNote {
    std::string text;        // lines separated by '\n'
    int32_t wrap_width = 0;  // from the text's format ("%H.Wa"); 0: the line size
    int32_t hang = 0;        // blanks before continuation lines of a wrapped line
};

struct Table {
    int step = 0;                  // 1-based step of the run
    std::string kind;              // "data", "matrix" (method 388) or "matrix object"
    std::string name;              // 138
    std::string template_path;     // "Quan.Taxomap.Dist", ...
    std::string label;             // 296
    std::string label2;            // 310
    std::string heading;           // 267
    std::vector<std::string> titles;  // title lines in force (line 1 first, empty lines kept)
    std::string by_line;           // the BY line in force
    std::string group;             // open groups, outermost first, joined with '/'
    std::vector<Property> properties;  // the template's dynamic variables
    std::vector<Column> columns;
    std::vector<std::vector<Cell>> rows;
    std::vector<std::vector<Cell>> second_rows;  // two-fill matrix objects only
    std::string second_name;       // 471 of the second fill ("P")
    int32_t decimals = -1;         // 393 of a matrix table or the first fill; -1 when not given
    int32_t second_decimals = -1;  // 393 of the second fill
    std::vector<TableNote> notes;  // texts printed below the table

    const Property* property(std::string_view name) const;
    int column_index(std::string_view name) const;  // -1 when absent
    // The first row whose first column shows `label` (blanks around it ignored); -1 when none.
    int row_index(std::string_view label) const;
    // Checked access: throws std::out_of_range for an unknown column or row.
    const Cell& cell(size_t row, std::string_view column) const;
    const Cell& second(size_t row, std::string_view column) const;
    double number(size_t row, std::string_view column) const;  // throws unless a number cell
    std::string text(size_t row, std::string_view column) const;  // throws unless a text cell
    std::vector<double> column_numbers(std::string_view column) const;
};

// An attribute of a method call as the recorder keeps it.
struct Attribute {
    uint16_t id = 0;
    uint16_t type = 0;
    Cell value;  // numbers for types 1 (the character code), 3 and 13; texts for 20 and 66;
                 // for pointers and objects the text "null", "pointer" or the object's kind
};

inline constexpr uint32_t kEndRoutineCall = 0;  // method id recorded for a direct end routine

struct MethodCall {
    std::string target;       // "manager", "output", "table", "matrix", "group", "text block", "template"
    std::string target_name;  // the table, group or block name, when it has one
    uint32_t method = 0;      // method id, or kEndRoutineCall
    std::vector<Attribute> attributes;
    int32_t result = 0;

    const Attribute* attribute(uint16_t id) const;
};

struct Note {
    std::string name;   // 138 ("" for a text block)
    std::string text;   // lines separated by '\n'
    char alignment = 0; // 273
    std::string style;  // the style region in force ("MONOSPACE", ...)
};

class Recorder {
public:
    void record_call(MethodCall call) { calls_.push_back(std::move(call)); }
    void record_table(Table table) { tables_.push_back(std::move(table)); }
    void record_note(Note note) { notes_.push_back(std::move(note)); }

    const std::vector<MethodCall>& calls() const { return calls_; }
    std::vector<uint32_t> methods() const;  // method ids in the order sent
    const std::vector<Table>& tables() const { return tables_; }
    const std::vector<Note>& notes() const { return notes_; }
    // Occurrence `occurrence` (0 = first) of the table `name`; null when there is none.
    const Table* find(std::string_view name, size_t occurrence = 0) const;
    // The same, throwing std::out_of_range when there is none.
    const Table& table(std::string_view name, size_t occurrence = 0) const;
    size_t count(std::string_view name) const;
    void clear();

private:
    std::vector<MethodCall> calls_;
    std::vector<Table> tables_;
    std::vector<Note> notes_;
};

}  // namespace zol
