// The statement interpreter of the parser: the records one parse leaves behind, a cursor over
// a statement's tokens, and StepParser, which reads the statements of a step with a checked
// grammar. Used only by the parser*.cpp files; parser_lists.cpp holds the variable lists and
// the value list of the interpreter.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "zol/parser.h"
#include "zol/parser_grammar.h"
#include "zol/program.h"

namespace zol {

class DataSets;

// What one parse hands to the module, with the storage its pointers lead to.
struct ParseRecords {
    ParsedStatement statement{};
    StatementValues values{};
    std::deque<std::vector<int32_t>> numbers;   // variable numbers of the lists
    std::deque<std::vector<uint8_t>> bytes;     // DESCENDING bytes of the BY list
    std::deque<std::string> texts;              // names and level texts
    std::vector<const char*> item_texts;        // the PRIORS items
    std::vector<int32_t> item_lengths;
    std::vector<double> probabilities;
};

// The tokens of one statement.
class Cursor {
public:
    explicit Cursor(const Statement& statement, size_t start = 0) : s_(statement), i_(start) {}
    bool at_end() const { return i_ >= s_.tokens.size(); }
    const Token* peek(size_t ahead = 0) const {
        return i_ + ahead < s_.tokens.size() ? &s_.tokens[i_ + ahead] : nullptr;
    }
    const Token& take() { return s_.tokens[i_++]; }
    const Statement& statement() const { return s_; }

private:
    const Statement& s_;
    size_t i_;
};

// Whether the token is the symbol `text` (null: the statement's end, no symbol).
inline bool is_symbol(const Token* t, std::string_view text) {
    return t != nullptr && t->kind == TokenKind::symbol && t->text == text;
}

// A statement that cannot be read further; the parser goes on with the next one.
struct StatementFailed {};

// The variables of a data set as the host's services describe them.
struct DataSetVariable {
    std::string name;
    bool numeric;
};

class StepParser {
public:
    StepParser(Host& host, Parser& parser, const Grammar& grammar, ParseGlobals& globals, int32_t trace_flags,
               ParseRecords& records);
    // Reads one statement of the step; the first is the PROC statement.
    void parse_statement(const Statement& statement, bool first);

private:
    // statements and options (parser.cpp)
    void parse_proc_statement(Cursor& c);
    void parse_option(Cursor& c);
    void read_data_set(Cursor& c, const DataSetEntry& entry);
    void refuse_file_name(const Cursor& c, const std::string& option, const std::string& name,
                          const Token& first);
    void read_number(Cursor& c, const NumberEntry& entry);
    void read_keyword_value(Cursor& c, const KeywordOptionEntry& entry);
    void read_name(Cursor& c, const NameEntry& entry);
    void expect_equals(Cursor& c, uint16_t option);
    double number_value(Cursor& c, const std::string& expected);
    void set_bits(uint8_t byte, uint8_t bits, uint16_t keyword);
    void given_again(uint16_t keyword, const std::string& value, const Token& at, const BitsEntry* bits = nullptr);
    bool take_bits(Cursor& c, const std::vector<BitsEntry>& entries, uint16_t keyword, const char* what);

    // variable lists and the value list (parser_lists.cpp)
    void parse_variable_list(Cursor& c, const StatementEntry& entry);
    void parse_unresolved_list(Cursor& c, const StatementEntry& entry);
    void parse_value_list(Cursor& c, const StatementEntry& entry);
    const std::vector<DataSetVariable>* variables_of(Cursor& c, const StatementEntry& entry, HostDataSet** data_set);
    std::vector<int32_t> list_item(Cursor& c, const std::vector<DataSetVariable>& vars, const std::string& ds_name);
    std::vector<int32_t> variable_range(Cursor& c, const Token& from, const std::vector<DataSetVariable>& vars,
                                        const std::string& ds_name);
    int32_t variable_number(const Token& name, const std::vector<DataSetVariable>& vars, const std::string& ds_name);

    // messages and traces
    // A word that is not what the statement takes there; `words`, the keywords it may be, give
    // the one it is close to, if any.
    [[noreturn]] void syntax_error(const Token* at, const std::string& expected,
                                   const std::vector<std::string>& words = {});
    [[noreturn]] void statement_error(int number, const std::vector<std::string>& inserts, const Token* at);
    void count_error();
    void syntax_trace(const std::string& text);
    void semantic_trace(const std::string& text);
    std::string position(const Token* at) const;
    std::string statement_label() const;

    Host& host_;
    Parser& parser_;
    const Grammar& g_;
    ParseGlobals& globals_;
    int32_t trace_flags_;
    ParseRecords& r_;
    DataSets* data_sets_;
    const Statement* statement_ = nullptr;  // the statement being read
    std::vector<uint16_t> given_;           // statement keywords already given, by entry
    // The value options the PROC statement has given, by principal keyword, with the bits
    // their keyword value set (null for none), so that a later value replaces them.
    struct GivenOption {
        uint16_t keyword;
        const BitsEntry* bits;
    };
    std::vector<GivenOption> options_given_;
    bool data_set_failed_[kDataSetSlots] = {};
    std::vector<std::vector<DataSetVariable>> variable_cache_;  // by data set slot (0, 1)
};

// Calls the log's message service with text and integer inserts.
void parser_message(Host& host, int number, const std::vector<std::string>& inserts);

}  // namespace zol
