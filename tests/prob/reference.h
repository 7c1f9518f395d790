// Reference tables for the distribution tests: CSV files under tests/reference/prob/, written
// by tests/reference/prob_reference.R (R), prob_reference.py and chisq_sweep_reference.py
// (mpmath), read here by column name. Also the relative-error measure the tests use.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace probref {

struct Table {
    std::map<std::string, size_t> column;
    std::vector<std::vector<double>> rows;

    double at(size_t row, const std::string& name) const { return rows[row][column.at(name)]; }
    size_t size() const { return rows.size(); }
};

inline Table load(const std::string& name) {
    Table t;
    std::ifstream in(std::string(ZOL_SOURCE_DIR) + "/tests/reference/prob/" + name);
    EXPECT_TRUE(in.good()) << "missing reference table " << name;
    std::string line;
    if (!std::getline(in, line)) return t;
    std::stringstream header(line);
    std::string cell;
    for (size_t i = 0; std::getline(header, cell, ','); ++i) t.column[cell] = i;
    while (std::getline(in, line)) {
        std::stringstream ss(line);
        std::vector<double> row;
        while (std::getline(ss, cell, ',')) row.push_back(std::strtod(cell.c_str(), nullptr));
        t.rows.push_back(row);
    }
    EXPECT_GT(t.rows.size(), 0u) << name;
    return t;
}

// True when v carries the bit pattern of the module's missing value.
inline bool is_module_missing(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits == 0xFFFFD10000000000ull;
}

// |got - ref| / max(|ref|, floor); 0 when both are equal (also both infinite). A floor of 1
// measures absolute error where a function crosses zero (log gamma near 1 and 2, log tails
// near 0).
inline double rel_err(double got, double ref, double floor = 0.0) {
    if (got == ref) return 0.0;
    if (std::isnan(got) || std::isnan(ref)) return INFINITY;
    return std::fabs(got - ref) / std::fmax(std::fabs(ref), floor);
}

// Tracks the largest relative error of a sweep and where it occurred.
struct WorstError {
    double err = 0.0;
    std::string where;
    // scale widens the allowance of this one comparison (its error counts divided by scale).
    void add(double got, double ref, const std::string& at, double floor = 0.0, double scale = 1.0) {
        double e = rel_err(got, ref, floor) / scale;
        if (!(e <= err)) {
            err = e;
            std::ostringstream s;
            s.precision(17);
            s << at << " got " << got << " want " << ref;
            where = s.str();
        }
    }
    // Expects the sweep's largest error within tol, and prints it so that a run shows the
    // accuracy reached.
    void expect_within(double tol, const char* what) const {
        std::printf("[ accuracy ] %s.%s %.3g (%s)\n", ::testing::UnitTest::GetInstance()->current_test_info()->name(),
                    what, err, where.c_str());
        EXPECT_LE(err, tol) << what << ": " << where;
    }
};

}  // namespace probref
