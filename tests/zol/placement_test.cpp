// Crash-safe placement of output data sets: a writer killed before each step of placing a new
// data set over an old one (a child process that ends itself at that step, as a kill leaves
// it: no clean-up, its locks released) leaves a library in which the data set opens as the
// old or the new one, and the next writer removes what the killed one left; temporary files
// of a live writer are never removed; a failed placement places nothing; two writers of one
// member, and a reader and a writer, follow one another (child processes held at a step).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zol/placement.h"
#include "zol/rowstore.h"

namespace zol {
namespace {

namespace fs = std::filesystem;

const std::string kOldCsv = "a\n1\n";
const std::string kOldSidecar = R"({"tableSchema": {"columns": [{"name": "a", "datatype": "number"}]}})";
const std::string kNewCsv = "b,c\n2,x\n3,y\n";
const std::string kNewSidecar =
    R"({"tableSchema": {"columns": [{"name": "b", "datatype": "number"}, {"name": "c", "datatype": "string"}]}})";

class Library : public ::testing::Test {
protected:
    Library() {
        char name[] = "/tmp/zol-place-XXXXXX";
        dir_ = ::mkdtemp(name);
    }
    ~Library() override {
        placement_step_hook = nullptr;
        ReplacedFiles::closer_hook = nullptr;
        fs::remove_all(dir_);
    }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }
    std::string read(const std::string& name) const {
        std::ifstream f(path(name));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }
    std::vector<std::string> hidden_files() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_))
            if (e.path().filename().string()[0] == '.') names.push_back(e.path().filename());
        return names;
    }
    // Writes the new data set as a run does: both files under temporary names, then placed.
    std::string place_new(const std::string& csv_text = kNewCsv, const std::string& sidecar_text = kNewSidecar) const {
        ReplacedFiles replaced;  // closed before this returns
        return place_new(replaced, csv_text, sidecar_text);
    }
    // The same, the old files handed to `replaced`, which has closed them when this returns.
    std::string place_new(ReplacedFiles& replaced, const std::string& csv_text = kNewCsv,
                          const std::string& sidecar_text = kNewSidecar) const {
        TempFile csv, sidecar;
        EXPECT_TRUE(create_temp_file(dir_, "d.csv", csv));
        EXPECT_TRUE(create_temp_file(dir_, "d.csv-metadata.json", sidecar));
        std::fputs(csv_text.c_str(), csv.file);
        std::fputs(sidecar_text.c_str(), sidecar.file);
        EXPECT_TRUE(finish_temp_file(csv));
        EXPECT_TRUE(finish_temp_file(sidecar));
        const std::string failure =
            place_files(dir_, {{&sidecar, path("d.csv-metadata.json")}, {&csv, path("d.csv")}}, replaced);
        replaced.close_kept();
        remove_temp_file(sidecar);
        remove_temp_file(csv);
        return failure;
    }
    // What a reader of the library finds: the row store of d, its first variable's name
    // ("" when there is no data set, "torn" when the two files do not open together).
    std::string opened() const {
        complete_records(dir_, false);
        if (!fs::exists(path("d.csv"))) return fs::exists(path("d.csv-metadata.json")) ? "torn" : "";
        Message error;
        const auto store = load_row_store(path("d.csv"), false, error);
        return store == nullptr ? "torn" : store->vars.at(0).name;
    }

    std::string dir_;
};

constexpr int kKilled = 3;  // exit status of a child that ended itself at its step
int kill_step = 0;

