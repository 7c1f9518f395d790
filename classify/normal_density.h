// The normal-theory density estimator of METHOD=NORMAL. The per-observation pass calls it once
// for each observation it classifies, after the analysis values, `freq_value` and
// `weight_value` (frequency x weight) of the observation are in ProcState; the pass set-up
// calls txm_pooled_scores_begin once before the first:
//
//     if (txm_pooled_scores_begin() != 0) ...stop the pass
//     if (txm_normal_pass_begin() != 0) ...stop the pass        (before the first observation)
//     int32_t k = -1;
//     if (txm_density_normal(pass_code, actual_node_or_null, shift, &k) != 0) ...stop the pass
//     txm_normal_pass_end();                                    (after the last, on every way out)
//
// It scores the observation against every class with a prior above the tolerance (pooled: the
// linear functions in centred units; within-class: the quadratic form with the class's log
// determinant),
// turns the scores into posterior probabilities (ClassifyState::class_posteriors), picks the
// class with the largest one (the first among equals) and sets ClassifyState::tie_flag when
// another class is within the tolerance of it. When the pass writes densities (a second output
// data set) it also fills ClassifyState::class_densities, divided by e^shift.
//
// In the cross-validation pass the observation is held out of its own class: of the class
// mean, and of the inverse and log determinant of the covariance matrix (pooled or of the
// class), by a rank-one downdate or, when that is not safe, by refactoring the downdated
// matrix.
//
// An observation that cannot be scored (a score too large or not a number, a downdated
// matrix that cannot be inverted, a pooled matrix without degrees of freedom once the
// observation is held out) is not classified: its posteriors are missing, the chosen class is
// -1 (the pass puts it in Other), a note names it, and the result is 0, so the pass goes on.
// The result is 1 only when the pass cannot go on (a matrix of the criterion cannot be
// brought into memory); a message says why and the return code is raised.
#pragma once

#include <cstdint>

struct ClassNode;

// The pooled scores of the pass in centred units (ClassifyState::score_centre, centred_coef,
// centred_const, from the pass pool), from the class means and the pooled inverse; nothing
// when the covariance is not pooled or the criterion was read as linear functions only. 0, or
// 1 after reporting a shortage (return code 116).
int32_t txm_pooled_scores_begin();

// Bolts the matrices that every observation reads (the pooled inverse, or the class inverses)
// for the whole pass while the matrix workspace has not paged in the BY group; otherwise they
// are bolted per use (ClassifyState::pass_matrices_bolted). 0, or 1 after reporting that one
// cannot be brought into memory. txm_normal_pass_end unbolts them.
int32_t txm_normal_pass_begin();
void txm_normal_pass_end();

// `actual`: the node of the observation's class in passes 'R' and 'X', or null (test data, or
// a class value of no class of the group). `shift`: the natural-log shift of the densities.
int32_t txm_density_normal(char pass_code, ClassNode* actual, double shift, int32_t* chosen);

// Blocks of observations scored on several threads, for a pass that writes no densities:
// the caller reads the observations (never across a BY group), scores each on a thread of its
// parallel loop, then counts them (and writes their rows) in their order. An observation that
// needs the matrix package or a host service (a refactored held-out inverse, a note that it is
// not scored) is left to txm_density_normal, which the caller runs for it in its turn, on its
// own thread while no observation is scored on another. The result does not depend on the
// number of threads: each observation is scored alone, in the same operations as
// txm_density_normal.
inline constexpr int32_t kNormalDeferred = -2;  // NormalBlock::chosen: left to txm_density_normal

struct NormalBlock {
    int32_t count;             // observations of the block
    const double* values;      // count x p analysis values
    const double* freq;        // count frequencies
    const double* weight;      // count frequency x weight
    ClassNode* const* actual;  // count class nodes, as txm_density_normal's `actual`
    double* posteriors;        // count x c posteriors
    int32_t* chosen;           // count chosen classes (-1: none), or kNormalDeferred
    uint8_t* tie;              // count tie flags
    double* dots;              // count x c: the values from score_centre times each class's
                               // centred_coef (txm_normal_block_scores); null when not formed
};

// Whether the pass can score blocks: its matrices are bolted for the pass (after
// txm_normal_pass_begin) and it writes no densities. When a turn has had the workspace page,
// it no longer can, and the caller leaves every observation to its turn.
bool txm_normal_blocks_possible();
// Doubles of one thread's work vectors, for the scores of `rows` observations at a time
// (txm_normal_block_scores).
int64_t txm_normal_block_work(int32_t rows);
// Whether the pooled scores in centred units can be formed a chunk of observations at a
// time (txm_normal_block_scores), in every pass: pooled scores of 2 to kLaDotBlasThreshold
// variables, where la_matmul's sums are bit for bit those of la_dot.
bool txm_normal_block_scores_possible();
// Scores observations [first, last) of the block on the calling thread, as txm_density_normal_at
// would one at a time, bit for bit: their products with the class coefficients to block.dots (a
// matrix product for the chunk), then each one's scores and posteriors; `work` as in
// txm_density_normal_at, last - first at most the `rows` it was sized for. An observation that
// the rank-one downdate cannot hold out, or whose score is too large, is marked deferred.
void txm_normal_block_scores(char pass_code, const NormalBlock& block, int32_t first, int32_t last, double* work);
// Scores observation i of the block on the calling thread with `work` (one thread's
// txm_normal_block_work() doubles, taken before the loop), while txm_normal_blocks_possible
// holds; calls no host service.
void txm_density_normal_at(char pass_code, const NormalBlock& block, int32_t i, double* work);
