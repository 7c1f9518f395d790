// Running a program: the items of a read program in order (library assignments, settings,
// PROC steps), the module opened when the first step needs it, and the step lines and exit
// status of the run. The zol command (zol/main.cpp) is this with a command line around it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zol/host.h"
#include "zol/loader.h"
#include "zol/program.h"

namespace zol {

inline constexpr int kExitClean = 0;    // every step ended with return code 0
inline constexpr int kExitWarning = 1;  // the highest return code was a warning, or a step wrote a WARNING
inline constexpr int kExitFailed = 2;   // a higher code, a step not run, or a bad program

struct StepSummary {
    int number;             // 1-based
    std::string procedure;  // upper case
    int line;               // line of the PROC statement
    bool ran;               // false: unknown procedure, or no module
    int32_t return_code;    // the step's return code when it ran
    int warnings = 0;       // WARNING lines the step wrote to the log
};

struct RunReport {
    std::vector<StepSummary> steps;
    bool failed = false;  // a program error, a bad setting, or no module
    bool warned = false;  // a warning about the program text
    int exit_status() const;
};

// Each step's time is a log line of its own after the step's messages, "NOTE: The step used
// 0.05 seconds of real time and 0.04 seconds of CPU time."; comparisons of whole logs leave
// out the lines that start with this text after "NOTE: ".
inline constexpr char kStepTimePrefix[] = "The step used ";

// Gives the module its entry ("" or what is wrong): load it from a file, or use a linked entry.
using ModuleOpener = std::function<std::string(Module& module)>;

// Logs the reader's errors and runs the program's items in order.
RunReport run_program(Host& host, const Program& program, const ModuleOpener& open_module);

// The closing lines of the log: one per step with its return code.
void log_step_lines(Host& host, const RunReport& report);

// Procedures this module answers to.
bool is_module_procedure(const std::string& procedure);

}  // namespace zol
