// What the whole-program fuzz targets share: WORK in a directory of its own that holds iris
// and iris_test, cleaned after each run, and a run of a program text by a fresh host with the
// linked module, as `zol` runs a file (log and listing dropped, a memory limit of 512M).
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "zol/host.h"
#include "zol/loader.h"
#include "zol/program.h"
#include "zol/runner.h"
#include "zol/settings.h"

extern "C" const ImageInformation* vov_main(HostContext* context, uint32_t module_handle);

namespace fuzz {

class Work {
public:
    Work() {
        char name[] = "/tmp/zol-fuzz-XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        dir_ = name;
        for (const char* member : {"iris.csv", "iris_test.csv"})
            std::filesystem::copy_file(std::filesystem::path(ZOL_SOURCE_DIR) / "examples" / member, dir_ / member);
    }
    ~Work() { std::filesystem::remove_all(dir_); }
    std::string dir() const { return dir_.string(); }
    // Removes what a run wrote: everything but the two data sets.
    void clean() const {
        for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name != "iris.csv" && name != "iris_test.csv") std::filesystem::remove_all(entry.path());
        }
    }

private:
    std::filesystem::path dir_;
};

inline void run(const Work& work, const zol::Program& program) {
    zol::HostOptions options;
    options.messages_dir = ZOL_SOURCE_DIR "/messages";
    options.log_file = nullptr;
    options.listing_file = nullptr;
    zol::Host host(options);
    host.assign_library("WORK", work.dir());
    host.settings().set("MEMSIZE", "512M");
    zol::run_program(host, program, [](zol::Module& module) {
        module.use_entry(&vov_main);
        return std::string();
    });
}

}  // namespace fuzz
