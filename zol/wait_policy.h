// The wait policy of the parallel loops' idle threads. They sleep at once instead of spinning:
// between two loops the step's serial work runs on one core, and spinning threads would take
// cores from it (and from everything else on a shared machine). The runtime of the parallel
// loops reads its settings once, when it is loaded, from the environment of the process; so
// the policy must be in the environment before the runner's image is started. A policy or a
// spin count the user set stands. Used by the launcher (zol/launcher/main.cpp) before it starts
// the runner, and by the runner started some other way, which then starts itself again.
#pragma once

#include <cstdlib>

namespace zol {

// Puts the passive policy into the environment when neither setting is there; true when it did.
inline bool set_passive_waiting() {
    if (std::getenv("OMP_WAIT_POLICY") != nullptr || std::getenv("GOMP_SPINCOUNT") != nullptr) return false;
    return ::setenv("OMP_WAIT_POLICY", "PASSIVE", 1) == 0;
}

}  // namespace zol
