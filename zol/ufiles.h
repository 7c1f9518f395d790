// Utility files: scratch files of the module (the raw-data file, the matrix paging file, the
// nonparametric training store, the kd-tree spill files) and their services host_ufile_open
// 39/7, host_ufile_read 39/9, host_ufile_write 39/11, host_ufile_seek 39/8,
// host_ufile_seek_dbl 39/77 and host_ufile_close 39/3.
//
// A utility file is an anonymous temporary file in TMPDIR (or /tmp): created and unlinked at
// once, so nothing is left behind even when the process dies. Transfers are at a 64-bit byte
// position; a read must get all of its bytes. Results are 0, or one of the negative statuses
// below (host_status_msg explains them). Files still open at the end of a step are closed.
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

    // Service bodies.
    int32_t open(HostUfile** file);
    int32_t read(HostUfile* file, void* buffer, int32_t n);
    int32_t write(HostUfile* file, const void* buffer, int32_t n);
    int32_t seek(HostUfile* file, double offset);
    int32_t close(HostUfile* file);

private:
    UtilityFile* lookup(HostUfile* file);

    Host& host_;
    std::unordered_map<HostUfile*, std::unique_ptr<UtilityFile>> files_;
};

}  // namespace zol
