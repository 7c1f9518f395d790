// Fuzz target: statistics and calibration data sets as DATA= (the TYPE= readers), in-process
// through the statement parser and the linked module. An input is one byte that picks the
// step, then the CSV text of the data set, optionally followed by a NUL byte and its sidecar
// (where "zol:type" says what it holds). The data set is written as WORK.stat and read by a
// PROC TAXOMAP step on the iris variables (classifying iris_test) or on those of the BY-group
// reference data (class cls, var u v w, by g). Whatever the data say, nothing may crash, hang
// or leak.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_work.h"

namespace {

// Options of the step, by the bits 1 to 3 of the first byte.
constexpr const char* kOptions[] = {"",          "pool=yes", "pool=no",   "pool=test",
                                    "canonical", "manova",   "crossvalidate", "method=npar k=3"};

std::string program(uint8_t pick) {
    const std::string options = kOptions[(pick >> 1) & 7];
    if (pick & 1)
        return "proc taxomap data=stat " + options + " outstat=o; class cls; var u v w; by g; run;";
    return "proc taxomap data=stat " + options +
           " testdata=iris_test testout=t testlist; class Species;"
           " var SepalLength SepalWidth PetalLength PetalWidth; run;";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Work work;
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const size_t nul = text.find('\0');
    std::ofstream(work.dir() + "/stat.csv", std::ios::binary) << text.substr(0, nul);
    if (nul != std::string_view::npos)
        std::ofstream(work.dir() + "/stat.csv-metadata.json", std::ios::binary) << text.substr(nul + 1);
    fuzz::run(work, zol::read_program(program(data[0])));
    work.clean();
    return 0;
}
