// Normal-theory posteriors and densities of one observation (see classify/normal_density.h).
//
// Units: the class means, the class and pooled covariance matrices and their inverses are held
// in the stored units of the data pass (each variable centred on its total mean when
// ProcState::standardized is set, and divided by its total standard deviation where
// std_scaled is set); the log determinants are those of the data's units. A score is the log
// of prior x density up to a term that is the same for every class; its negative is kept in
// class_work.
//
// Pooled scores are the linear functions in centred units: with A the pooled inverse, and the
// observation z and the class mean m both taken from ClassifyState::score_centre,
//     T = log prior - m'A m / 2 + z'A m.
// The linear functions on raw values (lin_const, lin_coef, which the LinearDuzFunc table and
// OUTSTAT= show) give the same posteriors, since they differ from T by a term that is the same
// for every class, but their constant grows with the square of the data's distance from zero
// and the posteriors would be decided by a small remainder of it: data at 1e7 would lose half
// their digits. They score only a criterion that was read as linear functions, with no class
// means to centre on (TYPE=LINEAR, QUAD, MIXED).
//
// Held out of its own class, with d = z - m_actual in stored units, v = A d, q = d'A d,
// J = 1 - F q and G = F / J, the downdated pooled inverse is H = s (A + G v v') with
// s = (df - 1) / df (the Sherman-Morrison formula). Neither H nor v is formed: with y the class
// mean from score_centre and A y its centred_coef,
//     T = log prior + (z - y/2)'H y = log prior + s (z'A y - y'A y / 2 + G v'y (v'z - v'y / 2)),
// where v'y = d'A y and v'z = q + d'A y_actual, so that an observation takes its products with
// the class coefficients (z'A y, d'A y) and one quadratic form (q). The held-out class's mean
// moves by -k d (k = u / (Wc - u)), which held_out_term works out from the same products. In
// extended precision q stays a few units of the terms' size (la_quad_form_extended): with an
// ill-conditioned A, whose elements lie far above the form, k q would otherwise carry their
// double rounding into the held-out class's score. Within-class, the held-out class's
// quadratic form is (1 + k)^2 d'Hd = (1 + k)^2 s d'A d / J. Only the cases that the downdate
// cannot take (J at or below the tolerance, a matrix of lower rank, one left with fewer degrees
// of freedom than variables) form the held-out inverse, by refactoring the downdated matrix.
//
// The matrices that every observation reads (the pooled inverse, or the class inverses) are
// bolted once for the pass while the workspace has not paged in the BY group, and per use
// when it has, so that the matrix package can still page them under a small memory limit.
//
// txm_density_normal scores in the records' vectors; a block of observations is scored on
// several threads, each in vectors of its own (Work), by the same routines, with the
// matrices' elements taken while they are bolted for the pass; pooled scores in centred units
// a chunk of observations at a time (ChunkScores), their products with the class coefficients
// as one matrix product, then each observation's scores and the chunk's exponentials side by
// side, in the same operations as one observation alone. What would need the matrix package
// or a host service there (a refactored inverse, a note) marks the observation deferred
// instead, and txm_density_normal scores it in its turn.
#include "classify/normal_density.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <omp.h>

#include "classify/normal_sums.h"
#include "classify/pass_pool.h"
#include "host/bridges.h"
#include "host/parallel.h"
#include "host/rt_limits.h"
#include "host/rt_math.h"
#include "host/rt_tolerance.h"
#include "host/sizes.h"
#include "matrix/vector_kernels.h"
#include "matrix/zma_packed.h"
#include "matrix/zma.h"
#include "proc/class_node.h"
#include "proc/cov_inverse.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr double kUnusableScore = 1.3407807929942596e154;  // a class that cannot be scored

constexpr int32_t kScratch = 1;  // scratch matrix of the refactoring path

constexpr int32_t kMsgNotScored = 920;  // (observation, pass, reason) not classified
constexpr int32_t kMsgNoMemory = 921;   // a criterion matrix cannot be brought into memory

// Why an observation could not be scored.
enum class Unscored { none, score, inverse, degrees };

const char* unscored_reason(Unscored why) {
    switch (why) {
        case Unscored::inverse:
            return "the covariance matrix without it cannot be inverted";
        case Unscored::degrees:
            return "the pooled covariance matrix has no degrees of freedom left without it";
        default:
            return "a score is too large or not a number";
    }
}

const char* pass_name(char pass_code) {
    if (pass_code == kPassCrossvalidation) return "cross-validation";
    if (pass_code == kPassTest) return "test data";
    return "resubstitution";
}

// The held-out inverse H of a cross-validated observation: s (A + G v v') with v = A d (never
// formed), or, refactored, the matrix xval_matrix.
struct HeldOut {
    bool refactored;  // H is in xval_matrix
    double s;         // (df - 1) / df
    double G;         // F / J; 0 leaves H = s A
    double k;         // the held-out class mean is m - k d
    double q;         // d'A d (pooled)
    double vz;        // v'z = q + d'A y of the held-out class, z and y from score_centre (pooled)
    double quad;      // (1 + k)^2 d'Hd, the held-out class's quadratic form (within-class)
};

// The vectors one observation is scored in: the records' own for txm_density_normal, a
// thread's for a block.
struct Work {
    const double* x;     // p analysis values (ProcState::obs_values)
    double* values2;     // p: in stored units, or from score_centre (txm_scored_observation)
    double* d;           // p: the observation minus a class mean (work_vec)
    double* v;           // p: H y, H refactored (xval_vec1)
    double* mean;        // p: the class mean without the held-out observation (xval_vec2)
    double* y;           // p: a class mean from score_centre (xval_vec3)
    double* z;           // p: the held-out observation from score_centre (xval_vec4)
    double* ay;          // p: the quadratic forms' work (obs_work)
    double* class_work;  // c negative scores
    double* posteriors;  // c posteriors
    uint8_t tie;         // the tie flag
};

