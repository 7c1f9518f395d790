// The zol command under what ends or starves a process from outside: a listing or log piped
// into a reader that has gone, a file-size limit, few file descriptors, and SIGTERM or SIGINT.
// Each case runs the command in a child process set up for it (the limit set in the child, the
// signals at their default dispositions whatever this process has), and checks what a user
// finds afterwards: the exit status or signal, the log, and the data sets and temporary files
// of the work directory.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using zol::test::file_text;

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A resource limit of the child: RLIMIT_FSIZE in bytes, RLIMIT_NOFILE in descriptors.
struct Limit {
    int resource;
    rlim_t value;
};

// Starts the command `args` with standard output and error on `out` and `err` (standard input
// empty, no other descriptor of this process), the catalogues of the source tree, every signal
// at its default disposition and unblocked, and `limit` when given. Its process id.
pid_t start(const std::vector<std::string>& args, int out, int err, std::optional<Limit> limit = {}) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text = {"ZOL_MESSAGES_PATH=" ZOL_SOURCE_DIR "/messages"};
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("ZOL_MESSAGES_PATH=")) env_text.emplace_back(*e);
    std::vector<char*> envp;
    for (const std::string& e : env_text) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // The child: only calls that may follow a fork.
    const int input = ::open("/dev/null", O_RDONLY);
    if (input < 0 || ::dup2(input, STDIN_FILENO) < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0)
        ::_exit(126);
    ::closefrom(3);
    for (const int signal : {SIGPIPE, SIGXFSZ, SIGINT, SIGTERM}) std::signal(signal, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (limit) {
        const rlimit value{limit->value, limit->value};
        if (::setrlimit(limit->resource, &value) != 0) ::_exit(126);
    }
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
}

int wait_for(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// What a user sees of a run: its exit status, or -1 when a signal ended it.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

// A work directory with the data set D (two classes, two variables) and the program; removed
// at the end.
class Work {
public:
    Work() {
        char name[] = "/tmp/zol-limits-XXXXXX";
        dir_ = ::mkdtemp(name);
        std::string csv = "c,x,y\n";
        for (int i = 0; i < 200; ++i) {
            const bool b = i % 2 == 1;
            csv += std::string(b ? "B," : "A,") + std::to_string((i * 37 % 101) / 10.0) + "," +
                   std::to_string((i * 53 % 97) / 10.0 + (b ? 3 : 0)) + "\n";
        }
        write("d.csv", csv);
    }
    ~Work() { fs::remove_all(dir_); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const { zol::test::write_text(path(name), text); }
    std::string read(const std::string& name) const { return file_text(path(name)); }
    bool exists(const std::string& name) const { return fs::exists(path(name)); }
    // The run's temporary files left in the directory (their names start with ".zol-"), but
    // for `except`.
    std::vector<std::string> temporary_files(const std::string& except = "") const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string name = e.path().filename();
            if (name.starts_with(".zol-") && name != except) names.push_back(name);
        }
        return names;
    }
    // The arguments of a run of `program` on this directory by `runner`.
    std::vector<std::string> command(const std::string& program, const std::string& runner = ZOL_BINARY_DIR "/zol") const {
        write("p.zol", program);
        return {runner, "--work", dir_, path("p.zol")};
    }
    // A file of the directory opened for the standard output or error of a run.
    int output_file(const std::string& name) const {
        return ::open(path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }

private:
    std::string dir_;
};

constexpr char kStep[] = "proc taxomap data=d out=o outstat=s; class c; var x y; run;";

// The write end of a pipe whose reader has gone before anything was written.
int pipe_without_reader() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
    ::close(ends[0]);
    return ends[1];
}

// A listing or log whose reader has gone is a stream that cannot be written: said once (the
// log's failure in the listing), the step goes on and places its data sets, no temporary file
// stays, and the run ends with status 2, not by SIGPIPE.
TEST(BrokenPipe, AListingOrLogWhoseReaderHasGoneIsSaidOnceAndTheDataSetsArePlaced) {
    const struct {
        bool listing_broken;
        const char* said_in;  // the file that says it
        const char* message;
    } cases[] = {
        {true, "log.txt", "ERROR 601-29: The listing cannot be written to standard output: Broken pipe;"},
        {false, "listing.txt", "ERROR 601-29: The log cannot be written to standard error: Broken pipe;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.said_in);
        const Work work;
        const int broken = pipe_without_reader();
        const int file = work.output_file(c.said_in);
        ASSERT_GE(broken, 0);
        ASSERT_GE(file, 0);
        const pid_t pid = start(work.command(kStep), c.listing_broken ? broken : file, c.listing_broken ? file : broken);
        ::close(broken);
        ::close(file);
        const int status = wait_for(pid);
        EXPECT_EQ(exit_status(status), 2) << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "");
        const std::string said = work.read(c.said_in);
        EXPECT_EQ(count_of(said, c.message), 1u) << said;
        if (c.listing_broken) {
            EXPECT_NE(said.find("NOTE: Step 1 (PROC TAXOMAP, line 1): return code 0."), std::string::npos) << said;
        }
        EXPECT_TRUE(work.exists("o.csv"));
        EXPECT_TRUE(work.exists("s.csv"));
        EXPECT_EQ(work.temporary_files(), std::vector<std::string>{});
    }
}

