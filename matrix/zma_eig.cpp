// The eigen-decomposition of a symmetric matrix of the package (zmaeig) and the notes that
// report its trouble (zma_eig_note, zma_eig_note_msg, catalogue 271).
//
// The covariance helper calls zmaeig(values, vectors, in, -3, "s") for all eigenvalues and
// eigenvectors of a packed symmetric matrix. The pipeline is the tridiagonal one of the array
// solver (reduction, QL with bisection as the fallback, inverse iteration, back-transformation,
// canonical bases for groups of nearly equal eigenvalues), run on matrices of the workspace so
// that only the matrices a step needs are locked in memory at a time:
//   - values and the n x 9 work matrix while the eigenvalues are found;
//   - values, vectors and the work matrix during inverse iteration (the reduced input may be
//     paged out meanwhile);
//   - the reduced input and the vectors for the back-transformation; when both cannot be in
//     memory together, the vectors are carried back one column at a time through a line
//     buffer while the vector matrix stays on the paging file.
// The eigen result code is not returned: it goes to zma_eig_note, which issues the notes and
// stops the step (9999) for the failures no caller can use the results of.
#include <cstring>
#include <initializer_list>

#include "host/objcall.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "matrix/eigen_array.h"
#include "matrix/tridiag.h"
#include "matrix/zma_ops.h"

