// Memory: the instance and heap allocators of the context, the pools of host_pool_create, the
// named pools of the runtime object, and the memory services (host_pool_create 30/32,
// host_pool_delete 30/35, host_mem_shortage 30/38, host_xmpools 30/36, host_alloc_failed
// 30/30, host_xmsize 197/8, host_xmrlmem 0/378), plus the runtime's floating-point raise.
//
// Every block is zero-filled and is an allocation of its own: of the C library (so the address
// sanitizer sees each one), or from kMappedPoolBlock up a mapping of its own, in whole huge
// pages from kHugePage up (zol/mapped_block.h), past whose end the sanitizer still finds a
// use. A freed mapping is kept for the next block of its size, or for a smaller one in huge pages
// cut from it, until the step ends (at most kSpareBytes), while the kept ones raise neither the step's peak of mapped memory nor, with
// what the pools hold, pass the memory limit. A pool holds its first size when it is created
// and grows by its extension (or the request, when larger); what pools hold counts against the
// memory limit: the setting MEMSIZE (default half of real memory), or less where the system
// leaves the process less room (system_room: its address-space or data-size limit, or the
// memory limit of its control group), read once at the start of each step (MEMSIZE itself is
// looked up at every use); the limit that binds is named in the messages. A request beyond the
// limit fails: with XM_NOSIG (in the allocation or the pool flags) the result is 0; without it
// the host reports the shortage and stops the step with return code 1016. Deleting a pool frees
// all of its blocks; at the end of a step every pool of the step is deleted and the two
// allocators are emptied. Tests can make the n-th allocation from now fail (fail_allocations).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "zol/host.h"

namespace zol {

// Pool blocks of this size and more are mapped, in huge pages from kHugePage up: a pass's work
// arrays take one page fault per 2 MB instead of one per 4 KB, and a later pass takes a freed
// one again without a fault.
inline constexpr size_t kMappedPoolBlock = size_t{512} << 10;
// Freed mapped blocks kept for the next blocks of their size, at most (see take_block).
inline constexpr size_t kSpareBytes = size_t{256} << 20;

struct Pool;
struct NamedPool;

// The limit that bounds the memory of a step.
enum class MemoryBound { memsize, address_space, data_size, control_group };

struct MemoryLimit {
    int64_t bytes;      // what the pools may hold, in bytes
    MemoryBound bound;  // the limit these bytes come from
};

// The limit as a message names it, in a form that "raise it" follows: "the memory limit
// (setting MEMSIZE)", "the process's address-space limit (ulimit -v)", ...
const char* bound_text(MemoryBound bound);

// The room the system leaves this process now: the least of its address-space limit less the
// address space it has mapped, its data-size limit less its data, and the memory limit of its
// control group and of each group above it less the memory the group uses (its file cache
// aside, which the system reclaims first). INT64_MAX (bound memsize) when no such limit is
// set. The two paths are where the control groups are mounted and this process's list of
// groups (other ones for tests).
MemoryLimit system_room(const std::string& cgroup_root = "/sys/fs/cgroup",
                        const std::string& self_cgroup = "/proc/self/cgroup");

class Memory : public Component {
public:
    explicit Memory(Host& host);
    ~Memory() override;
    const char* name() const override { return "memory"; }
    void install(ServiceTables& tables) override;
    void begin_step(const StepBegin& begin) override;
    void end_step(const StepEnd& end) override;

    // The memory limit (MEMSIZE, or half of real memory, or the system's room when it is less),
    // and its bytes.
    MemoryLimit limit() const;
    int64_t limit_bytes() const { return limit().bytes; }
    // Bytes held by all pools and allocators.
    int64_t held_bytes() const { return held_; }
    size_t pool_count() const { return pools_.size(); }  // host_pool_create pools alive
    size_t block_count() const;                          // blocks alive in every pool
    size_t spare_bytes() const { return spare_bytes_; }  // mapped by freed blocks kept for reuse

    // Fault injection: the nth allocation from now (1 = the next one) and the `count` - 1
    // after it fail as if memory were short. Pool creations count as allocations.
    void fail_allocations(uint64_t nth, uint64_t count = 1);
    uint64_t allocations() const { return allocations_; }

    // Floating-point exceptions raised through the runtime object, in order.
    struct FpRaise {
        uint32_t code;
        uint32_t flags;
        std::vector<uintptr_t> args;
    };
    const std::vector<FpRaise>& fp_raises() const { return fp_raises_; }

    // Service bodies.
    HostPool* create_pool(int64_t first_size, int64_t extension, uint32_t flags, const char* name);
    void delete_pool(HostPool* pool);
    void* allocate(Pool& pool, size_t bytes, uint32_t flags);
    void free_block(Pool& pool, void* block);
    void report_shortage(int64_t bytes);
    int64_t pool_size(HostPool* pool) const;
    // What the limit leaves: the system's room as read at the start of the step, less what
    // the pools have taken since. Asked for at every BY group and pass, so it reads no file.
    int64_t available_bytes() const;
    bool last_allocation_failed() const { return last_failed_; }
    // Shortages reported so far (host_mem_shortage, or a failed request that stops the step);
    // a quiet failure that the caller recovers from (XM_NOSIG, paging) is none.
    uint64_t shortages() const { return shortages_; }
    RuntimePool* create_named_pool(const char* name);
    void destroy_named_pool(NamedPool* pool);
    void record_fp_raise(uint32_t code, uint32_t flags, uint32_t argc, const uintptr_t* args);

private:
    bool injected_failure();
    bool reserve(Pool& pool, size_t bytes);
    void release_pool(Pool& pool);
    void* take_block(size_t bytes);             // a spare block of the same mapping, or a new one
    void* take_spare(size_t size);
    void give_back(void* block, size_t bytes);  // keeps it as a spare, or frees it
    void release_spares();
    void release_spares_beyond(size_t room);
    // A request that failed: beyond the limit, or refused by the system below it.
    void* shortage(size_t bytes, bool nosig, bool by_system);
    // A request that succeeded, or a new step: no earlier failure colours a later message.
    void forget_failure() { last_failed_ = system_refused_ = false; }
    std::unique_ptr<Pool> make_pool(int64_t extension, uint32_t flags, std::string name);
    void read_system_room();
    std::string limit_text() const;  // "the memory limit (setting MEMSIZE) of 1024 bytes"

    Host& host_;
    std::unique_ptr<Pool> instance_;  // context instance allocator
    std::unique_ptr<Pool> heap_;      // context heap allocator
    std::unordered_map<HostPool*, std::unique_ptr<Pool>> pools_;
    std::unordered_map<RuntimePool*, std::unique_ptr<NamedPool>> named_;
    int64_t held_ = 0;             // bytes held by every pool, against the limit
    MemoryLimit system_limit_{INT64_MAX, MemoryBound::memsize};  // held_ plus the system's room when last read
    std::multimap<size_t, void*> spares_;  // freed mapped blocks by the bytes they map, until the step ends
    size_t spare_bytes_ = 0;               // their bytes, at most kSpareBytes
    size_t mapped_live_ = 0;               // bytes mapped by the live mapped blocks
    size_t mapped_peak_ = 0;               // the most they have mapped in the step
    uint64_t allocations_ = 0;     // allocations and pool creations so far
    uint64_t fail_from_ = 0;       // first failing allocation number (0: none)
    uint64_t fail_until_ = 0;      // last failing allocation number
    bool last_failed_ = false;
    bool system_refused_ = false;  // the last failure was the system's, within the limit
    uint64_t shortages_ = 0;
    std::vector<FpRaise> fp_raises_;
};

}  // namespace zol
