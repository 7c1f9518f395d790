// Access to the procedure's records from anywhere in the module. The records are never
// passed as arguments: each routine finds them through the stored host context, along the
// chain HostContext -> HostStep -> link -> HostInvocation -> work area. The main routine
// hooks the work area in before anything else runs.
#pragma once

#include <cstdint>

#include "host/globals.h"
#include "proc/records.h"

// The work area of the running invocation.
inline ProcWorkArea* proc_work_area() {
    return static_cast<ProcWorkArea*>(host_context->step->link->invocation->work_area);
}
inline ProcState* proc_state() { return proc_work_area()->proc_state; }
inline ClassifyState* classify_state() { return proc_work_area()->classify_state; }
inline ClassifyPass* classify_pass() { return proc_work_area()->classify_pass; }
inline NparState* npar_state() { return proc_work_area()->npar_state; }

// Hooks `area` into the invocation's work-area slot.
void proc_attach_work_area(ProcWorkArea* area);

// Raises the procedure's return code to at least `code` (it never goes down) and returns
// the new value.
int32_t txm_raise_rc(int32_t code);

// The relative tolerance of the procedure's numerical tests (1000 x 2^-53).
inline constexpr double kTxmEpsilon = 1.110223024625157e-13;

// sqrt(n / w), which takes a standard deviation of data weighted with the total weight w over
// the frequency n to the weight-normalised one: a common factor of all the weights scales the
// variances by itself and leaves the means alone, so the tolerance tests that set a deviation
// against a mean compare the normalised one. 1 when w is not a positive number.
double txm_weight_norm(double n, double w);

// txm_weight_norm of the BY group (N = freq_used, W = weight_used).
double txm_group_weight_norm();

// The weight-normalised total standard deviation of variable i in the units the group's class
// means and matrices are held in: sqrt(N / W) for a variable divided by total_std, otherwise
// total_std times that factor (data units; 0 for a raw variable found constant).
double txm_stored_deviation(int32_t i);

// The i-th analysis variable's name field (var_name_width characters) and its stripped length.
const char* txm_var_name(int32_t i, int32_t* stripped);
