// The PROC statement phase in our host, with the real parser: each failure, override and note
// gives its message and return code, DATA= of each TYPE is described with its special
// variables and binding set, the widths of matrix tables follow the labels, the output object
// is made only when printing, and a failing output system or utility file ends the run.
#include <cmath>
#include <cstring>

#include "host/bridges.h"
#include "statement_fixture.h"

namespace proc_test {
namespace {

class ProcStatement : public SetupFixture {
protected:
    // Registers the raw data first and then one TYPE= data set per case below, each built to lack
    // or add exactly one thing: covnotype has no _TYPE_, covnoname no _NAME_, discal0 no _LNDET_,
    // discalc a character _PRIOR_, sscp0 no Intercept. The fourth argument is the TYPE string as
    // stored, so "lower" and "padded" test its case and a leading blank.
    void SetUp() override {
        raw_data();
        data("cov", "_TYPE_$,_NAME_$,c$,x,y", {"COV,x,A,1,0"}, "COV");
        data("covnotype", "_NAME_$,c$,x,y", {"x,A,1,0"}, "COV");
        data("covnoname", "_TYPE_$,c$,x,y", {"COV,A,1,0"}, "COV");
        data("covspecial", "_TYPE_$,_NAME_$,c$,Intercept,_LNDET_,x,y", {"COV,x,A,1,1,1,0"}, "COV");
        data("sscp", "_TYPE_$,_NAME_$,c$,Intercept,x,y", {"SSCP,x,A,1,1,0"}, "SSCP");
        data("sscp0", "_TYPE_$,_NAME_$,c$,x,y", {"SSCP,x,A,1,0"}, "SSCP");
        data("discal", "_TYPE_$,c$,_LNDET_,_PRIOR_,x,y,note$", {"DISCAL,A,0,0.5,1,0,n"}, "DISCAL");
        data("discal0", "_TYPE_$,c$,_PRIOR_,x,y", {"DISCAL,A,0.5,1,0"}, "DISCAL");
        data("discalc", "_TYPE_$,c$,_LNDET_,_PRIOR_$,x,y", {"DISCAL,A,0,p,1,0"}, "DISCAL");
        data("discalname", "_TYPE_$,_NAME_$,c$,_LNDET_,_PRIOR_,x", {"DISCAL,x,A,0,0.5,1"}, "DISCAL");
        data("lower", "c$,x,y", {"A,1,2"}, "corr");
        data("padded", "c$,x,y", {"A,1,2"}, " CORR");
        data("special", "_TYPE_$,_NAME_$,c$,x,y", {"t,n,A,1,2"});
        data("onlyfreq", "c$,n", {"A,1"});
        // The column attribute gives c a $300. format, wider than the 256 the procedure keeps; the
        // failure table and ClassWiderThan256IsCutTo256 both use it.
        data("wide", "c$,x", {"A,1"}, "", {{"c", "\"zol:format\": \"$300.\""}});
    }
};

// One row of the failure table: a program run on its own, the exact ordered list of catalogue
// messages it must give, its return code and, optionally, a piece of log text.
struct Case {
    const char* name;
    const char* program;
    std::vector<int> messages;  // catalogue-190 messages, in order
    int32_t return_code;
    const char* log_text;       // text the log must hold (a host message), or null
};

// Cases with return code 0 are overrides and notes: the step goes on after the message. The others
// end the run with their code.
TEST_F(ProcStatement, EachFailureOverrideAndNoteGivesItsMessageAndReturnCode) {
    const Case cases[] = {
        {"no DATA=", "proc taxomap; run;", {149}, 1008, nullptr},
        {"TYPE in lower case is CORR (the host upper-cases it), which needs _TYPE_",
         "proc taxomap data=lower; class c; run;", {}, 1008, "_TYPE_"},
        {"TYPE with a leading blank is read as raw data (the comparison is exact)",
         "proc taxomap data=padded; class c; run;", {155}, 0, "The TYPE  CORR of DATA="},
        {"TYPE=COV without _TYPE_", "proc taxomap data=covnotype; class c; run;", {}, 1008, "_TYPE_"},
        {"TYPE=COV without _NAME_", "proc taxomap data=covnoname; class c; run;", {}, 1008, "_NAME_"},
        {"DISCAL without _LNDET_", "proc taxomap data=discal0 testdata=a; class c; run;", {}, 1008, "_LNDET_"},
        {"DISCAL with a character _PRIOR_", "proc taxomap data=discalc testdata=a; class c; run;", {324}, 1008,
         "_PRIOR_ of the DISCAL data set is not numeric"},
        {"SSCP without Intercept", "proc taxomap data=sscp0; class c; run;", {}, 1008, "INTERCEP"},
        {"SSCP whose VAR list is Intercept alone", "proc taxomap data=sscp; class c; var Intercept; run;", {161},
         1008, nullptr},
        {"ALL with NOPRINT", "proc taxomap data=a all noprint; class c; run;", {212}, 0,
         "ALL is ignored because NOPRINT is given"},
        {"no CLASS", "proc taxomap data=a; var x; run;", {159}, 2000, nullptr},
        {"CLASS in the VAR list", "proc taxomap data=a; class x; var x y; run;", {314}, 2000,
         "The CLASS variable x is also an analysis variable"},
        {"no analysis variable", "proc taxomap data=onlyfreq; class c; freq n; run;", {161}, 1008, nullptr},
        {"character VAR variable", "proc taxomap data=a; class c; var x s; run;", {905}, 1008,
         "The VAR variable s is not numeric"},
        {"character FREQ variable", "proc taxomap data=a; class c; var x; freq s; run;", {905}, 1008,
         "The FREQ variable s is not numeric"},
        {"character WEIGHT variable", "proc taxomap data=a; class c; var x; weight id; run;", {905}, 1008,
         "The WEIGHT variable id is not numeric"},
        {"WEIGHT, FREQ and ID with TYPE=COV", "proc taxomap data=cov; class c; var x y; weight x; freq y; id x; run;",
         {162, 162, 162}, 0, "The ID statement is ignored with DATA= of TYPE=COV"},
        {"special variables in raw data", "proc taxomap data=special; class c; run;", {231, 231}, 0,
         "The variable _NAME_ of DATA= is a special variable"},
        {"Intercept and _LNDET_ with TYPE=COV", "proc taxomap data=covspecial; class c; var x y; run;",
         {297, 297}, 0, "The variable Intercept is not used with TYPE=COV"},
        {"_NAME_ with TYPE=DISCAL", "proc taxomap data=discalname testdata=a; class c; run;", {297}, 0,
         "The variable _NAME_ is not used with TYPE=DISCAL"},
        {"DISCAL VAR list not the candidates", "proc taxomap data=discal testdata=a; class c; var y x; run;",
         {323}, 0, nullptr},
        {"CLASS format wider than 256", "proc taxomap data=wide; class c; run;", {158}, 4,
         "CLASS variable c are longer than 256"},
    };
    // The log is cleared before each case, so the log_contains check cannot match text left by an
    // earlier case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        t_.clear_log();
        const zol::StepResult r = run(c.program);
        // The message list is compared in order and with repeats, so three ignored statements must
        // give three separate 162 messages, not one.
        EXPECT_EQ(messages(), c.messages) << t_.log_text();
        EXPECT_EQ(r.return_code, c.return_code) << t_.log_text();
        if (c.log_text) {
            EXPECT_TRUE(t_.log_contains(c.log_text)) << t_.log_text();
        }
    }
}

// The first observation is "A,1,2,3,1,1,p,o1", so the raw data's columns are numbered from 1 as c,
// x, y, z, f, w, s, id. That gives the VAR numbers 2 and 3, the FREQ number 5 and the WEIGHT
// number 6.
TEST_F(ProcStatement, RawDataIsDescribedAndBoundForEveryPass) {
    const zol::StepResult r = run("proc taxomap data=a list tcov; class c; var x y; freq f; weight w; id id; run;");
    ASSERT_TRUE(seen().resolved) << t_.log_text();
    const ProcState& ps = seen().ps;
    EXPECT_EQ(ps.type_code, 0);
    EXPECT_EQ(ps.class_type, 2);
    EXPECT_EQ(ps.class_len, 1);
    EXPECT_EQ(ps.class_fmt_width, 1);
    EXPECT_EQ(ps.class_just, 'l');
    EXPECT_EQ(ps.class_formatted, -1);
    EXPECT_EQ(seen().class_name, "c");
    EXPECT_EQ(seen().var_numbers, (std::vector<int32_t>{2, 3}));
    EXPECT_EQ(seen().var_names, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(ps.freq_num, 5);
    EXPECT_EQ(ps.weight_num, 6);
    EXPECT_EQ(ps.id_count, 1);
    EXPECT_EQ(ps.opt_list, 1);
    EXPECT_EQ(ps.opt_tcov, 1);
    EXPECT_EQ(ps.cov_wanted, 1);
    EXPECT_EQ(ps.sscp_wanted, 1) << "a covariance table needs the SSCP";
    EXPECT_EQ(ps.corr_wanted, 0);
    // With p = 2 analysis variables, a packed triangle holds p(p+1)/2 = 3 entries, and a vector
    // takes 2 × 8 = 16 bytes.
    EXPECT_EQ(ps.packed_count, 3);
    EXPECT_EQ(ps.vec_bytes, 16);
    // The three SSCP matrices take consecutive numbers, and next_matrix_number points past the
    // last of them.
    EXPECT_EQ(ps.tsscp_matrix, 6);
    EXPECT_EQ(ps.psscp_matrix, 7);
    EXPECT_EQ(ps.bsscp_matrix, 8);
    EXPECT_EQ(ps.next_matrix_number, 9);
    EXPECT_NE(ps.raw_ufile, nullptr);
    ASSERT_NE(ps.data_reader, nullptr);
    // 2 + 0 + 4 + 1 + 1 + 1 = 9 bindings. ID adds one here only because LIST is given.
    EXPECT_EQ(seen().reader_capacity, 2u + 0 + 4 + 1 + 1 + 1) << "p + BY + 4 + WEIGHT + FREQ + ID";
    // The first observation "A,1,2,3,1,1,p,o1" through the bindings.
    ASSERT_TRUE(seen().read_one);
    // x = 1 and y = 2 read through the bindings. The class is read both formatted and raw, and its
    // format width is 1, so only the first byte of class_fmt32 is compared.
    EXPECT_EQ(seen().first_values, (std::vector<double>{1, 2}));
    EXPECT_EQ(seen().first_class, "A");
    EXPECT_EQ(seen().first_raw_class, "A");
    EXPECT_EQ(std::string(ps.class_fmt32, 1), "A");
    EXPECT_EQ(ps.freq_value, 1);
    EXPECT_EQ(ps.weight_value, 1);
    EXPECT_EQ(r.return_code, 0) << t_.log_text();
}

// Without LIST the ID statement counts nothing: three VAR variables plus the same 4 give a
// capacity of 7, with no ID binding.
TEST_F(ProcStatement, IdCountsOnlyWithAListingOption) {
    run("proc taxomap data=a; class c; var x y z; id id; run;");
    ASSERT_TRUE(seen().resolved) << t_.log_text();
    EXPECT_EQ(seen().ps.id_count, 0);
    EXPECT_EQ(seen().reader_capacity, 3u + 4) << "no ID binding without a listing option";
}

// With k as a numeric CLASS, class_type is 1 instead of the character class's 2. The value is
// right-justified, so the first class's last non-blank character is the digit 3. No raw class
// buffer is allocated.
TEST_F(ProcStatement, NumericClassIsBoundByItsValue) {
    data("num", "k,x,y", {"3,1,2", "4,5,6"});
    run("proc taxomap data=num; class k; run;");
    ASSERT_TRUE(seen().read_one) << t_.log_text();
    const ProcState& ps = seen().ps;
    EXPECT_EQ(ps.class_type, 1);
    EXPECT_EQ(ps.class_just, 'r');
    EXPECT_EQ(ps.class_formatted, 0);
    EXPECT_EQ(ps.class_num_value, 3);
    EXPECT_EQ(stripped(seen().first_class).back(), '3');
    EXPECT_EQ(ps.class_raw_buf, nullptr);
    EXPECT_EQ(seen().var_numbers, (std::vector<int32_t>{2, 3})) << "without VAR: the numeric variables but CLASS";
}

// Each run replaces what seen() holds, so each block checks its own data set. In sscp the columns
// are _TYPE_ 1, _NAME_ 2, c 3, Intercept 4, x 5 and y 6.
TEST_F(ProcStatement, TypeDataNameTheirSpecialVariablesAndBindThem) {
    run("proc taxomap data=sscp; class c; run;");
    ASSERT_TRUE(seen().resolved) << t_.log_text();
    const ProcState& sscp = seen().ps;
    EXPECT_EQ(sscp.type_code, 4);
    EXPECT_EQ(sscp.typevar_num, 1);
    EXPECT_EQ(sscp.namevar_num, 2);
    EXPECT_EQ(sscp.intercept_num, 4);
    EXPECT_EQ(seen().var_numbers, (std::vector<int32_t>{5, 6})) << "Intercept leaves the VAR list";
    EXPECT_EQ(seen().reader_capacity, 2u + 7);
    EXPECT_EQ(sscp.raw_ufile, nullptr) << "no raw-data utility file for TYPE= data";
    ASSERT_TRUE(seen().read_one);
    // The _TYPE_ value is bound as 8 blank-padded bytes and the _NAME_ value as 32.
    EXPECT_EQ(std::string(sscp.typevar_value, 8), "SSCP    ");
    EXPECT_EQ(stripped(std::string(sscp.namevar_value, 32)), "x");
    EXPECT_EQ(sscp.intercept_value, 1);
    // From the row "SSCP,x,A,1,1,0": Intercept is 1, and x = 1, y = 0 are the analysis values.
    EXPECT_EQ(seen().first_values, (std::vector<double>{1, 0}));

    // In discal the columns are _TYPE_ 1, c 2, _LNDET_ 3, _PRIOR_ 4, x 5, y 6 and note 7. Being
    // character, note is left out of the default VAR list.
    run("proc taxomap data=discal testdata=a; class c; run;");
    ASSERT_TRUE(seen().resolved) << t_.log_text();
    const ProcState& discal = seen().ps;
    EXPECT_EQ(discal.type_code, -4);
    EXPECT_EQ(discal.lndet_num, 3);
    EXPECT_EQ(discal.prior_num, 4);
    EXPECT_EQ(seen().var_numbers, (std::vector<int32_t>{5, 6})) << "numeric, not special, not CLASS";
    EXPECT_EQ(seen().reader_capacity, 2u + 7);
    ASSERT_TRUE(seen().read_one);
    // 0.5 is exact in binary, so the equality holds bit for bit.
    EXPECT_EQ(discal.prior_value, 0.5);

    run("proc taxomap data=cov; class c; run;");
    ASSERT_TRUE(seen().resolved) << t_.log_text();
    EXPECT_EQ(seen().ps.type_code, 2);
    EXPECT_EQ(seen().reader_capacity, 2u + 6);
}

// The $300. format is cut to a width of 256, and the formatted class read is exactly that long.
TEST_F(ProcStatement, ClassWiderThan256IsCutTo256) {
    run("proc taxomap data=wide; class c; run;");
    ASSERT_TRUE(seen().resolved) << t_.log_text();
    EXPECT_EQ(seen().ps.class_fmt_width, 256);
    ASSERT_TRUE(seen().read_one);
    EXPECT_EQ(seen().first_class.size(), 256u);
}

// The expected widths are taken from each case's own note. The label width is always the label's
// full length in bytes.
TEST_F(ProcStatement, MatrixColumnWidthFollowsTheLabels) {
    struct Width {
        const char* label;
        int32_t col_width;  // matrix_col_width
    };
    const Width widths[] = {
        {"abcdef abcdef abcd", 6},                      // longest word 6, (18 + 2) / 3 = 6
        {"ab", 5},                                      // never below 5
        {"abcdefghijklmnopq", 12},                      // one long word: at most 12
        {"abc-defghij/klm,nopq", 7},                    // '-', '/' and ',' end words too
        {"a b c d e f g h i j k l m n o p q r s t u v w x y z a b c d e f g h i j k l m n o p q r s t u v w x y z", 24},
    };
    for (const Width& w : widths) {
        SCOPED_TRACE(w.label);
        // "lab" is registered again on each pass with a new title on x, so each run sees only that
        // pass's label.
        data("lab", "c$,x", {"A,1"}, "", {{"x", std::string("\"dc:title\": \"") + w.label + "\""}});
        run("proc taxomap data=lab; class c; run;");
        ASSERT_TRUE(seen().resolved) << t_.log_text();
        EXPECT_EQ(seen().ps.matrix_col_width, w.col_width);
        EXPECT_EQ(seen().ps.var_label_width, static_cast<int32_t>(std::strlen(w.label)));
        EXPECT_EQ(seen().var_labels, (std::vector<std::string>{w.label}));
    }
}

// A printing run sends at least three methods in order: 147 to the manager, with its own name and
// 190 as attributes; then 435; then 439, which carries the procedure title.
TEST_F(ProcStatement, OutputObjectAndTitleOnlyWhenPrinting) {
    run("proc taxomap data=a; class c; var x; run;");
    ASSERT_TRUE(seen().resolved);
    EXPECT_NE(seen().ps.output_object, nullptr);
    const std::vector<zol::MethodCall>& calls = recorder().calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].target, "manager");
    EXPECT_EQ(calls[0].method, 147u);
    ASSERT_NE(calls[0].attribute(146), nullptr);
    EXPECT_EQ(calls[0].attribute(146)->value.text, "manager");
    ASSERT_NE(calls[0].attribute(383), nullptr);
    EXPECT_EQ(calls[0].attribute(383)->value.number, 190);
    EXPECT_EQ(calls[1].method, 435u);
    EXPECT_EQ(calls[2].method, 439u);
    ASSERT_NE(calls[2].attribute(577), nullptr);
    EXPECT_EQ(calls[2].attribute(577)->value.text, "The TAXOMAP Procedure");
    EXPECT_EQ(calls[2].attribute(440)->value.number, 1);