constexpr int32_t kWorkVectors = 7;  // p-vectors of a Work, then its c class_work

// The observation's dot products with the centred_coef of a few consecutive classes of the
// list, summed side by side (la_dots) for their pooled plain scores: one sum alone waits for
// each of its additions.
constexpr int32_t kPooledDotClasses = 4;
struct PooledDots {
    const ClassNode* first = nullptr;  // the first class of the group; null before the first
    int32_t count = 0;                 // classes in the group
    double dot[kPooledDotClasses];
};

// The work of one call: the records, and whether some matrix could not be brought into memory.
struct Call {
    ProcState* ps;
    ClassifyState* cs;
    int32_t p;
    char pass_code;
    Work w;
    double freq;         // the observation's frequency
    double weight;       // frequency x weight
    ClassNode* actual;   // the held-out observation's class (cross-validation), else null
    double held_logdet;  // log determinant of the held-out class covariance (within-class)
    HeldOut held;
    bool in_block;       // scored on a thread: no matrix-package or host call
    bool deferred;       // in_block, and the observation needs one: left to txm_density_normal
    bool memory_failed;
    PooledDots pooled_dots;
};

// A call on the records for the observation with these vectors, frequency and weight.
Call make_call(char pass_code, const Work& w, double freq, double weight, bool in_block) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    return Call{ps,  classify_state(), settings.nvar, pass_code, w,     freq,        weight, nullptr,
                0.0, HeldOut{},        in_block,      false,     false, PooledDots{}};
}

// The elements of a matrix, bolted in memory until `unbolt`; null (and memory_failed) when it
// cannot be brought in.
double* bolt(Call& call, int32_t matrix) {
    if (zmakey(matrix, 'b') != 0) {
        call.memory_failed = true;
        return nullptr;
    }
    return zmawrit(matrix);
}
void unbolt(int32_t matrix) { zmakey(matrix, 'u'); }

// Applies fn to the matrix number of every matrix that each observation of the pass reads.
template <typename Fn>
void for_each_pass_matrix(const ProcState* ps, Fn fn) {
    if (ps->pooled) {
        fn(ps->pooled_inverse_matrix);
        return;
    }
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) fn(node->inv_matrix);
}

// The inverse that the scores of a class read: the pooled one, or the class's own.
int32_t inverse_of(const ProcState* ps, const ClassNode* node) {
    return ps->pooled ? ps->pooled_inverse_matrix : node->inv_matrix;
}

// The elements of a class's inverse: bolted for the pass (ClassifyState::pass_inverses), or
// bolted now until release_pass_matrix.
const double* pass_matrix(Call& call, const ClassNode* node) {
    if (call.cs->pass_matrices_bolted) return call.cs->pass_inverses[call.ps->pooled ? 0 : node->class_index];
    return bolt(call, inverse_of(call.ps, node));
}
void release_pass_matrix(const Call& call, const ClassNode* node) {
    if (!call.cs->pass_matrices_bolted) unbolt(inverse_of(call.ps, node));
}

// Bolts the pass's matrices for the rest of the pass while the workspace has not paged in the
// BY group (then they are all in memory and bolting moves nothing) and all are allocated;
// otherwise they stay bolted per use. 1 when one cannot be brought into memory.
int32_t bolt_pass_matrices() {
    const ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    cs->pass_matrices_bolted = 0;
    if (zma_control()->disk_writes != 0) return 0;
    bool allocated = true;
    for_each_pass_matrix(ps, [&](int32_t m) { allocated = allocated && zmagord(m, nullptr, nullptr) != '.'; });
    if (!allocated) return 0;
    int failed = 0;
    for_each_pass_matrix(ps, [&](int32_t m) { failed |= zmakey(m, 'b'); });
    cs->pass_matrices_bolted = 1;
    if (ps->pooled) {
        cs->pass_inverses[0] = zmaread(ps->pooled_inverse_matrix);
    } else {
        for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
            cs->pass_inverses[node->class_index] = zmaread(node->inv_matrix);
        }
    }
    return failed != 0 ? 1 : 0;
}

void unbolt_pass_matrices() {
    ClassifyState* cs = classify_state();
    if (!cs->pass_matrices_bolted) return;
    for_each_pass_matrix(proc_state(), [](int32_t m) { zmakey(m, 'u'); });
    cs->pass_matrices_bolted = 0;
}

// d'Ad for the packed symmetric A.
double quad_form(Call& call, const double* A, const double* d) {
    double q = 0.0;
    la_quad_form(A, call.p, d, 1, &q, call.w.ay, 0);
    return q;
}

// (x - m)'A(x - m) for the class's mean m and inverse A, x - m in work_vec; 0 (and
// memory_failed) when the inverse cannot be brought into memory.
double class_quad_form(Call& call, const ClassNode* node, const double* x) {
    double* d = call.w.d;
    la_axpy(d, x, node->means, call.p, -1.0);
    const double* inverse = pass_matrix(call, node);
    if (inverse == nullptr) return 0.0;
    const double q = quad_form(call, inverse, d);
    release_pass_matrix(call, node);
    return q;
}

// The p analysis values x in stored units, into out.
void stored_units(const ProcState* ps, const double* x, double* out) {
    for (int32_t j = 0; j < ps->nvar; ++j) {
        double v = x[j];
        if (ps->standardized) v -= ps->total_means[j];
        if (ps->std_scaled[j]) v /= ps->total_std[j];
        out[j] = v;
    }
}

