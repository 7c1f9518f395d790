// The work-area hook, the return-code writer, the writers of the shared decisions and the
// variable names shared by every phase of the procedure.
#include "proc/procstate.h"

#include <cmath>

#include "host/rt_text.h"
#include "matrix/zma.h"

// Every accessor in procstate.h reads this slot, so it has to be set before any of them is called.
void proc_attach_work_area(ProcWorkArea* area) { host_context->step->link->invocation->work_area = area; }

// A lower code leaves the stored one alone: raising to 4 and then to 1 keeps 4 and returns 4.
int32_t txm_raise_rc(int32_t code) {
    ProcState* state = proc_state();
    if (code > state->return_code) state->return_code = code;
    return state->return_code;
}

// kUndecided clears both flags, and the two flags are never both 1.
void txm_set_pooling(TxmPooling choice) {
    ProcState* ps = proc_state();
    ps->pooled = choice == TxmPooling::kPooled ? 1 : 0;
    ps->not_pooled = choice == TxmPooling::kWithinClass ? 1 : 0;
}

void txm_set_neighbour_count(int32_t k) { npar_state()->k = k; }

void txm_set_class_list(ClassNode* head) { proc_state()->class_list = head; }

ClassNode** txm_class_list_link() { return &proc_state()->class_list; }

// The next free number becomes zmanum's result plus one, so that result, not the stored value,
// sets where numbering resumes.
int32_t txm_take_matrix_number() {
    ProcState* ps = proc_state();
    const int32_t number = zmanum(ps->next_matrix_number);
    ps->next_matrix_number = number + 1;
    return number;
}

void txm_restart_matrix_numbers(int32_t next) { proc_state()->next_matrix_number = next; }

// Names lie end to end, i counting from 0: with width 8, i = 2 starts at byte 16.
const char* txm_var_name(int32_t i, int32_t* stripped) {
    const ProcState* ps = proc_state();
    const char* name = ps->var_names + static_cast<ptrdiff_t>(i) * ps->var_name_width;
    *stripped = rt_strip_len(name, ps->var_name_width);
    return name;
}

// Example: n = 100, w = 25 gives 10 / 5 = 2.
double txm_weight_norm(double n, double w) {
    // Two roots rather than the root of n / w, which could overflow.
    return w > 0.0 && n > 0.0 ? std::sqrt(n) / std::sqrt(w) : 1.0;
}

double txm_group_weight_norm() {
    const ProcState* ps = proc_state();
    return txm_weight_norm(ps->freq_used, ps->weight_used);
}

// A scaled variable's deviation is 1 in stored units, so only the factor remains; a null
// std_scaled treats every variable as unscaled.
double txm_stored_deviation(int32_t i) {
    const ProcState* ps = proc_state();
    const double norm = txm_group_weight_norm();
    return ps->std_scaled != nullptr && ps->std_scaled[i] ? norm : ps->total_std[i] * norm;
}
