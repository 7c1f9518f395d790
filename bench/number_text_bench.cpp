// Writing numbers into CSV text: numeric_field_text on the two kinds of value an output data
// set holds most, measurements of six decimals (copied from the input) and posterior
// probabilities (17 significant digits), and on doubles of every exponent, 4,000,000 of each,
// against std::to_chars's shortest text of the same values: runs of the two interleaved, best
// of five of each in the thread's CPU time (the machine may be shared). Checks that every text
// reads back as its value and is byte for byte std::to_chars's (the layout numeric_field_text
// keeps for every finite double), then prints the rates in MB/s of text, ns a value and the
// ratio std::to_chars / numeric_field_text. Not a test: nothing here fails on a slow machine;
// it stops at the first text that differs.
//
//     build/bench_number_text_bench [VALUES] [RUNS] [KIND]
//
// VALUES (default 4,000,000), RUNS (default 5) and KIND (the first word of one kind's label,
// "six", "posterior" or "every"; default all three) make it short enough for an instruction
// count under valgrind --tool=callgrind: the inclusive count of write_texts with
// numeric_field_text, divided by VALUES * RUNS, is the instructions a value.
#include <time.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "zol/formats.h"

namespace {

size_t values_per_kind = 4000000;
int runs = 5;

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

// The text up to the next comma; moves `at` past the comma.
std::string_view next_field(const char*& at) {
    const char* comma = at;
    while (*comma != ',') ++comma;
    const std::string_view field(at, static_cast<size_t>(comma - at));
    at = comma + 1;
    return field;
}

bool measure(const char* label, const std::vector<double>& values) {
    std::vector<char> text(values.size() * zol::kNumericFieldRoom), peer_text(text.size());
    size_t bytes = 0;
    double ours = 1e300, peer = 1e300;
    for (int i = 0; i < runs; ++i) {
        peer = std::min(peer, seconds([&] {
            write_texts(values, peer_text, [](double x, char* out) { return std::to_chars(out, out + zol::kNumericFieldRoom, x).ptr; });
        }));
        ours = std::min(ours, seconds([&] {
            bytes = write_texts(values, text, [](double x, char* out) { return zol::numeric_field_text(x, out); });
        }));
    }
    const char *at = text.data(), *peer_at = peer_text.data();
    for (const double x : values) {
        const std::string_view field = next_field(at), peer_field = next_field(peer_at);
        double back;
        if (!zol::parse_numeric_field(field, back) || back != x || field != peer_field) {
            std::fprintf(stderr, "%s: %a is written as %.*s, by std::to_chars as %.*s\n", label, x,
                         static_cast<int>(field.size()), field.data(), static_cast<int>(peer_field.size()), peer_field.data());
            return false;
        }
    }
    std::printf("%-28s %8.1f MB/s  %6.1f ns a value  std::to_chars %6.1f ns  ratio %.2f\n", label, bytes / 1e6 / ours,
                ours * 1e9 / values.size(), peer * 1e9 / values.size(), peer / ours);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) values_per_kind = std::strtoull(argv[1], nullptr, 10);
    if (argc > 2) runs = std::atoi(argv[2]);
    std::mt19937_64 random(20261216);
    std::normal_distribution<double> normal(0, 1);
    std::uniform_real_distribution<double> uniform(0, 1);
    std::vector<double> measured(values_per_kind), posteriors(values_per_kind), any(values_per_kind);
    for (double& x : measured) x = std::round(normal(random) * 1e6) / 1e6;
    for (double& x : posteriors) x = uniform(random);
    for (double& x : any) {
        do x = std::bit_cast<double>(random());
        while (!std::isfinite(x));
    }
    const std::string kind = argc > 3 ? argv[3] : "";
    const auto wanted = [&](const char* label) { return std::string_view(label).starts_with(kind); };
    bool ok = true;
    if (wanted("six decimals")) ok = ok && measure("six decimals", measured);
    if (wanted("posterior probabilities")) ok = ok && measure("posterior probabilities", posteriors);
    if (wanted("every exponent")) ok = ok && measure("every exponent", any);
    return ok ? 0 : 1;
}