// The p analysis values x from score_centre, into out. Each difference is one rounding, the
// same bits la_axpy's x + (-1) y gives, without a call into the BLAS for every observation.
void from_score_centre(const ProcState* ps, const ClassifyState* cs, const double* x, double* out) {
    stored_units(ps, x, out);
    const double* __restrict centre = cs->score_centre;
    for (int32_t j = 0; j < ps->nvar; ++j) out[j] -= centre[j];
}

// The analysis values in stored units, into txm_scored_observation().
void scale_values(const Call& call) { stored_units(call.ps, call.w.x, call.w.values2); }

// Whether the pooled criterion has only linear functions on raw values: no class means.
bool linear_functions_only(const ProcState* ps) {
    return ps->type_code == kTypeLinear || ps->type_code == kTypeQuad || ps->type_code == kTypeMixed;
}

// The normal density of every class at the observation, divided by e^shift.
void class_densities(Call& call, double shift) {
    ProcState* ps = call.ps;
    ClassifyState* cs = call.cs;
    const double missing = rt_host_missing();
    scale_values(call);
    const double* pooled_inverse = nullptr;
    if (ps->pooled && (pooled_inverse = pass_matrix(call, nullptr)) == nullptr) return;
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        double q;
        double constant;
        if (ps->pooled) {
            la_axpy(call.w.d, call.w.values2, node->means, call.p, -1.0);
            q = quad_form(call, pooled_inverse, call.w.d);
            constant = cs->log_norm_const;
        } else {
            q = class_quad_form(call, node, call.w.values2);
            if (call.memory_failed) break;
            constant = node->log_norm_const;
        }
        const double log_density = constant - 0.5 * q - shift;
        cs->class_densities[node->class_index] = log_density < kLogMaxDouble ? rt_exp(log_density) : missing;
    }
    if (ps->pooled) release_pass_matrix(call, nullptr);
}

// hold_out's refactoring: see refactor_inverse.
Unscored refactor_downdated(Call& call, int32_t covariance, double df, double F, double* logdet) {
    ClassifyState* cs = call.cs;
    const double grow = df / (df - 1.0);
    zmascop(kScratch, grow, '*', covariance);
    double* scratch = bolt(call, kScratch);
    if (scratch == nullptr) return Unscored::none;
    la_sym_rank1(call.w.d, call.p, -grow * F, scratch);
    unbolt(kScratch);
    const int32_t status = txm_cov_inverse(call.p, kScratch, cs->xval_matrix, logdet, 0);
    zmakey(kScratch, 'r');
    if (status != 0) return Unscored::inverse;
    if (logdet != nullptr) {
        if (std::isnan(*logdet)) return Unscored::inverse;
        *logdet += 2.0 * cs->log_scale_sum;
    }
    return Unscored::none;
}

// The held-out inverse refactored into xval_matrix: inv((df / (df - 1)) (S - F d d')).
// *logdet, when given, gets its log determinant in the data's units. The pass's matrices are
// unbolted meanwhile, so that the package may page them to make room.
Unscored refactor_inverse(Call& call, int32_t covariance, double df, double F, double* logdet) {
    if (call.in_block) {
        call.deferred = true;
        return Unscored::none;
    }
    const bool bolted = call.cs->pass_matrices_bolted != 0;
    unbolt_pass_matrices();
    const Unscored why = refactor_downdated(call, covariance, df, F, logdet);
    if (bolted && bolt_pass_matrices() != 0) call.memory_failed = true;
    call.held.refactored = true;
    return why;
}

// Whether the rank-one downdate stands for the held-out inverse of a matrix of `rank` with `df`
// degrees of freedom: of full rank, with at least p degrees of freedom left without the
// observation, and J clear of 0. With fewer left the held-out matrix is singular and J is 0 in
// exact arithmetic, but its rounding may leave it above any tolerance in an ill-conditioned
// matrix: the count decides, not J.
bool downdate_holds(int32_t rank, double df, double J, int32_t p) {
    return rank == p && df - 1.0 >= p && J > kTxmEpsilon;
}

// How the pooled inverse is held out of an observation: by the rank-one downdate, not at all (no
// degree of freedom left), or by refactoring the downdated matrix.
enum class Downdate { rank_one, no_degrees, refactor };

// The pooled held-out inverse of an observation of class `node` whose units weigh u: *F, and,
// when the rank-one downdate stands, h's s, G and q from q = quad() = d'A d. h.vz is the
// caller's (q + d'A y of the class).
template <typename Quad>
Downdate pooled_downdate(const ProcState* ps, const ClassNode* node, double u, HeldOut& h, double* F, Quad quad) {
    const double df = ps->pooled_df;
    // Without this guard the downdate's factor (df - 1) / df of a pooled matrix with one
    // degree of freedom would zero the held-out inverse and every posterior would be the
    // prior.
    if (df - 1.0 < kRtRootRoundoff) return Downdate::no_degrees;
    const double Wc = node->weight_sum;
    *F = u * Wc / ((Wc - u) * df);
    const double q = quad();
    const double J = 1.0 - q * *F;
    if (!downdate_holds(classify_state()->pooled_rank, df, J, proc_settings().nvar)) return Downdate::refactor;
    h.s = (df - 1.0) / df;
    h.G = *F / J;
    h.q = q;
    return Downdate::rank_one;
}

