// Step control services: return code, stopping the step, the current step's statements.
#include "zol/step.h"

#include <unwind.h>

#include <algorithm>

#include "zol/program.h"

namespace zol {

namespace {

StepControl& control() { return Host::active().step_control(); }

// ---- who called host_step_rc -----------------------------------------------------------------
//
// The main routine hands its final return code to host_step_rc as its last act; everything
// else that calls host_step_rc with a positive code (the matrix package, the parser glue...)
// stops the step halfway. The two are told apart by the function that called the service:
// the bridge host_step_rc is always inlined, so the frame above the service is its caller.
// When that is the main routine, or StepControl::call_main_routine (the main routine made the
// call a tail call), it is the final hand-over.

ModuleMainRoutine running_main_routine = nullptr;  // set by call_main_routine

struct FrameWalk {
    int index = 0;                // frames seen so far; 0 is caller_of_service itself
    void* caller = nullptr;       // start of the function at index 2
};

_Unwind_Reason_Code note_caller(_Unwind_Context* frame, void* argument) {
    auto* walk = static_cast<FrameWalk*>(argument);
    if (walk->index++ < 2) return _URC_NO_REASON;  // this helper and the service
    uintptr_t ip = _Unwind_GetIP(frame);
    walk->caller = ip ? _Unwind_FindEnclosingFunction(reinterpret_cast<void*>(ip - 1)) : nullptr;
    return _URC_END_OF_STACK;
}

// Start of the function that called the service calling this.
__attribute__((noinline)) void* caller_of_service() {
    FrameWalk walk;
    _Unwind_Backtrace(note_caller, &walk);
    return walk.caller;
}

bool called_by_main_routine(void* caller) {
    return caller != nullptr && (caller == reinterpret_cast<void*>(running_main_routine) ||
                                 caller == reinterpret_cast<void*>(&StepControl::call_main_routine));
}

// ---- services -------------------------------------------------------------------------------

void svc_step_rc(int32_t code, int32_t /*zero*/) {
    bool from_main_routine = code > 0 && called_by_main_routine(caller_of_service());
    control().record(code);
    if (code > 0) throw StepStop(code, from_main_routine);
}

int32_t svc_step_setup(void* /*session*/) {
    control().step_setup();
    return 0;
}

HostStatement* svc_stmt_current() { return control().current_statement(); }

HostToken* svc_stmt_tokens(HostStatement* statement) {
    const ProgramStep* step = Host::active().current_step();
    if (step == nullptr || statement == nullptr) return nullptr;
    for (const Statement& s : step->statements)
        if (reinterpret_cast<const HostStatement*>(&s) == statement) return s.host_tokens();
    return nullptr;  // not a statement of this step
}

}  // namespace

void StepControl::install(ServiceTables& tables) {
    tables.set(30, 4, &svc_step_rc);
    tables.set(30, 132, &svc_step_setup);
    tables.set(31, 137, &svc_stmt_current);
    tables.set(31, 31, &svc_stmt_tokens);
}

void StepControl::begin_step(const StepBegin&) {
    return_code_ = 0;
    setup_calls_ = 0;
}

void StepControl::record(int32_t code) { return_code_ = std::max(return_code_, code); }

// Never inlined nor cloned: host_step_rc compares the caller's start with this function's.
// (clang knows no noclone, and makes no clones that would move the start.)
#if defined(__clang__)
__attribute__((noinline))
#else
__attribute__((noinline, noclone))
#endif
void StepControl::call_main_routine(ModuleMainRoutine main_routine) {
    ModuleMainRoutine outer = running_main_routine;
    running_main_routine = main_routine;
    try {
        main_routine();
    } catch (...) {
        running_main_routine = outer;
        throw;
    }
    running_main_routine = outer;
}

HostStatement* StepControl::current_statement() {
    const ProgramStep* step = host_.current_step();
    if (step == nullptr || step->statements.empty()) return nullptr;
    return reinterpret_cast<HostStatement*>(const_cast<Statement*>(&step->statements.front()));
}

}  // namespace zol
