// Loading a large numeric CSV file: the row store (one pass over the file held in memory,
// std::from_chars) against a plain loader that reads line by line and converts each value
// with strtod. Writes a 1,000,000-row, 10-variable file to TMPDIR, loads it both ways in the
// same run (best of three each), checks that both loaders read the same numbers, and prints
// both throughputs and their ratio. Not a test: nothing here fails on a slow machine.
//
//     build-bench/bench_rowstore_bench [rows]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "zol/rowstore.h"

namespace {

constexpr int kVariables = 10;

std::string write_file(long rows) {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp ? tmp : "/tmp") + "/zol-rowstore-bench.csv";
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) {
        std::perror(path.c_str());
        std::exit(1);
    }
    for (int j = 0; j < kVariables; ++j) std::fprintf(f, j ? ",x%d" : "x%d", j + 1);
    std::fputc('\n', f);
    std::mt19937_64 random(20240601);
    std::normal_distribution<double> normal(50, 15);
    for (long i = 0; i < rows; ++i) {
        for (int j = 0; j < kVariables; ++j) {
            // Measurements with a few decimals, as data sets usually hold them.
            std::fprintf(f, j ? ",%.*f" : "%.*f", j % 4, normal(random));
        }
        std::fputc('\n', f);
    }
    std::fclose(f);
    return path;
}

// The plain loader: a line at a time, each value through strtod, into rows of doubles.
std::vector<double> strtod_load(const std::string& path) {
    std::vector<double> values;
    std::FILE* f = std::fopen(path.c_str(), "r");
    char line[4096];
    if (f == nullptr || std::fgets(line, sizeof line, f) == nullptr) std::exit(1);  // the header
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char* p = line;
        for (int j = 0; j < kVariables; ++j) {
            values.push_back(std::strtod(p, &p));
            if (*p == ',') ++p;
        }
    }
    std::fclose(f);
    return values;
}

template <typename F>
double best_seconds(F&& load) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        load();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const std::string path = write_file(rows);

    std::shared_ptr<zol::RowStore> store;
    const double store_seconds = best_seconds([&] {
        zol::Message error;
        store = zol::load_row_store(path, false, error);
        if (store == nullptr) {
            std::fprintf(stderr, "row store: message %d\n", error.number);
            std::exit(1);
        }
    });
    std::vector<double> plain;
    const double strtod_seconds = best_seconds([&] { plain = strtod_load(path); });

    if (store->rows != static_cast<size_t>(rows) || plain.size() != static_cast<size_t>(rows) * kVariables) {
        std::fprintf(stderr, "row counts differ\n");
        return 1;
    }
    for (size_t i = 0; i < store->rows; ++i) {
        for (int j = 0; j < kVariables; ++j) {
            if (zol::record_number(store->record(i), store->vars[j]) != plain[i * kVariables + j]) {
                std::fprintf(stderr, "value %zu,%d differs\n", i, j);
                return 1;
            }
        }
    }
    const double values = static_cast<double>(rows) * kVariables;
    std::printf("rows %ld, variables %d\n", rows, kVariables);
    std::printf("row store (from_chars): %8.3f s  %7.1f M values/s\n", store_seconds, values / store_seconds / 1e6);
    std::printf("plain strtod loader:    %8.3f s  %7.1f M values/s\n", strtod_seconds, values / strtod_seconds / 1e6);
    std::printf("ratio: %.2f\n", strtod_seconds / store_seconds);
    std::remove(path.c_str());
    return 0;
}