// Cross-validation: the class mean without the observation (xval_vec2) and the held-out
// inverse (call.held) and log determinant; d = scaled values - class mean stays in work_vec,
// and, pooled, the observation from score_centre in xval_vec4.
Unscored hold_out(Call& call) {
    ProcState* ps = call.ps;
    ClassifyState* cs = call.cs;
    ClassNode* node = call.actual;
    const int32_t p = call.p;
    const double u = call.freq > 0.0 ? call.weight / call.freq : 0.0;
    const double Wc = node->weight_sum;
    const double L = node->freq_df;
    const double k = u / (Wc - u);
    const double* d = call.w.d;
    call.held = HeldOut{false, 1.0, 0.0, k, 0.0, 0.0, 0.0};
    scale_values(call);
    la_axpy(call.w.d, call.w.values2, node->means, p, -1.0);
    if (ps->pooled) la_axpy(call.w.z, call.w.values2, cs->score_centre, p, -1.0);
    if (L > 0.0) {
        la_axpy(call.w.mean, node->means, call.w.d, p, -k);
    } else {
        for (int32_t j = 0; j < p; ++j) call.w.mean[j] = rt_host_missing();
    }

    if (ps->pooled) {
        if (L <= 0.0) return Unscored::none;  // H = A: the class itself gets the unusable score
        double F = 0.0;
        const Downdate how = pooled_downdate(ps, node, u, call.held, &F, [&] {
            const double* S_inv = pass_matrix(call, nullptr);
            if (S_inv == nullptr) return 0.0;
            const double q = la_quad_form_extended(S_inv, p, d);
            release_pass_matrix(call, nullptr);
            return q;
        });
        if (call.memory_failed) return Unscored::none;
        if (how == Downdate::no_degrees) return Unscored::degrees;
        if (how == Downdate::rank_one) {
            call.held.vz = call.held.q + la_dot(d, cs->centred_coef + int64_t{node->class_index} * p, p);
            return Unscored::none;
        }
        return refactor_inverse(call, ps->psscp_matrix, ps->pooled_df, F, nullptr);  // (deferred in a block)
    }

    if (L <= 1.0) return Unscored::none;  // the class gets the unusable score
    const double F = u * Wc / (L * (Wc - u));
    const double* S_inv = pass_matrix(call, node);
    if (S_inv == nullptr) return Unscored::none;
    const double q = quad_form(call, S_inv, d);
    release_pass_matrix(call, node);
    const double J = 1.0 - q * F;
    if (downdate_holds(node->cov_rank, L, J, p)) {
        call.held.quad = (1.0 + k) * (1.0 + k) * ((L - 1.0) / L) * q / J;
        call.held_logdet = p * std::log(L / (L - 1.0)) + node->log_det + std::log(J);
        return Unscored::none;
    }
    return refactor_inverse(call, node->cssp_matrix, L, F, &call.held_logdet);
}

// The actual class of a held-out observation that has too few observations left to be scored.
bool held_out_class_unusable(const ProcState* ps, const ClassNode* actual, const ClassNode* node) {
    if (node != actual) return false;
    return node->freq_df <= 0.0 || (!ps->pooled && node->freq_df <= 1.0);
}

// The log prior of a score: 0 under PRIORS EQUAL.
double prior_term(const ProcState* ps, const ClassNode* node) { return ps->opt_priors_equal ? 0.0 : node->log_prior; }

// (z - y/2)'H y of the pooled held-out score of a class, for H = s (A + G v v'), v = A d, from
// e = z'A y, w = d'A y = v'y and P = y'A y, y the class mean from score_centre (A y is its
// centred_coef). The held-out class's mean moves to y' = y - k d, so that there
// z'A y' - y''A y'/2 = e - P/2 - k q (1 + k/2) and v'y' = w - k q, with q = d'A d.
double held_out_term(const HeldOut& h, double e, double w, double P, bool actual) {
    double t = e - 0.5 * P;
    double vy = w;
    if (actual) {
        t -= h.k * h.q * (1.0 + 0.5 * h.k);
        vy -= h.k * h.q;
    }
    if (h.G != 0.0) t += h.G * vy * (h.vz - 0.5 * vy);
    return h.s * t;
}

// (z - y/2)'H y of the pooled held-out score, z in xval_vec4, y the class mean from
// score_centre in xval_vec3 (the held-out mean for the held-out class when H is refactored).
double held_out_linear(Call& call, const ClassNode* node) {
    ClassifyState* cs = call.cs;
    const int32_t p = call.p;
    const double* z = call.w.z;
    const double* y = call.w.y;
    if (call.held.refactored) {
        txm_packed_product(cs->xval_matrix, y, call.w.v, p, 1, 's');
        double t = 0.0;
        for (int32_t j = 0; j < p; ++j) t += (z[j] - 0.5 * y[j]) * call.w.v[j];
        return t;
    }
    // e, P and, for the rank-one term, w, summed side by side.
    const double* b = cs->centred_coef + static_cast<int64_t>(node->class_index) * p;
    const double* left[3] = {z, y, call.w.d};
    const double* right[3] = {b, b, b};
    double dot[3] = {};
    la_dots(call.held.G != 0.0 ? 3 : 2, left, right, p, dot);
    return held_out_term(call.held, dot[0], dot[2], dot[1], node == call.actual);
}

