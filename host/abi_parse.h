// Parser records shared by the module and the host: the parse globals, the statement grammar
// with the format of its tables, and the parsed statement with its values. Included by
// host/zol_abi.h; include that header instead.
//
// The module allocates ParseGlobals and the StatementGrammar and hands both to host_parse; the
// host's parser reads every statement of the step with the grammar and leaves one
// ParsedStatement (option bytes) with its StatementValues (variable lists, data set handles,
// option values, the PRIORS list) in the parse globals. Those live, in host memory, until the
// step ends. Pointers are native, so the records' 32-bit offsets move; fields keep their order
// and reserved fields stand where the host keeps nothing.
//
// Grammar format 19 (the tables the module supplies; every parse table is of 16-bit entries):
//   keywords are numbered from 1 in keyword-table order. Numbers 1 to 24 are the token classes
//   and punctuation (kKw*): they never match a word the user writes, except that "(", ")",
//   "-", ":" and "=" match those characters. A word stored with a trailing '$' is written
//   without it (CLASSES$ is the word CLASSES). "$$$" closes the table and matches nothing.
//   Words match whole and without regard to case: an abbreviation is not the keyword.
//
//   kGtStatements   {keyword, form, slot, arg}..., 0. Form kStmtProc: the procedure name of
//                   the PROC statement (its options are the option tables). kStmtVarList: a
//                   variable list into list slot `slot`; arg = the most variables (0: any)
//                   | kStmtTestData (names resolve against TESTDATA=) | kStmtByWords
//                   (DESCENDING and NOTSORTED are read) | kStmtKeptWithoutData (when the
//                   data set the names resolve against is not given, the statement is still
//                   taken: its names are not resolved, the list counts them and every number
//                   is 0, for the procedure to warn and ignore it). kStmtValueList: the PRIORS form into
//                   option slot `slot` (forms in kGtValueForms, pairs in kGtPairSyntax).
//                   Each statement may be given once per step.
//   kGtFlags        {keyword, option byte, bits}..., 0: the option sets the bits.
//   kGtDataSets     {keyword, data set slot, kRoleIn or kRoleOut}..., 0: KEYWORD=lib.member.
//   kGtNumbers      {keyword, option slot}..., 0: KEYWORD=number (a sign may precede it).
//   kGtKeywordOpts  {keyword, option slot or kNoSlot, value set}..., 0: KEYWORD=word, the
//                   word one of the value set that starts at entry `value set` of
//                   kGtValueSets; the slot gets the principal word's first 8 characters.
//   kGtValueSets    sets one after the other: {n, n x {keyword, option byte, bits}}, then 0.
//                   A value with bits 0 sets no bit.
//   kGtNames        {keyword, option slot, most characters}..., 0: KEYWORD=name.
//   kGtListWords    {keyword, kList*}..., 0: the special words of variable lists.
//   kGtKeywords     the keyword table: a length byte, then the upper-case characters.
//   kGtOffsets      per keyword its 16-bit offset into the keyword table.
//   kGtNumbersOf    per position the keyword's number, 1 to n.
//   kGtMatchLength  one byte per keyword: the characters the user writes; 0 for a token class
//                   and "$$$".
//   kGtPrincipal    one byte per keyword: the number of the keyword it stands for (itself, or
//                   the word an alias means); messages and traces spell that one.
//   kGtValueForms   {keyword, option byte, bits}..., 0: the one-word forms of a value list.
//   kGtPairSyntax   the pairs of a value list: the token classes a level may be, 0, the
//                   separator keyword, the token class of the value, 0.
// Slots are the positions of the fields below: list slot n is the n-th 16-byte descriptor of
// StatementValues (BY 0 ... TESTFREQ 10), data set slot n the n-th data set handle (DATA= 0
// ... TESTOUTD= 7), option slot n the n-th 16-byte option slot from METHOD= (METHOD= 0 ...
// the PRIORS list 11, KPROP= 20).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/abi_data.h"

