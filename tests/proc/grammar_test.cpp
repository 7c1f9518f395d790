// The two grammar records: their fixed words, the keyword tables word for word (132 words in
// 915 bytes, 59 in 416), the per-keyword tables, and that the host's parser accepts both.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "proc/grammar.h"
#include "support/test_host.h"
#include "zol/parser_grammar.h"

namespace {

// Checks that the two statement-grammar builders produce grammar records whose header words,
// keyword table, offsets, keyword-number table and match-length table agree word for word with the
// two lists below. It also checks that the host's grammar reader accepts both records. Each list
// is split on blanks, and its order must be the table order. A second test reads the taxomap
// record through the host and looks up aliases, lower-case spellings and near misses. Every build
// and read runs inside `TestHost::run` after the module is loaded.
const char* const kTaxomapList =
    "ENDJB NAMEX QS INT NBR COMPOUND FMT DATE TIME DATETIME MISSING VLITERAL CATNAME ZOLDS RESERVED1 RESERVED2 "
    "RESERVED3 RESERVED4 RESERVED5 ( ) - : = ALL ANOVA APPROX$ BCORR BCOV BIW BIWEIGHT BSSCP BY CAN CANONICAL "
    "CANPREFIX CHAR CHARACTER CLASS CLASSES$ CROSSLIST CROSSLISTERR CROSSVALIDATE DATA DESCENDING DIAGONAL TAXOMAP "
    "DISTANCE EPA EPANECHNIKOV EQUAL EXACT F$ FAPPROX FORMULA$ FREQ FULL ID IDENTITY K KERNEL KPROP LIST LISTERR "
    "MAH$ MAHALANOBIS$ MANOVA METHOD METRIC MSTAT NCAN NO NOCLASSIFY NOPRINT NOR NORMAL NOSUMMARY NOTSORTED NPAR "
    "NUMERIC OUT OUTCROSS OUTD OUTSTAT PCORR PCOV POOL POSTERR PREFIX$ PRIOR$ PRIORS PROP PROPORTIONAL PSSCP R S$ "
    "SHORT SIMPLE SING$ SINGULAR SLPOOL STDMEAN TCORR TCOV TEST TESTCLASS TESTCLASSES$ TESTDATA TESTFREQ TESTID "
    "TESTLIST TESTLISTERR TESTOUT TESTOUTD THRESHOLD TRI TRIWEIGHT TSSCP UNI UNIFORM VAR VARIABLES$ WCORR WCOV "
    "WEIGHT WSSCP YES _ALL_ _CHARACTER_ _CHAR_ _NUMERIC_ $$$";
// The first 24 words match the taxomap list: 19 reserved words, then five punctuation words.
const char* const kVicinousList =
    "ENDJB NAMEX QS INT NBR COMPOUND FMT DATE TIME DATETIME MISSING VLITERAL CATNAME ZOLDS RESERVED1 RESERVED2 "
    "RESERVED3 RESERVED4 RESERVED5 ( ) - : = BY CHAR CHARACTER CLASS CLASSES$ DATA DESCENDING EQUAL ID IDENTITY K "
    "LIST LISTERR VICINOUS NOTSORTED NUMERIC PRIOR$ PRIORS PROP PROPORTIONAL TEST TESTCLASS TESTCLASSES$ TESTDATA "
    "TESTID TESTLIST TESTLISTERR THRESHOLD VAR VARIABLES$ _ALL_ _CHARACTER_ _CHAR_ _NUMERIC_ $$$";

// Splits only on whitespace, so a word such as "CLASSES$" keeps its trailing mark.
std::vector<std::string> split(const char* text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The words of a keyword table walked through its offsets, and the bytes they take.
std::vector<std::string> stored_words(const StatementGrammar& g, size_t* bytes) {
    // Each entry of the keyword table is a length byte followed by that many characters, and
    // `offsets[i]` is the start of entry i.
    const auto* table = static_cast<const uint8_t*>(g.tables[kGtKeywords]);
    const auto* offsets = static_cast<const uint16_t*>(g.tables[kGtOffsets]);
    std::vector<std::string> words;
    *bytes = 0;
    // `bytes` ends as the end of the last entry walked, not a sum of entry sizes; with no keywords
    // it stays 0.
    for (int i = 0; i < g.keyword_count; ++i) {
        const uint8_t length = table[offsets[i]];
        words.emplace_back(reinterpret_cast<const char*>(table + offsets[i] + 1), length);
        *bytes = offsets[i] + 1u + length;
    }
    return words;
}

struct GrammarCase {
    const char* name;
    StatementGrammar* (*build)();
    const char* words;
    size_t bytes;
    // Expected value of the record's `grammar_word` header field: 74 for taxomap, 45 for vicinous.
    uint16_t grammar_word;
};

class Grammars : public ::testing::TestWithParam<GrammarCase> {
protected:
    Grammars() { t_.load_module(); }
    zol::test::TestHost t_;
};

TEST_P(Grammars, RecordAndKeywordTablesAreAsListed) {
    const GrammarCase& c = GetParam();
    const std::vector<std::string> expected = split(c.words);
    t_.run([&] {
        const StatementGrammar* g = c.build();
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->one, 1);
        EXPECT_EQ(g->keyword_count, expected.size());
        EXPECT_EQ(g->keywords_plus_one, expected.size() + 1);
        EXPECT_EQ(g->format_word_1, 127);
        EXPECT_EQ(g->format_word_2, 63);
        EXPECT_EQ(g->grammar_word, c.grammar_word);
        EXPECT_EQ(g->format, 19);
        EXPECT_EQ(g->routine_a, nullptr);
        EXPECT_EQ(g->statement, nullptr);
        for (int i = 0; i < kGrammarTables; ++i) EXPECT_NE(g->tables[i], nullptr) << "table " << i;

        size_t bytes = 0;
        EXPECT_EQ(stored_words(*g, &bytes), expected);
        EXPECT_EQ(bytes, c.bytes);

        const auto* numbers = static_cast<const uint16_t*>(g->tables[kGtNumbersOf]);
        const auto* match = static_cast<const uint8_t*>(g->tables[kGtMatchLength]);
        for (size_t i = 0; i < expected.size(); ++i) {
            // Keyword numbers follow list order and start at 1; the alias test treats `keyword_of`
            // returning 0 as not found.
            EXPECT_EQ(numbers[i], i + 1);
            const std::string& w = expected[i];
            // Expected match length: 0 for the first 19 words and for "$$$", the size minus the
            // mark for a word ending in '$', otherwise the full size. For example, "NBR" gives 0,
            // "(" gives 1 and "CLASSES$" gives 7.
            const size_t written = i < 19 || w == "$$$" ? 0 : w.back() == '$' ? w.size() - 1 : w.size();
            EXPECT_EQ(match[i], written) << w;
        }

        zol::Grammar read;
        // `read_grammar` returns an empty string on success; any other text is the reader's
        // complaint, printed with the failure.
        EXPECT_EQ(zol::read_grammar(*g, read), "") << "the host's parser refuses the grammar";
    });
}

// The name generator gives the instances the suffixes Taxomap and Vicinous.
INSTANTIATE_TEST_SUITE_P(
    Both, Grammars,
    ::testing::Values(GrammarCase{"Taxomap", txm_grammar_taxomap, kTaxomapList, 915, 74},
                      GrammarCase{"Vicinous", txm_grammar_vicinous, kVicinousList, 416, 45}),
    [](const ::testing::TestParamInfo<GrammarCase>& info) { return std::string(info.param.name); });

TEST(GrammarAliases, AliasesAreWrittenWithoutTheirMarkAndSpellTheirPrincipal) {
    zol::test::TestHost t;
    t.load_module();
    t.run([] {
        zol::Grammar g;
        ASSERT_EQ(zol::read_grammar(*txm_grammar_taxomap(), g), "");
        // "_char_" and "taxomap" check lookup against lower case. "FORMULA" maps to itself because
        // its list entry "FORMULA$" is stored without the mark.
        const std::pair<const char*, const char*> aliases[] = {
            {"CLASSES", "CLASS"},       {"VARIABLES", "VAR"},     {"TESTCLASSES", "TESTCLASS"},
            {"PRIOR", "PRIORS"},        {"PROP", "PROPORTIONAL"}, {"CAN", "CANONICAL"},
            {"MAHALANOBIS", "DISTANCE"}, {"MAH", "DISTANCE"},     {"S", "SIMPLE"},
            {"SING", "SINGULAR"},       {"PREFIX", "CANPREFIX"},  {"APPROX", "FAPPROX"},
            {"F", "FAPPROX"},           {"UNI", "UNIFORM"},       {"EPA", "EPANECHNIKOV"},
            {"_char_", "_CHARACTER_"},  {"FORMULA", "FORMULA"},   {"taxomap", "TAXOMAP"},
        };
        for (const auto& [alias, principal] : aliases) {
            const uint16_t keyword = g.keyword_of(alias);
            ASSERT_NE(keyword, 0) << alias;
            EXPECT_EQ(g.spelling(keyword), principal) << alias;
        }
        // A marked word, the "$$$" terminator and the reserved words "ENDJB" and "NBR" must not be
        // found. "CLAS" and "NOPRIN" show that a prefix of a keyword is not accepted.
        for (const char* never : {"CLASSES$", "$$$", "ENDJB", "NBR", "CLAS", "NOPRIN"})
            EXPECT_EQ(g.keyword_of(never), 0) << never;
    });
}

}  // namespace
