// Settings and the option services.
#include "zol/settings.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>

#include <sched.h>

#include "zol/datasets_names.h"
#include "zol/listing.h"

namespace zol {

namespace {

Settings& settings() { return Host::active().settings(); }

// Trailing NULs are cut as well as blanks, so a value from a NUL-padded buffer trims like typed
// text.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\0')) text.remove_suffix(1);
    return text;
}

// An integer setting within [low, high], or -1.
int64_t parse_bounded(std::string_view text, int64_t low, int64_t high) {
    // from_chars takes no leading '+' or blank and must use up the whole text, so "60 " or "+60"
    // yields -1.
    int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value < low || value > high) return -1;
    return value;
}

}  // namespace

// An optional k, m or g suffix scales by 2^10, 2^20 or 2^30. The bound of 2^50 divided by the
// scale keeps the product at or below 2^50 without overflow. For example, "2G" gives 2 × 2^30 =
// 2147483648, while " 10 M" trims to "10 M", loses the M and fails on the blank left in "10 ".
int64_t parse_memory_size(std::string_view text) {
    text = trim(text);
    if (text.empty()) return -1;
    int64_t scale = 1;
    switch (text.back()) {
    case 'k': case 'K': scale = int64_t{1} << 10; break;
    case 'm': case 'M': scale = int64_t{1} << 20; break;
    case 'g': case 'G': scale = int64_t{1} << 30; break;
    default: break;
    }
    if (scale != 1) text.remove_suffix(1);
    int64_t value = parse_bounded(text, 0, (int64_t{1} << 50) / scale);
    return value < 0 ? -1 : value * scale;
}

// Counts the CPUs this process may run on, not all CPUs of the machine. A failed query, or a count
// of 0, gives 1.
int32_t affinity_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(CPU_COUNT(&set), 1);
}

// The THREADS text starts equal to threads_, so reading the setting and the field agree from the
// start.
Settings::Settings(Host&) : threads_(std::min(affinity_cpus(), kMaxThreads)) {
    values_ = {{"DEBUG", ""},      {"DEBUGOPT", ""}, {"VALIDVARNAME", "V7"}, {"FORMCHAR", "|----|+|---+=|-/\\<>*"},
               {"LINESIZE", "132"}, {"PAGESIZE", "60"}, {"MEMSIZE", "0"}, {"THREADS", std::to_string(threads_)}};
}

// Each known name has its own check, and a rejected value leaves the stored one unchanged.
// Accepted values are stored normalised: VALIDVARNAME upper case; LINESIZE, PAGESIZE and MEMSIZE
// trimmed; THREADS rewritten from the number, so " 08 " is stored as "8". FORMCHAR, DEBUG and
// DEBUGOPT are stored exactly as given.
HostError Settings::set(std::string_view name, std::string_view value) {
    std::string key = upper_name(trim(name));
    auto found = values_.find(key);
    if (found == values_.end())
        return {kHostNoSetting, {key}};
    std::string text(value);
    if (key == "VALIDVARNAME") {
        text = upper_name(trim(text));
        if (text != "V7" && text != "UPCASE" && text != "ANY") return {kHostValidVarName, {std::string(value)}};
    } else if (key == "LINESIZE") {
        if (parse_bounded(trim(text), kMinLineSize, kMaxLineSize) < 0) return {kHostLineSize, {text}};
        text = std::string(trim(text));
    } else if (key == "PAGESIZE") {
        if (parse_bounded(trim(text), kMinPageSize, kMaxPageSize) < 0) return {kHostPageSize, {text}};
        text = std::string(trim(text));
    } else if (key == "MEMSIZE") {
        int64_t bytes = parse_memory_size(text);
        if (bytes < 0) return {kHostMemSize, {text}};
        // The byte count is kept only after the text parsed, so MEMSIZE's text and memsize_bytes_
        // change together.
        memsize_bytes_ = bytes;
        text = std::string(trim(text));
    } else if (key == "THREADS") {
        const int64_t threads = parse_bounded(trim(text), 1, kMaxThreads);
        if (threads < 0) return {kHostThreads, {text}};
        threads_ = static_cast<int32_t>(threads);
        text = std::to_string(threads_);
    } else if (key == "FORMCHAR") {
        if (text.empty() || text.size() > 64) return {kHostFormChar, {text}};
    }
    found->second = std::move(text);
    return {};
}

const std::string* Settings::find(std::string_view name) const {
    auto found = values_.find(upper_name(trim(name)));
    return found == values_.end() ? nullptr : &found->second;
}

// Unlike find, the name is not trimmed, and at throws std::out_of_range for a name that is not a
// setting.
const std::string& Settings::value(std::string_view name) const { return values_.at(upper_name(name)); }

// ---- services -------------------------------------------------------------------------------

