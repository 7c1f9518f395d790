// Who may write the procedure's records. The step's settings (proc/procstate.h lists them) are
// written by the statement phases and then only read; each shared decision (pooling, K, the
// class list, the matrix numbers) is written only inside its setter's file, and the setters are
// called only from the places named below. The check reads every .h and .cpp of each floor of
// the module (tests/ is not scanned: fixtures set fields directly) and finds each write of a
// field of ProcState, ClassifyState or NparState:
//
//   an assignment or compound assignment      ps->field = ...   cs->field += ...
//   an increment or decrement                 ++ps->field       np->field--
//   its address taken, or a member pointer    f(&ps->field)     &ProcState::field
//   a copy into it                            memcpy/memmove/memset(ps->field, ...),
//                                             rt_copy_pad(from, n, ps->field, width),
//                                             host_ds_attr(set, attribute, ps->field)
//
// A record is reached through its accessor (proc_state(), classify_state(), npar_state()) or a
// name declared with its type in the same file (ProcState* ps, ProcState* state()).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "proc/procstate.h"
#include "support/files.h"
#include "support/source_tree.h"

namespace fs = std::filesystem;

namespace {

// The files allowed to write one field of one record.
struct FieldRule {
    std::string record;
    std::string field;
    std::vector<std::string> writers;
};

// The files allowed to call one setter (besides its own header and source).
struct SetterRule {
    std::string function;
    std::vector<std::string> callers;
};

struct WriteScan {
    int files = 0;                        // sources read
    int writes = 0;                       // writes found of the fields the rules name
    std::set<std::string> used;           // "Record::field file" pairs seen, for stale rules
    std::vector<std::string> violations;  // "file:line: what (allowed: ...)"
};

// The statement phases: the parse, the PROC statement, the options, the TESTDATA= and OUTSTAT=
// set-up, and the class-level pass with the output layouts it defines.
const std::string kParse = "driver/parse.cpp";
const std::string kStatement = "proc/proc_statement.cpp";
const std::string kOptions = "driver/options.cpp";
const std::string kTestdata = "proc/testdata_outstat.cpp";
const std::string kLevels = "proc/class_levels.cpp";
const std::string kLayouts = "proc/layouts.cpp";
// The later writers the step's rules allow: the DISCAL reader (PRIORS from its header row) and
// the home of the setters (K from KPROP= in the data pass goes through it).
const std::string kCalibReaders = "proc/calib_readers.cpp";
const std::string kSetters = "proc/procstate.cpp";

void add_rules(std::vector<FieldRule>& rules, const std::string& record, const std::vector<std::string>& fields,
               const std::vector<std::string>& writers) {
    for (const std::string& f : fields) rules.push_back({record, f, writers});
}

// Every setting of proc/procstate.h with its writers, then the fields of the shared decisions.
std::vector<FieldRule> module_rules() {
    std::vector<FieldRule> r;
    add_rules(r, "ProcState", {"proc_kind", "invoked_vicinous"}, {kParse});
    add_rules(r, "ProcState",
              {"data_set", "data_reader", "type_code", "type_text", "data_name1", "data_name2", "data_member",
               "typevar_num", "namevar_num", "intercept_num", "lndet_num", "prior_num", "nvar", "var_numbers",
               "var_names", "var_name_width", "var_labels", "var_label_width", "matrix_col_width", "freq_num",
               "id_count", "by_count", "by_numbers", "opt_all", "opt_short", "opt_noprint", "opt_plain_notes",
               "opt_mstat_exact", "sscp_wanted", "cov_wanted", "corr_wanted", "class_type", "class_just",
               "class_len", "class_formatted", "class_fmt_width", "class_name_len", "class_name", "class_num"},
              {kStatement});
    // The print flags and the listing options: the statement's own flags, then the options.
    add_rules(r, "ProcState",
              {"opt_tsscp", "opt_wsscp", "opt_psscp", "opt_bsscp", "opt_tcov", "opt_wcov", "opt_pcov", "opt_bcov",
               "opt_tcorr", "opt_wcorr", "opt_pcorr", "opt_bcorr", "opt_simple", "opt_stdmean", "opt_list",
               "opt_listerr", "opt_testlist", "opt_crosslist", "opt_crosslisterr"},
              {kStatement, kOptions});
    add_rules(r, "ProcState", {"opt_testlisterr"}, {kStatement, kOptions, kTestdata});
    add_rules(r, "ProcState",
              {"any_class_output", "opt_distance", "opt_anova", "opt_manova", "opt_crossvalidate", "opt_posterr",
               "opt_canonical", "opt_noclassify", "opt_priors_prop", "opt_priors_list", "opt_knn", "opt_kernel",
               "singular", "pool_code"},
              {kOptions});
    add_rules(r, "ProcState", {"opt_priors_equal"}, {kOptions, kCalibReaders});
    add_rules(r, "ProcState", {"class_lead_blanks", "class_label_width", "class_row_label_width", "class_text_width"},
              {kLevels});
    add_rules(r, "ClassifyState",
              {"out_set", "outd_set", "outcross_set", "outstat_set", "test_set", "test_type_text", "test_name1",
               "test_name2", "test_member", "testout_set", "testoutd_set", "canon_prefix_len", "id_num",
               "id_type", "id_width", "id_just", "method", "metric", "slpool", "threshold", "ncan", "ncan_given",
               "canon_prefix"},
              {kOptions});
    add_rules(r, "ClassifyState", {"out_layout", "outd_layout", "outcross_layout", "testout_layout", "testoutd_layout"},
              {kLayouts});
    add_rules(r, "ClassifyState",
              {"outstat_layout", "test_reader", "data_nvars", "test_nvars", "test_var_numbers", "testfreq_num", "testid_count", "testid_num",
               "testid_type", "testid_width", "testid_just", "test_by_mode", "test_classes_known", "testclass_num",
               "testclass_name", "testclass_name_len", "canon_name_len", "canon_names"},
              {kTestdata});
    add_rules(r, "ClassifyState", {"nlevels"}, {kLevels});
    add_rules(r, "NparState", {"kernel", "kprop", "r", "r2"}, {kOptions});
    // The shared decisions: only their setters write them.
    add_rules(r, "NparState", {"k"}, {kSetters});
    add_rules(r, "ProcState", {"pooled", "not_pooled", "class_list", "next_matrix_number"}, {kSetters});
    return r;
}

std::vector<SetterRule> module_setter_rules() {
    return {
        {"txm_set_pooling",
         {"analysis/homogeneity.cpp", "proc/calib_readers.cpp", "proc/data_pass.cpp", "proc/sscp_pass.cpp"}},
        {"txm_set_neighbour_count", {kOptions, "proc/sscp_pass.cpp"}},
        {"txm_set_class_list",
         {"driver/main.cpp", "proc/calib_readers.cpp", kStatement, "proc/sscp_pass.cpp", "proc/stat_readers.cpp"}},
        {"txm_class_list_link", {"proc/sscp_pass.cpp"}},
        {"txm_take_matrix_number", {"classify/npar_store.cpp", "proc/class_node.cpp", kStatement, kTestdata}},
        {"txm_restart_matrix_numbers", {"driver/main.cpp", kStatement}},
    };
}

using zol::test::sources_under;
using zol::test::words;

// The text with its comments and the contents of its string and character literals blanked
// (newlines kept, so that offsets still give line numbers).
std::string code_only(const std::string& text) {
    std::string out = text;
    enum { code, line_comment, block_comment, string_lit, char_lit } state = code;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = text[i];
        const char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (state) {
            case code:
                if (c == '/' && next == '/') state = line_comment;
                else if (c == '/' && next == '*') state = block_comment;
                else if (c == '"') state = string_lit;
                else if (c == '\'') state = char_lit;
                if (state == line_comment || state == block_comment) out[i] = ' ';
                break;
            case line_comment:
                if (c == '\n') state = code;
                else out[i] = ' ';
                break;
            case block_comment:
                if (c == '*' && next == '/') {
                    out[i] = out[i + 1] = ' ';
                    ++i;
                    state = code;
                } else if (c != '\n') {
                    out[i] = ' ';
                }
                break;
            case string_lit:
            case char_lit:
                if (c == '\\') {
                    out[i] = ' ';
                    if (i + 1 < out.size()) out[++i] = ' ';
                } else if (c == (state == string_lit ? '"' : '\'')) {
                    state = code;
                } else if (c != '\n') {
                    out[i] = ' ';
                }
                break;
        }
    }
    return out;
}

