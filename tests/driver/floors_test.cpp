// The module's folders are floors, lowest first as CMakeLists.txt lists them (MODULE_FLOORS:
// host, matrix, prob, proc, analysis, classify, driver). A source may include the headers of its
// own folder and of lower ones, never one of a folder above it nor anything outside the module
// (zol/, tests/). The check reads every `#include "..."` line of every .h and .cpp of each floor;
// system headers (<...>) are not the module's and are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"

namespace fs = std::filesystem;

namespace {

struct FloorScan {
    std::vector<int> files;               // sources read, per floor
    int includes = 0;                     // quoted includes read, over all floors
    std::vector<std::string> violations;  // "file:line: target (reason)"
};

std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// The floor index of `folder`, or -1 when it is not a floor of the module.
int floor_of(const std::vector<std::string>& floors, const std::string& folder) {
    for (size_t i = 0; i < floors.size(); ++i) {
        if (floors[i] == folder) return static_cast<int>(i);
    }
    return -1;
}

bool is_source(const fs::path& p) { return p.extension() == ".h" || p.extension() == ".cpp"; }

// Checks the quoted includes of one source of floor `own`.
void scan_file(const fs::path& file, const std::string& shown, const std::vector<std::string>& floors, int own,
               FloorScan& scan) {
    static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (line.find("include") == std::string::npos || !std::regex_search(line, m, kInclude)) continue;
        ++scan.includes;
        const std::string target = m[1];
        const size_t slash = target.find('/');
        if (slash == std::string::npos) continue;  // a header beside the source: its own floor
        const int floor = floor_of(floors, target.substr(0, slash));
        if (floor >= 0 && floor <= own) continue;
        scan.violations.push_back(shown + ":" + std::to_string(number) + ": " + target +
                                  (floor < 0 ? " (outside the module)" : " (a floor above)"));
    }
}

FloorScan scan_floors(const fs::path& root, const std::vector<std::string>& floors) {
    FloorScan scan;
    scan.files.assign(floors.size(), 0);
    for (size_t own = 0; own < floors.size(); ++own) {
        const fs::path dir = root / floors[own];
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::recursive_directory_iterator(dir)) {
            if (!entry.is_regular_file() || !is_source(entry.path())) continue;
            ++scan.files[own];
            scan_file(entry.path(), fs::relative(entry.path(), root).string(), floors, static_cast<int>(own), scan);
        }
    }
    return scan;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

TEST(Floors, NoModuleSourceIncludesAFolderAboveItsOwn) {
    const std::vector<std::string> floors = words(ZOL_MODULE_FLOORS);
    ASSERT_EQ(floors, (std::vector<std::string>{"host", "matrix", "prob", "proc", "analysis", "classify", "driver"}));
    const FloorScan scan = scan_floors(ZOL_SOURCE_DIR, floors);
    for (size_t i = 0; i < floors.size(); ++i) EXPECT_GT(scan.files[i], 0) << floors[i] << " has no sources";
    EXPECT_GT(scan.includes, 500);  // the module's sources include each other hundreds of times
    EXPECT_TRUE(scan.violations.empty()) << joined(scan.violations);
}

// A small tree with two floors shows what the check reports and what it lets through.
TEST(Floors, AnIncludeOfAHigherFloorOrOfOutsideTheModuleIsReported) {
    const fs::path root = fs::path(::testing::TempDir()) / "floors_fixture";
    fs::remove_all(root);
    fs::create_directories(root / "low" / "deep");
    fs::create_directories(root / "high");
    using zol::test::write_text;
    write_text((root / "low" / "a.h").string(),
               "#pragma once\n"
               "#include <vector>\n"
               "#include \"low/b.h\"\n"
               "#include \"b.h\"\n"
               "#include \"high/c.h\"\n"
               "  #  include \"zol/x.h\"\n"
               "// #include \"high/c.h\" in a comment is no include\n");
    write_text((root / "low" / "deep" / "d.cpp").string(), "#include \"high/c.h\"\n");
    write_text((root / "low" / "notes.txt").string(), "#include \"high/c.h\"\n");
    write_text((root / "high" / "c.cpp").string(), "#include \"high/c.h\"\n#include \"low/a.h\"\n");
    write_text((root / "high" / "c.h").string(), "#pragma once\n");

    const FloorScan scan = scan_floors(root, {"low", "high"});
    EXPECT_EQ(scan.files, (std::vector<int>{2, 2}));
    EXPECT_EQ(scan.includes, 7);
    std::vector<std::string> got = scan.violations;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"low/a.h:5: high/c.h (a floor above)",
                                             "low/a.h:6: zol/x.h (outside the module)",
                                             "low/deep/d.cpp:1: high/c.h (a floor above)"}));
    fs::remove_all(root);
}

}  // namespace