// Score T of a class with the observation held out of its own class.
double held_out_score(Call& call, ClassNode* node) {
    ProcState* ps = call.ps;
    ClassifyState* cs = call.cs;
    const int32_t p = call.p;
    const bool actual = node == call.actual;
    const double* mean = actual && call.held.refactored ? call.w.mean : node->means;
    const double T = prior_term(ps, node);
    if (ps->pooled) {
        la_axpy(call.w.y, mean, cs->score_centre, p, -1.0);
        return T + held_out_linear(call, node);
    }
    if (!actual) return T - 0.5 * node->log_det - 0.5 * class_quad_form(call, node, call.w.values2);
    if (!call.held.refactored) return T - 0.5 * call.held_logdet - 0.5 * call.held.quad;
    la_axpy(call.w.y, call.w.values2, mean, p, -1.0);
    const double* inverse = bolt(call, cs->xval_matrix);
    if (inverse == nullptr) return 0.0;
    const double q = quad_form(call, inverse, call.w.y);
    unbolt(cs->xval_matrix);
    return T - 0.5 * call.held_logdet - 0.5 * q;
}

// The observation (txm_scored_observation(), from score_centre) times the class's centred_coef: from the
// call's group when the class is in it, else with those of the classes after it in a new group.
double pooled_dot(Call& call, const ClassNode* node) {
    PooledDots& g = call.pooled_dots;
    int32_t at = 0;
    for (const ClassNode* n = g.first; at < g.count && n != node; n = n->next) ++at;
    if (at == g.count) {
        const double* left[kPooledDotClasses];
        const double* right[kPooledDotClasses];
        g.first = node;
        g.count = 0;
        for (const ClassNode* n = node; n != nullptr && g.count < kPooledDotClasses; n = n->next, ++g.count) {
            left[g.count] = call.w.values2;
            right[g.count] = call.cs->centred_coef + static_cast<int64_t>(n->class_index) * call.p;
        }
        la_dots(g.count, left, right, call.p, g.dot);
        at = 0;
    }
    return g.dot[at];
}

// Score T of a class from the whole calibration data.
double plain_score(Call& call, const ClassNode* node) {
    ProcState* ps = call.ps;
    ClassifyState* cs = call.cs;
    const int32_t p = call.p;
    const int64_t i = node->class_index;
    if (ps->pooled && linear_functions_only(ps)) {
        return cs->lin_const[i] + la_dot(call.w.x, cs->lin_coef + i * p, p);
    }
    if (ps->pooled) return cs->centred_const[i] + pooled_dot(call, node);
    const double* inverse = pass_matrix(call, node);
    if (inverse == nullptr) return 0.0;
    double T;
    if (ps->type_code == kTypeDiscal) {
        la_axpy(call.w.d, call.w.x, node->means, p, -1.0);
        T = node->linear_const - 0.5 * quad_form(call, inverse, call.w.d);
    } else if (ps->type_code == kTypeQuad || ps->type_code == kTypeMixed) {
        T = quad_form(call, inverse, call.w.x) + la_dot(node->linear_coef, call.w.x, p) +
            node->linear_const;
    } else {
        la_axpy(call.w.d, call.w.values2, node->means, p, -1.0);
        T = -0.5 * node->log_det + prior_term(ps, node) -
            0.5 * quad_form(call, inverse, call.w.d);
    }
    release_pass_matrix(call, node);
    return T;
}

// The observation in the units of its scores: txm_scored_observation() from score_centre (pooled), or in
// stored units (within-class). hold_out has prepared a held-out one. The linear functions on
// raw values need nothing.
void prepare_observation(Call& call, bool held_out) {
    const ProcState* ps = call.ps;
    if (held_out) return;
    if (!ps->pooled) {
        scale_values(call);
    } else if (!linear_functions_only(ps)) {
        from_score_centre(ps, call.cs, call.w.x, call.w.values2);
    }
}

// Negative scores of the classes into class_work and the class with the smallest one (-1 when
// none can be chosen); Unscored::score when a score is too large or not a number.
Unscored score_classes(Call& call, bool held_out, int32_t* chosen) {
    ProcState* ps = call.ps;
    *chosen = -1;
    prepare_observation(call, held_out);
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (!(node->prior > kTxmEpsilon)) continue;
        const int32_t i = node->class_index;
        if (held_out && held_out_class_unusable(ps, call.actual, node)) {
            call.w.class_work[i] = kUnusableScore;
            continue;
        }
        const double score = held_out ? held_out_score(call, node) : plain_score(call, node);
        if (call.memory_failed) return Unscored::none;
        const double negative = -score;
        call.w.class_work[i] = negative;
        if (!(std::fabs(negative) <= kUnusableScore)) return Unscored::score;
        if (*chosen < 0 || negative < call.w.class_work[*chosen]) *chosen = i;
    }
    return Unscored::none;
}

void missing_posteriors(double* posteriors, int32_t c) {
    for (int32_t i = 0; i < c; ++i) posteriors[i] = rt_host_missing();
}

// The posteriors' exponents, in place of an observation's negative scores (by class index),
// relative to those of the chosen class (at least 0): the exponent of each term, at most 0 (0 for
// the chosen class and its exact ties: exp_nonpositive(-0) is 1), or -inf (a term of 0) for a
// class without prior or whose term would underflow.
void term_exponents(const ProcState* ps, double* negatives, int32_t chosen) {
    const double w0 = negatives[chosen];
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        const int32_t i = node->class_index;
        const double t = negatives[i] - w0;
        negatives[i] = node->prior > kTxmEpsilon && !(t > kLogMaxDouble) ? -t : -std::numeric_limits<double>::infinity();
    }
}

