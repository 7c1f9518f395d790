// The module's own elementary math: guarded logarithms, exponential, power, mantissa and
// exponent split and scaling in the floating-point unit's extended precision, the module's
// missing value, and the power routine's error path into the host's exception mechanism.
//
// The statistical and matrix code calls these routines, not the platform's equivalents; the
// platform's logarithms are reached only through the guards here. The long double forms
// (`rt_expl`, `rt_safe_logl`) keep an extended intermediate at full width, as the numerical
// library computes in extended precision and rounds only when it stores a double.
// All routines assume one thread (the error record is static).
#pragma once

#include <bit>
#include <cstdint>

#include "host/globals.h"

// Bit pattern of the module's missing value: a NaN whose kind character is '.'.
inline constexpr uint64_t kRtModuleMissingBits = 0xFFFFD10000000000ull;

// The module's missing value, returned by the numerical library and the guarded logarithms.
inline double rt_module_missing() { return std::bit_cast<double>(kRtModuleMissingBits); }

// The host's numeric missing value from the context record: the value the procedure's data
// code stores and writes for a missing result (it never compares it with the module's own).
inline double rt_host_missing() { return host_context->values->missing; }

// Whether x is a missing value: the ordinary and every special missing value are NaNs, and
// no other value of the module is.
inline bool rt_is_missing(double x) { return x != x; }

// Floating-point exception codes and the tag word of the power routine's domain error.
inline constexpr uint32_t kRtFpInvalid = 0xC0000090u;   // invalid operation
inline constexpr uint32_t kRtFpOverflow = 0xC0000091u;  // overflow
inline constexpr uint32_t kRtPowErrorTag = 0x444F4DF1u;

// Math-error types, in the usual math-error convention.
inline constexpr int32_t kRtMathDomain = 1;
inline constexpr int32_t kRtMathSingularity = 2;
inline constexpr int32_t kRtMathOverflow = 3;

// The power routine's math-error record (one static instance).
struct RtMathError {
    int32_t type;      // kRtMathDomain, kRtMathSingularity or kRtMathOverflow
    const char* name;  // routine name, "POW"
    double arg1;       // first argument (x)
    double arg2;       // second argument (y)
    double retval;     // default result returned after the hook: the largest double
};

// ln x for x > 0; otherwise (also for a NaN) the result of rt_missing_overflow.
double rt_safe_log(double x);
// log10 x for x > 0; otherwise as rt_safe_log.
double rt_safe_log10(double x);
// ln x of an extended argument, guarded like rt_safe_log (the guard returns the missing value).
long double rt_safe_logl(long double x);

// Raises the sticky floating-point overflow condition and returns the missing value.
// The argument is ignored (the guards pass 10).
double rt_missing_overflow(int32_t ignored);

// e^x in extended precision, rounded to double on return. No range checks: a large x gives
// infinity, a very negative x gives 0.
double rt_exp(double x);
long double rt_expl(long double x);

// x^y. A negative x needs an integral y (a 32-bit integer); x = 0 needs y > 0. Any other
// argument is a domain error: the error hook is called and the largest double is returned.
// A NaN argument gives a NaN without an error.
double rt_pow(double x, double y);

// m with x = m * 2^e and 0.5 <= |m| < 1; x = 0 (and a non-finite x) gives x and e = 0.
double rt_frexp(double x, int32_t* e);

// x * 2^n.
double rt_ldexp(double x, int32_t n);

// Raises the host exception for a math error: type 2 the overflow code, type 3 nothing, any
// other type the invalid-operation code with the tag word. Returns 0. Without a host runtime
// (the numerical library used on its own) nothing is raised.
int32_t rt_pow_error_hook(const RtMathError* error);