namespace {

// A name is taken as at most name_length_or_number bytes and stops at a NUL; a null name asks for
// DEBUGOPT by number. On entry *length is the buffer's capacity and on return the bytes copied.
// For example, "132" with capacity 2 gives "13" and 2. With a null buffer only the length is
// reported.
int32_t svc_option_get(const char* name, int32_t name_length_or_number, int32_t, int32_t, int32_t, char* buffer,
                       int32_t* length, int32_t, void*) {
    const std::string* value = nullptr;
    if (name != nullptr) {
        auto n = static_cast<size_t>(std::max(name_length_or_number, 0));
        value = settings().find(std::string_view(name, strnlen(name, n)));
    } else if (name_length_or_number == kDebugOptionNumber) {
        value = settings().find("DEBUGOPT");
    }
    if (value == nullptr || length == nullptr) return 1;
    // The value is cut to the buffer's capacity; the caller NUL-terminates it.
    auto n = static_cast<int32_t>(std::min<size_t>(value->size(), static_cast<size_t>(std::max(*length, 0))));
    if (buffer != nullptr) std::memcpy(buffer, value->data(), static_cast<size_t>(n));
    *length = n;
    return 0;
}

const char* svc_option_text(const char* name, int32_t* length) {
    const std::string* value = name ? settings().find(name) : nullptr;
    if (value == nullptr) return nullptr;
    if (length) *length = static_cast<int32_t>(value->size());
    // The pointer is into the stored std::string, so it stays valid only until that setting is set
    // again.
    return value->c_str();
}

// A decimal integer with an optional sign at the start of the text: 0 and the value, or 1
// when no digit is there.
int32_t svc_text_to_int(const char* text, int32_t length, int32_t, int32_t* used, int32_t* value) {
    if (used) *used = 0;
    if (text == nullptr || length <= 0) return 1;
    int32_t i = 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    int64_t number = 0;
    int32_t digits_start = i;
    while (i < length && text[i] >= '0' && text[i] <= '9') {
        // Capping the running value at 2^31 keeps it from overflowing however many digits follow.
        // The result saturates: "-99999999999" gives INT32_MIN, and "+12x" gives 12 with 3 bytes
        // used.
        number = std::min<int64_t>(number * 10 + (text[i] - '0'), int64_t{1} << 31);
        ++i;
    }
    if (i == digits_start) return 1;
    number = negative ? -number : std::min<int64_t>(number, INT32_MAX);
    if (value) *value = static_cast<int32_t>(std::max<int64_t>(number, INT32_MIN));
    if (used) *used = i;
    return 0;
}

void svc_debug_mark(int32_t, int32_t, int32_t) { settings().count_debug_mark(); }

int32_t svc_zma_enter() { return 0; }

// Milliseconds since the host started.
int32_t svc_clock() {
    // The start is taken on the first call, so the first call returns 0.
    static const auto start = std::chrono::steady_clock::now();
    auto elapsed = std::chrono::steady_clock::now() - start;
    return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// The default double-precision math-error hook: the default result stands.
int32_t svc_math_error(MathErrorRecord*) { return 1; }

void svc_upcase(char* text, int32_t n) {
    // The context's table is indexed by the byte value, so every one of the 256 byte values needs
    // an entry.
    const uint8_t* table = Host::active().context()->upcase;
    for (int32_t i = 0; text != nullptr && i < n; ++i)
        text[i] = static_cast<char>(table[static_cast<uint8_t>(text[i])]);
}

// Compares upper-cased bytes, the shorter text padded with blanks: -1, 0 or 1.
int32_t svc_collate_compare(const char* a, int32_t a_length, const char* b, int32_t b_length, int32_t) {
    const uint8_t* table = Host::active().context()->upcase;
    // Padding the shorter text with blanks makes "AB" and "AB  " compare equal, giving 0.
    int32_t n = std::max(a_length, b_length);
    for (int32_t i = 0; i < n; ++i) {
        uint8_t x = table[static_cast<uint8_t>(i < a_length ? a[i] : ' ')];
        uint8_t y = table[static_cast<uint8_t>(i < b_length ? b[i] : ' ')];
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace

void Settings::install(ServiceTables& tables) {
    // Each service goes into its table and slot pair, where the module finds it.
    tables.set(30, 56, &svc_option_get);
    tables.set(30, 41, &svc_option_text);
    tables.set(0, 320, &svc_text_to_int);
    tables.set(30, 138, &svc_debug_mark);
    tables.set(0, 211, &svc_zma_enter);
    tables.set(155, 16, &svc_clock);
    tables.set(1, 2, &svc_math_error);
    tables.set(0, 331, &svc_upcase);
    tables.set(4, 65, &svc_collate_compare);
}

}  // namespace zol
