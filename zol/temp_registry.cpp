// The registry of the run's temporary file names; see zol/temp_registry.h.
#include "zol/temp_registry.h"

#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace zol {

namespace {

enum class SlotState { free, filling, held, kept, removing };

struct Slot {
    std::atomic<SlotState> state{SlotState::free};
    char path[PATH_MAX];  // NUL-terminated while held, kept or removing
};
static_assert(std::atomic<SlotState>::is_always_lock_free, "a signal handler may only use lock-free atomics");

constexpr int kSlots = 64;
Slot slots[kSlots];
std::atomic<bool> ending{false};  // remove_registered_files has begun

// SIGINT and SIGTERM blocked in this thread while it lives.
class EndingSignalsBlocked {
public:
    EndingSignalsBlocked() {
        sigset_t ending_signals;
        sigemptyset(&ending_signals);
        sigaddset(&ending_signals, SIGINT);
        sigaddset(&ending_signals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &ending_signals, &previous_);
    }
    ~EndingSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    EndingSignalsBlocked(const EndingSignalsBlocked&) = delete;
    EndingSignalsBlocked& operator=(const EndingSignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

bool move_state(int slot, SlotState from, SlotState to) {
    return slots[slot].state.compare_exchange_strong(from, to);
}

int take_slot() {
    for (int i = 0; i < kSlots; ++i)
        if (move_state(i, SlotState::free, SlotState::filling)) return i;
    return kUnregistered;
}

}  // namespace

int create_registered(std::string& path_template, int flags, int* slot) {
    const EndingSignalsBlocked blocked;
    *slot = path_template.size() < PATH_MAX ? take_slot() : kUnregistered;
    // The slot is taken before `ending` is read, and the handler sets `ending` before it looks
    // at the slots: it either sees this slot filling, or this reads that the run is ending.
    if (ending.load()) {
        if (*slot != kUnregistered) slots[*slot].state.store(SlotState::free);
        *slot = kUnregistered;
        errno = EINTR;
        return -1;
    }
    const int fd = ::mkostemp(path_template.data(), flags);
    if (*slot == kUnregistered) return fd;
    if (fd < 0) {
        slots[*slot].state.store(SlotState::free);
        *slot = kUnregistered;
        return -1;
    }
    std::memcpy(slots[*slot].path, path_template.c_str(), path_template.size() + 1);
    slots[*slot].state.store(SlotState::held);
    return fd;
}

void forget(int slot) {
    if (slot == kUnregistered) return;
    if (!move_state(slot, SlotState::held, SlotState::free)) move_state(slot, SlotState::kept, SlotState::free);
}

bool claim(int slot) { return slot == kUnregistered || move_state(slot, SlotState::held, SlotState::kept); }

void remove_registered_files() {
    ending.store(true);
    for (int i = 0; i < kSlots; ++i) {
        while (slots[i].state.load() == SlotState::filling) {
        }
        if (move_state(i, SlotState::held, SlotState::removing)) ::unlink(slots[i].path);
    }
}

}  // namespace zol
