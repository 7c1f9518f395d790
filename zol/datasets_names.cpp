// Name rules of libraries, members and variables; see zol/datasets_names.h.
#include "zol/datasets_names.h"

#include <cstring>

namespace zol {

namespace {

bool name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}
bool digit(char c) { return c >= '0' && c <= '9'; }
// Only ASCII a-z are raised, by subtracting 32 ('q' becomes 'Q'); every other byte is unchanged,
// so names compare case aside only for ASCII letters.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

}  // namespace

bool valid_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxNameLength || digit(name[0])) return false;
    for (const char c : name) {
        if (!name_char(c)) return false;
    }
    return true;
}

bool valid_var_name(std::string_view name, bool any_names) {
    if (!any_names) return valid_name(name);
    // Under VALIDVARNAME=ANY only the length and a non-blank character are checked: "  " fails, "a
    // b" passes.
    return !name.empty() && name.size() <= kMaxNameLength && name.find_first_not_of(' ') != std::string_view::npos;
}

bool same_name(std::string_view a, std::string_view b) {
    // Trailing blanks are not stripped, so "AB" and "ab " differ.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

std::string upper_name(std::string_view name) {
    std::string out(name);
    for (char& c : out) c = upper(c);
    return out;
}

void make_valid_name(char* name, int length, bool any_names) {
    if (length <= 0) return;
    // `used` counts the bytes before the trailing blanks; only those are rewritten.
    const int used = static_cast<int>(strip_trailing_blanks(std::string_view(name, static_cast<size_t>(length))).size());
    if (used == 0) {
        name[0] = '_';
        return;
    }
    if (any_names) return;
    for (int i = 0; i < used; ++i) {
        if (!name_char(name[i])) name[i] = '_';
    }
    if (digit(name[0])) {
        // Shifts length-1 bytes right, so the last byte drops out: "9x" of length 2 becomes "_9".
        std::memmove(name + 1, name, static_cast<size_t>(length - 1));
        name[0] = '_';
    }
}

// try_emplace keeps the first position, so "Age" after "AGE" returns false.
bool NameIndex::add(std::string_view name, size_t at) { return positions_.try_emplace(upper_name(name), at).second; }

size_t NameIndex::find(std::string_view name) const {
    const auto it = positions_.find(upper_name(name));
    return it == positions_.end() ? npos : it->second;
}

}  // namespace zol
