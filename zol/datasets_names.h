// Names of libraries, members and variables. A valid name has 1 to 32 characters: letters,
// digits and '_', not starting with a digit. Under VALIDVARNAME=ANY a variable name may hold
// any characters but must not be blank; member and library names always follow the strict
// rule, so that a member name can never leave its library directory. Names compare without
// regard to case.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/zol_abi.h"

namespace zol {

inline constexpr int kMaxNameLength = kNameWidth;
inline constexpr int kMaxCharLength = 32767;  // the longest character value

bool valid_name(std::string_view name);                       // the strict rule
bool valid_var_name(std::string_view name, bool any_names);   // the strict rule, or VALIDVARNAME=ANY
bool same_name(std::string_view a, std::string_view b);       // equal, case aside
std::string upper_name(std::string_view name);                // a-z raised; also for keywords
// The text without its trailing blanks; inline for the writer's loop over the fields of a row.
inline std::string_view strip_trailing_blanks(std::string_view text) {
    size_t length = text.size();
    while (length > 0 && text[length - 1] == ' ') --length;
    return text.substr(0, length);
}

// Makes a blank-padded name of `length` bytes a valid variable name in place (the rules of
// host_valid_varname): under the strict rule every character other than a letter, digit or
// '_' before the trailing blanks becomes '_', and a name that starts with a digit gets a
// leading '_' (the last character drops out when the field is full). An all-blank name
// becomes "_" in both modes.
void make_valid_name(char* name, int length, bool any_names);

// Positions of names, looked up case aside in constant time: a header or a layout of many
// variables checks each new name against all before it without comparing it with each.
class NameIndex {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    // Gives `name` the position `at`; false, with nothing changed, when the name has one.
    bool add(std::string_view name, size_t at);
    size_t find(std::string_view name) const;  // its position, or npos
    size_t size() const { return positions_.size(); }
    void clear() { positions_.clear(); }

private:
    std::unordered_map<std::string, size_t> positions_;  // keyed by upper_name
};

}  // namespace zol
