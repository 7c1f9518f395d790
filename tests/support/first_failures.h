// Keeps a sweep that fails everywhere readable. While a FirstFailures lives, the failed
// assertions of the current thread are held back; when it goes, the first few are reported
// where they happened (file, line and message, traces included), then one more failure gives
// the count of all of them. A sweep of thousands of cases that a fault breaks everywhere thus
// prints a page, not thousands of cases.
//
//     {
//         zol::test::FirstFailures failures("random n 1000");
//         for (...) EXPECT_EQ(found, expected) << what;   // thousands of cases
//     }   // the first 5 failures, then "random n 1000: 3172 failures, the first 5 shown above"
//
// Within its scope a test's HasFailure() does not see the failures held back; successes and
// skips are dropped (a sweep does not skip).
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zol::test {

class FirstFailures {
public:
    // `file` and `line` default to where the FirstFailures is made: the count is reported there.
    explicit FirstFailures(std::string sweep, int shown = 5, const char* file = __builtin_FILE(),
                           int line = __builtin_LINE())
        : sweep_(std::move(sweep)), shown_(shown), file_(file), line_(line) {
        holder_.emplace(this);
    }
    FirstFailures(const FirstFailures&) = delete;
    FirstFailures& operator=(const FirstFailures&) = delete;
    ~FirstFailures() { report(); }

    // The failures held back so far, shown or not.
    int count() const { return count_; }

private:
    struct Kept {
        std::string file;
        int line;
        std::string message;
    };

    // The current thread's reporter of assertion results while it lives; the test's own again
    // after it.
    class Holder : public ::testing::ScopedFakeTestPartResultReporter {
    public:
        explicit Holder(FirstFailures* owner)
            : ScopedFakeTestPartResultReporter(INTERCEPT_ONLY_CURRENT_THREAD, &unused_), owner_(owner) {}
        void ReportTestPartResult(const ::testing::TestPartResult& result) override { owner_->keep(result); }

    private:
        ::testing::TestPartResultArray unused_;  // the base's store, which keep() replaces
        FirstFailures* owner_;
    };

    void keep(const ::testing::TestPartResult& result) {
        if (!result.failed()) return;
        if (count_++ < shown_)
            kept_.push_back({result.file_name() != nullptr ? result.file_name() : "", result.line_number(),
                             result.message()});
    }

    void report() {
        holder_.reset();
        for (const Kept& k : kept_) {
            const bool placed = !k.file.empty() && k.line >= 0;
            ADD_FAILURE_AT(placed ? k.file.c_str() : file_, placed ? k.line : line_) << k.message;
        }
        if (count_ > shown_)
            ADD_FAILURE_AT(file_, line_) << sweep_ << ": " << count_ << " failures, the first " << shown_ << " shown above";
    }

    std::string sweep_;
    int shown_;
    const char* file_;
    int line_;
    int count_ = 0;
    std::vector<Kept> kept_;
    std::optional<Holder> holder_;  // empty once the failures are reported
};

}  // namespace zol::test