namespace {

// Messages of kEigCatalogue.
constexpr int32_t kMsgBisection = 1;    // QL failed, the eigenvalues came from bisection
constexpr int32_t kMsgBadArgs = 2;      // code 99
constexpr int32_t kMsgBisectShort = 3;  // code 98
constexpr int32_t kMsgSlow = 3;         // + 1, 2, 3 for kLaIterSlow, kLaIterSlower, kLaIterWeakest
constexpr int32_t kMsgGroupPivot = 7;   // code 97
constexpr int32_t kMsgRetry = 100;      // the '.' retry after kLaIterWeakest

constexpr int kIterRetry = -100;  // added to the eigen code after the '.' retry

// Eigenvalues closer than this times the largest one count as equal or as zero (1000 x 2^-53).
constexpr double kEigTol = 1.110223024625157e-13;

struct EigOptions {
    bool copy = false;      // 's': work on a copy even of an 's' input
    bool extend = false;    // 'u': compute the vectors of values tied with the last wanted one
    bool zero = false;      // 'z': no vectors for values at or below tol, zero columns
    bool missing = false;   // '.': as 'z' with missing columns
    bool fallback = false;  // 'f': repeat a -30 inverse iteration in the '.' manner
    bool orient = false;    // 'r': orient the vectors (la_eigvec_normalize)
    bool no_notes = false;  // 'n': no EigenNote rows
};

EigOptions read_options(const char* text) {
    EigOptions o;
    for (const char* c = text; c != nullptr && *c != '\0'; ++c) {
        switch (*c) {
            case 's': o.copy = true; break;
            case 'u': o.extend = true; break;
            case 'z': o.zero = true; break;
            case '.': o.missing = true; break;
            case 'f': o.fallback = true; break;
            case 'r': o.orient = true; break;
            case 'n': o.no_notes = true; break;
            default: break;
        }
    }
    return o;
}

// The matrices and counts of one decomposition.
struct EigJob {
    int32_t a = ZMA_NOARG;        // the matrix reduced in place: the input or its copy
    int32_t values = ZMA_NOARG;   // where the eigenvalues go (0 when values is the input)
    int32_t vectors = ZMA_NOARG;  // where the eigenvectors go (0 when vectors is the input)
    int32_t copy = ZMA_NOARG, work = ZMA_NOARG, line = ZMA_NOARG;  // work numbers
    int32_t n = 0;
    int32_t requested = 0;  // eigenvectors asked for
    int32_t columns = 0;    // columns of the vector matrix as allocated
    int32_t computed = 0;   // eigenvectors computed (after 'u' and the cut of 'z' / '.')
    int code = 0;           // the eigen result code
    bool has_vectors = false;
};

// The arrays of the n x 9 work matrix: T (3n), the inverse-iteration work (5n; its first n
// serve the QL, its first 2n the bisection, its last 3n the copy of T, its first 4n the group
// bases), the block tags (n ints in the last n doubles).
struct WorkArrays {
    double* T;
    double* rv;
    double* T_copy;
    int* ind;
};

WorkArrays work_arrays(int32_t work, int32_t n) {
    double* w = zmawrit(work);
    return {w, w + 3 * n, w + 5 * n, reinterpret_cast<int*>(w + 8 * n)};
}

bool process_trace(const ZMAPROC* cb) { return cb->zmacomflow != 0 || cb->zmadetail; }

// One vector on the listing under "zmadetail" (one-at-a-time mode).
void print_vector(const ZMAPROC* cb, const char* caption, const double* v, int32_t n) {
    if (!cb->zmadetail) return;
    host_print_text(0, caption, -1, 0);
    for (int32_t i = 0; i < n; ++i) host_print_num(0, v[i], 12, 99, -2);
    host_print_endline(0);
}

// The matrix to reduce, the numbers and the counts. 0, or 1 when the arguments
// are refused or the copy or its lock fails.
int eig_prepare(ZMAPROC* cb, int32_t values, int32_t vectors, int32_t in, int32_t nvec, const EigOptions& opt,
                EigJob& job) {
    if (!zma_check_numbers(cb, "zmaeig", {values, in})) return 1;
    if (nvec != 0 && !zma_check_numbers(cb, "zmaeig", {vectors})) return 1;
    zmakeyl('m', 3, values, nvec != 0 ? vectors : ZMA_NOARG, in);
    if (zmanuml(-2, 3, &job.copy, &job.work, &job.line) != 3) return 1;
    const char type = zma_rec(cb, in)->type;
    if (!zma_letter_in(type, "bds")) {
        if (cb->checking) {
            host_log_printf("%1zzmaeig: input matrix %d is not symmetric.", in);
            zma_dump(in);
            zmaerr('i');
        }
        return 1;
    }
    job.values = values == in ? 0 : values;
    job.vectors = vectors == in ? 0 : vectors;
    job.n = zma_rec(cb, in)->rows;
    zma_op_print(cb, 2, in, "zmaeig input");

    if (type == 's' && !opt.copy) {
        job.a = in;
    } else {
        if (zmacopy(job.copy, 's', in) != 0 || !zma_has_shape(cb, job.copy, job.n, job.n, 's')) return 1;
        zmakey(in, 'p');
        job.a = job.copy;
    }
    if (zmakey(job.a, 'l') != 0) return 1;

    if (nvec < 0) nvec = job.n;
    if (nvec > job.n) {
        zma_fault(cb, "%1zzmaeig: invalid number of eigenvectors: %d.", nvec);
        nvec = job.n;
    }
    if (values == vectors) {
        zma_fault(cb, "%1zzmaeig: output matrices must be different.");
        return 1;
    }
    job.requested = job.computed = nvec;
    return 0;
}

// All eigenvalues, by QL or else by bisection. 0, or 1 when an allocation fails.
int eig_values(EigJob& job) {
    const int32_t n = job.n;
    if (zmaallo(job.work, n, 9, 'r') != 0 || zmaallo(job.values, n, 1, 'r') != 0) return 1;
    if (n == 0) return 0;
    WorkArrays w = work_arrays(job.work, n);
    double* values = zmawrit(job.values);
    la_tridiagonalize(n, zmawrit(job.a), w.T);
    std::memcpy(w.T_copy, w.T, sizeof(double) * 3 * static_cast<size_t>(n));
    if (la_tridiag_ql(n, w.T, values, w.ind, w.rv) != kLaOk) {
        std::memcpy(w.T, w.T_copy, sizeof(double) * 3 * static_cast<size_t>(n));
        // Fewer eigenvalues than asked for leave the others undefined: that is a failure,
        // not the bisection note.
        job.code = la_tridiag_bisect(n, n, 0.0, w.T, values, w.ind, w.rv) < n ? kLaEigBisectShort : kLaEigQlFailed;
    }
    return 0;
}

// Presets the vector columns for 'z' (zeros) or '.' (missing values), sets the eigenvalues at
// or below tol to 0, and cuts the vectors to be computed to those above it.
void cut_small_values(EigJob& job, char manner, double tol) {
    double* values = zmawrit(job.values);
    double* Z = zmawrit(job.vectors);
    const double fill = manner == 'z' ? 0.0 : rt_host_missing();
    for (int64_t k = 0; k < static_cast<int64_t>(job.n) * job.columns; ++k) Z[k] = fill;
    int32_t above = 0;
    while (above < job.n && values[above] > tol) ++above;
    for (int32_t k = above; k < job.n; ++k) values[k] = 0.0;
    if (job.computed > above) job.computed = above;
}

// The vector matrix and inverse iteration. 0, or 1 when a lock or the
// allocation fails.
int eig_inverse_iteration(EigJob& job, const EigOptions& opt) {
    const int32_t n = job.n;
    zmakeyl('p', 3, job.a, job.values, job.work);
    if (zmakeyl('l', 2, job.values, job.work) != 0) return 1;
    const double* values = zmaread(job.values);
    const double tol = values[0] * kEigTol;
    if (opt.extend) {
        while (job.computed < n && values[job.computed] + tol > values[job.computed - 1]) ++job.computed;
    }
    job.columns = job.computed;
    if (zmaallo(job.vectors, n, job.columns, 'c') != 0) return 1;
    job.has_vectors = true;

    char manner = opt.zero ? 'z' : opt.missing ? '.' : 0;
    bool retried = false;
    for (;;) {
        if (manner != 0) cut_small_values(job, manner, tol);
        WorkArrays w = work_arrays(job.work, n);
        int rc = la_inverse_iter(n, job.computed, w.T, zmaread(job.values), w.ind, zmawrit(job.vectors), w.rv);
        if (rc == kLaIterWeakest && opt.fallback && manner == 0) {
            manner = '.';
            retried = true;
            continue;
        }
        job.code += rc + (retried ? kIterRetry : 0);
        return 0;
    }
}

// The vectors carried back to the input's basis, all at once when the vector matrix
// can stay in memory beside the reduced input, else one column at a time. 0, or 1 when a lock
// or the line buffer fails.
int eig_back_transform(ZMAPROC* cb, EigJob& job) {
    const int32_t n = job.n;
    zmakeyl('p', 3, job.values, job.vectors, job.work);
    if (zmakey(job.a, 'l') != 0) return 1;
    if (zmakey(job.vectors, 'f') == 0) {
        if (process_trace(cb)) host_log_printf("zmaeig : process all eigenvectors.");
        la_tridiag_backtransform(n, job.computed, zmaread(job.a), zmawrit(job.vectors));
    } else {
        if (process_trace(cb)) host_log_printf("zmaeig : process one eigenvector at a time.");
        if (zmaallo(job.line, n, 1, 'r') != 0) return 1;
        for (int32_t r = 0; r < job.computed; ++r) {
            double* v = zmawrit(job.line);
            zmavec(job.vectors, 'c', r, 0, n - 1, v, 'c');
            print_vector(cb, "zmaeig: trid vector:", v, n);
            la_tridiag_backtransform(n, 1, zmaread(job.a), v);
            print_vector(cb, "zmaeig: back vector:", v, n);
            zmavec(job.vectors, 'c', r, 0, n - 1, v, 'w');
        }
        zmakey(job.line, 'r');
    }
    zmakey(job.a, 'p');
    return 0;
}

// Canonical bases for groups of nearly equal eigenvalues. A group that met a
// negligible pivot makes the code 97. 0, or 1 when a lock fails.
int eig_groups(EigJob& job) {
    if (job.computed < 2) return 0;
    if (zmakeyl('l', 3, job.values, job.vectors, job.work) != 0) return 1;
    WorkArrays w = work_arrays(job.work, job.n);
    if (la_eig_group_orth(job.n, job.computed, w.T, zmaread(job.values), zmawrit(job.vectors), w.rv) != kLaOk) {
        job.code = kLaEigGroupPivot;
    }
    zmakeyl('p', 2, job.values, job.work);
    return 0;
}

// The requested number of columns, and their orientation with 'r'.
int eig_finish(EigJob& job, const EigOptions& opt) {
    if (job.columns != job.requested) zmashap(job.vectors, job.n, job.requested, 'c');
    if (!opt.orient) return 0;
    if (zmakey(job.vectors, 'l') != 0) return 1;
    la_eigvec_normalize(job.n, job.computed < job.requested ? job.computed : job.requested, zmawrit(job.vectors));
    return 0;
}

int zmaeig_body(ZMAPROC* cb, int32_t values, int32_t vectors, int32_t in, int32_t nvec, const EigOptions& opt,
                EigJob& job) {
    if (eig_prepare(cb, values, vectors, in, nvec, opt, job) != 0) return 1;
    if (eig_values(job) != 0) return 1;
    if (job.code == kLaEigBisectShort || job.requested == 0) return 0;
    if (eig_inverse_iteration(job, opt) != 0) return 1;
    if (eig_back_transform(cb, job) != 0) return 1;
    if (eig_groups(job) != 0) return 1;
    return eig_finish(job, opt);
}

}  // namespace

