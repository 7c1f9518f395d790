// Dispatch of the data pass by DATA= TYPE, and the preparations that follow it
// (proc/data_pass.h).
#include "proc/data_pass.h"

#include "host/bridges.h"
#include "host/dataio.h"
#include "host/rt_text.h"
#include "matrix/zma.h"
#include "proc/calib_readers.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "proc/sscp_pass.h"
#include "proc/stat_readers.h"

namespace {

constexpr int32_t kMsgNegativePooledVariance = 196;
constexpr double kNegativeVarianceBound = -2.2250738585072014e-302;
constexpr int32_t kTestByWhole = 2;

}

// The BY values of the group's first observation, for the test-data output data sets.
void keep_by_values() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    host_ds_reposition(ps->data_set, 'B');
    ds_read_next(ps->data_set);
    for (int32_t i = 0; i < ps->by_count; ++i) {
        const int32_t number = ps->by_numbers[i];
        if (cs->by_types[i] == kVarNumeric) {
            host_obs_get_num(ps->data_set, number, &cs->by_num_values[i]);
        } else {
            const int32_t offset = cs->by_char_offsets[i];
            host_obs_get_char(ps->data_set, number, cs->by_char_offsets[i + 1] - offset, cs->by_char_values + offset);
        }
    }
}

}  // namespace

int32_t txm_check_pooled_variances() {
    const ProcState* ps = proc_state();
    if (ps->psscp_kind == 0) return 0;
    zmakey(ps->psscp_matrix, 'l');
    const double* a = zmaread(ps->psscp_matrix);
    bool negative = false;
    for (int32_t i = 0; i < ps->nvar && a != nullptr; ++i) negative = negative || a[i * (i + 3) / 2] < kNegativeVarianceBound;
    zmakey(ps->psscp_matrix, 'p');
    if (!negative) return 0;
    host_msg_issue(kTxmCatalogue, kMsgNegativePooledVariance, rt_strip_len(ps->type_text, 8), ps->type_text);
    txm_raise_rc(kRcBadData);
    return 1;
}

int32_t txm_data_pass() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    ps->pooled = ps->pool_code == 1 ? 1 : 0;
    ps->not_pooled = ps->pool_code == -1 ? 1 : 0;
    if (read_group() != 0) return 1;
    if (ps->type_code >= 0) cs->ncan_kept = cs->ncan_given ? cs->ncan : rt_imin(ps->nclasses - 1, cs->ncan);
    if (cs->test_by_mode == kTestByWhole && (cs->testout_set != nullptr || cs->testoutd_set != nullptr))
        keep_by_values();
    return 0;
}
