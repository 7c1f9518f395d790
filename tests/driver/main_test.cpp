// Control flow of the procedure's main routine. Every phase is replaced through txm_routines
// by a fake that appends a token to the run's trace and returns the result the case injects;
// the host services the main routine uses are fakes in a bare host context, and the output
// object is a fake with the three methods and the group end routine. Each case compares the
// whole trace, so a phase called too often, too seldom or out of order shows.
//
// Trace tokens: the statement phases "parse proc options setup levels"; per group "G<n>"
// (a BY group delivered), "titles section" (the BY heading), "zmarset", "compare" (the BY
// check), the group steps by short name, "repos:<set>:<where>", output groups
// "group:<name>/<label text>" and their end "end:<name>/<code>", pass steps "<code>:<step>",
// "keyl(a,b)" (class-node matrices released), "npar-release", "zmaend", messages
// "msg<catalogue>-<number>", "shortage" (out of memory reported) and finally "rc=<code>".
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "host/bridges.h"
#include "host/globals.h"
#include "proc/class_node.h"
#include "driver/main.h"
#include "proc/procstate.h"

namespace {

// Only the addresses of these chars matter: each stands as a distinct opaque handle that the fakes
// compare against, to check which data set, reader or layout the main routine passed on. The fakes
// never dereference them.
char data_tag, test_tag, out_tag, outd_tag, outstat_tag, testoutd_tag;
char reader_tag, out_layout_tag, outstat_layout_tag;
HostDataSet* const kData = reinterpret_cast<HostDataSet*>(&data_tag);
HostDataSet* const kTest = reinterpret_cast<HostDataSet*>(&test_tag);
HostDataSet* const kOut = reinterpret_cast<HostDataSet*>(&out_tag);
HostDataSet* const kOutd = reinterpret_cast<HostDataSet*>(&outd_tag);
HostDataSet* const kOutstat = reinterpret_cast<HostDataSet*>(&outstat_tag);
HostDataSet* const kTestoutd = reinterpret_cast<HostDataSet*>(&testoutd_tag);
HostBindSet* const kReader = reinterpret_cast<HostBindSet*>(&reader_tag);
HostDef* const kOutLayout = reinterpret_cast<HostDef*>(&out_layout_tag);
HostDef* const kOutstatLayout = reinterpret_cast<HostDef*>(&outstat_layout_tag);

// fake_interpret sets 6 and fake_data_pass moves the number on to 40, then expects 6 again at the
// start of the next group. A case with two or more groups therefore fails unless the main routine
// restores the number between groups.
constexpr int32_t kFirstGroupMatrix = 6;  // next_matrix_number after the set-up phases

// What a case sets up and injects.
struct Case {
    // Used as the test's parameter name and, through PrintTo and the name generator, as the gtest
    // case name, so it must be unique and a valid identifier.
    const char* name = "";
    std::function<void(ProcState&, ClassifyState&)> configure = {};  // after the defaults
    // Looked up by result(): the group-qualified key wins over the plain one. For example,
    // {"priors@1", 1} makes priors return 1 in group 1 only, while group 2 falls back to "priors"
    // and, absent that, to 0.
    std::map<std::string, int32_t> results = {};  // "token" or "token@<group>" -> phase result
    int groups = 1;                          // BY groups the host delivers
    // Returned by fake_by_next once every group is delivered. The cases use 0 (the default) and
    // -1, and both end the loop.
    int32_t by_end = 0;                      // host_by_next's answer after the last group
    // Keyed by run->group at the time of the check. After the last group fake_by_next sets the
    // group to groups + 1, so with groups = 2 the key 3 answers the check made after the last
    // group.
    std::map<int, int32_t> by_compare = {};  // group -> host_by_compare's answer (default 0)
    // Counted over every host_pool_create in the run, pass and canonical pools included. In the
    // cases, 1 hits the group pool and 2 the node pool, as GroupPoolFlags shows their order.
    int fail_pool_create = 0;                // the n-th pool creation fails (1-based); 0 none
    // Compared with the trace after run_case has removed the leading "init", so it starts with
    // "parse".
    std::string expected = {};               // the whole trace
};

// The state of the run in progress.
struct RunState {
    const Case* c = nullptr;
    std::vector<std::string> trace;
    int group = 0;
    // Counts failed creations too, so the n-th call is the n-th attempt.
    int pools_created = 0;
    // Holds the pools created and not yet deleted. expect_clean_end requires it to be empty, so
    // every pool the run made must be deleted once.
    std::set<HostPool*> live_pools;
    // Owns every pool for the whole test, so a deleted pool's address is never reused and a second
    // delete of it still shows as an erase of 0.
    std::vector<std::unique_ptr<HostPool>> pools;
    // The flags of each creation in call order, failed ones included.
    std::vector<uint32_t> pool_flags;
    // heap_blocks, heap_flags and heap_sizes are parallel: one entry per fake_xmalloc call, in
    // order. TearDown frees the blocks.
    std::vector<void*> heap_blocks;
    std::vector<uint32_t> heap_flags;
    std::vector<size_t> heap_sizes;
    // A deque keeps earlier elements in place on push_back, so a handle (an element's address)
    // stays valid while more texts are added.
    std::deque<std::string> texts;      // text handles point at these
    // Lets fake_group_end name the group object that fake_open_group handed out.
    std::map<void*, std::string> group_names;
    // Rebuilt by every data pass. expect_clean_end expects both nodes' matrix numbers to be zero
    // after the run.
    ClassNode nodes[2] = {};
    ProcState* ps = nullptr;
    ClassifyState* cs = nullptr;
    // Copied by fake_parse, so RecordsAllocatedAndHooked can inspect the pointers the main routine
    // set before any phase ran.
    ProcWorkArea area = {};  // the work area as the first statement phase found it
    bool area_hooked = false;
};
// Reached by the free functions installed as host services and phases, which take no context
// argument. SetUp sets it and TearDown clears it.
RunState* run = nullptr;

void note(const std::string& token) { run->trace.push_back(token); }

// Notes the token, then returns the injected result. Example: in group 2 with results {"data@1",
// 3}, neither "data@2" nor "data" is found, so it returns 0.
int32_t result(const std::string& token) {
    note(token);
    const auto& results = run->c->results;
    auto it = results.find(token + "@" + std::to_string(run->group));
    if (it == results.end()) it = results.find(token);
    return it == results.end() ? 0 : it->second;
}

// Empty parts are skipped, so printed_pass('T') with its empty reposition part leaves no double
// space: join({"", "a", "b"}) is "a b".
std::string join(const std::vector<std::string>& parts) {
    std::string s;
    for (const std::string& part : parts) {
        if (part.empty()) continue;
        if (!s.empty()) s += ' ';
        s += part;
    }
    return s;
}

std::string joined_trace() { return join(run->trace); }

// ---- host services ----

HostPool* fake_pool_create(int32_t, int32_t, uint32_t flags) {
    // Recorded before the failure check, so a failed creation also appears in pool_flags.
    run->pool_flags.push_back(flags);
    // The pre-increment makes the count 1-based, as fail_pool_create expects. A failing call
    // returns null and adds no live pool.
    if (++run->pools_created == run->c->fail_pool_create) return nullptr;
    run->pools.push_back(std::make_unique<HostPool>());
    run->live_pools.insert(run->pools.back().get());
    return run->pools.back().get();
}
void fake_pool_delete(HostPool* pool) {
    // erase returns 1 only for a live pool; 0 means the pool was deleted before or never came from
    // fake_pool_create.
    EXPECT_EQ(run->live_pools.erase(pool), 1u) << "a pool deleted twice or never created";
}
void fake_mem_shortage(int64_t) { note("shortage"); }
// Only message 900 has its first insert read, as a C string, giving tokens such as
// msg190-900(txm_std_means_tables). Any other message ignores its inserts.
void fake_msg_issue(int32_t catalogue, int32_t number, ...) {
    std::string token = "msg" + std::to_string(catalogue) + "-" + std::to_string(number);
    if (number == 900) {
        va_list inserts;
        va_start(inserts, number);
        token += std::string("(") + va_arg(inserts, const char*) + ")";
        va_end(inserts);
    }
    note(token);
}
// The second argument is expected to be 0 on every call.
void fake_step_rc(int32_t code, int32_t zero) {
    EXPECT_EQ(zero, 0);
    note("rc=" + std::to_string(code));
}
// For each of the case's groups it notes G<n> and answers 1. After that it answers by_end and
// moves the group past the last one, so a following compare looks up key groups + 1.
int32_t fake_by_next(HostDataSet* ds) {
    EXPECT_EQ(ds, kData);
    // With groups = 0 the first call already lands here, so only the statement phases run before
    // zmaend.
    if (run->group >= run->c->groups) {
        run->group = run->c->groups + 1;  // by_compare's key for the answer after the last group
        return run->c->by_end;
    }
    ++run->group;
    note("G" + std::to_string(run->group));
    return 1;
}
// Answers 0 unless the case gives an answer for the current group.
int32_t fake_by_compare(HostDataSet* ds, HostDataSet* test) {
    EXPECT_EQ(ds, kData);
    EXPECT_EQ(test, kTest);
    note("compare");
    auto it = run->c->by_compare.find(run->group);
    return it == run->c->by_compare.end() ? 0 : it->second;
}
// The position code is traced as a character. The cases expect 'B' for the data set before the R
// and X passes, and 'F' for the test set under test_by_mode 2.
int32_t fake_reposition(HostDataSet* ds, int32_t where) {
    note(std::string("repos:") + (ds == kData ? "data" : ds == kTest ? "test" : "?") + ":" +
         static_cast<char>(where));
    return 0;
}
// The handle is the address of the stored string; handle_text casts it back.
TextHandle text_handle(std::string text) {
    run->texts.push_back(std::move(text));
    return reinterpret_cast<TextHandle>(&run->texts.back());
}
const std::string& handle_text(void* handle) { return *static_cast<std::string*>(handle); }
TextHandle fake_text_lit(const char* text, int32_t length) { return text_handle(std::string(text, length)); }
// Only catalogue 0 is expected. The text is the number itself, which is why group labels appear in
// the trace as 379, 380 or 381.
TextHandle fake_text_msg(int32_t catalogue, int32_t number) {
    EXPECT_EQ(catalogue, 0);
    return text_handle(std::to_string(number));
}
// calloc zero-fills each block, so records from the heap allocator start zeroed, as
// RecordsAllocatedAndHooked checks for the control block.
void* fake_xmalloc(HostPool*, size_t bytes, uint32_t flags) {
    void* block = std::calloc(1, bytes);
    run->heap_blocks.push_back(block);
    run->heap_sizes.push_back(bytes);
    run->heap_flags.push_back(flags);
    return block;
}
// Only the allocation entry is filled in. heap_pool becomes the context's heap pool in
// BareContext.
const HostPoolOps kHeapOps = {fake_xmalloc, nullptr};
HostPool heap_pool = {&kHeapOps};

// ---- the output object: methods 439, 435 and 300, and the groups' end routine ----

int32_t fake_titles(void*, void*, void*, int32_t count, ObjAttr* attrs) {
    // The token is "titles" only for exactly two attributes whose second has id 442, integer type
    // and value 2. Any other call notes "titles?", so a changed call shape breaks the expected
    // trace.
    const bool clears_from_2 = count == 2 && attrs[1].id == 442 && attrs[1].type == kAttrInt && attrs[1].value.i == 2;
    note(clears_from_2 ? "titles" : "titles?");
    return 0;
}
int32_t fake_section(void*, void*, void*, int32_t count, ObjAttr*) {
    // "section" only when no attributes are passed.
    note(count == 0 ? "section" : "section?");
    return 0;
}
// The code is whatever the main routine passes; every printed pass in the cases ends with /4.
int32_t fake_group_end(void* object, void*, int32_t code, int32_t, void*) {
    note("end:" + run->group_names[object] + "/" + std::to_string(code));
    return 0;
}
ObjEndMethod group_end = {fake_group_end};
// Group objects carry only the end routine, which is all the main routine sends them.
ObjClass group_class = {nullptr, nullptr, &group_end, nullptr, 0};
// A ring of 8 slots indexed by the number of names recorded so far. Names are keyed by object, so
// a reused slot takes the newest name.
HostObject group_objects[8];
int32_t fake_open_group(void*, void*, void*, int32_t count, ObjAttr* attrs) {
    // The call must have exactly three attributes: id 144 is the object slot the fake fills, 138
    // the name handle and 296 the label handle. Otherwise it notes "group?" and answers -1.
    const bool shaped = count == 3 && attrs[0].id == 144 && attrs[0].type == kAttrObject && attrs[1].id == 138 &&
                        attrs[1].type == kAttrHandle && attrs[2].id == 296 && attrs[2].type == kAttrHandle;
    if (!shaped) {
        note("group?");
        return -1;
    }
    HostObject* group = &group_objects[run->group_names.size() % 8];
    group->cls = &group_class;
    const std::string name = handle_text(attrs[1].value.p);
    run->group_names[group] = name;
    // The new group goes back to the caller through the first attribute, which is how the main
    // routine later reaches group_end for it.
    attrs[0].value.p = group;
    note("group:" + name + "/" + handle_text(attrs[2].value.p));
    return 0;
}
// Each chain node below carries one of these methods and the number it is found under (439, 435
// and 300), linked in a single chain in the one bucket.
ObjMethod output_methods[3] = {{fake_titles, nullptr}, {fake_section, nullptr}, {fake_open_group, nullptr}};
ObjBucketNode output_nodes[3] = {
    {&output_nodes[1], nullptr, &output_methods[0], 439},
    {&output_nodes[2], nullptr, &output_methods[1], 435},
    {nullptr, nullptr, &output_methods[2], 300},
};
ObjBucketNode* output_bucket[1] = {&output_nodes[0]};
ObjClass output_class = {nullptr, output_bucket, nullptr, nullptr, 0};
HostObject output_object = {&output_class};

// ---- the phases ----

void check_outstat_args(HostDataSet* set, HostDef* layout) {
    // The outstat tables must receive exactly the set and layout the configure step put into the
    // classify state.
    EXPECT_EQ(set, run->cs->outstat_set);
    EXPECT_EQ(layout, run->cs->outstat_layout);
}
// A 'T' pass must receive the test set; every other pass code the data set.
void check_pass_args(HostDataSet* ds, char code) { EXPECT_EQ(ds, code == 'T' ? kTest : kData) << code; }

int32_t fake_parse() {
    // Read before anything else so RecordsAllocatedAndHooked can check that the work area was on
    // the invocation before the first statement phase. It also captures the state pointers the
    // later fakes use.
    run->area_hooked = host_context->step->link->invocation->work_area != nullptr;
    run->area = *proc_work_area();
    run->ps = proc_state();
    run->cs = classify_state();
    return result("parse");
}
int32_t fake_interpret() {
    // The defaults come first and configure runs after them, so a case can override any of them,
    // e.g. pool_code 1 or the output object.
    ProcState& ps = *run->ps;
    ClassifyState& cs = *run->cs;
    ps.data_set = kData;
    ps.data_reader = kReader;
    ps.output_object = &output_object;
    ps.next_matrix_number = kFirstGroupMatrix;
    ps.pool_code = 1;
    cs.method = Method::normal;
    if (run->c->configure) run->c->configure(ps, cs);
    return result("proc");
}
int32_t fake_data_pass() {
    ProcState& ps = *run->ps;
    // A mismatch here names the group in which the main routine failed to restore the number,
    // since the data pass moves it to 40.
    EXPECT_EQ(ps.next_matrix_number, kFirstGroupMatrix) << "not restored after the previous group";
    ps.next_matrix_number = 40;
    // The nodes are rebuilt from zero every group, matrices 20/30 and 21/31, which the main
    // routine's release must trace as keyl(20,30) keyl(21,31).
    run->nodes[0] = ClassNode{};
    run->nodes[1] = ClassNode{};
    run->nodes[0].next = &run->nodes[1];
    run->nodes[0].cssp_matrix = 20;
    run->nodes[0].inv_matrix = 30;
    run->nodes[1].cssp_matrix = 21;
    run->nodes[1].inv_matrix = 31;
    ps.class_list = &run->nodes[0];
    // POOL=TEST cases: the data pass of the second group settles the pooling itself.
    ps.pooled = ps.pool_code == 0 && run->group == 2;
    return result("data");
}
int32_t fake_canonical_eigen() {
    // The canonical pool is made here; expect_clean_end expects it deleted and its field reset
    // after the run.
    run->cs->canon_pool = host_pool_create(0, 1024, 0);
    return result("caneig");
}
int32_t fake_begin(HostDataSet* ds, char code) {
    check_pass_args(ds, code);
    // A pass makes its pass pool; the main routine deletes it.
    if (run->ps->pass_pool != nullptr) host_pool_delete(run->ps->pass_pool);
    // Flags 2 make this the third entry GroupPoolFlags expects, after the group and node pools.
    run->ps->pass_pool = host_pool_create(0, 1024, 2);
    return result(std::string(1, code) + ":begin");
}
// Expects key 'r' and exactly two numbers per call, one call per class node, traced as the node's
// pair of matrix numbers.
int fake_zmakeyl(char key, int32_t count, ...) {
    EXPECT_EQ(key, 'r');
    EXPECT_EQ(count, 2);
    va_list numbers;
    va_start(numbers, count);
    const int32_t a = va_arg(numbers, int32_t);
    const int32_t b = va_arg(numbers, int32_t);
    va_end(numbers);
    note("keyl(" + std::to_string(a) + "," + std::to_string(b) + ")");
    return 0;
}

// Each phase with a result goes through result(), so it notes its token and returns the injected
// value. Pass phases prefix the pass code, e.g. "R:obs". init, npar_release, zmarset and zmaend
// only note.
TxmRoutines fake_routines() {
    TxmRoutines r{};
    r.parse_globals_init = [] { note("init"); };
    r.parse_statements = fake_parse;
    r.interpret_proc_statement = fake_interpret;
    r.resolve_options = [] { return result("options"); };
    r.setup_testdata_outstat = [] { return result("setup"); };
    r.class_level_pass = [] { return result("levels"); };
    r.data_pass = fake_data_pass;
    r.link_class_levels = [] { return result("link"); };
    r.prior_probabilities = [] { return result("priors"); };
    r.sscp_tables = [](HostDataSet* s, HostDef* l) { check_outstat_args(s, l); return result("sscp"); };
    r.cov_tables = [](HostDataSet* s, HostDef* l, int32_t pool_code) {
        check_outstat_args(s, l);
        // The cov step must receive the pool code the state holds, including values set by
        // configure such as 0 or -1.
        EXPECT_EQ(pool_code, run->ps->pool_code);
        return result("cov");
    };
    r.corr_tables = [](HostDataSet* s, HostDef* l) { check_outstat_args(s, l); return result("corr"); };
    r.simple_stats_table = [] { return result("simple"); };
    r.std_means_tables = [](HostDataSet* s, HostDef* l) { check_outstat_args(s, l); return result("stdmean"); };
    r.log_determinants = [] { return result("logdet"); };
    r.cov_homogeneity_test = [] { return result("homog"); };
    r.class_distances = [] { return result("dist"); };
    r.anova_table = [] { return result("anova"); };
    r.canonical_eigen = fake_canonical_eigen;
    r.manova_table = [] { return result("manova"); };
    r.canonical_tables = [] { return result("cantab"); };
    r.duzurodinant_functions = [] { return result("dfunc"); };
    r.npar_build_pooled = [] { return result("npar-pooled"); };
    r.npar_build_by_class = [] { return result("npar-class"); };
    r.npar_release = [] { note("npar-release"); };
    r.write_out_noclassify = [](HostDataSet* ds, HostDataSet* out, HostBindSet* reader, HostDef* layout) {
        EXPECT_EQ(ds, kData);
        EXPECT_EQ(out, kOut);
        EXPECT_EQ(reader, kReader);
        EXPECT_EQ(layout, kOutLayout);
        return result("noclassify");
    };
    r.classify_begin = fake_begin;
    r.classify_observations = [](HostDataSet* ds, char c) { check_pass_args(ds, c); return result(std::string(1, c) + ":obs"); };
    r.classify_end = [](HostDataSet* ds, char c) { check_pass_args(ds, c); return result(std::string(1, c) + ":end"); };
    r.error_count_tables = [](HostDataSet* ds, char c) { check_pass_args(ds, c); return result(std::string(1, c) + ":err"); };
    r.posterior_error_tables = [](HostDataSet* ds, char c) {
        check_pass_args(ds, c);
        return result(std::string(1, c) + ":posterr");
    };
    // Every call is expected with flag 0.
    r.zmarset = [](int32_t flag) {
        EXPECT_EQ(flag, 0);
        note("zmarset");
    };
    r.zmakeyl = fake_zmakeyl;
    r.zmaend = [] { note("zmaend"); };
    return r;
}

// ---- the fixture ----

// A bare host context: empty service tables and the step chain down to the invocation.
struct BareContext {
    // Every table gets 512 null slots, so any service not set through set() stays null.
    static constexpr int kSlots = 512;
    BareContext() : slots(kHostTableCount, std::vector<HostSlot>(kSlots, nullptr)) {
        // The per-table pointers point into the inner vectors, which are never resized, so they
        // stay valid for the context's lifetime.
        for (int t = 0; t < kHostTableCount; ++t) tables[t] = slots[t].data();
        context.tables = tables;
        context.service_used = used;
        context.step = &step;
        context.heap_pool = &heap_pool;
        // Links the chain context → step → link → invocation that fake_parse walks to find the
        // hooked work area.
        step.link = &link;
        link.invocation = &invocation;
    }
    template <typename Fn>
    void set(int table, int slot, Fn* routine) {
        slots[table][slot] = reinterpret_cast<HostSlot>(routine);
    }
    std::vector<std::vector<HostSlot>> slots;
    HostSlot* tables[kHostTableCount] = {};
    uint8_t used[kHostTableCount] = {};
    HostInvocation invocation{};
    HostStepLink link{};
    HostStep step{};
    HostContext context{};
};

class MainRoutine : public ::testing::Test {
protected:
    void SetUp() override {
        // Held on the heap by the fixture so the context's addresses stay fixed for the whole
        // test.
        context_ = std::make_unique<BareContext>();
        BareContext& t = *context_;
        // Slot numbers as the main routine looks the services up. A service it calls that is not
        // set here stays null.
        t.set(30, 32, fake_pool_create);
        t.set(30, 35, fake_pool_delete);
        t.set(30, 38, fake_mem_shortage);
        t.set(30, 70, fake_msg_issue);
        t.set(30, 4, fake_step_rc);
        t.set(203, 4, fake_by_next);
        t.set(203, 5, fake_reposition);
        t.set(203, 6, fake_by_compare);
        t.set(320, 16, fake_text_msg);
        t.set(320, 18, fake_text_lit);
        // The global context and routine table are saved before being replaced; TearDown restores
        // both.
        saved_context_ = host_context;
        host_context = &t.context;
        saved_routines_ = txm_routines;
        txm_routines = fake_routines();
        run = &run_;
    }
    void TearDown() override {
        txm_routines = saved_routines_;
        host_context = saved_context_;
        // The records the main routine allocated come from fake_xmalloc, and are freed here after
        // the run.
        for (void* block : run_.heap_blocks) std::free(block);
        run = nullptr;
    }

