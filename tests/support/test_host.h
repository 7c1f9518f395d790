// A zol::Host for tests: the log and the listing are kept in memory, the catalogues come from
// the source tree, and the module is the copy linked into the test executable (its vov_main is
// called with the host's context, as the loader does with the shared library).
//
//     zol::test::TestHost t;                   // the active host from here on
//     t.load_module();                          // vov_main(context): the module sees this host
//     auto r = t.run([] { zmainit(30, 512, 4096, 2, 50); ... });   // code inside a step
//     EXPECT_EQ(r.return_code, 1016);  EXPECT_TRUE(t.log_contains("ERROR 210-54"));
//     auto m = t.run_main("proc taxomap data=a; class c; run;");  // the main routine per step
//
// Set ZOL_TEST_LOG=1 in the environment to see the log on standard error as well.
#pragma once

#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zol/host.h"
#include "zol/memory.h"
#include "zol/messages.h"
#include "zol/program.h"
#include "zol/settings.h"
#include "zol/step.h"
#include "zol/ufiles.h"

extern "C" const ImageInformation* vov_main(HostContext* context, uint32_t module_handle);

namespace zol::test {

inline constexpr uint32_t kTestModuleHandle = 0x7a6f6c01;

inline HostOptions test_host_options(bool registered_components = true) {
    HostOptions options;
    options.messages_dir = ZOL_SOURCE_DIR "/messages";
    const char* echo = std::getenv("ZOL_TEST_LOG");
    options.log_file = echo != nullptr && *echo == '1' ? stderr : nullptr;
    options.listing_file = nullptr;
    options.capture = true;
    options.registered_components = registered_components;
    return options;
}

class TestHost {
public:
    // registered_components: also create the ZOL_HOST_COMPONENT components (data sets, output).
    explicit TestHost(bool registered_components = true) : host_(test_host_options(registered_components)) {}

    zol::Host& host() { return host_; }
    HostContext* context() { return host_.context(); }
    HostInvocation* invocation() { return host_.records().invocation(); }
    zol::Settings& settings() { return host_.settings(); }
    zol::Memory& memory() { return host_.memory(); }
    zol::Messages& messages() { return host_.messages(); }

    // Calls the module's vov_main with this host's context; returns its image information.
    const ImageInformation* load_module() {
        image_ = vov_main(host_.context(), kTestModuleHandle);
        return image_;
    }
    // The main routine of the module's first descriptor (loads the module first if needed).
    ModuleMainRoutine main_routine() {
        if (image_ == nullptr) load_module();
        return image_ && image_->descriptors && image_->descriptors[0] ? image_->descriptors[0]->main : nullptr;
    }

    // ---- the log and the listing ----
    const std::vector<std::string>& log() const { return const_cast<zol::Host&>(host_).log().lines(); }
    const std::vector<std::string>& listing() const { return const_cast<zol::Host&>(host_).listing().lines(); }
    bool log_contains(std::string_view text) const {
        for (const std::string& line : log())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    std::string log_text() const {
        std::string all;
        for (const std::string& line : log()) all += line + "\n";
        return all;
    }
    void clear_log() { host_.log().clear(); }
    // The numbers of the messages of `catalogue` in the log ("ERROR 190-143: ..."), in order.
    std::vector<int> message_numbers(int catalogue) const {
        std::vector<int> numbers;
        const std::string tag = " " + std::to_string(catalogue) + "-";
        for (const std::string& line : log()) {
            const size_t at = line.find(tag);
            if (at == std::string::npos || line.find(':', at) == std::string::npos) continue;
            const std::string severity = line.substr(0, at);
            if (severity != "ERROR" && severity != "WARNING" && severity != "NOTE") continue;
            numbers.push_back(std::atoi(line.c_str() + at + tag.size()));
        }
        return numbers;
    }
    // The log line of message `catalogue`-`number`, or "".
    std::string message_line(int catalogue, int number) const {
        const std::string tag = " " + std::to_string(catalogue) + "-" + std::to_string(number) + ":";
        for (const std::string& line : log())
            if (line.find(tag) != std::string::npos) return line;
        return "";
    }

    // ---- steps ----
    // The statements host_stmt_current and host_stmt_tokens answer in run(): the first PROC
    // step of the text. OPTIONS and LIBNAME statements of the text take effect at once.
    void set_program(std::string_view text) {
        program_ = zol::read_program(text);
        apply_globals();
    }
    const zol::ProgramStep* current_step() const {
        for (const auto& item : program_.items)
            if (item.kind == zol::ProgramItem::Kind::step) return &item.step;
        return nullptr;
    }
    // Runs `body` as a step (begin, body inside the step-stop catch, end).
    zol::StepResult run(const std::function<void()>& body) { return host_.run_in_step(current_step(), body); }
    // Runs the first PROC step of the program text through the module's main routine.
    zol::StepResult run_main(std::string_view program_text) {
        set_program(program_text);
        return host_.run_step(current_step(), main_routine());
    }
    int32_t return_code() const { return const_cast<zol::Host&>(host_).step_control().return_code(); }

    // ---- fault injection and replacement ----
    // The nth allocation from now (1 = the next) and the count - 1 after it fail.
    void fail_nth_allocation(uint64_t nth, uint64_t count = 1) { host_.memory().fail_allocations(nth, count); }
    void replace_slot(int table, int slot, void* routine) { host_.replace_slot(table, slot, routine); }
    // Sets a setting: "" when it was taken, else the text of its message.
    std::string set(std::string_view name, std::string_view value) {
        const HostError error = host_.settings().set(name, value);
        return error.empty() ? "" : host_.messages().text(error.at(std::string(name)));
    }

private:
    void apply_globals() {
        for (const auto& item : program_.items) {
            if (item.kind == zol::ProgramItem::Kind::libname) host_.assign_library(item.library.name, item.library.directory);
            if (item.kind == zol::ProgramItem::Kind::options)
                for (const auto& option : item.options) host_.settings().set(option.name, option.value);
        }
    }

    zol::Host host_;
    zol::Program program_;
    const ImageInformation* image_ = nullptr;
};

}  // namespace zol::test
