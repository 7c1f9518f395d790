// The recorder of the output system (see recorder.h).
#include "zol/recorder.h"

#include <stdexcept>

#include "zol/render_number.h"

namespace zol {

namespace {

// Strips only spaces, not tabs, so that row labels padded with blanks still match: "  Mean " and
// "Mean" both trim to "Mean".
std::string_view trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

// Linear search by exact name; the first property of that name wins, and null comes back when
// there is none.
const Property* find_property(const std::vector<Property>& properties, std::string_view name) {
    for (const Property& p : properties)
        if (p.name == name) return &p;
    return nullptr;
}

}  // namespace

// A cell that is not a number is never missing and gives 0; a number reports whatever missing_kind
// makes of it.
char Cell::missing() const { return is_number() ? missing_kind(number) : 0; }

const Property* Column::property(std::string_view name) const { return find_property(properties, name); }

const Property* Table::property(std::string_view name) const { return find_property(properties, name); }

// Exact, case-sensitive name match; the first column of that name wins, and -1 means none.
int Table::column_index(std::string_view name) const {
    for (size_t i = 0; i < columns.size(); ++i)
        if (columns[i].name == name) return static_cast<int>(i);
    return -1;
}

// Looks only at each row's first cell and skips rows that are empty or start with a number; both
// sides are trimmed, and the first match wins.
int Table::row_index(std::string_view label) const {
    for (size_t r = 0; r < rows.size(); ++r)
        if (!rows[r].empty() && rows[r][0].is_text() && trim(rows[r][0].text) == trim(label))
            return static_cast<int>(r);
    return -1;
}

// The column is checked before the row, so an unknown column is what is reported even when the row
// is out of range too.
const Cell& Table::cell(size_t row, std::string_view column) const {
    int c = column_index(column);
    if (c < 0) throw std::out_of_range("table " + name + " has no column " + std::string(column));
    if (row >= rows.size()) throw std::out_of_range("table " + name + " has no row " + std::to_string(row));
    return rows[row][static_cast<size_t>(c)];
}

// Finds the column by name in `columns` but reads it from `second_rows`.
const Cell& Table::second(size_t row, std::string_view column) const {
    int c = column_index(column);
    if (c < 0) throw std::out_of_range("table " + name + " has no column " + std::string(column));
    if (row >= second_rows.size())
        throw std::out_of_range("table " + name + " has no second row " + std::to_string(row));
    return second_rows[row][static_cast<size_t>(c)];
}

double Table::number(size_t row, std::string_view column) const {
    const Cell& c = cell(row, column);
    if (!c.is_number()) throw std::out_of_range("cell of " + std::string(column) + " is not a number");
    return c.number;
}

std::string Table::text(size_t row, std::string_view column) const {
    const Cell& c = cell(row, column);
    if (c.is_number()) throw std::out_of_range("cell of " + std::string(column) + " is not a text");
    return c.text;
}

// Takes one value for each row through number, so the first row whose cell is not a number throws.
std::vector<double> Table::column_numbers(std::string_view column) const {
    std::vector<double> values;
    for (size_t r = 0; r < rows.size(); ++r) values.push_back(number(r, column));
    return values;
}

const Attribute* MethodCall::attribute(uint16_t id) const {
    for (const Attribute& a : attributes)
        if (a.id == id) return &a;
    return nullptr;
}

std::vector<uint32_t> Recorder::methods() const {
    std::vector<uint32_t> ids;
    for (const MethodCall& call : calls_) ids.push_back(call.method);
    return ids;
}

// The countdown runs only on tables whose name matches: occurrence 1 skips the first such table
// and returns the second.
const Table* Recorder::find(std::string_view name, size_t occurrence) const {
    for (const Table& table : tables_)
        if (table.name == name && occurrence-- == 0) return &table;
    return nullptr;
}

const Table& Recorder::table(std::string_view name, size_t occurrence) const {
    const Table* found = find(name, occurrence);
    if (found == nullptr) throw std::out_of_range("no table " + std::string(name) + " was output");
    return *found;
}

size_t Recorder::count(std::string_view name) const {
    size_t n = 0;
    for (const Table& table : tables_) n += table.name == name ? 1 : 0;
    return n;
}

// Empties the calls, tables and notes together, so methods, find and count start afresh.
void Recorder::clear() {
    calls_.clear();
    tables_.clear();
    notes_.clear();
}

}  // namespace zol
