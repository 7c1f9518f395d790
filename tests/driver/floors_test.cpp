// The module's folders are floors, lowest first as CMakeLists.txt lists them (MODULE_FLOORS:
// host, matrix, prob, proc, analysis, classify, driver). A source may include the headers of its
// own folder and of lower ones, never one of a folder above it nor anything outside the module
// (zol/, tests/). The host layer zol/ stands beside the module and sees one header of it, the
// binary interface host/zol_abi.h. The checks read every `#include "..."` line of every .h and
// .cpp of each folder; system headers (<...>) are not the module's and are left out.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/source_tree.h"

namespace fs = std::filesystem;

namespace {

struct FloorScan {
    std::vector<int> files;               // sources read, per folder scanned
    int includes = 0;                     // quoted includes read, over all folders
    std::vector<std::string> violations;  // "file:line: target (reason)"
};

using zol::test::joined_lines;
using zol::test::words;

// The floor index of `folder`, or -1 when it is not a floor of the module.
int floor_of(const std::vector<std::string>& floors, const std::string& folder) {
    for (size_t i = 0; i < floors.size(); ++i) {
        if (floors[i] == folder) return static_cast<int>(i);
    }
    return -1;
}

// Why a source may not include `target` (a quoted include), or "" when it may.
using IncludeRule = std::function<std::string(const std::string& target)>;

// The first folder of an include's path, or "" for a header beside the source.
std::string folder_of(const std::string& target) {
    const size_t slash = target.find('/');
    return slash == std::string::npos ? "" : target.substr(0, slash);
}

// Checks the quoted includes of one source against `rule`.
void scan_file(const fs::path& file, const std::string& shown, const IncludeRule& rule, FloorScan& scan) {
    static const std::regex kInclude(R"(^\s*#\s*include\s*"([^"]+)\")");
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (line.find("include") == std::string::npos || !std::regex_search(line, m, kInclude)) continue;
        ++scan.includes;
        const std::string target = m[1];
        const std::string reason = rule(target);
        if (reason.empty()) continue;
        scan.violations.push_back(shown + ":" + std::to_string(number) + ": " + target + " (" + reason + ")");
    }
}

// Checks every source under root/folder; returns how many were read.
int scan_folder(const fs::path& root, const std::string& folder, const IncludeRule& rule, FloorScan& scan) {
    const std::vector<fs::path> files = zol::test::sources_under(root / folder);
    for (const fs::path& file : files) scan_file(file, fs::relative(file, root).string(), rule, scan);
    return static_cast<int>(files.size());
}

FloorScan scan_floors(const fs::path& root, const std::vector<std::string>& floors) {
    FloorScan scan;
    for (size_t own = 0; own < floors.size(); ++own) {
        const IncludeRule rule = [&floors, own](const std::string& target) -> std::string {
            if (folder_of(target).empty()) return "";  // a header beside the source: its own floor
            const int floor = floor_of(floors, folder_of(target));
            if (floor < 0) return "outside the module";
            return floor <= static_cast<int>(own) ? "" : "a floor above";
        };
        scan.files.push_back(scan_folder(root, floors[own], rule, scan));
    }
    return scan;
}

// The host layer's sources under root/layer: of the module's floors they include `interface` only.
FloorScan scan_host_layer(const fs::path& root, const std::string& layer, const std::vector<std::string>& floors,
                          const std::string& interface) {
    FloorScan scan;
    const IncludeRule rule = [&](const std::string& target) -> std::string {
        if (floor_of(floors, folder_of(target)) < 0 || target == interface) return "";
        return layer + "/ includes only " + interface + " of the module";
    };
    scan.files.push_back(scan_folder(root, layer, rule, scan));
    return scan;
}

TEST(Floors, NoModuleSourceIncludesAFolderAboveItsOwn) {
    const std::vector<std::string> floors = words(ZOL_MODULE_FLOORS);
    ASSERT_EQ(floors, (std::vector<std::string>{"host", "matrix", "prob", "proc", "analysis", "classify", "driver"}));
    const FloorScan scan = scan_floors(ZOL_SOURCE_DIR, floors);
    for (size_t i = 0; i < floors.size(); ++i) EXPECT_GT(scan.files[i], 0) << floors[i] << " has no sources";
    EXPECT_GT(scan.includes, 500);  // the module's sources include each other hundreds of times
    EXPECT_TRUE(scan.violations.empty()) << joined_lines(scan.violations);
}

TEST(Floors, TheHostLayerIncludesOnlyTheInterfaceHeaderOfTheModule) {
    const FloorScan scan = scan_host_layer(ZOL_SOURCE_DIR, "zol", words(ZOL_MODULE_FLOORS), "host/zol_abi.h");
    EXPECT_GT(scan.files.at(0), 10) << "zol/ has a file per component";
    EXPECT_GT(scan.includes, 50);
    EXPECT_TRUE(scan.violations.empty()) << joined_lines(scan.violations);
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

// Beside two floors, a host layer that includes the interface header, its own headers, a
// header of the interface's folder that is not the interface, and one of the upper floor.
TEST(Floors, AnIncludeOfTheHostLayerBeyondTheInterfaceHeaderIsReported) {
    const fs::path root = fs::path(::testing::TempDir()) / "host_layer_fixture";
    fs::remove_all(root);
    fs::create_directories(root / "layer" / "deep");
    using zol::test::write_text;
    write_text((root / "layer" / "a.h").string(),
               "#pragma once\n"
               "#include <vector>\n"
               "#include \"low/abi.h\"\n"
               "#include \"layer/b.h\"\n"
               "#include \"b.h\"\n"
               "#include \"low/inner.h\"\n"
               "// #include \"high/c.h\" in a comment is no include\n");
    write_text((root / "layer" / "deep" / "d.cpp").string(),
               "#include \"layer/a.h\"\n"
               "  # include \"high/c.h\"\n");
    write_text((root / "layer" / "notes.txt").string(), "#include \"high/c.h\"\n");

    const FloorScan scan = scan_host_layer(root, "layer", {"low", "high"}, "low/abi.h");
    EXPECT_EQ(scan.files, (std::vector<int>{2}));
    EXPECT_EQ(scan.includes, 6);
    std::vector<std::string> got = scan.violations;
    std::sort(got.begin(), got.end());
    const std::string rule = " (layer/ includes only low/abi.h of the module)";
    EXPECT_EQ(got, (std::vector<std::string>{"layer/a.h:6: low/inner.h" + rule, "layer/deep/d.cpp:2: high/c.h" + rule}));
    fs::remove_all(root);
}

}  // namespace
