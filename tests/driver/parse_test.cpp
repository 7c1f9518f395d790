// The parser glue in our host: the parse globals and the DEBUG trace flags, the choice of the
// grammar by the procedure name, and how a failed parse, a statement that is not PROC, a
// registration that fails and a grammar that is not allocated end the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/bridges.h"
#include "proc/grammar.h"
#include "driver/parse.h"
#include "zol/parser_fixture.h"

namespace {

using zol::test::ParseRun;

// An instance allocator that records its blocks and forwards to the host's.
struct SpyPool {
    // One record per allocation that reached the real pool, kept in call order so a test can
    // compare flags and freed state with an expected sequence. Release only sets freed and never
    // removes a record.
    struct Block {
        size_t bytes;
        uint32_t flags;
        bool freed;
        void* address;
    };
    // The HostPool handed to the code under test. Its ops are kOps, whose functions find the spy
    // through current, not through the pool pointer they receive.
    HostPool pool{&kOps};
    HostPool* real = nullptr;
    std::vector<Block> blocks;
    bool fail_grammar = false;  // answer 0 to the grammar's allocation (flags 0x2004)

    static inline SpyPool* current = nullptr;  // the spy in use
    // Ignores its argument, so only one spy can be live at a time: the one SetUp installed.
    static SpyPool* self(HostPool*) { return current; }
    static void* allocate(HostPool* p, size_t bytes, uint32_t flags) {
        SpyPool* s = self(p);
        // A refused grammar allocation returns null before anything is recorded, so blocks never
        // holds it.
        if (s->fail_grammar && flags == 0x2004) return nullptr;
        void* block = s->real->ops->xmalloc(s->real, bytes, flags);
        s->blocks.push_back({bytes, flags, false, block});
        return block;
    }
    // Marks every record with this address as freed, then forwards the block and both extra
    // arguments unchanged to the real pool.
    static void release(HostPool* p, void* block, int32_t a3, int32_t a4) {
        SpyPool* s = self(p);
        for (Block& b : s->blocks)
            if (b.address == block) b.freed = true;
        s->real->ops->xfree(s->real, block, a3, a4);
    }
    static constexpr HostPoolOps kOps{allocate, release};
};

class ParseGlue : public zol::test::ParserFixture {
protected:
    // Saves the context's real instance pool, which the spy forwards to, before putting the spy in
    // its place. TearDown restores the saved pool so later tests see the real one.
    void SetUp() override {
        real_instance_ = t_.context()->instance_pool;
        spy_.real = real_instance_;
        SpyPool::current = &spy_;
        t_.context()->instance_pool = &spy_.pool;
    }
    void TearDown() override { t_.context()->instance_pool = real_instance_; }

    SpyPool spy_;
    HostPool* real_instance_ = nullptr;
};

// -1 means the fake was never called. Both counters live across tests, so a test that counts calls
// resets parse_calls first.
int32_t parse_flags_seen = -1;
int32_t parse_calls = 0;
// Stands in for the parser: it records the flags and call count and returns 0 without parsing
// anything.
int32_t fake_parse(StatementGrammar*, ParseGlobals*, int32_t flags, void*, int32_t, int32_t) {
    parse_flags_seen = flags;
    ++parse_calls;
    return 0;
}

TEST_F(ParseGlue, DebugSettingGivesTheTraceFlags) {
    struct DebugCase {
        std::string setting;
        uint8_t syntax, semantic;
        bool allocated_copy;
    };
    // The cases show that syn and sem are found anywhere in the setting and in any case, as in
    // Syn, xsemy and SYNSEM. The two long settings, 203 and 250 characters, also get a copy
    // allocated between the globals and the grammar, and freed by the end of the run.
    const DebugCase cases[] = {
        {"", 0, 0, false},
        {"      ", 0, 0, false},
        {"Syn", 1, 0, false},
        {"xsemy", 0, 1, false},
        {"SYNSEM", 1, 1, false},
        {"parse=syn,sem", 1, 1, false},
        {std::string(200, 'x') + "syn", 1, 0, true},
        {std::string(120, ' ') + "sem" + std::string(127, 'q'), 0, 1, true},  // 250 characters
    };
    t_.replace_slot(31, 249, reinterpret_cast<void*>(&fake_parse));
    for (const DebugCase& c : cases) {
        SCOPED_TRACE(c.setting);
        spy_.blocks.clear();
        t_.set("DEBUG", c.setting);
        const ParseRun run = parse("proc taxomap;");
        ASSERT_TRUE(run.has_globals);
        const ParseGlobals* g = &run.globals;
        EXPECT_EQ(g->syntax_trace, c.syntax);
        EXPECT_EQ(g->semantic_trace, c.semantic);
        // Semantic trace gives bit 1 and syntax trace gives bit 2, so SYNSEM gives 3, Syn gives 2
        // and xsemy gives 1.
        EXPECT_EQ(parse_flags_seen, (c.semantic ? 1 : 0) | (c.syntax ? 2 : 0)) << "flags handed to host_parse";
        // The globals (0x3006), the grammar (0x2004), and the copy when the setting is long.
        std::vector<std::pair<uint32_t, bool>> seen;
        for (const SpyPool::Block& b : spy_.blocks) seen.emplace_back(b.flags, b.freed);
        std::vector<std::pair<uint32_t, bool>> expected = {{0x3006, false}};
        if (c.allocated_copy) expected.emplace_back(0x3006, true);
        expected.emplace_back(0x2004, false);
        EXPECT_EQ(seen, expected);
        if (c.allocated_copy) {
            // blocks[1] is the copy, and its size equals the setting's length, for example 203
            // bytes for 200 x's followed by syn.
            EXPECT_EQ(spy_.blocks[1].bytes, c.setting.size());
        }
    }
}

TEST_F(ParseGlue, ParseGlobalsHoldTheSetUpValues) {
    const ParseRun run = parse("proc taxomap;");
    ASSERT_TRUE(run.has_globals);
    const ParseGlobals* g = &run.globals;
    EXPECT_EQ(g->value_a, kParseValueA);
    EXPECT_EQ(g->value_b, kParseValueB);
    EXPECT_EQ(g->value_c, kParseValueC);
    EXPECT_NE(g->print_state, nullptr);
    EXPECT_EQ(t_.host().step_control().setup_calls(), 1);
    // blocks[0] is the first allocation of the parse, the globals.
    EXPECT_EQ(spy_.blocks.at(0).bytes, sizeof(ParseGlobals));
}

TEST_F(ParseGlue, LowerCaseVicinousSelectsTheNearestNeighbourGrammar) {
    uint8_t byte4 = 0;
    // The callback reads options byte 4 from the parsed statement while it is still available.
    const ParseRun run = parse("proc vicinous identity;", [&](const ParsedStatement& p) { byte4 = p.options[4]; });
    EXPECT_EQ(run.result, 0) << t_.log_text();
    EXPECT_TRUE(run.invoked_vicinous);
    EXPECT_EQ(byte4, 0x20) << "IDENTITY is an option of VICINOUS only";

    const ParseRun taxomap = parse("proc taxomap identity;");
    EXPECT_FALSE(taxomap.invoked_vicinous);
    // The same option under TAXOMAP is rejected with return code 3000 and a log line.
    EXPECT_EQ(taxomap.return_code, 3000);
    EXPECT_NE(log_line("IDENTITY is not an option of PROC TAXOMAP;"), "");
}

// A statement handle whose tokens the test chooses.
HostToken first_token{nullptr, 4, "DATA"};
// Every statement handle yields DATA as its first token, so the statement never begins with PROC.
HostToken* fake_tokens(HostStatement*) { return &first_token; }

TEST_F(ParseGlue, AFirstWordOtherThanProcEndsTheRunWithoutParsing) {
    t_.replace_slot(31, 31, reinterpret_cast<void*>(&fake_tokens));
    t_.replace_slot(31, 249, reinterpret_cast<void*>(&fake_parse));
    parse_calls = 0;
    const ParseRun run = parse("proc taxomap;");
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.return_code, 3000);
    // A parse_calls of 0 shows that the run ended before the parser was reached.
    EXPECT_EQ(parse_calls, 0);
    EXPECT_NE(log_line("ERROR 129-55: The statement that invoked the procedure does not begin with PROC"), "");
}

