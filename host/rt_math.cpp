// Runtime math routines on the x87 unit's extended format (64-bit mantissa).
//
// The exponential and the power are 2^z computed from the unit's 2^f - 1 and scaling
// instructions after z has been split into an integer and a fraction, so that an extended
// argument keeps its full width. Elsewhere than on x86 the same steps use the long double
// library functions.
#include "host/rt_math.h"

#include <cmath>
#include <limits>

#include "host/globals.h"

namespace {

// The power routine's math-error record.
RtMathError pow_error{0, "POW", 0.0, 0.0, std::numeric_limits<double>::max()};

#if defined(__x86_64__) || defined(__i386__)
// 2^f - 1 for -1 <= f <= 1.
long double x87_f2xm1(long double f) {
    long double r;
    asm("f2xm1" : "=t"(r) : "0"(f));
    return r;
}

// v * 2^trunc(n).
long double x87_fscale(long double v, long double n) {
    long double r;
    asm("fscale" : "=t"(r) : "0"(v), "u"(n));
    return r;
}

// y * log2 x.
long double x87_fyl2x(long double x, long double y) {
    long double r;
    asm("fyl2x" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
    return r;
}

// The significand (1 <= |s| < 2) and the unbiased exponent of a finite non-zero x.
long double x87_fxtract(long double x, long double* exponent) {
    long double significand;
    long double e;
    asm("fxtract" : "=t"(significand), "=u"(e) : "0"(x));
    *exponent = e;
    return significand;
}
#else
long double x87_f2xm1(long double f) { return std::exp2l(f) - 1.0L; }
long double x87_fscale(long double v, long double n) { return std::ldexpl(v, static_cast<int>(n)); }
long double x87_fyl2x(long double x, long double y) { return y * std::log2l(x); }
long double x87_fxtract(long double x, long double* exponent) {
    int e = 0;
    long double m = std::frexpl(x, &e);
    *exponent = e - 1;
    return m * 2.0L;
}
#endif

// 2^z: z split into n = floor(z) and f = z - n in [0, 1), then (2^f - 1 + 1) * 2^n.
// An infinite z gives infinity or 0 (the split would give a NaN there).
long double exp2_split(long double z) {
    if (std::isinf(z)) return z > 0 ? z : 0.0L;
    long double n = std::floor(z);
    long double f = z - n;
    return x87_fscale(x87_f2xm1(f) + 1.0L, n);
}

// 2^z, directly when |z| < 1 (the 2^f - 1 instruction accepts it), split otherwise.
long double exp2_any(long double z) {
    if (z > -1.0L && z < 1.0L) return x87_f2xm1(z) + 1.0L;
    return exp2_split(z);
}

// 1/ln 2 to the extended format's precision.
constexpr long double kLog2E = 1.4426950408889634073599246810018921L;

}  // namespace

double rt_missing_overflow(int32_t) {
    // t * 0.1 * t is about 1.8e307; times t it overflows and sets the sticky overflow flag.
    // Each step is stored to memory so that the product is really formed in double.
    volatile double t = std::bit_cast<double>(0x5FF0000000000087ull);
    volatile double product = t * 0.1;
    product = product * t;
    product = product * t;
    return rt_module_missing();
}

double rt_safe_log(double x) { return x > 0.0 ? std::log(x) : rt_missing_overflow(10); }

double rt_safe_log10(double x) { return x > 0.0 ? std::log10(x) : rt_missing_overflow(10); }

long double rt_safe_logl(long double x) { return x > 0.0L ? std::log(x) : rt_missing_overflow(10); }

long double rt_expl(long double x) { return exp2_split(x * kLog2E); }

double rt_exp(double x) { return static_cast<double>(rt_expl(x)); }

double rt_pow(double x, double y) {
    if (std::isnan(x) || std::isnan(y)) return x + y;
    if (x > 0.0) return static_cast<double>(exp2_any(x87_fyl2x(x, y)));
    if (x < 0.0) {
        // y must be a 32-bit integer; its parity gives the sign.
        if (y >= INT32_MIN && y <= INT32_MAX && y == std::trunc(y)) {
            long double magnitude = exp2_any(x87_fyl2x(-static_cast<long double>(x), y));
            bool odd = (static_cast<int64_t>(y) & 1) != 0;
            return static_cast<double>(odd ? -magnitude : magnitude);
        }
    } else if (y > 0.0) {
        return 0.0;
    }
    pow_error.type = kRtMathDomain;
    pow_error.arg1 = x;
    pow_error.arg2 = y;
    rt_pow_error_hook(&pow_error);
    return pow_error.retval;
}

double rt_frexp(double x, int32_t* e) {
    if (x == 0.0 || !std::isfinite(x)) {
        *e = 0;
        return x;
    }
    long double k;
    long double s = x87_fxtract(x, &k);
    *e = static_cast<int32_t>(k) + 1;
    return static_cast<double>(s / 2.0L);
}

double rt_ldexp(double x, int32_t n) { return static_cast<double>(x87_fscale(x, n)); }

int32_t rt_pow_error_hook(const RtMathError* error) {
    if (host_runtime == nullptr || host_runtime->fp == nullptr) return 0;
    if (error->type == kRtMathSingularity) {
        host_runtime->fp->raise(kRtFpOverflow, 0, 0, nullptr);
    } else if (error->type != kRtMathOverflow) {
        const uintptr_t tag = kRtPowErrorTag;
        host_runtime->fp->raise(kRtFpInvalid, 0, 1, &tag);
    }
    return 0;
}
