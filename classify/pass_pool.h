// Blocks of the two pools of a classification pass: the pass pool (ProcState::pass_pool),
// which the summary tables still read after the pass, and the observation pool
// (ClassifyPass::pool). The pass set-up (classify/passes.h) makes them and the main routine and
// the pass end delete them; the units that work within a pass (its set-up, the observations,
// the normal-theory scores, the summaries) take their blocks here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/zol_abi.h"

// A zero-filled block of `bytes` from `pool` (flags kXmBlock, as every allocation from the pass
// and observation pools); null when memory is short or there is no pool.
inline void* txm_pass_alloc(HostPool* pool, int64_t bytes) {
    if (pool == nullptr) return nullptr;
    return pool->ops->xmalloc(pool, static_cast<size_t>(bytes), kXmBlock);
}