int line_of(const std::string& text, size_t offset) {
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(offset), '\n'));
}

// The names through which `code` reaches each record: the accessors, and every name declared
// with a record's type (a pointer or reference variable, or a function returning one).
std::map<std::string, std::set<std::string>> record_aliases(const std::string& code) {
    std::map<std::string, std::set<std::string>> aliases = {
        {"proc_state", {"ProcState"}}, {"classify_state", {"ClassifyState"}}, {"npar_state", {"NparState"}}};
    static const std::regex kDecl(R"(\b(ProcState|ClassifyState|NparState)\s*(?:const\s*)?[*&]\s*(?:const\s+)?(\w+))");
    for (std::sregex_iterator it(code.begin(), code.end(), kDecl), end; it != end; ++it) aliases[(*it)[2]].insert((*it)[1]);
    return aliases;
}

bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// An access to a field: `base->field`, `base.field`, `base()->field`, or `Record::field`.
struct Access {
    size_t begin;  // where the base starts
    size_t field;  // where the field's name starts
    size_t end;    // just past the field's name
    std::string base;
    std::string name;
    bool scoped;  // Record::field
};

// The identifier that ends just before `end` (spaces skipped), and where it starts.
std::string word_before(const std::string& code, size_t end, size_t* begin) {
    while (end > 0 && std::isspace(static_cast<unsigned char>(code[end - 1]))) --end;
    size_t b = end;
    while (b > 0 && is_word(code[b - 1])) --b;
    *begin = b;
    return code.substr(b, end - b);
}

