// Fuzz target: the nonparametric options (K=, R=, KERNEL=, METRIC=, POOL= and THREADS), in-
// process through the statement parser and the linked module on the iris data. An input is
// one byte that picks the number of threads (1 to 4) and the procedure, then the text of the
// nonparametric options, run as METHOD=NPAR of PROC TAXOMAP (with cross-validation,
// posterior error estimates and the output data sets) or as the options of PROC VICINOUS.
// Whatever the options say, nothing may crash, hang or leak.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "tests/fuzz/fuzz_work.h"

namespace {

constexpr const char* kVariables = "class Species; var SepalLength SepalWidth PetalLength PetalWidth; run;";

std::string program(uint8_t pick, std::string_view options) {
    const std::string threads = "options threads=" + std::to_string(1 + (pick & 3)) + "; ";
    if (pick & 4)
        return threads + "proc vicinous data=iris " + std::string(options) + " testdata=iris_test testout=t; " + kVariables;
    return threads + "proc taxomap data=iris method=npar " + std::string(options) +
           " crossvalidate posterr out=o testdata=iris_test testout=t; " + kVariables;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Work work;
    if (size == 0) return 0;
    const std::string_view options(reinterpret_cast<const char*>(data) + 1, size - 1);
    fuzz::run(work, zol::read_program(program(data[0], options)));
    work.clean();
    return 0;
}
