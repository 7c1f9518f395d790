// Running programs: exit status from the steps' return codes, the closing step lines of the
// log, and the zol command's own failures (program file, module, command line).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "host/bridges.h"
#include "support/files.h"
#include "support/test_host.h"
#include "zol/memory.h"
#include "zol/rowstore.h"
#include "zol/runner.h"

namespace {

// A fake module whose main routine hands over the code the PROC statement names (code=N),
// after writing the warnings it names: warn=N issued warnings, trace=N trace lines that
// begin with the warning directive.
void code_main() {
    int32_t code = 0, warn = 0, trace = 0;
    HostToken* t = host_stmt_tokens(host_stmt_current());
    for (; t && t->next && t->next->next; t = t->next) {
        const std::string word(t->text, t->length);
        const int32_t value = std::atoi(std::string(t->next->next->text, t->next->next->length).c_str());
        if (word == "code") code = value;
        if (word == "warn") warn = value;
        if (word == "trace") trace = value;
    }
    for (int32_t i = 0; i < warn; ++i) host_msg_issue(kTxmCatalogue, 152, "TESTOUT=");
    for (int32_t i = 0; i < trace; ++i) host_log_printf("%2zthe trace of a fake module%n  and its second line");
    host_step_rc(code, 0);
}
ModuleDescriptor code_descriptor{0, 0xffff, 0x400, 0x400, "zoltaxom", &code_main, 3, 0x25d3, 0x119193, 0xf};
ImageInformation code_image{{"ZOL_Image_Information=", 0, kImageMagic, 8, "1", "1", "1"},
                            code_image.list, "", "001", {&code_descriptor, nullptr}};
const ImageInformation* code_vov_main(HostContext* context, uint32_t) {
    host_context = context;
    return &code_image;
}

struct RunResult {
    int status;
    std::vector<std::string> log;
};

RunResult run(const char* text, bool with_module = true) {
    zol::test::TestHost t;
    zol::Program program = zol::read_program(text);
    zol::RunReport report = zol::run_program(t.host(), program, [&](zol::Module& m) -> std::string {
        if (!with_module) return "no module here";
        m.use_entry(&code_vov_main);
        return "";
    });
    zol::log_step_lines(t.host(), report);
    return {report.exit_status(), t.log()};
}

TEST(Runner, ExitStatusFollowsTheHighestReturnCode) {
    struct Case {
        const char* program;
        int status;
    };
    const Case cases[] = {
        {"", 0},
        {"proc taxomap code=0; run;", 0},
        {"proc taxomap code=-4; run;", 0},
        {"proc taxomap code=4; run; proc vicinous code=0; run;", 1},
        {"proc taxomap code=7; run;", 1},
        {"proc taxomap code=8; run;", 2},
        {"proc taxomap code=4; run; proc taxomap code=1012; run; proc taxomap code=0; run;", 2},
        {"proc print; run;", 2},
        {"options linesize=10;", 2},
        {"var x;", 2},
        {"options linesize=100; libname a '/tmp';", 0},
        // a warning raises the status whatever the return code says, and lowers none
        {"proc taxomap warn=1; run;", 1},
        {"proc taxomap trace=1; run;", 1},
        {"proc taxomap code=0; run; proc taxomap warn=2; run;", 1},
        {"proc taxomap code=8 warn=1; run;", 2},
    };
    for (const Case& c : cases) EXPECT_EQ(run(c.program).status, c.status) << c.program;
}

TEST(Runner, TheClosingLineCountsTheStepsWarnings) {
    RunResult r = run("proc taxomap warn=1; run; proc taxomap warn=2 trace=1 code=4; run; proc taxomap; run;");
    ASSERT_GE(r.log.size(), 3u);
    std::vector<std::string> last(r.log.end() - 3, r.log.end());
    EXPECT_EQ(last, (std::vector<std::string>{"NOTE: Step 1 (PROC TAXOMAP, line 1): return code 0, 1 warning.",
                                              "NOTE: Step 2 (PROC TAXOMAP, line 1): return code 4, 3 warnings.",
                                              "NOTE: Step 3 (PROC TAXOMAP, line 1): return code 0."}));
}

TEST(Runner, TheLogEndsWithOneLinePerStep) {
    RunResult r = run("proc taxomap code=4;\nproc nosuch;\nproc vicinous code=1016; run;");
    ASSERT_GE(r.log.size(), 3u);
    std::vector<std::string> last(r.log.end() - 3, r.log.end());
    EXPECT_EQ(last, (std::vector<std::string>{"NOTE: Step 1 (PROC TAXOMAP, line 1): return code 4.",
                                              "NOTE: Step 2 (PROC NOSUCH, line 2): not run.",
                                              "NOTE: Step 3 (PROC VICINOUS, line 3): return code 1016."}));
    EXPECT_EQ(r.status, 2);
}

TEST(Runner, WithoutTheModuleNoStepRuns) {
    RunResult r = run("options linesize=80; proc taxomap code=0; run; proc taxomap; run;", false);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.log.back(), "NOTE: Step 1 (PROC TAXOMAP, line 1): not run.");
    bool reported = false;
    for (const auto& line : r.log)
        reported |= line.starts_with("ERROR 601-22: ") && line.find("no module here") != std::string::npos;
    EXPECT_TRUE(reported) << testing::PrintToString(r.log);
}

