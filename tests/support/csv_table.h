// Data sets and reference files read back as text cells, for tests that compare them with
// expected values: a header of names, then the rows, each padded to the header's width.
//
//     const zol::test::CsvTable t = zol::test::parse_csv(zol::test::read_text(path));
//     EXPECT_NEAR(t.number(0, "PetalLength"), 1.4, 1e-12);
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace zol::test {

struct CsvTable {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;

    int column(const std::string& name) const {
        for (size_t j = 0; j < names.size(); ++j)
            if (names[j] == name) return static_cast<int>(j);
        ADD_FAILURE() << "no column " << name;
        return 0;
    }
    const std::string& cell(size_t row, const std::string& name) const { return rows.at(row).at(column(name)); }
    // The cell as a number: empty, "." and "NA" are missing (NaN).
    double number(size_t row, const std::string& name) const {
        const std::string& text = cell(row, name);
        if (text.empty() || text == "." || text == "NA") return std::nan("");
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        EXPECT_EQ(*end, '\0') << "not a number: '" << text << "' in " << name;
        return value;
    }
};

// The cells of one CSV line; quotes group, carriage returns are dropped.
inline std::vector<std::string> split_csv_line(const std::string& line) {
    std::vector<std::string> cells;
    std::string cell;
    bool quoted = false;
    for (char ch : line) {
        if (ch == '"') {
            quoted = !quoted;
        } else if (ch == ',' && !quoted) {
            cells.push_back(cell);
            cell.clear();
        } else if (ch != '\r') {
            cell += ch;
        }
    }
    cells.push_back(cell);
    return cells;
}

inline CsvTable parse_csv(const std::string& text) {
    CsvTable t;
    std::istringstream in(text);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (line.empty() || line == "\r") continue;
        if (header) {
            t.names = split_csv_line(line);
            header = false;
        } else {
            t.rows.push_back(split_csv_line(line));
            t.rows.back().resize(t.names.size());
        }
    }
    return t;
}

}  // namespace zol::test
