// The fake host context of the host-interface tests.
#include "fake_host.h"

#include <cstring>

#include "host/globals.h"

namespace test_host {

int trap_calls = 0;

namespace {

void trap() { ++trap_calls; }

constexpr uint64_t kMissingBits = 0xFFFFD10000000000ull;

}  // namespace

FakeHost::FakeHost()
    : slots(kHostTableCount, std::vector<HostSlot>(kSlots, reinterpret_cast<void*>(&trap))),
      table_vector(kHostTableCount),
      session(reinterpret_cast<void*>(uintptr_t{0x5e55})),
      saved_context_(host_context) {
    // table_vector keeps the data pointers of each inner slot vector; set only assigns elements,
    // so these pointers stay valid while the host lives.
    for (int t = 0; t < kHostTableCount; ++t) table_vector[t] = slots[t].data();
    for (int c = 0; c < 256; ++c) {
        // ASCII only: 'q' (113) becomes 'Q' (81), and any byte outside 'a' to 'z' maps to itself.
        upcase[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) char_class[c] = 0x01;
        if (c >= '0' && c <= '9') char_class[c] = 0x02;
    }
    // Set after the loop so blank and tab carry only these skip and blank flags.
    char_class[static_cast<uint8_t>(' ')] = kCharClassBlank | kCharClassSkip;
    char_class[static_cast<uint8_t>('\t')] = kCharClassSkip;
    // memcpy puts the exact bit pattern into the double, which an integer-to-double conversion
    // would not.
    std::memcpy(&values.missing, &kMissingBits, sizeof values.missing);

    link.invocation = &invocation;
    step.parent = reinterpret_cast<void*>(uintptr_t{1});
    step.link = &link;
    step.session = session;

    context.tables = table_vector.data();
    context.service_used = used.data();
    context.service_table = -1;
    context.service_slot = -1;
    context.step = &step;
    context.upcase = upcase.data();
    context.char_class = char_class.data();
    context.values = &values;
    // The module's global now points here; the destructor restores the saved pointer.
    host_context = &context;
}

FakeHost::~FakeHost() { host_context = saved_context_; }

void FakeHost::set(int table, int slot, void* routine) {
    // Null puts the trap back, so a stray later call is counted rather than jumping to null.
    slots[table][slot] = routine != nullptr ? routine : reinterpret_cast<void*>(&trap);
}

int FakeHost::used_count() const {
    int n = 0;
    for (uint8_t u : used) n += u != 0;
    return n;
}

}  // namespace test_host