// A failure of the host itself during a step reaches the user as a numbered message of the
// host's catalogue, never as the text of a library exception; a shortage as a shortage.
TEST(Runner, AHostFailureDuringAStepIsANumberedMessage) {
    struct Case {
        ModuleMainRoutine main;
        const char* message;
        int32_t return_code;
    };
    const Case cases[] = {
        {[] { throw std::bad_alloc(); }, "ERROR 601-31: Out of memory: the host could not get the memory", kRcNoWorkspace},
        {[] { throw std::length_error("vector::_M_default_append"); }, "ERROR 601-32: The host failed during the step",
         zol::kHostFaultCode},
        {[] { throw 7; }, "ERROR 601-32: The host failed during the step", zol::kHostFaultCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        zol::test::TestHost t;
        t.set_program("proc taxomap; run;");
        const zol::StepResult r = t.host().run_step(t.current_step(), c.main);
        EXPECT_EQ(r.return_code, c.return_code);
        EXPECT_TRUE(r.stopped);
        EXPECT_TRUE(t.log_contains(c.message)) << t.log_text();
        EXPECT_FALSE(t.log_contains("std::") || t.log_contains("vector::")) << t.log_text();
    }
}

// ---- a data set that changes while it is read ----

// Cuts every d.csv to nothing when its second chunk is about to be read, as `: > d.csv` (or
// `cp new.csv d.csv`) does to a file while a step reads it.
void cut_d_csv(const std::string& path, size_t offset) {
    if (offset == zol::kReadChunkBytes && path.ends_with("/d.csv")) {
        ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    }
}

TEST(Runner, ADataSetCutShortWhileReadIsAnErrorOfTheStepAndKeepsEarlierOutputs) {
    char name[] = "/tmp/zol-cut-XXXXXX";
    const std::string dir = ::mkdtemp(name);
    std::ofstream(dir + "/s.csv") << "c,x\na,1\na,2\nb,5\nb,7\n";
    {
        std::ofstream d(dir + "/d.csv");
        d << "c,x\n";
        for (size_t i = 0; i < 2 * zol::kReadChunkBytes / 8; ++i) d << (i % 2 ? "a," : "b,") << i % 1000 << "\n";
    }
    auto run_real = [&](const char* text) {
        zol::test::TestHost t;
        t.host().assign_library("WORK", dir);
        zol::RunReport report = zol::run_program(t.host(), zol::read_program(text), [](zol::Module& m) -> std::string {
            m.use_entry(&vov_main);
            return "";
        });
        zol::log_step_lines(t.host(), report);
        return RunResult{report.exit_status(), t.log()};
    };
    ASSERT_EQ(run_real("proc taxomap data=s out=o noprint; class c; var x; run;").status, 0);
    const std::string earlier = zol::test::read_text(dir + "/o.csv");
    ASSERT_NE(earlier, "");

    zol::set_read_chunk_hook(&cut_d_csv);
    const RunResult r = run_real("proc taxomap data=d out=o noprint; class c; var x; run;");
    zol::set_read_chunk_hook(nullptr);
    EXPECT_EQ(r.status, 2);
    const std::string message = "ERROR 600-41: File " + dir + "/d.csv changed while it was read";
    EXPECT_NE(std::find_if(r.log.begin(), r.log.end(), [&](const std::string& l) { return l.starts_with(message); }),
              r.log.end());
    EXPECT_EQ(zol::test::read_text(dir + "/o.csv"), earlier);
    std::filesystem::remove_all(dir);
}

// ---- the zol command --------------------------------------------------------------------

struct Command {
    int status;
    std::string out, err;
};

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Runs zol with the program text `input` on its standard input; `redirect` (shell
// redirections) comes after those of the standard streams, and so replaces them.
Command zol_command(const std::string& arguments, const std::string& input = "", const std::string& env = "",
                    const std::string& redirect = "") {
    char dir[] = "/tmp/zol-runner-XXXXXX";
    std::string d = mkdtemp(dir);
    std::ofstream(d + "/in") << input;
    std::string command = env + " " ZOL_BINARY_DIR "/zol " + arguments + " <" + d + "/in >" + d + "/out 2>" + d +
                          "/err " + redirect;
    int raw = std::system(command.c_str());
    Command c{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(d + "/out"), slurp(d + "/err")};
    std::system(("rm -rf " + d).c_str());
    return c;
}

size_t count_of(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// A WORK directory that does not exist is named, with --work as what to change.
TEST(ZolCommand, AMissingWorkDirectoryIsNamedWithWhatToGive) {
    const Command c = zol_command("--work /nonexistent/work -", "proc taxomap data=d; run;");
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.err.find("ERROR 600-50: Library WORK is the directory /nonexistent/work, which does not exist; "
                         "create it, or give --work (or LIBNAME WORK) an existing directory."),
              std::string::npos)
        << c.err;
    EXPECT_EQ(c.err.find("600-1:"), std::string::npos) << c.err;
}

// Every error line of the log carries its catalogue and number ("ERROR 601-6: ...").
bool every_error_numbered(const std::string& log) {
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("ERROR")) continue;
        const size_t dash = line.find('-'), colon = line.find(':');
        if (line.rfind("ERROR ", 0) != 0 || dash == std::string::npos || colon == std::string::npos || dash > colon ||
            line.find_first_not_of("0123456789", 6) != dash || line.find_first_not_of("0123456789", dash + 1) != colon)
            return false;
    }
    return true;
}