int zmaeig(int32_t values, int32_t vectors, int32_t in, int32_t nvec, const char* options) {
    ZMAPROC* cb = zma_enter([&](ZMAPROC* c) {
        host_log_printf("zmaeig : val=%i %s vec=%i %s in=%i %s nvec=%i opt=%s.", values, zma_name(c, values), vectors,
                        zma_name(c, vectors), in, zma_name(c, in), nvec, options != nullptr ? options : "");
    });
    if (cb == nullptr) return 1;
    const EigOptions opt = read_options(options);
    EigJob job;
    int rc = zmaeig_body(cb, values, vectors, in, nvec, opt, job);
    if (rc == 0) {
        zma_op_print(cb, 1, job.values, "zmaeig eigenvalues");
        if (job.has_vectors) zma_op_print(cb, 1, job.vectors, "zmaeig eigenvectors");
        void* object = opt.no_notes ? nullptr : cb->eig_note_object;
        if (rt_debug_option("zmaeignote")) object = cb->eig_note_object;
        TextHandle note = zma_eig_note(job.code, object);
        if (cb->eig_note_text == nullptr) cb->eig_note_text = note;
    }
    // Matrix 0 holds the output that is also the input; it goes into that output.
    return zma_op_return(cb, job.vectors == 0 ? vectors : values, "zmaeig ", rc);
}