    // Runs the main routine for `c`; the trace without the set-up call.
    std::string run_case(const Case& c) {
        // Expects "init" first, since parse_globals_init runs before every other phase, and
        // removes it so expected strings start with "parse".
        run_.c = &c;
        txm_main();
        EXPECT_EQ(run_.trace.front(), "init");
        run_.trace.erase(run_.trace.begin());
        return joined_trace();
    }

    // What every run leaves behind: no pool of its own, no class node, no matrix number kept.
    void expect_clean_end() {
        // Empty means each pool the run created was deleted exactly once.
        EXPECT_TRUE(run_.live_pools.empty()) << run_.live_pools.size() << " pools left";
        ProcState* ps = run_.ps;
        // ps stays null only if fake_parse never ran.
        if (ps == nullptr) return;
        EXPECT_EQ(ps->group_pool, nullptr);
        EXPECT_EQ(ps->node_pool, nullptr);
        EXPECT_EQ(ps->pass_pool, nullptr);
        EXPECT_EQ(ps->class_list, nullptr);
        EXPECT_EQ(run_.cs->canon_pool, nullptr);
        // Zero matrix numbers show that the main routine cleared each node's numbers after
        // releasing them.
        for (const ClassNode& node : run_.nodes) {
            EXPECT_EQ(node.cssp_matrix, 0);
            EXPECT_EQ(node.inv_matrix, 0);
        }
    }

