// The variable lists and the value list of the statement interpreter (zol/parser_internal.h).
//
// A variable list is read item by item: a name; a special word (_ALL_, _NUMERIC_,
// _CHARACTER_); a numbered range x1-x4 (the same name with a rising number at its end, leading
// zeros kept: x01-x10); a range in data set order a--b; or a typed range a-NUMERIC-b. Names
// are found without regard to case in the data set the statement resolves against. A variable
// may stand in a list once. The value list is one of the grammar's one-word forms, or pairs of
// a level and a number.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "zol/datasets.h"
#include "zol/datasets_names.h"
#include "zol/parser_internal.h"

namespace zol {

namespace {

constexpr int kMsgNoVariable = 4;      // variable, data set, position
constexpr int kMsgNoDataSet = 5;       // statement, data set option, data set option, position
constexpr int kMsgListedTwice = 6;     // variable, statement, position
constexpr int kMsgTooMany = 7;         // statement, "one variable", variable, position
constexpr int kMsgBadRange = 8;        // range, statement, what is wrong, position
constexpr int kMsgNoVariableNoSemicolon = 59;  // variable, data set, statement, the word, position
constexpr size_t kMaxRangeDigits = 9;  // a number at the end of a name fits an int32

// The variables of a data set through the host's services (host_ds_attr 95, host_var_info).
std::vector<DataSetVariable> read_variables(Host& host, HostDataSet* data_set) {
    using Attr = int32_t(HostDataSet*, int32_t, void*);
    using Info = int32_t(HostDataSet*, int32_t, HostVarDesc*);
    auto* attr = reinterpret_cast<Attr*>(host.tables().get(203, 50));
    auto* info = reinterpret_cast<Info*>(host.tables().get(39, 42));
    int32_t count = 0;
    std::vector<DataSetVariable> vars;
    if (attr(data_set, kDsAttrVarCount, &count) != 0) return vars;
    for (int32_t i = 1; i <= count; ++i) {
        HostVarDesc d{};
        if (info(data_set, i, &d) != 0) break;
        vars.push_back({std::string(d.name, d.name_len), d.type == kVarNumeric});
    }
    return vars;
}

// The name split into its stem and the digits at its end.
std::pair<std::string, std::string> split_number(const std::string& name) {
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1]))) --digits;
    return {name.substr(0, digits), name.substr(digits)};
}

// Whether a token (after a sign when `signed_`) is a level of token class `cls`; its text.
bool level_of(uint16_t cls, const Token& t, bool signed_, std::string& level) {
    const bool integer = t.kind == TokenKind::number && t.text.find_first_not_of("0123456789") == std::string::npos;
    bool fits = false;
    if (cls == kKwQuoted) fits = !signed_ && t.kind == TokenKind::text;
    if (cls == kKwName) fits = !signed_ && t.kind == TokenKind::name;
    if (cls == kKwNumber) fits = t.kind == TokenKind::number;
    if (cls == kKwInteger) fits = integer;
    if (fits) level = t.kind == TokenKind::number ? t.text : t.value;
    return fits;
}

std::string join_numbers(const std::vector<int32_t>& numbers) {
    std::string text;
    for (int32_t n : numbers) text += " " + std::to_string(n);
    return text;
}

}  // namespace

// ---- variable lists ----------------------------------------------------------------------------

const std::vector<DataSetVariable>* StepParser::variables_of(Cursor& c, const StatementEntry& entry,
                                                             HostDataSet** data_set) {
    const uint16_t slot = (entry.arg & kStmtTestData) != 0 ? 1 : 0;
    *data_set = data_set_slot(r_.values, slot)->handle;
    if (*data_set == nullptr) {
        if (data_set_failed_[slot]) throw StatementFailed{};  // its error is already counted
        std::string option = slot == 0 ? "DATA" : "TESTDATA";
        for (const DataSetEntry& d : g_.data_sets)
            if (d.slot == slot) option = g_.spelling(d.keyword);
        statement_error(kMsgNoDataSet, {statement_label(), option, option}, c.peek());
    }
    std::vector<DataSetVariable>& cached = variable_cache_[slot];
    if (cached.empty()) cached = read_variables(host_, *data_set);
    return &cached;
}

