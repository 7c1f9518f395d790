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
// statement or setting). A listing or log that cannot be written in full is said once (in the
// log while it can be written, else on standard error, or in the listing when standard error
// is what failed), the steps go on and write their data sets, and the exit status is 2. A write to a pipe whose reader has gone, or past the
// file-size limit, is such a failure (or a data set's), never the end of the run; SIGINT and
// SIGTERM end it with a line in the log, its temporary files removed (zol/termination.h).
// zol --help (or -h) prints the usage and zol --version the version on standard output, exit 0.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "zol/host.h"
#include "zol/loader.h"
#include "zol/messages.h"
#include "zol/program.h"
#include "zol/runner.h"
#include "zol/settings.h"
#include "zol/termination.h"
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
    "       or a WARNING line in the log), 2 errors (also when the listing or the log could\n"
    "       not be written in full), 128 + N ended by signal N (SIGINT, SIGTERM). Every\n"
    "       message of the log, with what to do about it, and what each return code\n"
    "       means: docs/messages.md\n"
    "       zol --help prints this, zol --version the version.\n";

struct Arguments {
    std::vector<std::pair<std::string, std::string>> libraries;  // --lib NAME=DIR
    std::string work;                                            // --work DIR
    std::vector<std::pair<std::string, std::string>> settings;   // --set NAME=VALUE
    std::string listing;                                         // --listing FILE
    std::string log;                                             // --log FILE
    std::string program;                                         // PROGRAM or -
    bool help = false;                                           // --help or -h
    bool version = false;                                        // --version
};

bool split_pair(const std::string& text, std::pair<std::string, std::string>* out) {
    size_t eq = text.find('=');
    if (eq == 0 || eq == std::string::npos) return false;
    *out = {text.substr(0, eq), text.substr(eq + 1)};
    return true;
}

// Parses the command line; an empty error, or what is wrong.
zol::HostError parse_arguments(int argc, char** argv, Arguments* args) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string* out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        const auto needs = [&a](const char* what) { return zol::HostError{zol::kHostOptionValue, {a, what}}; };
        std::string v;
        std::pair<std::string, std::string> pair;
        if (a == "--help" || a == "-h" || a == "--version") {
            (a == "--version" ? args->version : args->help) = true;
            return {};
        }
        if (a == "--lib") {
            if (!value(&v) || !split_pair(v, &pair)) return needs("NAME=DIR");
            args->libraries.push_back(pair);
        } else if (a == "--set") {
            if (!value(&v) || !split_pair(v, &pair)) return needs("NAME=VALUE");
            args->settings.push_back(pair);
        } else if (a == "--work") {
            if (!value(&args->work)) return needs("a directory");
        } else if (a == "--listing" || a == "--log") {
            if (!value(a == "--log" ? &args->log : &args->listing)) return needs("a file");
        } else if (a.size() > 1 && a[0] == '-' && a != "-") {
            return {zol::kHostUnknownOption, {a}};
        } else if (!args->program.empty()) {
            return {zol::kHostTwoPrograms, {args->program, a}};
        } else {
            args->program = a;
        }
    }
    if (args->program.empty()) return {zol::kHostNoProgram, {}};
    return {};
}

// What is wrong with the name of --lib NAME=DIR: too long, or not made of a name's characters.
zol::HostError library_name_error(const std::string& name) {
    if (zol::valid_library_name(name)) return {};
    const bool only_too_long = zol::valid_library_name(name.substr(0, 8));
    return {only_too_long ? zol::kHostLibOption : zol::kHostLibOptionChars, {name}};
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

// The standard streams this process was started without. Each one closed gets /dev/null in
// its place, so that no file the run opens later takes its number (a data set written through
// standard output); the listing or log meant for it is then a stream that cannot be written.
struct ClosedStreams {
    bool input = false, output = false, error = false;
};

ClosedStreams fill_closed_streams() {
    ClosedStreams closed;
    for (auto [fd, flag] : {std::pair{STDIN_FILENO, &closed.input}, std::pair{STDOUT_FILENO, &closed.output},
                            std::pair{STDERR_FILENO, &closed.error}}) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        *flag = true;
        const int null = ::open("/dev/null", O_RDWR);  // the lowest free number: fd itself
        if (null >= 0 && null != fd) ::close(null);
    }
    return closed;
}

bool read_program_text(const std::string& name, bool input_closed, std::string* text, zol::HostError* problem) {
    std::stringstream buffer;
    const auto unread = [&](int error) {
        *problem = {zol::kHostProgramUnread, {name == "-" ? "(standard input)" : name, std::strerror(error)}};
        return false;
    };
    if (name == "-") {
        if (input_closed) return unread(EBADF);
        buffer << std::cin.rdbuf();
    } else {
        if (is_directory(name)) return unread(EISDIR);
        std::ifstream file(name);
        if (!file) return unread(errno);
        buffer << file.rdbuf();
        if (file.bad()) return unread(EIO);
    }
    *text = buffer.str();
    return true;
}

// SIGINT and SIGTERM end the run with a line in the log, prepared here for the handler.
void end_on_signals(zol::Messages& messages) {
    for (const int signal : zol::kEndingSignals)
        zol::set_ending_line(signal, messages.line(zol::HostError{
                                         zol::kHostEndedBySignal, {zol::ending_signal_name(signal), std::to_string(signal)}}));
    zol::end_on_signals();
}

