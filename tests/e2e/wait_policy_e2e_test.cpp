// The wait policy of the parallel loops' idle threads: a runner started without one in its
// environment runs with the passive policy (no spinning between loops); a policy or spin
// count the user sets stands. The runtime reads its settings when it is loaded, so what counts
// is what it reports (OMP_DISPLAY_ENV) at the start of the process that runs the program:
// the last report on standard error.
#include <cstdio>

#include "e2e_util.h"

namespace {

// The GOMP_SPINCOUNT the runtime of `program --help` last reported, started through env(1)
// with `environment` (assignments, and -u NAME to remove a variable from the caller's).
std::string spin_count_in_effect(const std::string& environment, const std::string& program = "zol") {
    const std::string command = "env -u OMP_WAIT_POLICY -u GOMP_SPINCOUNT OMP_DISPLAY_ENV=verbose " + environment +
                                " " + ZOL_BINARY_DIR + "/" + program + " --help 2>&1 >/dev/null";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return "cannot start";
    std::string last;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        const std::string text(line);
        const size_t at = text.find("GOMP_SPINCOUNT = '");
        if (at != std::string::npos) last = text.substr(at + 18, text.find('\'', at + 18) - at - 18);
    }
    ::pclose(pipe);
    return last;
}

TEST(WaitPolicy, PassiveUnlessTheUserSetsOne) {
    // Only the GNU runtime reads its settings when it is loaded and reports a spin count; a
    // runtime that reads them at its first parallel loop takes the policy main sets.
    if (spin_count_in_effect("GOMP_SPINCOUNT=7").empty()) GTEST_SKIP() << "the OpenMP runtime reports no spin count";
    const struct {
        const char* environment;
        const char* spin_count;
    } cases[] = {
        {"", "0"},                              // nothing set: passive, no spinning
        {"OMP_WAIT_POLICY=active", "30000000000"},  // the user's policy stands
        {"GOMP_SPINCOUNT=1000", "1000"},            // so does the user's spin count
    };
    // The command starts the runner with the policy set; the runner started directly starts itself again.
    for (const char* program : {"zol", "zol-run"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(program) + " " + c.environment);
            EXPECT_EQ(spin_count_in_effect(c.environment, program), c.spin_count);
        }
    }
}

}  // namespace
