// A test host with the matrix package's control block hooked into the invocation, as the
// main routine does with the head of its work area.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>

#include "matrix/zma.h"
#include "support/test_host.h"

class ZmaTest : public ::testing::Test {
protected:
    void SetUp() override { t.load_module(); }

    // The debugging-option text the package reads its switches from.
    void switches(std::string_view text) { ASSERT_EQ(t.set("DEBUGOPT", text), ""); }

    // Runs `body` as a step with a fresh, zeroed control block.
    zol::StepResult step(const std::function<void()>& body) {
        return t.run([&] {
            cb = ZMAPROC{};
            t.invocation()->work_area = &cb;
            body();
        });
    }

    int log_count(std::string_view text) const {
        int n = 0;
        for (const std::string& line : t.log()) n += line.find(text) != std::string::npos;
        return n;
    }

    zol::test::TestHost t;
    ZMAPROC cb{};
};
