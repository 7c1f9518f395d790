// Messages: catalogue entries, the log line of an issued message with its inserts, the log
// directives of the matrix package's traces, plain texts and host statuses.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include "host/bridges.h"
#include "support/test_host.h"

namespace {

constexpr const char* kCatalogue = R"(# a test catalogue
1 ERROR Variable %s is not in %*s.
2 WARNING %d of %d values were missing (%.1f%%).
3 NOTE A long note
   that goes on.
4 TEXT Other
5 ERROR Two%nlines.
not an entry
6 SEVERE nothing
)";

TEST(Messages, IssuedMessageIsOneLogLineWithItsInserts) {
    zol::test::TestHost t;
    t.load_module();
    t.messages().load_catalogue(900, kCatalogue, "test catalogue");
    host_msg_issue(900, 1, "Height", 8, "WORK.IRISXYZ");
    host_msg_issue(900, 2, 3, 12, 25.0);
    host_msg_issue(900, 3);
    host_msg_issue(900, 5);
    host_msg_issue(900, 77);
    // The second line of 900-5 starts with 13 spaces, the length of "ERROR 900-5: ", so "lines."
    // sits under "Two".
    const std::vector<std::string> expected = {
        "ERROR 900-1: Variable Height is not in WORK.IRI.",
        "WARNING 900-2: 3 of 12 values were missing (25.0%).",
        "NOTE 900-3: A long note that goes on.",
        "ERROR 900-5: Two",
        "             lines.",
        "MESSAGE 900-77: (catalogue 900 has no text for this message)",
    };
    // The loader's complaints come first in the log, so only its last six lines are compared with
    // the expected ones.
    std::vector<std::string> log = t.log();
    // The two malformed catalogue lines were reported when the catalogue was read.
    ASSERT_GE(log.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<std::string>(log.end() - expected.size(), log.end()), expected);
    EXPECT_NE(log[0].find("test catalogue line 8"), std::string::npos) << log[0];
}

// Every way a warning reaches the log counts once, as a line that starts with WARNING; notes,
// errors, continuation lines and a WARNING inside a text do not; a step starts from none.
TEST(Messages, TheWarningLinesOfAStepAreCounted) {
    zol::test::TestHost t;
    t.load_module();
    t.messages().load_catalogue(900, kCatalogue, "test catalogue");
    // run_in_step counts the warnings logged while the lambda runs and returns the count in
    // StepResult.
    const zol::StepResult r = t.host().run_in_step(nullptr, [&] {
        host_msg_issue(900, 2, 3, 12, 25.0);                             // an issued warning
        // Two lines logged together count as a single warning, because the second line does not
        // start with WARNING.
        t.messages().log_host_line("WARNING", "a host warning\nover two lines");
        // "%2z" logs a "WARNING:" line (see the directive cases below) and counts. The text after
        // "%n" is indented, so it does not count. That gives 3 with the 900-2 issue and the host
        // line.
        host_log_printf("%2za trace that warns%n  WARNING: indented, not a warning line");
        host_msg_issue(900, 1, "Height", 8, "WORK.IRISXYZ");             // an error
        host_msg_issue(900, 3);                                          // a note
        // Neither line counts: "WARNING" in the middle of a line does not, and a line must start
        // with "WARNING " or "WARNING:", not "WARNINGS".
        host_log_printf("NOTE: WARNING in the middle%nWARNINGS are no warning");
    });
    EXPECT_EQ(r.warnings, 3) << t.log_text();
    EXPECT_EQ(t.messages().warnings(), 3);
    // 190-143 is an ERROR, so this step logs no warning; the count of 0 shows it did not carry the
    // previous 3.
    const zol::StepResult next = t.host().run_in_step(nullptr, [] { host_msg_issue(190, 143); });
    EXPECT_EQ(next.warnings, 0) << "each step counts its own";
}

TEST(Messages, ProcedureCatalogueComesFromTheMessagesDirectory) {
    zol::test::TestHost t;
    t.load_module();
    // No load_catalogue call here: catalogue 190 is read from the messages directory when it is
    // first issued.
    host_msg_issue(190, 143);
    EXPECT_EQ(t.log().back(), "ERROR 190-143: The BY groups of TESTDATA= do not match those of DATA=.");
    const char* text = nullptr;
    int32_t length = 0;
    // host_xkread returns 0 on success and hands back a pointer and a length, so the text is built
    // with both.
    EXPECT_EQ(host_xkread(0, 143, &text, &length), 0) << "catalogue 0 is 190";
    EXPECT_EQ(std::string(text, length), "The BY groups of TESTDATA= do not match those of DATA=.");
    EXPECT_NE(host_xkread(190, 99999, &text, &length), 0);
    EXPECT_NE(host_xkread(4242, 1, &text, &length), 0) << "no such catalogue file";
}

