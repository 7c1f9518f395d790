// The host's statement parser driven by the procedure's two grammars: statement texts against
// the option bits, keyword values, numbers, data set handles, variable numbers and PRIORS list
// they must give, and the errors a wrong text must give. The expected bits are those of the
// procedure's option-byte map, written out here as numbers.
#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "host/bridges.h"
#include "proc/grammar.h"
#include "zol/parser_fixture.h"
#include "zol/parser_grammar.h"

namespace {

using zol::test::ParseRun;

// Every value slot by the name of its option.
const std::map<std::string, StatementKeyword StatementValues::*> kKeywordSlots = {
    {"METHOD", &StatementValues::method},
    {"METRIC", &StatementValues::metric},
    {"KERNEL", &StatementValues::kernel},
    {"POOL", &StatementValues::pool},
};
// Number slots keyed by the principal spelling of their option. The pointers to members let
// expect_parsed reach each slot by name, and EachOptionOfBothGrammarsReachesItsOwnField checks
// these names against the grammar's own spellings.
const std::map<std::string, StatementNumber StatementValues::*> kNumberSlots = {
    {"K", &StatementValues::k},           {"R", &StatementValues::r},
    {"THRESHOLD", &StatementValues::threshold}, {"SLPOOL", &StatementValues::slpool},
    {"SINGULAR", &StatementValues::singular}, {"NCAN", &StatementValues::ncan},
    {"KPROP", &StatementValues::kprop},
};
// All eight data set slots. DATA is among them, so nearly every case lists it, mostly through
// kTrainData.
const std::map<std::string, StatementDataSet StatementValues::*> kDataSetSlots = {
    {"DATA", &StatementValues::data},         {"TESTDATA", &StatementValues::testdata},
    {"OUT", &StatementValues::out},           {"OUTCROSS", &StatementValues::outcross},
    {"OUTSTAT", &StatementValues::outstat},   {"TESTOUT", &StatementValues::testout},
    {"OUTD", &StatementValues::outd},         {"TESTOUTD", &StatementValues::testoutd},
};
// List slots keyed by statement name; CLASS maps to class_list.
const std::map<std::string, HostVarList StatementValues::*> kListSlots = {
    {"BY", &StatementValues::by},           {"VAR", &StatementValues::var},
    {"CLASS", &StatementValues::class_list}, {"WEIGHT", &StatementValues::weight},
    {"FREQ", &StatementValues::freq},       {"ID", &StatementValues::id},
    {"TESTCLASS", &StatementValues::testclass}, {"TESTID", &StatementValues::testid},
    {"TESTFREQ", &StatementValues::testfreq},
};

// Everything a statement text must give, written with designated initialisers. A member left at
// its default means that slot must come out not given.
struct Case {
    const char* program = nullptr;
    // The six option bytes, compared all six at once. A flag that sets any further bit therefore
    // fails.
    std::array<uint8_t, 6> options = {};
    // Keyword values are upper case and blank-padded to 8 characters; for example, method=npar
    // gives "NPAR    ".
    std::map<std::string, std::string> keywords = {};          // slot -> its 8 characters
    std::map<std::string, double> numbers = {};
    // A name written without a library gets WORK, so data=train is expected as WORK.train.
    std::map<std::string, std::string> data_sets = {};         // slot -> LIB.member
    // A test-data list read without TESTDATA= holds 0 for each name it counted.
    std::map<std::string, std::vector<int32_t>> lists = {};    // slot -> variable numbers
    std::vector<std::pair<std::string, double>> priors = {};   // the PRIORS pairs
    // Compared against the text the slot holds, with a null text read as empty.
    std::string canprefix = {};
};

// Compares every slot: the listed ones hold their values, all others are not given.
void expect_parsed(const Case& c, const ParsedStatement& p, zol::DataSets& data_sets) {
    // Only the parse callback calls this, with the statement the fixture just parsed.
    const StatementValues& v = *p.values;
    for (int b = 0; b < 6; ++b) EXPECT_EQ(p.options[b], c.options[b]) << "option byte " << b;
    for (const auto& [name, member] : kKeywordSlots) {
        const StatementKeyword& slot = v.*member;
        auto want = c.keywords.find(name);
        // given tells whether the option appeared. A slot listed in the case must be given, and
        // every other slot must not be.
        EXPECT_EQ(slot.given != 0, want != c.keywords.end()) << name;
        if (want != c.keywords.end()) {
            // The value is compared as exactly 8 characters, so no terminator is needed.
            EXPECT_EQ(std::string(slot.value, 8), want->second) << name;
        }
    }
    for (const auto& [name, member] : kNumberSlots) {
        const StatementNumber& slot = v.*member;
        auto want = c.numbers.find(name);
        EXPECT_EQ(slot.given != 0, want != c.numbers.end()) << name;
        if (want != c.numbers.end()) {
            // Compared exactly, so the parser must give the same double the literal would; for
            // example, r=.5 must give 0.5.
            EXPECT_EQ(slot.value, want->second) << name;
        }
    }
    for (const auto& [name, member] : kDataSetSlots) {
        HostDataSet* handle = (v.*member).handle;
        auto want = c.data_sets.find(name);
        // A null handle means not given and counts as an empty name. A given handle is named
        // through data_sets.full_name.
        const std::string got = handle != nullptr ? data_sets.full_name(handle) : "";
        EXPECT_EQ(got, want != c.data_sets.end() ? want->second : "") << name;
    }
    for (const auto& [name, member] : kListSlots) {
        const HostVarList& list = v.*member;
        auto want = c.lists.find(name);
        // Copies count numbers from the list. A count of 0 gives an empty vector, which is the
        // expected value of an unlisted slot.
        std::vector<int32_t> got(list.numbers, list.numbers + list.count);
        EXPECT_EQ(got, want != c.lists.end() ? want->second : std::vector<int32_t>{}) << name;
    }
    std::vector<std::pair<std::string, double>> priors;
    // Level texts are taken by their lengths, so quoted levels with blanks survive. Each is paired
    // with its probability by position.
    for (int32_t i = 0; i < v.priors.count; ++i)
        priors.emplace_back(std::string(v.priors.texts[i], v.priors.lengths[i]), v.priors_probabilities[i]);
    // Order, level text and probability must all match.
    EXPECT_EQ(priors, c.priors);
    EXPECT_EQ(std::string(v.canprefix.text != nullptr ? v.canprefix.text : "", v.canprefix.length), c.canprefix);
}

// Adds expect_case to the fixture, whose parse runs a text and hands the parsed statement to a
// callback.
class ParserTest : public zol::test::ParserFixture {
protected:
    // Runs one case and demands a clean parse: result 0, no errors, and a callback that actually
    // ran.
    void expect_case(const Case& c) {
        SCOPED_TRACE(c.program);
        // Without this flag, a parse that never reached the callback would pass every slot check
        // without comparing anything.
        bool checked = false;
        const ParseRun run = parse(c.program, [&](const ParsedStatement& p) {
            expect_parsed(c, p, *data_);
            checked = true;
        });
        EXPECT_EQ(run.result, 0) << t_.log_text();
        EXPECT_EQ(run.errors, 0);
        EXPECT_TRUE(checked);
    }
};

// Every case reads data=train, so DATA= is expected as WORK.train.
const std::map<std::string, std::string> kTrainData = {{"DATA", "WORK.train"}};

// Each flag option alone, with the one bit it must set (byte, bit).
struct FlagCase {
    const char* procedure;
    const char* word;
    int byte;
    uint8_t bit;
};
// Aliases share a bit: SIMPLE and S set byte 1 0x04, CANONICAL and CAN set byte 3 0x08, and
// DISTANCE, MAHALANOBIS and MAH set byte 4 0x80.
const FlagCase kFlags[] = {
    {"taxomap", "TSSCP", 0, 0x40},        {"taxomap", "WSSCP", 0, 0x20},
    {"taxomap", "PSSCP", 0, 0x10},        {"taxomap", "BSSCP", 0, 0x08},
    {"taxomap", "TCOV", 0, 0x04},         {"taxomap", "WCOV", 0, 0x02},
    {"taxomap", "PCOV", 0, 0x01},         {"taxomap", "BCOV", 1, 0x80},
    {"taxomap", "TCORR", 1, 0x40},        {"taxomap", "WCORR", 1, 0x20},
    {"taxomap", "PCORR", 1, 0x10},        {"taxomap", "BCORR", 1, 0x08},
    {"taxomap", "SIMPLE", 1, 0x04},       {"taxomap", "S", 1, 0x04},
    {"taxomap", "ANOVA", 1, 0x02},        {"taxomap", "MANOVA", 1, 0x01},
    {"taxomap", "STDMEAN", 2, 0x80},      {"taxomap", "ALL", 2, 0x40},
    {"taxomap", "SHORT", 2, 0x20},        {"taxomap", "NOPRINT", 2, 0x10},
    {"taxomap", "LIST", 2, 0x08},         {"taxomap", "LISTERR", 2, 0x04},
    {"taxomap", "TESTLIST", 2, 0x02},     {"taxomap", "TESTLISTERR", 2, 0x01},
    {"taxomap", "CROSSVALIDATE", 3, 0x80}, {"taxomap", "CROSSLIST", 3, 0x40},
    {"taxomap", "CROSSLISTERR", 3, 0x20}, {"taxomap", "POSTERR", 3, 0x10},
    {"taxomap", "CANONICAL", 3, 0x08},    {"taxomap", "CAN", 3, 0x08},
    {"taxomap", "NOCLASSIFY", 3, 0x04},   {"taxomap", "DISTANCE", 4, 0x80},
    {"taxomap", "MAHALANOBIS", 4, 0x80},  {"taxomap", "MAH", 4, 0x80},
    {"taxomap", "NOSUMMARY", 4, 0x40},    {"taxomap", "FORMULA", 4, 0x20},
    {"taxomap", "mstat=exact", 5, 0x80},  {"vicinous", "IDENTITY", 4, 0x20},
    {"vicinous", "LIST", 2, 0x08},        {"vicinous", "LISTERR", 2, 0x04},
    {"vicinous", "TESTLIST", 2, 0x02},    {"vicinous", "TESTLISTERR", 2, 0x01},
};

TEST_F(ParserTest, EachFlagOptionSetsItsBit) {
    // Each entry builds "proc <procedure> data=train <word>; run;" and expects only its one bit,
    // with every other byte zero.
    for (const FlagCase& f : kFlags) {
        Case c{.program = "", .data_sets = kTrainData};
        c.options[f.byte] = f.bit;
        const std::string program = std::string("proc ") + f.procedure + " data=train " + f.word + "; run;";
        // c.program points into program, which lives until expect_case returns in this same pass.
        c.program = program.c_str();
        expect_case(c);
    }
}

TEST_F(ParserTest, ValueOptionsFillTheirSlots) {
    // Values are upper-cased and blank-padded in their slots. MSTAT values fill no keyword slot;
    // approx, F and fapprox set no bit, unlike exact in kFlags. sing= fills SINGULAR, +2e-3 keeps
    // its value, and prefix= fills the CANPREFIX text.
    const Case cases[] = {
        {.program = "proc taxomap data=train method=NPAR metric=diagonal pool=test;",
         .keywords = {{"METHOD", "NPAR    "}, {"METRIC", "DIAGONAL"}, {"POOL", "TEST    "}},
         .data_sets = kTrainData},
        {.program = "proc taxomap data=train method=normal metric=full pool=yes;",
         .keywords = {{"METHOD", "NORMAL  "}, {"METRIC", "FULL    "}, {"POOL", "YES     "}},
         .data_sets = kTrainData},
        {.program = "proc taxomap data=train metric=identity pool=no mstat=fapprox;",
         .keywords = {{"METRIC", "IDENTITY"}, {"POOL", "NO      "}}, .data_sets = kTrainData},
        {.program = "proc taxomap data=train mstat=approx;", .data_sets = kTrainData},
        {.program = "proc taxomap data=train mstat=F;", .data_sets = kTrainData},
        {.program = "proc taxomap data=train k=2.9 kprop=0.25 r=.5 threshold=0.6 slpool=0.05 singular=1e-6 ncan=-1;",
         .numbers = {{"K", 2.9}, {"KPROP", 0.25}, {"R", 0.5}, {"THRESHOLD", 0.6}, {"SLPOOL", 0.05},
                     {"SINGULAR", 1e-6}, {"NCAN", -1}},
         .data_sets = kTrainData},
        {.program = "proc taxomap data=train sing=+2e-3 canprefix=Cv;",
         .numbers = {{"SINGULAR", 2e-3}}, .data_sets = kTrainData, .canprefix = "Cv"},
        {.program = "proc taxomap data=train prefix=score;", .data_sets = kTrainData, .canprefix = "score"},
        {.program = "proc vicinous data=train k=3 threshold=0.5;",
         .numbers = {{"K", 3}, {"THRESHOLD", 0.5}}, .data_sets = kTrainData},
    };
    for (const Case& c : cases) expect_case(c);
}

// Every value option and statement of each grammar, read from the grammar's own tables, given
// alone: its value must reach the field named for it above and no other. An option the tables
// hold that has no field named here fails too.
TEST_F(ParserTest, EachOptionOfBothGrammarsReachesItsOwnField) {
    // Both procedures' grammars are read, and each of their options and statements is tried alone.
    for (const char* procedure : {"taxomap", "vicinous"}) {
        SCOPED_TRACE(procedure);
        zol::Grammar g;
        // The grammar functions are called inside t_.run, and the record must read with no
        // problem.
        t_.run([&] {
            const StatementGrammar* record =
                std::string(procedure) == "taxomap" ? txm_grammar_taxomap() : txm_grammar_vicinous();
            ASSERT_NE(record, nullptr);
            ASSERT_EQ(zol::read_grammar(*record, g), "");
        });
        const std::string head = std::string("proc ") + procedure + " data=train";
        // Reports a failure for an option name that has no entry in the slot map, and returns
        // false so the caller skips it.
        const auto known = [](const auto& fields, const std::string& name) {
            const bool found = fields.count(name) != 0;
            EXPECT_TRUE(found) << name << " has no field in this test";
            return found;
        };
        std::vector<Case> cases;
        // A deque keeps earlier strings in place as it grows, so each c.program pointer taken from
        // programs.back() stays valid until the cases run.
        std::deque<std::string> programs;  // the texts the cases point at, never moved
        // Stores the text, points the case at it, and adds the DATA= expectation that every head
        // gives.
        const auto add = [&](const std::string& program, Case c) {
            programs.push_back(program);
            c.program = programs.back().c_str();
            c.data_sets.emplace("DATA", "WORK.train");
            cases.push_back(std::move(c));
        };
        // Keyword numbers start at 1, so keyword e.keyword sits at index e.keyword - 1. Each
        // number option given 7 must put 7 in the slot of its principal spelling.
        for (const zol::NumberEntry& e : g.numbers) {
            const std::string name = g.spelling(e.keyword);
            if (known(kNumberSlots, name))
                add(head + " " + g.keywords[e.keyword - 1].written + "=7;", {.numbers = {{name, 7}}});
        }
        for (const zol::KeywordOptionEntry& e : g.keyword_options) {
            const std::string name = g.spelling(e.keyword);
            // Options whose entry has slot kNoSlot fill no keyword slot, so they are left out.
            if (e.slot == kNoSlot || !known(kKeywordSlots, name)) continue;
            const zol::BitsEntry& value = e.values.front();
            // The first value's principal spelling, padded with blanks and cut to 8 characters as
            // the slot holds it. Its bits go in the byte the entry names.
            Case c{.keywords = {{name, (g.spelling(value.keyword) + "        ").substr(0, 8)}}};
            c.options[value.byte] = value.bits;
            add(head + " " + g.keywords[e.keyword - 1].written + "=" + g.keywords[value.keyword - 1].written + ";", c);
        }
        for (const zol::NameEntry& e : g.names)
            add(head + " " + g.keywords[e.keyword - 1].written + "=Cv;", {.canprefix = "Cv"});
        for (const zol::DataSetEntry& e : g.data_sets) {
            const std::string name = g.spelling(e.keyword);
            // DATA= is already in the head, so it is not given a second time.
            if (name == "DATA" || !known(kDataSetSlots, name)) continue;
            // TESTDATA= opens test; every other data set option gets o1.
            const bool test = name == "TESTDATA";
            add(head + " " + g.keywords[e.keyword - 1].written + "=" + (test ? "test" : "o1") + ";",
                {.data_sets = {{name, test ? "WORK.test" : "WORK.o1"}}});
        }
        for (const zol::StatementEntry& e : g.statements) {
            const std::string name = g.spelling(e.keyword), word = g.keywords[e.keyword - 1].written;
            // A value-list statement (PRIORS) given a=1 must give one prior. It then skips at the
            // next check, because its form is not a variable list.
            if (e.form == kStmtValueList) add(head + "; " + word + " a=1;", {.priors = {{"a", 1}}});
            if (e.form != kStmtVarList || !known(kListSlots, name)) continue;
            // grp is variable 9 of train, tfreq variable 7 of test.
            const bool test = (e.arg & kStmtTestData) != 0;
            Case c{.lists = {{name, {test ? 7 : 9}}}};
            if (test) c.data_sets.emplace("TESTDATA", "WORK.test");
            add(head + (test ? " testdata=test; " : "; ") + word + (test ? " tfreq;" : " grp;"), c);
        }
        // The cases run only after all are built, so programs must hold every text until here.
        for (const Case& c : cases) expect_case(c);
    }
}

TEST_F(ParserTest, KernelValuesAndTheirShortFormsSetOneBit) {
    // Each full name and its three-letter form set the same bit of byte 4.
    const std::pair<const char*, uint8_t> kernels[] = {
        {"UNIFORM", 0x10}, {"UNI", 0x10}, {"NORMAL", 0x08}, {"NOR", 0x08}, {"EPANECHNIKOV", 0x04},
        {"EPA", 0x04},     {"BIWEIGHT", 0x02}, {"BIW", 0x02}, {"TRIWEIGHT", 0x01}, {"TRI", 0x01},
    };
    // Principal spellings by bit. substr(0, 8) cuts TRIWEIGHT to "TRIWEIGH", the 8 characters the
    // slot holds.
    const std::map<uint8_t, std::string> principal = {
        {0x10, "UNIFORM "}, {0x08, "NORMAL  "}, {0x04, "EPANECHN"}, {0x02, "BIWEIGHT"}, {0x01, "TRIWEIGHT"}};
    for (const auto& [word, bit] : kernels) {
        const std::string program = std::string("proc taxomap data=train r=1 kernel=") + word + ";";
        Case c{.program = program.c_str(),
               .keywords = {{"KERNEL", principal.at(bit).substr(0, 8)}},
               .numbers = {{"R", 1}},
               .data_sets = kTrainData};
        // Only byte 4 carries a bit: the one for this kernel.
        c.options[4] = bit;
        expect_case(c);
    }
}

// A value option given twice keeps the value given last, with a warning that names it (also
// when the two are equal); a later KERNEL= word replaces the earlier one's bit, whichever of
// the two the procedure would look at first. A flag given twice is just set.
TEST_F(ParserTest, AValueOptionGivenTwiceKeepsTheLastValueWithAWarning) {
    // A case that must parse cleanly, together with the warning its log must hold.
    struct TwiceCase {
        Case parsed;
        const char* warning;  // the text of the one 129-56 warning, or null for none
    };
    // Column 31 in the first warning is that of the last value. "proc taxomap data=train " fills
    // 24 columns, k=3 starts at 25 and the second k= at 29, so 5 sits at 31. The KERNEL warnings
    // name the full word EPANECHNIKOV although the slot holds 8 characters, and the DATA= warning
    // names train as written.
    const TwiceCase cases[] = {
        {{.program = "proc taxomap data=train k=3 k=5;", .numbers = {{"K", 5}}, .data_sets = kTrainData},
         "K= is given more than once in the PROC TAXOMAP statement; the value given last, 5, is used. Line 1, column 31."},
        {{.program = "proc taxomap data=train k=2.5 k=2.5;", .numbers = {{"K", 2.5}}, .data_sets = kTrainData},
         "the value given last, 2.5, is used."},
        {{.program = "proc taxomap data=train r=1 kernel=epa kernel=nor;", .options = {0, 0, 0, 0, 0x08, 0},
          .keywords = {{"KERNEL", "NORMAL  "}}, .numbers = {{"R", 1}}, .data_sets = kTrainData},
         "KERNEL= is given more than once in the PROC TAXOMAP statement; the value given last, NORMAL, is used."},
        {{.program = "proc taxomap data=train r=1 kernel=nor kernel=epa;", .options = {0, 0, 0, 0, 0x04, 0},
          .keywords = {{"KERNEL", "EPANECHN"}}, .numbers = {{"R", 1}}, .data_sets = kTrainData},
         "the value given last, EPANECHNIKOV, is used."},
        {{.program = "proc taxomap data=train r=1 kernel=epa kernel=epanechnikov;", .options = {0, 0, 0, 0, 0x04, 0},
          .keywords = {{"KERNEL", "EPANECHN"}}, .numbers = {{"R", 1}}, .data_sets = kTrainData},
         "KERNEL= is given more than once"},
        {{.program = "proc taxomap data=train method=npar method=normal;", .keywords = {{"METHOD", "NORMAL  "}},
          .data_sets = kTrainData},
         "METHOD= is given more than once"},
        {{.program = "proc taxomap data=test data=train;", .data_sets = kTrainData},
         "DATA= is given more than once in the PROC TAXOMAP statement; the value given last, train, is used."},
        {{.program = "proc taxomap data=train out=o1 out=o1;", .data_sets = {{"DATA", "WORK.train"}, {"OUT", "WORK.o1"}}},
         "OUT= is given more than once"},
        {{.program = "proc taxomap data=train canprefix=Ab prefix=Cd;", .data_sets = kTrainData, .canprefix = "Cd"},
         "CANPREFIX= is given more than once in the PROC TAXOMAP statement; the value given last, Cd, is used."},
        {{.program = "proc taxomap data=train distance mah;", .options = {0, 0, 0, 0, 0x80, 0}, .data_sets = kTrainData},
         nullptr},
    };
    for (const TwiceCase& c : cases) {
        // Log lines from earlier cases are skipped, so only this case's warnings are counted.
        const size_t before = t_.log().size();
        expect_case(c.parsed);
        std::vector<std::string> warnings;
        for (size_t i = before; i < t_.log().size(); ++i)
            if (t_.log()[i].starts_with("WARNING 129-56: ")) warnings.push_back(t_.log()[i]);
        // Exactly one 129-56 warning for a repeated value option, and none for the flag given
        // twice.
        EXPECT_EQ(warnings.size(), c.warning != nullptr ? 1u : 0u) << t_.log_text();
        if (c.warning != nullptr && !warnings.empty()) {
            EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
        }
    }
}

TEST_F(ParserTest, DataSetOptionsOpenTheirDataSets) {
    // Bare names go to WORK, and work.train comes out as WORK.train.
    expect_case({.program = "proc taxomap data=work.train testdata=test out=o1 outcross=o2 outd=o3 outstat=o4 "
                            "testout=o5 testoutd=o6;",
                 .data_sets = {{"DATA", "WORK.train"}, {"TESTDATA", "WORK.test"}, {"OUT", "WORK.o1"},
                               {"OUTCROSS", "WORK.o2"}, {"OUTD", "WORK.o3"}, {"OUTSTAT", "WORK.o4"},
                               {"TESTOUT", "WORK.o5"}, {"TESTOUTD", "WORK.o6"}}});
}

TEST_F(ParserTest, VariableListsResolveToVariableNumbers) {
    // Both data sets, for the cases that read test-data statements.
    const std::map<std::string, std::string> both = {{"DATA", "WORK.train"}, {"TESTDATA", "WORK.test"}};
    // In train, species is variable 1, x1 to x4 are 2 to 5, wt is 6, fq 7, idv 8 and grp 9;
    // species and idv are the character ones, since _character_ gives {1, 8}. In test, tid is 1,
    // x1 2, tclass 6 and tfreq 7. Lists keep the written order (X3 x1 gives 4, 2), and x2--fq runs
    // by position from 3 to 7.
    const Case cases[] = {
        {.program = "proc taxomap data=train; class species; var x1-x4; freq fq; weight wt; id idv;",
         .data_sets = kTrainData,
         .lists = {{"CLASS", {1}}, {"VAR", {2, 3, 4, 5}}, {"FREQ", {7}}, {"WEIGHT", {6}}, {"ID", {8}}}},
        {.program = "proc taxomap data=train; classes SPECIES; variables X3 x1;",
         .data_sets = kTrainData, .lists = {{"CLASS", {1}}, {"VAR", {4, 2}}}},
        {.program = "proc taxomap data=train; var _numeric_;", .data_sets = kTrainData,
         .lists = {{"VAR", {2, 3, 4, 5, 6, 7, 9}}}},
        {.program = "proc taxomap data=train; id _character_;", .data_sets = kTrainData, .lists = {{"ID", {1, 8}}}},
        {.program = "proc taxomap data=train; id _char_;", .data_sets = kTrainData, .lists = {{"ID", {1, 8}}}},
        {.program = "proc taxomap data=train; var _all_;", .data_sets = kTrainData,
         .lists = {{"VAR", {1, 2, 3, 4, 5, 6, 7, 8, 9}}}},
        {.program = "proc taxomap data=train; var x2--fq grp;", .data_sets = kTrainData,
         .lists = {{"VAR", {3, 4, 5, 6, 7, 9}}}},
        {.program = "proc taxomap data=train; var species-numeric-idv;", .data_sets = kTrainData,
         .lists = {{"VAR", {2, 3, 4, 5, 6, 7}}}},
        {.program = "proc taxomap data=train; id species-char-grp;", .data_sets = kTrainData,
         .lists = {{"ID", {1, 8}}}},
        {.program = "proc taxomap data=train testdata=test; testclass tclass; testid tid x1; testfreq tfreq;",
         .data_sets = both, .lists = {{"TESTCLASS", {6}}, {"TESTID", {1, 2}}, {"TESTFREQ", {7}}}},
        {.program = "proc vicinous data=train testdata=test; by grp; class species; var x1 x2; id idv; "
                    "testclasses tclass; testid tid;",
         .data_sets = both,
         .lists = {{"BY", {9}}, {"CLASS", {1}}, {"VAR", {2, 3}}, {"ID", {8}}, {"TESTCLASS", {6}}, {"TESTID", {1}}}},
        // Without TESTDATA= the test-data statements are kept for the procedure to warn of and
        // ignore: their names are counted (a range by its two ends), not resolved.
        {.program = "proc taxomap data=train; testclass tclass; testid tid nosuch x1-x3; testfreq tfreq;",
         .data_sets = kTrainData, .lists = {{"TESTCLASS", {0}}, {"TESTID", {0, 0, 0, 0}}, {"TESTFREQ", {0}}}},
        {.program = "proc vicinous data=train; testclasses nosuch; testid tid;", .data_sets = kTrainData,
         .lists = {{"TESTCLASS", {0}}, {"TESTID", {0}}}},
    };
    // In the unresolved case, tid, nosuch and the two ends x1 and x3 give the four zeros of
    // TESTID.
    for (const Case& c : cases) expect_case(c);
}

TEST_F(ParserTest, ByListKeepsDescendingAndNotSortedAndGroupsTheData) {
    HostVarList by{};
    std::vector<uint8_t> descending;
    // Counts the BY groups that host_by_next reads from DATA= inside the callback; three are
    // expected.
    int groups = 0;
    // DESCENDING applies to grp only, so the flags are 1, 0. NOTSORTED shows up in the list's
    // flags.
    const ParseRun run = parse("proc taxomap data=train; by descending grp notsorted x1;", [&](const ParsedStatement& p) {
        by = p.values->by;
        descending.assign(by.descending, by.descending + by.count);
        while (host_by_next(p.values->data.handle) > 0) ++groups;
    });
    EXPECT_EQ(run.result, 0) << t_.log_text();
    EXPECT_EQ(by.count, 2);
    EXPECT_EQ(descending, (std::vector<uint8_t>{1, 0}));
    EXPECT_EQ(by.flags, kVarListNotSorted);
    EXPECT_EQ(groups, 3) << "the BY variables did not reach DATA=";
}

TEST_F(ParserTest, PriorsForms) {
    // EQUAL sets byte 3 0x02, and PROPORTIONAL and "prior prop" set byte 3 0x01, both with no
    // levels. Quoted levels keep their blanks, and 1, -2 and even equal count as levels when an =
    // follows.
    const Case cases[] = {
        {.program = "proc taxomap data=train; priors equal;", .options = {0, 0, 0, 0x02, 0, 0}, .data_sets = kTrainData},
        {.program = "proc taxomap data=train; priors PROPORTIONAL;", .options = {0, 0, 0, 0x01, 0, 0},
         .data_sets = kTrainData},
        {.program = "proc taxomap data=train; prior prop;", .options = {0, 0, 0, 0x01, 0, 0}, .data_sets = kTrainData},
        {.program = "proc taxomap data=train; priors 'set osa'=0.5 versicolor=.3 \"3\"=0.2;",
         .data_sets = kTrainData, .priors = {{"set osa", 0.5}, {"versicolor", 0.3}, {"3", 0.2}}},
        {.program = "proc taxomap data=train; priors 1=0.25 -2=0.75 equal=0;", .data_sets = kTrainData,
         .priors = {{"1", 0.25}, {"-2", 0.75}, {"equal", 0}}},
        {.program = "proc vicinous data=train; priors equal;", .options = {0, 0, 0, 0x02, 0, 0},
         .data_sets = kTrainData},
        {.program = "proc vicinous data=train; priors a=1;", .data_sets = kTrainData, .priors = {{"a", 1}}},
    };
    for (const Case& c : cases) expect_case(c);
}

TEST_F(ParserTest, ThePriorsListIsReadThroughTheListServices) {
    std::vector<std::string> items;
    // outside and outside_length start at values the service must overwrite. Asking for item
    // count, one past the last, must give a null text and length 0.
    int32_t count = -1, outside_length = -1;
    const char* outside = "x";
    parse("proc taxomap data=train; priors a=0.5 'b c'=0.5;", [&](const ParsedStatement& p) {
        HostParseList* list = &p.values->priors;
        count = host_parse_list_count(list);
        for (int32_t i = 0; i < count; ++i) {
            int32_t length = 0;
            const char* text = host_parse_list_item(list, i, &length);
            items.emplace_back(text, length);
        }
        outside = host_parse_list_item(list, count, &outside_length);
    });
    EXPECT_EQ(count, 2);
    EXPECT_EQ(items, (std::vector<std::string>{"a", "b c"}));
    EXPECT_EQ(outside, nullptr);
    EXPECT_EQ(outside_length, 0);
}

// A wrong text: the log line it must give and the number of errors counted.
struct ErrorCase {
    const char* program;
    const char* message;
    int errors = 1;
};

TEST_F(ParserTest, ErrorsNameTheStatementTheWordAndWhatWasExpected) {
    const ErrorCase cases[] = {
        {"proc taxomap data=train METOD=npar;",
         "ERROR 129-14: METOD= is not an option of PROC TAXOMAP; did you mean METHOD=? Expected one of ALL, ANOVA, "
         "BCORR, BCOV, BSSCP, "
         "CANONICAL, CANPREFIX=, CROSSLIST, CROSSLISTERR, CROSSVALIDATE, DATA=, DISTANCE, FORMULA, K=, KERNEL=, "
         "KPROP=, LIST, LISTERR, MANOVA, METHOD=, METRIC=, MSTAT=, NCAN=, NOCLASSIFY, NOPRINT, NOSUMMARY, OUT=, "
         "OUTCROSS=, OUTD=, OUTSTAT=, PCORR, PCOV, POOL=, POSTERR, PSSCP, R=, SHORT, SIMPLE, SINGULAR=, SLPOOL=, "
         "STDMEAN, TCORR, TCOV, TESTDATA=, TESTLIST, TESTLISTERR, TESTOUT=, TESTOUTD=, THRESHOLD=, TSSCP, WCORR, "
         "WCOV or WSSCP. Line 1, column 25."},
        {"proc taxomap data=train noprin;", "NOPRIN is not an option of PROC TAXOMAP; did you mean NOPRINT? Expected one of ALL,"},
        {"proc taxomap data=train crossvalidat;", "CROSSVALIDAT is not an option of PROC TAXOMAP; did you mean CROSSVALIDATE?"},
        // no help: a word close to two options, or one letter long (K= and R= are one edit apart)
        {"proc taxomap data=train tcor;", "ERROR 129-13: TCOR is not an option of PROC TAXOMAP; expected one of ALL,"},
        {"proc vicinous data=train r=1;", "ERROR 129-13: R= is not an option of PROC VICINOUS; expected one of DATA=,"},
        // a statement's name among the options: the PROC statement lacks its semicolon
        {"proc taxomap data=train\n class species; var x1;",
         "ERROR 129-16: CLASS is not an option of PROC TAXOMAP but one of its statements, so a semicolon may be "
         "missing before it: end the PROC statement with ';' and start the CLASS statement after it. Line 2, column 2."},
        {"proc vicinous data=train var x1;", "VAR is not an option of PROC VICINOUS but one of its statements"},
        {"proc taxomap data=train crossval;", "CROSSVAL is not an option of PROC TAXOMAP;"},
        {"proc taxomap data=train 5;", "Syntax error in PROC TAXOMAP statement at '5': expected one of ALL, ANOVA,"},
        {"proc taxomap data=train metric=diag;", "at 'diag': expected DIAGONAL, FULL or IDENTITY after METRIC=."},
        {"proc taxomap data=train method=norm;", "at 'norm': expected NORMAL or NPAR after METHOD=."},
        {"proc taxomap data=train method=nparr;",
         "ERROR 129-17: Syntax error in PROC TAXOMAP statement at 'nparr': did you mean NPAR? Expected NORMAL or NPAR "
         "after METHOD=."},
        {"proc taxomap data=train kernel=epan r=1;",
         "expected UNIFORM, NORMAL, EPANECHNIKOV, BIWEIGHT or TRIWEIGHT after KERNEL=."},
        {"proc taxomap data=train method npar;", "at 'npar': expected '=' after METHOD."},
        {"proc taxomap data=train k=abc;", "at 'abc': expected a number after K=."},
        {"proc taxomap data=train k=5x;", "at '5x': expected a number after K=."},
        {"proc taxomap data=train threshold=;", "at ';': expected a number after THRESHOLD=."},
        {"proc taxomap data=train canprefix=abcdefghijabcdefghijabcdefghijabc;",
         "expected a name of at most 32 characters after CANPREFIX=."},
        {"proc taxomap data=train method=npar method=normal metric=;", "at ';': expected DIAGONAL"},
        {"proc vicinous data=train method=npar;", "METHOD= is not an option of PROC VICINOUS;"},
        {"proc vicinous data=train out=o1;",
         "ERROR 129-13: OUT= is not an option of PROC VICINOUS; expected one of DATA=, IDENTITY, K=, LIST, LISTERR, "
         "TESTDATA=, TESTLIST, TESTLISTERR or THRESHOLD=. Line 1, column 26."},
        {"proc vicinous data=train crossvalidate;", "CROSSVALIDATE is not an option of PROC VICINOUS;"},
        {"proc taxomap data=train; clas species;",
         "ERROR 129-15: clas is not a statement of PROC TAXOMAP; did you mean CLASS? Expected BY, CLASS, VAR, FREQ, "
         "WEIGHT, ID, PRIORS, TESTCLASS, TESTFREQ or TESTID. Line 1, column 26."},
        {"proc taxomap data=train; vars x1;", "ERROR 129-15: vars is not a statement of PROC TAXOMAP; did you mean VAR?"},
        {"proc taxomap data=train; model x1;", "ERROR 129-2: model is not a statement of PROC TAXOMAP: expected BY,"},
        {"proc vicinous data=train; freq fq;", "freq is not a statement of PROC VICINOUS"},
        {"proc taxomap data=train; class species x1;",
         "The CLASS statement takes one variable; x1 is one too many."},
        {"proc taxomap data=train; var x1 nosuch;", "ERROR 129-4: Variable nosuch is not in data set WORK.train."},
        {"proc taxomap data=train; var x1-x4 x2;", "Variable x2 is listed more than once in the VAR statement."},
        {"proc taxomap data=train; var x4-x1;", "The variable range x4-x1 in the VAR statement is not valid"},
        {"proc taxomap data=train; var x1-wt;", "both ends must be one name with a number at its end"},
        {"proc taxomap data=train; var fq--x1;", "fq comes after x1 in WORK.train"},
        {"proc taxomap data=train; var x1-x9;", "Variable x5 is not in data set WORK.train."},
        {"proc taxomap data=train; var;", "Syntax error in VAR statement at ';': expected a variable name."},
        {"proc taxomap data=train; var 'x1';", "at ''x1'': expected a variable name."},
        {"proc taxomap data=train; by grp descending;", "expected a variable name after DESCENDING."},
        {"proc taxomap data=train; testid tid 'x1';",
         "Syntax error in TESTID statement at ''x1'': expected a variable name."},
        {"proc taxomap data=train; testfreq;", "Syntax error in TESTFREQ statement at ';': expected a variable name."},
        {"proc taxomap; var x1;", "names variables of DATA=, but the PROC statement gives no DATA= data set."},
        {"proc taxomap data=train; class species; classes species;",
         "The CLASSES statement is given more than once in this step; give it once."},
        {"proc taxomap data=train; priors;",
         "at ';': expected EQUAL, PROPORTIONAL, or a level and its probability."},
        {"proc taxomap data=train; priors 'a' 0.5;", "at '0.5': expected '=' after the level a."},
        {"proc taxomap data=train; priors a=0.5 b;", "at ';': expected '=' after the level b."},
        {"proc taxomap data=train; priors a=x;", "at 'x': expected a probability for the level a."},
        {"proc taxomap data=train; priors proportinal;",
         "ERROR 129-17: Syntax error in PRIORS statement at 'proportinal': did you mean PROPORTIONAL? Expected EQUAL, "
         "PROPORTIONAL, or a level and its probability."},
        {"proc taxomap data=train; priors setosa;", "at ';': expected '=' after the level setosa."},
        {"proc taxomap data=train; priors equal proportional;", "at 'proportional': expected '=' after the level equal."},
        {"proc taxomap data=nosuch;", "ERROR 129-9: The DATA= data set nosuch cannot be used"},
        {"proc taxomap data=train; var x1 nosuch; class nosuch2; id idv;", "Variable nosuch2 is not in", 2},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.program);
        // The log is cleared so that log_line finds only this run's message.
        t_.clear_log();
        const ParseRun run = parse(c.program);
        // Every wrong text must end with result 1, return code 3000 and the error count of its
        // case.
        EXPECT_EQ(run.result, 1);
        EXPECT_EQ(run.return_code, 3000);
        EXPECT_EQ(run.errors, c.errors);
        EXPECT_NE(log_line(c.message), "") << t_.log_text();
    }
}

