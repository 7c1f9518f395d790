// Writing numbers into CSV text: numeric_field_text on the two kinds of value an output data
// set holds most, measurements of six decimals (copied from the input) and posterior
// probabilities (17 significant digits), and on doubles of every exponent, 4,000,000 of each,
// against std::to_chars's shortest text of the same values: runs of the two interleaved, best
// of five of each in the thread's CPU time (the machine may be shared). Checks that every text
// reads back as its value and prints the rates in MB/s of text, ns a value and the ratio
// std::to_chars / numeric_field_text. Not a test: nothing here fails on a slow machine.
//
//     build/bench_number_text_bench
#include <time.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "zol/formats.h"

namespace {

constexpr size_t kValues = 4000000;

constexpr int kRuns = 5;

template <typename F>
double seconds(F&& run) {
    timespec start, end;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &start);
    run();
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &end);
    return (end.tv_sec - start.tv_sec) + 1e-9 * (end.tv_nsec - start.tv_nsec);
}

// Writes the values as comma-separated texts with `put`; returns the bytes written.
template <typename Put>
size_t write_texts(const std::vector<double>& values, std::vector<char>& text, Put&& put) {
    char* out = text.data();
    for (const double x : values) {
        out = put(x, out);
        *out++ = ',';
    }
    return static_cast<size_t>(out - text.data());
}

bool measure(const char* label, const std::vector<double>& values) {
    std::vector<char> text(values.size() * zol::kNumericFieldRoom), peer_text(text.size());
    size_t bytes = 0;
    double ours = 1e300, peer = 1e300;
    for (int i = 0; i < kRuns; ++i) {
        peer = std::min(peer, seconds([&] {
            write_texts(values, peer_text, [](double x, char* out) { return std::to_chars(out, out + zol::kNumericFieldRoom, x).ptr; });
        }));
        ours = std::min(ours, seconds([&] {
            bytes = write_texts(values, text, [](double x, char* out) { return zol::numeric_field_text(x, out); });
        }));
    }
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
    std::printf("%-28s %8.1f MB/s  %6.1f ns a value  std::to_chars %6.1f ns  ratio %.2f\n", label, bytes / 1e6 / ours,
                ours * 1e9 / values.size(), peer * 1e9 / values.size(), peer / ours);
    return true;
}

}  // namespace

int main() {
    std::mt19937_64 random(20261216);
    std::normal_distribution<double> normal(0, 1);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::vector<double> measured(kValues), posteriors(kValues), any(kValues);
    for (double& x : measured) x = std::round(normal(random) * 1e6) / 1e6;
    for (double& x : posteriors) x = uniform(random);
    for (double& x : any) {
        do x = std::bit_cast<double>(random());
        while (!std::isfinite(x));
    }
    return measure("six decimals", measured) && measure("posterior probabilities", posteriors) &&
                   measure("every exponent", any)
               ? 0
               : 1;
}
