// docs/messages.md against the catalogues and the return codes:
//   - every ERROR, WARNING and NOTE of messages/*.txt has one row, "| 190-152 | WARNING |
//     `text` | what to do |", whose severity and text are the catalogue's; no row names an entry
//     the catalogues do not hold (TEXT entries are the listing's titles, not messages);
//   - the "## Return codes" table has one row for each code a step can end with.
// A message added to a catalogue fails the first test until the page has its row.
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "e2e_util.h"
#include "host/codes.h"
#include "zol/host.h"

namespace {

const std::string kSource = ZOL_SOURCE_DIR;
const std::string kNoAdvice = "(what to do)";  // the placeholder the failure message proposes

struct Entry {
    std::string severity;
    std::string text;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* out) { *out << e.severity << " `" << e.text << "`"; }

using Entries = std::map<std::string, Entry>;  // "190-152" -> entry

// The messages of catalogue `number` as the host reads them: "NUMBER SEVERITY TEXT" lines,
// '#' comments, a line that starts with a blank continuing the entry before it.
void read_catalogue(const std::string& path, const std::string& number, Entries& entries) {
    std::istringstream in(e2e::read_text(path));
    const std::regex entry(R"(^(\d+)\s+(ERROR|WARNING|NOTE|TEXT)\s+(.*)$)");
    Entry* last = nullptr;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == ' ' || line[0] == '\t') {
            if (last != nullptr) last->text += " " + line.substr(line.find_first_not_of(" \t"));
        } else if (std::regex_match(line, m, entry)) {
            last = m[2] == "TEXT" ? nullptr : &(entries[number + "-" + m[1].str()] = {m[2].str(), m[3].str()});
        } else {
            ADD_FAILURE() << path << ": a line that is no entry: " << line;
        }
    }
}

Entries catalogue_messages() {
    Entries entries;
    for (const auto& file : std::filesystem::directory_iterator(kSource + "/messages")) {
        if (file.path().extension() != ".txt") continue;
        read_catalogue(file.path().string(), file.path().stem().string(), entries);
    }
    return entries;
}

const std::string& page() {
    static const std::string text = e2e::read_text(kSource + "/docs/messages.md");
    return text;
}

TEST(MessagesPage, ListsEveryCatalogueMessageWithItsText) {
    const Entries catalogues = catalogue_messages();
    ASSERT_GT(catalogues.size(), 100u) << "the catalogues were not read";

    Entries listed;
    std::istringstream in(page());
    const std::regex row(R"(^\| (\d+-\d+) \| (ERROR|WARNING|NOTE) \| `([^`]*)` \| (.*) \|$)");
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_match(line, m, row)) continue;
        EXPECT_FALSE(listed.contains(m[1])) << m[1] << " is listed twice";
        EXPECT_TRUE(m[4].str().find_first_not_of(" ") != std::string::npos && m[4] != kNoAdvice)
            << m[1] << " says nothing to do";
        listed[m[1]] = {m[2].str(), m[3].str()};
    }
    for (const auto& [number, entry] : catalogues) {
        const auto found = listed.find(number);
        if (found == listed.end()) {
            ADD_FAILURE() << number << " is not on the page: add\n| " << number << " | " << entry.severity << " | `"
                          << entry.text << "` | " << kNoAdvice << " |";
        } else {
            EXPECT_EQ(found->second, entry) << number;
        }
    }
    for (const auto& [number, entry] : listed) EXPECT_TRUE(catalogues.contains(number)) << number << " is no message";
}

TEST(MessagesPage, ExplainsEveryReturnCode) {
    const size_t start = page().find("\n## Return codes\n");
    ASSERT_NE(start, std::string::npos);
    const std::string section = page().substr(start, page().find("\n## ", start + 1) - start);
    std::set<int32_t> listed;
    const std::regex row(R"(\n\| (\d+) \| [^|\n]*\S[^|\n]* \|)");
    for (std::sregex_iterator m(section.begin(), section.end(), row), end; m != end; ++m)
        listed.insert(std::stoi((*m)[1]));
    const std::set<int32_t> codes = {0,
                                     kRcWarning,
                                     zol::kOutputFailedCode,
                                     kRcBadData,
                                     kRcCanonicalFailed,
                                     kRcOutOfMemory,
                                     kRcBadInput,
                                     kRcRejected,
                                     kRcNoWorkspace,
                                     kRcPagingFailed,
                                     kRcConflict,
                                     kRcInvalidValue,
                                     kRcParseFailed,
                                     zol::kHostFaultCode,
                                     kRcEigenFailed};
    EXPECT_EQ(listed, codes);
}

}  // namespace
