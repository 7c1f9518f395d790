// Stand-ins for the exact distributions until they are built: each refuses every request with
// status 123456, so the multivariate tests show the exact p-values as missing.
#include "prob/mvt_exact.h"

namespace {
constexpr int32_t kNotDelivered = 123456;
}

int32_t prb_wilks_exact(ExactWilks*) { return kNotDelivered; }
int32_t prb_hltrace_exact(ExactHlTrace*) { return kNotDelivered; }
int32_t prb_roy_exact(ExactRoy*) { return kNotDelivered; }
