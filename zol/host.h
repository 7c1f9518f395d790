// zol::Host: our side of the module's host interface. One Host owns one context (zol/context.h)
// and the host components that fill its service tables, the log and the listing, the settings
// and the library assignments, and runs PROC steps: it calls the module's main routine inside
// the step-stop catch and gives every component a begin and an end of each step.
//
// Components. Each host service lives in a component: a class derived from zol::Component
// that puts its services into the tables (install) and keeps per-step state (begin_step,
// end_step). The core components (memory, messages, settings, utility files, step control)
// are built into every Host. Other components join in one of two ways:
//   1. Registered: in the component's own .cpp, at namespace scope,
//          ZOL_HOST_COMPONENT(DataSets, 100)
//      where DataSets has a constructor DataSets(zol::Host&). Every Host then creates one
//      after the core components, in increasing order (then by name), and installs it.
//      Order 100 is for data sets, 200 for output; a later install may replace a slot.
//   2. Explicit: host.add(std::make_unique<MyComponent>(host)) (tests, special set-ups).
// A service is a plain C-callable function with exactly the signature of its bridge in
// host/bridges_*.h; it finds its component through a static pointer the component sets in
// install(), or through Host::active() (the one Host that is running; set by its constructor).
//
// Step life cycle (run_step): begin_step of every component in order -> the main routine ->
// end_step of every component in reverse order (data sets are finished before pools are freed).
// A positive host_step_rc code throws zol::StepStop (zol/step.h) out of the module; the host
// catches it around the main routine. StepEnd::return_code is the code when the main routine
// ended; a component's end_step may raise it further (an output that could not be written),
// and the step's result is the code after every end_step. StepEnd::stopped tells the components whether the step
// was stopped from inside the procedure (discard partial output) or ended with the main
// routine's own final hand-over of its return code (keep output, whatever the code).
// A step of the main routine that ends below kWarningLimit, not stopped, with no listing line
// and no component output (has_step_output) gets a NOTE that it produced nothing: a step that
// only checked its statements (NOPRINT and no output data set) must not pass unseen.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zol/context.h"

namespace zol {

class Host;
class Memory;
class Messages;
class Settings;
class Ufiles;
class StepControl;
struct ProgramStep;
struct Program;

// Return codes: 1 to 7 are warnings, kWarningLimit and above errors. Codes the host itself
// gives a step (the others are in host/codes.h: an allocation without XM_NOSIG that failed
// stops the step with kRcNoWorkspace):
inline constexpr int32_t kWarningLimit = 8;
inline constexpr int32_t kHostFaultCode = 9000;  // a missing host service or a host failure
inline constexpr int32_t kOutputFailedCode = kWarningLimit;  // an output data set not written or not put in place

// What a component learns at the start of a step.
struct StepBegin {
    const ProgramStep* step;  // the PROC step with its statements; null for a bare test step
    int number;               // 1-based step number within the run
};

// What a component learns at the end of a step.
struct StepEnd {
    int32_t return_code;  // the largest code handed to host_step_rc (0 when none) by the procedure
    bool stopped;         // stopped from inside the procedure: its output is not complete
};

class Component {
public:
    virtual ~Component() = default;
    virtual const char* name() const = 0;
    virtual void install(ServiceTables& tables) = 0;
    virtual void begin_step(const StepBegin&) {}
    virtual void end_step(const StepEnd&) {}
    // Whether the step that is ending has output of this component on its way (asked before
    // end_step): a step with none of it and no listing line is said to have produced nothing.
    virtual bool has_step_output() const { return false; }
};

using ComponentFactory = std::unique_ptr<Component> (*)(Host& host);

// Registers a component class for every Host (see the top of this file).
struct ComponentRegistration {
    ComponentRegistration(const char* name, int order, ComponentFactory factory);
};
#define ZOL_HOST_COMPONENT(Type, order)                                                       \
    static const ::zol::ComponentRegistration zol_component_registration_##Type(             \
        #Type, order, [](::zol::Host& host) -> std::unique_ptr<::zol::Component> {           \
            return std::make_unique<Type>(host);                                              \
        })

