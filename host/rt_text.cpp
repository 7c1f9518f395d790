// Runtime text, compare, sort and option helpers. Small routines called throughout the
// module on short, blank-padded fields (names, labels, formatted values), on key records of
// the class-level and kd-tree code, and once per switch when a package reads its debugging
// switches. Nothing is kept between calls.
#include "host/rt_text.h"

#include <cstring>

#include "host/bridges.h"

namespace {

constexpr char kBlank = ' ';
constexpr int32_t kDebugTextMax = 1024;  // characters fetched of the debugging-option text

int32_t clamp_length(int32_t length, int32_t limit) {
    if (length < 0) return 0;
    return length < limit ? length : limit;
}

uint8_t upcase(char c) { return host_context->upcase[static_cast<uint8_t>(c)]; }

bool is_name_char(char c) { return (host_context->char_class[static_cast<uint8_t>(c)] & kCharClassNameMask) != 0; }

// Rank of a missing value in the sort order: the complement of its kind byte (bits 40 to 47)
// is a character; '-' ranks 1, '.' ranks 2, 'A' to 'Z' rank 3 to 28 (code minus 62).
int32_t missing_rank(uint64_t bits) {
    const int32_t kind = static_cast<uint8_t>(~(bits >> 40));
    if (kind == 0x2d) return 1;
    if (kind == '.') return 2;
    return kind - 62;
}

uint64_t double_bits(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// A NaN: all exponent bits set and a non-zero fraction (infinities are not missing).
bool is_missing_bits(uint64_t bits) {
    constexpr uint64_t kExponent = 0x7ff0000000000000ull;
    constexpr uint64_t kFraction = 0x000fffffffffffffull;
    return (bits & kExponent) == kExponent && (bits & kFraction) != 0;
}

template <typename T>
int32_t three_way(T a, T b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

int32_t compare_double(double a, double b) {
    const uint64_t a_bits = double_bits(a), b_bits = double_bits(b);
    const bool a_missing = is_missing_bits(a_bits), b_missing = is_missing_bits(b_bits);
    if (a_missing && b_missing) return three_way(missing_rank(a_bits), missing_rank(b_bits));
    if (a_missing) return -1;
    if (b_missing) return 1;
    return three_way(a, b);
}

// Matches one token of the debugging-option text against a switch name (rules in
// rt_debug_option). Returns the position in the token just after the matched part, where a
// '=' may introduce the value, or null when the token does not match.
const char* match_switch(const char* name, const char* token) {
    for (int32_t i = 0;; ++i) {
        const char n = name[i], t = token[i];
        const bool name_ended = n == '\0' || n == kBlank;
        if (!name_ended && upcase(n) == upcase(t)) continue;
        if (name_ended && t == '\0') return token + i;
        if (t == '*') {
            const char after = token[i + 1];
            return is_name_char(after) || after == '_' ? nullptr : token + i + 1;
        }
        if (name_ended) return is_name_char(t) || t == '_' ? nullptr : token + i;
        return nullptr;
    }
}

}  // namespace

// ---- texts ----

int32_t rt_strip_len(const char* text, int32_t length) {
    if (text == nullptr || length <= 0) return 0;
    int32_t n = length;
    while (n >= 4 && std::memcmp(text + n - 4, "    ", 4) == 0) n -= 4;
    while (n > 0 && text[n - 1] == kBlank) --n;
    return n;
}

int32_t rt_all_equal_char(int32_t ch, const char* text, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (text[i] != static_cast<char>(ch)) return 0;
    }
    return 1;
}

int32_t rt_find_char(const char* text, int32_t n, int32_t ch) {
    if (text == nullptr || n <= 0) return -1;
    const void* hit = std::memchr(text, static_cast<unsigned char>(ch), static_cast<size_t>(n));
    return hit == nullptr ? -1 : static_cast<int32_t>(static_cast<const char*>(hit) - text);
}

int32_t rt_find_text(const char* text, int32_t text_length, const char* pattern, int32_t pattern_length) {
    if (text == nullptr || text_length <= 0) return -1;
    if (pattern == nullptr) return 0;
    if (pattern_length < 0) pattern_length = static_cast<int32_t>(std::strlen(pattern));
    if (pattern_length == 0) return 0;
    for (int32_t i = 0; i + pattern_length <= text_length; ++i) {
        if (std::memcmp(text + i, pattern, static_cast<size_t>(pattern_length)) == 0) return i;
    }
    return -1;
}

int32_t rt_max_label_len(const char* base, int32_t width, int32_t stride, int32_t n) {
    if (n <= 0) return 0;
    if (base == nullptr || width == 0) return width;
    int32_t longest = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t len = rt_strip_len(base + static_cast<ptrdiff_t>(i) * stride, width);
        if (len > longest) longest = len;
    }
    return longest;
}

int32_t rt_copy_pad(const char* source, int32_t length, char* destination, int32_t width) {
    // A width below 0 leaves room for the NUL that ends the destination.
    const bool terminated = width < 0;
    const int32_t room = terminated ? -width - 1 : width;
    const int32_t n = source == nullptr ? 0 : clamp_length(length, room);
    if (n > 0) std::memmove(destination, source, static_cast<size_t>(n));
    if (terminated) {
        destination[n] = '\0';
    } else if (room > n) {
        std::memset(destination + n, kBlank, static_cast<size_t>(room - n));
    }
    return n;
}

