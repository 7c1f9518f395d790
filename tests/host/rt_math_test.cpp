// Runtime math routines: guarded logarithms, exponential, power with its error path into the
// host's exception routine, mantissa-exponent split and scaling.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "host/globals.h"
#include "host/rt_math.h"

namespace {

// One call to the host's raise routine as record_raise saw it: the code, the flags and a copy of
// its argc argument words.
struct RaisedException {
    uint32_t code;
    uint32_t flags;
    std::vector<uintptr_t> args;
};

// Shared by every test in this file; SetUp empties it, so each test sees only the raises its own
// calls caused.
std::vector<RaisedException> raised;

// Copies the argument words into the record so they outlive the caller's array; an argc of 0 gives
// an empty args.
void record_raise(uint32_t code, uint32_t flags, uint32_t argc, const uintptr_t* args) {
    raised.push_back({code, flags, std::vector<uintptr_t>(args, args + argc)});
}

// A host runtime whose raise routine records each exception and returns.
class RtMathTest : public ::testing::Test {
protected:
    // Saves the global host_runtime before pointing it at this fixture's runtime, so TearDown can
    // put it back; errors raised through fp_.raise land in `raised`.
    void SetUp() override {
        raised.clear();
        fp_.raise = record_raise;
        runtime_.create_pool = nullptr;
        runtime_.fp = &fp_;
        saved_ = host_runtime;
        host_runtime = &runtime_;
    }
    // Restores the saved runtime even when a test has set host_runtime to nullptr itself.
    void TearDown() override { host_runtime = saved_; }

