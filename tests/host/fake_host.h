// A minimal host context for the host-interface tests: service tables whose every slot holds
// a trap (counted, so a call to a wrong slot shows), the service-used array, ASCII upper-case
// and character-class tables, a step with a session handle, and the missing value. While a
// FakeHost lives, the module's `host_context` points at it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "host/zol_abi.h"

namespace test_host {

// Calls that reached a slot no test installed.
extern int trap_calls;

class FakeHost {
public:
    static constexpr int kSlots = 512;  // above the highest slot of every table

    FakeHost();
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    // Installs `routine` in slot `slot` of table `table` (null puts the trap back).
    void set(int table, int slot, void* routine);
    template <typename Fn>
    void set(int table, int slot, Fn* routine) {
        set(table, slot, reinterpret_cast<void*>(routine));
    }
    void clear_used() { used.fill(0); }
    // Number of service-used bytes that are set.
    int used_count() const;

    std::vector<std::vector<HostSlot>> slots;
    std::vector<HostSlot*> table_vector;
    std::array<uint8_t, kHostTableCount> used{};
    std::array<uint8_t, 256> upcase{};
    std::array<uint8_t, 256> char_class{};
    HostValues values{};
    HostInvocation invocation{};
    HostStepLink link{};
    HostStep step{};
    HostContext context{};
    void* const session;  // the session handle of the step

private:
    HostContext* saved_context_;
};

}  // namespace test_host