int32_t rt_justify_field(char* text, int32_t field_length, int32_t letter, int32_t* trimmed_length,
                         int32_t* offset) {
    int32_t first = 0;
    while (first < field_length && text[first] == kBlank) ++first;
    int32_t trimmed = 0, start = 0;
    if (first < field_length) {
        trimmed = rt_strip_len(text, field_length) - first;
        switch (letter | 0x20) {  // either case
        case 'l': start = 0; break;
        case 'r': start = field_length - trimmed; break;
        case 'c': start = (field_length - trimmed) / 2; break;
        default: start = first; break;
        }
        if (start != first) {
            std::memmove(text + start, text + first, static_cast<size_t>(trimmed));
            std::memset(text, kBlank, static_cast<size_t>(start));
            std::memset(text + start + trimmed, kBlank, static_cast<size_t>(field_length - start - trimmed));
        }
    }
    if (trimmed_length != nullptr) *trimmed_length = trimmed;
    if (offset != nullptr) *offset = start;
    return trimmed;
}

int32_t rt_justify(char* text, int32_t field_length, int32_t letter) {
    return rt_justify_field(text, field_length, letter, nullptr, nullptr);
}

int32_t rt_name_compare(const char* a, int32_t a_length, const char* b, int32_t b_length, int32_t flag) {
    const HostNls* nls = host_context->nls;
    if (nls != nullptr && nls->record != nullptr && nls->record->collating_active != 0)
        return host_collate_compare(a, a_length, b, b_length, flag);

    if (a_length < 0) a_length = 0;
    if (b_length < 0) b_length = 0;
    const int32_t common = a_length < b_length ? a_length : b_length;
    for (int32_t k = 0; k < common; ++k) {
        const uint8_t ca = upcase(a[k]), cb = upcase(b[k]);
        if (ca != cb) return ca < cb ? -(k + 1) : k + 1;
    }
    // The rest of the longer text compares against blanks.
    const bool a_longer = a_length > b_length;
    const char* longer = a_longer ? a : b;
    const int32_t longer_length = a_longer ? a_length : b_length;
    for (int32_t k = common; k < longer_length; ++k) {
        const uint8_t c = upcase(longer[k]);
        if (c == static_cast<uint8_t>(kBlank)) continue;
        const bool above = c > static_cast<uint8_t>(kBlank);
        return above == a_longer ? k + 1 : -(k + 1);
    }
    return 0;
}

// ---- values ----

int32_t rt_has_missing(const double* values, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
        if (is_missing_bits(double_bits(values[i]))) return 1;
    }
    return 0;
}

int32_t rt_has_nan(const double* values, int32_t n) { return rt_has_missing(values, n); }

double rt_fabs(double x) {
    const uint64_t bits = double_bits(x) & ~(1ull << 63);  // clear the sign, -0 and NaNs included
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

int32_t rt_imax(int32_t a, int32_t b) { return a > b ? a : b; }

int32_t rt_imin(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t rt_compare_key(const void* a, const void* b, int32_t key_length, int32_t key_offset) {
    const auto* ka = static_cast<const unsigned char*>(a) + key_offset;
    const auto* kb = static_cast<const unsigned char*>(b) + key_offset;
    if (key_length < 0) {
        double x, y;
        std::memcpy(&x, ka, sizeof x);
        std::memcpy(&y, kb, sizeof y);
        return compare_double(x, y);
    }
    if (key_length == 0) {
        int32_t x, y;
        std::memcpy(&x, ka, sizeof x);
        std::memcpy(&y, kb, sizeof y);
        return three_way(x, y);
    }
    const int c = std::memcmp(ka, kb, static_cast<size_t>(key_length));
    return three_way(c, 0);
}

void rt_sort_records(void** records, int32_t n, int32_t key_length, int32_t key_offset) {
    // Bubble sort: only a strictly greater left key swaps, so equal keys keep their order.
    // The arrays are short (kd-tree batches of fewer than 10 records).
    for (int32_t front = n; front > 1; --front) {
        bool swapped = false;
        for (int32_t i = 0; i + 1 < front; ++i) {
            if (rt_compare_key(records[i], records[i + 1], key_length, key_offset) > 0) {
                void* t = records[i];
                records[i] = records[i + 1];
                records[i + 1] = t;
                swapped = true;
            }
        }
        if (!swapped) break;
    }
}

int32_t mod_grammar_hook_on() { return 0; }

// ---- debugging switches ----

// The debugging-option text is blank-separated tokens. A token matches the name when both
// end together ("abc" for abc), when the token holds a '*' not followed by a name character
// (a prefix match: "ab*" or "*"), or when the name ends where the token holds something other
// than a name character ("abc=5"). A matching token gives 1, or the integer after its '='.
// The last matching token decides.
int32_t rt_debug_option(const char* name) {
    if (*name == '-') {
        ++name;
        while (*name == kBlank) ++name;
    }
    char text[kDebugTextMax + 1];
    int32_t length = kDebugTextMax;
    if (host_option_get(nullptr, kDebugOptionNumber, 0, 0, 0, text, &length, 0, host_context->step->session) != 0)
        return 0;
    // Never trust the reported length beyond the room the buffer has.
    length = clamp_length(length, kDebugTextMax);
    if (length == 0) return 0;
    text[length] = '\0';

    const char* const end = text + length;
    const uint8_t* char_class = host_context->char_class;
    int32_t result = 0;
    for (const char* p = text; p < end;) {
        while (p < end && (*p == kBlank || (char_class[static_cast<uint8_t>(*p)] & kCharClassSkip) != 0)) ++p;
        if (p == end) break;
        const char* rest = match_switch(name, p);
        if (rest != nullptr) {
            result = 1;
            if (*rest == '=') {
                int32_t used = 0, value = 0;
                host_text_to_int(rest + 1, static_cast<int32_t>(end - rest - 1), 0, &used, &value);
                result = value;
            }
        }
        while (p < end && *p != kBlank) ++p;
    }
    if (result != 0) {
        host_print_mode(0, -1);
        host_debug_mark(0, 28, 1);
        host_print_mode(0, 0);
    }
    return result;
}
