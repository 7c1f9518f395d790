// Fuzz target: whole programs in-process, on the iris data. Each input is a program text run
// through the statement parser and the linked module by a fresh host, exactly as `zol` runs
// a file, with WORK in a directory of its own that holds iris and iris_test. Whatever the
// program says, nothing may crash, hang or leak.
//
// Runs stay inside that directory and within a memory limit: LIBNAME statements are dropped
// (a program could otherwise write output data sets anywhere) and so are MEMSIZE settings.
// Output data sets the program writes are removed after each run.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tests/fuzz/fuzz_work.h"

namespace {

zol::Program confined(zol::Program program) {
    std::erase_if(program.items, [](const zol::ProgramItem& item) { return item.kind == zol::ProgramItem::Kind::libname; });
    for (zol::ProgramItem& item : program.items)
        std::erase_if(item.options, [](const zol::OptionSetting& o) { return o.name == "MEMSIZE"; });
    return program;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Work work;
    fuzz::run(work, confined(zol::read_program(std::string_view(reinterpret_cast<const char*>(data), size))));
    work.clean();
    return 0;
}
