// The PROC statement phase (txm_interpret_proc_statement), the second statement phase of
// txm_main. It turns the parsed PROC statement into the description of the input that every
// later phase reads: DATA= with its TYPE and special variables, the option flags of the
// statement, the CLASS, VAR, WEIGHT, FREQ, ID and BY variables; it creates the output object
// (unless NOPRINT), the main pool with the per-step buffers, the matrix workspace with the
// total, pooled and between SSCP matrices, the binding set through which every pass reads
// DATA=, and for raw data the utility file of the raw-data passes. It returns 0 to go on and
// 1 to end the run, after a numbered message of catalogue 190.
#include "proc/proc_statement.h"

#include <cstring>
#include <initializer_list>

#include "host/bridges.h"
#include "host/objcall.h"
#include "host/rt_text.h"
#include "matrix/zma.h"
#include "proc/procstate.h"
#include "proc/txm_messages.h"

namespace {

// Messages of this phase (catalogue 190).
constexpr int32_t kMsgNoData = 149;
constexpr int32_t kMsgNoIntercept = 156;
constexpr int32_t kMsgClassTooLong = 158;
constexpr int32_t kMsgNoClass = 159;
constexpr int32_t kMsgNoVariables = 161;
constexpr int32_t kMsgNoUtilityFile = 170;
constexpr int32_t kMsgSpecialInRaw = 231;
constexpr int32_t kMsgSpecialUnused = 297;
constexpr int32_t kMsgClassInVar = 314;
constexpr int32_t kMsgDiscalVarList = 323;
constexpr int32_t kMsgDiscalNotNumeric = 324;
constexpr int32_t kMsgOutputFailed = 903;
constexpr int32_t kMsgNotNumeric = 905;


// Text of the procedure title (catalogue 0).
constexpr int32_t kTextProcTitle = 1;

// Matrix workspace: 30 numbers at first, main-pool blocks of 512 to 4096 elements,
// over-allocation 2, at most 50 per cent of real memory.
constexpr int32_t kZmaMatmax = 30;
constexpr int32_t kZmaMinBlock = 512;
constexpr int32_t kZmaMaxBlock = 4096;
constexpr int32_t kZmaOver = 2;
constexpr int32_t kZmaPercent = 50;
constexpr int32_t kFirstMatrixNumber = 6;

// The raw-data utility file: a 196-byte parameter block whose flags word is at byte 64.
constexpr size_t kUfileBlockBytes = 196;
constexpr size_t kUfileFlagsOffset = 64;
constexpr uint32_t kUfileFlags = 0x80000008u;

// TYPE texts, compared as exactly 8 bytes.
struct TypeName {
    char text[9];
    int32_t code;
};
constexpr TypeName kTypeNames[] = {
    {"SSCP    ", kTypeSscp},   {"CSSCP   ", kTypeCsscp}, {"COV     ", kTypeCov},   {"CORR    ", kTypeCorr},
    {"LINEAR  ", kTypeLinear}, {"QUAD    ", kTypeQuad},  {"MIXED   ", kTypeMixed}, {"DISCAL  ", kTypeDiscal},
};

// The flags this phase takes from the option bytes.
constexpr OptionFlag kStatementFlags[] = {
    {kOptTsscp, &ProcState::opt_tsscp},         {kOptWsscp, &ProcState::opt_wsscp},
    {kOptPsscp, &ProcState::opt_psscp},         {kOptBsscp, &ProcState::opt_bsscp},
    {kOptTcov, &ProcState::opt_tcov},           {kOptWcov, &ProcState::opt_wcov},
    {kOptPcov, &ProcState::opt_pcov},           {kOptBcov, &ProcState::opt_bcov},
    {kOptTcorr, &ProcState::opt_tcorr},         {kOptWcorr, &ProcState::opt_wcorr},
    {kOptPcorr, &ProcState::opt_pcorr},         {kOptBcorr, &ProcState::opt_bcorr},
    {kOptSimple, &ProcState::opt_simple},       {kOptStdmean, &ProcState::opt_stdmean},
    {kOptAll, &ProcState::opt_all},             {kOptShort, &ProcState::opt_short},
    {kOptNoprint, &ProcState::opt_noprint},     {kOptList, &ProcState::opt_list},
    {kOptListerr, &ProcState::opt_listerr},     {kOptTestlist, &ProcState::opt_testlist},
    {kOptTestlisterr, &ProcState::opt_testlisterr}, {kOptCrosslist, &ProcState::opt_crosslist},
    {kOptCrosslisterr, &ProcState::opt_crosslisterr}, {kOptPlainNotes, &ProcState::opt_plain_notes},
    {kOptMstatExact, &ProcState::opt_mstat_exact},
};
constexpr int kPrintFlags = 14;  // opt_tsscp to opt_stdmean, the first 14 entries

ObjAttr int_attr(uint16_t id, int32_t value) {
    ObjAttr a{};
    a.id = id;
    a.type = kAttrInt;
    a.value.i = value;
    return a;
}
ObjAttr text_attr(uint16_t id, const char* text) {
    ObjAttr a{};
    a.id = id;
    a.type = kAttrText;
    a.text_len = static_cast<uint16_t>(std::strlen(text));
    a.ext.text = text;
    return a;
}

int32_t strlen32(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

bool is_raw(const ProcState* ps) { return ps->type_code == kTypeRaw; }

// The TYPE without its trailing blanks, the counted insert of messages.
int32_t type_len(const ProcState* ps) { return txm_field_len(ps->type_text, 8); }

// The descriptor of a DATA= variable.
HostVarDesc describe(int32_t number) {
    HostVarDesc d{};
    host_var_info(proc_state()->data_set, number, &d);
    return d;
}

// ---- DATA= and its TYPE ----

// The main pool and DATA=.
bool take_data_set(ProcState* ps) {
    ps->main_pool = host_pool_create(kPoolFirstSize, kPoolExtension, kPoolCreateMain);
    txm_set_class_list(nullptr);
    ps->data_set = txm_statement_values()->data.handle;
    if (ps->data_set != nullptr) return true;
    host_msg_issue(kTxmCatalogue, kMsgNoData);
    return false;
}

// The TYPE and name attributes; an unknown TYPE is read as raw data.
void describe_type(ProcState* ps) {
    host_ds_attr(ps->data_set, kDsAttrTypeGet, ps->type_text);
    host_ds_attr(ps->data_set, kDsAttrLibName, ps->data_name1);
    host_ds_attr(ps->data_set, kDsAttrMemName, ps->data_name2);
    txm_member_name(ps->data_set, ps->data_member);
    ps->type_code = kTypeRaw;
    for (const TypeName& t : kTypeNames) {
        if (std::memcmp(ps->type_text, t.text, 8) == 0) ps->type_code = t.code;
    }
    const int32_t length = txm_field_len(ps->type_text, 8);
    if (ps->type_code == kTypeRaw && length > 0) {
        host_msg_issue(kTxmCatalogue, kMsgUnknownType, length, ps->type_text, 4, "DATA");
    }
}

// Looks a special variable up by name; its number, or 0 when the search did not succeed.
int32_t find_special(const char* name, int32_t* status) {
    int32_t number = 0;
    *status = host_var_find(proc_state()->data_set, name, strlen32(name), &number, 0);
    return *status == 0 ? number : 0;
}

bool reports_not_found(int32_t status) {
    return (static_cast<uint32_t>(status) & kVarFindMask) == kVarNotFound;
}

// The host's message for the status of a search that had to succeed; false (fail with 1008).
bool required_missing(int32_t status) {
    host_status_msg(0, status);
    return false;
}

// _TYPE_, _NAME_, _LNDET_, _PRIOR_ and Intercept, required by some TYPEs.
bool find_special_variables(ProcState* ps) {
    const int32_t type = ps->type_code;
    int32_t status = 0;
    ps->typevar_num = find_special("_TYPE_", &status);
    if (ps->typevar_num == 0 && type != kTypeRaw) return required_missing(status);
    ps->namevar_num = find_special("_NAME_", &status);
    if (ps->namevar_num == 0 && type != kTypeRaw && type != kTypeDiscal) return required_missing(status);
    struct Discal {
        const char* name;
        int32_t ProcState::*number;
    };
    for (const Discal& d : {Discal{"_LNDET_", &ProcState::lndet_num}, Discal{"_PRIOR_", &ProcState::prior_num}}) {
        ps->*d.number = find_special(d.name, &status);
        if (type != kTypeDiscal) continue;
        if (ps->*d.number == 0) return required_missing(status);
        if (describe(ps->*d.number).type != kVarNumeric) {
            host_msg_issue(kTxmCatalogue, kMsgDiscalNotNumeric, d.name);
            return false;
        }
    }
    ps->intercept_num = find_special("Intercept", &status);
    if (ps->intercept_num == 0) ps->intercept_num = find_special("INTERCEP", &status);
    if (type == kTypeSscp && reports_not_found(status)) return required_missing(status);
    return true;
}

// ---- option flags and printing ----

// The option flags, NOPRINT against ALL, and the tables wanted.
void take_option_flags(ProcState* ps) {
    txm_take_option_flags(ps, kStatementFlags);
    if (ps->type_code >= kTypeRaw) {
        if (ps->opt_noprint) {
            for (int i = 0; i < kPrintFlags; ++i) ps->*kStatementFlags[i].flag = 0;
            if (ps->opt_all) {
                host_msg_issue(kTxmCatalogue, kMsgIgnoredWith, "ALL", "NOPRINT");
                ps->opt_all = 0;
            }
        }
        if (ps->opt_all) {
            for (int i = 0; i < kPrintFlags; ++i) ps->*kStatementFlags[i].flag = 1;
        }
    }
    ps->sscp_wanted = ps->opt_tsscp | ps->opt_wsscp | ps->opt_psscp | ps->opt_bsscp;
    ps->cov_wanted = ps->opt_tcov | ps->opt_wcov | ps->opt_pcov | ps->opt_bcov;
    ps->corr_wanted = ps->opt_tcorr | ps->opt_wcorr | ps->opt_pcorr | ps->opt_bcorr;
    if (ps->opt_stdmean || ps->corr_wanted) ps->cov_wanted = 1;
    if (ps->cov_wanted) ps->sscp_wanted = 1;
}

// A failed output manager or output object ends the run: nothing may print through a null
// object, and the failure must not look like success.
bool output_failed(int32_t status) {
    host_msg_issue(kTxmCatalogue, kMsgOutputFailed, status);
    return false;
}

// The output object and the procedure title, unless NOPRINT.
bool create_output_object(ProcState* ps) {
    if (ps->opt_noprint) return true;
    const int32_t status = host_output_manager(&ps->output_manager, 0);
    if (status < 0 || ps->output_manager == nullptr) return output_failed(status);
    ObjAttr create[4] = {text_attr(kAttrClass, "vrn"), text_attr(kAttrKind, "manager"), {},
                         int_attr(kAttrCatalogue, kTxmCatalogue)};
    create[2].id = kAttrCreated;
    create[2].type = kAttrObject;
    ps->output_status = host_obj_call(ps->output_manager, nullptr, kObjCreate, 4, create);
    ps->output_object = static_cast<HostObject*>(create[2].value.p);
    if (ps->output_status < 0 || ps->output_object == nullptr) {
        ps->output_object = nullptr;
        return output_failed(ps->output_status);
    }
    host_obj_call(ps->output_object, nullptr, kObjEndSection, 0, nullptr);
    ObjAttr title[5] = {{}, int_attr(kAttrTitleLine, 1), {}, int_attr(kAttrTitleMode, -1), {}};  // slot 0: the method's
    title[2].id = kAttrProcTitle;
    title[2].type = kAttrInt13;
    title[2].ext.i13 = 1;
    title[4].id = kAttrTextBody;
    title[4].type = kAttrHandle;
    title[4].value.p = host_text_msg(0, kTextProcTitle);
    host_obj_call(ps->output_object, nullptr, kObjTitles, 5, title);
    return true;
}

// ---- variables ----

// The CLASS variable and its value format.
int32_t take_class_variable(ProcState* ps) {
    const HostVarList& list = txm_statement_values()->class_list;
    if (list.count < 1 || list.numbers == nullptr) {
        host_msg_issue(kTxmCatalogue, kMsgNoClass);
        return kRcConflict;
    }
    ps->class_num = list.numbers[0];
    if (host_varnum_check(ps->data_set, 'F', &ps->class_num, 1) != 0) return kRcRejected;
    const HostVarDesc d = describe(ps->class_num);
    ps->class_type = d.type;
    ps->class_name = d.name;
    ps->class_name_len = d.name_len;
    ps->class_just = d.right_just ? 'r' : 'l';
    ps->class_len = d.length;
    ps->class_fmt_width = d.formatted_width;
    const bool has_format = d.format_name_len > 0 || d.informat_name_len > 0;
    ps->class_formatted = d.type == kVarCharacter || has_format ? -1 : 0;
    if (ps->class_fmt_width > kMaxClassWidth || ps->class_len > kMaxClassWidth) {
        if (ps->class_fmt_width > kMaxClassWidth) ps->class_fmt_width = kMaxClassWidth;
        if (ps->class_len > kMaxClassWidth) ps->class_len = kMaxClassWidth;
        host_msg_issue(kTxmCatalogue, kMsgClassTooLong, ps->class_name_len, ps->class_name);
        txm_raise_rc(kRcWarning);
    }
    return 0;
}

// A variable the analysis reads as a number must be numeric, or the data passes would read
// the bytes of a character value as a double: message and 1008. The host's check then names
// the value that made the variable character.
bool numeric_or_refused(int32_t number, const char* statement) {
    const HostVarDesc d = describe(number);
    if (d.type == kVarNumeric) return true;
    host_msg_issue(kTxmCatalogue, kMsgNotNumeric, statement, static_cast<int32_t>(d.name_len), d.name, statement);
    host_varnum_check(proc_state()->data_set, kVarCheckNumeric, &number, 1);
    return false;
}

// The VAR numbers in a main-pool array of their own (the SSCP reader's list loses a number).
void own_var_numbers(ProcState* ps, const int32_t* numbers, int32_t count) {
    ps->nvar = count;
    ps->var_numbers = txm_main_array<int32_t>(count > 0 ? count : 1);
    if (count > 0) std::memcpy(ps->var_numbers, numbers, sizeof(int32_t) * static_cast<size_t>(count));
}

// Removes `number` from the VAR list when it is there; the later numbers move up.
void drop_var_number(ProcState* ps, int32_t number) {
    int32_t kept = 0;
    for (int32_t i = 0; i < ps->nvar; ++i) {
        if (ps->var_numbers[i] != number) ps->var_numbers[kept++] = ps->var_numbers[i];
    }
    ps->nvar = kept;
}

bool in_list(const int32_t* numbers, int32_t count, int32_t number) {
    for (int32_t i = 0; i < count; ++i) {
        if (numbers[i] == number) return true;
    }
    return false;
}

// Under TYPE=DISCAL, the numeric variables that are no special, CLASS or BY variable,
// in data-set order.
int32_t take_discal_variables(ProcState* ps) {
    StatementValues* v = txm_statement_values();
    int32_t n = 0;
    host_ds_attr(ps->data_set, kDsAttrVarCount, &n);
    int32_t* candidates = txm_main_array<int32_t>(n > 0 ? n : 1);
    int32_t count = 0;
    for (int32_t number = 1; number <= n; ++number) {
        if (number == ps->prior_num || number == ps->lndet_num || number == ps->typevar_num ||
            number == ps->class_num || in_list(ps->by_numbers, ps->by_count, number)) {
            continue;
        }
        if (describe(number).type == kVarNumeric) candidates[count++] = number;
    }
    if (count == 0) {
        host_msg_issue(kTxmCatalogue, kMsgNoVariables);
        return kRcBadInput;
    }
    HostVarList& var = v->var;
    if (var.count > 0) {
        const bool same = var.count == count && var.numbers != nullptr &&
                          std::memcmp(var.numbers, candidates, sizeof(int32_t) * static_cast<size_t>(count)) == 0;
        if (!same) host_msg_issue(kTxmCatalogue, kMsgDiscalVarList);
    } else {
        host_varlist_resolve(ps->data_set, 1, &var, 3, &v->weight, &v->freq, &v->id);
    }
    ps->nvar = count;
    ps->var_numbers = candidates;
    return 0;
}

// The analysis variables.
int32_t take_analysis_variables(ProcState* ps) {
    if (ps->type_code == kTypeDiscal) return take_discal_variables(ps);
    StatementValues* v = txm_statement_values();
    if (host_varlist_resolve(ps->data_set, 1, &v->var, 5, &v->class_list, &v->weight, &v->freq, &v->id, &v->by) != 0) {
        return kRcRejected;
    }
    own_var_numbers(ps, v->var.numbers, v->var.count);
    if (ps->nvar == 0) {
        host_msg_issue(kTxmCatalogue, kMsgNoVariables);
        return kRcBadInput;
    }
    if (in_list(ps->var_numbers, ps->nvar, ps->class_num)) {
        host_msg_issue(kTxmCatalogue, kMsgClassInVar, ps->class_name_len, ps->class_name);
        return kRcConflict;
    }
    if (ps->type_code == kTypeSscp) {
        if (ps->intercept_num == 0) {
            host_msg_issue(kTxmCatalogue, kMsgNoIntercept);
            return kRcBadInput;
        }
        drop_var_number(ps, ps->intercept_num);
        if (ps->nvar == 0) {
            host_msg_issue(kTxmCatalogue, kMsgNoVariables);
            return kRcBadInput;
        }
    }
    for (int32_t i = 0; i < ps->nvar; ++i) {
        if (!numeric_or_refused(ps->var_numbers[i], "VAR")) return kRcBadInput;
    }
    return 0;
}

// WEIGHT and FREQ (raw data only); 0, or the return code that ends the run.
int32_t take_weight_and_freq(ProcState* ps) {
    StatementValues* v = txm_statement_values();
    struct Single {
        const HostVarList& list;
        const char* statement;
        int32_t ProcState::*number;
    };
    for (const Single& s :
         {Single{v->weight, "WEIGHT", &ProcState::weight_num}, Single{v->freq, "FREQ", &ProcState::freq_num}}) {
        if (s.list.count < 1 || s.list.numbers == nullptr) continue;
        if (!is_raw(ps)) {
            host_msg_issue(kTxmCatalogue, kMsgIgnoredWithType, s.statement, type_len(ps), ps->type_text);
            continue;
        }
        ps->*s.number = s.list.numbers[0];
        if (!numeric_or_refused(ps->*s.number, s.statement)) return kRcBadInput;
    }
    return 0;
}

// The ID variables count only with TYPE= data absent and a listing option given.
void take_id_count(ProcState* ps) {
    ps->id_count = txm_statement_values()->id.count;
    if (!is_raw(ps) && ps->id_count > 0) {
        host_msg_issue(kTxmCatalogue, kMsgIgnoredWithType, "ID", type_len(ps), ps->type_text);
        ps->id_count = 0;
    }
    const bool listing = ps->opt_list || ps->opt_listerr || ps->opt_crosslist || ps->opt_crosslisterr ||
                         ps->opt_testlist || ps->opt_testlisterr;
    if (!listing) ps->id_count = 0;
}

// ---- sizes, buffers and the matrix workspace ----

// The sizes of a p-vector and a packed p x p matrix, which every buffer of the step is sized
// from. The matrix package's rule for the largest matrix (zmanele) holds them within 31 bits:
// a matrix too large stops the step there, before anything is allocated.
void size_analysis(ProcState* ps) {
    const int32_t p = ps->nvar;
    ps->packed_count = zmanele(p, p, 's');
    ps->packed_bytes = static_cast<int32_t>(int64_t{8} * ps->packed_count);
    ps->vec_bytes = static_cast<int32_t>(int64_t{8} * p);
}

// The observation buffers: the p values, then room for the formatted class value, the FREQ
// and WEIGHT values and the observation's number (a training record of the nonparametric
// store is built in place, classify/npar_store.h).
void allocate_value_buffers(ProcState* ps) {
    const int32_t p = ps->nvar;
    int64_t extra = 8 * ((ps->class_fmt_width + 7) / 8) + 8;
    if (ps->weight_num != 0 || ps->freq_num != 0) extra += 8;
    ps->obs_values = static_cast<double*>(txm_main_alloc(extra + ps->vec_bytes));
    ps->obs_values2 = static_cast<double*>(txm_main_alloc(extra + ps->vec_bytes));
    for (double* ProcState::*vec : {&ProcState::work_vec1, &ProcState::total_sums, &ProcState::total_std,
                                    &ProcState::total_means, &ProcState::total_absmeans, &ProcState::pooled_std}) {
        ps->*vec = txm_main_array<double>(p);
    }
}

// The workspace, the three SSCP matrix numbers and a zero total SSCP.
bool start_workspace(ProcState* ps) {
    const int32_t p = ps->nvar;
    const int started = zmainit(kZmaMatmax, kZmaMinBlock, kZmaMaxBlock, kZmaOver, kZmaPercent);
    if (started == kZmaNoPagingFile) {
        txm_raise_rc(kRcRejected);  // a utility file failed; memory was not short
        return false;
    }
    if (started != 0) {
        txm_raise_rc(kRcNoWorkspace);
        host_mem_shortage(ps->packed_bytes);
        return false;
    }
    txm_restart_matrix_numbers(kFirstMatrixNumber);
    ps->tsscp_matrix = txm_take_matrix_number();
    ps->psscp_matrix = txm_take_matrix_number();
    ps->bsscp_matrix = txm_take_matrix_number();
    if (zmaallo(ps->tsscp_matrix, p, p, 's') != 0) {
        txm_raise_rc(kRcNoWorkspace);
        host_mem_shortage(ps->packed_bytes);
        return false;
    }
    zmascop(ps->tsscp_matrix, 0.0, 'c', ps->tsscp_matrix);
    if (ps->corr_wanted) ps->corr_pvalue_matrix = txm_take_matrix_number();
    return true;
}

// The flag vectors and the class-value buffers.
void allocate_class_buffers(ProcState* ps) {
    ps->std_scaled = txm_main_array<int32_t>(ps->nvar);
    ps->pooled_std_flags = txm_main_array<int32_t>(ps->nvar);
    ps->class_fmt_buf = txm_main_array<char>(ps->class_fmt_width > 0 ? ps->class_fmt_width : 1);
    ps->level_work = txm_main_array<char>(ps->class_fmt_width + 1);
    if (ps->class_type == kVarCharacter) {
        ps->class_raw_buf = txm_main_array<char>(ps->class_len > 0 ? ps->class_len : 1);
    }
}

// The longest word of a label: words end at a blank, at a separator of the host's character
// classes, or at the end of the label.
int32_t longest_word(const char* label, int32_t length) {
    int32_t longest = 0, current = 0;
    for (int32_t i = 0; i < length; ++i) {
        const uint8_t c = static_cast<uint8_t>(label[i]);
        if (c == ' ' || (host_context->char_class[c] & kCharClassBlank) != 0) {
            current = 0;
        } else if (++current > longest) {
            longest = current;
        }
    }
    return longest;
}

// Copies n texts into fields of `width` characters, blank padded.
char* padded_fields(int32_t n, int32_t width, const HostVarDesc* descs, bool labels) {
    char* fields = txm_main_array<char>(static_cast<int64_t>(n) * width);
    for (int32_t i = 0; i < n; ++i) {
        const HostVarDesc& d = descs[i];
        char* field = fields + static_cast<int64_t>(i) * width;
        rt_copy_pad(labels ? d.label : d.name, labels ? d.label_len : d.name_len, field, width);
    }
    return fields;
}

// The widths of names, labels and matrix-table columns, and the name and
// label fields of the analysis variables.
void describe_analysis_variables(ProcState* ps) {
    const int32_t p = ps->nvar;
    auto* descs = txm_main_array<HostVarDesc>(p);
    int32_t col_width = 5;
    ps->var_label_width = 0;
    ps->var_name_width = 1;
    for (int32_t i = 0; i < p; ++i) {
        descs[i] = describe(ps->var_numbers[i]);
        const HostVarDesc& d = descs[i];
        if (d.label_len > ps->var_label_width) ps->var_label_width = d.label_len;
        if (d.name_len > ps->var_name_width) ps->var_name_width = d.name_len;
        const int32_t word = longest_word(d.label, d.label_len);
        if (word > col_width) col_width = word;
    }
    col_width = rt_imin(col_width, 12);
    col_width = rt_imax(col_width, (ps->var_label_width + 2) / 3);
    ps->matrix_col_width = rt_imin(col_width, 24);
    ps->var_names = padded_fields(p, ps->var_name_width, descs, false);
    if (ps->var_label_width > 0) ps->var_labels = padded_fields(p, ps->var_label_width, descs, true);
}

// Notes on special variables that the input's TYPE does not use.
void note_special_variables(const ProcState* ps) {
    auto note = [ps](int32_t number, bool unused_by_type) {
        if (number == 0) return;
        const HostVarDesc d = describe(number);
        if (ps->type_code == kTypeRaw) {
            host_msg_issue(kTxmCatalogue, kMsgSpecialInRaw, static_cast<int32_t>(d.name_len), d.name);
        } else if (unused_by_type) {
            host_msg_issue(kTxmCatalogue, kMsgSpecialUnused, static_cast<int32_t>(d.name_len), d.name, type_len(ps),
                           ps->type_text);
        }
    };
    const bool discal = ps->type_code == kTypeDiscal;
    note(ps->typevar_num, false);
    note(ps->namevar_num, discal);
    note(ps->intercept_num, ps->type_code != kTypeSscp);
    note(ps->lndet_num, !discal);
    note(ps->prior_num, !discal);
}

// ---- the binding set of DATA= and the utility file ----

// The binding set through which every pass reads DATA=.
bool bind_data_set(ProcState* ps) {
    const int32_t p = ps->nvar;
    int32_t count = p + ps->by_count;
    if (is_raw(ps)) {
        count += 4 + (ps->weight_num != 0) + (ps->freq_num != 0) + ps->id_count;
    } else {
        count += ps->type_code == kTypeSscp || ps->type_code == kTypeDiscal ? 7 : 6;
    }
    if (host_bind_alloc(ps->data_set, count, &ps->data_reader) != 0 || ps->data_reader == nullptr) return false;
    int32_t failed = 0;
    auto bind = [&](int32_t number, void* buffer, int32_t length, int32_t kind) {
        failed |= host_var_bind(ps->data_reader, number, 0, buffer, length, kind, 0, 0);
    };
    bind(ps->class_num, ps->class_fmt_buf, ps->class_fmt_width, kBindFormatted);
    bind(ps->class_num, ps->class_fmt32, kNameWidth, kBindFormatted);
    if (ps->class_type == kVarNumeric) {
        bind(ps->class_num, &ps->class_num_value, 8, kBindRaw);
    } else {
        bind(ps->class_num, ps->class_raw_buf, ps->class_len, kBindRaw);
    }
    if (is_raw(ps)) {
        if (ps->weight_num != 0) bind(ps->weight_num, &ps->weight_value, 8, kBindRaw);
        if (ps->freq_num != 0) bind(ps->freq_num, &ps->freq_value, 8, kBindRaw);
    } else {
        bind(ps->typevar_num, ps->typevar_value, 8, kBindChar);
        if (ps->type_code == kTypeDiscal) {
            bind(ps->lndet_num, &ps->lndet_value, 8, kBindRaw);
            bind(ps->prior_num, &ps->prior_value, 8, kBindRaw);
        } else {
            bind(ps->namevar_num, ps->namevar_value, kNameWidth, kBindChar);
            if (ps->type_code == kTypeSscp) bind(ps->intercept_num, &ps->intercept_value, 8, kBindRaw);
        }
    }
    for (int32_t k = 0; k < p; ++k) bind(ps->var_numbers[k], ps->obs_values + k, 8, kBindRaw);
    return failed == 0;
}

}  // namespace

bool txm_open_utility_file(HostUfile** file) {
    alignas(8) uint8_t block[kUfileBlockBytes] = {};
    std::memcpy(block + kUfileFlagsOffset, &kUfileFlags, sizeof kUfileFlags);
    if (host_ufile_open(file, block) >= 0) return true;
    host_msg_issue(kTxmCatalogue, kMsgNoUtilityFile);
    return false;
}

StatementValues* txm_statement_values() { return proc_state()->parsed_statement->values; }

bool txm_option_bit(OptionBit bit) { return option_bit_set(proc_state()->parsed_statement, bit); }

void txm_take_option_flags(ProcState* ps, std::span<const OptionFlag> flags) {
    for (const OptionFlag& f : flags) ps->*f.flag = txm_option_bit(f.bit) ? 1 : 0;
}

void* txm_main_alloc(int64_t bytes) {
    HostPool* pool = proc_state()->main_pool;
    return pool->ops->xmalloc(pool, static_cast<size_t>(bytes > 0 ? bytes : 1), kXmBlock);
}

int32_t txm_fail(int32_t code) {
    txm_raise_rc(code);
    return 1;
}

int32_t txm_field_len(const char* field, int32_t width) { return rt_strip_len(field, width); }

void txm_member_name(HostDataSet* data_set, char* member) {
    if (host_ds_attr(data_set, kDsAttrMemNameWhole, member) == 0) return;
    std::memset(member, ' ', kDsMemberNameWidth);
    host_ds_attr(data_set, kDsAttrMemName, member);
}

int32_t txm_interpret_proc_statement() {
    ProcState* ps = proc_state();
    if (!take_data_set(ps)) return txm_fail(kRcBadInput);
    describe_type(ps);
    if (!find_special_variables(ps)) return txm_fail(kRcBadInput);
    take_option_flags(ps);
    if (!create_output_object(ps)) return txm_fail(kRcBadInput);
    const StatementValues* v = txm_statement_values();
    ps->by_count = v->by.count;
    ps->by_numbers = v->by.numbers;
    for (int32_t (*step)(ProcState*) : {take_class_variable, take_analysis_variables, take_weight_and_freq}) {
        const int32_t code = step(ps);
        if (code != 0) return txm_fail(code);
    }
    take_id_count(ps);
    size_analysis(ps);
    allocate_value_buffers(ps);
    if (!start_workspace(ps)) return 1;
    allocate_class_buffers(ps);
    describe_analysis_variables(ps);
    note_special_variables(ps);
    if (!bind_data_set(ps)) return txm_fail(kRcBadInput);
    if (!is_raw(ps)) return 0;
    return txm_open_utility_file(&ps->raw_ufile) ? 0 : txm_fail(kRcRejected);
}
