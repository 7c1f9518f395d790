// Options that are refused for now. Rather than run to empty or wrong output, a step that asks
// for one of them is refused, after option resolution has settled the flags (so an option that
// NOPRINT switches off is judged as it will act): an error message, return code 2000, and the
// run ends. What is left is ALL, every table at once; delete its check when ALL is lifted.
#include "host/bridges.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kMsgNotAvailable = 901;  // (what, what to change)

}  // namespace

int32_t txm_refuse_unbuilt_options() {
    if (!proc_state()->opt_all) return 0;
    host_msg_issue(kTxmCatalogue, kMsgNotAvailable, "ALL", "ask for the tables you need one by one");
    return txm_fail(kRcConflict);
}
