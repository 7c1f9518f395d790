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
// Held out of its own class, with d = z - m_actual in stored units, v = A d, J = 1 - F d'v and
// G = F / J, the downdated pooled inverse is H = s (A + G v v') with s = (df - 1) / df (the
// Sherman-Morrison formula). It is never formed: with y the class mean from score_centre,
//     H y = s (A y + G v (v'y)),   T = log prior + (z - y/2)' H y,
// where A y is centred_coef for every class but the held-out one, whose mean moves by -k d
// (k = u / (Wc - u)), so that A y = centred_coef - k v. Within-class, the held-out class's
// quadratic form is (1 + k)^2 d'Hd = (1 + k)^2 s d'A d / J. Only the cases that the downdate
// cannot take (J at or below the tolerance, a matrix of lower rank) form the held-out inverse,
// by refactoring the downdated matrix.
//
// The matrices that every observation reads (the pooled inverse, or the class inverses) are
// bolted once for the pass while the workspace has not paged in the BY group, and per use
// when it has, so that the matrix package can still page them under a small memory limit.
#include "classify/normal_density.h"

#include <cmath>
#include <cstring>

#include "classify/passes.h"
#include "host/bridges.h"
#include "host/rt_math.h"
#include "matrix/vector_kernels.h"
#include "matrix/zma_packed.h"
#include "matrix/zma.h"
#include "proc/class_node.h"
#include "proc/cov_inverse.h"
#include "proc/phases.h"
#include "proc/proc_statement.h"
#include "proc/procstate.h"

namespace {

constexpr double kLogMaxDouble = 709.782712893384;         // log of the largest double
constexpr double kTolerance = 1.110223024625157e-13;       // prior floor, downdate floor, ties
constexpr double kMinDfAboveOne = 1.053671212772351e-08;   // smallest pooled df - 1 usable
constexpr double kUnusableScore = 1.3407807929942596e154;  // a class that cannot be scored
constexpr double kMinTermSum = 2.2250738585072014e-304;    // smallest usable sum of terms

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

// The held-out inverse H of a cross-validated observation: s (A + G v v') with v = A d in
// xval_vec1, or, refactored, the matrix xval_matrix.
struct HeldOut {
    bool refactored;  // H is in xval_matrix
    double s;         // (df - 1) / df
    double G;         // F / J; 0 leaves H = s A
    double k;         // the held-out class mean is m - k d
    double vz;        // v'z, z from score_centre (pooled)
    double quad;      // (1 + k)^2 d'Hd, the held-out class's quadratic form (within-class)
};

// The work of one call: the records, and whether some matrix could not be brought into memory.
struct Call {
    ProcState* ps;
    ClassifyState* cs;
    int32_t p;
    char pass_code;
    ClassNode* actual;   // the held-out observation's class (cross-validation), else null
    double held_logdet;  // log determinant of the held-out class covariance (within-class)
    HeldOut held;
    bool memory_failed;
};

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

// A matrix of the pass (for_each_pass_matrix): already bolted for the pass, or bolted now.
const double* pass_matrix(Call& call, int32_t matrix) {
    if (call.cs->pass_matrices_bolted) return zmaread(matrix);
    return bolt(call, matrix);
}
void release_pass_matrix(const Call& call, int32_t matrix) {
    if (!call.cs->pass_matrices_bolted) unbolt(matrix);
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
    la_quad_form(A, call.p, d, 1, &q, call.cs->obs_work, 0);
    return q;
}

// (x - m)'A(x - m) for the class's mean m and inverse A, x - m in work_vec; 0 (and
// memory_failed) when the inverse cannot be brought into memory.
double class_quad_form(Call& call, const ClassNode* node, const double* x) {
    double* d = call.cs->work_vec;
    la_axpy(d, x, node->means, call.p, -1.0);
    const double* inverse = pass_matrix(call, node->inv_matrix);
    if (inverse == nullptr) return 0.0;
    const double q = quad_form(call, inverse, d);
    release_pass_matrix(call, node->inv_matrix);
    return q;
}

// The analysis values in stored units, into obs_values2.
void scale_values(const Call& call) {
    const ProcState* ps = call.ps;
    for (int32_t j = 0; j < call.p; ++j) {
        double v = ps->obs_values[j];
        if (ps->standardized) v -= ps->total_means[j];
        if (ps->std_scaled[j]) v /= ps->total_std[j];
        ps->obs_values2[j] = v;
    }
}

// The analysis values from score_centre, into obs_values2.
void centre_values(const Call& call) {
    scale_values(call);
    la_axpy(call.ps->obs_values2, call.ps->obs_values2, call.cs->score_centre, call.p, -1.0);
}

// Whether the pooled criterion has only linear functions on raw values: no class means.
bool linear_functions_only(const ProcState* ps) {
    return ps->type_code == kTypeLinear || ps->type_code == kTypeQuad || ps->type_code == kTypeMixed;
}

// The normal density of every class at the observation, divided by e^shift.
void class_densities(Call& call, double shift) {
    ProcState* ps = call.ps;
    ClassifyState* cs = call.cs;
    const double missing = host_context->values->missing;
    scale_values(call);
    const double* pooled_inverse = nullptr;
    if (ps->pooled && (pooled_inverse = pass_matrix(call, ps->pooled_inverse_matrix)) == nullptr) return;
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        double q;
        double constant;
        if (ps->pooled) {
            la_axpy(cs->work_vec, ps->obs_values2, node->means, call.p, -1.0);
            q = quad_form(call, pooled_inverse, cs->work_vec);
            constant = cs->log_norm_const;
        } else {
            q = class_quad_form(call, node, ps->obs_values2);
            if (call.memory_failed) break;
            constant = node->log_norm_const;
        }
        const double log_density = constant - 0.5 * q - shift;
        cs->class_densities[node->class_index] = log_density < kLogMaxDouble ? rt_exp(log_density) : missing;
    }
    if (ps->pooled) release_pass_matrix(call, ps->pooled_inverse_matrix);
}

