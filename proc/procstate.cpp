// The work-area hook and the return-code writer shared by every phase of the procedure.
#include "proc/procstate.h"

void proc_attach_work_area(ProcWorkArea* area) { host_context->step->link->invocation->work_area = area; }

int32_t txm_raise_rc(int32_t code) {
    ProcState* state = proc_state();
    if (code > state->return_code) state->return_code = code;
    return state->return_code;
}
