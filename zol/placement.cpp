// Crash-safe placement of output data sets through roll-forward records; see zol/placement.h.
#include "zol/placement.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <string_view>

namespace zol {

namespace {

constexpr std::string_view kTempPrefix = ".zol-";
constexpr std::string_view kRecordSuffix = ".roll";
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

// Makes the renames of one record whose lock this run holds, then removes the record.
void complete_record(const std::string& directory, const std::string& record, int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string from = line.substr(0, tab), to = line.substr(tab + 1);
        if (!plain_name(from) || !plain_name(to) || !from.starts_with(kTempPrefix) || to.starts_with(".")) continue;
        ::rename((directory + "/" + from).c_str(), (directory + "/" + to).c_str());  // gone: already made
    }
    ::unlink(record.c_str());
}

void step(int number) {
    if (placement_step_hook != nullptr) placement_step_hook(number);
}

}  // namespace

void (*placement_step_hook)(int step) = nullptr;

bool create_temp_file(const std::string& directory, const std::string& final_name, TempFile& temp) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
        std::string path = directory + "/" + std::string(kTempPrefix) + final_name + ".XXXXXX";
        const int fd = ::mkstemp(path.data());
        if (fd < 0) return false;
        // Between mkstemp and flock another run may take the unlocked file for a stale one and
        // remove it: then it is made again.
        if (::flock(fd, LOCK_EX) != 0 || !same_file(fd, path)) {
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
            ::close(fd);
            errno = failure;
            return false;
        }
        temp = {std::move(path), fd, file};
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
    temp = {};
}

std::string place_files(const std::string& directory, std::vector<std::pair<TempFile*, std::string>> renames) {
    for (const auto& [temp, final_path] : renames) {  // what would make a rename fail, before any is made
        struct stat st;
        if (::lstat(final_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return file_name(final_path) + " is a directory";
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
    }
    step(3 + static_cast<int>(renames.size()));
    remove_temp_file(record);
    sync_directory(directory);
    step(4 + static_cast<int>(renames.size()));
    return "";
}

void complete_records(const std::string& directory, bool remove_stale) {
    DIR* dir = ::opendir(directory.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> records, temps;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (!name.starts_with(kTempPrefix)) continue;
        (name.ends_with(kRecordSuffix) ? records : temps).emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : records) {
        const std::string path = directory + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) continue;
        // A live writer holds the lock only while it renames; after it, the record is gone.
        if (::flock(fd, LOCK_EX) == 0 && same_file(fd, path)) complete_record(directory, path, fd);
        ::close(fd);
    }
    if (!remove_stale) return;
    for (const std::string& name : temps) {
        const std::string path = directory + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && same_file(fd, path)) ::unlink(path.c_str());
        ::close(fd);
    }
}

}  // namespace zol
