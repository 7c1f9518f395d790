// Utility files: scratch files of the module (the raw-data file, the matrix paging file, the
// nonparametric training store, the kd-tree spill files) and their services host_ufile_open
// 39/7, host_ufile_read 39/9, host_ufile_write 39/11, host_ufile_seek 39/8,
// host_ufile_seek_dbl 39/77 and host_ufile_close 39/3.
//
// A utility file is an anonymous temporary file in TMPDIR (or /tmp): created and unlinked at
// once, so nothing is left behind even when the process dies. Transfers are at a 64-bit byte
// position; a read must get all of its bytes. Results are 0, or one of the negative statuses
// below (host_status_msg explains them). Files still open at the end of a step are closed.
// Tests can make the n-th open, read, write or seek from now fail (fail_calls).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "zol/host.h"

namespace zol {

inline constexpr int32_t kUfileOpenFailed = static_cast<int32_t>(0x8001e001u);  // cannot create
inline constexpr int32_t kUfileIoFailed = static_cast<int32_t>(0x8001e002u);    // read or write failed
inline constexpr int32_t kUfileBadSeek = static_cast<int32_t>(0x8001e003u);     // negative or absurd position
inline constexpr int32_t kUfileBadHandle = static_cast<int32_t>(0x8001e004u);   // not an open utility file

struct UtilityFile;

// The calls that fault injection counts; both seek services count as seeks.
enum class UfileCall { open, read, write, seek };

class Ufiles : public Component {
public:
    explicit Ufiles(Host& host);
    ~Ufiles() override;
    const char* name() const override { return "utility files"; }
    void install(ServiceTables& tables) override;
    void end_step(const StepEnd& end) override;

    // The directory the files are made in: TMPDIR, else /tmp.
    std::string directory() const;
    size_t open_count() const { return files_.size(); }

    // Fault injection: the nth call of that kind from now (1 = the next one) and the
    // `count` - 1 after it fail, an open as if the directory were full (kUfileOpenFailed), the
    // others with kUfileIoFailed and nothing done.
    void fail_calls(UfileCall call, uint64_t nth, uint64_t count = 1);
    // Calls of that kind so far.
    uint64_t calls(UfileCall call) const { return injection_[index(call)].calls; }

    // Service bodies.
    int32_t open(HostUfile** file);
    int32_t read(HostUfile* file, void* buffer, int32_t n);
    int32_t write(HostUfile* file, const void* buffer, int32_t n);
    int32_t seek(HostUfile* file, double offset);
    int32_t close(HostUfile* file);

private:
    struct Injection {
        uint64_t calls = 0;       // calls so far
        uint64_t fail_from = 0;   // first failing call number (0: none)
        uint64_t fail_until = 0;  // last failing call number
    };
    static size_t index(UfileCall call) { return static_cast<size_t>(call); }
    bool injected_failure(UfileCall call);
    UtilityFile* lookup(HostUfile* file);

    Host& host_;
    std::unordered_map<HostUfile*, std::unique_ptr<UtilityFile>> files_;
    Injection injection_[4];
};

}  // namespace zol
