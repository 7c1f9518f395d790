// Crash-safe placement of output data sets through roll-forward records; see zol/placement.h.
#include "zol/placement.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <exception>
#include <sstream>
#include <string_view>

#include "zol/loader.h"
#include "zol/sidecar.h"

namespace zol {

namespace {

constexpr std::string_view kTempPrefix = ".zol-";
constexpr std::string_view kRecordSuffix = ".roll";
constexpr std::string_view kLockSuffix = ".lock";
constexpr int kCreateAttempts = 8;  // a temporary file removed before it was locked is made again

std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

bool same_file(int fd, const std::string& path) {
    struct stat by_fd, by_path;
    return ::fstat(fd, &by_fd) == 0 && ::stat(path.c_str(), &by_path) == 0 && by_fd.st_dev == by_path.st_dev &&
           by_fd.st_ino == by_path.st_ino;
}

void sync_directory(const std::string& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A plain file name of the library (no directory part, not empty).
bool plain_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

// The renames "temporary -> final" of a record's text, the names checked.
std::vector<std::pair<std::string, std::string>> record_renames(const std::string& text) {
    std::vector<std::pair<std::string, std::string>> renames;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::string from = line.substr(0, tab), to = line.substr(tab + 1);
        if (!plain_name(from) || !plain_name(to) || !from.starts_with(kTempPrefix) || to.starts_with(".")) continue;
        renames.emplace_back(std::move(from), std::move(to));
    }
    return renames;
}

std::string read_all(int fd) {
    std::string text;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    return text;
}

// The member a record places ("" when it names no file).
std::string record_member(const std::string& text) {
    const auto renames = record_renames(text);
    return renames.empty() ? std::string() : member_key(renames.front().second);
}

// Makes the renames of one record whose lock this run holds, then removes the record; 0, or
// the errno of a rename (or of the removal) that failed, and the record then stays.
int complete_record(const std::string& directory, const std::string& record, int fd) {
    for (const auto& [from, to] : record_renames(read_all(fd))) {
        if (::rename((directory + "/" + from).c_str(), (directory + "/" + to).c_str()) != 0 && errno != ENOENT)
            return errno;  // ENOENT: already made
    }
    return ::unlink(record.c_str()) == 0 || errno == ENOENT ? 0 : errno;
}

// The records of a library, by file name.
std::vector<std::string> record_names(const std::string& directory) {
    std::vector<std::string> records;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name.starts_with(kTempPrefix) && name.ends_with(kRecordSuffix)) records.emplace_back(name);
        }
        ::closedir(dir);
    }
    return records;
}

// Completes the records of a library; of `member` alone when it is not empty, whose lock the
// caller then holds. The lock of a record's member is taken before the record's own (as a
// writer takes them), so that no completion overtakes a placement of that member.
std::vector<UnfinishedRecord> complete_member_records(const std::string& directory, const std::string& member) {
    std::vector<UnfinishedRecord> unfinished;
    for (const std::string& name : record_names(directory)) {
        const std::string path = directory + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        const std::string of = record_member(read_all(fd));
        if (member.empty() || of == member) {
            MemberLock lock;
            if (member.empty() && !of.empty()) lock.take(directory, of, true);
            // A live writer holds the record's lock only while it renames; after it, the record is gone.
            if (::flock(fd, LOCK_EX) == 0 && same_file(fd, path)) {
                if (const int failure = complete_record(directory, path, fd))
                    unfinished.push_back({name, of, std::strerror(failure)});
            }
        }
        ::close(fd);
    }
    return unfinished;
}

void step(int number) {
    if (placement_step_hook != nullptr) placement_step_hook(number);
}

