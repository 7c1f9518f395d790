// Dispatch of the data pass by DATA= TYPE, and the preparations that follow it
// (proc/data_pass.h).
#include "proc/data_pass.h"

#include "host/bridges.h"
#include "host/dataio.h"
#include "host/rt_text.h"
#include "proc/calib_readers.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"
#include "proc/sscp_pass.h"
#include "proc/stat_readers.h"

namespace {

constexpr int32_t kTestByWhole = 2;

// The reader of the DATA= TYPE; 1 when the group ends. Of a pair, the second runs only when
// the first succeeded.
int32_t read_group() {
    switch (proc_settings().type_code) {
        case kTypeRaw:
            return txm_raw_sscp_pass() != 0 || txm_check_pooled_variances() != 0 ? 1 : 0;
        case kTypeLinear:
        case kTypeQuad:
        case kTypeMixed:
            return txm_read_function_rows() != 0 ? 1 : 0;
        case kTypeDiscal:
            return txm_read_discal_rows() != 0 || txm_check_discal() != 0 ? 1 : 0;
        default:
            return txm_read_sscp_rows() != 0 || txm_finish_sscp_input() != 0 ? 1 : 0;
    }
}

// The BY values of the group's first observation, for the test-data output data sets.
void keep_by_values() {
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    host_ds_reposition(settings.data_set, 'B');
    ds_read_next(settings.data_set);
    for (int32_t i = 0; i < settings.by_count; ++i) {
        const int32_t number = settings.by_numbers[i];
        if (cs->by_types[i] == kVarNumeric) {
            host_obs_get_num(settings.data_set, number, &cs->by_num_values[i]);
        } else {
            const int32_t offset = cs->by_char_offsets[i];
            host_obs_get_char(settings.data_set, number, cs->by_char_offsets[i + 1] - offset,
                              cs->by_char_values + offset);
        }
    }
}

}  // namespace

int32_t txm_data_pass() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    txm_set_pooling(settings.pool_code == kPoolYes  ? TxmPooling::kPooled
                    : settings.pool_code == kPoolNo ? TxmPooling::kWithinClass
                                                    : TxmPooling::kUndecided);
    if (read_group() != 0) return 1;
    // Never more canonical variables than classes less one, NCAN= or not: those beyond would
    // come from eigenvectors of zero eigenvalues (the canonical eigen step also caps them at
    // the variables left after a deficiency). Calibration data have no canonical analysis.
    if (settings.type_code >= kTypeRaw) cs->ncan_kept = rt_imax(0, rt_imin(ps->nclasses - 1, classify.ncan));
    if (classify.test_by_mode == kTestByWhole && (classify.testout_set != nullptr || classify.testoutd_set != nullptr))
        keep_by_values();
    return 0;
}