// Each mistake of the command line is a numbered message; one of its form is followed by the
// usage line.
TEST(ZolCommand, CommandLineMistakesAreNumberedWithTheUsage) {
    const struct {
        const char* arguments;
        const char* message;
        bool usage;
    } cases[] = {
        {"", "ERROR 601-27: No PROGRAM is given; give a file of statements, or - for standard input.", true},
        {"--frobnicate x.zol", "ERROR 601-24: Unknown option --frobnicate; the options are --lib, --work,", true},
        {"--set LINESIZE -", "ERROR 601-25: --set must be followed by NAME=VALUE.", true},
        {"--lib", "ERROR 601-25: --lib must be followed by NAME=DIR.", true},
        {"--lib =/tmp -", "ERROR 601-25: --lib must be followed by NAME=DIR.", true},
        {"--work", "ERROR 601-25: --work must be followed by a directory.", true},
        {"- --listing", "ERROR 601-25: --listing must be followed by a file.", true},
        {"--log", "ERROR 601-25: --log must be followed by a file.", true},
        {"a.zol b.zol", "ERROR 601-26: Only one PROGRAM may be given, but there are a.zol and b.zol;", true},
        {"--listing /nonexistent/dir/l.txt -", "ERROR 601-28: The listing file /nonexistent/dir/l.txt cannot be written: ", false},
        {"--log /nonexistent/dir/l.txt -", "ERROR 601-28: The log file /nonexistent/dir/l.txt cannot be written: ", false},
        // A name that starts with a digit is not made shorter; one of nine letters is.
        {"--lib 1x=/tmp -", "ERROR 601-23: --lib 1x: a library name starts with a letter or _ and holds only", false},
        {"--lib abcdefghi=/tmp -", "ERROR 601-20: --lib abcdefghi: a library name has at most 8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Command r = zol_command(c.arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        EXPECT_TRUE(every_error_numbered(r.err)) << r.err;
        EXPECT_EQ(r.err.find("\nusage: zol [--lib NAME=DIR]") != std::string::npos, c.usage) << r.err;
    }
}

TEST(ZolCommand, VersionPrintsTheVersionAndExitsWith0) {
    const Command c = zol_command("--version");
    EXPECT_EQ(c.status, 0);
    EXPECT_TRUE(std::regex_match(c.out, std::regex("zol [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << c.out;
    EXPECT_EQ(c.err, "");
}

// A directory given as PROGRAM (a mistyped path) is no empty program; a closed standard input
// is no empty one either.
TEST(ZolCommand, AProgramThatIsADirectoryOrAClosedInputIsRefused) {
    char name[] = "/tmp/zol-progdir-XXXXXX";
    const std::string dir = mkdtemp(name);
    Command c = zol_command(dir);
    EXPECT_EQ(c.status, 2);
    EXPECT_EQ(c.err.rfind("ERROR 601-21: The program file " + dir + " cannot be read: Is a directory;", 0), 0u) << c.err;
    c = zol_command("-", "", "", "<&-");
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.err.find("ERROR 601-21: The program file (standard input) cannot be read: Bad file descriptor"),
              std::string::npos)
        << c.err;
    std::filesystem::remove_all(dir);
}

// Catalogues that cannot be read leave every message without its text: a numbered WARNING
// says so (the directory missing, or a file of it), and the run ends with status 1 at least.
TEST(ZolCommand, CataloguesThatCannotBeReadAreAWarningOfTheRun) {
    char name[] = "/tmp/zol-catalogues-XXXXXX";
    const std::string dir = mkdtemp(name);
    std::filesystem::copy_file(ZOL_SOURCE_DIR "/messages/601.txt", dir + "/601.txt");
    const struct {
        std::string directory;
        std::string warning;
    } cases[] = {
        {"/nonexistent/messages",
         "WARNING 601-72: The message catalogues are not in /nonexistent/messages (No such file or directory), so "
         "messages are written with their numbers only; set ZOL_MESSAGES_PATH"},
        {dir, "WARNING 601-73: The message catalogue " + dir +
                  "/600.txt cannot be read (No such file or directory), so its messages are written with their numbers only;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.directory);
        const Command r = zol_command("-", "options linesize=100;", "ZOL_MESSAGES_PATH=" + c.directory);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(count_of(r.err, c.warning), 1u) << r.err;
        EXPECT_EQ(zol_command("-", "options linesize=5;", "ZOL_MESSAGES_PATH=" + c.directory).status, 2)
            << "an error stays an error";
    }
    std::filesystem::remove_all(dir);
}

// A library whose path is longer than the system can look up is said to be too long, not
// missing.
TEST(ZolCommand, ALibraryPathTooLongIsSaidToBe) {
    std::string path = "/tmp";
    while (path.size() <= PATH_MAX) path += "/.";
    const Command c = zol_command("--lib long=" + path + " -", "proc taxomap data=long.d; class c; run;");
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.err.find("ERROR 600-48: Library LONG is assigned to a path of " + std::to_string(path.size()) +
                         " characters, longer than this system allows;"),
              std::string::npos)
        << c.err;
}

TEST(ZolCommand, CommandLineAndFileFailuresExitWith2) {
    Command c = zol_command("--set LINESIZE=5 -");
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.err.find("LINESIZE must be"), std::string::npos) << c.err;
    c = zol_command("/nonexistent/prog.zol");
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.err.find("The program file /nonexistent/prog.zol cannot be read"), std::string::npos) << c.err;
    c = zol_command("-", "proc taxomap; run;", "ZOL_MODULE_PATH=/nonexistent/lib.so");
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.err.find("/nonexistent/lib.so cannot be loaded"), std::string::npos) << c.err;
    EXPECT_NE(c.err.find("NOTE: Step 1 (PROC TAXOMAP, line 1): not run."), std::string::npos) << c.err;
}