// The posteriors from the terms (by class index), in place, and the tie flag; every one
// missing and no class chosen when the terms' sum is too small. Nothing but the missing values
// when no class is chosen.
void posteriors_from_terms(const ProcState* ps, double* terms, int32_t* chosen, uint8_t* tie) {
    const int32_t c = ps->nclasses;
    *tie = 0;
    if (*chosen < 0) {
        missing_posteriors(terms, c);
        return;
    }
    double sum = 0.0;
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) sum += terms[node->class_index];
    if (!(sum > kMinTermSum)) {
        missing_posteriors(terms, c);
        *chosen = -1;
        return;
    }
    for (int32_t i = 0; i < c; ++i) terms[i] /= sum;
    const double best = terms[*chosen];
    for (int32_t i = 0; i < c; ++i) {
        if (i != *chosen && std::fabs(terms[i] - best) <= kTxmEpsilon) *tie = 1;
    }
}

// Posteriors from the negative scores, relative to the chosen class's, and the tie flag.
void posteriors_of(const ProcState* ps, const double* negatives, double* posteriors, int32_t* chosen, uint8_t* tie) {
    const int32_t c = ps->nclasses;
    if (*chosen >= 0) {
        std::memcpy(posteriors, negatives, sizeof(double) * static_cast<size_t>(c));
        term_exponents(ps, posteriors, *chosen);
        exp_nonpositive_each(posteriors, c);
    }
    posteriors_from_terms(ps, posteriors, chosen, tie);
}

// The observation is not classified: missing posteriors, no class, and a note that names it.
void not_scored(Call& call, Unscored why, int32_t* chosen) {
    missing_posteriors(call.w.posteriors, call.ps->nclasses);
    call.w.tie = 0;
    *chosen = -1;
    host_msg_issue(kTxmCatalogue, kMsgNotScored, classify_pass()->obs_counter, pass_name(call.pass_code),
                   unscored_reason(why));
}

int32_t memory_stop() {
    host_msg_issue(kTxmCatalogue, kMsgNoMemory);
    txm_raise_rc(kRcOutOfMemory);
    return 1;
}

// Where the pooled scores are centred, in stored units: the total means, which standardized
// values already are; the first class mean for DISCAL input, which has no total means.
void set_score_centre(const Call& call) {
    const ProcState* ps = call.ps;
    if (ps->standardized) return;  // zero-filled
    const double* centre = ps->type_code == kTypeDiscal ? ps->class_list->means : ps->total_means;
    std::memcpy(call.cs->score_centre, centre, sizeof(double) * static_cast<size_t>(call.p));
}

// The records' own vectors, for txm_density_normal.
Work record_work() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    return Work{ps->obs_values,
                txm_scored_observation(),
                cs->work_vec,
                cs->xval_vec1,
                cs->xval_vec2,
                cs->xval_vec3,
                cs->xval_vec4,
                cs->obs_work,
                cs->class_work,
                cs->class_posteriors,
                0};
}

// Scores the call's observation: its posteriors and chosen class, or why it is not scored
// (nothing when a matrix could not be brought into memory or the observation is deferred).
Unscored score_observation(Call& call, ClassNode* actual, int32_t* chosen) {
    const bool held_out = call.pass_code == kPassCrossvalidation && actual != nullptr && call.weight != 0.0;
    Unscored why = Unscored::none;
    if (held_out) {
        call.actual = actual;
        why = hold_out(call);
        if (call.memory_failed || call.deferred) return Unscored::none;
    }
    if (why == Unscored::none) why = score_classes(call, held_out, chosen);
    if (call.memory_failed || why != Unscored::none) return why;
    posteriors_of(call.ps, call.w.class_work, call.w.posteriors, chosen, &call.w.tie);
    return Unscored::none;
}

int32_t out_of_memory(int64_t bytes) {
    host_mem_shortage(bytes);
    txm_raise_rc(kRcOutOfMemory);
    return 1;
}

// The pooled scores in centred units; see txm_pooled_scores_begin.
int32_t centred_scores() {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const int32_t p = settings.nvar;
    const int64_t c = ps->nclasses;
    const int64_t centre_bytes = size_of_array<double>(p), coef_bytes = size_product(sizeof(double), c, p),
                  const_bytes = size_of_array<double>(c);
    cs->score_centre = static_cast<double*>(txm_pass_alloc(ps->pass_pool, centre_bytes));
    cs->centred_coef = static_cast<double*>(txm_pass_alloc(ps->pass_pool, coef_bytes));
    cs->centred_const = static_cast<double*>(txm_pass_alloc(ps->pass_pool, const_bytes));
    if (cs->score_centre == nullptr || cs->centred_coef == nullptr || cs->centred_const == nullptr)
        return out_of_memory(size_sum(centre_bytes, coef_bytes, const_bytes));
    const Call call = make_call(0, Work{}, 0.0, 0.0, false);
    set_score_centre(call);
    double* m = cs->work_vec;
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        const int64_t i = node->class_index;
        double* coef = cs->centred_coef + i * p;
        la_axpy(m, node->means, cs->score_centre, p, -1.0);
        txm_packed_product(ps->pooled_inverse_matrix, m, coef, p, 1, 's');
        cs->centred_const[i] = prior_term(ps, node) - 0.5 * la_dot(m, coef, p);
    }
    return 0;
}

// score_coef_t from centred_coef, where la_matmul's sums over the p variables are those of
// la_dot (from 2 to kLaDotBlasThreshold terms: one term is a single rounding there, and the
// BLAS sums more in another order); null elsewhere.
int32_t transposed_score_coef() {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    ClassifyState* cs = classify_state();
    const int64_t p = settings.nvar;
    const int64_t c = ps->nclasses;
    if (p < 2 || p > kLaDotBlasThreshold) return 0;
    const int64_t bytes = size_product(sizeof(double), p, c);
    cs->score_coef_t = static_cast<double*>(txm_pass_alloc(ps->pass_pool, bytes));
    if (cs->score_coef_t == nullptr) return out_of_memory(bytes);
    for (int64_t i = 0; i < c; ++i) {
        for (int64_t j = 0; j < p; ++j) cs->score_coef_t[j * c + i] = cs->centred_coef[i * p + j];
    }
    return 0;
}

