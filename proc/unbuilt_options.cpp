// Options whose phases are not built yet. Rather than run to empty or wrong output, a step
// that asks for one of them is refused, after option resolution has settled the flags (so an
// option that ALL or NOPRINT switches on or off is judged as it will act): one error message
// per refused option, return code 2000, and the run ends.
//
// Each refusal is one line of `kUnbuilt` (or the TYPE check below it): delete the line when
// the option's phase lands.
#include "host/bridges.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kMsgNotAvailable = 901;      // (what, what to change)
constexpr int32_t kMsgTypeNotAvailable = 902;  // (DATA= TYPE)

struct Unbuilt {
    bool (*asked)(const ProcState* ps, const ClassifyState* cs);
    const char* what;
    const char* change;
};

constexpr Unbuilt kUnbuilt[] = {
    {[](const ProcState* ps, const ClassifyState*) { return ps->invoked_vicinous != 0; }, "PROC VICINOUS",
     "use PROC TAXOMAP with METHOD=NORMAL"},
    {[](const ProcState* ps, const ClassifyState* cs) { return !ps->invoked_vicinous && cs->method == kMethodNpar; },
     "METHOD=NPAR", "remove METHOD=NPAR, K=, KPROP=, R= and KERNEL= to use METHOD=NORMAL"},
    {[](const ProcState* ps, const ClassifyState*) { return ps->opt_canonical != 0; }, "CANONICAL",
     "remove CANONICAL, NCAN= and CANPREFIX="},
    {[](const ProcState* ps, const ClassifyState*) { return ps->opt_manova != 0; }, "MANOVA",
     "remove MANOVA (ALL asks for it too)"},
    {[](const ProcState* ps, const ClassifyState*) { return ps->opt_posterr != 0; }, "POSTERR",
     "remove POSTERR (ALL asks for it too)"},
    {[](const ProcState* ps, const ClassifyState*) { return ps->corr_wanted != 0; }, "The correlation tables",
     "remove TCORR, WCORR, PCORR, BCORR and ALL"},
    {[](const ProcState* ps, const ClassifyState*) { return ps->opt_simple != 0; }, "SIMPLE",
     "remove SIMPLE (ALL asks for it too)"},
    {[](const ProcState* ps, const ClassifyState*) { return ps->opt_anova != 0; }, "ANOVA",
     "remove ANOVA (ALL asks for it too)"},
    {[](const ProcState* ps, const ClassifyState*) { return ps->opt_stdmean != 0; }, "STDMEAN",
     "remove STDMEAN (ALL asks for it too)"},
};

}  // namespace

int32_t txm_refuse_unbuilt_options() {
    const ProcState* ps = proc_state();
    const ClassifyState* cs = classify_state();
    bool refused = false;
    for (const Unbuilt& u : kUnbuilt) {
        if (!u.asked(ps, cs)) continue;
        host_msg_issue(kTxmCatalogue, kMsgNotAvailable, u.what, u.change);
        refused = true;
    }
    if (ps->type_code != kTypeRaw) {
        host_msg_issue(kTxmCatalogue, kMsgTypeNotAvailable, txm_field_len(ps->type_text, 8), ps->type_text);
        refused = true;
    }
    return refused ? txm_fail(kRcConflict) : 0;
}
