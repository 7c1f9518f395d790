// Golden files: a text compared with a committed file. Set ZOL_UPDATE_GOLDEN=1 to write the
// files from the current output (then read them back, and look at the difference before
// committing it).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/files.h"

namespace golden {

inline void expect_golden(const std::string& path, const std::string& text) {
    const char* update = std::getenv("ZOL_UPDATE_GOLDEN");
    if (update != nullptr && *update == '1') std::ofstream(path, std::ios::binary) << text;
    EXPECT_EQ(text, zol::test::file_text(path)) << "golden file " << path << ", got:\n" << text;
}

}  // namespace golden
