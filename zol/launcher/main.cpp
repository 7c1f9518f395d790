// zol: the command users run. It sets the wait policy of the parallel loops' threads
// (zol/wait_policy.h) and starts the runner, zol-run beside it, with the same arguments.
// The policy has to be in the environment before the runner's runtime is loaded, so one
// process start before the runner's is needed; this program is linked statically and loads no
// library, which makes that start a small part of the runner's own (a runner started directly
// starts itself once more instead).
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "zol/runner.h"
#include "zol/wait_policy.h"

int main(int, char** argv) {
    zol::set_passive_waiting();
    constexpr char kRunner[] = "/zol-run";
    char path[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - sizeof kRunner);
    char* slash = length > 0 ? static_cast<char*>(::memrchr(path, '/', static_cast<size_t>(length))) : nullptr;
    if (slash == nullptr) {
        std::fputs("zol: cannot find the directory of this program.\n", stderr);
        return zol::kExitFailed;
    }
    std::memcpy(slash, kRunner, sizeof kRunner);
    ::execv(path, argv);
    std::fprintf(stderr, "zol: cannot start %s: %s\n", path, std::strerror(errno));
    return zol::kExitFailed;
}
