// The pooled linear functions of every class (proc/linear_functions.h). Runs once per BY group
// with a pooled criterion; it only reads the records and writes ClassifyState.
#include "proc/linear_functions.h"

#include "host/rt_math.h"
#include "host/rt_text.h"
#include "proc/class_node.h"
#include "proc/cov_inverse.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

// When the data are standardized, node->means are centred on the total mean (and divided by
// total_std where std_scaled is set), so the total mean is added back in the same units. For
// example, a class mean of 0.2 with total mean 10 and total_std 5 on a scaled variable gives 0.2 +
// 10 / 5 = 2.2. A result within kTxmEpsilon times the stored deviation is returned as exactly 0.
double txm_uncentred_mean(const ClassNode* node, int32_t j) {
    const ProcState* ps = proc_state();
    double m = node->means[j];
    if (ps->standardized) m += ps->std_scaled[j] ? ps->total_means[j] / ps->total_std[j] : ps->total_means[j];
    return rt_fabs(m) <= kTxmEpsilon * txm_stored_deviation(j) ? 0.0 : m;
}

double txm_centred_mean(const ClassNode* node, int32_t j) {
    const ProcState* ps = proc_state();
    // Unstandardized data keep the class means uncentred, so the total mean is subtracted here
    // instead.
    return ps->standardized ? node->means[j] : node->means[j] - ps->total_means[j];
}

void txm_coefficients_to_data_units(double* b) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    // Only raw data were scaled, so only raw data need the coefficients converted back.
    if (settings.type_code != kTypeRaw) return;
    for (int32_t j = 0; j < settings.nvar; ++j) {
        // A score b'x taken on values divided by s equals (b/s)'x on the data's values, so each
        // scaled coefficient is divided by that variable's total_std.
        if (ps->std_scaled[j]) b[j] /= ps->total_std[j];
    }
}

void txm_linear_functions(double* work) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const int32_t p = settings.nvar;
    // The first loop fills work with one row of p uncentred means per class, placed by
    // class_index. The packed product then gives every class its coefficients S^-1 m in one call.
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        double* m = work + static_cast<ptrdiff_t>(node->class_index) * p;
        for (int32_t j = 0; j < p; ++j) m[j] = txm_uncentred_mean(node, j);
    }
    txm_packed_product(ps->pooled_inverse_matrix, work, cs->lin_coef, p, ps->nclasses, 's');
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        const int32_t k = node->class_index;
        const double* m = work + static_cast<ptrdiff_t>(k) * p;
        double* b = cs->lin_coef + static_cast<ptrdiff_t>(k) * p;
        if (!settings.opt_priors_equal) cs->lin_const[k] = node->log_prior;
        // A missing constant, such as a missing log prior, stays missing and gets no -m'b/2 term.
        if (!rt_is_missing(cs->lin_const[k])) {
            double sum = 0;
            for (int32_t j = 0; j < p; ++j) {
                // A zero mean, including one zeroed by the tolerance, adds nothing, so its term is
                // skipped, and 0 times an infinite coefficient cannot turn the sum into NaN.
                if (m[j] != 0.0) sum += m[j] * b[j];
            }
            cs->lin_const[k] -= 0.5 * sum;
        }
        // This runs after the constant is formed, because m'b needs b and m in the same stored
        // units.
        txm_coefficients_to_data_units(b);
    }
}