// ---- notes ----

TextHandle zma_eig_note_msg(int32_t number, void* object) {
    host_msg_issue(kEigCatalogue, number);
    TextHandle text = host_text_msg(kEigCatalogue, number);
    if (object != nullptr) {
        ObjAttr a[5] = {};
        a[0].id = kAttrName;
        a[0].type = kAttrHandle;
        a[0].value.p = host_text_lit("EigenNote", 9);
        a[1].id = kAttrTextBody;
        a[1].type = kAttrHandle;
        a[1].value.p = text;
        a[2].id = kAttrHost280;
        a[2].type = kAttrInt;
        a[2].value.i = 1;
        a[3].id = kAttrHost371;
        a[3].type = kAttrInt;
        a[3].value.i = 1;
        a[4].id = kAttrAlignment;
        a[4].type = kAttrChar;
        a[4].value.i = 'c';
        host_obj_call(object, nullptr, kObjNote, 5, a);
    }
    return text;
}

TextHandle zma_eig_note(int32_t code, void* object) {
    // Failures whose results no caller can use stop the step.
    int32_t fatal = code == kLaEigBadArgs       ? kMsgBadArgs
                    : code == kLaEigBisectShort ? kMsgBisectShort
                    : code == kLaEigGroupPivot  ? kMsgGroupPivot
                                                : 0;
    if (fatal != 0) {
        TextHandle text = zma_eig_note_msg(fatal, object);
        host_step_rc(kRcEigenFailed, 0);
        return text;
    }
    TextHandle last = nullptr;
    if (code <= kIterRetry) {
        if (object != nullptr) host_obj_call(object, nullptr, kObjEndSection, 0, nullptr);
        last = zma_eig_note_msg(kMsgRetry, object);
        code -= kIterRetry;
    }
    if (code < 0) {
        if (code % kLaIterCodeStep == kLaEigQlFailed) last = zma_eig_note_msg(kMsgBisection, object);
        // 1, 2, 3 for kLaIterSlow, kLaIterSlower, kLaIterWeakest.
        constexpr int32_t kWeakest = kLaIterWeakest / -kLaIterCodeStep;
        int32_t k = -code / kLaIterCodeStep;
        if (k > kWeakest) k = kWeakest;
        if (k > 0) {
            last = zma_eig_note_msg(kMsgSlow + k, object);
            if (k == kWeakest) host_step_rc(kRcEigenFailed, 0);
        }
    }
    return last;
}