// hold_out's refactoring: see refactor_inverse.
Unscored refactor_downdated(Call& call, int32_t covariance, double df, double F, double* logdet) {
    ClassifyState* cs = call.cs;
    const double grow = df / (df - 1.0);
    zmascop(kScratch, grow, '*', covariance);
    double* scratch = bolt(call, kScratch);
    if (scratch == nullptr) return Unscored::none;
    la_sym_rank1(cs->work_vec, call.p, -grow * F, scratch);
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
    const bool bolted = call.cs->pass_matrices_bolted != 0;
    unbolt_pass_matrices();
    const Unscored why = refactor_downdated(call, covariance, df, F, logdet);
    if (bolted && bolt_pass_matrices() != 0) call.memory_failed = true;
    call.held.refactored = true;
    return why;
}

// Cross-validation: the class mean without the observation (xval_vec2) and the held-out
// inverse (call.held) and log determinant; d = scaled values - class mean stays in work_vec.
Unscored hold_out(Call& call) {
    ProcState* ps = call.ps;
    ClassifyState* cs = call.cs;
    ClassNode* node = call.actual;
    const int32_t p = call.p;
    const double u = ps->freq_value > 0.0 ? ps->weight_value / ps->freq_value : 0.0;
    const double Wc = node->weight_sum;
    const double L = node->freq_df;
    const double k = u / (Wc - u);
    const double* d = cs->work_vec;
    call.held = HeldOut{false, 1.0, 0.0, k, 0.0, 0.0};
    scale_values(call);
    la_axpy(cs->work_vec, ps->obs_values2, node->means, p, -1.0);
    if (L > 0.0) {
        la_axpy(cs->xval_vec2, node->means, cs->work_vec, p, -k);
    } else {
        for (int32_t j = 0; j < p; ++j) cs->xval_vec2[j] = host_context->values->missing;
    }

    if (ps->pooled) {
        const int32_t inverse = ps->pooled_inverse_matrix;
        if (L <= 0.0) return Unscored::none;  // H = A: the class itself gets the unusable score
        const double df = ps->pooled_df;
        // Without this guard the downdate's factor (df - 1) / df of a pooled matrix with one
        // degree of freedom would zero the held-out inverse and every posterior would be the
        // prior.
        if (df - 1.0 < kMinDfAboveOne) return Unscored::degrees;
        const double F = u * Wc / ((Wc - u) * df);
        const double* S_inv = pass_matrix(call, inverse);
        if (S_inv == nullptr) return Unscored::none;
        double* v = cs->xval_vec1;
        la_mul_sym(v, S_inv, d, p, 1);
        release_pass_matrix(call, inverse);
        const double J = 1.0 - la_dot(d, v, p) * F;
        if (cs->pooled_rank == p && J > kTolerance) {
            call.held.s = (df - 1.0) / df;
            call.held.G = F / J;
            return Unscored::none;
        }
        return refactor_inverse(call, ps->psscp_matrix, df, F, nullptr);
    }

    if (L <= 1.0) return Unscored::none;  // the class gets the unusable score
    const double F = u * Wc / (L * (Wc - u));
    const double* S_inv = pass_matrix(call, node->inv_matrix);
    if (S_inv == nullptr) return Unscored::none;
    const double q = quad_form(call, S_inv, d);
    release_pass_matrix(call, node->inv_matrix);
    const double J = 1.0 - q * F;
    if (node->cov_rank == p && J > kTolerance) {
        call.held.quad = (1.0 + k) * (1.0 + k) * ((L - 1.0) / L) * q / J;
        call.held_logdet = p * std::log(L / (L - 1.0)) + node->log_det + std::log(J);
        return Unscored::none;
    }
    return refactor_inverse(call, node->cssp_matrix, L, F, &call.held_logdet);
}