int32_t StepParser::variable_number(const Token& name, const std::vector<DataSetVariable>& vars,
                                    const std::string& ds_name) {
    const std::string wanted = upper_name(name.value);
    for (size_t i = 0; i < vars.size(); ++i)
        if (upper_name(vars[i].name) == wanted) return static_cast<int32_t>(i + 1);
    // RUN, QUIT or a statement's name among the variables: most likely the ';' before it is missing.
    const uint16_t keyword = name.kind == TokenKind::name ? g_.keyword_of(name.text) : 0;
    if (ends_step(wanted) || (keyword != 0 && g_.statement(keyword) != nullptr))
        statement_error(kMsgNoVariableNoSemicolon, {name.value, ds_name, statement_label(), wanted}, &name);
    statement_error(kMsgNoVariable, {name.value, ds_name}, &name);
}

std::vector<int32_t> StepParser::variable_range(Cursor& c, const Token& from, const std::vector<DataSetVariable>& vars,
                                                const std::string& ds_name) {
    c.take();  // '-'
    const Token* next = c.peek();
    uint16_t typed = 0;
    bool positional = false;
    if (is_symbol(next, "-")) {
        positional = true;
        c.take();
    } else if (next != nullptr && next->kind == TokenKind::name && is_symbol(c.peek(1), "-")) {
        const uint16_t keyword = g_.keyword_of(next->text);
        typed = keyword != 0 ? g_.list_word(keyword) : 0;
        if (typed != kListRangeNumeric && typed != kListRangeCharacter) syntax_error(c.peek(1), "a variable name");
        positional = true;
        c.take();
        c.take();
    }
    const Token* to = c.peek();
    if (to == nullptr || to->kind != TokenKind::name) syntax_error(to, "a variable name to end the range");
    c.take();
    const std::string range = from.value + (positional ? (typed ? "-" + upper_name(next->text) + "-" : "--") : "-") + to->value;
    auto bad = [&](const std::string& what) -> std::vector<int32_t> {
        statement_error(kMsgBadRange, {range, statement_label(), what}, &from);
    };

    std::vector<int32_t> numbers;
    if (positional) {
        const int32_t first = variable_number(from, vars, ds_name), last = variable_number(*to, vars, ds_name);
        if (first > last) return bad(from.value + " comes after " + to->value + " in " + ds_name);
        for (int32_t n = first; n <= last; ++n) {
            const bool numeric = vars[static_cast<size_t>(n - 1)].numeric;
            if (typed == 0 || numeric == (typed == kListRangeNumeric)) numbers.push_back(n);
        }
        return numbers;
    }
    const auto [stem, first_digits] = split_number(from.value);
    const auto [to_stem, last_digits] = split_number(to->value);
    if (first_digits.empty() || last_digits.empty() || upper_name(stem) != upper_name(to_stem) ||
        first_digits.size() > kMaxRangeDigits || last_digits.size() > kMaxRangeDigits)
        return bad("both ends must be one name with a number at its end");
    const int32_t first = std::stoi(first_digits), last = std::stoi(last_digits);
    if (first > last) return bad("the number at its end must not fall");
    const size_t width = first_digits.size() > 1 && first_digits[0] == '0' ? first_digits.size() : 0;
    for (int32_t k = first; k <= last; ++k) {
        std::string digits = std::to_string(k);
        if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
        Token name = from;
        name.text = name.value = stem + digits;
        numbers.push_back(variable_number(name, vars, ds_name));
    }
    return numbers;
}