std::vector<Access> accesses(const std::string& code) {
    std::vector<Access> out;
    for (size_t i = 0; i + 1 < code.size(); ++i) {
        size_t op = 0;
        if (code[i] == '-' && code[i + 1] == '>') op = 2;
        else if (code[i] == ':' && code[i + 1] == ':') op = 2;
        else if (code[i] == '.' && !std::isdigit(static_cast<unsigned char>(code[i + 1]))) op = 1;
        if (op == 0) continue;
        size_t f = i + op;
        while (f < code.size() && std::isspace(static_cast<unsigned char>(code[f]))) ++f;
        size_t e = f;
        while (e < code.size() && is_word(code[e])) ++e;
        if (e == f) continue;
        size_t base_end = i;
        while (base_end > 0 && std::isspace(static_cast<unsigned char>(code[base_end - 1]))) --base_end;
        if (code[i] != ':' && base_end >= 2 && code[base_end - 1] == ')' && code[base_end - 2] == '(') base_end -= 2;
        size_t begin = 0;
        const std::string base = word_before(code, base_end, &begin);
        if (base.empty() || std::isdigit(static_cast<unsigned char>(base[0]))) continue;
        out.push_back({begin, f, e, base, code.substr(f, e - f), code[i] == ':'});
        i = e - 1;
    }
    return out;
}