TEST_F(Library, AKillBeforeAnyStepLeavesTheOldOrTheNewDataSet) {
    for (const bool old_exists : {true, false}) {
        const std::string old_name = old_exists ? "a" : "";
        int steps = 0;
        for (kill_step = 1; kill_step < 20; ++kill_step) {
            SCOPED_TRACE((old_exists ? "over an old data set, killed before step " : "new, killed before step ") +
                         std::to_string(kill_step));
            for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
            if (old_exists) {
                write("d.csv", kOldCsv);
                write("d.csv-metadata.json", kOldSidecar);
            }
            const pid_t child = ::fork();
            if (child == 0) {
                placement_step_hook = [](int step) {
                    if (step == kill_step) ::_exit(kKilled);
                };
                ::_exit(place_new().empty() ? 0 : 1);
            }
            int status = 0;
            ::waitpid(child, &status, 0);
            ASSERT_TRUE(WIFEXITED(status));
            const std::string found = opened();
            if (WEXITSTATUS(status) == kKilled) {
                EXPECT_TRUE(found == old_name || found == "b") << found;
            } else {
                EXPECT_EQ(WEXITSTATUS(status), 0);
                EXPECT_EQ(found, "b");
            }
            complete_records(dir_, true);  // the next writer of the library
            EXPECT_EQ(hidden_files(), std::vector<std::string>{});
            EXPECT_EQ(opened(), found) << "cleaning changes nothing that a reader saw";
            if (WEXITSTATUS(status) != kKilled) break;
            ++steps;
        }
        EXPECT_GE(steps, 5) << "record written and named, two renames, record removed";
    }
}

// The old files are held open through their renames and closed in a process of their own:
// no name of them is left and the placement holds no descriptor.
TEST_F(Library, AReplacedDataSetIsGoneWholeAfterANormalEnd) {
    const auto open_descriptors = [] {
        return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{});
    };
    write("d.csv", kOldCsv);
    write("d.csv-metadata.json", kOldSidecar);
    const int old_csv = ::open(path("d.csv").c_str(), O_RDONLY), old_sidecar = ::open(path("d.csv-metadata.json").c_str(), O_RDONLY);
    ASSERT_GE(old_csv, 0);
    ASSERT_GE(old_sidecar, 0);
    const auto before = open_descriptors();
    ASSERT_EQ(place_new(), "");
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_EQ(opened(), "b");
    EXPECT_EQ(hidden_files(), std::vector<std::string>{});
    for (const int fd : {old_csv, old_sidecar}) {
        struct stat st;
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_nlink, 0u) << "a name of the old file is left";
        ::close(fd);
    }
}

// ---- the closer process of the old files ----

struct FileId {
    dev_t device;
    ino_t inode;
    bool operator==(const FileId&) const = default;
};

FileId file_id(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return {st.st_dev, st.st_ino};
}

std::vector<FileId> old_files;  // of the data set a test replaces
pid_t closer = 0;               // as the closer hook saw it
std::map<int, std::string> closer_descriptors;

// What the descriptors of process `pid` lead to, by number: "old" for one of old_files,
// "pipe" for a pipe, the path otherwise.
std::map<int, std::string> descriptors_of(pid_t pid) {
    std::map<int, std::string> found;
    std::error_code error;
    for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        std::string target = fs::read_symlink(e.path(), error).string();
        struct stat st {};
        if (::stat(e.path().c_str(), &st) == 0 &&
            std::find(old_files.begin(), old_files.end(), FileId{st.st_dev, st.st_ino}) != old_files.end())
            target = "old";
        else if (target.starts_with("pipe:"))
            target = "pipe";
        found[std::stoi(e.path().filename().string())] = target;
    }
    return found;
}

// The closer holds the old files and nothing else of the run (no lock, temporary file, record
// or standard stream), and once the placement is done this process holds none of them.
TEST_F(Library, TheCloserHoldsTheOldFilesAndNothingElseOfTheRun) {
    write("d.csv", kOldCsv);
    write("d.csv-metadata.json", kOldSidecar);
    old_files = {file_id(path("d.csv")), file_id(path("d.csv-metadata.json"))};
    closer = 0;
    ReplacedFiles::closer_hook = [](int pid) {
        closer = pid;
        closer_descriptors = descriptors_of(pid);
    };
    ASSERT_EQ(place_new(), "");
    ASSERT_GT(closer, 0) << "no closer was started";
    const std::map<int, std::string> want = {{0, "pipe"}, {1, "/dev/null"}, {2, "/dev/null"}, {3, "old"}, {4, "old"}};
    EXPECT_EQ(closer_descriptors, want);
    for (const auto& [fd, target] : descriptors_of(::getpid())) EXPECT_NE(target, "old") << "descriptor " << fd;
}

