// Placeholders for the phase routines that are not built yet. A placeholder never pretends to
// have done its work: it issues note 900 of the procedure's catalogue with its own name,
// raises the return code to 2000 and returns 1, so a run that reaches it stops with 2000
// instead of printing wrong or missing results. Each placeholder is one small function;
// delete it when its real routine is written.
#include "classify/classify_obs.h"
#include "host/bridges.h"
#include "proc/phases.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kMsgNotAvailable = 900;

int32_t not_available(const char* phase) {
    host_msg_issue(kTxmCatalogue, kMsgNotAvailable, phase);
    txm_raise_rc(kRcConflict);
    return 1;
}

}  // namespace

int32_t txm_npar_build_pooled() { return not_available("txm_npar_build_pooled"); }
int32_t txm_npar_build_by_class() { return not_available("txm_npar_build_by_class"); }
void txm_npar_release() { not_available("txm_npar_release"); }

int32_t txm_posterior_error_tables(HostDataSet*, char) { return not_available("txm_posterior_error_tables"); }

// The nonparametric estimators of the classification passes.
int32_t txm_knn_density(char, int32_t*) { return not_available("txm_knn_density"); }
int32_t txm_kernel_normal_pooled(char, int32_t*) { return not_available("txm_kernel_normal_pooled"); }
int32_t txm_kernel_normal_by_class(char, int32_t*) { return not_available("txm_kernel_normal_by_class"); }
int32_t txm_kernel_density(char, int32_t, int32_t*) { return not_available("txm_kernel_density"); }

