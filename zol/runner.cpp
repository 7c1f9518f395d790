// Running a program's items, and the step lines and exit status of the run.
#include "zol/runner.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "zol/datasets.h"
#include "zol/messages.h"
#include "zol/settings.h"

namespace zol {

// The run's own flags set the starting status: failed gives kExitFailed, else warned gives
// kExitWarning. Each step can then only raise it. For example, with neither flag set, a step with
// return code 0 and 2 warnings makes it kExitWarning, and a later step that did not run makes it
// kExitFailed.
int RunReport::exit_status() const {
    int status = failed ? kExitFailed : warned ? kExitWarning : kExitClean;
    for (const StepSummary& s : steps) {
        // A step that did not run, or whose code reaches kWarningLimit, forces failure even after
        // clean steps. The else branch only moves a clean status to a warning, so a failure
        // already found is never lowered.
        if (!s.ran || s.return_code >= kWarningLimit) status = kExitFailed;
        else if ((s.return_code > 0 || s.warnings > 0) && status == kExitClean) status = kExitWarning;
    }
    return status;
}

// The comparison is exact, so the procedure must arrive in upper case as StepSummary holds it;
// "taxomap" would not match.
bool is_module_procedure(const std::string& procedure) { return procedure == "TAXOMAP" || procedure == "VICINOUS"; }

namespace {

std::string line_place(int line) { return "Line " + std::to_string(line); }

// The process CPU clock counts every thread of the process, so steps that read in parallel add up
// the time of all their threads.
double cpu_seconds() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs the step and logs its real and CPU time (of every thread of the run) after its last message.
StepResult timed_step(Host& host, const ProgramStep& step, ModuleMainRoutine main_routine) {
    const auto real_start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    const StepResult result = host.run_step(&step, main_routine);
    const std::chrono::duration<double> real = std::chrono::steady_clock::now() - real_start;
    // 96 bytes hold the prefix and two numbers; snprintf cuts any longer text short instead of
    // writing past the buffer.
    char times[96];
    std::snprintf(times, sizeof times, "%s%.2f seconds of real time and %.2f seconds of CPU time.", kStepTimePrefix,
                  real.count(), cpu_seconds() - cpu_start);
    host.messages().log_host_line("NOTE", times);
    return result;
}

// A LIBNAME statement's line in the log: the directory it assigns, or a warning when that is
// no directory (a Windows path is named as such); the data sets of the library would fail later.
void log_library(Messages& messages, const ProgramItem& item) {
    const LibraryAssignment& library = item.library;
    // run_program assigns the library before this call, so a path that is no directory stays
    // assigned and only draws the warning here.
    if (is_directory(library.directory)) {
        messages.log_host_line("NOTE", "Library " + library.name + " is " + library.directory + ".");
        return;
    }
    const int32_t number = looks_like_windows_path(library.directory) ? kHostWindowsPath : kHostNoLibraryDirectory;
    messages.issue(HostError{number, {library.name, library.directory}}.at(line_place(item.line)));
}

}  // namespace

// Reader errors come first. Each is counted as a warning only when its catalogue entry says
// WARNING; an entry that is not found counts as a failure. Items then run in order, and a bad
// setting or unknown procedure does not stop the items after it.
RunReport run_program(Host& host, const Program& program, const ModuleOpener& open_module) {
    RunReport report;
    Messages& messages = host.messages();
    for (const ProgramError& error : program.errors) {
        messages.issue(error.error.at(line_place(error.line)));
        const MessageEntry* entry = messages.find(kHostCatalogue, error.error.number);
        const bool warning = entry != nullptr && entry->severity == "WARNING";
        (warning ? report.warned : report.failed) = true;
    }
    Module module;
    for (const ProgramItem& item : program.items) {
        if (item.kind == ProgramItem::Kind::libname) {
            // The assignment happens before the log line, whether or not the directory exists.
            host.assign_library(item.library.name, item.library.directory);
            log_library(messages, item);
            continue;
        }
        if (item.kind == ProgramItem::Kind::options) {
            for (const OptionSetting& option : item.options) {
                const HostError problem = host.settings().set(option.name, option.value);
                // Each option is set on its own, so one bad option does not keep the options after
                // it on the same line from taking effect.
                if (!problem.empty()) {
                    messages.issue(problem.at(line_place(item.line)));
                    report.failed = true;
                }
            }
            continue;
        }
        const ProgramStep& step = item.step;
        // Steps are numbered by their place in report.steps, so steps that never ran still take a
        // number; the summary starts as not run with code 0.
        StepSummary summary{static_cast<int>(report.steps.size()) + 1, step.procedure, item.line, false, 0};
        if (!is_module_procedure(step.procedure)) {
            // report.failed is not set here; exit_status still fails the run because the summary
            // says not run.
            messages.issue(HostError{kHostNoProcedure, {step.procedure}}.at(line_place(item.line)));
            report.steps.push_back(summary);
            continue;
        }
        // The module is opened only when the first module step comes, so a program of unknown
        // procedures or settings alone never opens it.
        if (!module.started()) {
            std::string problem = open_module(module);
            if (problem.empty()) problem = module.start(host.context());
            if (!problem.empty()) {
                messages.issue(HostError{kHostModuleFailed, {problem}});
                report.steps.push_back(summary);
                report.failed = true;
                return report;  // no step can run without the module
            }
        }
        StepResult result = timed_step(host, step, module.main_routine());
        summary.ran = true;
        summary.return_code = result.return_code;
        summary.warnings = result.warnings;
        report.steps.push_back(summary);
    }
    return report;
}

void log_step_lines(Host& host, const RunReport& report) {
    for (const StepSummary& s : report.steps) {
        std::string what = s.ran ? "return code " + std::to_string(s.return_code) : "not run";
        if (s.warnings > 0) what += ", " + std::to_string(s.warnings) + (s.warnings == 1 ? " warning" : " warnings");
        host.messages().log_host_line("NOTE", "Step " + std::to_string(s.number) + " (PROC " + s.procedure +
                                                  ", line " + std::to_string(s.line) + "): " + what + ".");
    }
}

}  // namespace zol
