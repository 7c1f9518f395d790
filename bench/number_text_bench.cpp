// Writing numbers into CSV text: numeric_field_text on the two kinds of value an output data
// set holds most, measurements of six decimals (copied from the input) and posterior
// probabilities (17 significant digits), 4,000,000 of each, best of three in the thread's CPU
// time (the machine may be shared). Checks that every text reads back as its value and prints
// the rates in MB/s of text and ns a value. Not a test: nothing here fails on a slow machine.
//
//     build/bench_number_text_bench
#include <time.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "zol/formats.h"

namespace {

constexpr size_t kValues = 4000000;

template <typename F>
double best_seconds(F&& run) {
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        timespec start, end;
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
        run();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
        best = std::min(best, (end.tv_sec - start.tv_sec) + 1e-9 * (end.tv_nsec - start.tv_nsec));
    }
    return best;
}

bool measure(const char* label, const std::vector<double>& values) {
    std::vector<char> text(values.size() * zol::kNumericFieldRoom);
    size_t bytes = 0;
    const double seconds = best_seconds([&] {
        char* out = text.data();
        for (const double x : values) {
            out = zol::numeric_field_text(x, out);
            *out++ = ',';
        }
        bytes = static_cast<size_t>(out - text.data());
    });
    const char* at = text.data();
    for (const double x : values) {
        const char* comma = at;
        while (*comma != ',') ++comma;
        double back;
        if (!zol::parse_numeric_field(std::string_view(at, static_cast<size_t>(comma - at)), back) || back != x) {
            std::fprintf(stderr, "%s: %.17g is written as %.*s\n", label, x, static_cast<int>(comma - at), at);
            return false;
        }
        at = comma + 1;
    }
    std::printf("%-28s %8.1f MB/s  %6.1f ns a value\n", label, bytes / 1e6 / seconds, seconds * 1e9 / values.size());
    return true;
}

}  // namespace

int main() {
    std::mt19937_64 random(20261216);
    std::normal_distribution<double> normal(0, 1);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::vector<double> measured(kValues), posteriors(kValues);
    for (double& x : measured) x = std::round(normal(random) * 1e6) / 1e6;
    for (double& x : posteriors) x = uniform(random);
    return measure("six decimals", measured) && measure("posterior probabilities", posteriors) ? 0 : 1;
}