TEST(Messages, EveryCatalogueFileReadsWithoutComplaint) {
    zol::test::TestHost t;
    // ZOL_SOURCE_DIR is a string literal, so the path is joined by literal concatenation.
    DIR* dir = opendir(ZOL_SOURCE_DIR "/messages");
    ASSERT_NE(dir, nullptr);
    int catalogues = 0;
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // Only names ending in ".txt" and longer than it are taken. atoi of "190.txt" stops at the
        // '.', giving 190.
        if (name.size() < 5 || name.substr(name.size() - 4) != ".txt") continue;
        int number = std::atoi(name.c_str());
        ASSERT_GT(number, 0) << name;
        // Reading a catalogue logs a line for each malformed line, so an empty log at the end
        // means each file parsed cleanly.
        t.messages().find(number, 1);  // reads the file
        ++catalogues;
    }
    closedir(dir);
    EXPECT_GE(catalogues, 1);
    EXPECT_EQ(t.log_text(), "") << "a catalogue has lines that are not entries";
}

TEST(Messages, LogPrintfDirectivesOfThePackageTraces) {
    struct Case {
        std::vector<std::string> lines;
        std::function<void()> call;
    };
    zol::test::TestHost t;
    t.load_module();
    // With width 5, "%*s" prints only "TITLE" from this label.
    const char label[] = "TITLEXXXX";
    std::vector<Case> cases = {
        {{"ERROR: zmainit: invalid percent=0."}, [] { host_log_printf("%1zzmainit: invalid percent=%i.", 0); }},
        {{"WARNING: Error count in zma system is 3."}, [] { host_log_printf("%2zError count in zma system is %d.", 3); }},
        {{"NOTE: zmapmat: Diagonal matrix will print as a row vector for debugging."},
         [] { host_log_printf("%3zzmapmat: Diagonal matrix will print as a row %s", "vector for debugging."); }},
        {{"zmanum : Unless you really a b c"}, [] { host_log_printf("zmanum : %mUnless you really %s %s %s", "a", "b", "c"); }},
        {{"zmaerr : deliberate abend.", ""}, [] { host_log_printf("zmaerr : deliberate abend.%n"); }},
        {{"M -- zero rows or columns"}, [] { host_log_printf("%a%s -- zero rows or columns", "M"); }},
        {{"xmrlmem = 4194304K, 4096Meg."}, [] { host_log_printf("xmrlmem = %ldK, %ldMeg.", int64_t{4194304}, int64_t{4096}); }},
        {{"zmainit: xkread rc = 0, title = TITLE."}, [&] { host_log_printf("zmainit: xkread rc = %d, title = %*s.", 0, 5, label); }},
        {{"memory doubles =     1024, max =      2.5."}, [] { host_log_printf("memory doubles = %8g, max = %8g.", 1024.0, 2.5); }},
        {{"%1zzmachek: lock = l"}, [] { host_log_printf("%%1zzmachek: lock = %c", 'l'); }},
        {{"head = 0x10."}, [] { host_log_printf("head = %p.", reinterpret_cast<void*>(0x10)); }},
        {{"100% %q"}, [] { host_log_printf("100%% %q"); }},
    };
    // The log is cleared before each case, so every case is compared only with the lines it
    // produced itself.
    for (const Case& c : cases) {
        t.clear_log();
        c.call();
        EXPECT_EQ(t.log(), c.lines);
    }
}

TEST(Messages, InternalErrorAndStatusMessages) {
    zol::test::TestHost t;
    t.load_module();
    // An internal error is logged as message 601-51, with "Internal error: " in front of the
    // formatted text.
    host_internal_error("zpmval: invalid shape=%c", 'q');
    EXPECT_EQ(t.log().back(), "ERROR 601-51: Internal error: zpmval: invalid shape=q");
    // This registers the status code with kHostUfileCreate and its two inserts, so host_status_msg
    // can give the specific 601-63 text.
    t.messages().define_status(static_cast<int32_t>(0x8001f82du), {zol::kHostUfileCreate, {"/x", "No space"}});
    host_status_msg(0, static_cast<int32_t>(0x8001f82du));
    EXPECT_EQ(t.log().back(),
              "ERROR 601-63: A utility file could not be created in /x: No space. Set TMPDIR to a writable directory.");
    // A status with no definition gives 601-50, with the code in 32-bit hex: -7 prints as
    // 0xfffffff9.
    host_status_msg(0, -7);
    EXPECT_EQ(t.log().back(), "ERROR 601-50: A host service failed with status 0xfffffff9.");
}