    HostFpServices fp_{};
    HostRuntime runtime_{};
    HostRuntime* saved_ = nullptr;
};

// Compares NaNs by their exact bit pattern, which == cannot do because a NaN never equals itself.
uint64_t bits_of(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// The value rt_pow gives back on every error path tested below.
constexpr double kMax = std::numeric_limits<double>::max();

// Within one rounding of a reference value (2.3e-16 relative covers a last-bit difference
// of two correctly rounded results); infinities and zeros must match exactly.
bool within_rounding(double got, double ref) {
    // For ref 1.0 the bound is 2.3e-16, just over the 2.22e-16 gap to the next double; the 5e-324
    // term lets subnormal results differ by the smallest subnormal. The got == ref test handles
    // infinities, where the difference would be NaN.
    return got == ref || std::fabs(got - ref) <= 2.3e-16 * std::fabs(ref) + 5e-324;
}

// Checks the value both as one 64-bit pattern and byte by byte, so the byte order in memory is
// pinned as well.
TEST_F(RtMathTest, MissingValueHasItsBitPattern) {
    double m = rt_module_missing();
    EXPECT_TRUE(std::isnan(m));
    EXPECT_EQ(bits_of(m), 0xFFFFD10000000000ull);
    unsigned char bytes[8];
    std::memcpy(bytes, &m, 8);
    const unsigned char expected[8] = {0, 0, 0, 0, 0, 0xd1, 0xff, 0xff};
    EXPECT_EQ(std::memcmp(bytes, expected, 8), 0);
}

TEST_F(RtMathTest, GuardedLogsGiveMissingValueAndRaiseOverflowFlag) {
    for (double x : {0.0, -0.0, -1.0, -std::numeric_limits<double>::infinity(), rt_module_missing()}) {
        // Cleared before each input so the overflow flag checked next comes from this input's
        // call.
        std::feclearexcept(FE_ALL_EXCEPT);
        EXPECT_EQ(bits_of(rt_safe_log(x)), kRtModuleMissingBits) << x;
        EXPECT_TRUE(std::fetestexcept(FE_OVERFLOW)) << x;
        EXPECT_EQ(bits_of(rt_safe_log10(x)), kRtModuleMissingBits) << x;
        EXPECT_EQ(bits_of(static_cast<double>(rt_safe_logl(x))), kRtModuleMissingBits) << x;
    }
    EXPECT_EQ(rt_safe_log(1.0), 0.0);
    EXPECT_EQ(rt_safe_log10(1000.0), 3.0);
    EXPECT_DOUBLE_EQ(rt_safe_log(std::exp(2.5)), 2.5);
    // None of these calls reaches the host's raise routine, which the empty `raised` at the end
    // confirms.
    EXPECT_EQ(bits_of(rt_missing_overflow(10)), kRtModuleMissingBits);
    EXPECT_TRUE(raised.empty());  // the overflow condition is a flag, not a host exception
}

TEST_F(RtMathTest, ExponentialIsExactToDouble) {
    EXPECT_EQ(rt_exp(0.0), 1.0);
    EXPECT_EQ(rt_exp(1.0), 2.718281828459045);  // e rounded to double
    EXPECT_EQ(rt_exp(-1.0), 0.36787944117144233);
    EXPECT_EQ(rt_exp(std::log(2.0) * 10), 1024.0);
    // Against the platform's exponential over a wide range: at most one rounding apart.
    for (double x = -745.0; x < 709.7; x += 3.3371) {
        EXPECT_TRUE(within_rounding(rt_exp(x), std::exp(x))) << x;
    }
    // Past the overflow limit the result is infinity; far below the underflow limit it is 0.
    EXPECT_EQ(rt_exp(710.0), std::numeric_limits<double>::infinity());
    EXPECT_EQ(rt_exp(-800.0), 0.0);
    EXPECT_EQ(rt_exp(-std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_TRUE(std::isnan(rt_exp(rt_module_missing())));
}

// Odd integer powers of a negative base keep its sign; the exponents 2147483647 and -2147483648
// check the odd/even test at the ends of the 32-bit range.
TEST_F(RtMathTest, PowerOfValidArguments) {
    struct Case {
        double x, y, want;
    };
    const Case cases[] = {
        {-2, 3, -8},       {-2, 2, 4},         {0, 2, 0},     {2, 0.5, std::sqrt(2.0)},  // direct path
        {2, 10, 1024},     {2, -1, 0.5},       {10, -3, 1e-3}, {-3, -1, -1.0 / 3},
        {-1, 2147483647.0, -1}, {-1, -2147483648.0, 1}, {1.5, 0, 1}, {2, 1024, std::numeric_limits<double>::infinity()},
        {2, -1074, 5e-324},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(rt_pow(c.x, c.y), c.want) << c.x << "^" << c.y;
    }
    // 25 combinations, each within one rounding of std::pow.
    for (double x : {0.3, 1.7, 12.5, 1e10, 3e-200}) {
        for (double y : {-7.25, -0.5, 0.33, 3.0, 11.5}) {
            EXPECT_TRUE(within_rounding(rt_pow(x, y), std::pow(x, y))) << x << "^" << y;
        }
    }
    EXPECT_TRUE(raised.empty());
}

TEST_F(RtMathTest, PowerDomainErrorsRaiseInvalidWithTag) {
    struct Case {
        double x, y;
    };
    // Besides a negative base with a fractional exponent and 0 to a power of 0 or below, an
    // integral exponent of 2^32 counts as a domain error too.
    const Case cases[] = {{-2, 0.5}, {0, 0}, {0, -1}, {-2, 4294967296.0}};
    for (const Case& c : cases) {
        raised.clear();
        EXPECT_EQ(rt_pow(c.x, c.y), kMax) << c.x << "^" << c.y;
        ASSERT_EQ(raised.size(), 1u) << c.x << "^" << c.y;
        EXPECT_EQ(raised[0].code, 0xC0000090u);
        EXPECT_EQ(raised[0].flags, 0u);
        ASSERT_EQ(raised[0].args.size(), 1u);
        EXPECT_EQ(raised[0].args[0], 0x444F4DF1u);
    }
}

TEST_F(RtMathTest, ErrorHookRaisesByType) {
    // The hook returns 0 whatever the type; only the exception it raises varies.
    RtMathError record{kRtMathSingularity, "POW", 1, 2, kMax};
    EXPECT_EQ(rt_pow_error_hook(&record), 0);
    ASSERT_EQ(raised.size(), 1u);
    EXPECT_EQ(raised[0].code, 0xC0000091u);
    EXPECT_TRUE(raised[0].args.empty());

    record.type = kRtMathOverflow;
    EXPECT_EQ(rt_pow_error_hook(&record), 0);
    EXPECT_EQ(raised.size(), 1u);  // overflow raises nothing

    // A type the hook does not name raises the same code as the domain errors above.
    record.type = 7;
    EXPECT_EQ(rt_pow_error_hook(&record), 0);
    ASSERT_EQ(raised.size(), 2u);
    EXPECT_EQ(raised[1].code, 0xC0000090u);

    // With no host runtime rt_pow still returns kMax, and nothing is recorded.
    host_runtime = nullptr;  // no host: the error is not raised anywhere
    EXPECT_EQ(rt_pow(-2, 0.5), kMax);
    EXPECT_EQ(raised.size(), 2u);
}

TEST_F(RtMathTest, FrexpAndLdexp) {
    struct Case {
        double x, m;
        int32_t e;
    };
    // Mantissas lie in [0.5, 1) with the sign of x, e.g. 0.1 = 0.8 x 2^-3; 0 splits into 0 and
    // exponent 0. Each split is checked to rebuild x through rt_ldexp.
    const Case cases[] = {{8, 0.5, 4}, {-3, -0.75, 2}, {0, 0, 0}, {1, 0.5, 1}, {0.1, 0.8, -3},
                          {5e-324, 0.5, -1073}, {kMax, 1.0 - 0x1p-53, 1024}};
    for (const Case& c : cases) {
        // Seeded with -99 so a call that leaves the exponent unset fails the check.
        int32_t e = -99;
        EXPECT_EQ(rt_frexp(c.x, &e), c.m) << c.x;
        EXPECT_EQ(e, c.e) << c.x;
        EXPECT_EQ(rt_ldexp(c.m, c.e), c.x) << c.x;
    }
    EXPECT_EQ(rt_ldexp(0.75, 3), 6.0);
    EXPECT_EQ(rt_ldexp(1.0, -1074), 5e-324);
    EXPECT_EQ(rt_ldexp(1.0, 1024), std::numeric_limits<double>::infinity());
    int32_t e = -99;
    // Infinity comes back unchanged with an exponent of 0.
    EXPECT_EQ(rt_frexp(std::numeric_limits<double>::infinity(), &e), std::numeric_limits<double>::infinity());
    EXPECT_EQ(e, 0);
}

}  // namespace