// When the closer ends, the old files are freed; the next close_kept collects it, so that no
// zombie is left.
TEST_F(Library, TheOldFilesAreFreedWhenTheCloserEndsAndItIsCollected) {
    write("d.csv", std::string(1 << 20, 'x'));
    write("d.csv-metadata.json", kOldSidecar);
    // The old file, found again by its handle for as long as it exists.
    struct {
        file_handle header;
        unsigned char bytes[MAX_HANDLE_SZ];
    } handle{};
    handle.header.handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    ASSERT_EQ(::name_to_handle_at(AT_FDCWD, path("d.csv").c_str(), &handle.header, &mount_id, 0), 0);
    const int library = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(library, 0);
    const int before = ::open_by_handle_at(library, &handle.header, O_RDONLY);
    const bool can_open_by_handle = before >= 0;
    if (can_open_by_handle) ::close(before);
    closer = 0;
    ReplacedFiles::closer_hook = [](int pid) { closer = pid; };
    {
        ReplacedFiles replaced;
        ASSERT_EQ(place_new(replaced), "");
        ASSERT_GT(closer, 0) << "no closer was started";
        replaced.close_kept();  // nothing new: collects the closer of the placement
        int status;
        errno = 0;
        EXPECT_EQ(::waitpid(closer, &status, WNOHANG), -1);
        EXPECT_EQ(errno, ECHILD) << "the closer was not collected";
    }
    const int after = ::open_by_handle_at(library, &handle.header, O_RDONLY);
    const int failure = errno;
    ::close(library);
    if (!can_open_by_handle) GTEST_SKIP() << "files cannot be opened by handle here (no privilege)";
    EXPECT_LT(after, 0) << "the old file still exists";
    EXPECT_EQ(failure, ESTALE);
    if (after >= 0) ::close(after);
}

TEST_F(Library, AWriterRemovesOnlyTheTemporaryFilesNoLiveRunHolds) {
    TempFile held;
    ASSERT_TRUE(create_temp_file(dir_, "d.csv", held));
    const std::string held_name = fs::path(held.path).filename();
    write(".zol-d.csv.AbCdEf", "left by a killed run");
    write(".zol-record.QwErTy", "a record a killed run had not named yet");
    write(".hidden", "not a file of ours");
    complete_records(dir_, false);  // a reader removes nothing
    EXPECT_EQ(hidden_files().size(), 4u);
    complete_records(dir_, true);
    std::vector<std::string> left = hidden_files();
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = {".hidden", held_name};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    remove_temp_file(held);
    EXPECT_EQ(hidden_files(), std::vector<std::string>{".hidden"});
}

