// A host for the exact-distribution tests: their work arrays come from a named pool of the
// host runtime object, which vov_main caches, and failure injection reaches them.
#pragma once

#include <gtest/gtest.h>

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