std::vector<int32_t> StepParser::list_item(Cursor& c, const std::vector<DataSetVariable>& vars,
                                           const std::string& ds_name) {
    const Token& t = c.take();
    const uint16_t keyword = g_.keyword_of(t.text);
    const uint16_t meaning = keyword != 0 ? g_.list_word(keyword) : 0;
    if (meaning == kListAll || meaning == kListNumeric || meaning == kListCharacter) {
        std::vector<int32_t> numbers;
        for (size_t i = 0; i < vars.size(); ++i)
            if (meaning == kListAll || vars[i].numeric == (meaning == kListNumeric))
                numbers.push_back(static_cast<int32_t>(i + 1));
        return numbers;
    }
    if (is_symbol(c.peek(), "-")) return variable_range(c, t, vars, ds_name);
    return {variable_number(t, vars, ds_name)};
}

// A statement kept without its data set (kStmtKeptWithoutData): the names are read but not
// resolved, the list counts them (a range counts its two ends) and every number is 0.
void StepParser::parse_unresolved_list(Cursor& c, const StatementEntry& entry) {
    int32_t names = 0;
    while (!c.at_end()) {
        const Token& t = c.take();
        if (t.kind == TokenKind::name) {
            ++names;
        } else if (!is_symbol(&t, "-")) {
            syntax_error(&t, "a variable name");
        }
    }
    if (names == 0) syntax_error(nullptr, "a variable name");
    HostVarList* list = list_slot(r_.values, entry.slot);
    const std::vector<int32_t>& kept = r_.numbers.emplace_back(static_cast<size_t>(names), 0);
    list->count = names;
    list->numbers = const_cast<int32_t*>(kept.data());
    list->flags = 0;
    list->descending = nullptr;
    semantic_trace(g_.spelling(entry.keyword) + " = (not resolved: its data set is not given).");
}

void StepParser::parse_variable_list(Cursor& c, const StatementEntry& entry) {
    const uint16_t slot = (entry.arg & kStmtTestData) != 0 ? 1 : 0;
    if ((entry.arg & kStmtKeptWithoutData) != 0 && data_set_slot(r_.values, slot)->handle == nullptr &&
        !data_set_failed_[slot]) {
        parse_unresolved_list(c, entry);
        return;
    }
    HostDataSet* data_set = nullptr;
    const std::vector<DataSetVariable>& vars = *variables_of(c, entry, &data_set);
    const std::string ds_name = data_sets_ != nullptr ? data_sets_->full_name(data_set) : "the data set";
    const bool by_words = (entry.arg & kStmtByWords) != 0;
    std::vector<int32_t> numbers;
    std::vector<uint8_t> descending;
    std::vector<const Token*> starts;  // the token that named each variable
    bool notsorted = false, pending_descending = false;
    while (!c.at_end()) {
        const Token* t = c.peek();
        if (t->kind != TokenKind::name) syntax_error(t, "a variable name");
        const uint16_t keyword = g_.keyword_of(t->text);
        const uint16_t meaning = by_words && keyword != 0 ? g_.list_word(keyword) : 0;
        if (meaning == kListDescending || meaning == kListNotSorted) {
            if (pending_descending) syntax_error(t, "a variable name after DESCENDING");
            c.take();
            (meaning == kListDescending ? pending_descending : notsorted) = true;
            continue;
        }
        for (int32_t n : list_item(c, vars, ds_name)) {
            if (std::find(numbers.begin(), numbers.end(), n) != numbers.end())
                statement_error(kMsgListedTwice, {vars[static_cast<size_t>(n - 1)].name, statement_label()}, t);
            numbers.push_back(n);
            descending.push_back(pending_descending ? 1 : 0);
            starts.push_back(t);
        }
        pending_descending = false;
    }
    if (pending_descending) syntax_error(nullptr, "a variable name after DESCENDING");
    if (numbers.empty()) syntax_error(nullptr, "a variable name");
    const size_t most = entry.arg & kStmtMaxMask;
    if (most != 0 && numbers.size() > most)
        statement_error(kMsgTooMany,
                        {statement_label(), most == 1 ? "one variable" : std::to_string(most) + " variables",
                         vars[static_cast<size_t>(numbers[most] - 1)].name},
                        starts[most]);

    HostVarList* list = list_slot(r_.values, entry.slot);
    const std::vector<int32_t>& kept = r_.numbers.emplace_back(std::move(numbers));
    list->count = static_cast<int32_t>(kept.size());
    list->numbers = const_cast<int32_t*>(kept.data());
    list->flags = notsorted ? kVarListNotSorted : 0;
    list->descending = by_words ? r_.bytes.emplace_back(std::move(descending)).data() : nullptr;
    semantic_trace(g_.spelling(entry.keyword) + " =" + join_numbers(kept) + (notsorted ? " (NOTSORTED)." : "."));
    // The BY variables group DATA= from here on.
    if (by_words && data_sets_ != nullptr && data_sets_->set_by(data_set, *list) != 0) count_error();
}

