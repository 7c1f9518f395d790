// Loading a large CSV file into the row store: one thread against all of them, and both
// against a plain loader that reads line by line and converts each value with strtod. Writes
// a 1,000,000-row file of a class column and 10 numeric variables to TMPDIR (or reads the file
// named on the command line), builds the store from the text held in memory with 1 and with
// `threads` threads, and loads it from the file on one thread as a step does (a large file a
// piece at a time; best of three each, in one run), checks that the stores are the same bytes
// and that the plain loader read the same numbers, and prints the throughputs and their
// ratios. Not a test: nothing here fails on a slow machine.
//
//     build-bench/bench_rowstore_bench [rows|file.csv] [threads]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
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
    std::fputs("g", f);
    for (int j = 0; j < kVariables; ++j) std::fprintf(f, ",x%d", j + 1);
    std::fputc('\n', f);
    std::mt19937_64 random(20240601);
    std::normal_distribution<double> normal(0, 1);
    for (long i = 0; i < rows; ++i) {
        std::fputc("ABC"[random() % 3], f);
        // Measurements with six decimals, as the shared benchmark data holds them.
        for (int j = 0; j < kVariables; ++j) std::fprintf(f, ",%.6f", normal(random));
        std::fputc('\n', f);
    }
    std::fclose(f);
    return path;
}

// The plain loader: a line at a time, each value after the first column through strtod.
std::vector<double> strtod_load(const std::string& path, int columns) {
    std::vector<double> values;
    std::FILE* f = std::fopen(path.c_str(), "r");
    char line[4096];
    if (f == nullptr || std::fgets(line, sizeof line, f) == nullptr) std::exit(1);  // the header
    while (std::fgets(line, sizeof line, f) != nullptr) {
        char* p = std::strchr(line, ',');
        for (int j = 0; j < columns && p != nullptr; ++j) {
            values.push_back(std::strtod(p + 1, &p));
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

std::shared_ptr<zol::RowStore> build(const std::string& text, int threads) {
    zol::Message error;
    zol::BuildOptions options;
    options.threads = threads;
    auto store = zol::build_row_store(text, "bench.csv", nullptr, "", false, error, options);
    if (store == nullptr) {
        std::fprintf(stderr, "row store: message %d\n", error.number);
        std::exit(1);
    }
    return store;
}

}  // namespace

int main(int argc, char** argv) {
    const bool named = argc > 1 && std::strstr(argv[1], ".csv") != nullptr;
    const long rows = argc > 1 && !named ? std::atol(argv[1]) : 1000000;
    const std::string path = named ? argv[1] : write_file(rows);
    const int threads = argc > 2 ? std::atoi(argv[2]) : static_cast<int>(std::thread::hardware_concurrency());
    std::string text;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        text.resize(static_cast<size_t>(std::ftell(f)));
        std::rewind(f);
        if (std::fread(text.data(), 1, text.size(), f) != text.size()) text.clear();
        std::fclose(f);
    }

    std::shared_ptr<zol::RowStore> one, all, loaded;
    const double one_seconds = best_seconds([&] { one = build(text, 1); });
    const double all_seconds = best_seconds([&] { all = build(text, threads); });
    const double file_seconds = best_seconds([&] {
        zol::Message error;
        loaded = zol::load_row_store(path, false, error);
        if (loaded == nullptr) {
            std::fprintf(stderr, "row store from the file: message %d\n", error.number);
            std::exit(1);
        }
    });
    const int columns = static_cast<int>(one->vars.size()) - 1;
    std::vector<double> plain;
    const double strtod_seconds = best_seconds([&] { plain = strtod_load(path, columns); });

    const size_t bytes = one->rows * one->record_length;
    for (const auto& other : {all, loaded}) {
        if (other->rows != one->rows || other->record_length != one->record_length ||
            std::memcmp(other->data.data(), one->data.data(), bytes) != 0) {
            std::fprintf(stderr, "the stores of 1 and %d threads and of the file differ\n", threads);
            return 1;
        }
    }
    if (plain.size() != one->rows * static_cast<size_t>(columns)) {
        std::fprintf(stderr, "row counts differ\n");
        return 1;
    }
    for (size_t i = 0; i < one->rows; ++i) {
        for (int j = 0; j < columns; ++j) {
            if (zol::record_number(one->record(i), one->vars[j + 1]) != plain[i * columns + j]) {
                std::fprintf(stderr, "value %zu,%d differs\n", i, j);
                return 1;
            }
        }
    }
    const double mb = static_cast<double>(text.size()) / 1e6;
    std::printf("%s: %zu rows, %zu variables, %.1f MB\n", path.c_str(), one->rows, one->vars.size(), mb);
    std::printf("row store, 1 thread:    %8.3f s  %7.1f MB/s\n", one_seconds, mb / one_seconds);
    std::printf("row store, %2d threads:  %8.3f s  %7.1f MB/s\n", threads, all_seconds, mb / all_seconds);
    std::printf("from the file, 1 thread: %7.3f s  %7.1f MB/s\n", file_seconds, mb / file_seconds);
    std::printf("plain strtod loader:    %8.3f s  %7.1f MB/s\n", strtod_seconds, mb / strtod_seconds);
    std::printf("ratios: 1 thread / strtod %.2f, %d threads / 1 thread %.2f\n", strtod_seconds / one_seconds,
                threads, one_seconds / all_seconds);
    if (!named) std::remove(path.c_str());
    return 0;
}
