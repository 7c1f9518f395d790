// Option resolution (txm_resolve_options), the third statement phase of txm_main, run after
// the PROC statement has described DATA=. It takes the output data sets and TESTDATA= from the
// parsed statement, sets the remaining option flags and settles every conflict between the
// options and the input: what each kind of input can feed, METHOD and METRIC, the
// nonparametric K=, KPROP=, R= and KERNEL=, PRIORS, THRESHOLD=, SINGULAR=, POOL= and SLPOOL=,
// the listing options, NCAN= and CANPREFIX=. A conflict is reported with a message of
// catalogue 190; some end the run (0 to go on, 1 to end it), most drop or override an option.
// It also reads the ID variable and the marker characters and "Other" label of the
// classification listings, and last refuses the options whose phases are not built yet.
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "host/bridges.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "proc/class_node.h"
#include "driver/phases.h"
#include "proc/layouts.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "proc/txm_messages.h"

namespace {

// Messages of this phase (catalogue 190).
constexpr int32_t kMsgKpropWithK = 109;
constexpr int32_t kMsgCannotFeed = 150;
constexpr int32_t kMsgNeedsTestdata = 151;
constexpr int32_t kMsgTestOutWithout = 152;
constexpr int32_t kMsgNotForType = 153;
constexpr int32_t kMsgIgnoredWithout = 154;
constexpr int32_t kMsgSlpoolIgnored = 163;
constexpr int32_t kMsgSingularIgnored = 164;
constexpr int32_t kMsgNparNeedsRaw = 213;
constexpr int32_t kMsgNotPositive = 214;
constexpr int32_t kMsgOneOfKR = 215;
constexpr int32_t kMsgNeeds = 216;
constexpr int32_t kMsgNoEffect = 220;
constexpr int32_t kMsgNegative = 299;
constexpr int32_t kMsgPoolTestNpar = 303;
constexpr int32_t kMsgPoolIdentity = 304;
constexpr int32_t kMsgPoolNoKnn = 305;
constexpr int32_t kMsgMetricNormal = 306;
constexpr int32_t kMsgNoclassifyOutd = 313;
constexpr int32_t kMsgKWithType = 466;
constexpr int32_t kMsgRWithType = 467;
constexpr int32_t kMsgKNotStored = 468;
constexpr int32_t kMsgRNotStored = 469;
constexpr int32_t kMsgInvalidK = 904;
constexpr int32_t kMsgInvalidKprop = 953;
constexpr int32_t kMsgThresholdOne = 940;
constexpr int32_t kMsgRSquareOutOfRange = 930;

// Texts of the classification listings and their fallbacks.
constexpr int32_t kTextOtherOption = 129;
constexpr int32_t kTextMarkers[3] = {130, 131, 315};
constexpr char kMarkerFallbacks[3] = {'*', 'P', 'T'};
constexpr char kOtherFallback[] = "Other";
constexpr int32_t kOtherLabelWidth = 16;

constexpr double kDefaultSingular = 1e-8;
constexpr double kDefaultSlpool = 0.1;
constexpr char kDefaultPrefix[] = "Can";

// Flags of this phase from the option bytes.
constexpr OptionFlag kOptionFlags[] = {
    {kOptAnova, &ProcState::opt_anova},           {kOptManova, &ProcState::opt_manova},
    {kOptDistance, &ProcState::opt_distance},     {kOptCrossvalidate, &ProcState::opt_crossvalidate},
    {kOptPosterr, &ProcState::opt_posterr},       {kOptCanonical, &ProcState::opt_canonical},
    {kOptNoclassify, &ProcState::opt_noclassify}, {kOptPriorsEqual, &ProcState::opt_priors_equal},
    {kOptPriorsProp, &ProcState::opt_priors_prop},
};

// KERNEL= words set one bit of option byte 4; the first set bit wins in this order.
struct KernelBit {
    OptionBit bit;
    char letter;
};
constexpr KernelBit kKernelBits[] = {{kOptKernelUniform, 'U'},      {kOptKernelNormal, 'N'},
                                     {kOptKernelEpanechnikov, 'E'}, {kOptKernelBiweight, 'B'},
                                     {kOptKernelTriweight, 'T'}};

// An option flag with its keyword, for the messages that name it.
struct NamedFlag {
    const char* name;
    uint8_t ProcState::*flag;
};
// The 14 print flags, ANOVA, MANOVA and DISTANCE: no statistics come from calibration data.
constexpr NamedFlag kStatisticsFlags[] = {
    {"TSSCP", &ProcState::opt_tsscp},   {"WSSCP", &ProcState::opt_wsscp},     {"PSSCP", &ProcState::opt_psscp},
    {"BSSCP", &ProcState::opt_bsscp},   {"TCOV", &ProcState::opt_tcov},       {"WCOV", &ProcState::opt_wcov},
    {"PCOV", &ProcState::opt_pcov},     {"BCOV", &ProcState::opt_bcov},       {"TCORR", &ProcState::opt_tcorr},
    {"WCORR", &ProcState::opt_wcorr},   {"PCORR", &ProcState::opt_pcorr},     {"BCORR", &ProcState::opt_bcorr},
    {"SIMPLE", &ProcState::opt_simple}, {"STDMEAN", &ProcState::opt_stdmean}, {"ANOVA", &ProcState::opt_anova},
    {"MANOVA", &ProcState::opt_manova}, {"DISTANCE", &ProcState::opt_distance},
};
// The calibration-data listings: TYPE= data has no observations to list or hold out.
constexpr NamedFlag kCalibrationListFlags[] = {
    {"LIST", &ProcState::opt_list},
    {"LISTERR", &ProcState::opt_listerr},
    {"CROSSVALIDATE", &ProcState::opt_crossvalidate},
    {"CROSSLIST", &ProcState::opt_crosslist},
    {"CROSSLISTERR", &ProcState::opt_crosslisterr},
};
constexpr NamedFlag kTestListFlags[] = {
    {"TESTLIST", &ProcState::opt_testlist},
    {"TESTLISTERR", &ProcState::opt_testlisterr},
};

// An output data set option with its keyword.
struct NamedSet {
    const char* name;
    HostDataSet* ClassifyState::*set;
};

bool is_calibration(const ProcState* ps) { return ps->type_code < kTypeRaw; }
bool is_raw(const ProcState* ps) { return ps->type_code == kTypeRaw; }
int32_t type_len(const ProcState* ps) { return txm_field_len(ps->type_text, 8); }

// Message `number` with an option name and the DATA= TYPE as inserts.
void issue_with_type(int32_t number, const char* option) {
    const ProcState* ps = proc_state();
    host_msg_issue(kTxmCatalogue, number, option, type_len(ps), ps->type_text);
}

// Drops an output data set option after message `number` (option name, DATA= TYPE).
void drop_set(const NamedSet& s, int32_t number, bool with_type) {
    ClassifyState* cs = classify_state();
    if (cs->*s.set == nullptr) return;
    if (with_type) {
        issue_with_type(number, s.name);
    } else {
        host_msg_issue(kTxmCatalogue, number, s.name);
    }
    cs->*s.set = nullptr;
}

// ---- data sets ----

// The data set handles, the start of reading DATA=, the attributes of TESTDATA=.
void take_data_sets(ProcState* ps, ClassifyState* cs) {
    const StatementValues* v = txm_statement_values();
    cs->test_set = v->testdata.handle;
    cs->out_set = v->out.handle;
    cs->outcross_set = v->outcross.handle;
    cs->outstat_set = v->outstat.handle;
    cs->testout_set = v->testout.handle;
    cs->outd_set = v->outd.handle;
    cs->testoutd_set = v->testoutd.handle;
    if (cs->out_set != nullptr || cs->outcross_set != nullptr || cs->outd_set != nullptr) {
        void* scratch = nullptr;
        host_read_begin_copy(ps->data_set, &scratch);
    } else {
        host_read_begin(ps->data_set);
    }
    if (cs->test_set == nullptr) return;  // no attribute is asked of a data set not given
    host_ds_attr(cs->test_set, kDsAttrTypeGet, cs->test_type_text);
    host_ds_attr(cs->test_set, kDsAttrLibName, cs->test_name1);
    host_ds_attr(cs->test_set, kDsAttrMemName, cs->test_name2);
    txm_member_name(cs->test_set, cs->test_member);
    const int32_t length = txm_field_len(cs->test_type_text, 8);
    if (length > 0) host_msg_issue(kTxmCatalogue, kMsgUnknownType, length, cs->test_type_text, 8, "TESTDATA");
}

// Output data sets that the input cannot feed; 0 or the code that ends the run.
int32_t drop_unfed_outputs(const ProcState* ps, const ClassifyState* cs) {
    if (ps->type_code != kTypeRaw) {
        for (const NamedSet& s : {NamedSet{"OUT=", &ClassifyState::out_set},
                                  NamedSet{"OUTCROSS=", &ClassifyState::outcross_set},
                                  NamedSet{"OUTD=", &ClassifyState::outd_set}}) {
            drop_set(s, kMsgCannotFeed, true);
        }
    }
    if (is_calibration(ps)) {
        drop_set({"OUTSTAT=", &ClassifyState::outstat_set}, kMsgCannotFeed, true);
        if (cs->test_set == nullptr) {
            host_msg_issue(kTxmCatalogue, kMsgNeedsTestdata, type_len(ps), ps->type_text);
            return kRcBadInput;
        }
    }
    if (cs->test_set == nullptr) {
        drop_set({"TESTOUT=", &ClassifyState::testout_set}, kMsgTestOutWithout, false);
        drop_set({"TESTOUTD=", &ClassifyState::testoutd_set}, kMsgTestOutWithout, false);
    }
    if (is_calibration(ps)) drop_set({"TESTOUTD=", &ClassifyState::testoutd_set}, kMsgCannotFeed, true);
    return 0;
}

// ---- flags ----

// The remaining flags and what the input and NOPRINT leave of them.
void settle_flags(ProcState* ps, ClassifyState* cs) {
    const StatementValues* v = txm_statement_values();
    txm_take_option_flags(ps, kOptionFlags);
    if (v->ncan.given || v->canprefix.given) ps->opt_canonical = 1;
    if (is_calibration(ps)) {
        for (const NamedFlag& f : kStatisticsFlags) {
            if (ps->*f.flag) issue_with_type(kMsgNotForType, f.name);
        }
    }
    if (ps->type_code != kTypeRaw) {
        for (const NamedFlag& f : kCalibrationListFlags) {
            if (ps->*f.flag) issue_with_type(kMsgNotForType, f.name);
        }
    }
    if (cs->test_set == nullptr) {
        for (const NamedFlag& f : kTestListFlags) {
            if (ps->*f.flag) host_msg_issue(kTxmCatalogue, kMsgIgnoredWithout, f.name, "TESTDATA=");
        }
    }
    if (cs->outcross_set != nullptr || ps->opt_crosslist || ps->opt_crosslisterr) ps->opt_crossvalidate = 1;
    if (ps->opt_noclassify) drop_set({"OUTD=", &ClassifyState::outd_set}, kMsgNoclassifyOutd, false);
    ps->any_class_output = cs->out_set != nullptr || cs->outcross_set != nullptr || cs->outd_set != nullptr ||
                           cs->testout_set != nullptr || cs->testoutd_set != nullptr;
    if (ps->opt_noclassify && is_raw(ps)) {
        for (const NamedFlag& f :
             {NamedFlag{"LIST", &ProcState::opt_list}, NamedFlag{"LISTERR", &ProcState::opt_listerr}}) {
            if (!(ps->*f.flag)) continue;
            host_msg_issue(kTxmCatalogue, kMsgIgnoredWith, f.name, "NOCLASSIFY");
            ps->*f.flag = 0;
        }
    }
    if (ps->opt_noprint) {
        ps->opt_posterr = 0;
        if (is_raw(ps)) ps->opt_list = ps->opt_listerr = ps->opt_crosslist = ps->opt_crosslisterr = 0;
        if (cs->test_set != nullptr) ps->opt_testlist = ps->opt_testlisterr = 0;
    } else if (ps->opt_all) {
        ps->opt_posterr = 1;
    }
    if (txm_option_bit(kOptNosummary)) host_msg_issue(kTxmCatalogue, kMsgNoEffect, "NOSUMMARY");
    if (ps->type_code >= kTypeRaw) {
        if (ps->opt_noprint) {
            ps->opt_distance = ps->opt_anova = ps->opt_manova = 0;
        } else if (ps->opt_all) {
            ps->opt_distance = ps->opt_anova = ps->opt_manova = 1;
        }
    }
}

// ---- METHOD and the nonparametric parameters ----

bool keyword_is(const StatementKeyword& option, const char* word) {
    return option.given && std::memcmp(option.value, word, 8) == 0;
}

// The METRIC letter and the METHOD code.
void choose_metric_and_method(const ProcState* ps, ClassifyState* cs) {
    const StatementValues* v = txm_statement_values();
    if (ps->invoked_vicinous) {
        cs->metric = txm_option_bit(kOptIdentity) ? Metric::identity : Metric::full;
        cs->method = Method::npar;
        return;
    }
    cs->metric = keyword_is(v->metric, "DIAGONAL")   ? Metric::diagonal
                 : keyword_is(v->metric, "IDENTITY") ? Metric::identity
                                                     : Metric::full;
    if (v->method.given) {
        cs->method = keyword_is(v->method, "NORMAL  ") ? Method::normal
                     : keyword_is(v->method, "NPAR    ") ? Method::npar
                                                         : Method::none;  // the grammar delivers no other word
    } else {
        cs->method = v->k.given || v->r.given || v->kprop.given ? Method::npar : Method::normal;
    }
}

// METHOD=NORMAL takes none of the nonparametric options; 0 or the code to end with.
int32_t check_normal_method(ClassifyState* cs) {
    const StatementValues* v = txm_statement_values();
    cs->metric = Metric::full;
    if (v->metric.given) host_msg_issue(kTxmCatalogue, kMsgMetricNormal);
    struct Given {
        const char* name;
        bool given;
    };
    for (const Given& g : {Given{"KERNEL=", v->kernel.given != 0}, Given{"K=", v->k.given != 0},
                           Given{"KPROP=", v->kprop.given != 0}, Given{"R=", v->r.given != 0}}) {
        if (!g.given) continue;
        host_msg_issue(kTxmCatalogue, kMsgNeeds, g.name, "METHOD=NPAR");
        return kRcConflict;
    }
    return 0;
}

// K= must give at least one neighbour once truncated, and fit the neighbour count; a K= below
// 1 would otherwise turn into the KPROP= form with no KPROP= value.
bool valid_k(double k) { return k >= 1.0 && k < 2147483648.0; }

// METHOD=NPAR, its K=, KPROP=, R= and KERNEL=; 0 or the code that ends the run.
int32_t resolve_npar(ProcState* ps, ClassifyState* cs, NparState* np) {
    const StatementValues* v = txm_statement_values();
    const double missing = rt_host_missing();
    if (cs->outstat_set != nullptr) {
        if (v->k.given) host_msg_issue(kTxmCatalogue, kMsgKNotStored);
        if (v->r.given) host_msg_issue(kTxmCatalogue, kMsgRNotStored);
    }
    if (ps->type_code != kTypeRaw) {
        if (v->k.given) host_msg_issue(kTxmCatalogue, kMsgKWithType, type_len(ps), ps->type_text);
        if (v->r.given) host_msg_issue(kTxmCatalogue, kMsgRWithType, type_len(ps), ps->type_text);
        host_msg_issue(kTxmCatalogue, kMsgNparNeedsRaw, type_len(ps), ps->type_text);
        return kRcConflict;
    }
    if (v->kprop.given && (v->k.given || v->r.given)) {
        host_msg_issue(kTxmCatalogue, kMsgKpropWithK);
        return kRcConflict;
    }
    if (v->k.given || v->kprop.given) {
        ps->opt_knn = 1;
        ps->opt_kernel = 0;
        if (v->r.given) {
            host_msg_issue(kTxmCatalogue, kMsgOneOfKR);
            return kRcConflict;
        }
        if (v->kprop.given) {
            // As with K=, a value that names no number of neighbours is refused.
            if (!(v->kprop.value >= 0.0)) {
                host_msg_issue(kTxmCatalogue, kMsgInvalidKprop, v->kprop.value);
                return kRcInvalidValue;
            }
            np->kprop = v->kprop.value;
            txm_set_neighbour_count(0);
        } else {
            if (!valid_k(v->k.value)) {
                host_msg_issue(kTxmCatalogue, kMsgInvalidK, v->k.value);
                return kRcInvalidValue;
            }
            txm_set_neighbour_count(static_cast<int32_t>(std::trunc(v->k.value)));
            np->kprop = missing;
        }
    } else if (ps->invoked_vicinous) {
        ps->opt_knn = 1;
        txm_set_neighbour_count(1);
    } else if (v->r.given) {
        ps->opt_kernel = 1;
        np->r = v->r.value;
        if (!(np->r > 0.0)) {
            host_msg_issue(kTxmCatalogue, kMsgNotPositive, "R=");
            return kRcInvalidValue;
        }
        np->r2 = np->r * np->r;
        if (!std::isnormal(np->r2)) {  // the kernels divide by R squared
            host_msg_issue(kTxmCatalogue, kMsgRSquareOutOfRange, np->r);
            return kRcInvalidValue;
        }
        ps->opt_knn = 0;
        np->kernel = 'U';
        for (const KernelBit& b : kKernelBits) {
            if (!txm_option_bit(b.bit)) continue;
            np->kernel = b.letter;
            break;
        }
    } else {
        host_msg_issue(kTxmCatalogue, kMsgOneOfKR);
        return kRcConflict;
    }
    if (v->kernel.given && !v->r.given) {
        host_msg_issue(kTxmCatalogue, kMsgNeeds, "KERNEL=", "R=");
        return kRcConflict;
    }
    if (is_raw(ps) && ps->opt_knn && np->k == 1 && !ps->opt_noclassify) {
        host_msg_issue(kTxmCatalogue, kMsgOwnNeighbour);
        host_msg_issue(kTxmCatalogue, kMsgCrossvalidateK1);
    }
    return 0;
}

// ---- priors, tolerances and pooling ----

// The PRIORS kind, THRESHOLD= and SINGULAR=; 0 or the code to end with.
int32_t resolve_priors_and_tolerances(ProcState* ps, ClassifyState* cs) {
    const StatementValues* v = txm_statement_values();
    if (ps->opt_priors_equal || ps->opt_priors_prop) {
        ps->opt_priors_list = 0;
    } else if (v->priors.given) {
        ps->opt_priors_list = 1;
    }
    if (is_calibration(ps) && (ps->opt_priors_equal || ps->opt_priors_prop || ps->opt_priors_list)) {
        issue_with_type(kMsgIgnoredWithType, "PRIORS");
    }
    if (ps->type_code >= kTypeRaw && !ps->opt_priors_prop && !ps->opt_priors_list) ps->opt_priors_equal = 1;
    cs->threshold = v->threshold.given ? v->threshold.value : 0.0;
    // An observation is classified only when its largest posterior is above the threshold,
    // and no posterior is above 1: from 1 on, every observation would go to Other.
    if (cs->threshold >= 1.0) host_msg_issue(kTxmCatalogue, kMsgThresholdOne, cs->threshold);
    ps->singular = v->singular.given ? v->singular.value : kDefaultSingular;
    if (v->singular.given && !(ps->singular > 0.0)) {  // a zero tolerance gives infinite inverses
        host_msg_issue(kTxmCatalogue, kMsgNotPositive, "SINGULAR=");
        return kRcInvalidValue;
    }
    if (v->singular.given && is_calibration(ps)) {
        host_msg_issue(kTxmCatalogue, kMsgSingularIgnored, type_len(ps), ps->type_text);
    }
    return 0;
}

// POOL= and SLPOOL=; 0 or the code that ends the run.
int32_t resolve_pool(ProcState* ps, ClassifyState* cs) {
    const StatementValues* v = txm_statement_values();
    if (is_calibration(ps)) {
        if (v->pool.given) issue_with_type(kMsgNotForType, "POOL=");
        ps->pool_code = ps->type_code == kTypeLinear ? 1 : ps->type_code == kTypeQuad ? -1 : 0;
    } else if (!v->pool.given) {
        ps->pool_code = 1;
    } else if (cs->metric == Metric::identity) {
        host_msg_issue(kTxmCatalogue, kMsgPoolIdentity);
        ps->pool_code = 1;
    } else if (keyword_is(v->pool, "YES     ")) {
        ps->pool_code = 1;
    } else if (keyword_is(v->pool, "NO      ")) {
        ps->pool_code = -1;
        if (cs->method == Method::npar && ps->opt_knn) {
            host_msg_issue(kTxmCatalogue, kMsgPoolNoKnn);
            ps->pool_code = 1;
        }
    } else {
        ps->pool_code = 0;
        if (cs->method == Method::npar) {
            host_msg_issue(kTxmCatalogue, kMsgPoolTestNpar);
            return kRcConflict;
        }
    }
    if (ps->pool_code == kPoolTest && ps->type_code >= kTypeRaw) {
        cs->slpool = v->slpool.given ? v->slpool.value : kDefaultSlpool;
    } else if (v->slpool.given) {
        host_msg_issue(kTxmCatalogue, kMsgSlpoolIgnored);
    }
    return 0;
}

// ---- ID, canonical options, buffers and listing texts ----

// The ID variable of the listings; false when the host rejects it.
bool take_id_variable(const ProcState* ps, ClassifyState* cs) {
    if (ps->id_count <= 0) return true;
    cs->id_num = txm_statement_values()->id.numbers[0];
    if (host_varnum_check(ps->data_set, 'F', &cs->id_num, 1) != 0) return false;
    HostVarDesc d{};
    host_var_info(ps->data_set, cs->id_num, &d);
    cs->id_type = d.type;
    const bool formatted = d.type == kVarCharacter || d.format_name_len > 0 || d.informat_name_len > 0;
    cs->id_width = formatted ? d.formatted_width : kUnformattedIdWidth;
    cs->id_just = d.right_just;
    return true;
}

// NCAN= and CANPREFIX=; 0 or the code that ends the run.
int32_t resolve_canonical(const ProcState* ps, ClassifyState* cs) {
    const StatementValues* v = txm_statement_values();
    cs->ncan_given = v->ncan.given ? 1 : 0;
    cs->ncan = ps->nvar;
    if (v->ncan.given) {
        const double ncan = std::trunc(v->ncan.value);  // compared before the cast: it may be huge
        if (ncan < 0.0) {
            host_msg_issue(kTxmCatalogue, kMsgNegative, "NCAN=");
            return kRcInvalidValue;
        }
        if (ncan < ps->nvar) cs->ncan = static_cast<int32_t>(ncan);
    }
    std::memset(cs->canon_prefix, ' ', kNameWidth);
    const StatementName& prefix = v->canprefix;
    if (prefix.given && prefix.text != nullptr && prefix.length > 0) {
        cs->canon_prefix_len = rt_copy_pad(prefix.text, prefix.length, cs->canon_prefix, kNameWidth);
    } else {
        cs->canon_prefix_len = rt_copy_pad(kDefaultPrefix, 3, cs->canon_prefix, kNameWidth);
    }
    if (is_calibration(ps) && ps->opt_canonical) {
        issue_with_type(kMsgNotForType, "CANONICAL");
        return kRcConflict;
    }
    return 0;
}

// The buffers of the later phases.
void allocate_buffers(ProcState* ps, ClassifyState* cs) {
    const int32_t p = ps->nvar;
    cs->work_vec = txm_main_array<double>(p);
    if (ps->opt_anova) {
        ps->between_std = txm_main_array<double>(p);
        ps->rsquare = txm_main_array<double>(p);
    }
    if (ps->opt_manova || ps->opt_canonical) cs->canon_raw_coef = txm_main_array<double>(static_cast<int64_t>(p) * p);
    ps->class_fmt_buf2 = txm_main_array<char>(ps->class_fmt_width);
}

// The marker characters and the "Other" label of the classification listings.
void read_listing_texts(ClassifyPass* pass) {
    const char* text = nullptr;
    int32_t length = 0;
    for (int i = 0; i < 3; ++i) {
        const bool found = host_xkread(kTxmCatalogue, kTextMarkers[i], &text, &length) == 0 && length > 0;
        pass->marker_chars[i] = found ? text[0] : kMarkerFallbacks[i];
    }
    if (host_xkread(kTxmCatalogue, kTextOtherOption, &text, &length) != 0 || text == nullptr) {
        text = kOtherFallback;
        length = static_cast<int32_t>(std::strlen(kOtherFallback));
    }
    rt_copy_pad(text, length, pass->other_label, kOtherLabelWidth);
    pass->other_label_len = rt_imin(length, kOtherLabelWidth);
}

}  // namespace

int32_t txm_resolve_options() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    NparState* np = npar_state();
    take_data_sets(ps, cs);
    if (const int32_t code = drop_unfed_outputs(ps, cs); code != 0) return txm_fail(code);
    settle_flags(ps, cs);
    choose_metric_and_method(ps, cs);
    np->kprop = rt_host_missing();
    switch (cs->method) {
    case Method::normal:
        if (const int32_t code = check_normal_method(cs); code != 0) return txm_fail(code);
        break;
    case Method::npar:
        if (const int32_t code = resolve_npar(ps, cs, np); code != 0) return txm_fail(code);
        break;
    case Method::none: break;
    }
    if (const int32_t code = resolve_priors_and_tolerances(ps, cs); code != 0) return txm_fail(code);
    if (const int32_t code = resolve_pool(ps, cs); code != 0) return txm_fail(code);
    if (!take_id_variable(ps, cs)) return txm_fail(kRcRejected);
    ps->node_key_offset = kClassNodeKeyOffset;
    if (const int32_t code = resolve_canonical(ps, cs); code != 0) return txm_fail(code);
    allocate_buffers(ps, cs);
    read_listing_texts(classify_pass());
    return 0;
}
