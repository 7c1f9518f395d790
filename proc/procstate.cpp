// The work-area hook, the return-code writer and the variable names shared by every phase of
// the procedure.
#include "proc/procstate.h"

#include "host/rt_text.h"

void proc_attach_work_area(ProcWorkArea* area) { host_context->step->link->invocation->work_area = area; }

int32_t txm_raise_rc(int32_t code) {
    ProcState* state = proc_state();
    if (code > state->return_code) state->return_code = code;
    return state->return_code;
}

const char* txm_var_name(int32_t i, int32_t* stripped) {
    const ProcState* ps = proc_state();
    const char* name = ps->var_names + static_cast<ptrdiff_t>(i) * ps->var_name_width;
    *stripped = rt_strip_len(name, ps->var_name_width);
    return name;
}