// A descriptor of the file at `final_path` that the rename will replace, or -1 when there is
// none (or it cannot be opened: the rename then frees its blocks itself).
int open_replaced_file(const std::string& final_path) {
    struct stat st;
    if (::lstat(final_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return ::open(final_path.c_str(), O_RDONLY | O_CLOEXEC);
}

// A replacing file takes the permission bits of the file it replaces (a private data set stays
// private), and its owner and group where this process may set them: the superuser may give
// any, another user only a group of their own (the file keeps what it was made with
// otherwise). The bits come last, as a change of owner clears some of them.
void take_mode(int replaced, int replacing) {
    struct stat st;
    if (::fstat(replaced, &st) != 0) return;
    if (::fchown(replacing, st.st_uid, st.st_gid) != 0) {
        [[maybe_unused]] const int grouped = ::fchown(replacing, static_cast<uid_t>(-1), st.st_gid);
    }
    ::fchmod(replacing, st.st_mode & 0777);
}

bool claim_all(const std::vector<std::pair<TempFile*, std::string>>& renames, const TempFile& record) {
    bool all = claim(record.slot);
    for (const auto& [temp, final_path] : renames) all = claim(temp->slot) && all;
    return all;
}

void close_all(const std::vector<int>& descriptors) {
    for (const int fd : descriptors) ::close(fd);
}

// The old files of a placement, opened while they are still in place: closed on the way out
// of a placement that fails, handed over to ReplacedFiles by one that succeeds.
struct KeptFiles {
    std::vector<int> descriptors;
    ~KeptFiles() { close_all(descriptors); }
};

}  // namespace

std::string member_key(std::string_view file_name) {
    if (file_name.ends_with(kSidecarSuffix)) file_name.remove_suffix(kSidecarSuffix.size());
    std::string key(file_name);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return key;
}

bool MemberLock::take(const std::string& directory, const std::string& member, bool exclusive) {
    release();
    const std::string path = directory + "/" + std::string(kTempPrefix) + member + std::string(kLockSuffix);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666 & ~mask);
        if (fd < 0 && !exclusive) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return !exclusive && (errno == EACCES || errno == EROFS || errno == ENOENT);  // no writer of ours here
        if (lock_hook != nullptr) lock_hook();
        // The holder of an exclusive lock removes the file when it drops it: a lock taken on a
        // file already removed is no lock, and the file is made again.
        if (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) == 0 && same_file(fd, path)) {
            fd_ = fd;
            path_ = path;
            exclusive_ = exclusive;
            return true;
        }
        ::close(fd);
    }
    errno = EAGAIN;
    return false;
}

void MemberLock::release() {
    if (fd_ < 0) return;
    // The last holder removes the file (a reader when it is the only one): under an exclusive
    // lock, so that a waiter on the removed file sees it gone and makes it again.
    if (exclusive_ || ::flock(fd_, LOCK_EX | LOCK_NB) == 0) ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

void (*MemberLock::lock_hook)() = nullptr;

bool MemberLock::take_for_reading(const std::string& directory, const std::string& member, UnfinishedRecord* unfinished) {
    while (true) {
        if (!take(directory, member, false)) return false;
        bool pending = false;  // a writer of this member was killed after the caller completed the records
        for (const std::string& name : record_names(directory)) {
            const int fd = ::open((directory + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0) continue;
            pending = pending || record_member(read_all(fd)) == member;
            ::close(fd);
        }
        if (!pending) return true;
        release();
        for (UnfinishedRecord& left : complete_member_records(directory, "")) {
            if (left.member != member) continue;
            *unfinished = std::move(left);
            return false;
        }
    }
}

void (*placement_step_hook)(int step) = nullptr;

bool create_temp_file(const std::string& directory, const std::string& final_name, TempFile& temp) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string path = directory + "/" + std::string(kTempPrefix) + final_name + ".XXXXXX";
        int slot = kUnregistered;
        const int fd = create_registered(path, 0, &slot);
        if (fd < 0) return false;
        // Between its making and flock another run may take the unlocked file for a stale one
        // and remove it: then it is made again.
        if (::flock(fd, LOCK_EX) != 0 || !same_file(fd, path)) {
            forget(slot);
            ::close(fd);
            continue;
        }
        ::fchmod(fd, 0666 & ~mask);  // readable as the user's other files are
        const int writer = ::dup(fd);
        std::FILE* file = writer >= 0 ? ::fdopen(writer, "wb") : nullptr;
        if (file == nullptr) {
            const int failure = errno;
            if (writer >= 0) ::close(writer);
            ::unlink(path.c_str());
            forget(slot);
            ::close(fd);
            errno = failure;
            return false;
        }
        temp = {std::move(path), fd, file, slot};
        return true;
    }
    errno = EAGAIN;
    return false;
}

