// Fuzz target: the data set reader. An input is a CSV file, optionally followed by a NUL
// byte and the text of its metadata sidecar. The sidecar is parsed, the row store is built
// from both (VALIDVARNAME=ANY for inputs of odd length), and what comes out is checked:
// - a failure is a numbered message of the data set catalogue, never an escaped exception;
// - every record lies inside the store, every numeric value writes out as a text that reads
//   back as the same value (the same missing kind), and every character value has its length;
// - a sidecar that parsed is written again and parses again with the same columns.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "zol/formats.h"
#include "zol/rowstore.h"
#include "zol/sidecar.h"

namespace {

void check(bool condition) {
    if (!condition) __builtin_trap();
}

void check_value(const uint8_t* record, const zol::Variable& v) {
    if (!v.numeric) {
        check(v.length >= 1 && v.length <= 32767);
        return;
    }
    const double x = zol::record_number(record, v);
    double back = 0;
    check(zol::parse_numeric_field(zol::numeric_field_text(x), back));
    if (zol::is_missing(x)) {
        check(zol::missing_kind(back) == zol::missing_kind(x));
    } else {
        check(std::memcmp(&back, &x, sizeof x) == 0 || (x == 0 && back == 0));
    }
}

void check_sidecar_round_trip(const zol::TableMeta& meta) {
    zol::Message error;
    const auto again = zol::parse_sidecar(zol::sidecar_text(meta, "fuzz.csv"), "again", error);
    check(again.has_value() && again->columns.size() == meta.columns.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const size_t split = input.find('\0');
    const std::string_view csv = input.substr(0, split);
    zol::Message error;
    std::optional<zol::TableMeta> meta;
    if (split != std::string_view::npos) {
        meta = zol::parse_sidecar(std::string(input.substr(split + 1)), "fuzz.csv-metadata.json", error);
        if (!meta) {
            check(error.number > 0);
            return 0;
        }
        check_sidecar_round_trip(*meta);
    }
    const auto store = zol::build_row_store(csv, "fuzz.csv", meta ? &*meta : nullptr, "fuzz.csv-metadata.json",
                                            (size & 1) != 0, error);
    if (store == nullptr) {
        check(error.number > 0);
        return 0;
    }
    check(store->rows * store->record_length <= store->data.size() || store->rows == 0);
    for (size_t row = 0; row < store->rows; ++row)
        for (const zol::Variable& v : store->vars) {
            check(v.offset + static_cast<size_t>(v.length) <= store->record_length);
            check_value(store->record(row), v);
        }
    return 0;
}
