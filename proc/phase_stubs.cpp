// Placeholders for the phase routines that are not built yet. A placeholder never pretends to
// have done its work: it issues note 900 of the procedure's catalogue with its own name,
// raises the return code to 2000 and returns 1, so a run that reaches it stops with 2000
// instead of printing wrong or missing results. Each placeholder is one small function;
// delete it when its real routine is written.
#include "host/bridges.h"
#include "proc/phases.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kCatalogue = 190;
constexpr int32_t kMsgNotAvailable = 900;
constexpr int32_t kRcNotAvailable = 2000;

int32_t not_available(const char* phase) {
    host_msg_issue(kCatalogue, kMsgNotAvailable, phase);
    txm_raise_rc(kRcNotAvailable);
    return 1;
}

}  // namespace

int32_t txm_anova_table() { return not_available("txm_anova_table"); }
int32_t txm_canonical_eigen() { return not_available("txm_canonical_eigen"); }
int32_t txm_manova_table() { return not_available("txm_manova_table"); }
int32_t txm_canonical_tables() { return not_available("txm_canonical_tables"); }

