// The context records: the chain the module walks, the translation tables, missing values,
// and the trap behind every slot that no component fills.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>

#include "host/bridges.h"
#include "support/test_host.h"

namespace {

// Walks the pointer chain a module follows from its context, from the step record through its link
// to the host's invocation, and checks which members are filled and which the host leaves null
// (nls and alt_session).
TEST(Context, ChainLeadsFromTheContextToTheInvocation) {
    zol::test::TestHost t;
    HostContext* c = t.context();
    ASSERT_NE(c->step, nullptr);
    EXPECT_EQ(c->step->parent, reinterpret_cast<void*>(uintptr_t{1}));
    EXPECT_EQ(c->step->link->invocation, t.invocation());
    EXPECT_NE(c->step->session, nullptr);
    EXPECT_NE(c->instance_pool, nullptr);
    EXPECT_NE(c->heap_pool, nullptr);
    EXPECT_EQ(c->nls, nullptr);
    EXPECT_EQ(c->alt_session, nullptr);
    ASSERT_NE(c->start_record, nullptr);
    EXPECT_NE(c->start_record->start_word, nullptr);
    ASSERT_NE(c->runtime, nullptr);
    EXPECT_NE(c->runtime->create_pool, nullptr);
    EXPECT_NE(c->runtime->fp->raise, nullptr);
}

TEST(Context, TranslationTablesMarkNamesBlanksAndSeparators) {
    zol::test::TestHost t;
    const uint8_t* up = t.context()->upcase;
    const uint8_t* cls = t.context()->char_class;
    const auto upcase = [up](char c) { return up[static_cast<uint8_t>(c)]; };
    const auto char_class = [cls](char c) { return cls[static_cast<uint8_t>(c)]; };
    EXPECT_EQ(upcase('a'), 'A');
    EXPECT_EQ(upcase('z'), 'Z');
    EXPECT_EQ(upcase('A'), 'A');
    EXPECT_EQ(upcase('_'), '_');
    EXPECT_EQ(up[0xe9], 0xe9);  // no national rules
    // Letters, digits and the underscore carry the name bit; blanks and the punctuation listed do
    // not. Whitespace carries both the skip and the blank bits, while '-' is a blank that is not
    // skipped.
    for (int c : {'a', 'Z', '0', '9', '_'}) EXPECT_NE(cls[c] & kCharClassNameMask, 0) << char(c);
    for (int c : {' ', '-', '=', '*', '.'}) EXPECT_EQ(cls[c] & kCharClassNameMask, 0) << char(c);
    for (int c : {' ', '\t', '\n'}) EXPECT_EQ(cls[c] & (kCharClassSkip | kCharClassBlank), kCharClassSkip | kCharClassBlank);
    EXPECT_NE(char_class('-') & kCharClassBlank, 0);
    EXPECT_EQ(char_class('-') & kCharClassSkip, 0);
    EXPECT_EQ(char_class('a') & (kCharClassSkip | kCharClassBlank), 0);
}

TEST(Context, MissingValuesCarryTheirKindAndRankInOrder) {
    zol::test::TestHost t;
    double usual = t.context()->values->missing;
    EXPECT_TRUE(std::isnan(usual));
    // The usual missing value is a NaN with this exact bit pattern, so tests compare bits, not
    // values, since NaN never equals itself.
    EXPECT_EQ(std::bit_cast<uint64_t>(usual), 0xFFFFD10000000000ull);
    EXPECT_EQ(std::bit_cast<uint64_t>(zol::missing_value('A')), 0xFFFFBE0000000000ull);
    // Rank as the module computes it: the complement of the byte at bits 40..47.
    auto rank = [](double v) {
        // Worked example: missing_value('A') is 0xFFFFBE0000000000, its byte at bits 40..47 is
        // 0xBE, the complement is 0x41 ('A'), and 0x41 - 62 gives rank 3, as the check on 'A'
        // expects.
        int c = static_cast<uint8_t>(~(std::bit_cast<uint64_t>(v) >> 40));
        return c == 0x2d ? 1 : c == '.' ? 2 : c - 62;
    };
    EXPECT_EQ(rank(zol::missing_value('_')), 1);
    EXPECT_EQ(rank(zol::missing_value('.')), 2);
    EXPECT_EQ(rank(zol::missing_value('A')), 3);
    EXPECT_EQ(rank(zol::missing_value('z')), 28);
    for (char k : {'.', 'A', 'Q', 'Z', '_'}) EXPECT_EQ(zol::missing_kind(zol::missing_value(k)), k);
    EXPECT_EQ(zol::missing_kind(1.5), 0);
    EXPECT_FALSE(zol::is_missing(INFINITY));
}

// The host is made without registered components, so the slot behind host_grammar_hook keeps the
// trap. Calling it stops the step with kHostFaultCode, names table 31 and slot 309 in the log, and
// leaves entry 31 of service_used at 1.
TEST(Context, BridgeCallOfAMissingServiceStopsTheStepWithTheTableAndSlot) {
    zol::test::TestHost t(false);
    t.load_module();
    auto r = t.run([] { host_grammar_hook(19, 1, 2, nullptr); });
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.return_code, zol::kHostFaultCode);
    EXPECT_TRUE(t.log_contains("host service 31/309")) << t.log_text();
    EXPECT_EQ(t.context()->service_used[31], 1);
}