// The actual class of a held-out observation that has too few observations left to be scored.
bool held_out_class_unusable(const Call& call, const ClassNode* node) {
    if (node != call.actual) return false;
    return node->freq_df <= 0.0 || (!call.ps->pooled && node->freq_df <= 1.0);
}

// (z - y/2)'H y of the pooled held-out score, y = the class mean from score_centre in
// xval_vec3, z in xval_vec4.
double held_out_linear(Call& call, const ClassNode* node) {
    ClassifyState* cs = call.cs;
    const int32_t p = call.p;
    const double* z = cs->xval_vec4;
    const double* y = cs->xval_vec3;
    if (call.held.refactored) {
        txm_packed_product(cs->xval_matrix, y, cs->xval_vec1, p, 1, 's');
        double t = 0.0;
        for (int32_t j = 0; j < p; ++j) t += (z[j] - 0.5 * y[j]) * cs->xval_vec1[j];
        return t;
    }
    const HeldOut& h = call.held;
    const double* v = cs->xval_vec1;
    const double* Ay = cs->centred_coef + static_cast<int64_t>(node->class_index) * p;
    if (node == call.actual) {
        la_axpy(cs->obs_work, Ay, v, p, -h.k);
        Ay = cs->obs_work;
    }
    double t = la_dot(z, Ay, p) - 0.5 * la_dot(y, Ay, p);
    if (h.G != 0.0) {
        const double vy = la_dot(v, y, p);
        t += h.G * vy * (h.vz - 0.5 * vy);
    }
    return h.s * t;
}

// Score T of a class with the observation held out of its own class.
double held_out_score(Call& call, ClassNode* node) {
    ProcState* ps = call.ps;
    ClassifyState* cs = call.cs;
    const int32_t p = call.p;
    const bool actual = node == call.actual;
    const double* mean = actual ? cs->xval_vec2 : node->means;
    const double T = ps->opt_priors_equal ? 0.0 : node->log_prior;
    if (ps->pooled) {
        la_axpy(cs->xval_vec3, mean, cs->score_centre, p, -1.0);
        return T + held_out_linear(call, node);
    }
    if (!actual) return T - 0.5 * node->log_det - 0.5 * class_quad_form(call, node, ps->obs_values2);
    if (!call.held.refactored) return T - 0.5 * call.held_logdet - 0.5 * call.held.quad;
    la_axpy(cs->xval_vec3, ps->obs_values2, mean, p, -1.0);
    const double* inverse = bolt(call, cs->xval_matrix);
    if (inverse == nullptr) return 0.0;
    const double q = quad_form(call, inverse, cs->xval_vec3);
    unbolt(cs->xval_matrix);
    return T - 0.5 * call.held_logdet - 0.5 * q;
}