// A data set that grows past the file-size limit is a write error of that data set, named,
// and the step's other data set is placed; the earlier file of the failed one stays as it
// was, no temporary file stays, and the run ends with status 2, not by SIGXFSZ.
TEST(FileSizeLimit, ADataSetPastTheLimitIsAWriteErrorOfThatDataSet) {
    const Work work;
    work.write("o.csv", "Earlier\n1\n");
    const int log = work.output_file("log.txt");
    const int listing = work.output_file("listing.txt");
    ASSERT_GE(log, 0);
    ASSERT_GE(listing, 0);
    const pid_t pid = start(work.command("proc taxomap data=d out=o outstat=s noprint; class c; var x y; run;"), listing,
                            log, Limit{RLIMIT_FSIZE, 4096});
    ::close(log);
    ::close(listing);
    const int status = wait_for(pid);
    EXPECT_EQ(exit_status(status), 2) << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "");
    const std::string text = work.read("log.txt");
    EXPECT_EQ(count_of(text, "ERROR 600-25: Output data set WORK.o cannot be written: File too large."), 1u) << text;
    EXPECT_NE(text.find("NOTE 600-46: The data set WORK.s has "), std::string::npos) << text;
    EXPECT_EQ(work.read("o.csv"), "Earlier\n1\n");
    EXPECT_EQ(work.temporary_files(), std::vector<std::string>{});
}

// Short of file descriptors, the data sets that cannot be opened are refused each with its
// numbered message and the reason, read from catalogues that were read before the step: no
// message loses its text. The runner started here is built without the sanitizer's vptr check,
// which itself needs a free descriptor (see CMakeLists.txt).
TEST(DescriptorShortage, EveryMessageKeepsItsText) {
    const std::string program =
        "proc taxomap data=d testdata=d out=o outstat=s outcross=x outd=e testout=u testoutd=v crossvalidate noprint;"
        " class c; var x y; run;";
    // Each output data set being written holds two descriptors, so a limit of either parity
    // runs out at another open: the catalogue's, under a reader that reads it only then.
    for (rlim_t descriptors = 8; descriptors <= 14; ++descriptors) {
        SCOPED_TRACE(descriptors);
        const Work work;
        const int log = work.output_file("log.txt");
        ASSERT_GE(log, 0);
        const pid_t pid = start(work.command(program, ZOL_SHORTAGE_RUNNER), log, log, Limit{RLIMIT_NOFILE, descriptors});
        ::close(log);
        const int status = wait_for(pid);
        const std::string text = work.read("log.txt");
        EXPECT_EQ(exit_status(status), 2) << text;
        EXPECT_EQ(text.find("has no text"), std::string::npos) << text;
        EXPECT_EQ(text.find("runtime error"), std::string::npos) << text;
        EXPECT_GE(count_of(text, ": Too many open files."), 1u) << text;
        EXPECT_EQ(work.temporary_files(), std::vector<std::string>{});
    }
}

// Waits until the directory holds a file whose name starts with `prefix`; false when none came
// while the run lived.
bool wait_for_file(const Work& work, const std::string& prefix, pid_t run) {
    for (;;) {
        for (const std::string& name : work.temporary_files())
            if (name.starts_with(prefix)) return true;
        if (::waitpid(run, nullptr, WNOHANG) != 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// SIGTERM or SIGINT during a step (held, here, where it waits for the lock of its output
// data set, which this process holds, so that its temporary files exist): a numbered ERROR
// naming the signal, the temporary files removed, the data set of the step before placed and
// the earlier file of the step's own kept, and the run ends by the same signal.
TEST(EndingSignal, TheRunSaysSoRemovesItsTemporaryFilesAndEndsByTheSignal) {
    const std::string lock_name = ".zol-b.csv.lock";
    for (const int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal);
        const Work work;
        work.write("b.csv", "Earlier\n1\n");
        const int lock = ::open(work.path(lock_name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        const int log = work.output_file("log.txt");
        ASSERT_GE(log, 0);
        const pid_t pid = start(work.command("proc taxomap data=d noprint out=a; class c; var x y; run;"
                                             "proc taxomap data=d noprint out=b; class c; var x y; run;"),
                                log, log);
        ::close(log);
        ASSERT_TRUE(wait_for_file(work, ".zol-b.csv-metadata.json.", pid)) << work.read("log.txt");
        ASSERT_EQ(::kill(pid, signal), 0);
        const int status = wait_for(pid);
        ::close(lock);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "status " << status;
        const std::string text = work.read("log.txt");
        const std::string name = signal == SIGTERM ? "SIGTERM" : "SIGINT";
        EXPECT_EQ(count_of(text, "ERROR 601-74: The run was ended by " + name + " (signal " + std::to_string(signal) + "):"),
                  1u)
            << text;
        EXPECT_EQ(work.temporary_files(lock_name), std::vector<std::string>{});
        EXPECT_TRUE(work.exists("a.csv"));
        EXPECT_EQ(work.read("b.csv"), "Earlier\n1\n");
    }
}

}  // namespace