extern "C" {

struct HostPrintState;
struct ParsedStatement;

// ---- parse globals -----------------------------------------------------------------------

struct ParseGlobals {
    ParsedStatement* parsed;       // the parsed statement, set by the parser (also after errors)
    uint8_t reserved_4[8];         // 0
    int16_t errors;                // parse errors, counted by the parser
    uint8_t reserved_14[166];      // 0
    intptr_t value_a;              // result of host_parse_value_a(0)
    intptr_t value_b;              // result of host_parse_value_b(0)
    HostPrintState* print_state;   // the listing state from host_print_state
    intptr_t value_c;              // result of host_parse_value_c(0)
    uint8_t reserved_196[20];      // 0
    uint8_t syntax_trace;          // 1: the DEBUG setting contains "SYN"
    uint8_t semantic_trace;        // 1: the DEBUG setting contains "SEM"
    uint8_t reserved_218[2];       // 0
};

// Trace flags of host_parse.
inline constexpr int32_t kParseTraceSemantic = 1;
inline constexpr int32_t kParseTraceSyntax = 2;

// What host_parse_value_a, _b and _c answer; the parser refuses globals that do not hold them.
inline constexpr intptr_t kParseValueA = 19;  // the grammar format the parser reads
inline constexpr intptr_t kParseValueB = 32;  // the longest name
inline constexpr intptr_t kParseValueC = 6;   // option bytes of the parsed statement

// ---- the grammar ---------------------------------------------------------------------------

inline constexpr int kGrammarTables = 15;
inline constexpr int32_t kGrammarFormat = 19;

struct StatementGrammar {
    uint16_t one;                  // 1
    uint16_t keywords_plus_one;    // number of keywords + 1
    uint16_t keyword_count;        // number of keywords
    uint16_t parse_table_entries;  // entries of the ten parse tables together
    const void* tables[kGrammarTables];  // in kGt* order
    uint16_t format_word_1;        // 127
    uint16_t format_word_2;        // 63
    uint16_t grammar_word;         // 74 TAXOMAP, 45 VICINOUS; not read by the parser
    uint16_t reserved_74;          // 0
    void* routine_a;               // handle of the first registered parser routine
    void* routine_b;               // handle of the second registered parser routine
    uint8_t reserved_84[24];       // 0
    int32_t format;                // kGrammarFormat
    uint8_t reserved_112[24];      // 0
    HostStatement* statement;      // the invoking statement
    uint8_t reserved_140[44];      // 0
};

// Table positions (see the top of this file).
enum GrammarTable : int {
    kGtStatements = 0,
    kGtFlags = 1,
    kGtDataSets = 2,
    kGtNumbers = 3,
    kGtKeywordOpts = 4,
    kGtValueSets = 5,
    kGtNames = 6,
    kGtListWords = 7,
    kGtKeywords = 8,
    kGtOffsets = 9,
    kGtNumbersOf = 10,
    kGtMatchLength = 11,
    kGtPrincipal = 12,
    kGtValueForms = 13,
    kGtPairSyntax = 14,
};

// Keyword numbers of the token classes and punctuation, the first 24 keywords of a grammar.
enum GrammarTokenClass : uint16_t {
    kKwEnd = 1,       // ENDJB: the end of the statement
    kKwName = 2,      // NAMEX: a name
    kKwQuoted = 3,    // QS: a quoted text
    kKwInteger = 4,   // INT: an integer
    kKwNumber = 5,    // NBR: any number
    kKwCompound = 6,  // COMPOUND ... RESERVED5 (6 to 19): not used by format 19
    kKwOpen = 20,     // "("
    kKwClose = 21,    // ")"
    kKwMinus = 22,    // "-"
    kKwColon = 23,    // ":"
    kKwEquals = 24,   // "="
};
inline constexpr uint16_t kTokenClassCount = 24;

// Statement forms and the bits of a variable-list statement's arg.
inline constexpr uint16_t kStmtProc = 1;
inline constexpr uint16_t kStmtVarList = 2;
inline constexpr uint16_t kStmtValueList = 3;
inline constexpr uint16_t kStmtMaxMask = 0x00ff;
inline constexpr uint16_t kStmtTestData = 0x0100;
inline constexpr uint16_t kStmtByWords = 0x0200;
inline constexpr uint16_t kStmtKeptWithoutData = 0x0400;

// Data set roles, and the slot of a keyword option that stores nothing.
inline constexpr uint16_t kRoleIn = 1;
inline constexpr uint16_t kRoleOut = 2;
inline constexpr uint16_t kNoSlot = 0xffff;

// Meanings of the special words of variable lists.
inline constexpr uint16_t kListAll = 1;         // every variable
inline constexpr uint16_t kListNumeric = 2;     // every numeric variable
inline constexpr uint16_t kListCharacter = 3;   // every character variable
inline constexpr uint16_t kListRangeNumeric = 4;    // a-NUMERIC-b: numeric variables from a to b
inline constexpr uint16_t kListRangeCharacter = 5;  // a-CHARACTER-b
inline constexpr uint16_t kListDescending = 6;  // BY: the next variable is in descending order
inline constexpr uint16_t kListNotSorted = 7;   // BY: groups need not be in order

// Slot numbers: the grammars write them and the parser maps them to the fields of
// StatementValues; below that record the list and data set slots are checked against the
// fields they name.
enum ListSlot : uint16_t {
    kListSlotBy = 0,
    kListSlotVar = 1,
    kListSlotClass = 2,
    kListSlotWeight = 3,
    kListSlotFreq = 4,
    kListSlotId = 5,
    kListSlotTestclass = 6,
    kListSlotTestid = 7,
    kListSlotTestfreq = 10,  // 8 and 9 are empty
};
enum DataSetSlot : uint16_t {
    kDataSetSlotData = 0,
    kDataSetSlotTestdata = 1,
    kDataSetSlotOut = 2,
    kDataSetSlotOutcross = 3,
    kDataSetSlotOutstat = 4,
    kDataSetSlotTestout = 5,
    kDataSetSlotOutd = 6,
    kDataSetSlotTestoutd = 7,
};
enum OptionSlot : uint16_t {
    kOptionSlotMethod = 0,
    kOptionSlotMetric = 1,
    kOptionSlotKernel = 2,
    kOptionSlotK = 3,
    kOptionSlotR = 4,
    kOptionSlotThreshold = 5,
    kOptionSlotPool = 6,
    kOptionSlotSlpool = 7,
    kOptionSlotSingular = 8,
    kOptionSlotNcan = 9,
    kOptionSlotCanprefix = 10,
    kOptionSlotPriors = 11,  // the value list with its probabilities: 11 and 12
    kOptionSlotKprop = 20,   // 13 to 19 are empty
};
inline constexpr uint16_t kListSlots = kListSlotTestfreq + 1;
inline constexpr uint16_t kDataSetSlots = kDataSetSlotTestoutd + 1;
inline constexpr uint16_t kOptionSlots = kOptionSlotKprop + 1;
inline constexpr int kOptionBytes = 6;

// ---- the parsed statement ------------------------------------------------------------------

// A data set option: the handle, null when the option is not given.
struct StatementDataSet {
    HostDataSet* handle;      // the data set handle of the step
    uint8_t reserved[12];     // 0
};

// A keyword-valued option (METHOD=, METRIC=, KERNEL=, POOL=).
struct StatementKeyword {
    uint8_t given;            // non-zero when the option is given
    uint8_t reserved[3];      // 0
    char value[8];            // the principal word, upper case, blank padded, first 8 characters
    uint8_t reserved_12[4];   // 0
};

// A number-valued option (K=, R=, THRESHOLD=, SLPOOL=, SINGULAR=, NCAN=, KPROP=).
struct StatementNumber {
    uint8_t given;            // non-zero when the option is given
    uint8_t reserved[7];      // 0
    double value;             // the number as written
};

// A name-valued option (CANPREFIX=).
struct StatementName {
    uint8_t given;            // non-zero when the option is given
    uint8_t reserved[3];      // 0
    int32_t length;           // characters of `text`, 1 to the grammar's limit
    const char* text;         // the name as written, not NUL-terminated
};

// A value list of the parsed statement (the PRIORS pairs): read its items with
// host_parse_list_count and host_parse_list_item.
struct HostParseList {
    uint8_t given;                 // non-zero when the statement gave pairs
    uint8_t reserved[3];           // 0
    int32_t count;                 // number of items
    const char* const* texts;      // per item its level text as written (quotes removed)
    const int32_t* lengths;        // per item the length of its text
};

// Variable lists are HostVarList records (host/abi_data.h): flags, count, descending, numbers.
struct StatementValues {
    HostVarList by;                // list slot 0: BY, with DESCENDING bytes and NOTSORTED
    HostVarList var;               // 1: VAR
    HostVarList class_list;        // 2: CLASS (one variable)
    HostVarList weight;            // 3: WEIGHT (one variable)
    HostVarList freq;              // 4: FREQ (one variable)
    HostVarList id;                // 5: ID
    HostVarList testclass;         // 6: TESTCLASS (one variable of TESTDATA=)
    HostVarList testid;            // 7: TESTID (variables of TESTDATA=)
    HostVarList reserved_lists[2]; // 8, 9: empty
    HostVarList testfreq;          // 10: TESTFREQ (one variable of TESTDATA=)
    uint8_t reserved_176[4];       // 0
    StatementDataSet data;         // data set slot 0: DATA=
    StatementDataSet testdata;     // 1: TESTDATA=
    StatementDataSet out;          // 2: OUT=
    StatementDataSet outcross;     // 3: OUTCROSS=
    StatementDataSet outstat;      // 4: OUTSTAT=
    StatementDataSet testout;      // 5: TESTOUT=
    StatementDataSet outd;         // 6: OUTD=
    StatementDataSet testoutd;     // 7: TESTOUTD=
    uint8_t reserved_308[12];      // 0
    StatementKeyword method;       // option slot 0: METHOD= NORMAL or NPAR
    StatementKeyword metric;       // 1: METRIC= DIAGONAL, FULL or IDENTITY
    StatementKeyword kernel;       // 2: KERNEL= (the kernel is a bit of option byte 4)
    StatementNumber k;             // 3: K=
    StatementNumber r;             // 4: R=
    StatementNumber threshold;     // 5: THRESHOLD=
    StatementKeyword pool;         // 6: POOL= YES, NO or TEST
    StatementNumber slpool;        // 7: SLPOOL=
    StatementNumber singular;      // 8: SINGULAR=
    StatementNumber ncan;          // 9: NCAN=
    StatementName canprefix;       // 10: CANPREFIX=
    HostParseList priors;          // 11 and 12: the PRIORS pairs
    double* priors_probabilities;  // one probability per PRIORS item
    uint8_t reserved_528[112];     // option slots 13 to 19: 0
    StatementNumber kprop;         // 20: KPROP=
};

struct ParsedStatement {
    uint8_t reserved_0[36];        // 0
    uint8_t options[kOptionBytes]; // option bytes 0 to 5 (bit map in proc/grammar.h)
    uint8_t reserved_42[30];       // 0
    StatementValues* values;       // the statement values
};

}  // extern "C"