// Whether the access writes its field (the patterns at the head of this file). Only the text
// next to it is searched: what follows the name, and a statement's worth before the base.
bool is_write(const std::string& code, const Access& a) {
    static const std::regex kAssignAfter(R"(^\s*(?:(?:[-+*/%|&^]|<<|>>)?=(?!=)|\+\+|--))");
    if (!a.scoped && std::regex_search(code.substr(a.end, 8), kAssignAfter)) return true;
    size_t last = a.begin;
    while (last > 0 && std::isspace(static_cast<unsigned char>(code[last - 1]))) --last;
    if (last == 0) return false;
    // What the text before the base ends with decides which writer it can be part of.
    const char tail = code[last - 1];
    if (a.scoped) return tail == '&';
    const size_t from = last > 240 ? last - 240 : 0;
    const std::string before = code.substr(from, last - from);
    static const std::regex kIncrement(R"((?:\+\+|--)$)");
    static const std::regex kAddress(R"((?:[(,={?:]|\breturn)\s*&$)");
    static const std::regex kFirstArgument(R"(\b(?:memcpy|memmove|memset)\s*\($)");
    static const std::regex kLaterArgument(
        R"(\b(?:(?:rt_copy_pad|host_ds_attr)\s*\([^,;]*,[^,;]*|txm_member_name\s*\([^,;]*),$)");
    switch (tail) {
        case '+':
        case '-':
            return std::regex_search(before, kIncrement);
        case '&':
            return std::regex_search(before, kAddress);
        case '(':
            return std::regex_search(before, kFirstArgument);
        case ',':
            return std::regex_search(before, kLaterArgument);
        default:
            return false;
    }
}

std::string joined(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (const std::string& s : items) out += (out.empty() ? "" : separator) + s;
    return out;
}

bool allows(const std::vector<std::string>& files, const std::string& file) {
    return std::find(files.begin(), files.end(), file) != files.end();
}

// Checks the writes of one source against the field rules.
void check_writes(const std::string& code, const std::string& shown, const std::vector<FieldRule>& rules,
                  WriteScan& scan) {
    const auto aliases = record_aliases(code);
    for (const Access& a : accesses(code)) {
        std::set<std::string> records;
        if (a.scoped) {
            records.insert(a.base);
        } else if (const auto found = aliases.find(a.base); found != aliases.end()) {
            records = found->second;
        }
        for (const FieldRule& rule : rules) {
            if (rule.field != a.name || records.count(rule.record) == 0 || !is_write(code, a)) continue;
            ++scan.writes;
            const std::string name = rule.record + "::" + rule.field;
            if (allows(rule.writers, shown)) {
                scan.used.insert(name + " " + shown);
            } else {
                scan.violations.push_back(shown + ":" + std::to_string(line_of(code, a.field)) + ": " + name +
                                          " (allowed: " + joined(rule.writers, ", ") + ")");
            }
        }
    }
}

// The offsets at which `name` stands as a whole word in `code`, followed by `(` when `call`.
std::vector<size_t> word_offsets(const std::string& code, const std::string& name, bool call) {
    std::vector<size_t> out;
    for (size_t at = code.find(name); at != std::string::npos; at = code.find(name, at + 1)) {
        const size_t end = at + name.size();
        if ((at > 0 && is_word(code[at - 1])) || (end < code.size() && is_word(code[end]))) continue;
        size_t next = end;
        while (next < code.size() && std::isspace(static_cast<unsigned char>(code[next]))) ++next;
        if (!call || (next < code.size() && code[next] == '(')) out.push_back(at);
    }
    return out;
}

// Checks the setter calls of one source; a setter's own header and source are its home.
void check_setter_calls(const std::string& code, const std::string& shown, const std::vector<SetterRule>& rules,
                        const std::string& home, WriteScan& scan) {
    if (shown == home + ".h" || shown == home + ".cpp") return;
    for (const SetterRule& rule : rules) {
        for (const size_t at : word_offsets(code, rule.function, true)) {
            if (allows(rule.callers, shown)) {
                scan.used.insert(rule.function + " " + shown);
                continue;
            }
            scan.violations.push_back(shown + ":" + std::to_string(line_of(code, at)) + ": " + rule.function +
                                      " (allowed: " + joined(rule.callers, ", ") + ")");
        }
    }
}

