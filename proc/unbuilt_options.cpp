// Options whose phases are not built yet. Rather than run to empty or wrong output, a step
// that asks for one of them is refused, after option resolution has settled the flags (so an
// option that ALL or NOPRINT switches on or off is judged as it will act): one error message
// per refused option, return code 2000, and the run ends.
//
// Each refusal is one line of `kUnbuilt`, or the ALL check of
// txm_refuse_unbuilt_options: delete it when the option's phase lands (the ALL check when the
// last of the entries that ALL asks for is gone).
#include "host/bridges.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kMsgNotAvailable = 901;      // (what, what to change)

struct Unbuilt {
    bool (*asked)(const ProcState* ps, const ClassifyState* cs);
    bool set_by_all;  // ALL asks for it: one message for ALL stands for these
    const char* what;
    const char* change;
};

constexpr Unbuilt kUnbuilt[] = {
    {[](const ProcState* ps, const ClassifyState*) { return ps->invoked_vicinous != 0; }, false, "PROC VICINOUS",
     "use PROC TAXOMAP with METHOD=NORMAL"},
    {[](const ProcState* ps, const ClassifyState* cs) { return !ps->invoked_vicinous && cs->method == kMethodNpar; },
     false, "METHOD=NPAR", "remove METHOD=NPAR, K=, KPROP=, R= and KERNEL= to use METHOD=NORMAL"},
    {[](const ProcState* ps, const ClassifyState*) { return ps->opt_posterr != 0; }, true, "POSTERR", "remove POSTERR"},
};

}  // namespace

int32_t txm_refuse_unbuilt_options() {
    const ProcState* ps = proc_state();
    const ClassifyState* cs = classify_state();
    bool refused = false;
    if (ps->opt_all) {  // ALL asks for POSTERR, which is not built yet
        host_msg_issue(kTxmCatalogue, kMsgNotAvailable, "ALL", "ask for the tables you need one by one");
        refused = true;
    }
    for (const Unbuilt& u : kUnbuilt) {
        if (!u.asked(ps, cs) || (u.set_by_all && ps->opt_all)) continue;
        host_msg_issue(kTxmCatalogue, kMsgNotAvailable, u.what, u.change);
        refused = true;
    }
    return refused ? txm_fail(kRcConflict) : 0;
}