// A block's pooled scores, a chunk of rows [first, first + rows) at a time (see
// txm_normal_block_scores). The chunk's work, in the units of the scores (from score_centre):
//     z  rows x p   each observation's values from score_centre,
//     d  rows x p   cross-validation: each held-out one's stored values less its class mean
//                   (0 for one scored with the whole data),
//     w  rows x c   d times each class's centred_coef, d'A y,
//     P  c          each class's y'A y, y its mean from score_centre (A y its centred_coef),
//     y  p          one class's y at a time,
//     units 3 x p   each variable's offset and divisor of the stored units (0 and 1 where it
//                   is not centred or not scaled, which leave the same bits as stored_units),
//                   then one observation's values in stored units;
// the block's dots get z times each class's centred_coef, z'A y. Each product is an la_dot's
// sum, as the observation alone would form it.
struct ChunkScores {
    const ProcState* ps;
    const ClassifyState* cs;
    const NormalBlock& block;
    int32_t first;
    int32_t rows;
    int32_t p;
    int32_t c;
    bool cross;
    double* z;
    double* d;
    double* w;
    double* P;
    double* y;
    double* units;
};

// Doubles of a ChunkScores' work for `rows` rows.
int64_t chunk_work(int64_t rows, int64_t p, int64_t c) {
    return size_sum(size_product(rows, size_sum(2 * p, c)), size_sum(c, 4 * p));
}

ChunkScores chunk_scores(char pass_code, const NormalBlock& block, int32_t first, int32_t last, double* work) {
    const ProcState* ps = proc_state();
    const int32_t p = proc_settings().nvar;
    const int32_t c = ps->nclasses;
    const int64_t rows = last - first;
    double* d = work + rows * p;
    double* w = d + rows * p;
    double* P = w + rows * c;
    return ChunkScores{ps, classify_state(), block, first, last - first, p, c, pass_code == kPassCrossvalidation,
                       work, d, w, P, P + c, P + c + p};
}

// Whether observation i of the block is held out of its class.
bool held_in_chunk(const ChunkScores& k, int32_t i) {
    return k.cross && k.block.actual[i] != nullptr && k.block.weight[i] != 0.0;
}

// z and, in cross-validation, d of the chunk's rows, as from_score_centre and hold_out form them.
void chunk_differences(const ChunkScores& k) {
    const ProcState* ps = k.ps;
    const int64_t p = k.p;
    double* __restrict offset = k.units;
    double* __restrict divisor = k.units + p;
    double* __restrict stored = k.units + 2 * p;
    for (int32_t j = 0; j < k.p; ++j) {
        offset[j] = ps->standardized ? ps->total_means[j] : 0.0;
        divisor[j] = ps->std_scaled[j] ? ps->total_std[j] : 1.0;
    }
    const double* __restrict centre = k.cs->score_centre;
    for (int32_t r = 0; r < k.rows; ++r) {
        const double* __restrict x = k.block.values + (k.first + r) * p;
        for (int64_t j = 0; j < p; ++j) stored[j] = (x[j] - offset[j]) / divisor[j];
        double* __restrict z = k.z + r * p;
        for (int64_t j = 0; j < p; ++j) z[j] = stored[j] - centre[j];
        if (!k.cross) continue;
        double* __restrict d = k.d + r * p;
        if (!held_in_chunk(k, k.first + r)) {
            std::fill(d, d + p, 0.0);
            continue;
        }
        const double* __restrict mean = k.block.actual[k.first + r]->means;
        for (int64_t j = 0; j < p; ++j) d[j] = stored[j] - mean[j];  // la_axpy's x + (-1) y
    }
}

// The chunk's products: z and the dots; in cross-validation d, w and P too.
void chunk_products(const ChunkScores& k) {
    chunk_differences(k);
    la_matmul(k.block.dots + int64_t{k.first} * k.c, k.z, k.cs->score_coef_t, k.rows, k.p, k.c);
    if (!k.cross) return;
    const int64_t p = k.p;
    la_matmul(k.w, k.d, k.cs->score_coef_t, k.rows, k.p, k.c);
    for (const ClassNode* node = k.ps->class_list; node != nullptr; node = node->next) {
        for (int64_t j = 0; j < p; ++j) k.y[j] = node->means[j] - k.cs->score_centre[j];
        k.P[node->class_index] = la_dot(k.y, k.cs->centred_coef + node->class_index * p, k.p);
    }
}

// The held-out inverse of the chunk's observation i, held out of its class: false when the
// rank-one downdate does not stand (no degree of freedom left, or a refactoring).
bool chunk_held_out(const ChunkScores& k, int32_t i, HeldOut& h) {
    const NormalBlock& block = k.block;
    const ClassNode* node = block.actual[i];
    const int64_t r = i - k.first;
    const double u = block.freq[i] > 0.0 ? block.weight[i] / block.freq[i] : 0.0;
    h = HeldOut{false, 1.0, 0.0, u / (node->weight_sum - u), 0.0, 0.0, 0.0};
    if (node->freq_df <= 0.0) return true;  // H = A: the class itself gets the unusable score
    double F = 0.0;
    const Downdate how = pooled_downdate(k.ps, node, u, h, &F, [&] {
        return la_quad_form_extended(k.cs->pass_inverses[0], k.p, k.d + r * k.p);
    });
    if (how != Downdate::rank_one) return false;
    h.vz = h.q + k.w[r * k.c + node->class_index];
    return true;
}

