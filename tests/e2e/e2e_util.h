// Whole programs through the zol command. A Workspace is a fresh WORK directory with small
// data sets written into it; run() starts the built zol executable on a program text and
// returns what a user gets: the exit status, the log and the listing, the return code of each
// step, and the output data sets read back from their CSV files. Nothing of the host or the
// module is linked in: the program runs exactly as `zol prog.zol` would.
//
//     e2e::Workspace w;
//     w.data("a", "c$,x,y", {"A,1,2", "B,3,4"});                  // WORK.A, '$' = character
//     e2e::Run r = w.run("proc taxomap data=a noprint; class c; run;");
//     EXPECT_EQ(r.exit_status, 0);  EXPECT_EQ(r.step_return_code(1), 0);
//     EXPECT_EQ(r.messages(190), (std::vector<int>{212}));
//     e2e::Csv out = w.data_set("out");  out.number(0, "_INTO_");
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/data_set_text.h"
#include "support/files.h"

extern char** environ;

namespace e2e {

using zol::test::file_text;
inline std::string read_text(const std::string& path) { return file_text(path); }

// A CSV file (RFC 4180: quoted fields may hold commas, quotes and line breaks) as a header
// and rows of text cells.
struct Csv {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;

    Csv() = default;
    static Csv parse(const std::string& text) {
        Csv csv;
        std::vector<std::string> record;
        std::string field;
        bool quoted = false, any = false;
        auto end_record = [&] {
            record.push_back(field);
            field.clear();
            if (csv.names.empty()) {
                csv.names = record;
            } else {
                csv.rows.push_back(record);
            }
            record.clear();
            any = false;
        };
        for (size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (quoted) {
                if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    field += c;
                }
            } else if (c == '"') {
                quoted = any = true;
            } else if (c == ',') {
                record.push_back(field);
                field.clear();
                any = true;
            } else if (c == '\n' || c == '\r') {
                if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
                if (any || !field.empty()) end_record();
            } else {
                field += c;
                any = true;
            }
        }
        if (any || !field.empty()) end_record();
        return csv;
    }

    int column(const std::string& name) const {
        for (size_t j = 0; j < names.size(); ++j)
            if (names[j] == name) return static_cast<int>(j);
        return -1;
    }
    const std::string& cell(size_t row, const std::string& name) const {
        const int j = column(name);
        if (j < 0 || row >= rows.size() || static_cast<size_t>(j) >= rows[row].size()) {
            ADD_FAILURE() << "no cell (" << row << ", " << name << ")";
            static const std::string none;
            return none;
        }
        return rows[row][static_cast<size_t>(j)];
    }
    // A number cell; missing values (".", "", ".A" ...) give NaN.
    double number(size_t row, const std::string& name) const {
        const std::string& text = cell(row, name);
        const bool special = text.size() >= 1 && text[0] == '.' &&
                             (text.size() == 1 || std::isalpha(static_cast<unsigned char>(text[1])) || text[1] == '_');
        if (text.empty() || special) {
            return std::nan("");
        }
        return std::strtod(text.c_str(), nullptr);
    }
};

// What one run of the zol command gave.
struct Run {
    int exit_status = -1;  // 0 clean, 1 warnings, 2 otherwise; -1 when it did not exit
    std::string log;
    std::string listing;

    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(log);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    bool log_contains(const std::string& text) const { return log.find(text) != std::string::npos; }
    // Numbers of the messages of `catalogue` in the log, in order.
    std::vector<int> messages(int catalogue) const {
        std::vector<int> numbers;
        const std::regex tag("^(ERROR|WARNING|NOTE) " + std::to_string(catalogue) + "-(\\d+):");
        for (const std::string& line : log_lines()) {
            std::smatch m;
            if (std::regex_search(line, m, tag)) numbers.push_back(std::stoi(m[2]));
        }
        return numbers;
    }
    // The return code the log's closing line gives for step `step` (1-based); -1 when the step
    // did not run or has no line.
    int step_return_code(int step) const { return step_line_number(step, 1); }
    // The warnings the closing line of step `step` counts (0 when it names none); -1 as above.
    int step_warnings(int step) const { return step_line_number(step, 2); }
    // Whether the log holds a WARNING line.
    bool any_warning() const {
        for (const std::string& l : log_lines())
            if (l.starts_with("WARNING:") || l.starts_with("WARNING ")) return true;
        return false;
    }

private:
    int step_line_number(int step, size_t group) const {
        const std::regex line("^NOTE: Step " + std::to_string(step) +
                              " \\(.*\\): return code (-?\\d+)(?:, (\\d+) warnings?)?\\.$");
        for (const std::string& l : log_lines()) {
            std::smatch m;
            if (std::regex_match(l, m, line)) return m[group].matched ? std::stoi(m[group]) : 0;
        }
        return -1;
    }
};

