// A host for the exact-distribution tests: their work arrays come from a named pool of the
// host runtime object, which vov_main caches, and failure injection reaches them. Also the
// call of an entry routine on a request, and the text that names a case in a failure.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include "prob/exact_frame.h"
#include "support/test_host.h"

class ExactDistribution : public ::testing::Test {
protected:
    void SetUp() override { host_.load_module(); }
    // The nth pool creation or allocation from now fails.
    void fail_nth_allocation(uint64_t nth) { host_.fail_nth_allocation(nth); }
    // No pool or block is left once a call has returned.
    void expect_no_blocks_left() { EXPECT_EQ(host_.memory().block_count(), 0u); }

    zol::test::TestHost host_;
};

// What an entry routine returned: its status, and the probability (CDF) or the value
// (quantile).
struct ExactCall {
    int32_t status;
    double result;
};

// Runs `entry` on a request whose dimensions are set, in `mode`, at the statistic (CDF) or the
// level (quantile) `arg`; the call's pool must be gone afterwards.
template <typename Request>
ExactCall exact_call(Request r, int32_t mode, double arg, int32_t (*entry)(Request*)) {
    r.mode = mode;
    (mode == kExactCdf ? r.value : r.probability) = arg;
    const int32_t status = entry(&r);
    EXPECT_EQ(r.pool, nullptr);
    return {status, mode == kExactCdf ? r.probability : r.value};
}

// "name=value ..." for a failure message.
inline std::string where(std::initializer_list<std::pair<const char*, double>> parts) {
    std::ostringstream s;
    s.precision(10);
    for (const auto& [name, value] : parts) s << name << "=" << value << " ";
    return s.str();
}