    RunState run_;
    TxmRoutines saved_routines_{};

private:
    std::unique_ptr<BareContext> context_;
    HostContext* saved_context_ = nullptr;
};

// ---- the cases ----

const std::string kStatements = "parse proc options setup levels";
// The release of the two nodes fake_data_pass builds; it ends every group that reached the data
// pass, failed or not.
const std::string kRelease = "keyl(20,30) keyl(21,31)";
// The end of a run with test data: a test group after the last group is looked for.
const std::string kTestEnd = "compare zmaend rc=0";
// The group steps that run every time the data pass and the earlier steps succeed.
const std::string kStats = "data link priors sscp cov corr logdet";  // up to the distances

// Each printed group starts with its BY group token, the titles and section calls, and zmarset.
std::string head(int group) { return "G" + std::to_string(group) + " titles section zmarset"; }

// A pass with printing and no POSTERR.
std::string printed_pass(char code) {
    const std::string c(1, code);
    const char* name = code == 'R' ? "Resubstitution" : code == 'X' ? "Crossvalidation" : "Classification";
    const char* label = code == 'R' ? "379" : code == 'X' ? "380" : "381";
    const std::string group = std::string(name);
    return join({code == 'T' ? "" : "repos:data:B", "group:" + group + "/" + label, c + ":begin", c + ":obs",
                 c + ":end", c + ":err", "end:" + group + "/4"});
}

// The whole of a default group: raw data, METHOD=NORMAL, POOL=YES, printing, no data sets.
std::string full_group(int group) {
    // The default case traces: statements, then for group 1 the stats, distances, discriminant
    // functions, the R pass and the release.
    return join({head(group), kStats, "dist dfunc", printed_pass('R'), kRelease});
}

void raw_with_test(ProcState&, ClassifyState& cs) { cs.test_set = kTest; }
// Also removes the output object, so no titles, section or output groups are sent.
void noprint(ProcState& ps, ClassifyState&) {
    ps.opt_noprint = 1;
    ps.output_object = nullptr;
}

// Each entry is one parameterized case; its trace names the phases the main routine reached and in
// what order.
const Case kCases[] = {
    {.name = "NoByGroup",
     .configure = [](ProcState& ps, ClassifyState&) { ps.return_code = 4; },
     .groups = 0,
     .expected = kStatements + " zmaend rc=4"},
    {.name = "NegativeByAnswerEndsTheLoop",
     .groups = 0,
     .by_end = -1,
     .expected = kStatements + " zmaend rc=0"},
    {.name = "OneRawGroup", .expected = join({kStatements, full_group(1), "zmaend rc=0"})},
    {.name = "StatementPhaseStopsTheRun",
     .configure = [](ProcState& ps, ClassifyState&) { ps.return_code = 2000; },
     .results = {{"options", 1}},
     .expected = "parse proc options rc=2000"},
    {.name = "NegativeStatementResultStopsTheRun",
     .results = {{"setup", -1}},
     .expected = "parse proc options setup rc=0"},
    {.name = "FailedParseStopsBeforeAnything",
     .results = {{"parse", 1}},
     .expected = "parse rc=0"},
    {.name = "PerGroupStepStopsOnlyItsGroup",
     .results = {{"priors@1", 1}},
     .groups = 2,
     .expected = join({kStatements, head(1), "data link priors", kRelease, full_group(2), "zmaend rc=0"})},
    {.name = "DataPassStopsItsGroup",
     .results = {{"data@1", 3}},
     .groups = 2,
     .expected = join({kStatements, head(1), "data", kRelease, full_group(2), "zmaend rc=0"})},
    {.name = "NegativeStepResultGoesOn",
     .results = {{"sscp", -1}, {"dfunc", -5}},
     .expected = join({kStatements, full_group(1), "zmaend rc=0"})},
    {.name = "UntestedResultsAreIgnored",
     .configure =
         [](ProcState& ps, ClassifyState&) {
             // pool_code 0 adds the homogeneity test. Results of 1 from corr, simple, homog and
             // anova do not stop the group.
             ps.opt_simple = 1;
             ps.opt_anova = 1;
             ps.pool_code = 0;
         },
     .results = {{"corr", 1}, {"simple", 1}, {"homog", 1}, {"anova", 1}},
     .expected = join({kStatements, head(1), "data link priors sscp cov corr simple logdet homog dist anova dfunc",
                       printed_pass('R'), kRelease, "zmaend rc=0"})},
    {.name = "ByMismatchInThirdGroupEndsTheRun",
     .configure = raw_with_test,
     .groups = 3,
     .by_compare = {{3, 2}},
     .expected = join({kStatements, head(1), "compare", kStats, "dist dfunc", printed_pass('R'), printed_pass('T'),
                       kRelease, head(2), "compare", kStats, "dist dfunc", printed_pass('R'), printed_pass('T'),
                       kRelease, head(3), "compare msg190-143 rc=1012"})},
    {.name = "TestGroupAfterTheLastGroupIsAMismatch",
     .configure = raw_with_test,
     .groups = 2,
     .by_compare = {{3, 2}},
     .expected = join({kStatements, head(1), "compare", kStats, "dist dfunc", printed_pass('R'), printed_pass('T'),
                       kRelease, head(2), "compare", kStats, "dist dfunc", printed_pass('R'), printed_pass('T'),
                       kRelease, "compare msg190-143 zmaend rc=1012"})},
    {.name = "ByNotMatchedSkipsOnlyTheTestPass",
     .configure =
         [](ProcState& ps, ClassifyState& cs) {
             // By answer 1 in group 1 gives message 190-317 and drops only that group's T pass;
             // group 2 answers 0 and runs all three passes.
             cs.test_set = kTest;
             ps.opt_crossvalidate = 1;
         },
     .groups = 2,
     .by_compare = {{1, 1}},
     .expected = join({kStatements, head(1), "compare msg190-317", kStats, "dist dfunc", printed_pass('R'),
                       printed_pass('X'), kRelease, head(2), "compare", kStats, "dist dfunc", printed_pass('R'),
                       printed_pass('X'), printed_pass('T'), kRelease, kTestEnd})},
    {.name = "OtherByAnswerSkipsTheTestPass",
     .configure = raw_with_test,
     .by_compare = {{1, -1}},
     .expected = join({kStatements, head(1), "compare", kStats, "dist dfunc", printed_pass('R'), kRelease,
                       kTestEnd})},
    {.name = "FailedPassEndsThePassesOfItsGroup",
     .configure =
         [](ProcState& ps, ClassifyState& cs) {
             // R:obs failing in group 1 leaves out R:end, the group end and the X and T passes,
             // yet the release still runs; group 2 is whole.
             cs.test_set = kTest;
             ps.opt_crossvalidate = 1;
         },
     .results = {{"R:obs@1", 1}},
     .groups = 2,
     .expected = join({kStatements, head(1), "compare", kStats, "dist dfunc",
                       "repos:data:B group:Resubstitution/379 R:begin R:obs", kRelease, head(2), "compare", kStats,
                       "dist dfunc", printed_pass('R'), printed_pass('X'), printed_pass('T'), kRelease,
                       kTestEnd})},
    {.name = "FailedTestPassAfterErrorTables",
     .configure = raw_with_test,
     .results = {{"T:err", 1}},
     .expected = join({kStatements, head(1), "compare", kStats, "dist dfunc", printed_pass('R'),
                       "group:Classification/381 T:begin T:obs T:end T:err", kRelease, kTestEnd})},
    {.name = "PosteriorErrorTables",
     .configure = [](ProcState& ps, ClassifyState&) { ps.opt_posterr = 1; },
     .results = {{"R:posterr", 1}},
     .expected = join({kStatements, head(1), kStats, "dist dfunc",
                       "repos:data:B group:Resubstitution/379 R:begin R:obs R:end R:err R:posterr", kRelease,
                       "zmaend rc=0"})},
    {.name = "LinearDataOnlyTestPass",
     .configure =
         [](ProcState& ps, ClassifyState& cs) {
             // type_code -1: after the data pass only link runs, then the T pass alone.
             ps.type_code = -1;
             cs.test_set = kTest;
         },
     .expected = join({kStatements, head(1), "compare data link", printed_pass('T'), kRelease, kTestEnd})},
    {.name = "CorrDataStatisticsAndTestPass",
     .configure =
         [](ProcState& ps, ClassifyState& cs) {
             // type_code 1: the statistics run, but only the T pass follows; an OUT set adds no R
             // pass.
             ps.type_code = 1;
             cs.test_set = kTest;
             cs.out_set = kOut;
         },
     .expected = join({kStatements, head(1), "compare", kStats, "dist dfunc", printed_pass('T'), kRelease,
                       kTestEnd})},
    {.name = "NoprintWithoutOutputsRunsNoPass",
     .configure =
         [](ProcState& ps, ClassifyState& cs) {
             // With no printing and no output data sets, no pass runs, no titles or section are
             // sent and no compare is traced, although a test set is given.
             noprint(ps, cs);
             ps.opt_crossvalidate = 1;
             cs.test_set = kTest;
         },
     .expected = join({kStatements, "G1 zmarset", kStats, "dfunc", kRelease, "zmaend rc=0"})},
    {.name = "NoprintWithOutputsOpensNoGroups",
     .configure =
         [](ProcState& ps, ClassifyState& cs) {
             // Output data sets make the R and T passes run, but without groups or error tables.
             noprint(ps, cs);
             cs.outd_set = kOutd;
             cs.test_set = kTest;
             cs.testoutd_set = kTestoutd;
         },
     .expected = join({kStatements, "G1 zmarset compare", kStats, "dfunc repos:data:B R:begin R:obs R:end",
                       "T:begin T:obs T:end", kRelease, kTestEnd})},
    {.name = "NoclassifyWithOutWritesOutAndCrossvalidates",
     .configure =
         [](ProcState& ps, ClassifyState& cs) {
             // The noclassify write runs and its result of 1 does not stop the X pass that
             // follows.
             ps.opt_noclassify = 1;
             ps.opt_crossvalidate = 1;
             cs.out_set = kOut;
             cs.out_layout = kOutLayout;
         },
     .results = {{"noclassify", 1}},
     .expected = join({kStatements, head(1), kStats, "dist dfunc repos:data:B noclassify", printed_pass('X'),
                       kRelease, "zmaend rc=0"})},
    {.name = "NoclassifyWithoutOutRunsNoResubstitution",
     .configure = [](ProcState& ps, ClassifyState&) { ps.opt_noclassify = 1; },
     .expected = join({kStatements, head(1), kStats, "dist dfunc", kRelease, "zmaend rc=0"})},
    {.name = "CanonicalFailureEndsOnlyItsGroup",
     .configure =
         [](ProcState& ps, ClassifyState&) {
             // cantab failing in group 1 ends that group before dfunc and the pass; group 2 goes
             // on to both.
             ps.opt_manova = 1;
             ps.opt_canonical = 1;
         },
     .results = {{"cantab@1", 1}},
     .groups = 2,
     .expected = join({kStatements, head(1), kStats, "dist caneig manova cantab", kRelease, head(2), kStats,
                       "dist caneig manova cantab dfunc", printed_pass('R'), kRelease, "zmaend rc=0"})},
    {.name = "FailedEigenSkipsTheCanonicalTables",
     .configure = [](ProcState& ps, ClassifyState&) { ps.opt_canonical = 1; },
     .results = {{"caneig", 1}},
     .expected = join({kStatements, head(1), kStats, "dist caneig", kRelease, "zmaend rc=0"})},
    {.name = "PoolTestRunsHomogeneityWhereUnsettled",
     .configure = [](ProcState& ps, ClassifyState&) { ps.pool_code = 0; },
     .groups = 2,
     .expected = join({kStatements, head(1), kStats, "homog dist dfunc", printed_pass('R'), kRelease, head(2),
                       kStats, "dist dfunc", printed_pass('R'), kRelease, "zmaend rc=0"})},
    {.name = "ShortSkipsTheDistances",
     .configure = [](ProcState& ps, ClassifyState&) { ps.opt_short = 1; },
     .expected = join({kStatements, head(1), kStats, "dfunc", printed_pass('R'), kRelease, "zmaend rc=0"})},
    {.name = "StdmeanWithOutstat",
     .configure =
         [](ProcState&, ClassifyState& cs) {
             // With an OUTSTAT set the stdmean step runs between corr and logdet, receiving that
             // set and layout.
             cs.outstat_set = kOutstat;
             cs.outstat_layout = kOutstatLayout;
         },
     .expected = join({kStatements, head(1), "data link priors sscp cov corr stdmean logdet dist dfunc",
                       printed_pass('R'), kRelease, "zmaend rc=0"})},
    {.name = "NparPooledReleasesItsStore",
     .configure =
         [](ProcState&, ClassifyState& cs) {
             // npar-pooled takes the place of the distances and dfunc; npar-release follows the
             // matrix release.
             cs.method = Method::npar;
         },
     .expected = join({kStatements, head(1), kStats, "npar-pooled", printed_pass('R'), kRelease, "npar-release",
                       "zmaend rc=0"})},
    {.name = "NparByClassWithDistances",
     .configure =
         [](ProcState& ps, ClassifyState& cs) {
             cs.method = Method::npar;
             // With pool_code -1 and distances, dist and npar-class run; npar-class returning 1
             // ends the group before the pass.
             ps.pool_code = -1;
             ps.opt_distance = 1;
         },
     .results = {{"npar-class", 1}},
     .expected = join({kStatements, head(1), kStats, "dist npar-class", kRelease, "npar-release", "zmaend rc=0"})},
    {.name = "GroupPoolFailureEndsTheGroupWith116",
     .groups = 2,
     .fail_pool_create = 1,
     .expected = join({kStatements, head(1), "shortage", full_group(2), "zmaend rc=116"})},
    {.name = "NodePoolFailureEndsTheGroupWith116",
     .fail_pool_create = 2,
     .expected = join({kStatements, head(1), "shortage zmaend rc=116"})},
    {.name = "WholeTestDataForEveryGroup",
     .configure =
         [](ProcState&, ClassifyState& cs) {
             // test_by_mode 2: no BY compare, and the test set is repositioned with 'F' before
             // each group's T pass.
             cs.test_set = kTest;
             cs.test_by_mode = 2;
         },
     .groups = 2,
     .expected = join({kStatements, head(1), kStats, "dist dfunc", printed_pass('R'), "repos:test:F",
                       printed_pass('T'), kRelease, head(2), kStats, "dist dfunc", printed_pass('R'),
                       "repos:test:F", printed_pass('T'), kRelease, "zmaend rc=0"})},
    {.name = "OtherTestRelationRunsNoTestPass",
     .configure =
         [](ProcState&, ClassifyState& cs) {
             // test_by_mode 1: no compare and no T pass; the group is as without test data.
             cs.test_set = kTest;
             cs.test_by_mode = 1;
         },
     .expected = join({kStatements, full_group(1), "zmaend rc=0"})},
    {.name = "NoOutputObjectSendsNoMethods",
     .configure = [](ProcState& ps, ClassifyState&) { ps.output_object = nullptr; },
     .expected = join({kStatements, "G1 zmarset", kStats, "dist dfunc repos:data:B R:begin R:obs R:end R:err",
                       kRelease, "zmaend rc=0"})},
};

// Lets gtest print a failing parameter as its case name.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class MainRoutineCases : public MainRoutine, public ::testing::WithParamInterface<Case> {};

TEST_P(MainRoutineCases, Trace) {
    EXPECT_EQ(run_case(GetParam()), GetParam().expected);
    expect_clean_end();
}

// The generator names each instance after its case name.
INSTANTIATE_TEST_SUITE_P(ControlFlow, MainRoutineCases, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The four records come from the heap allocator in their order, zero-filled under 0x3002,
// and the work area is hooked in before the first statement phase runs.
TEST_F(MainRoutine, RecordsAllocatedAndHooked) {
    // parse returning 1 stops the run before any group, but the records are already allocated and
    // hooked by then.
    const Case c{.name = "records", .results = {{"parse", 1}}};
    run_case(c);
    ASSERT_EQ(run_.heap_blocks.size(), 4u);
    EXPECT_EQ(run_.heap_flags, (std::vector<uint32_t>{0x3002, 0x3002, 0x3002, 0x3002}));
    // The sizes show the order of the four allocations.
    EXPECT_EQ(run_.heap_sizes, (std::vector<size_t>{sizeof(ProcState), sizeof(ClassifyPass), sizeof(ClassifyState),
                                                     sizeof(NparState)}));
    ASSERT_TRUE(run_.area_hooked);
    EXPECT_EQ(static_cast<void*>(run_.area.proc_state), run_.heap_blocks[0]);
    EXPECT_EQ(static_cast<void*>(run_.area.classify_pass), run_.heap_blocks[1]);
    EXPECT_EQ(static_cast<void*>(run_.area.classify_state), run_.heap_blocks[2]);
    EXPECT_EQ(static_cast<void*>(run_.area.npar_state), run_.heap_blocks[3]);
    EXPECT_EQ(run_.area.zma_control.table, nullptr) << "the control block starts zero-filled";
}

// The group pools are made with their own flags, and deleted again at the group's end.
TEST_F(MainRoutine, GroupPoolFlags) {
    // The default one-group case makes three pools: group, node and the R pass's pool.
    const Case c{.name = "pools"};
    run_case(c);
    // group pool, node pool, then the pass pool of the fake 'R' pass
    EXPECT_EQ(run_.pool_flags, (std::vector<uint32_t>{0x1002, 0x1006, 2}));
    expect_clean_end();
}

// The return code only rises: a failed group pool (116) leaves a higher code as it is.
TEST_F(MainRoutine, ReturnCodeOnlyRises) {
    const Case c{.name = "rc",
                 .configure =
                     [](ProcState& ps, ClassifyState&) {
                         // The code starts at 1016. Raising to 4 leaves 1016, raising to 1020
                         // lifts it, and the failed group pool's 116 then leaves 1020, which ends
                         // the run.
                         ps.return_code = 1016;
                         EXPECT_EQ(txm_raise_rc(4), 1016);
                         EXPECT_EQ(txm_raise_rc(1020), 1020);
                     },
                 .fail_pool_create = 1};
    EXPECT_EQ(run_case(c), join({kStatements, head(1), "shortage zmaend rc=1020"}));
}

// A phase not built yet is a placeholder: it ends its part of the run with 2000 and a note
// naming the phase; nothing pretends to have worked. The standardized-means step is one.
TEST_F(MainRoutine, PlaceholdersEndTheRunWith2000) {
    // A placeholder as proc/phase_stubs.cpp makes them: note 900, return code 2000, result 1.
    txm_routines.std_means_tables = [](HostDataSet*, HostDef*) {
        // As in the cases, this step is reached after corr. Its result of 1 ends the group before
        // logdet, yet the release and zmaend still run and the final code is 2000.
        host_msg_issue(190, 900, "txm_std_means_tables");
        txm_raise_rc(2000);
        return 1;
    };
    // opt_stdmean alone makes the standardized-means step run here, with no OUTSTAT set.
    const Case c{.name = "placeholder", .configure = [](ProcState& ps, ClassifyState&) { ps.opt_stdmean = 1; }};
    EXPECT_EQ(run_case(c),
              "parse proc options setup levels G1 titles section zmarset data link priors sscp cov corr "
              "msg190-900(txm_std_means_tables) keyl(20,30) keyl(21,31) zmaend rc=2000");
}

}  // namespace
