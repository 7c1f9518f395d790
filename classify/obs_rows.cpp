// The rows a classification pass writes (see classify/obs_rows.h).
#include "classify/obs_rows.h"

#include <cstring>

#include "classify/pass_pool.h"
#include "host/bridges.h"
#include "host/dataio.h"
#include "host/rt_math.h"
#include "proc/class_node.h"
#include "proc/procstate.h"

namespace {

// Per-level values of the output data sets from the per-class ones (levels absent from the
// group are missing).
void level_values(double* levels, const double* classes, bool missing_all) {
    const ProcState* ps = proc_state();
    const ClassifyState* cs = classify_state();
    const ClassifyState& classify = classify_settings();
    const double missing = rt_host_missing();
    const int32_t c = ps->nclasses;
    // When every level is a class of the group, class index i is copied straight to level i.
    if (classify.nlevels == c && !missing_all) {
        std::memcpy(levels, classes, sizeof(double) * static_cast<size_t>(c));
        return;
    }
    // Otherwise every level starts missing, and class_level_map places each class at its level.
    // For example, nlevels 4 and c 3 with map {0,2,3} give {v0, missing, v1, v2}; missing_all
    // leaves every level missing.
    for (int32_t l = 0; l < classify.nlevels; ++l) levels[l] = missing;
    if (missing_all) return;
    for (int32_t i = 0; i < c; ++i) levels[cs->class_level_map[i]] = classes[i];
}

// _INTO_ in `into` (a double for a numeric CLASS, else class_len characters): the chosen
// class's value, or missing (blanks) for Other.
void lay_out_into(uint8_t* into, int32_t k) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const ClassifyPass* pass = classify_pass();
    if (settings.class_type == kVarNumeric) {
        // A numeric CLASS takes the value by index from class_num_values; k == nclasses (Other)
        // gives the host's missing value.
        const double value = k < ps->nclasses ? pass->class_num_values[k] : rt_host_missing();
        std::memcpy(into, &value, sizeof value);
        return;
    }
    std::memset(into, ' ', static_cast<size_t>(settings.class_len));
    // For a character CLASS, Other keeps the blanks; otherwise the class list is walked for the
    // node of index k and its raw value is copied.
    if (k >= ps->nclasses) return;
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (node->class_index == k) std::memcpy(into, node->raw_value, static_cast<size_t>(settings.class_len));
    }
}

}  // namespace

RowDescription txm_first_row() { return txm_row_description(false, true); }

RowTargets txm_bound_targets(const RowDescription& row) {
    RowTargets to{};
    // Only the first nruns entries are set; the rest stay null from the value-initialisation.
    for (int32_t i = 0; i < row.nruns; ++i) to.at[i] = row.runs[i].buffer;
    return to;
}

void txm_lay_out_row(const RowDescription& row, const RowTargets& to, int32_t k, const double* class_values,
                     const double* x, double* work) {
    // A negative k marks an observation with a missing analysis value: its canonical scores and
    // levels are all missing, and _INTO_ is laid out as Other (index nclasses).
    const bool missing_row = k < 0;
    for (int32_t i = 0; i < row.nruns; ++i) {
        auto* values = reinterpret_cast<double*>(to.at[i]);
        switch (row.runs[i].part) {
        case RowPart::canonical_scores:
            if (missing_row) {
                for (int32_t j = 0; j < row.runs[i].count; ++j) values[j] = rt_host_missing();
            } else {
                // Scores come from x through `work`, so a row whose description has a
                // canonical-score run needs both to be non-null.
                txm_canonical_scores_of(x, work, values);
            }
            break;
        case RowPart::level_values: level_values(values, class_values, missing_row); break;
        case RowPart::into: lay_out_into(to.at[i], missing_row ? proc_state()->nclasses : k); break;
        }
    }
}

void txm_write_rows(int32_t k) {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    const ClassifyPass* pass = classify_pass();
    // Each output set is written only when the pass bound a layout for it; cross-validation never
    // binds a second one.
    if (pass->out1_layout != nullptr) {
        const RowDescription row = txm_first_row();
        txm_lay_out_row(row, txm_bound_targets(row), k, cs->class_posteriors, ps->obs_values,
                        txm_scored_observation());
        ds_write_row(pass->out1_set, pass->out1_layout);
    }
    if (pass->out2_layout != nullptr) {
        const RowDescription row = txm_row_description(true, true);
        // The row of densities is given null x and work, so its description must have no
        // canonical-score run.
        txm_lay_out_row(row, txm_bound_targets(row), k, cs->class_densities, nullptr, nullptr);
        ds_write_row(pass->out2_set, pass->out2_layout);
    }
}
