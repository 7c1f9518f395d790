// zol::Host: the context, its components, and running a step.
#include "zol/host.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <new>

#include "zol/memory.h"
#include "zol/messages.h"
#include "zol/program.h"
#include "zol/settings.h"
#include "zol/step.h"
#include "zol/ufiles.h"

namespace zol {

namespace {

// The Host most recently constructed and not yet destroyed. Each Host keeps the one before it in
// previous_active_ and restores it when destroyed.
Host* active_host = nullptr;

struct RegisteredComponent {
    const char* name;
    int order;
    ComponentFactory factory;
};

std::vector<RegisteredComponent>& registered_components() {
    // The list is created on first use, so a ZOL_HOST_COMPONENT in another file that registers
    // during static initialization finds it ready, whatever the order in which files are
    // initialized.
    static std::vector<RegisteredComponent> list;
    return list;
}

// Every slot that no component fills: the call is reported and the step stops.
int64_t missing_service() {
    // The table and slot that were asked for are read from the context record and named in the
    // error. The StepStop is thrown with false, so run_step counts the step as stopped.
    Host& host = Host::active();
    HostContext* context = host.context();
    host.messages().issue(
        HostError{kHostNoService, {std::to_string(context->service_table), std::to_string(context->service_slot)}});
    host.step_control().record(kHostFaultCode);
    throw StepStop(kHostFaultCode, false);
}

}  // namespace

ComponentRegistration::ComponentRegistration(const char* name, int order, ComponentFactory factory) {
    registered_components().push_back({name, order, factory});
}

void LineSink::write(std::string_view line) {
    // The count includes lines with no file and lines after a failure, so run_step's
    // produced-nothing test also sees lines that were only captured.
    ++written_;
    if (capture_) lines_.emplace_back(line);
    // One write of the line with its newline: on an unbuffered stream (standard error) the line
    // of a signal that ends the run (zol/termination.h) then never falls inside another line.
    if (file_ == nullptr || failed_) return;
    const std::string text = std::string(line) + '\n';
    const auto put = [&] { return std::fwrite(text.data(), 1, text.size(), file_) == text.size(); };
    if (put()) return;
    fail(errno);
    // fail runs the handler once; a handler that calls set_file clears failed_, and the line is
    // tried once more on the new file.
    if (file_ != nullptr && !failed_ && !put()) fail(errno);  // the handler gave another file: the line goes there
}

void LineSink::flush() {
    if (file_ != nullptr && !failed_ && std::fflush(file_) != 0) fail(errno);
}

void LineSink::fail(int error) {
    // Later failures are ignored until set_file resets the flag.
    if (failed_) return;
    failed_ = true;
    if (on_failure_) on_failure_(error);
}

Host::Host(HostOptions options) {
    previous_active_ = active_host;
    active_host = this;
    log_.set_file(options.log_file);
    log_.set_capture(options.capture);
    listing_.set_file(options.listing_file);
    listing_.set_capture(options.capture);
    libraries_["WORK"] = ".";
    // Every slot is filled with the trap before any component installs, so a slot that no
    // component replaces reports instead of calling nothing.
    install_missing_service_trap();

    // Settings and messages first: the others report through them.
    auto settings = std::make_unique<Settings>(*this);
    // The raw pointers serve the typed accessors, while components_ owns the objects.
    settings_ = settings.get();
    add(std::move(settings));
    auto messages = std::make_unique<Messages>(*this, options.messages_dir);
    messages_ = messages.get();
    add(std::move(messages));
    auto memory = std::make_unique<Memory>(*this);
    memory_ = memory.get();
    add(std::move(memory));
    auto ufiles = std::make_unique<Ufiles>(*this);
    ufiles_ = ufiles.get();
    add(std::move(ufiles));
    auto step_control = std::make_unique<StepControl>(*this);
    step_control_ = step_control.get();
    add(std::move(step_control));

    if (options.registered_components) {
        // A copy is sorted, so the shared list keeps its order. Order 100 (data sets) installs
        // before 200 (output), and equal orders go by name, so a later install can replace an
        // earlier slot.
        auto list = registered_components();
        std::stable_sort(list.begin(), list.end(), [](const RegisteredComponent& a, const RegisteredComponent& b) {
            return a.order != b.order ? a.order < b.order : std::strcmp(a.name, b.name) < 0;
        });
        for (const RegisteredComponent& r : list) add(r.factory(*this));
    }
}

Host::~Host() {
    // Components go in reverse order of their creation; settings last.
    while (!components_.empty()) components_.pop_back();
    // Another Host may have been made active since; only this one is undone.
    if (active_host == this) active_host = previous_active_;
}

Host& Host::active() {
    assert(active_host != nullptr && "no zol::Host is running");
    return *active_host;
}

bool Host::has_active() { return active_host != nullptr; }

void Host::install_missing_service_trap() { context_.tables().fill(reinterpret_cast<void*>(&missing_service)); }

Component& Host::add(std::unique_ptr<Component> component) {
    component->install(context_.tables());
    components_.push_back(std::move(component));
    return *components_.back();
}

void Host::assign_library(const std::string& name, const std::string& directory) {
    std::string key = name;
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // "work" is stored under "WORK" and so replaces the default assignment.
    libraries_[key] = directory;
}

void Host::begin_step(const ProgramStep* step) {
    current_step_ = step;
    ++steps_run_;
    // The listing count is recorded so run_step can tell whether this step wrote any listing line.
    listing_at_begin_ = listing_.written();
    context_.reset_invocation();
    StepBegin begin{step, steps_run_};
    for (auto& component : components_) component->begin_step(begin);
}

StepResult Host::end_step(bool stopped) {
    messages_->set_group({});  // what the components say at the end is about the whole step
    StepEnd end{step_control_->return_code(), stopped};
    // Reverse order: the components added later finish before the core ones they rely on, such as
    // memory.
    for (auto it = components_.rbegin(); it != components_.rend(); ++it) (*it)->end_step(end);
    context_.reset_invocation();
    current_step_ = nullptr;
    // The return code is read again after every end_step, because a component may have raised it.
    return {step_control_->return_code(), end.stopped, messages_->warnings()};
}

StepResult Host::run_step(const ProgramStep* step, ModuleMainRoutine main_routine) {
    begin_step(step);
    bool stopped = false;
    try {
        StepControl::call_main_routine(main_routine);
    } catch (const StepStop& stop) {
        // A StepStop from the main routine's own final hand-over of its code does not count as
        // stopped, so its output is kept.
        stopped = !stop.from_main_routine();
    } catch (const std::bad_alloc&) {  // a request of the host beyond what the system has
        messages_->issue(HostError{kHostOutOfMemory, {}});
        // A failed allocation stops the step with kRcNoWorkspace instead of the host fault code.
        step_control_->record(kRcNoWorkspace);
        stopped = true;
    } catch (...) {
        messages_->issue(HostError{kHostStepFailed, {}});
        step_control_->record(kHostFaultCode);
        stopped = true;
    }
    if (stopped)
        messages_->log_host_line("NOTE", "The step was stopped with return code " +
                                             std::to_string(step_control_->return_code()) + ".");
    // Asked before end_step, while each component's output is still on its way.
    const bool outputs = any_step_output();
    const StepResult result = end_step(stopped);
    // The NOTE is issued only when all four hold: not stopped, a code below 8, no component
    // output, and no new listing line.
    if (!result.stopped && result.return_code < kWarningLimit && !outputs && listing_.written() == listing_at_begin_)
        messages_->issue(HostError{kHostProducedNothing, {}});
    return result;
}

bool Host::any_step_output() const {
    return std::any_of(components_.begin(), components_.end(),
                       [](const std::unique_ptr<Component>& c) { return c->has_step_output(); });
}

// Any StepStop counts as stopped. Any other exception still runs end_step, whose result is
// dropped, and then propagates.
StepResult Host::run_in_step(const ProgramStep* step, const std::function<void()>& body) {
    begin_step(step);
    bool stopped = false;
    try {
        body();
    } catch (const StepStop&) {
        stopped = true;
    } catch (...) {
        end_step(true);  // a failing test: the step still ends before the failure goes on
        throw;
    }
    return end_step(stopped);
}

}  // namespace zol