TEST_F(ParseGlue, OneErrorAmongGoodStatementsEndsTheRun) {
    bool parsed = false;
    // The only error is the repeated PRIORS. The good statements still set options bytes 2 and 3
    // before the run ends with result 1.
    const ParseRun run = parse("proc taxomap noprint; priors equal; priors prop; run;",
                               [&](const ParsedStatement& p) { parsed = p.options[2] == 0x10 && p.options[3] == 0x02; });
    EXPECT_TRUE(parsed) << "the good statements are in the parsed statement";
    EXPECT_EQ(run.errors, 1);
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.return_code, 3000);
    EXPECT_NE(log_line("The PRIORS statement is given more than once"), "") << t_.log_text();
}

// Returns 5 whatever its arguments, a nonzero registration result.
int32_t failing_register(void*, void**, void*, uint32_t) { return 5; }

TEST_F(ParseGlue, AFailedRegistrationStopsTheStepWith1012) {
    t_.replace_slot(0, 76, reinterpret_cast<void*>(&failing_register));
    const ParseRun run = parse("proc taxomap;");
    EXPECT_TRUE(run.step.stopped);
    EXPECT_EQ(run.step.return_code, 1012);
    EXPECT_NE(log_line("ERROR 129-54:"), "");
}

std::vector<int32_t> recorded_codes;
void recording_step_rc(int32_t code, int32_t) { recorded_codes.push_back(code); }

TEST_F(ParseGlue, AGrammarThatIsNotAllocatedEndsTheParse) {
    recorded_codes.clear();
    parse_calls = 0;
    spy_.fail_grammar = true;
    // With a host that only records the code, the parse must end by itself after reporting 1016,
    // and the parser must never be called.
    t_.replace_slot(30, 4, reinterpret_cast<void*>(&recording_step_rc));  // a host that does not stop
    t_.replace_slot(31, 249, reinterpret_cast<void*>(&fake_parse));
    const ParseRun run = parse("proc vicinous;");
    EXPECT_EQ(recorded_codes, (std::vector<int32_t>{1016}));
    EXPECT_EQ(parse_calls, 0) << "no parser runs without a grammar";
    EXPECT_EQ(run.result, 1);
    EXPECT_EQ(run.return_code, 3000);
}

TEST_F(ParseGlue, OurHostStopsAtAFailedGrammarAllocation) {
    // Failing the second allocation refuses the grammar. With the host's own step control, the
    // step stops with 1016.
    t_.fail_nth_allocation(2);  // the globals, then the grammar
    const ParseRun run = parse("proc taxomap;");
    EXPECT_TRUE(run.step.stopped);
    EXPECT_EQ(run.step.return_code, 1016);
}

}  // namespace