bool finish_temp_file(TempFile& temp) {
    if (temp.file == nullptr) return true;
    bool done = std::fflush(temp.file) == 0;
    done = ::fsync(::fileno(temp.file)) == 0 && done;
    done = std::fclose(temp.file) == 0 && done;
    temp.file = nullptr;
    return done;
}

void remove_temp_file(TempFile& temp) {
    if (temp.file != nullptr) std::fclose(temp.file);
    temp.file = nullptr;
    if (temp.lock >= 0) {
        if (!temp.path.empty() && same_file(temp.lock, temp.path)) ::unlink(temp.path.c_str());
        ::close(temp.lock);
    }
    forget(temp.slot);
    temp = {};
}

std::string read_only_refusal(const std::string& final_path) {
    struct stat st;
    if (::lstat(final_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) != 0) return "";
    return "the file " + final_path + " is read-only (its owner may not write it); make it writable to replace it";
}

std::string place_files(const std::string& directory, std::vector<std::pair<TempFile*, std::string>> renames,
                        ReplacedFiles& replaced) {
    for (const auto& [temp, final_path] : renames) {  // what would make a rename fail or may not be replaced, before any is made
        struct stat st;
        if (::lstat(final_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return file_name(final_path) + " is a directory";
        if (std::string refusal = read_only_refusal(final_path); !refusal.empty()) return refusal;
    }
    if (renames.empty()) return "";
    // One placement of a member at a time, across processes; a record of it that a killed
    // writer left is completed first, so that it cannot overtake this one.
    const std::string member = member_key(file_name(renames.front().second));
    MemberLock lock;
    if (!lock.take(directory, member, true)) return std::strerror(errno);
    const std::vector<UnfinishedRecord> unfinished = complete_member_records(directory, member);
    if (!unfinished.empty())
        return "an unfinished replacement (" + unfinished.front().record + ") cannot be completed: " + unfinished.front().reason;
    KeptFiles kept;
    for (const auto& [temp, final_path] : renames) {
        if (const int fd = open_replaced_file(final_path); fd >= 0) {
            kept.descriptors.push_back(fd);
            take_mode(fd, temp->lock);
        }
    }
    step(1);
    TempFile record;
    if (!create_temp_file(directory, "record", record)) return std::strerror(errno);
    std::string text;
    for (const auto& [temp, final_path] : renames) text += file_name(temp->path) + "\t" + file_name(final_path) + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), record.file) == text.size();
    if (!finish_temp_file(record) || !written) {
        const std::string failure = std::strerror(errno);
        remove_temp_file(record);
        return failure;
    }
    const std::string record_path = record.path + std::string(kRecordSuffix);
    // From the record's rename on, a run ended by a signal must leave these files for the next
    // run to complete the placement; a signal that came first has removed some of them.
    if (!claim_all(renames, record)) {
        remove_temp_file(record);
        return std::strerror(EINTR);
    }
    step(2);
    if (::rename(record.path.c_str(), record_path.c_str()) != 0) {
        const std::string failure = std::strerror(errno);
        remove_temp_file(record);
        return failure;
    }
    record.path = record_path;
    sync_directory(directory);  // the record is decided before the first rename
    for (size_t i = 0; i < renames.size(); ++i) {
        step(3 + static_cast<int>(i));
        TempFile& temp = *renames[i].first;
        if (::rename(temp.path.c_str(), renames[i].second.c_str()) != 0) {
            const std::string failure = std::strerror(errno);
            if (i == 0) {
                remove_temp_file(record);
            } else {
                ::close(record.lock);  // the record stays: the next run completes it
            }
                return failure;
        }
        temp.path.clear();  // placed: nothing to remove
        forget(std::exchange(temp.slot, kUnregistered));
    }
    step(3 + static_cast<int>(renames.size()));
    remove_temp_file(record);
    sync_directory(directory);
    step(4 + static_cast<int>(renames.size()));
    if (!kept.descriptors.empty()) replaced.keep(std::exchange(kept.descriptors, {}));
    return "";
}

void ReplacedFiles::keep(std::vector<int> descriptors) { kept_.push_back(std::move(descriptors)); }