// The host's own failures are numbered messages of its catalogue, and say what to change.
TEST(ZolCommand, HostFailuresAreNumberedAndSayWhatToChange) {
    const std::string iris = "libname ex '" ZOL_SOURCE_DIR "/examples'; proc taxomap data=ex.iris; class Species; "
                             "var SepalLength SepalWidth PetalLength PetalWidth; run;";
    struct Case {
        const char* arguments;
        std::string program;
        const char* message;  // the numbered line, as it begins
    };
    const Case cases[] = {
        {"--set THREADS=0 -", "", "ERROR 601-6: --set THREADS: THREADS must be a whole number from 1 to 1024, not 0."},
        {"-", "options threads=abc;", "ERROR 601-6: Line 1: THREADS must be a whole number from 1 to 1024, not abc."},
        {"-", "options nosuch=1;", "ERROR 601-1: Line 1: there is no setting NOSUCH; the settings are DEBUG,"},
        {"-", "libname abcdefghi '/tmp';", "ERROR 601-16: Line 1: The library name abcdefghi is not valid: use at most 8"},
        {"-", "proc taxomap data='abc; run;",
         "ERROR 601-12: Line 1: The text that starts on line 1 is not ended with its quote '; close it"},
        {"--lib abcdefghi=/tmp -", "", "ERROR 601-20: --lib abcdefghi: a library name has at most 8"},
        {"--set MEMSIZE=64K -", iris, "ERROR 601-40: Out of memory: a request for "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.arguments) + " " + c.program);
        const Command r = zol_command(c.arguments, c.program);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(("\n" + r.err).find(std::string("\n") + c.message), std::string::npos) << r.err;
        EXPECT_TRUE(every_error_numbered(r.err)) << r.err;
    }
}

