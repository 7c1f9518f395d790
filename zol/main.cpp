// The zol runner (zol-run, started by the command zol, zol/launcher/main.cpp): reads a program,
// loads the procedure module and runs each PROC step.
//
//     zol [--lib NAME=DIR]... [--work DIR] [--set NAME=VALUE]... [--listing FILE] [--log FILE] PROGRAM
//
// PROGRAM is a file, or - for standard input. The listing goes to standard output and the log
// to standard error unless --listing / --log name files. The log ends with one line per step
// and its return code. Exit status: 0 when every step ended with return code 0, 1 when the
// highest was a warning (below 8) or a step wrote a WARNING line, 2 otherwise, and 2 for a
// program or command line that cannot be used (a missing program file or module, a bad
// statement or setting).
// zol --help (or -h) prints the usage on standard output and exits with 0.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "zol/host.h"
#include "zol/loader.h"
#include "zol/messages.h"
#include "zol/program.h"
#include "zol/runner.h"
#include "zol/settings.h"
#include "zol/wait_policy.h"

namespace {

using zol::kExitFailed;

// A runner started other than by the launcher (zol/launcher/main.cpp) with neither setting of
// the wait policy starts itself again, once, with the passive policy (zol/wait_policy.h); when
// the new start fails, it goes on as it is.
void prefer_passive_waiting(char** argv) {
    if (zol::set_passive_waiting()) execv("/proc/self/exe", argv);
}

// The module runs BLAS on one thread in every step, so the pool of threads a threaded BLAS
// makes when it is loaded (with the module, after main starts) would never work, only cost
// its start and its idle polling. The library reads its thread count then, from the
// environment; a count the user set stands.
void no_blas_thread_pool() { ::setenv("OPENBLAS_NUM_THREADS", "1", 0); }

constexpr char kUsage[] =
    "usage: zol [--lib NAME=DIR]... [--work DIR] [--set NAME=VALUE]... [--listing FILE] [--log FILE] PROGRAM\n"
    "       PROGRAM is a file of statements, or - for standard input.\n"
    "       Every statement, option and output data set, with examples: docs/statements.md\n"
    "       Exit status: 0 every step ended with return code 0, 1 warnings (a return code 1 to 7\n"
    "       or a WARNING line in the log), 2 errors.\n";

struct Arguments {
    std::vector<std::pair<std::string, std::string>> libraries;  // --lib NAME=DIR
    std::string work;                                            // --work DIR
    std::vector<std::pair<std::string, std::string>> settings;   // --set NAME=VALUE
    std::string listing;                                         // --listing FILE
    std::string log;                                             // --log FILE
    std::string program;                                         // PROGRAM or -
    bool help = false;                                           // --help or -h
};

bool split_pair(const std::string& text, std::pair<std::string, std::string>* out) {
    size_t eq = text.find('=');
    if (eq == 0 || eq == std::string::npos) return false;
    *out = {text.substr(0, eq), text.substr(eq + 1)};
    return true;
}

// Parses the command line; "" or what is wrong.
std::string parse_arguments(int argc, char** argv, Arguments* args) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        std::pair<std::string, std::string> pair;
        if (a == "--help" || a == "-h") {
            args->help = true;
            return "";
        }
        if (a == "--lib") {
            if (!value(&v) || !split_pair(v, &pair)) return "--lib needs NAME=DIR.";
            args->libraries.push_back(pair);
        } else if (a == "--set") {
            if (!value(&v) || !split_pair(v, &pair)) return "--set needs NAME=VALUE.";
            args->settings.push_back(pair);
        } else if (a == "--work") {
            if (!value(&args->work)) return "--work needs a directory.";
        } else if (a == "--listing") {
            if (!value(&args->listing)) return "--listing needs a file.";
        } else if (a == "--log") {
            if (!value(&args->log)) return "--log needs a file.";
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return "unknown option " + a + ".";
        } else if (!args->program.empty()) {
            return "only one PROGRAM may be given.";
        } else {
            args->program = a;
        }
    }
    if (args->program.empty()) return "no PROGRAM given.";
    return "";
}

bool is_directory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The message catalogues: ZOL_MESSAGES_PATH, or messages/ next to the executable or one
// directory up (the build directory lies inside the source tree).
std::string messages_directory() {
    const char* set = std::getenv("ZOL_MESSAGES_PATH");
    if (set != nullptr && *set != '\0') return set;
    std::string exe = zol::executable_directory();
    for (const std::string& candidate : {exe + "/messages", exe + "/../messages"})
        if (is_directory(candidate)) return candidate;
    return exe + "/messages";
}

bool read_program_text(const std::string& name, std::string* text, zol::HostError* problem) {
    std::stringstream buffer;
    if (name == "-") {
        buffer << std::cin.rdbuf();
    } else {
        std::ifstream file(name);
        if (!file) {
            *problem = {zol::kHostProgramUnread, {name, std::strerror(errno)}};
            return false;
        }
        buffer << file.rdbuf();
    }
    *text = buffer.str();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    prefer_passive_waiting(argv);
    no_blas_thread_pool();
    Arguments args;
    std::string problem = parse_arguments(argc, argv, &args);
    if (!problem.empty()) {
        std::fprintf(stderr, "zol: %s\n%s", problem.c_str(), kUsage);
        return kExitFailed;
    }
    if (args.help) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> log_file(nullptr, &std::fclose);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> listing_file(nullptr, &std::fclose);
    for (auto [name, file] : {std::pair{&args.log, &log_file}, std::pair{&args.listing, &listing_file}}) {
        if (name->empty()) continue;
        file->reset(std::fopen(name->c_str(), "w"));
        if (!*file) {
            std::fprintf(stderr, "zol: cannot write %s: %s\n", name->c_str(), std::strerror(errno));
            return kExitFailed;
        }
    }

    zol::HostOptions options;
    options.messages_dir = messages_directory();
    options.log_file = log_file ? log_file.get() : stderr;
    options.listing_file = listing_file ? listing_file.get() : stdout;
    zol::Host host(options);
    zol::Messages& messages = host.messages();

    if (!args.work.empty()) host.assign_library("WORK", args.work);
    for (const auto& [name, directory] : args.libraries) {
        if (!zol::valid_library_name(name)) {
            messages.issue(zol::HostError{zol::kHostLibOption, {name}});
            return kExitFailed;
        }
        host.assign_library(name, directory);
    }
    for (const auto& [name, value] : args.settings) {
        const zol::HostError error = host.settings().set(name, value);
        if (!error.empty()) {
            messages.issue(error.at("--set " + name));
            return kExitFailed;
        }
    }
    if (!is_directory(messages.directory()))
        messages.log_host_line("WARNING", "The message catalogues are not in " + messages.directory() +
                                              "; set ZOL_MESSAGES_PATH.");

    std::string text;
    zol::HostError unread;
    if (!read_program_text(args.program, &text, &unread)) {
        messages.issue(unread);
        return kExitFailed;
    }
    zol::Program program = zol::read_program(text);
    zol::RunReport report = zol::run_program(host, program, [](zol::Module& module) {
        return module.load(zol::default_module_path());
    });
    zol::log_step_lines(host, report);
    std::fflush(options.listing_file);
    return report.exit_status();
}