// Score T of a class from the whole calibration data.
double plain_score(Call& call, const ClassNode* node) {
    ProcState* ps = call.ps;
    ClassifyState* cs = call.cs;
    const int32_t p = call.p;
    const int64_t i = node->class_index;
    if (ps->pooled && linear_functions_only(ps)) {
        return cs->lin_const[i] + la_dot(ps->obs_values, cs->lin_coef + i * p, p);
    }
    if (ps->pooled) return cs->centred_const[i] + la_dot(ps->obs_values2, cs->centred_coef + i * p, p);
    const double* inverse = pass_matrix(call, node->inv_matrix);
    if (inverse == nullptr) return 0.0;
    double T;
    if (ps->type_code == kTypeDiscal) {
        la_axpy(cs->work_vec, ps->obs_values, node->means, p, -1.0);
        T = node->linear_const - 0.5 * quad_form(call, inverse, cs->work_vec);
    } else if (ps->type_code == kTypeQuad || ps->type_code == kTypeMixed) {
        T = quad_form(call, inverse, ps->obs_values) + la_dot(node->linear_coef, ps->obs_values, p) +
            node->linear_const;
    } else {
        la_axpy(cs->work_vec, ps->obs_values2, node->means, p, -1.0);
        T = -0.5 * node->log_det + (ps->opt_priors_equal ? 0.0 : node->log_prior) -
            0.5 * quad_form(call, inverse, cs->work_vec);
    }
    release_pass_matrix(call, node->inv_matrix);
    return T;
}

// The observation in the units of its scores: obs_values2 from score_centre (pooled), or in
// stored units (within-class); xval_vec4 from score_centre for a held-out one, whose values
// hold_out has already scaled, and v'z for its scores. The linear functions on raw values
// need nothing.
void prepare_observation(Call& call, bool held_out) {
    const ProcState* ps = call.ps;
    ClassifyState* cs = call.cs;
    if (held_out) {
        if (!ps->pooled) return;
        la_axpy(cs->xval_vec4, ps->obs_values2, cs->score_centre, call.p, -1.0);
        if (call.held.G != 0.0) call.held.vz = la_dot(cs->xval_vec1, cs->xval_vec4, call.p);
    } else if (!ps->pooled) {
        scale_values(call);
    } else if (!linear_functions_only(ps)) {
        centre_values(call);
    }
}

// Negative scores of the classes into class_work and the class with the smallest one (-1 when
// none can be chosen); Unscored::score when a score is too large or not a number.
Unscored score_classes(Call& call, bool held_out, int32_t* chosen) {
    ProcState* ps = call.ps;
    ClassifyState* cs = call.cs;
    *chosen = -1;
    prepare_observation(call, held_out);
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        if (!(node->prior > kTolerance)) continue;
        const int32_t i = node->class_index;
        if (held_out && held_out_class_unusable(call, node)) {
            cs->class_work[i] = kUnusableScore;
            continue;
        }
        const double score = held_out ? held_out_score(call, node) : plain_score(call, node);
        if (call.memory_failed) return Unscored::none;
        const double negative = -score;
        cs->class_work[i] = negative;
        if (!(std::fabs(negative) <= kUnusableScore)) return Unscored::score;
        if (*chosen < 0 || negative < cs->class_work[*chosen]) *chosen = i;
    }
    return Unscored::none;
}

void missing_posteriors(ClassifyState* cs, int32_t c) {
    for (int32_t i = 0; i < c; ++i) cs->class_posteriors[i] = host_context->values->missing;
}

