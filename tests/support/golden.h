// Golden files: a text compared with a committed file. Set ZOL_UPDATE_GOLDEN=1 to write the
// files from the current output (then read them back, and look at the difference before
// committing it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace golden {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void expect_golden(const std::string& path, const std::string& text) {
    const char* update = std::getenv("ZOL_UPDATE_GOLDEN");
    if (update != nullptr && *update == '1') std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(text, read_file(path)) << "golden file " << path << ", got:\n" << text;
}

}  // namespace golden