// A library that this run cannot write holds a replacement that a killed run left half done
// (the sidecar renamed, the CSV file not): the data set is refused with a message that names
// the record and the library, never read as a sidecar of one placement and a CSV of another.
TEST(ZolCommand, AnUnfinishedReplacementInALibraryThatCannotBeWrittenIsNamed) {
    char name[] = "/tmp/zol-readonly-XXXXXX";
    const std::string lib = mkdtemp(name);
    std::ofstream(lib + "/d.csv") << "a\n1\n";
    std::ofstream(lib + "/d.csv-metadata.json")
        << R"({"tableSchema": {"columns": [{"name": "b", "datatype": "number"}, {"name": "c", "datatype": "number"}]}})";
    std::ofstream(lib + "/.zol-d.csv.AbCdEf") << "b,c\n2,3\n";
    std::ofstream(lib + "/.zol-record.QwErTy.roll")
        << ".zol-d.csv-metadata.json.XyZxYz\td.csv-metadata.json\n.zol-d.csv.AbCdEf\td.csv\n";
    ASSERT_EQ(::chmod(lib.c_str(), 0555), 0);
    // The superuser writes any directory: the run then drops to an ordinary user.
    const std::string as_user = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : "";
    const Command c = zol_command("--lib ro=" + lib + " -",
                                  "proc taxomap data=ro.d; class b; var c; run;", as_user);
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.err.find("ERROR 600-44: Data set RO.d cannot be read: a replacement of it was not finished, and its "
                         "record .zol-record.QwErTy.roll cannot be completed in library directory " + lib),
              std::string::npos)
        << c.err;
    EXPECT_EQ(c.err.find("600-14"), std::string::npos) << c.err;
    ::chmod(lib.c_str(), 0755);
    std::system(("rm -rf " + lib).c_str());
}

// The library directory of a data set of 200 character variables declared 32767 long (6.5 MB
// a row of records), `rows` rows of "x".
std::string wide_text_data_set(int64_t rows) {
    char name[] = "/tmp/zol-huge-XXXXXX";
    const std::string lib = mkdtemp(name);
    std::string header, row, columns;
    for (int i = 1; i <= 200; ++i) {
        const std::string v = "c" + std::to_string(i);
        header += (i > 1 ? "," : "") + v;
        row += i > 1 ? ",x" : "x";
        columns += std::string(i > 1 ? ", " : "") + R"({"name": ")" + v +
                   R"(", "datatype": {"base": "string", "maxLength": 32767}})";
    }
    {
        std::ofstream csv(lib + "/huge.csv");
        csv << header << "\n";
        for (int64_t r = 0; r < rows; ++r) csv << row << "\n";
    }
    std::ofstream(lib + "/huge.csv-metadata.json") << R"({"tableSchema": {"columns": [)" << columns << "]}}";
    return lib;
}

