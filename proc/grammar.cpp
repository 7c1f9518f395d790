// The TAXOMAP and VICINOUS grammars: keyword lists, the rows of each parse table, and the two
// routines that hand a completed grammar record to the parser glue.
//
// Every table is built at compile time from readable rows (a word and what it does); a word
// that is not in the grammar's keyword list fails the build. The table formats are those of
// grammar format 19 (host/abi_parse.h); the option bits are those of proc/grammar.h.
#include "proc/grammar.h"

#include <array>
#include <cstring>
#include <span>
#include <string_view>

#include "host/bridges.h"
#include "host/rt_text.h"

namespace {

using Words = std::span<const std::string_view>;

// Keyword numbers are positions in this list plus one, so inserting or moving a word renumbers
// every later keyword in all TAXOMAP tables. The entries before index kKwOpen - 1 are token
// classes, which match_lengths gives length 0. A trailing '$' is dropped from the characters
// matched, and "$$$" matches nothing. Any change here must also update kTaxomapKeywordCount and
// kTaxomapKeywordBytes in proc/grammar.h, which the asserts check.
constexpr std::string_view kTaxomapWords[] = {
    "ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME", "MISSING",
    "VLITERAL", "CATNAME", "ZOLDS", "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5",
    "(", ")", "-", ":", "=",
    "ALL", "ANOVA", "APPROX$", "BCORR", "BCOV", "BIW", "BIWEIGHT", "BSSCP", "BY", "CAN", "CANONICAL",
    "CANPREFIX", "CHAR", "CHARACTER", "CLASS", "CLASSES$", "CROSSLIST", "CROSSLISTERR", "CROSSVALIDATE",
    "DATA", "DESCENDING", "DIAGONAL", "TAXOMAP", "DISTANCE", "EPA", "EPANECHNIKOV", "EQUAL", "EXACT",
    "F$", "FAPPROX", "FORMULA$", "FREQ", "FULL", "ID", "IDENTITY", "K", "KERNEL", "KPROP", "LIST",
    "LISTERR", "MAH$", "MAHALANOBIS$", "MANOVA", "METHOD", "METRIC", "MSTAT", "NCAN", "NO", "NOCLASSIFY",
    "NOPRINT", "NOR", "NORMAL", "NOSUMMARY", "NOTSORTED", "NPAR", "NUMERIC", "OUT", "OUTCROSS", "OUTD",
    "OUTSTAT", "PCORR", "PCOV", "POOL", "POSTERR", "PREFIX$", "PRIOR$", "PRIORS", "PROP", "PROPORTIONAL",
    "PSSCP", "R", "S$", "SHORT", "SIMPLE", "SING$", "SINGULAR", "SLPOOL", "STDMEAN", "TCORR", "TCOV",
    "TEST", "TESTCLASS", "TESTCLASSES$", "TESTDATA", "TESTFREQ", "TESTID", "TESTLIST", "TESTLISTERR",
    "TESTOUT", "TESTOUTD", "THRESHOLD", "TRI", "TRIWEIGHT", "TSSCP", "UNI", "UNIFORM", "VAR",
    "VARIABLES$", "WCORR", "WCOV", "WEIGHT", "WSSCP", "YES", "_ALL_", "_CHARACTER_", "_CHAR_",
    "_NUMERIC_", "$$$",
};

// Starts with the same token classes and punctuation as the TAXOMAP list, but the later words sit
// at other positions. The two grammars therefore build every table separately from their own list
// and never share keyword numbers.
constexpr std::string_view kVicinousWords[] = {
    "ENDJB", "NAMEX", "QS", "INT", "NBR", "COMPOUND", "FMT", "DATE", "TIME", "DATETIME", "MISSING",
    "VLITERAL", "CATNAME", "ZOLDS", "RESERVED1", "RESERVED2", "RESERVED3", "RESERVED4", "RESERVED5",
    "(", ")", "-", ":", "=",
    "BY", "CHAR", "CHARACTER", "CLASS", "CLASSES$", "DATA", "DESCENDING", "EQUAL", "ID", "IDENTITY", "K",
    "LIST", "LISTERR", "VICINOUS", "NOTSORTED", "NUMERIC", "PRIOR$", "PRIORS", "PROP", "PROPORTIONAL",
    "TEST", "TESTCLASS", "TESTCLASSES$", "TESTDATA", "TESTID", "TESTLIST", "TESTLISTERR", "THRESHOLD",
    "VAR", "VARIABLES$", "_ALL_", "_CHARACTER_", "_CHAR_", "_NUMERIC_", "$$$",
};

// The header constants size the arrays built by keyword_offsets, keyword_numbers, match_lengths
// and principals, so a count that disagrees with the list fails here instead of leaving unused
// entries or dropping words.
static_assert(std::size(kTaxomapWords) == kTaxomapKeywordCount);
static_assert(std::size(kVicinousWords) == kVicinousKeywordCount);

// Each alias and the word it stands for (kGtPrincipal); an alias absent from a grammar is skipped.
struct Alias {
    // Both strings are compared exactly against list entries, so an alias spelled with '$' in the
    // list must carry the '$' here too.
    std::string_view alias, principal;
};
// principals() applies a pair only when the alias is in the grammar's list. The principal must
// then be in that list as well, or keyword() throws and the build fails. For example, "APPROX$" is
// skipped for VICINOUS, while "CHAR" maps to "CHARACTER" in both grammars.
constexpr Alias kAliases[] = {
    {"APPROX$", "FAPPROX"}, {"F$", "FAPPROX"},        {"BIW", "BIWEIGHT"},      {"EPA", "EPANECHNIKOV"},
    {"NOR", "NORMAL"},      {"TRI", "TRIWEIGHT"},     {"UNI", "UNIFORM"},       {"CAN", "CANONICAL"},
    {"MAH$", "DISTANCE"},   {"MAHALANOBIS$", "DISTANCE"}, {"S$", "SIMPLE"},     {"SING$", "SINGULAR"},
    {"PREFIX$", "CANPREFIX"}, {"CLASSES$", "CLASS"},  {"VARIABLES$", "VAR"},    {"TESTCLASSES$", "TESTCLASS"},
    {"PRIOR$", "PRIORS"},   {"PROP", "PROPORTIONAL"}, {"_CHAR_", "_CHARACTER_"}, {"CHAR", "CHARACTER"},
};

// The keyword number of a word (1-based). Every table is a constexpr variable, so a word
// outside the grammar reaches the throw during constant evaluation and does not compile.
// (constexpr, not consteval: clang 14 refuses a consteval call on a lambda's captured value.)
constexpr uint16_t keyword(Words words, std::string_view word) {
    // A linear search where the first equal entry wins, so a duplicated word would leave its
    // second position unreachable.
    for (size_t i = 0; i < words.size(); ++i)
        if (words[i] == word) return static_cast<uint16_t>(i + 1);
    // A throw is not allowed in a constant expression, so every call made from a consteval builder
    // or a constexpr table turns an unknown word into a compile error.
    throw "the word is not a keyword of this grammar";
}

// Each word takes one length byte plus its characters. For example, "BY" takes 3 bytes and "ENDJB"
// takes 6.
consteval size_t keyword_table_bytes(Words words) {
    size_t n = 0;
    for (std::string_view w : words) n += 1 + w.size();
    return n;
}

// ---- keyword tables --------------------------------------------------------------------------

template <size_t Bytes>
consteval std::array<uint8_t, Bytes> keyword_table(Words words) {
    // Length-prefixed words packed back to back with no terminator. For example, "QS" becomes 2,
    // 'Q', 'S'. The length is one byte, so a word may have at most 255 characters.
    std::array<uint8_t, Bytes> table{};
    size_t at = 0;
    for (std::string_view w : words) {
        table[at++] = static_cast<uint8_t>(w.size());
        for (char c : w) table[at++] = static_cast<uint8_t>(c);
    }
    return table;
}

template <size_t N>
consteval std::array<uint16_t, N> keyword_offsets(Words words) {
    // The offset of each word's length byte in keyword_table. It must follow the same 1 + size
    // layout, so ENDJB is at 0, NAMEX at 6 and QS at 12.
    std::array<uint16_t, N> offsets{};
    size_t at = 0;
    for (size_t i = 0; i < N; ++i) {
        offsets[i] = static_cast<uint16_t>(at);
        at += 1 + words[i].size();
    }
    return offsets;
}

template <size_t N>
consteval std::array<uint16_t, N> keyword_numbers() {
    // Keyword numbers run 1 to N in list order, matching what keyword() returns.
    std::array<uint16_t, N> numbers{};
    for (size_t i = 0; i < N; ++i) numbers[i] = static_cast<uint16_t>(i + 1);
    return numbers;
}

// The characters a user writes: none for a token class or "$$$", the word without its '$'.
template <size_t N>
consteval std::array<uint8_t, N> match_lengths(Words words) {
    // For example, "SING$" gets 4 and "MAHALANOBIS$" gets 11. Token classes and "$$$" keep the 0
    // that value-initialisation set.
    std::array<uint8_t, N> lengths{};
    for (size_t i = 0; i < N; ++i) {
        const std::string_view w = words[i];
        const bool token_class = i < kKwOpen - 1;
        if (token_class || w == "$$$") continue;
        lengths[i] = static_cast<uint8_t>(w.back() == '$' ? w.size() - 1 : w.size());
    }
    return lengths;
}

template <size_t N>
consteval std::array<uint8_t, N> principals(Words words) {
    // A word's principal is its own number unless it is an alias in kAliases. If an alias appeared
    // twice in kAliases, the later pair would win. Numbers are stored in one byte, which holds
    // both grammars' counts (132 and 59).
    std::array<uint8_t, N> principal{};
    for (size_t i = 0; i < N; ++i) {
        principal[i] = static_cast<uint8_t>(i + 1);
        for (const Alias& a : kAliases)
            if (a.alias == words[i]) principal[i] = static_cast<uint8_t>(keyword(words, a.principal));
    }
    return principal;
}

// ---- parse-table rows -------------------------------------------------------------------------

struct StatementRow {
    std::string_view word;
    // arg is used as a set of flags OR-ed together, as in kOneVariable | kStmtTestData |
    // kStmtKeptWithoutData.
    uint16_t form, slot, arg;
};
struct FlagRow {
    std::string_view word;
    OptionBit bit;
};
struct DataSetRow {
    std::string_view word;
    uint16_t slot, role;
};
struct NumberRow {
    std::string_view word;
    uint16_t slot;
};
struct ValueRow {
    std::string_view word;
    // With byte 0 and mask 0, the table entry names a byte but no bit in it, so choosing the value
    // changes no option byte.
    OptionBit bit;  // {0, 0}: sets no bit
};
struct KeywordOptionRow {
    std::string_view word;
    uint16_t slot;
    // The span refers to a constexpr array of values. Its size decides both the value-set offsets
    // and the length of the value-set table.
    std::span<const ValueRow> values;
};
struct NameRow {
    std::string_view word;
    uint16_t slot, longest;
};
struct ListWordRow {
    std::string_view word;
    uint16_t meaning;
};

// Flattens rows into {fields of each row}..., 0.
template <size_t Width, size_t N, typename Row, typename Fill>
consteval std::array<uint16_t, Width * N + 1> rows_table(const Row (&rows)[N], Fill fill) {
    // Width * N fields plus one entry that keeps its value-initialised 0 as the end mark. For
    // example, three bit rows of width 3 give 10 entries.
    std::array<uint16_t, Width * N + 1> table{};
    for (size_t i = 0; i < N; ++i) fill(rows[i], &table[Width * i]);
    return table;
}

template <size_t N>
consteval auto statement_table(Words words, const StatementRow (&rows)[N]) {
    // The lambda captures the span by value. Each row becomes keyword number, form, slot and arg.
    return rows_table<4>(rows, [words](const StatementRow& r, uint16_t* e) consteval {
        e[0] = keyword(words, r.word), e[1] = r.form, e[2] = r.slot, e[3] = r.arg;
    });
}
template <size_t N>
consteval auto bits_table(Words words, const FlagRow (&rows)[N]) {
    return rows_table<3>(rows, [words](const FlagRow& r, uint16_t* e) consteval {
        // Each row becomes keyword number, option byte index and mask.
        e[0] = keyword(words, r.word), e[1] = r.bit.byte, e[2] = r.bit.bit;
    });
}
template <size_t N>
consteval auto data_set_table(Words words, const DataSetRow (&rows)[N]) {
    return rows_table<3>(rows, [words](const DataSetRow& r, uint16_t* e) consteval {
        e[0] = keyword(words, r.word), e[1] = r.slot, e[2] = r.role;
    });
}
template <size_t N>
consteval auto number_table(Words words, const NumberRow (&rows)[N]) {
    return rows_table<2>(rows, [words](const NumberRow& r, uint16_t* e) consteval { e[0] = keyword(words, r.word), e[1] = r.slot; });
}
template <size_t N>
consteval auto name_table(Words words, const NameRow (&rows)[N]) {
    return rows_table<3>(rows, [words](const NameRow& r, uint16_t* e) consteval {
        e[0] = keyword(words, r.word), e[1] = r.slot, e[2] = r.longest;
    });
}
template <size_t N>
consteval auto list_word_table(Words words, const ListWordRow (&rows)[N]) {
    return rows_table<2>(rows, [words](const ListWordRow& r, uint16_t* e) consteval { e[0] = keyword(words, r.word), e[1] = r.meaning; });
}

// Keyword options refer to their value set by its position in the value-set table, where the
// sets follow one another in the order of the option rows.
template <size_t N>
consteval size_t value_set_entries(const KeywordOptionRow (&rows)[N]) {
    // Each set takes its count plus three entries per value. For TAXOMAP this is METHOD 7 + METRIC
    // 10 + KERNEL 31 + POOL 10 + MSTAT 13 + the closing 0, which is 72 entries.
    size_t n = 1;  // the closing 0
    for (const KeywordOptionRow& r : rows) n += 1 + 3 * r.values.size();
    return n;
}
template <size_t N>
consteval auto keyword_option_table(Words words, const KeywordOptionRow (&rows)[N]) {
    // Each row becomes keyword number, slot and the start of its set in the value-set table, with
    // a final 0.
    std::array<uint16_t, 3 * N + 1> table{};
    size_t set_start = 0;
    for (size_t i = 0; i < N; ++i) {
        table[3 * i] = keyword(words, rows[i].word);
        table[3 * i + 1] = rows[i].slot;
        // For TAXOMAP the starts are 0, 7, 17, 48 and 58. They must advance exactly as
        // value_set_table writes, or an option would point into the middle of another option's
        // set.
        table[3 * i + 2] = static_cast<uint16_t>(set_start);
        set_start += 1 + 3 * rows[i].values.size();
    }
    return table;
}
template <size_t Entries, size_t N>
consteval auto value_set_table(Words words, const KeywordOptionRow (&rows)[N]) {
    // The final entry is never written, so it keeps its 0 as the end mark.
    std::array<uint16_t, Entries> table{};
    size_t at = 0;
    for (const KeywordOptionRow& r : rows) {
        table[at++] = static_cast<uint16_t>(r.values.size());
        for (const ValueRow& v : r.values) {
            table[at++] = keyword(words, v.word);
            table[at++] = v.bit.byte;
            table[at++] = v.bit.bit;
        }
    }
    return table;
}

constexpr uint16_t kOneVariable = 1;
constexpr uint16_t kCanprefixLongest = kNameWidth;

// Seven entries in two groups, each closed by 0. It is counted in parse_entries and is the last
// table of both grammars.
constexpr uint16_t kPairSyntax[] = {kKwQuoted, kKwName, kKwNumber, 0, kKwEquals, kKwNumber, 0};
// A table with only its end mark. VICINOUS uses it for the keyword-option, value-set and name
// tables it does not have, and each use counts as one parse entry.
constexpr uint16_t kNoRows[] = {0};

// Both grammars share these rows. Each word must be in both keyword lists, and the keyword numbers
// are computed per grammar.
constexpr ListWordRow kListWordRows[] = {
    {"_ALL_", kListAll},           {"_NUMERIC_", kListNumeric},       {"_CHARACTER_", kListCharacter},
    {"_CHAR_", kListCharacter},    {"NUMERIC", kListRangeNumeric},    {"CHARACTER", kListRangeCharacter},
    {"CHAR", kListRangeCharacter}, {"DESCENDING", kListDescending},    {"NOTSORTED", kListNotSorted},
};
// Both PROP and PROPORTIONAL set the same bit, so either spelling gives the same PRIORS form in
// both grammars.
constexpr FlagRow kPriorsFormRows[] = {
    {"EQUAL", kOptPriorsEqual}, {"PROPORTIONAL", kOptPriorsProp}, {"PROP", kOptPriorsProp}};

// ---- TAXOMAP ----------------------------------------------------------------------------------

constexpr Words kTw{kTaxomapWords};

// Each alias repeats the full row of its principal, so the alias is parsed as that statement
// without relying on the principals table.
constexpr StatementRow kTaxomapStatementRows[] = {
    {"TAXOMAP", kStmtProc, 0, 0},
    {"BY", kStmtVarList, kListSlotBy, kStmtByWords},
    {"CLASS", kStmtVarList, kListSlotClass, kOneVariable},
    {"CLASSES$", kStmtVarList, kListSlotClass, kOneVariable},
    {"VAR", kStmtVarList, kListSlotVar, 0},
    {"VARIABLES$", kStmtVarList, kListSlotVar, 0},
    {"FREQ", kStmtVarList, kListSlotFreq, kOneVariable},
    {"WEIGHT", kStmtVarList, kListSlotWeight, kOneVariable},
    {"ID", kStmtVarList, kListSlotId, 0},
    {"PRIORS", kStmtValueList, kOptionSlotPriors, 0},
    {"PRIOR$", kStmtValueList, kOptionSlotPriors, 0},
    {"TESTCLASS", kStmtVarList, kListSlotTestclass, kOneVariable | kStmtTestData | kStmtKeptWithoutData},
    {"TESTCLASSES$", kStmtVarList, kListSlotTestclass, kOneVariable | kStmtTestData | kStmtKeptWithoutData},
    {"TESTFREQ", kStmtVarList, kListSlotTestfreq, kOneVariable | kStmtTestData | kStmtKeptWithoutData},
    {"TESTID", kStmtVarList, kListSlotTestid, kStmtTestData | kStmtKeptWithoutData},
};

// Aliases repeat their principal's bit. FORMULA$ sets kOptPlainNotes, which is the same byte and
// mask that VICINOUS reads as kOptIdentity.
constexpr FlagRow kTaxomapFlagRows[] = {
    {"ALL", kOptAll},
    {"ANOVA", kOptAnova},
    {"BCORR", kOptBcorr},
    {"BCOV", kOptBcov},
    {"BSSCP", kOptBsscp},
    {"CANONICAL", kOptCanonical},
    {"CAN", kOptCanonical},
    {"CROSSLIST", kOptCrosslist},
    {"CROSSLISTERR", kOptCrosslisterr},
    {"CROSSVALIDATE", kOptCrossvalidate},
    {"DISTANCE", kOptDistance},
    {"MAHALANOBIS$", kOptDistance},
    {"MAH$", kOptDistance},
    {"FORMULA$", kOptPlainNotes},
    {"LIST", kOptList},
    {"LISTERR", kOptListerr},
    {"MANOVA", kOptManova},
    {"NOCLASSIFY", kOptNoclassify},
    {"NOPRINT", kOptNoprint},
    {"NOSUMMARY", kOptNosummary},
    {"PCORR", kOptPcorr},
    {"PCOV", kOptPcov},
    {"POSTERR", kOptPosterr},
    {"PSSCP", kOptPsscp},
    {"SHORT", kOptShort},
    {"SIMPLE", kOptSimple},
    {"S$", kOptSimple},
    {"STDMEAN", kOptStdmean},
    {"TCORR", kOptTcorr},
    {"TCOV", kOptTcov},
    {"TESTLIST", kOptTestlist},
    {"TESTLISTERR", kOptTestlisterr},
    {"TSSCP", kOptTsscp},
    {"WCORR", kOptWcorr},
    {"WCOV", kOptWcov},
    {"WSSCP", kOptWsscp},
};

constexpr DataSetRow kTaxomapDataSetRows[] = {
    {"DATA", kDataSetSlotData, kRoleIn},         {"TESTDATA", kDataSetSlotTestdata, kRoleIn},
    {"OUT", kDataSetSlotOut, kRoleOut},          {"OUTCROSS", kDataSetSlotOutcross, kRoleOut},
    {"OUTSTAT", kDataSetSlotOutstat, kRoleOut},  {"TESTOUT", kDataSetSlotTestout, kRoleOut},
    {"OUTD", kDataSetSlotOutd, kRoleOut},        {"TESTOUTD", kDataSetSlotTestoutd, kRoleOut},
};

// SINGULAR and SING$ fill the same slot, so either spelling sets the value.
constexpr NumberRow kTaxomapNumberRows[] = {
    {"K", kOptionSlotK},
    {"KPROP", kOptionSlotKprop},
    {"R", kOptionSlotR},
    {"THRESHOLD", kOptionSlotThreshold},
    {"SLPOOL", kOptionSlotSlpool},
    {"SINGULAR", kOptionSlotSingular},
    {"SING$", kOptionSlotSingular},
    {"NCAN", kOptionSlotNcan},
};

constexpr OptionBit kNoBit{0, 0};
// Values with kNoBit set no option bit, so only the option's slot records which one was given.
constexpr ValueRow kMethodValues[] = {{"NORMAL", kNoBit}, {"NPAR", kNoBit}};
constexpr ValueRow kMetricValues[] = {{"DIAGONAL", kNoBit}, {"FULL", kNoBit}, {"IDENTITY", kNoBit}};
constexpr ValueRow kKernelValues[] = {
    {"UNIFORM", kOptKernelUniform},           {"UNI", kOptKernelUniform},
    {"NORMAL", kOptKernelNormal},             {"NOR", kOptKernelNormal},
    {"EPANECHNIKOV", kOptKernelEpanechnikov}, {"EPA", kOptKernelEpanechnikov},
    {"BIWEIGHT", kOptKernelBiweight},         {"BIW", kOptKernelBiweight},
    {"TRIWEIGHT", kOptKernelTriweight},       {"TRI", kOptKernelTriweight},
};
constexpr ValueRow kPoolValues[] = {{"YES", kNoBit}, {"NO", kNoBit}, {"TEST", kNoBit}};
// MSTAT has no slot, so EXACT is recorded only through kOptMstatExact. The three spellings of the
// approximate form set no bit and leave the default.
constexpr ValueRow kMstatValues[] = {
    {"EXACT", kOptMstatExact}, {"FAPPROX", kNoBit}, {"APPROX$", kNoBit}, {"F$", kNoBit}};

// The order of these rows decides the value-set offsets. keyword_option_table and value_set_table
// both walk this one array, so the two stay consistent when rows are reordered.
constexpr KeywordOptionRow kTaxomapKeywordOptionRows[] = {
    {"METHOD", kOptionSlotMethod, kMethodValues}, {"METRIC", kOptionSlotMetric, kMetricValues},
    {"KERNEL", kOptionSlotKernel, kKernelValues}, {"POOL", kOptionSlotPool, kPoolValues},
    {"MSTAT", kNoSlot, kMstatValues},
};

constexpr NameRow kTaxomapNameRows[] = {
    {"CANPREFIX", kOptionSlotCanprefix, kCanprefixLongest}, {"PREFIX$", kOptionSlotCanprefix, kCanprefixLongest}};

constexpr auto kTaxomapStatements = statement_table(kTw, kTaxomapStatementRows);
constexpr auto kTaxomapFlags = bits_table(kTw, kTaxomapFlagRows);
constexpr auto kTaxomapDataSets = data_set_table(kTw, kTaxomapDataSetRows);
constexpr auto kTaxomapNumbers = number_table(kTw, kTaxomapNumberRows);
constexpr auto kTaxomapKeywordOpts = keyword_option_table(kTw, kTaxomapKeywordOptionRows);
constexpr auto kTaxomapValueSets =
    value_set_table<value_set_entries(kTaxomapKeywordOptionRows)>(kTw, kTaxomapKeywordOptionRows);
constexpr auto kTaxomapNames = name_table(kTw, kTaxomapNameRows);
constexpr auto kTaxomapListWords = list_word_table(kTw, kListWordRows);
constexpr auto kTaxomapKeywords = keyword_table<keyword_table_bytes(kTw)>(kTw);
constexpr auto kTaxomapOffsets = keyword_offsets<kTaxomapKeywordCount>(kTw);
constexpr auto kTaxomapNumbersOf = keyword_numbers<kTaxomapKeywordCount>();
constexpr auto kTaxomapMatchLengths = match_lengths<kTaxomapKeywordCount>(kTw);
constexpr auto kTaxomapPrincipals = principals<kTaxomapKeywordCount>(kTw);
constexpr auto kTaxomapValueForms = bits_table(kTw, kPriorsFormRows);
// A mismatch here means kTaxomapKeywordBytes in the header no longer fits the list.
static_assert(kTaxomapKeywords.size() == kTaxomapKeywordBytes);

// ---- VICINOUS ---------------------------------------------------------------------------------

constexpr Words kVw{kVicinousWords};

constexpr StatementRow kVicinousStatementRows[] = {
    {"VICINOUS", kStmtProc, 0, 0},
    {"BY", kStmtVarList, kListSlotBy, kStmtByWords},
    {"CLASS", kStmtVarList, kListSlotClass, kOneVariable},
    {"CLASSES$", kStmtVarList, kListSlotClass, kOneVariable},
    {"VAR", kStmtVarList, kListSlotVar, 0},
    {"VARIABLES$", kStmtVarList, kListSlotVar, 0},
    {"ID", kStmtVarList, kListSlotId, 0},
    {"PRIORS", kStmtValueList, kOptionSlotPriors, 0},
    {"PRIOR$", kStmtValueList, kOptionSlotPriors, 0},
    {"TESTCLASS", kStmtVarList, kListSlotTestclass, kOneVariable | kStmtTestData | kStmtKeptWithoutData},
    {"TESTCLASSES$", kStmtVarList, kListSlotTestclass, kOneVariable | kStmtTestData | kStmtKeptWithoutData},
    {"TESTID", kStmtVarList, kListSlotTestid, kStmtTestData | kStmtKeptWithoutData},
};

// IDENTITY sets byte 4, mask 0x20, the bit that TAXOMAP's FORMULA$ sets as kOptPlainNotes.
constexpr FlagRow kVicinousFlagRows[] = {
    {"IDENTITY", kOptIdentity}, {"LIST", kOptList},         {"LISTERR", kOptListerr},
    {"TESTLIST", kOptTestlist}, {"TESTLISTERR", kOptTestlisterr},
};
constexpr DataSetRow kVicinousDataSetRows[] = {{"DATA", kDataSetSlotData, kRoleIn},
                                               {"TESTDATA", kDataSetSlotTestdata, kRoleIn}};
constexpr NumberRow kVicinousNumberRows[] = {{"K", kOptionSlotK}, {"THRESHOLD", kOptionSlotThreshold}};

// VICINOUS builds no keyword-option, value-set or name tables; its template uses kNoRows in their
// places.
constexpr auto kVicinousStatements = statement_table(kVw, kVicinousStatementRows);
constexpr auto kVicinousFlags = bits_table(kVw, kVicinousFlagRows);
constexpr auto kVicinousDataSets = data_set_table(kVw, kVicinousDataSetRows);
constexpr auto kVicinousNumbers = number_table(kVw, kVicinousNumberRows);
constexpr auto kVicinousListWords = list_word_table(kVw, kListWordRows);
constexpr auto kVicinousKeywords = keyword_table<keyword_table_bytes(kVw)>(kVw);
constexpr auto kVicinousOffsets = keyword_offsets<kVicinousKeywordCount>(kVw);
constexpr auto kVicinousNumbersOf = keyword_numbers<kVicinousKeywordCount>();
constexpr auto kVicinousMatchLengths = match_lengths<kVicinousKeywordCount>(kVw);
constexpr auto kVicinousPrincipals = principals<kVicinousKeywordCount>(kVw);
constexpr auto kVicinousValueForms = bits_table(kVw, kPriorsFormRows);
static_assert(kVicinousKeywords.size() == kVicinousKeywordBytes);

// ---- the grammar records -----------------------------------------------------------------------

constexpr int32_t kGrammarHookFormat = 19;

// The record is copied as a whole, and the table pointers are then set from this array. The array
// is listed in kGt* order, so its order must match that enumeration.
struct GrammarTemplate {
    StatementGrammar record;              // without the table pointers
    const void* tables[kGrammarTables];   // in kGt* order
};

// The ten parse tables hold this many entries together.
template <typename... Tables>
constexpr uint16_t parse_entries(const Tables&... tables) {
    // The sum of the element counts, end marks included. The keyword, offset, number, match-length
    // and principal tables are not passed to it.
    return static_cast<uint16_t>((std::size(tables) + ...));
}

// keywords_plus_one is the count plus one, which is 133 for TAXOMAP and 60 for VICINOUS. The other
// fields are fixed values of the record format.
constexpr StatementGrammar make_record(uint16_t keywords, uint16_t entries, uint16_t grammar_word) {
    StatementGrammar g{};
    g.one = 1;
    g.keywords_plus_one = static_cast<uint16_t>(keywords + 1);
    g.keyword_count = keywords;
    g.parse_table_entries = entries;
    g.format_word_1 = 127;
    g.format_word_2 = 63;
    g.grammar_word = grammar_word;
    g.format = kGrammarFormat;
    return g;
}

// The ten counted tables go to parse_entries. The fifteen pointers also include the keyword,
// offset, number, match-length and principal tables, in the order of the enumeration.
const GrammarTemplate kTaxomapTemplate = {
    make_record(kTaxomapKeywordCount,
                parse_entries(kTaxomapStatements, kTaxomapFlags, kTaxomapDataSets, kTaxomapNumbers,
                              kTaxomapKeywordOpts, kTaxomapValueSets, kTaxomapNames, kTaxomapListWords,
                              kTaxomapValueForms, kPairSyntax),
                74),
    {kTaxomapStatements.data(), kTaxomapFlags.data(), kTaxomapDataSets.data(), kTaxomapNumbers.data(),
     kTaxomapKeywordOpts.data(), kTaxomapValueSets.data(), kTaxomapNames.data(), kTaxomapListWords.data(),
     kTaxomapKeywords.data(), kTaxomapOffsets.data(), kTaxomapNumbersOf.data(), kTaxomapMatchLengths.data(),
     kTaxomapPrincipals.data(), kTaxomapValueForms.data(), kPairSyntax},
};

// The three kNoRows slots each add one entry to parse_entries, for the end mark that stands for
// the missing table.
const GrammarTemplate kVicinousTemplate = {
    make_record(kVicinousKeywordCount,
                parse_entries(kVicinousStatements, kVicinousFlags, kVicinousDataSets, kVicinousNumbers, kNoRows,
                              kNoRows, kNoRows, kVicinousListWords, kVicinousValueForms, kPairSyntax),
                45),
    {kVicinousStatements.data(), kVicinousFlags.data(), kVicinousDataSets.data(), kVicinousNumbers.data(),
     kNoRows, kNoRows, kNoRows, kVicinousListWords.data(), kVicinousKeywords.data(), kVicinousOffsets.data(),
     kVicinousNumbersOf.data(), kVicinousMatchLengths.data(), kVicinousPrincipals.data(),
     kVicinousValueForms.data(), kPairSyntax},
};

// Each call allocates a new record from the instance pool. The table pointers still refer to the
// static arrays of this file, so the tables outlive any record.
StatementGrammar* complete_grammar(const GrammarTemplate& t, int32_t keyword_bytes) {
    HostPool* pool = host_context->instance_pool;
    auto* grammar = static_cast<StatementGrammar*>(pool->ops->xmalloc(pool, sizeof(StatementGrammar), kXmInstanceBlock));
    // On allocation failure the step return code is raised and null is returned, and the caller
    // must not use the grammar.
    if (grammar == nullptr) {
        host_step_rc(kRcNoWorkspace, 0);
        return nullptr;
    }
    // The copy brings the template record's fields along with its table pointers. The loop that
    // follows sets those pointers from the template array.
    std::memcpy(grammar, &t.record, sizeof *grammar);
    for (int i = 0; i < kGrammarTables; ++i) grammar->tables[i] = t.tables[i];
    // The hook is passed the address of the pointer, so it may change or replace the record before
    // it is returned. It receives the keyword count and the keyword table's byte size.
    if (mod_grammar_hook_on() != 0)
        host_grammar_hook(kGrammarHookFormat, grammar->keyword_count, keyword_bytes, &grammar);
    return grammar;
}

}  // namespace

// A new record on each call, with the TAXOMAP keyword table's byte size passed on for the hook.
StatementGrammar* txm_grammar_taxomap() { return complete_grammar(kTaxomapTemplate, kTaxomapKeywordBytes); }

// A new record on each call, with the VICINOUS keyword table's byte size passed on for the hook.
StatementGrammar* txm_grammar_vicinous() { return complete_grammar(kVicinousTemplate, kVicinousKeywordBytes); }
