// The parser's check of a module grammar: a record or table that the parser could misread is
// refused with what is wrong, and host_parse then reads no statement and counts one error.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "host/bridges.h"
#include "proc/grammar.h"
#include "driver/parse.h"
#include "driver/phases.h"
#include "support/test_host.h"
#include "zol/parser_grammar.h"

namespace {

// One way to spoil a good grammar record: a label for failure output, the change itself, and a
// fragment that the problem text returned by read_grammar must contain.
struct Corruption {
    const char* name;
    // Changes the record in place. Any table it builds goes into keep, so the pointer the record
    // holds stays usable until the record is read below.
    std::function<void(StatementGrammar&, std::vector<std::vector<uint16_t>>& keep)> apply;
    const char* problem;
};

// Points table `t` at a new table that `keep` holds.
void replace_table(StatementGrammar& g, int t, std::vector<uint16_t> entries, std::vector<std::vector<uint16_t>>& keep) {
    // Pushing can reallocate keep, but moving the inner vectors carries their buffers along.
    // Pointers taken by earlier calls therefore still point at live entries.
    keep.push_back(std::move(entries));
    g.tables[t] = keep.back().data();
}

TEST(GrammarCheck, ACorruptGrammarIsRefusedWithWhatIsWrong) {
    zol::test::TestHost t;
    t.load_module();
    t.run([] {
        const StatementGrammar* good = txm_grammar_taxomap();
        zol::Grammar read;
        // The unchanged record reads with no problem, so each failure below comes from its one
        // change alone.
        ASSERT_EQ(zol::read_grammar(*good, read), "");
        // Real keyword numbers from the good record, so each built table differs from a valid one
        // only in the point under test.
        const uint16_t taxomap = read.keyword_of("TAXOMAP"), list = read.keyword_of("LIST"), k = read.keyword_of("K");
        std::vector<uint16_t> endless;
        // 2500 copies of the pair K, 3, giving 5000 entries. For this table read_grammar must
        // report that the numbers table has no end.
        for (int i = 0; i < 2500; ++i) endless.insert(endless.end(), {k, 3});
        const auto* offsets = static_cast<const uint16_t*>(good->tables[kGtOffsets]);
        // A copy of the offsets, one per keyword, for the case that alters one of them.
        const std::vector<uint16_t> offset_copy(offsets, offsets + good->keyword_count);

        const Corruption cases[] = {
            {"format", [](StatementGrammar& g, auto&) { g.format = 18; }, "it is not of grammar format 19"},
            {"counts", [](StatementGrammar& g, auto&) { ++g.keywords_plus_one; }, "its keyword counts do not agree"},
            {"entries", [](StatementGrammar& g, auto&) { ++g.parse_table_entries; }, "entries, not the"},
            {"token class as option",
             [](StatementGrammar& g, auto& keep) { replace_table(g, kGtFlags, {kKwQuoted, 2, 0x40, 0}, keep); },
             "table flags holds 3, which is not a keyword a user writes"},
            {"bit outside the bytes",
             [list](StatementGrammar& g, auto& keep) { replace_table(g, kGtFlags, {list, 6, 0x40, 0}, keep); },
             "table flags holds a bit outside the option bytes"},
            {"statement form",
             [taxomap](StatementGrammar& g, auto& keep) { replace_table(g, kGtStatements, {taxomap, 9, 0, 0, 0}, keep); },
             "holds statement form 9"},
            {"no procedure",
             [list](StatementGrammar& g, auto& keep) { replace_table(g, kGtStatements, {list, kStmtVarList, 1, 0, 0}, keep); },
             "names no procedure"},
            {"data set slot",
             [list](StatementGrammar& g, auto& keep) { replace_table(g, kGtDataSets, {list, 9, kRoleIn, 0}, keep); },
             "a data set slot or role that does not exist"},
            {"value set",
             [list](StatementGrammar& g, auto& keep) { replace_table(g, kGtKeywordOpts, {list, 0, 1, 0}, keep); },
             "refers to no value set at 1"},
            {"offsets",
             [&offset_copy](StatementGrammar& g, auto& keep) {
                 std::vector<uint16_t> o = offset_copy;
                 // Entry 5 belongs to keyword 6, because keywords are counted from 1; the expected
                 // problem text names keyword 6.
                 ++o[5];
                 replace_table(g, kGtOffsets, o, keep);
             },
             "the offset of keyword 6 is wrong"},
            {"missing table", [](StatementGrammar& g, auto&) { g.tables[kGtNames] = nullptr; }, "table names is missing"},
            {"no end",
             [&endless](StatementGrammar& g, auto& keep) { replace_table(g, kGtNumbers, endless, keep); },
             "table numbers has no end"},
        };
        // Each case starts from its own copy of the good record and its own keep, which lives
        // until the read of that copy is done.
        for (const Corruption& c : cases) {
            StatementGrammar copy = *good;
            std::vector<std::vector<uint16_t>> keep;
            c.apply(copy, keep);
            zol::Grammar g;
            const std::string problem = zol::read_grammar(copy, g);
            // The fragment may sit anywhere in the problem text. On failure the case name and the
            // whole text are printed.
            EXPECT_NE(problem.find(c.problem), std::string::npos) << c.name << ": " << problem;
        }
    });
}

TEST(GrammarCheck, HostParseReadsNothingWithARefusedGrammarOrGlobals) {
    zol::test::TestHost t;
    t.load_module();
    t.set_program("proc taxomap noprint; run;");
    // -1 is a count no run leaves behind, so a value never copied out of the run fails its check.
    int16_t errors = -1, unregistered_errors = -1, bare_errors = -1;
    bool parsed = true;
    t.run([&] {
        // Sets up the invocation's parse globals, which globals then points at.
        txm_parse_globals_init();
        ParseGlobals* globals = t.invocation()->parse_globals;
        StatementGrammar* grammar = txm_grammar_taxomap();
        // read_grammar refuses format 18, as the first test shows with "it is not of grammar
        // format 19".
        grammar->format = 18;
        txm_run_parser(grammar, nullptr);
        errors = globals->errors;
        parsed = globals->parsed != nullptr;

        StatementGrammar* other = txm_grammar_taxomap();
        int handle = 0;
        // &handle is no registered routine, so the parser refuses the record and reads no
        // statement.
        other->routine_a = other->routine_b = &handle;  // not a registered routine
        // Cleared so that the count read next comes from the second run alone.
        globals->errors = 0;
        txm_run_parser(other, nullptr);
        unregistered_errors = globals->errors;

        // Value-initialised globals that txm_parse_globals_init never set up. host_parse must
        // still count exactly one error in them and log a 129-11 error.
        ParseGlobals bare{};
        host_parse(grammar, &bare, 0, nullptr, 0, 0);
        bare_errors = bare.errors;
    });
    // The counts were copied out inside run, so they are checked here after run returns.
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(parsed);
    EXPECT_TRUE(t.log_contains("ERROR 129-10: The statement grammar of PROC TAXOMAP cannot be used: it is not of "
                               "grammar format 19."))
        << t.log_text();
    EXPECT_EQ(unregistered_errors, 1);
    EXPECT_TRUE(t.log_contains("cannot be used: its parser routines are not registered."));
    EXPECT_EQ(bare_errors, 1);
    EXPECT_TRUE(t.log_contains("ERROR 129-11:"));
}

}  // namespace