// A data set whose records would need more memory than there is (3000 rows: about 20 GB) is
// refused with the numbered out-of-memory message of the data sets, the step fails and the run
// ends with status 2.
TEST(ZolCommand, ADataSetWhoseRecordsDoNotFitIsAShortage) {
    const std::string lib = wide_text_data_set(3000);
    const Command c = zol_command("--lib big=" + lib + " -", "proc taxomap data=big.huge; class c1; run;");
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.err.find("ERROR 600-43: Out of memory: the records of file " + lib + "/huge.csv need "), std::string::npos)
        << c.err;
    EXPECT_EQ(c.err.find("std::"), std::string::npos) << c.err;
    EXPECT_TRUE(every_error_numbered(c.err)) << c.err;
    std::system(("rm -rf " + lib).c_str());
}

// Records within the memory limit (a MEMSIZE of eight times the machine's memory) that the
// system cannot provide (four times its memory) are refused as the system's shortage: the
// message names no limit, since raising it cannot help.
TEST(ZolCommand, RecordsTheSystemCannotProvideWithinTheLimitNameNoLimit) {
    int overcommit = -1;
    std::ifstream("/proc/sys/vm/overcommit_memory") >> overcommit;
    if (overcommit == 1) GTEST_SKIP() << "this system maps a request of any size";
    const int64_t ram = int64_t{::sysconf(_SC_PHYS_PAGES)} * ::sysconf(_SC_PAGE_SIZE);
    if (zol::system_room().bytes < 8 * ram) GTEST_SKIP() << "a limit of the system binds below the records";
    constexpr int64_t kRowBytes = 200 * 32767;
    const std::string lib = wide_text_data_set(4 * ram / kRowBytes + 1);
    const Command c = zol_command("--lib big=" + lib + " --set MEMSIZE=" + std::to_string(8 * ram) + " -",
                                  "proc taxomap data=big.huge; class c1; run;");
    EXPECT_EQ(c.status, 2);
    EXPECT_NE(c.err.find("ERROR 600-58: Out of memory: the records of file " + lib + "/huge.csv need "), std::string::npos)
        << c.err;
    EXPECT_EQ(c.err.find("MEMSIZE"), std::string::npos) << c.err;
    std::system(("rm -rf " + lib).c_str());
}

// ---- a listing or log that cannot be written ----------------------------------------------

// A step whose listing (about 8 KB) outgrows the stream's buffer, and that writes WORK.O.
struct ListedStep {
    std::string work;
    ListedStep() {
        char name[] = "/tmp/zol-listed-XXXXXX";
        work = mkdtemp(name);
    }
    ~ListedStep() { std::filesystem::remove_all(work); }
    static std::string program() {
        return "libname ex '" ZOL_SOURCE_DIR "/examples'; proc taxomap data=ex.iris out=o; class Species; "
               "var SepalLength SepalWidth PetalLength PetalWidth; run;";
    }
    Command run(const std::string& arguments, const std::string& redirect) const {
        return zol_command("--work " + work + " " + arguments + " -", program(), "", redirect);
    }
    bool placed() const { return std::filesystem::exists(work + "/o.csv"); }
};