// A destination of text lines (the log or the listing): kept in memory when capturing (tests)
// and written to a file when one is set. Every write and flush of the file is checked: the
// first one that fails calls the failure handler once with its errno, and the file is written
// no more (a device that is full stays full, a closed stream stays closed). A handler may set
// another file; the line that failed is then written there.
class LineSink {
public:
    using FailureHandler = std::function<void(int error)>;

    void set_file(std::FILE* file) {
        file_ = file;
        failed_ = false;
    }
    void set_capture(bool capture) { capture_ = capture; }
    void on_failure(FailureHandler handler) { on_failure_ = std::move(handler); }
    void write(std::string_view line);  // one line, without its newline
    // Flushes the file; a failure is handled as a failed write.
    void flush();
    // Marks the file failed with `error` (its close failed, or it was never open).
    void fail(int error);
    bool failed() const { return failed_; }
    uint64_t written() const { return written_; }  // lines written so far, captured or not
    const std::vector<std::string>& lines() const { return lines_; }
    void clear() { lines_.clear(); }

private:
    std::FILE* file_ = nullptr;
    bool failed_ = false;  // a write to file_ failed: it is written no more
    bool capture_ = false;
    FailureHandler on_failure_;
    uint64_t written_ = 0;
    std::vector<std::string> lines_;
};

// How a Host is set up.
struct HostOptions {
    std::string messages_dir;                // directory of the catalogues (<catalogue>.txt)
    std::FILE* log_file = stderr;            // null: no log file
    std::FILE* listing_file = stdout;        // null: no listing file
    bool capture = false;                    // keep the log and listing lines in memory
    bool registered_components = true;       // create the ZOL_HOST_COMPONENT components
};

// The result of one step.
struct StepResult {
    int32_t return_code;  // the largest code handed to host_step_rc
    bool stopped;         // see StepEnd::stopped
    int warnings;         // WARNING lines the step wrote to the log (Messages::warnings)
};

// A library assignment: name (upper case, at most 8 characters) -> directory.
using Libraries = std::map<std::string, std::string>;

class Host {
public:
    explicit Host(HostOptions options = {});
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // The Host that is running (the last one constructed and not yet destroyed).
    static Host& active();
    static bool has_active();

    HostContext* context() { return context_.record(); }
    Context& records() { return context_; }
    ServiceTables& tables() { return context_.tables(); }
    void replace_slot(int table, int slot, void* routine) { context_.tables().set(table, slot, routine); }

    LineSink& log() { return log_; }
    LineSink& listing() { return listing_; }
    Memory& memory() { return *memory_; }
    Messages& messages() { return *messages_; }
    Settings& settings() { return *settings_; }
    Ufiles& ufiles() { return *ufiles_; }
    StepControl& step_control() { return *step_control_; }

    // Libraries: WORK is always assigned (the current directory unless set).
    Libraries& libraries() { return libraries_; }
    void assign_library(const std::string& name, const std::string& directory);

    // Adds and installs a component; returns it.
    Component& add(std::unique_ptr<Component> component);
    // The first component of type T, or null.
    template <typename T>
    T* find() {
        for (auto& c : components_)
            if (auto* t = dynamic_cast<T*>(c.get())) return t;
        return nullptr;
    }

    // Runs one step: begin_step, the main routine inside the step-stop catch, end_step. The
    // statements of `step` (may be null) are what host_stmt_current and host_stmt_tokens give.
    StepResult run_step(const ProgramStep* step, ModuleMainRoutine main_routine);
    // The same around any code (tests of module routines); a caught StepStop counts as stopped.
    StepResult run_in_step(const ProgramStep* step, const std::function<void()>& body);
    const ProgramStep* current_step() const { return current_step_; }

private:
    void install_missing_service_trap();
    void begin_step(const ProgramStep* step);
    StepResult end_step(bool stopped);
    bool any_step_output() const;

    Context context_;
    LineSink log_;
    LineSink listing_;
    Libraries libraries_;
    std::vector<std::unique_ptr<Component>> components_;
    Memory* memory_ = nullptr;
    Messages* messages_ = nullptr;
    Settings* settings_ = nullptr;
    Ufiles* ufiles_ = nullptr;
    StepControl* step_control_ = nullptr;
    const ProgramStep* current_step_ = nullptr;
    int steps_run_ = 0;
    uint64_t listing_at_begin_ = 0;  // listing lines written before the step began
    Host* previous_active_ = nullptr;
};

}  // namespace zol
