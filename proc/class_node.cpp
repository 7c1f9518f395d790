// Constructor and destructor of the class nodes (proc/class_node.h). A node and its vectors
// come from the BY group's class-node pool; its class matrix is a workspace matrix numbered
// from ProcState::next_matrix_number, which the main routine restores after the group.
#include "proc/class_node.h"

#include <cassert>
#include <cstring>

#include "host/bridges.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "matrix/zma.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {


// One block of the class-node pool; a failure adds its size to `missing`.
void* node_block(HostPool* pool, int64_t bytes, int64_t& missing) {
    // Taken with kXmBlock, like the node itself, so txm_class_node_free can give each block back
    // to the same pool.
    void* block = pool->ops->xmalloc(pool, static_cast<size_t>(bytes), kXmBlock);
    // Failures are summed rather than reported one by one, so the caller makes a single
    // host_mem_shortage call covering every block that could not be had.
    if (block == nullptr) missing += bytes;
    return block;
}

// A node's matrix number for a key list; 0 (none taken) must not reach matrix 0.
int32_t matrix_or_none(int32_t number) { return number > 0 ? number : ZMA_NOARG; }

}  // namespace

ClassNode* txm_class_node_new() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    assert(ps->node_key_offset == kClassNodeKeyOffset);
    HostPool* pool = ps->node_pool;
    // The node is its fixed part followed directly by the class_fmt_width characters of the
    // formatted key that class_node_key points at.
    const int64_t size = static_cast<int64_t>(ps->node_key_offset) + settings.class_fmt_width;
    auto* node = static_cast<ClassNode*>(pool->ops->xmalloc(pool, static_cast<size_t>(size), kXmBlock));
    if (node == nullptr) {
        host_mem_shortage(size);
        return nullptr;
    }
    int64_t missing = 0;
    // Only the 'D' kind gets a numeric raw value, linear coefficients and, unless POOL=YES, an
    // inverse matrix number; txm_class_node_free frees linear_coef under the same test.
    if (settings.proc_kind == 'D') {
        node->num_value = rt_host_missing();
        node->linear_coef = static_cast<double*>(node_block(pool, ps->vec_bytes, missing));
        if (settings.pool_code != kPoolYes) node->inv_matrix = txm_take_matrix_number();
    }
    // A blank key until the reader stores the formatted value, so keys compare by their
    // blank-padded text.
    std::memset(class_node_key(node), ' ', static_cast<size_t>(settings.class_fmt_width));
    node->freq_sum = 0.0;
    node->weight_sum = 0.0;
    node->matrix_kind = 0;
    node->sums = static_cast<double*>(node_block(pool, ps->vec_bytes, missing));
    node->stds = static_cast<double*>(node_block(pool, ps->vec_bytes, missing));
    node->means = static_cast<double*>(node_block(pool, ps->vec_bytes, missing));
    node->raw_value = static_cast<char*>(node_block(pool, settings.class_len, missing));
    // Any failed block ends the build after one shortage report; blocks already taken stay in the
    // pool, which is deleted with the group.
    if (missing != 0) {
        host_mem_shortage(missing);
        return nullptr;
    }
    // The matrix number is taken only after every block succeeded, so a failed build takes no
    // workspace matrix.
    node->cssp_matrix = txm_take_matrix_number();
    zmascop(node->cssp_matrix, 0.0, 'c', ps->tsscp_matrix);
    return node;
}

void txm_class_node_free(ClassNode* node) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    HostPool* pool = ps->node_pool;
    auto give_back = [pool](void* block) {
        if (block != nullptr) pool->ops->xfree(pool, block, -1, kXmFreeFlags);
    };
    give_back(node->sums);
    give_back(node->stds);
    give_back(node->means);
    // Both matrix numbers are released in one call; a number that was never taken becomes
    // ZMA_NOARG, so matrix 0 is not released.
    zmakeyl('r', 2, matrix_or_none(node->cssp_matrix), matrix_or_none(node->inv_matrix));
    if (settings.proc_kind == 'D') give_back(node->linear_coef);
    give_back(node->raw_value);
    // The node goes back last, because the blocks above are reached through its fields.
    give_back(node);
}

const char* txm_class_key(const ClassNode* node) { return class_node_key(const_cast<ClassNode*>(node)); }

const char* txm_class_insert(const ClassNode* node, int32_t* length) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    char* work = ps->level_work;
    std::memcpy(work, txm_class_key(node), static_cast<size_t>(settings.class_fmt_width));
    // level_work must hold class_fmt_width plus one bytes, for the terminator written at n.
    const int32_t n = rt_justify(work, settings.class_fmt_width, 'L');
    work[n] = '\0';
    *length = n;
    return work;
}

const char* txm_class_text(const ClassNode* node, int32_t* stripped) {
    const ProcState& settings = proc_settings();
    // Skips the leading blanks common to every formatted value; the result is not NUL-ended, so
    // callers use *stripped.
    const char* text = txm_class_key(node) + settings.class_lead_blanks;
    *stripped = rt_strip_len(text, settings.class_text_width);
    return text;
}