// The chosen class of the chunk's observation i from the chunk's products, as score_observation
// would choose it, its negative scores in `negatives` (by class index); kNormalDeferred for what
// is left to its turn.
int32_t chunk_choice(const ChunkScores& k, int32_t i, double* negatives) {
    const ProcState* ps = k.ps;
    const int64_t r = i - k.first;
    const double* e = k.block.dots + int64_t{i} * k.c;
    const ClassNode* actual = k.block.actual[i];
    const bool held = held_in_chunk(k, i);
    HeldOut h{};
    if (held && !chunk_held_out(k, i, h)) return kNormalDeferred;
    int32_t chosen = -1;
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (!(node->prior > kTxmEpsilon)) continue;
        const int32_t ci = node->class_index;
        if (held && held_out_class_unusable(ps, actual, node)) {
            negatives[ci] = kUnusableScore;
            continue;
        }
        const double score = held ? prior_term(ps, node) +
                                        held_out_term(h, e[ci], k.w[r * k.c + ci], k.P[ci], node == actual)
                                  : k.cs->centred_const[ci] + e[ci];
        negatives[ci] = -score;
        if (!(std::fabs(negatives[ci]) <= kUnusableScore)) return kNormalDeferred;  // its note in its turn
        if (chosen < 0 || negatives[ci] < negatives[chosen]) chosen = ci;
    }
    return chosen;
}

// Scores the chunk's observation i: its chosen class (chunk_choice) and its posteriors'
// exponents (term_exponents). An observation left to its turn or without a chosen class gets
// exponents of -inf (terms of 0), so that every exponent the chunk's exponentials take is at
// most 0.
void score_in_chunk(const ChunkScores& k, int32_t i) {
    double* negatives = k.block.posteriors + int64_t{i} * k.c;
    const int32_t chosen = chunk_choice(k, i, negatives);
    if (chosen >= 0) {
        term_exponents(k.ps, negatives, chosen);
    } else {
        std::fill_n(negatives, k.c, -std::numeric_limits<double>::infinity());
    }
    k.block.chosen[i] = chosen;
}

}  // namespace

int32_t txm_pooled_scores_begin() {
    const ProcState* ps = proc_state();
    classify_state()->score_coef_t = nullptr;
    if (!ps->pooled || linear_functions_only(ps)) return 0;
    return centred_scores() != 0 ? 1 : transposed_score_coef();
}

int32_t txm_normal_pass_begin() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    const int64_t bytes = size_of_array<const double*>(ps->nclasses);
    cs->pass_inverses = static_cast<const double**>(txm_pass_alloc(classify_pass()->pool, bytes));
    if (cs->pass_inverses == nullptr) {
        host_mem_shortage(bytes);
        txm_raise_rc(kRcOutOfMemory);
        return 1;
    }
    return bolt_pass_matrices() != 0 ? memory_stop() : 0;
}

void txm_normal_pass_end() { unbolt_pass_matrices(); }

int32_t txm_density_normal(char pass_code, ClassNode* actual, double shift, int32_t* chosen) {
    ProcState* ps = proc_state();
    Call call = make_call(pass_code, record_work(), ps->freq_value, ps->weight_value, false);
    *chosen = -1;
    if (classify_pass()->out2_layout != nullptr) {
        class_densities(call, shift);
        if (call.memory_failed) return memory_stop();
    }
    const Unscored why = score_observation(call, actual, chosen);
    if (call.memory_failed) return memory_stop();
    if (why != Unscored::none) not_scored(call, why, chosen);
    call.cs->tie_flag = call.w.tie;
    return 0;
}

int64_t txm_normal_block_work(int32_t rows) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int64_t p = settings.nvar;
    return std::max(size_sum(size_product(kWorkVectors, p), ps->nclasses), chunk_work(rows, p, ps->nclasses));
}

bool txm_normal_block_scores_possible() { return classify_state()->score_coef_t != nullptr; }

void txm_normal_block_scores(char pass_code, const NormalBlock& block, int32_t first, int32_t last, double* work) {
    const ChunkScores k = chunk_scores(pass_code, block, first, last, work);
    chunk_products(k);
    for (int32_t i = first; i < last; ++i) score_in_chunk(k, i);
    // The exponentials of the whole chunk side by side (a deferred one's terms, 0, go unread).
    const int64_t c = k.c;
    exp_nonpositive_each(block.posteriors + first * c, (last - first) * c);
    for (int32_t i = first; i < last; ++i) {
        if (block.chosen[i] != kNormalDeferred)
            posteriors_from_terms(k.ps, block.posteriors + i * c, &block.chosen[i], &block.tie[i]);
    }
}

bool txm_normal_blocks_possible() {
    return classify_state()->pass_matrices_bolted != 0 && classify_pass()->out2_layout == nullptr;
}

void txm_density_normal_at(char pass_code, const NormalBlock& block, int32_t i, double* work) {
    const ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    const int64_t p = settings.nvar;
    const int64_t c = ps->nclasses;
    Call call = make_call(pass_code, Work{}, block.freq[i], block.weight[i], true);
    double* m = work;
    call.w = Work{block.values + i * p, m, m + p, m + 2 * p, m + 3 * p, m + 4 * p, m + 5 * p, m + 6 * p,
                  m + kWorkVectors * p, block.posteriors + i * c, 0};
    int32_t k = -1;
    const Unscored why = score_observation(call, block.actual[i], &k);
    block.chosen[i] = call.deferred || why != Unscored::none ? kNormalDeferred : k;
    block.tie[i] = call.w.tie;
}