using OwnedFile = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The listing and the log: each goes to its file or its standard stream, and the first write,
// flush or close of either that fails is said in the log. When the log's own file fails, the
// rest of the log goes to standard error; when standard error fails, it is said in the listing
// while that can be written. A signal that ends the run writes its line to the log's
// descriptor of the moment (zol/termination.h).
class Streams {
public:
    Streams(zol::Host& host, const Arguments& args, const ClosedStreams& closed)
        : host_(host),
          listing_{"listing", args.listing, "standard output", stdout, closed.output},
          log_{"log", args.log, "standard error", stderr, closed.error} {}

    // Opens the files of --listing and --log; false when one cannot be (said in the log).
    bool open() {
        for (Stream* stream : {&log_, &listing_}) {
            if (!stream->file_name.empty()) {
                stream->file.reset(std::fopen(stream->file_name.c_str(), "w"));
                if (!stream->file) {
                    host_.messages().issue(
                        zol::HostError{zol::kHostCannotOpen, {stream->what, stream->file_name, std::strerror(errno)}});
                    return false;
                }
                // A log written a line at a time is found failing at its first line, and goes
                // on whole on standard error.
                if (stream == &log_) std::setvbuf(stream->file.get(), nullptr, _IOLBF, BUFSIZ);
            }
        }
        watch(host_.log(), log_);
        watch(host_.listing(), listing_);
        return true;
    }

    // The final flush and close of both; true when nothing of either was lost.
    bool finish() {
        finish(host_.listing(), listing_);
        finish(host_.log(), log_);
        return !lost_;
    }

private:
    struct Stream {
        const char* what;            // "listing" or "log"
        std::string file_name;       // --listing / --log, or ""
        const char* standard_name;   // the standard stream used without a file
        std::FILE* standard;
        bool standard_closed;        // the process was started with it closed
        bool to_file = false;        // the sink writes `file`
        OwnedFile file{nullptr, &std::fclose};
    };

    void watch(zol::LineSink& sink, Stream& stream) {
        const bool standard = !stream.file;
        stream.to_file = !standard;
        sink.set_file(standard ? stream.standard : stream.file.get());
        if (&sink == &host_.log()) zol::set_ending_log(::fileno(standard ? stream.standard : stream.file.get()));
        const std::string where = standard ? stream.standard_name : stream.file_name;
        sink.on_failure([this, &sink, &stream, where](int error) {
            lost(sink, stream, zol::HostError{zol::kHostOutputLost, {stream.what, where, std::strerror(error)}});
        });
        if (standard && stream.standard_closed) sink.fail(EBADF);
    }

    void lost(zol::LineSink& sink, Stream& stream, const zol::HostError& error) {
        lost_ = true;
        if (&sink == &host_.log()) {
            if (!stream.to_file) {  // standard error itself failed
                host_.listing().write(host_.messages().line(error));
                return;
            }
            stream.to_file = false;
            sink.set_file(stderr);
            zol::set_ending_log(STDERR_FILENO);
            stream.file.reset();  // given up: its close can add nothing
        }
        host_.messages().issue(error);
    }

    void finish(zol::LineSink& sink, Stream& stream) {
        if (&sink == &host_.log()) zol::set_ending_log(-1);
        sink.flush();
        if (stream.file && std::fclose(stream.file.release()) != 0) sink.fail(errno);
        sink.set_file(nullptr);
    }

    zol::Host& host_;
    Stream listing_, log_;
    bool lost_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    prefer_passive_waiting(argv);
    no_blas_thread_pool();
    zol::ignore_write_signals();
    const ClosedStreams closed = fill_closed_streams();
    zol::HostOptions options;
    options.messages_dir = messages_directory();
    zol::Host host(options);
    zol::Messages& messages = host.messages();

    Arguments args;
    if (const zol::HostError problem = parse_arguments(argc, argv, &args); !problem.empty()) {
        messages.issue(problem);
        std::fputs(kUsage, stderr);
        return kExitFailed;
    }
    if (args.help || args.version) {
        const bool written = std::fputs(args.help ? kUsage : "zol " ZOL_VERSION "\n", stdout) >= 0;
        return written && std::fflush(stdout) == 0 && !closed.output ? 0 : kExitFailed;
    }
    Streams streams(host, args, closed);
    if (!streams.open()) return kExitFailed;

    if (!args.work.empty()) host.assign_library("WORK", args.work);
    for (const auto& [name, directory] : args.libraries) {
        if (const zol::HostError error = library_name_error(name); !error.empty()) {
            messages.issue(error);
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
    // Read now, while descriptors are free: a step that runs short of them still says so.
    const bool catalogues_read = messages.read_catalogues();
    end_on_signals(messages);

    std::string text;
    zol::HostError unread;
    if (!read_program_text(args.program, closed.input, &text, &unread)) {
        messages.issue(unread);
        return kExitFailed;
    }
    zol::Program program = zol::read_program(text);
    zol::RunReport report = zol::run_program(host, program, [](zol::Module& module) {
        return module.load(zol::default_module_path());
    });
    zol::log_step_lines(host, report);
    const bool complete = streams.finish();
    if (!complete) return kExitFailed;
    return catalogues_read ? report.exit_status() : std::max(report.exit_status(), zol::kExitWarning);
}
