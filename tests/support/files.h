// Whole files as text, for tests that write their input data sets and read back what a step
// wrote.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace zol::test {

// The bytes of the file at `path`; "" when there is none.
inline std::string file_text(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The same for a file that must be there: a missing one fails the test.
inline std::string read_text(const std::string& path) {
    EXPECT_TRUE(std::ifstream(path, std::ios::binary).good()) << path;
    return file_text(path);
}

inline void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace zol::test