// `home` is the setters' header and source without extension (proc/procstate in the module).
WriteScan scan_writes(const fs::path& root, const std::vector<std::string>& floors,
                      const std::vector<FieldRule>& fields, const std::vector<SetterRule>& setters,
                      const std::string& home) {
    WriteScan scan;
    for (const std::string& floor : floors) {
        for (const fs::path& file : sources_under(root / floor)) {
            ++scan.files;
            const std::string shown = fs::relative(file, root).string();
            const std::string code = code_only(zol::test::file_text(file.string()));
            check_writes(code, shown, fields, scan);
            check_setter_calls(code, shown, setters, home, scan);
        }
    }
    return scan;
}

std::vector<std::string> settings_of(const std::vector<FieldRule>& rules) {
    std::vector<std::string> out;
    for (const FieldRule& r : rules) {
        if (!allows(r.writers, kSetters)) out.push_back(r.record + "::" + r.field);
    }
    std::sort(out.begin(), out.end());
    return out;
}

template <size_t N>
void add_listed(std::vector<std::string>& out, const std::string& record, const std::string_view (&fields)[N]) {
    for (std::string_view f : fields) out.push_back(record + "::" + std::string(f));
}

TEST(SettingsScan, TheRulesNameEverySettingTheRecordsList) {
    std::vector<std::string> listed;
    add_listed(listed, "ProcState", kProcSettingFields);
    add_listed(listed, "ClassifyState", kClassifySettingFields);
    add_listed(listed, "NparState", kNparSettingFields);
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> ruled = settings_of(module_rules());
    ruled.push_back("NparState::k");  // a setting that only its setter writes
    std::sort(ruled.begin(), ruled.end());
    EXPECT_TRUE(std::adjacent_find(listed.begin(), listed.end()) == listed.end()) << "a setting listed twice";
    EXPECT_EQ(ruled, listed);
}

TEST(SettingsScan, OnlyTheAllowedFilesWriteTheSettingsAndTheSharedDecisions) {
    const std::vector<std::string> floors = words(ZOL_MODULE_FLOORS);
    const std::vector<FieldRule> fields = module_rules();
    const std::vector<SetterRule> setters = module_setter_rules();
    const WriteScan scan = scan_writes(ZOL_SOURCE_DIR, floors, fields, setters, "proc/procstate");
    EXPECT_GT(scan.files, 100);
    EXPECT_TRUE(scan.violations.empty()) << joined(scan.violations, "\n");
    // Every allowance is used: a writer that no longer writes its field leaves the table.
    std::vector<std::string> stale;
    for (const FieldRule& r : fields) {
        for (const std::string& w : r.writers) {
            if (scan.used.count(r.record + "::" + r.field + " " + w) == 0) stale.push_back(r.record + "::" + r.field + " " + w);
        }
    }
    for (const SetterRule& r : setters) {
        for (const std::string& c : r.callers) {
            if (scan.used.count(r.function + " " + c) == 0) stale.push_back(r.function + " " + c);
        }
    }
    EXPECT_TRUE(stale.empty()) << joined(stale, "\n");
}

// obs_values2 is one buffer with several uses; each use goes through its named accessor.
TEST(SettingsScan, TheSecondObservationBufferIsReachedOnlyThroughItsAccessors) {
    const std::vector<std::string> allowed = {"proc/records.h", "proc/procstate.h", kStatement};
    std::vector<std::string> others;
    for (const std::string& floor : words(ZOL_MODULE_FLOORS)) {
        for (const fs::path& file : sources_under(fs::path(ZOL_SOURCE_DIR) / floor)) {
            const std::string shown = fs::relative(file, ZOL_SOURCE_DIR).string();
            const std::string code = code_only(zol::test::file_text(file.string()));
            if (!word_offsets(code, "obs_values2", false).empty() && !allows(allowed, shown)) others.push_back(shown);
        }
    }
    EXPECT_TRUE(others.empty()) << joined(others, "\n");
}