// A fresh WORK directory for programs; removed with the workspace.
class Workspace {
public:
    Workspace() {
        char name[] = "/tmp/zol-e2e-XXXXXX";
        dir_ = ::mkdtemp(name);
    }
    ~Workspace() { std::filesystem::remove_all(dir_); }
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    const std::string& dir() const { return dir_; }

    // Writes a file of the WORK directory as it stands.
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
    }
    // A data set of WORK with its metadata sidecar: `columns` names the variables, a trailing
    // '$' for a character one; `type` its TYPE ("" none); `extra` per variable more members
    // of its sidecar column (JSON text, e.g. "\"zol:format\": \"$8.\"").
    void data(const std::string& member, const std::string& columns, const std::vector<std::string>& rows,
              const std::string& type = "", const std::map<std::string, std::string>& extra = {}) const {
        const zol::test::DataSetText d = zol::test::data_set_text(member, columns, rows, type, extra);
        write(member + ".csv", d.csv);
        write(member + ".csv-metadata.json", d.sidecar);
    }
    // Assigns library `name` to a directory for the runs (--lib NAME=DIR).
    void library(const std::string& name, const std::string& directory) { libraries_[name] = directory; }
    // A setting for the runs (--set NAME=VALUE).
    void set(const std::string& name, const std::string& value) { settings_[name] = value; }

    bool has_data_set(const std::string& member) const {
        return std::filesystem::exists(dir_ + "/" + member + ".csv");
    }
    // An output data set of WORK, read back from its CSV file.
    Csv data_set(const std::string& member) const { return Csv::parse(read_text(dir_ + "/" + member + ".csv")); }

    // Runs the zol command on the program text; the log and listing go to files of the
    // workspace, the catalogues come from the source tree.
    Run run(const std::string& program) const {
        const std::string file = dir_ + "/program.zol", log = dir_ + "/log.txt", listing = dir_ + "/listing.txt";
        std::filesystem::remove(log);
        std::filesystem::remove(listing);
        write("program.zol", program);
        std::vector<std::string> args = {std::string(ZOL_BINARY_DIR) + "/zol", "--work", dir_};
        for (const auto& [name, directory] : libraries_) args.insert(args.end(), {"--lib", name + "=" + directory});
        for (const auto& [name, value] : settings_) args.insert(args.end(), {"--set", name + "=" + value});
        record(args);
        args.insert(args.end(), {"--log", log, "--listing", listing, file});
        Run r;
        r.exit_status = spawn(args);
        r.log = read_text(log);
        r.listing = read_text(listing);
        return r;
    }

private:
    // With ZOL_E2E_RECORD=DIR, keeps the run's input (the workspace as it stands, the program and
    // the options after "--work DIR", the workspace's path written @WORK@) in DIR/<test>-<n>, for
    // scripts/compare-builds to run again on other builds.
    void record(const std::vector<std::string>& args) const {
        const char* into = std::getenv("ZOL_E2E_RECORD");
        if (into == nullptr || *into == '\0') return;
        static int runs = 0;
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(test->test_suite_name()) + "." + test->name() + "-" + std::to_string(++runs);
        for (char& c : name)
            if (c == '/') c = '_';
        const std::string copy = std::string(into) + "/" + name;
        std::filesystem::create_directories(copy);
        std::filesystem::copy(dir_, copy, std::filesystem::copy_options::recursive);
        const auto mark = [this](std::string text) {
            for (size_t at; (at = text.find(dir_)) != std::string::npos;) text.replace(at, dir_.size(), "@WORK@");
            return text;
        };
        std::ofstream(copy + "/program.zol", std::ios::binary) << mark(read_text(dir_ + "/program.zol"));
        std::ofstream options(copy + "/args.txt", std::ios::binary);
        for (size_t i = 3; i < args.size(); ++i) options << mark(args[i]) << "\n";
    }

    // Runs the command with its standard output and error discarded; its exit status.
    static int spawn(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<std::string> env_text = {"ZOL_MESSAGES_PATH=" ZOL_SOURCE_DIR "/messages"};
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string(*e).rfind("ZOL_MESSAGES_PATH=", 0) != 0) env_text.emplace_back(*e);
        std::vector<char*> envp;
        for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (started != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return -1;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string dir_;
    std::map<std::string, std::string> libraries_;
    std::map<std::string, std::string> settings_;
};

}  // namespace e2e
