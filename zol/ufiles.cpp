// Utility files: anonymous temporary files at 64-bit positions.
#include "zol/ufiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "zol/messages.h"
#include "zol/temp_registry.h"

namespace zol {

// The module's handle is this object's address; files_ owns it, so the address stays fixed until
// close or the end of the step. Reads and writes go through pread and pwrite at position, so no
// file offset is shared.
struct UtilityFile {
    int fd = -1;
    int64_t position = 0;  // byte position of the next transfer
};

namespace {

// The service functions are plain pointers in the table, so each reaches the Ufiles of the active
// host through here.
Ufiles& ufiles() { return Host::active().ufiles(); }

// Seek rejects offsets at or above this, so the cast to int64_t cannot overflow.
constexpr double kLargestPosition = 4611686018427387904.0;  // 2^62 bytes

int32_t svc_open(HostUfile** file, void* /*parameters*/) { return ufiles().open(file); }
int32_t svc_read(HostUfile* file, void* buffer, int32_t n) { return ufiles().read(file, buffer, n); }
int32_t svc_write(HostUfile* file, const void* buffer, int32_t n) { return ufiles().write(file, buffer, n); }
int32_t svc_seek(HostUfile* file, int32_t offset) { return ufiles().seek(file, offset); }
// Both seek services share the double overload; an int32 offset is widened, so a negative one is a
// bad seek.
int32_t svc_seek_dbl(HostUfile* file, double offset) { return ufiles().seek(file, offset); }
int32_t svc_close(HostUfile* file, int32_t /*flag*/) { return ufiles().close(file); }

// An unlinked file in `directory`: O_TMPFILE where the file system has it, else a named file
// removed at once.
int create_anonymous_file(const std::string& directory) {
    int fd = ::open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    // Only these errors mean the file system lacks O_TMPFILE; any other failure returns -1 with
    // errno kept for open's message.
    if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    std::string name = directory + "/zolXXXXXX";
    // The slot lets a signal that arrives before the unlink remove the named file; forget drops it
    // once the name is gone.
    int slot = kUnregistered;  // named until it is removed: a signal meanwhile removes it too
    fd = create_registered(name, O_CLOEXEC, &slot);
    if (fd >= 0) ::unlink(name.c_str());
    forget(slot);
    return fd;
}

}  // namespace

Ufiles::Ufiles(Host& host) : host_(host) {
    // The open failure's status is defined at each failure instead, since it carries the directory
    // and errno text.
    host_.messages().define_status(kUfileIoFailed, {kHostUfileIo, {}});
    host_.messages().define_status(kUfileBadSeek, {kHostUfileSeek, {}});
    host_.messages().define_status(kUfileBadHandle, {kHostUfileHandle, {}});
}

Ufiles::~Ufiles() {
    for (auto& [handle, file] : files_) ::close(file->fd);
}

void Ufiles::install(ServiceTables& tables) {
    tables.set(39, 7, &svc_open);
    tables.set(39, 9, &svc_read);
    tables.set(39, 11, &svc_write);
    tables.set(39, 8, &svc_seek);
    tables.set(39, 77, &svc_seek_dbl);
    tables.set(39, 3, &svc_close);
}

void Ufiles::end_step(const StepEnd&) {
    for (auto& [handle, file] : files_) ::close(file->fd);
    // Emptying the map makes every handle from the finished step answer kUfileBadHandle.
    files_.clear();
}

std::string Ufiles::directory() const {
    const char* tmpdir = std::getenv("TMPDIR");
    return tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
}

void Ufiles::fail_calls(UfileCall call, uint64_t nth, uint64_t count) {
    Injection& injection = injection_[index(call)];
    // Failures cover the nth through (nth+count-1)th calls counted from now: with 5 calls made,
    // nth 2 and count 3 fail calls 7, 8 and 9. A zero nth or count turns injection off.
    injection.fail_from = nth == 0 || count == 0 ? 0 : injection.calls + nth;
    injection.fail_until = injection.fail_from + count - 1;
}

bool Ufiles::injected_failure(UfileCall call) {
    Injection& injection = injection_[index(call)];
    // Every call counts, including those that then fail on a bad handle, because this runs before
    // the lookup.
    ++injection.calls;
    return injection.fail_from != 0 && injection.calls >= injection.fail_from && injection.calls <= injection.fail_until;
}

UtilityFile* Ufiles::lookup(HostUfile* file) {
    auto found = files_.find(file);
    return found == files_.end() ? nullptr : found->second.get();
}

int32_t Ufiles::open(HostUfile** file) {
    if (file == nullptr) return kUfileBadHandle;
    *file = nullptr;
    std::string dir = directory();
    int fd = -1;
    // An injected failure reports ENOSPC in the host message.
    if (injected_failure(UfileCall::open)) errno = ENOSPC;
    else fd = create_anonymous_file(dir);
    if (fd < 0) {
        host_.messages().define_status(kUfileOpenFailed, {kHostUfileCreate, {dir, std::strerror(errno)}});
        return kUfileOpenFailed;
    }
    auto utility = std::make_unique<UtilityFile>();
    utility->fd = fd;
    // The map key is the same address the module gets back, so lookup finds the file by the handle
    // itself.
    auto* handle = reinterpret_cast<HostUfile*>(utility.get());
    files_.emplace(handle, std::move(utility));
    *file = handle;
    return 0;
}

int32_t Ufiles::read(HostUfile* file, void* buffer, int32_t n) {
    if (injected_failure(UfileCall::read)) return kUfileIoFailed;
    UtilityFile* utility = lookup(file);
    if (utility == nullptr) return kUfileBadHandle;
    if (n < 0 || (n > 0 && buffer == nullptr)) return kUfileIoFailed;
    auto* out = static_cast<char*>(buffer);
    int64_t done = 0;
    while (done < n) {
        ssize_t got = ::pread(utility->fd, out + done, static_cast<size_t>(n - done), utility->position + done);
        if (got < 0 && errno == EINTR) continue;
        // The position is advanced only after all n bytes are read, so a failed read leaves it
        // where it was.
        if (got <= 0) return kUfileIoFailed;  // an error, or the end of the file before n bytes
        done += got;
    }
    utility->position += n;
    return 0;
}

int32_t Ufiles::write(HostUfile* file, const void* buffer, int32_t n) {
    if (injected_failure(UfileCall::write)) return kUfileIoFailed;
    UtilityFile* utility = lookup(file);
    if (utility == nullptr) return kUfileBadHandle;
    if (n < 0 || (n > 0 && buffer == nullptr)) return kUfileIoFailed;
    const auto* in = static_cast<const char*>(buffer);
    int64_t done = 0;
    while (done < n) {
        ssize_t put = ::pwrite(utility->fd, in + done, static_cast<size_t>(n - done), utility->position + done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return kUfileIoFailed;
        done += put;
    }
    utility->position += n;
    return 0;
}

int32_t Ufiles::seek(HostUfile* file, double offset) {
    if (injected_failure(UfileCall::seek)) return kUfileIoFailed;
    UtilityFile* utility = lookup(file);
    if (utility == nullptr) return kUfileBadHandle;
    // The negated test also rejects NaN; a fraction such as 3.5 is a bad seek. A position past the
    // end is accepted: a read there fails, a write extends the file.
    if (!(offset >= 0.0) || offset >= kLargestPosition || offset != std::floor(offset)) return kUfileBadSeek;
    utility->position = static_cast<int64_t>(offset);
    return 0;
}

int32_t Ufiles::close(HostUfile* file) {
    // A second close of the same handle finds nothing and returns kUfileBadHandle; close is never
    // subject to injected failures.
    auto found = files_.find(file);
    if (found == files_.end()) return kUfileBadHandle;
    ::close(found->second->fd);
    files_.erase(found);
    return 0;
}

}  // namespace zol