int32_t replaced_zma_enter() { return 77; }

TEST(Context, ASingleSlotCanBeReplaced) {
    zol::test::TestHost t;
    t.load_module();
    // Before the swap the installed service answers 0. replace_slot swaps table 0, slot 211 alone,
    // so host_zma_enter returns 77 after it while host_clock keeps working.
    EXPECT_EQ(host_zma_enter(), 0);
    t.replace_slot(0, 211, reinterpret_cast<void*>(&replaced_zma_enter));
    EXPECT_EQ(host_zma_enter(), 77);
    EXPECT_EQ(host_clock() >= 0, true);
}

// Tables share their unset slots: a set must change its own slot and no other table's, and
// what the module reads through the table vector must agree with get.
TEST(Context, ASetSlotChangesThatSlotOfItsTableAlone) {
    int trap = 0, service = 0, refill = 0;
    zol::ServiceTables tables;
    // An unfilled table answers null; fill must come before any slot reads as the trap.
    EXPECT_EQ(tables.get(0, 0), nullptr);
    tables.fill(&trap);
    tables.set(5, 7, &service);
    // The cases cover the set slot, its neighbour in the same table, the same slot in the tables
    // on either side, and the last slot of the last table. Each is read both through get and
    // through the raw vector the module sees.
    const struct {
        int table, slot;
        void* expected;
    } cases[] = {{5, 7, &service}, {5, 8, &trap}, {6, 7, &trap}, {4, 7, &trap}, {kHostTableCount - 1, 511, &trap}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.table) + "/" + std::to_string(c.slot));
        EXPECT_EQ(tables.get(c.table, c.slot), c.expected);
        EXPECT_EQ(tables.vector()[c.table][c.slot], c.expected);
    }
    tables.fill(&refill);  // every slot, the set one too
    EXPECT_EQ(tables.get(5, 7), &refill);
    EXPECT_EQ(tables.vector()[6][7], &refill);
}

// A component added to the host takes part in every step, in order, and sees how it ended.
struct Recorder : zol::Component {
    // Appends one event per call to a vector the test owns, so the order of install, begin and end
    // can be compared as a whole.
    std::vector<std::string>* events;
    explicit Recorder(std::vector<std::string>* e) : events(e) {}
    const char* name() const override { return "recorder"; }
    void install(zol::ServiceTables&) override { events->push_back("install"); }
    void begin_step(const zol::StepBegin& b) override { events->push_back("begin " + std::to_string(b.number)); }
    void end_step(const zol::StepEnd& e) override {
        events->push_back("end " + std::to_string(e.return_code) + (e.stopped ? " stopped" : ""));
    }
};

TEST(Context, ComponentsSeeTheBeginAndEndOfEachStep) {
    zol::test::TestHost t(false);
    t.load_module();
    std::vector<std::string> events;
    // Adding the component installs it at once: "install" comes before the first step's begin.
    t.host().add(std::make_unique<Recorder>(&events));
    t.run([] {});
    // host_step_rc(8, 0) ends the step from inside, so its end reports return code 8 and stopped.
    t.run([] { host_step_rc(8, 0); });
    EXPECT_EQ(events, (std::vector<std::string>{"install", "begin 1", "end 0", "begin 2", "end 8 stopped"}));
    EXPECT_NE(t.host().find<Recorder>(), nullptr);
}

// A registered component joins every host that takes the registered components.
struct Registered : zol::Component {
    explicit Registered(zol::Host&) {}
    const char* name() const override { return "registered"; }
    void install(zol::ServiceTables&) override {}
};
// Registers Registered so that each host built with registered components creates one, passing
// itself to the constructor.
ZOL_HOST_COMPONENT(Registered, 900);

TEST(Context, RegisteredComponentsJoinEveryHostThatTakesThem) {
    zol::test::TestHost with(true);
    EXPECT_NE(with.host().find<Registered>(), nullptr);
    {
        // Making a host makes it the active one. When the inner host goes out of scope, the host
        // made before it is active again.
        zol::test::TestHost without(false);
        EXPECT_EQ(without.host().find<Registered>(), nullptr);
        EXPECT_EQ(&zol::Host::active(), &without.host());
    }
    EXPECT_EQ(&zol::Host::active(), &with.host()) << "the outer host is active again";
}

}  // namespace