TEST_F(ParserTest, AMissingDataSetIsReportedByTheDataSetsToo) {
    // data=nosuch cannot be opened, and the CLASS statement, which names variables of DATA=, must
    // add no error of its own.
    const ParseRun run = parse("proc taxomap data=nosuch; class species;");
    EXPECT_EQ(run.errors, 1) << "the CLASS statement must not add a second error for the same data set";
    EXPECT_NE(message(3), "") << t_.log_text();
}

TEST_F(ParserTest, ParserRoutinesRunAroundEveryStatementAndTracesFollowTheFlags) {
    // "syn sem" turns on both traces: syntax lines log as NOTE 129-20 and semantic ones as NOTE
    // 129-21.
    t_.set("DEBUG", "syn sem");
    const ParseRun run = parse("proc taxomap data=train method=npar; class species;");
    EXPECT_EQ(run.result, 0) << t_.log_text();
    EXPECT_EQ(t_.host().find<zol::Parser>()->routine_calls(), 4) << "two statements, two routines each";
    EXPECT_NE(log_line("NOTE 129-20: Syntax trace: reading the CLASS statement on line 1."), "") << t_.log_text();
    EXPECT_NE(log_line("Syntax trace: PROC TAXOMAP: keyword option METHOD=NPAR."), "");
    // The semantic trace shows METHOD= as the 8-character slot text, padding blanks included.
    EXPECT_NE(log_line("NOTE 129-21: Semantic trace: PROC TAXOMAP: METHOD= 'NPAR    '."), "");
    EXPECT_NE(log_line("Semantic trace: CLASS: CLASS = 1."), "");

    t_.clear_log();
    // With DEBUG emptied, no log line may contain "trace".
    t_.set("DEBUG", "");
    parse("proc taxomap data=train method=npar; class species;");
    EXPECT_EQ(log_line("trace"), "") << "no trace without the flags";
}

}  // namespace