TEST_F(Library, APlacementThatFailsPlacesNothing) {
    for (const std::string in_the_way : {"d.csv", "d.csv-metadata.json"}) {
        SCOPED_TRACE(in_the_way);
        for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
        write("d.csv", kOldCsv);
        write("d.csv-metadata.json", kOldSidecar);
        fs::remove(path(in_the_way));
        fs::create_directory(path(in_the_way));
        EXPECT_NE(place_new().find("is a directory"), std::string::npos);
        EXPECT_EQ(hidden_files(), std::vector<std::string>{});
        const std::string other = in_the_way == "d.csv" ? "d.csv-metadata.json" : "d.csv";
        EXPECT_EQ(read(other), other == "d.csv" ? kOldCsv : kOldSidecar) << "the other file stays old";
    }
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// A replacing file takes the permission bits of the one it replaces (each file its own); a
// new one is made as the user's other files are.
TEST_F(Library, AReplacedFileKeepsItsPermissionBits) {
    const mode_t mask = ::umask(022);
    for (const mode_t mode : {0600, 0640, 0604, 0660}) {
        SCOPED_TRACE(mode);
        write("d.csv", kOldCsv);
        write("d.csv-metadata.json", kOldSidecar);
        ASSERT_EQ(::chmod(path("d.csv").c_str(), mode), 0);
        ASSERT_EQ(::chmod(path("d.csv-metadata.json").c_str(), mode | 0004), 0);
        EXPECT_EQ(place_new(), "");
        EXPECT_EQ(read("d.csv"), kNewCsv);
        EXPECT_EQ(mode_of(path("d.csv")), mode);
        EXPECT_EQ(mode_of(path("d.csv-metadata.json")), mode | 0004);
    }
    fs::remove(path("d.csv"));
    fs::remove(path("d.csv-metadata.json"));
    EXPECT_EQ(place_new(), "");
    EXPECT_EQ(mode_of(path("d.csv")), 0644u);
    ::umask(mask);
}

// The superuser replacing another user's data set leaves it that user's: each file keeps its
// owner, group and permission bits.
TEST_F(Library, TheSuperuserReplacingAnotherUsersDataSetKeepsItsOwnerGroupAndMode) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser may replace another user's files";
    const struct {
        const char* name;
        uid_t owner;
        gid_t group;
        mode_t mode;
    } files[] = {{"d.csv", 65534, 65533, 0640}, {"d.csv-metadata.json", 4321, 1234, 0604}};
    write("d.csv", kOldCsv);
    write("d.csv-metadata.json", kOldSidecar);
    for (const auto& f : files) {
        ASSERT_EQ(::chown(path(f.name).c_str(), f.owner, f.group), 0);
        ASSERT_EQ(::chmod(path(f.name).c_str(), f.mode), 0);
    }
    EXPECT_EQ(place_new(), "");
    EXPECT_EQ(read("d.csv"), kNewCsv);
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        struct stat st {};
        ASSERT_EQ(::stat(path(f.name).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, f.owner);
        EXPECT_EQ(st.st_gid, f.group);
        EXPECT_EQ(st.st_mode & 07777, f.mode);
    }
}

// A file its owner may not write is refused before anything is written: whoever runs (the
// superuser too), the old data set stays whole and nothing is left in the library.
TEST_F(Library, AFileItsOwnerMayNotWriteIsNotReplaced) {
    for (const std::string read_only : {"d.csv", "d.csv-metadata.json"}) {
        SCOPED_TRACE(read_only);
        write("d.csv", kOldCsv);
        write("d.csv-metadata.json", kOldSidecar);
        ASSERT_EQ(::chmod(path(read_only).c_str(), 0444), 0);
        const std::string refusal = place_new();
        EXPECT_NE(refusal.find("the file " + path(read_only) + " is read-only"), std::string::npos) << refusal;
        EXPECT_EQ(read("d.csv"), kOldCsv);
        EXPECT_EQ(read("d.csv-metadata.json"), kOldSidecar);
        EXPECT_EQ(hidden_files(), std::vector<std::string>{});
        ::chmod(path(read_only).c_str(), 0644);
    }
}

// A third data set, written by the second of two writers.
const std::string kLastCsv = "z\n9\n";
const std::string kLastSidecar = R"({"tableSchema": {"columns": [{"name": "z", "datatype": "number"}]}})";

