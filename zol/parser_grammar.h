// The statement parser's view of a module grammar: the tables of a StatementGrammar (format 19,
// host/abi_parse.h) read once per parse into checked entries, and the map from the tables'
// slot numbers to the fields of StatementValues.
//
// read_grammar checks everything the parser relies on before it reads a statement: the record's
// format words, the keyword tables against each other, the punctuation keywords, every keyword
// and slot number of the parse tables, the value-set references, and that the ten parse tables
// hold the number of entries the record announces. A grammar that fails is not used.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/zol_abi.h"

namespace zol {

struct StatementEntry {
    uint16_t keyword, form, slot, arg;
};
struct BitsEntry {  // flags, value-set values and value-list forms
    uint16_t keyword;
    uint8_t byte, bits;
};
struct DataSetEntry {
    uint16_t keyword, slot, role;
};
struct NumberEntry {
    uint16_t keyword, slot;
};
struct KeywordOptionEntry {
    uint16_t keyword, slot;  // slot kNoSlot: the value only sets its bits
    std::vector<BitsEntry> values;
};
struct NameEntry {
    uint16_t keyword, slot, longest;
};
struct ListWordEntry {
    uint16_t keyword, meaning;
};

struct GrammarKeyword {
    std::string stored;     // as in the keyword table (with a trailing '$')
    std::string written;    // what the user writes; empty when the keyword matches nothing
    uint16_t principal;     // the keyword it stands for
};

struct Grammar {
    std::vector<GrammarKeyword> keywords;  // keyword n at n - 1
    std::vector<StatementEntry> statements;
    std::vector<BitsEntry> flags;
    std::vector<DataSetEntry> data_sets;
    std::vector<NumberEntry> numbers;
    std::vector<KeywordOptionEntry> keyword_options;
    std::vector<NameEntry> names;
    std::vector<ListWordEntry> list_words;
    std::vector<BitsEntry> value_forms;
    std::vector<uint16_t> level_classes;  // token classes of a value-list level
    uint16_t pair_separator = 0;          // keyword between a level and its value (0: none)
    uint16_t pair_value_class = 0;        // token class of the value
    uint16_t procedure = 0;               // keyword of the kStmtProc entry: the procedure name

    // The keyword a name or symbol is written as (whole, case aside), or 0.
    uint16_t keyword_of(std::string_view text) const;
    // The spelling used in messages: the principal keyword as written.
    const std::string& spelling(uint16_t keyword) const;
    const StatementEntry* statement(uint16_t keyword) const;
    uint16_t list_word(uint16_t keyword) const;  // its kList* meaning, or 0
    // The options of the PROC statement as a user writes them, in alphabetical order: each
    // principal keyword, with '=' after one that takes a value ("DATA=", "LIST").
    std::vector<std::string> option_words() const;
};

// The one word of `words` (as a user writes them, "DATA=" or "LIST") that `written` is a
// likely misspelling of, or "" when none is, or more than one is as close. Words are compared
// without regard to case and without a trailing '='; the edits allowed (a letter added, left
// out, changed, or two neighbours swapped) grow with the length of `written`: none up to 2
// letters (K= and R= are not taken for each other), 1 up to 5, 2 up to 9, then 3.
std::string closest_word(std::string_view written, const std::vector<std::string>& words);

// Reads and checks a grammar; "" when it can be used, else what is wrong.
std::string read_grammar(const StatementGrammar& record, Grammar& grammar);

// The StatementValues fields behind the slot numbers of the tables; null for a slot that is
// not of that kind.
HostVarList* list_slot(StatementValues& values, uint16_t slot);
StatementDataSet* data_set_slot(StatementValues& values, uint16_t slot);
StatementNumber* number_slot(StatementValues& values, uint16_t slot);
StatementKeyword* keyword_slot(StatementValues& values, uint16_t slot);
StatementName* name_slot(StatementValues& values, uint16_t slot);
HostParseList* value_list_slot(StatementValues& values, uint16_t slot);
double** value_list_values(StatementValues& values, uint16_t slot);  // the list's numbers

}  // namespace zol