// ---- the value list ------------------------------------------------------------------------

void StepParser::parse_value_list(Cursor& c, const StatementEntry& entry) {
    std::vector<std::string> forms;
    for (const BitsEntry& f : g_.value_forms)
        if (g_.keywords[f.keyword - 1].principal == f.keyword) forms.push_back(g_.spelling(f.keyword));
    std::string expected;
    for (const std::string& f : forms) expected += f + ", ";
    expected += "or a level and its probability";

    const Token* first = c.peek();
    const bool one_word = first != nullptr && first->kind == TokenKind::name && c.peek(1) == nullptr;
    if (one_word && take_bits(c, g_.value_forms, g_.keyword_of(first->text), "form")) return;
    if (first == nullptr) syntax_error(nullptr, expected);
    // A lone word that is close to a form is a misspelt form rather than a level without its value.
    if (one_word && !closest_word(first->text, forms).empty()) syntax_error(first, expected, forms);

    const std::string separator = g_.pair_separator != 0 ? g_.keywords[g_.pair_separator - 1].stored : "";
    std::vector<std::string> levels;
    std::vector<double> values;
    while (!c.at_end()) {
        const Token* t = c.peek();
        const bool sign = is_symbol(t, "-") || is_symbol(t, "+");
        const Token* body = sign ? c.peek(1) : t;
        std::string level;
        bool matched = false;
        for (uint16_t cls : g_.level_classes) {
            if (body != nullptr && !matched) matched = level_of(cls, *body, sign, level);
        }
        if (matched && is_symbol(t, "-")) level.insert(0, "-");
        if (!matched) syntax_error(t, levels.empty() ? expected : "a level and its probability");
        if (sign) c.take();
        c.take();
        if (!separator.empty()) {
            if (!is_symbol(c.peek(), separator)) syntax_error(c.peek(), "'" + separator + "' after the level " + level);
            c.take();
        }
        values.push_back(number_value(c, "a probability for the level " + level));
        levels.push_back(level);
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", values.back());
        semantic_trace(g_.spelling(entry.keyword) + " '" + level + "' = " + text + ".");
    }
    syntax_trace(statement_label() + ": " + std::to_string(levels.size()) + " levels with their probabilities.");

    HostParseList* list = value_list_slot(r_.values, entry.slot);
    for (std::string& level : levels) {
        const std::string& kept = r_.texts.emplace_back(std::move(level));
        r_.item_texts.push_back(kept.data());
        r_.item_lengths.push_back(static_cast<int32_t>(kept.size()));
    }
    r_.probabilities = std::move(values);
    list->given = 1;
    list->count = static_cast<int32_t>(r_.item_texts.size());
    list->texts = r_.item_texts.data();
    list->lengths = r_.item_lengths.data();
    *value_list_values(r_.values, entry.slot) = r_.probabilities.data();
}

}  // namespace zol