// Posteriors from the negative scores, relative to the chosen class's; the tie flag.
void posteriors(Call& call, int32_t* chosen) {
    ProcState* ps = call.ps;
    ClassifyState* cs = call.cs;
    const int32_t c = ps->nclasses;
    cs->tie_flag = 0;
    if (*chosen < 0) {
        missing_posteriors(cs, c);
        return;
    }
    const double w0 = cs->class_work[*chosen];
    double sum = 0.0;
    for (ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        const int32_t i = node->class_index;
        double term = 0.0;
        if (node->prior > kTolerance) {
            const double t = cs->class_work[i] - w0;
            if (t == 0.0) {
                term = 1.0;  // the chosen class and its exact ties
            } else if (!(t > kLogMaxDouble)) {
                term = rt_exp(-t);
            }
        }
        cs->class_posteriors[i] = term;
        sum += term;
    }
    if (!(sum > kMinTermSum)) {
        missing_posteriors(cs, c);
        *chosen = -1;
        return;
    }
    for (int32_t i = 0; i < c; ++i) cs->class_posteriors[i] /= sum;
    const double best = cs->class_posteriors[*chosen];
    for (int32_t i = 0; i < c; ++i) {
        if (i != *chosen && std::fabs(cs->class_posteriors[i] - best) <= kTolerance) cs->tie_flag = 1;
    }
}

// The observation is not classified: missing posteriors, no class, and a note that names it.
void not_scored(Call& call, Unscored why, int32_t* chosen) {
    missing_posteriors(call.cs, call.ps->nclasses);
    call.cs->tie_flag = 0;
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

}  // namespace

int32_t txm_pooled_scores_begin() {
    ProcState* ps = proc_state();
    ClassifyState* cs = classify_state();
    if (!ps->pooled || linear_functions_only(ps)) return 0;
    const int32_t p = ps->nvar;
    const int64_t c = ps->nclasses;
    cs->score_centre = static_cast<double*>(txm_pass_alloc(ps->pass_pool, 8 * p));
    cs->centred_coef = static_cast<double*>(txm_pass_alloc(ps->pass_pool, 8 * c * p));
    cs->centred_const = static_cast<double*>(txm_pass_alloc(ps->pass_pool, 8 * c));
    if (cs->score_centre == nullptr || cs->centred_coef == nullptr || cs->centred_const == nullptr) {
        host_mem_shortage(8 * (p + c * p + c));
        txm_raise_rc(kRcOutOfMemory);
        return 1;
    }
    const Call call{ps, cs, p, 0, nullptr, 0.0, HeldOut{}, false};
    set_score_centre(call);
    double* m = cs->work_vec;
    for (const ClassNode* node = ps->class_list; node != nullptr; node = node->next) {
        const int64_t i = node->class_index;
        double* coef = cs->centred_coef + i * p;
        la_axpy(m, node->means, cs->score_centre, p, -1.0);
        txm_packed_product(ps->pooled_inverse_matrix, m, coef, p, 1, 's');
        cs->centred_const[i] = (ps->opt_priors_equal ? 0.0 : node->log_prior) - 0.5 * la_dot(m, coef, p);
    }
    return 0;
}

int32_t txm_normal_pass_begin() { return bolt_pass_matrices() != 0 ? memory_stop() : 0; }

void txm_normal_pass_end() { unbolt_pass_matrices(); }

int32_t txm_density_normal(char pass_code, ClassNode* actual, double shift, int32_t* chosen) {
    Call call{proc_state(), classify_state(), proc_state()->nvar, pass_code, nullptr, 0.0, HeldOut{}, false};
    *chosen = -1;
    if (classify_pass()->out2_layout != nullptr) {
        class_densities(call, shift);
        if (call.memory_failed) return memory_stop();
    }
    const bool held_out = pass_code == kPassCrossvalidation && actual != nullptr && call.ps->weight_value != 0.0;
    Unscored why = Unscored::none;
    if (held_out) {
        call.actual = actual;
        why = hold_out(call);
        if (call.memory_failed) return memory_stop();
    }
    if (why == Unscored::none) why = score_classes(call, held_out, chosen);
    if (call.memory_failed) return memory_stop();
    if (why != Unscored::none) {
        not_scored(call, why, chosen);
        return 0;
    }
    posteriors(call, chosen);
    return 0;
}