// True once process `pid` waits for a file lock (the kernel lists it as a blocked lock);
// false when it has ended without waiting.
bool waits_for_lock(pid_t pid) {
    for (int polls = 0; polls < 60000; ++polls) {
        std::ifstream locks("/proc/locks");
        for (std::string line; std::getline(locks, line);) {
            std::istringstream fields(line);
            std::vector<std::string> words;
            for (std::string w; fields >> w;) words.push_back(w);
            if (line.find("->") != std::string::npos &&
                std::find(words.begin(), words.end(), std::to_string(pid)) != words.end())
                return true;
        }
        int status;
        if (::waitpid(pid, &status, WNOHANG) == pid) return false;
        ::usleep(1000);
    }
    ADD_FAILURE() << "process " << pid << " neither waits nor ends";
    return false;
}

int held_pipe[2], release_pipe[2];  // a held child says so on the first, and waits on the second

void hold_here() {
    char byte = 1;
    EXPECT_EQ(::write(held_pipe[1], &byte, 1), 1);
    EXPECT_EQ(::read(release_pipe[0], &byte, 1), 1);
}

TEST_F(Library, TwoWritersOfOneMemberFollowOneAnotherAndTheLastWinsWhole) {
    ASSERT_EQ(::pipe(held_pipe), 0);
    ASSERT_EQ(::pipe(release_pipe), 0);
    write("d.csv", kOldCsv);
    write("d.csv-metadata.json", kOldSidecar);
    const pid_t first = ::fork();
    if (first == 0) {
        placement_step_hook = [](int step) {
            if (step == 4) hold_here();  // the sidecar renamed, the CSV file not yet
        };
        ::_exit(place_new().empty() ? 0 : 1);
    }
    char byte;
    ASSERT_EQ(::read(held_pipe[0], &byte, 1), 1);
    const pid_t second = ::fork();
    if (second == 0) ::_exit(place_new(kLastCsv, kLastSidecar).empty() ? 0 : 1);
    const bool waited = waits_for_lock(second);
    EXPECT_TRUE(waited) << "the second writer placed its data set while the first was placing";
    ASSERT_EQ(::write(release_pipe[1], &byte, 1), 1);
    int status = 0;
    ::waitpid(first, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (waited) ::waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(opened(), "z");
    EXPECT_EQ(read("d.csv"), kLastCsv);
    EXPECT_EQ(read("d.csv-metadata.json"), kLastSidecar);
    for (int fd : {held_pipe[0], held_pipe[1], release_pipe[0], release_pipe[1]}) ::close(fd);
}

TEST_F(Library, AWriterWaitsForAReaderOfTheMember) {
    ASSERT_EQ(::pipe(held_pipe), 0);
    ASSERT_EQ(::pipe(release_pipe), 0);
    write("d.csv", kOldCsv);
    write("d.csv-metadata.json", kOldSidecar);
    const pid_t reader = ::fork();
    if (reader == 0) {  // holds the lock of a reader of d until it is released
        MemberLock reading;
        UnfinishedRecord unfinished;
        if (!reading.take_for_reading(dir_, member_key("d.csv"), &unfinished)) ::_exit(1);
        hold_here();
        ::_exit(0);
    }
    char byte;
    ASSERT_EQ(::read(held_pipe[0], &byte, 1), 1);
    const pid_t writer = ::fork();
    if (writer == 0) ::_exit(place_new().empty() ? 0 : 1);
    const bool waited = waits_for_lock(writer);
    EXPECT_TRUE(waited) << "the data set was replaced while it was read";
    EXPECT_EQ(read("d.csv"), kOldCsv);
    EXPECT_EQ(read("d.csv-metadata.json"), kOldSidecar);
    ASSERT_EQ(::write(release_pipe[1], &byte, 1), 1);
    int status = 0;
    ::waitpid(reader, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    if (waited) ::waitpid(writer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(opened(), "b");
    complete_records(dir_, true);
    EXPECT_EQ(hidden_files(), std::vector<std::string>{}) << "no lock file is left";
    for (int fd : {held_pipe[0], held_pipe[1], release_pipe[0], release_pipe[1]}) ::close(fd);
}

}  // namespace
}  // namespace zol