// A directory of catalogues for a host of its own: a copy of messages/ without some files.
class CatalogueCopy {
public:
    // mkdtemp fills in the XXXXXX of the local array in place, and dir_ keeps a copy of the
    // result. Every number in kCatalogues is then copied, except those in left_out.
    explicit CatalogueCopy(const std::set<int32_t>& left_out = {}) {
        char name[] = "/tmp/zol-catalogues-XXXXXX";
        dir_ = ::mkdtemp(name);
        for (const int32_t number : zol::kCatalogues)
            if (!left_out.contains(number)) add(number);
    }
    // Copying is deleted, so only one object ever removes the directory.
    ~CatalogueCopy() { std::filesystem::remove_all(dir_); }
    CatalogueCopy(const CatalogueCopy&) = delete;
    CatalogueCopy& operator=(const CatalogueCopy&) = delete;

    // overwrite_existing lets add put back a file that was left out, or replace one that is
    // already there.
    void add(int32_t number) const {
        std::filesystem::copy_file(source(number), path(number), std::filesystem::copy_options::overwrite_existing);
    }
    const std::string& dir() const { return dir_; }
    std::string path(int32_t number) const { return dir_ + "/" + std::to_string(number) + ".txt"; }
    static std::string source(int32_t number) { return ZOL_SOURCE_DIR "/messages/" + std::to_string(number) + ".txt"; }

private:
    std::string dir_;
};

zol::HostOptions options_with_catalogues(const std::string& dir) {
    // Each host built with these options reads its catalogues from dir instead of the default
    // messages directory.
    zol::HostOptions options = zol::test::test_host_options(false);
    options.messages_dir = dir;
    return options;
}

// The runner reads the catalogues before any step: every catalogue file is one it reads.
TEST(Messages, TheCataloguesReadBeforeTheStepsAreEveryCatalogueFile) {
    // The file stems are turned into numbers the same way the other tests do it. A file missing
    // from kCatalogues, or a number with no file, makes the sets differ.
    std::set<int32_t> files;
    for (const auto& entry : std::filesystem::directory_iterator(ZOL_SOURCE_DIR "/messages"))
        if (entry.path().extension() == ".txt") files.insert(std::atoi(entry.path().stem().c_str()));
    EXPECT_EQ(std::set<int32_t>(std::begin(zol::kCatalogues), std::end(zol::kCatalogues)), files);
}

// A catalogue that could not be read (no descriptor free at that moment, say) is read when it
// is next needed, not taken for a catalogue without texts for the rest of the run.
TEST(Messages, ACatalogueThatCouldNotBeReadIsReadWhenNextNeeded) {
    // The data catalogue is missing when the host first looks for it, so find returns nullptr.
    // Once the file is copied in, the second find succeeds, which shows that the failed read was
    // not remembered as an empty catalogue.
    const CatalogueCopy copy({zol::kDataCatalogue});
    zol::Host host(options_with_catalogues(copy.dir()));
    EXPECT_EQ(host.messages().find(zol::kDataCatalogue, 25), nullptr);
    copy.add(zol::kDataCatalogue);
    const zol::MessageEntry* entry = host.messages().find(zol::kDataCatalogue, 25);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->text, "Output data set %s cannot be written: %s.");
}

// Each catalogue the run cannot read is a numbered WARNING with the reason, the directory
// itself when it is not there; the host's own catalogue missing, the texts of these warnings
// are still the catalogue's.
TEST(Messages, ACatalogueThatCannotBeReadIsANumberedWarning) {
    // The expected lines are built by a host that reads the complete directory, so their texts
    // come from the catalogue, even for the case where the host catalogue is missing.
    zol::Host full(options_with_catalogues(ZOL_SOURCE_DIR "/messages"));
    const auto unread = [&](const std::string& path) {
        return full.messages().line(zol::HostError{zol::kHostCatalogueUnread, {path, std::strerror(ENOENT)}});
    };
    // without_host lacks both kHostCatalogue and kTxmCatalogue. Its two warnings are expected in
    // the order listed below.
    const CatalogueCopy all, without_data({zol::kDataCatalogue}), without_host({zol::kHostCatalogue, kTxmCatalogue});
    // This directory is never created, so the run reports a single kHostNoCatalogues warning
    // instead of one per file.
    const std::string none = all.dir() + "/none";
    struct Case {
        std::string dir;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {all.dir(), {}},
        {without_data.dir(), {unread(without_data.path(zol::kDataCatalogue))}},
        {without_host.dir(), {unread(without_host.path(kTxmCatalogue)), unread(without_host.path(zol::kHostCatalogue))}},
        {none, {full.messages().line(zol::HostError{zol::kHostNoCatalogues, {none, std::strerror(ENOENT)}})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        zol::Host host(options_with_catalogues(c.dir));
        // read_catalogues returns true only when no warning is logged.
        EXPECT_EQ(host.messages().read_catalogues(), c.lines.empty());
        EXPECT_EQ(host.log().lines(), c.lines);
        for (const std::string& line : c.lines) EXPECT_TRUE(line.starts_with("WARNING 601-7")) << line;
    }
}

}  // namespace