    // The recorder is cleared first, so the emptiness check sees only the NOPRINT run.
    recorder().clear();
    run("proc taxomap data=a noprint; class c; var x; run;");
    ASSERT_TRUE(seen().resolved);
    EXPECT_EQ(seen().ps.output_object, nullptr);
    EXPECT_TRUE(recorder().calls().empty()) << "no method is sent under NOPRINT";
}

// ---- fault injection ----

int32_t manager_fails(void** slot, int32_t) {
    *slot = nullptr;
    // Gives no handle and fails with -3, the status that message 903 must quote.
    return -3;
}
// Reports success but gives no handle; message 903 must then quote status 0.
int32_t manager_without_handle(void** slot, int32_t) {
    *slot = nullptr;
    return 0;
}

// A manager object whose method 147 refuses to create the output object.
int32_t refuse_create(void*, void*, void*, int32_t, ObjAttr*) { return -7; }
// A hand-built manager class with one bucket, holding one node bound to method 147. Creating the
// output object therefore reaches refuse_create and gets -7.
ObjMethod refuse_method{&refuse_create, nullptr};
ObjBucketNode refuse_node{nullptr, nullptr, &refuse_method, 147};
ObjBucketNode* refuse_buckets[1] = {&refuse_node};
ObjClass refusing_class{nullptr, refuse_buckets, nullptr, nullptr, 0};
HostObject refusing_manager{&refusing_class};
// The manager itself is delivered with success, so the failure comes only from the object-creation
// call.
int32_t manager_refusing_objects(void** slot, int32_t) {
    *slot = &refusing_manager;
    return 0;
}