// A small tree with two floors shows what the scan reports and what it lets through.
TEST(SettingsScan, AWriteOutsideTheAllowedFilesIsReported) {
    const fs::path root = fs::path(::testing::TempDir()) / "settings_scan_fixture";
    fs::remove_all(root);
    fs::create_directories(root / "low");
    fs::create_directories(root / "high" / "deep");
    using zol::test::write_text;
    write_text((root / "low" / "phase.cpp").string(),
               "void phase() {\n"
               "    ProcState* ps = proc_state();\n"
               "    ps->opt_list = 1;\n"
               "    std::memcpy(classify_state()->canon_prefix, \"Can\", 3);\n"
               "    set_k(4);\n"
               "}\n");
    write_text((root / "low" / "home.cpp").string(),
               "void set_k(int32_t k) { npar_state()->k = k; }\n");
    write_text((root / "low" / "notes.txt").string(), "proc_state()->nvar = 3;\n");
    write_text((root / "high" / "group.cpp").string(),
               "int32_t group(Options* other) {\n"
               "    ProcState* ps = proc_state();\n"
               "    ClassifyState* cs = classify_state();\n"
               "    NparState* np = npar_state();\n"
               "    if (ps->opt_list == 1 && ps->nvar != 0) other->opt_list = 0;\n"  // reads, and another struct
               "    const bool listed = ps->opt_list;  // ps->opt_list = 0 in a comment\n"
               "    const char* s = \"ps->opt_list = 0\";\n"
               "    rt_copy_pad(cs->canon_prefix, 32, other->text, 32);\n"  // a copy out of the field
               "    ps->opt_list = 0;\n"
               "    ++np->k;\n"
               "    cs->method += 1;\n"
               "    rt_copy_pad(s, 3,\n"
               "                cs->canon_prefix, 32);\n"
               "    int32_t* code = &ps->pool_code;\n"
               "    proc_state()->nvar = 3;\n"
               "    set_k(2);\n"
               "    return listed + *code;\n"
               "}\n");
    write_text((root / "high" / "deep" / "table.h").string(),
               "inline constexpr Flag kFlags[] = {{\"LIST\", &ProcState::opt_list}};\n"
               "/* ps->nvar = 2; */\n");

    const std::vector<FieldRule> fields = {{"ProcState", "opt_list", {"low/phase.cpp"}},
                                           {"ProcState", "nvar", {"low/phase.cpp"}},
                                           {"ProcState", "pool_code", {"low/phase.cpp"}},
                                           {"ClassifyState", "canon_prefix", {"low/phase.cpp"}},
                                           {"ClassifyState", "method", {"low/phase.cpp"}},
                                           {"NparState", "k", {"low/home.cpp"}}};
    const WriteScan scan = scan_writes(root, {"low", "high"}, fields, {{"set_k", {"low/phase.cpp"}}}, "low/home");
    EXPECT_EQ(scan.files, 4);
    EXPECT_EQ(scan.used, (std::set<std::string>{"ClassifyState::canon_prefix low/phase.cpp", "NparState::k low/home.cpp",
                                                "ProcState::opt_list low/phase.cpp", "set_k low/phase.cpp"}));
    std::vector<std::string> got = scan.violations;
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{
                       "high/deep/table.h:1: ProcState::opt_list (allowed: low/phase.cpp)",
                       "high/group.cpp:10: NparState::k (allowed: low/home.cpp)",
                       "high/group.cpp:11: ClassifyState::method (allowed: low/phase.cpp)",
                       "high/group.cpp:13: ClassifyState::canon_prefix (allowed: low/phase.cpp)",
                       "high/group.cpp:14: ProcState::pool_code (allowed: low/phase.cpp)",
                       "high/group.cpp:15: ProcState::nvar (allowed: low/phase.cpp)",
                       "high/group.cpp:16: set_k (allowed: low/phase.cpp)",
                       "high/group.cpp:9: ProcState::opt_list (allowed: low/phase.cpp)",
                   }));
    fs::remove_all(root);
}

}  // namespace
