// The sources of a tree, for the tests that read the project's own code (the floors of the
// includes, the writers of the procedure's records): the words of a folder list and every .h
// and .cpp below a folder, in name order so that reports come out the same on every run.
#pragma once

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace zol::test {

// The blank-separated words of `text` (a folder list such as ZOL_MODULE_FLOORS).
inline std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Every .h and .cpp file below `dir`, sorted; none when it is not a directory.
inline std::vector<std::filesystem::path> sources_under(const std::filesystem::path& dir) {
    std::vector<std::filesystem::path> files;
    if (!std::filesystem::is_directory(dir)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
        const auto ext = entry.path().extension();
        if (entry.is_regular_file() && (ext == ".h" || ext == ".cpp")) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The lines of a report, one a line.
inline std::string joined_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

}  // namespace zol::test