// Each fault swaps the service in slot 27 of table 326. The run must stop before resolving, with
// return code 1008 and one message 903 that quotes the status.
TEST_F(ProcStatement, FailedOutputSystemEndsTheRunWith1008) {
    struct Fault {
        const char* name;
        void* service;
        const char* status;
    };
    const Fault faults[] = {
        {"manager fails", reinterpret_cast<void*>(&manager_fails), "status -3"},
        {"manager without a handle", reinterpret_cast<void*>(&manager_without_handle), "status 0"},
        {"output object refused", reinterpret_cast<void*>(&manager_refusing_objects), "status -7"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.name);
        t_.clear_log();
        // The slot is replaced on every pass, so each run sees only its own fault.
        t_.replace_slot(326, 27, f.service);
        const zol::StepResult r = run("proc taxomap data=a; class c; var x; run;");
        EXPECT_EQ(r.return_code, 1008);
        EXPECT_EQ(messages(), (std::vector<int>{903}));
        EXPECT_NE(message(903).find(f.status), std::string::npos) << message(903);
        EXPECT_FALSE(seen().resolved) << "the run ends in the PROC statement phase";
    }
}

// The raw-data utility file (flags word 0x80000008 at byte 64) cannot be opened; every other
// utility file (the matrix workspace's paging file) opens as usual.
using UfileOpen = int32_t (*)(HostUfile**, void*);
// Holds the host's own opener, so that every file other than the raw-data one still opens.
UfileOpen real_ufile_open = nullptr;
// The flags word is copied out with memcpy, which needs no alignment of the block. Only a block
// whose flags equal 0x80000008 is refused with -1; every other block goes to the real opener.
int32_t raw_ufile_fails(HostUfile** file, void* block) {
    uint32_t flags = 0;
    std::memcpy(&flags, static_cast<const uint8_t*>(block) + 64, sizeof flags);
    return flags == 0x80000008u ? -1 : real_ufile_open(file, block);
}

TEST_F(ProcStatement, RawDataUtilityFileThatCannotOpenEndsTheRunWith1012) {
    // The real opener must be read before replace_slot. Read after it, real_ufile_open would point
    // at raw_ufile_fails and forward to itself without end.
    real_ufile_open = reinterpret_cast<UfileOpen>(t_.context()->tables[39][7]);
    t_.replace_slot(39, 7, reinterpret_cast<void*>(&raw_ufile_fails));
    const zol::StepResult r = run("proc taxomap data=a; class c; var x; run;");
    EXPECT_EQ(r.return_code, 1012);
    EXPECT_EQ(messages(), (std::vector<int>{170}));
    EXPECT_FALSE(seen().resolved);
}

}  // namespace
}  // namespace proc_test
