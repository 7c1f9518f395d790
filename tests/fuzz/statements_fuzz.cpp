// Fuzz target: whole programs in-process, on the iris data. Each input is a program text run
// through the statement parser and the linked module by a fresh host, exactly as `zol` runs
// a file, with WORK in a directory of its own that holds iris and iris_test. Whatever the
// program says, nothing may crash, hang or leak.
//
// Runs stay inside that directory and within a memory limit: LIBNAME statements are dropped
// (a program could otherwise write output data sets anywhere) and so are MEMSIZE settings.
// Output data sets the program writes are removed after each run.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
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

namespace {

namespace fs = std::filesystem;

class Work {
public:
    Work() {
        char name[] = "/tmp/zol-fuzz-XXXXXX";
        if (::mkdtemp(name) == nullptr) std::abort();
        dir_ = name;
        for (const char* member : {"iris.csv", "iris_test.csv"})
            fs::copy_file(fs::path(ZOL_SOURCE_DIR) / "examples" / member, dir_ / member);
    }
    ~Work() { fs::remove_all(dir_); }
    std::string dir() const { return dir_.string(); }
    // Removes what a run wrote: everything but the two data sets.
    void clean() const {
        for (const auto& entry : fs::directory_iterator(dir_)) {
            const std::string name = entry.path().filename().string();
            if (name != "iris.csv" && name != "iris_test.csv") fs::remove_all(entry.path());
        }
    }

private:
    fs::path dir_;
};

zol::Program confined(zol::Program program) {
    std::erase_if(program.items, [](const zol::ProgramItem& item) { return item.kind == zol::ProgramItem::Kind::libname; });
    for (zol::ProgramItem& item : program.items)
        std::erase_if(item.options, [](const zol::OptionSetting& o) { return o.name == "MEMSIZE"; });
    return program;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Work work;
    const zol::Program program = confined(zol::read_program(std::string_view(reinterpret_cast<const char*>(data), size)));
    {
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
    work.clean();
    return 0;
}