// The listing or the log cannot be written (a full device, a closed stream): the failure is
// said once, in the log or on standard error, the step still writes its data set, and the run
// ends with status 2. Standard error itself full, it is said in the listing.
TEST(ZolCommand, AListingOrLogThatCannotBeWrittenIsSaidOnceAndEndsWith2) {
    const struct {
        const char* arguments;
        const char* redirect;
        const char* message;
        bool in_listing;  // said in the listing, not the log
    } cases[] = {
        {"", ">/dev/full", "ERROR 601-29: The listing cannot be written to standard output: No space left on device;", false},
        {"", ">&-", "ERROR 601-29: The listing cannot be written to standard output: Bad file descriptor;", false},
        {"--listing /dev/full", "", "ERROR 601-29: The listing cannot be written to /dev/full: No space left on device;", false},
        {"--log /dev/full", "", "ERROR 601-29: The log cannot be written to /dev/full: No space left on device;", false},
        {"--log /dev/full --listing /dev/full", "",
         "ERROR 601-29: The log cannot be written to /dev/full: No space left on device;", false},
        {"", "2>/dev/full", "ERROR 601-29: The log cannot be written to standard error: No space left on device;", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.arguments) + " " + c.redirect);
        const ListedStep step;
        const Command r = step.run(c.arguments, c.redirect);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(step.placed()) << "the step goes on and writes its data set";
        EXPECT_EQ(count_of(c.in_listing ? r.out : r.err, c.message), 1u) << r.err;
        if (c.in_listing) continue;
        EXPECT_NE(r.err.find("NOTE: Step 1 (PROC TAXOMAP, line 1): return code 0."), std::string::npos)
            << "the log goes on (on standard error when its file failed): " << r.err;
        EXPECT_TRUE(every_error_numbered(r.err)) << r.err;
    }
}

// A file system that fills up while the listing is written: where the test may mount a small
// one of its own (in a mount namespace of its own, gone when the run ends).
TEST(ZolCommand, AListingOnAFileSystemThatFillsUpIsSaid) {
    if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no mount namespace may be made here";
    const ListedStep step;
    const std::string full = step.work + "/full";
    std::filesystem::create_directory(full);
    const std::string mount = "unshare -m sh -c 'mount -t tmpfs -o size=16k tmpfs " + full + " && head -c 12288 /dev/zero > " +
                              full + "/filler && exec \"$0\" \"$@\"' ";
    if (std::system(("unshare -m sh -c 'mount -t tmpfs -o size=16k tmpfs " + full + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no tmpfs may be mounted here";
    const Command r = zol_command("--work " + step.work + " --listing " + full + "/listing.txt -", ListedStep::program(),
                                  mount);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(count_of(r.err, "ERROR 601-29: The listing cannot be written to " + full + "/listing.txt: No space left on device;"), 1u)
        << r.err;
    EXPECT_TRUE(step.placed());
}

// Asking for the usage is no failure: it goes to standard output and the exit status is 0,
// whatever else the command line holds.
TEST(ZolCommand, HelpPrintsTheUsageAndExitsWith0) {
    for (const char* arguments : {"--help", "-h", "--work /tmp --help prog.zol"}) {
        SCOPED_TRACE(arguments);
        Command c = zol_command(arguments);
        EXPECT_EQ(c.status, 0);
        EXPECT_EQ(c.out.rfind("usage: zol [--lib NAME=DIR]", 0), 0u) << c.out;
        EXPECT_NE(c.out.find("PROGRAM is a file of statements"), std::string::npos) << c.out;
        EXPECT_NE(c.out.find("docs/statements.md"), std::string::npos) << "the help names the statement reference";
        EXPECT_NE(c.out.find("docs/messages.md"), std::string::npos) << "the help names the message page";
        EXPECT_EQ(c.err, "");
    }
}

TEST(ZolCommand, ProgramFromStandardInputWithLogAndListingFiles) {
    char dir[] = "/tmp/zol-files-XXXXXX";
    std::string d = mkdtemp(dir);
    Command c = zol_command("--set memsize=64M --log " + d + "/log --listing " + d + "/lst -",
                            "options linesize=100; /* nothing to run */");
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.err, "");
    EXPECT_EQ(access((d + "/lst").c_str(), F_OK), 0);
    std::system(("rm -rf " + d).c_str());
}

TEST(ZolCommand, ARealStepEndsTheLogWithItsReturnCode) {
    Command c = zol_command("-", "proc taxomap; run;");
    std::string tail = c.err.substr(c.err.rfind("NOTE: Step 1"));
    ASSERT_EQ(tail.rfind("NOTE: Step 1 (PROC TAXOMAP, line 1): return code ", 0), 0u) << c.err;
    int code = std::atoi(tail.c_str() + std::strlen("NOTE: Step 1 (PROC TAXOMAP, line 1): return code "));
    EXPECT_EQ(c.status, code == 0 ? 0 : code < 8 ? 1 : 2) << c.err;
}

}  // namespace