namespace {

constexpr char kCloserProgram[] = "zol-closer";  // beside the executable; see zol/closer/main.cpp

// Starts the closer with `descriptors` as its descriptors 3, 4, ... and `input` as its standard
// input, and nothing else of this process: its standard output and error are /dev/null and
// every other descriptor is closed before its program starts, which is before this returns.
// No copy of this process is made (the start shares its memory until the program replaces it),
// so the start costs the same in a large process, and no handler of a library that runs at a
// fork (a thread pool's shutdown) is called. -1 when it cannot be started.
pid_t spawn_closer(const std::vector<int>& descriptors, int input) {
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0) return -1;
    // Each descriptor goes first above all of them, so that no move overwrites one still to be
    // moved, and then down to its place.
    const int count = static_cast<int>(descriptors.size());
    const int above = std::max(input, *std::max_element(descriptors.begin(), descriptors.end())) + 1;
    bool ready = ::posix_spawn_file_actions_adddup2(&actions, input, above + count) == 0;
    for (int i = 0; i < count; ++i)
        ready = ready && ::posix_spawn_file_actions_adddup2(&actions, descriptors[static_cast<size_t>(i)], above + i) == 0;
    for (int i = 0; i < count; ++i) ready = ready && ::posix_spawn_file_actions_adddup2(&actions, above + i, 3 + i) == 0;
    ready = ready && ::posix_spawn_file_actions_adddup2(&actions, above + count, 0) == 0 &&
            ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
            ::posix_spawn_file_actions_adddup2(&actions, 1, 2) == 0 &&
            ::posix_spawn_file_actions_addclosefrom_np(&actions, 3 + count) == 0;
    const std::string program = executable_directory() + "/" + kCloserProgram;
    std::string name(kCloserProgram);
    char* argv[] = {name.data(), nullptr};
    pid_t child = -1;
    if (!ready || ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ) != 0) child = -1;
    ::posix_spawn_file_actions_destroy(&actions);
    return child;
}

// Closes `descriptors` in a closer process that this one does not wait for, and returns its
// id; -1, with nothing closed, when no closer could be started. The closer holds the last
// references to the old files: this process closes its own copies, then ends the closer's
// input, and the closer ends, which closes its copies and frees the blocks there.
pid_t close_in_closer(const std::vector<int>& descriptors) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return -1;
    const pid_t child = spawn_closer(descriptors, input[0]);
    ::close(input[0]);
    if (child > 0) {
        if (ReplacedFiles::closer_hook != nullptr) ReplacedFiles::closer_hook(child);
        close_all(descriptors);
    }
    ::close(input[1]);
    return child;
}

}  // namespace

void (*ReplacedFiles::closer_hook)(int pid) = nullptr;

void ReplacedFiles::close_kept() {
    collect_children(0);  // the closers of earlier steps: they have had a step to end
    closers_.clear();
    std::vector<int> descriptors;
    for (const std::vector<int>& kept : kept_) descriptors.insert(descriptors.end(), kept.begin(), kept.end());
    kept_.clear();
    if (descriptors.empty()) return;
    if (const pid_t child = close_in_closer(descriptors); child > 0) {
        children_.push_back(child);
        return;
    }
    auto task = [descriptors] { close_all(descriptors); };
    try {
        closers_.emplace_back(task);
    } catch (const std::exception&) {  // no thread to be had
        task();
    }
}

void ReplacedFiles::collect_children(int options) {
    std::erase_if(children_, [options](pid_t child) {
        int status;
        pid_t ended;
        while ((ended = ::waitpid(child, &status, options)) < 0 && errno == EINTR) {
        }
        return ended != 0;  // ended, or not a child to wait for
    });
}

ReplacedFiles::~ReplacedFiles() {
    for (const std::vector<int>& descriptors : kept_) close_all(descriptors);
    collect_children(WNOHANG);  // a child still closing ends on its own, after this run maybe
}

std::vector<UnfinishedRecord> complete_records(const std::string& directory, bool remove_stale) {
    std::vector<UnfinishedRecord> unfinished = complete_member_records(directory, "");
    if (!remove_stale) return unfinished;
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return unfinished;
    std::vector<std::string> temps;  // temporary files and member locks
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.starts_with(kTempPrefix) && !name.ends_with(kRecordSuffix)) temps.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : temps) {
        const std::string path = directory + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, path)) ::unlink(path.c_str());
        ::close(fd);
    }
    return unfinished;
}

}  // namespace zol
