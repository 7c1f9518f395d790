// Step control: the return code of the step and stopping it (host_step_rc 30/4,
// host_step_setup 30/132), and the statements of the current step (host_stmt_current 31/137,
// host_stmt_tokens 31/31).
//
// host_step_rc keeps the largest code it is given. A positive code stops the step: it throws
// zol::StepStop, which Host::run_step catches around the main routine, so nothing of the
// module runs after it; the host reclaims pools, files and objects at the end of the step.
// A code of 0 or below only records. The stop tells whether it came straight from the main
// routine (its final hand-over of the return code) or from deeper inside the procedure.
#pragma once

#include <cstdint>
#include <exception>

#include "zol/host.h"

namespace zol {

class StepStop : public std::exception {
public:
    StepStop(int32_t code, bool from_main_routine) : code_(code), from_main_routine_(from_main_routine) {}
    const char* what() const noexcept override { return "zol step stop"; }
    int32_t code() const { return code_; }
    bool from_main_routine() const { return from_main_routine_; }

private:
    int32_t code_;            // the code handed to host_step_rc (positive)
    bool from_main_routine_;  // host_step_rc was called by the main routine itself
};

class StepControl : public Component {
public:
    explicit StepControl(Host& host) : host_(host) {}
    const char* name() const override { return "step control"; }
    void install(ServiceTables& tables) override;
    void begin_step(const StepBegin& begin) override;

    int32_t return_code() const { return return_code_; }
    // Records a code as host_step_rc does, without stopping.
    void record(int32_t code);
    int32_t setup_calls() const { return setup_calls_; }

    // Calls the main routine; host_step_rc looks for it as the caller of the service.
    static void call_main_routine(ModuleMainRoutine main_routine);

    // Service bodies (reached through the active host).
    void step_setup() { ++setup_calls_; }
    HostStatement* current_statement();

private:
    Host& host_;
    int32_t return_code_ = 0;
    int32_t setup_calls_ = 0;
};

}  // namespace zol