// Whether the field at byte `offset` of StatementValues stands at list or data set slot `slot`:
// the slots of a kind follow each other from its first field. (The option slots are 16 bytes in
// the 32-bit layout, which native pointers and alignment move; the parser maps them field by
// field, and its tests set each option of both grammars and read it back from its field.)
constexpr bool is_list_slot(size_t offset, uint16_t slot) {
    return offset == offsetof(StatementValues, by) + slot * sizeof(HostVarList);
}
constexpr bool is_data_set_slot(size_t offset, uint16_t slot) {
    return offset == offsetof(StatementValues, data) + slot * sizeof(StatementDataSet);
}
static_assert(is_list_slot(offsetof(StatementValues, by), kListSlotBy));
static_assert(is_list_slot(offsetof(StatementValues, var), kListSlotVar));
static_assert(is_list_slot(offsetof(StatementValues, class_list), kListSlotClass));
static_assert(is_list_slot(offsetof(StatementValues, weight), kListSlotWeight));
static_assert(is_list_slot(offsetof(StatementValues, freq), kListSlotFreq));
static_assert(is_list_slot(offsetof(StatementValues, id), kListSlotId));
static_assert(is_list_slot(offsetof(StatementValues, testclass), kListSlotTestclass));
static_assert(is_list_slot(offsetof(StatementValues, testid), kListSlotTestid));
static_assert(is_list_slot(offsetof(StatementValues, testfreq), kListSlotTestfreq));
static_assert(is_data_set_slot(offsetof(StatementValues, data), kDataSetSlotData));
static_assert(is_data_set_slot(offsetof(StatementValues, testdata), kDataSetSlotTestdata));
static_assert(is_data_set_slot(offsetof(StatementValues, out), kDataSetSlotOut));
static_assert(is_data_set_slot(offsetof(StatementValues, outcross), kDataSetSlotOutcross));
static_assert(is_data_set_slot(offsetof(StatementValues, outstat), kDataSetSlotOutstat));
static_assert(is_data_set_slot(offsetof(StatementValues, testout), kDataSetSlotTestout));
static_assert(is_data_set_slot(offsetof(StatementValues, outd), kDataSetSlotOutd));
static_assert(is_data_set_slot(offsetof(StatementValues, testoutd), kDataSetSlotTestoutd));