namespace {

// The keyword a misspelt word is taken for: edits grow with the word's length, ties and words
// too short to tell give none.
TEST(ClosestWord, OneCloseKeywordOrNone) {
    // Candidates are spelled as the options list them, "=" included. Matching ignores case, as the
    // lower-case written words show.
    const std::vector<std::string> words = {"CROSSLIST", "CROSSVALIDATE", "K=", "R=", "TCORR", "TCOV", "PRIORS",
                                            "PROPORTIONAL", "EQUAL", "OUTSTAT="};
    struct Case {
        const char* written;
        const char* found;
    };
    // An empty found means closest_word offers no word at all.
    const Case cases[] = {
        {"crossvalidat", "CROSSVALIDATE"}, {"CROSVALIDATE", "CROSSVALIDATE"}, {"crossvaldiate", "CROSSVALIDATE"},
        {"proportinal", "PROPORTIONAL"},   {"PROPROTIONAL", "PROPORTIONAL"},  {"priros", "PRIORS"},
        {"outstats", "OUTSTAT="},          {"eqaul", "EQUAL"},                {"equl", "EQUAL"},
        {"crosslst", "CROSSLIST"},
        {"k", ""},              // the word itself (a match is no misspelling)
        {"r", ""},              // R= is one edit from K=, but one letter tells nothing
        {"q", ""},
        {"tcor", ""},           // TCORR and TCOV are both one edit away
        {"crossval", ""},       // too far from either
        {"proportional", ""},   // written right
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(zol::closest_word(c.written, words), c.found) << c.written;
}

}  // namespace
