// Pools, allocators, the memory limit and the memory services.
#include "zol/memory.h"

#include <sanitizer/asan_interface.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>

#include "zol/block_table.h"
#include "zol/mapped_block.h"
#include "zol/messages.h"
#include "zol/settings.h"
#include "zol/step.h"

namespace zol {

// A pool: the HostPool head the module sees, and the blocks it holds.
struct Pool : HostPool {
    std::string name;           // for messages
    int64_t capacity = 0;       // bytes held (first size plus extensions), against the limit
    int64_t used = 0;           // bytes in live blocks
    int64_t extension = 0;      // bytes added when the pool grows (at least the request)
    uint32_t flags = 0;         // creation flags; XM_NOSIG makes every allocation not signal
    BlockTable blocks;          // live block -> its size
};

// A named pool of the runtime object: its routine record, then the pool behind it.
struct NamedPool : RuntimePool {
    std::unique_ptr<Pool> pool;
};

namespace {

Memory& memory() { return Host::active().memory(); }

void* pool_xmalloc(HostPool* pool, size_t bytes, uint32_t flags) {
    return memory().allocate(*static_cast<Pool*>(pool), bytes, flags);
}
void pool_xfree(HostPool* pool, void* block, int32_t, int32_t) {
    memory().free_block(*static_cast<Pool*>(pool), block);
}
const HostPoolOps pool_ops = {&pool_xmalloc, &pool_xfree};

HostPool* svc_pool_create(int32_t first_size, int32_t extension, uint32_t flags) {
    return memory().create_pool(first_size, extension, flags, "pool");
}
void svc_pool_delete(HostPool* pool) { memory().delete_pool(pool); }
void svc_mem_shortage(int64_t bytes) { memory().report_shortage(bytes); }
int64_t svc_xmpools() { return memory().available_bytes(); }
int32_t svc_alloc_failed() { return memory().last_allocation_failed() ? 1 : 0; }
int64_t svc_xmsize(HostPool* pool) { return memory().pool_size(pool); }
void svc_xmrlmem(int64_t* kilobytes, int32_t) {
    if (kilobytes) *kilobytes = memory().limit_bytes() / 1024;
}

void named_destroy(RuntimePool* pool) { memory().destroy_named_pool(static_cast<NamedPool*>(pool)); }
void* named_allocate(RuntimePool* pool, size_t bytes, uint32_t) {
    // Named pools never signal: the exact-distribution routines test for a null block.
    return memory().allocate(*static_cast<NamedPool*>(pool)->pool, bytes, XM_NOSIG);
}
void named_free(RuntimePool* pool, void* block) {
    memory().free_block(*static_cast<NamedPool*>(pool)->pool, block);
}
RuntimePool* runtime_create_pool(HostRuntime*, void*, int32_t, const char* name) {
    return memory().create_named_pool(name);
}
void runtime_raise(uint32_t code, uint32_t flags, uint32_t argc, const uintptr_t* args) {
    memory().record_fp_raise(code, flags, argc, args);
}

// Pool blocks from kMappedPoolBlock up are mapped (zol/mapped_block.h): from kHugePage up in
// whole huge pages, so that a pass's large work blocks, each touched once, take a fault per
// 2 MB and not per 4 KB; below that in small pages of their own, which a later pass takes
// again as a kept block without a fault (a huge page would hold up to four times the block).
// The address sanitizer is told that the bytes the mapping holds past the block are not the
// block's, so that a use past its end is still found.
bool mapped(size_t bytes) { return bytes >= kMappedPoolBlock; }
constexpr size_t kSmallPage = 4096;
size_t mapped_bytes(size_t bytes) {
    return bytes < kHugePage ? (bytes + kSmallPage - 1) / kSmallPage * kSmallPage : mapped_size(bytes);
}

// A zero-filled block of `bytes`, of the C library or a new mapping; null when there is none.
void* new_block(size_t bytes) {
    if (!mapped(bytes)) return std::calloc(1, std::max<size_t>(bytes, 1));
    char* const block = static_cast<char*>(map_block(mapped_bytes(bytes)));
    if (block != nullptr) ASAN_POISON_MEMORY_REGION(block + bytes, mapped_bytes(bytes) - bytes);
    return block;
}

void delete_block(void* block, size_t bytes) {
    if (!mapped(bytes)) {
        std::free(block);
        return;
    }
    ASAN_UNPOISON_MEMORY_REGION(block, mapped_bytes(bytes));
    unmap_block(block, mapped_bytes(bytes));
}

// Asked of the system once: the limit is read at every growth of a pool.
int64_t half_of_real_memory() {
    static const int64_t half = [] {
        const long pages = sysconf(_SC_PHYS_PAGES);
        const long page_size = sysconf(_SC_PAGE_SIZE);
        if (pages <= 0 || page_size <= 0) return int64_t{1} << 31;
        return static_cast<int64_t>(pages) * page_size / 2;
    }();
    return half;
}

// ---- the system's limits ------------------------------------------------------------------

constexpr int64_t kNoLimit = INT64_MAX;
// Control groups without a limit show one of about 2^63 (a version 1 group rounds it to a page).
constexpr int64_t kUnlimitedGroup = int64_t{1} << 62;

// A whole number of bytes at the start of a file's text; -1 when there is none ("max").
int64_t number_in_file(const std::string& path) {
    std::ifstream in(path);
    int64_t value = -1;
    if (!(in >> value)) return -1;
    return value;
}

// The value of `key` in a control group's memory.stat; 0 when it has none.
int64_t stat_value(const std::string& path, std::string_view key) {
    std::ifstream in(path);
    for (std::string name; in >> name;) {
        int64_t value = 0;
        if (!(in >> value)) break;
        if (name == key) return value;
    }
    return 0;
}

// The room of one control group's directory, or kNoLimit when it sets no limit.
int64_t group_room(const std::string& directory, bool version2) {
    const int64_t limit = number_in_file(directory + (version2 ? "/memory.max" : "/memory.limit_in_bytes"));
    if (limit < 0 || limit >= kUnlimitedGroup) return kNoLimit;
    const int64_t used = number_in_file(directory + (version2 ? "/memory.current" : "/memory.usage_in_bytes"));
    const int64_t cache = stat_value(directory + "/memory.stat", version2 ? "file" : "total_cache");
    return std::max<int64_t>(limit - std::max<int64_t>(used - cache, 0), 0);
}

// The least room of the process's memory control group and of the groups above it.
int64_t control_group_room(const std::string& root, const std::string& self_cgroup) {
    std::ifstream in(self_cgroup);
    int64_t room = kNoLimit;
    for (std::string line; std::getline(in, line);) {
        // "0::/path" (version 2), or "4:memory:/path" (version 1)
        const size_t first = line.find(':'), second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos) continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const bool version2 = line.compare(0, first, "0") == 0 && controllers.empty();
        if (!version2 && controllers != "memory") continue;
        // The group, then each one above it up to the mount's own (a container's group).
        const std::string mount = version2 ? root : root + "/memory";
        std::string path = line.substr(second + 1);
        if (path == "/") path.clear();
        for (;;) {
            room = std::min(room, group_room(mount + path, version2));
            if (path.empty()) break;
            path.erase(path.rfind('/'));
        }
    }
    return room;
}

// Fields of /proc/self/statm, in bytes: 0 the address space mapped, 5 the data and stack.
int64_t mapped_bytes_of_process(int field) {
    std::ifstream in("/proc/self/statm");
    int64_t pages = 0;
    for (int i = 0; i <= field; ++i)
        if (!(in >> pages)) return 0;
    return pages * sysconf(_SC_PAGE_SIZE);
}

// What a resource limit leaves, given the bytes already counted against it; kNoLimit when unset.
int64_t rlimit_room(int resource, int statm_field) {
    rlimit limit{};
    if (::getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoLimit;
    const int64_t cap = limit.rlim_cur > static_cast<rlim_t>(kNoLimit) ? kNoLimit : static_cast<int64_t>(limit.rlim_cur);
    return std::max<int64_t>(cap - mapped_bytes_of_process(statm_field), 0);
}

}  // namespace

const char* bound_text(MemoryBound bound) {
    switch (bound) {
        case MemoryBound::memsize: return "the memory limit set by MEMSIZE";
        case MemoryBound::address_space: return "the process's address-space limit (ulimit -v)";
        case MemoryBound::data_size: return "the process's data-size limit (ulimit -d)";
        case MemoryBound::control_group: return "the memory limit of the process's control group";
    }
    return "";
}

MemoryLimit system_room(const std::string& cgroup_root, const std::string& self_cgroup) {
    MemoryLimit room{kNoLimit, MemoryBound::memsize};
    const auto least = [&room](int64_t bytes, MemoryBound bound) {
        if (bytes < room.bytes) room = {bytes, bound};
    };
    least(rlimit_room(RLIMIT_AS, 0), MemoryBound::address_space);
    least(rlimit_room(RLIMIT_DATA, 5), MemoryBound::data_size);
    least(control_group_room(cgroup_root, self_cgroup), MemoryBound::control_group);
    return room;
}

Memory::Memory(Host& host) : host_(host) {
    instance_ = make_pool(0, 0, "instance allocator");
    heap_ = make_pool(0, 0, "heap allocator");
    read_system_room();
}

void Memory::read_system_room() {
    const MemoryLimit room = system_room();
    system_limit_ = {room.bytes == kNoLimit ? kNoLimit : held_ + room.bytes, room.bound};
}

void Memory::begin_step(const StepBegin&) {
    read_system_room();
    forget_failure();
}

Memory::~Memory() {
    for (auto& [head, pool] : pools_) release_pool(*pool);
    for (auto& [head, named] : named_) release_pool(*named->pool);
    release_pool(*instance_);
    release_pool(*heap_);
    release_spares();
}

std::unique_ptr<Pool> Memory::make_pool(int64_t extension, uint32_t flags, std::string name) {
    auto pool = std::make_unique<Pool>();
    pool->ops = &pool_ops;
    pool->extension = std::max<int64_t>(extension, 0);
    pool->flags = flags;
    pool->name = std::move(name);
    return pool;
}

void Memory::install(ServiceTables& tables) {
    tables.set(30, 32, &svc_pool_create);
    tables.set(30, 35, &svc_pool_delete);
    tables.set(30, 38, &svc_mem_shortage);
    tables.set(30, 36, &svc_xmpools);
    tables.set(30, 30, &svc_alloc_failed);
    tables.set(197, 8, &svc_xmsize);
    tables.set(0, 378, &svc_xmrlmem);
    HostContext* context = host_.context();
    context->instance_pool = instance_.get();
    context->heap_pool = heap_.get();
    context->runtime->create_pool = &runtime_create_pool;
    context->runtime->fp->raise = &runtime_raise;
}

void Memory::end_step(const StepEnd&) {
    for (auto& [head, pool] : pools_) release_pool(*pool);
    pools_.clear();
    for (auto& [head, named] : named_) release_pool(*named->pool);
    named_.clear();
    release_pool(*instance_);
    release_pool(*heap_);
    release_spares();
    mapped_peak_ = mapped_live_;  // each step's peak is its own
    fp_raises_.clear();
}

MemoryLimit Memory::limit() const {
    const int64_t set = host_.settings().memsize_bytes();
    const int64_t memsize = set > 0 ? set : half_of_real_memory();
    return system_limit_.bytes < memsize ? system_limit_ : MemoryLimit{memsize, MemoryBound::memsize};
}

std::string Memory::limit_text() const { return bound_text(limit().bound); }

size_t Memory::block_count() const {
    size_t n = instance_->blocks.size() + heap_->blocks.size();
    for (auto& [head, pool] : pools_) n += pool->blocks.size();
    for (auto& [head, named] : named_) n += named->pool->blocks.size();
    return n;
}

void Memory::fail_allocations(uint64_t nth, uint64_t count) {
    fail_from_ = nth == 0 || count == 0 ? 0 : allocations_ + nth;
    fail_until_ = fail_from_ + count - 1;
}

bool Memory::injected_failure() {
    ++allocations_;
    return fail_from_ != 0 && allocations_ >= fail_from_ && allocations_ <= fail_until_;
}

// Makes room for `bytes` more in the pool, growing it within the limit.
bool Memory::reserve(Pool& pool, size_t bytes) {
    auto need = static_cast<int64_t>(std::min<size_t>(bytes, INT64_MAX / 4));
    if (pool.used + need <= pool.capacity) return true;
    int64_t growth = std::max(need - (pool.capacity - pool.used), pool.extension);
    if (held_ + growth > limit_bytes()) return false;
    // Kept blocks give way to what the pools hold: the two together stay within the limit.
    if (held_ + growth + static_cast<int64_t>(spare_bytes_) > limit_bytes()) release_spares();
    pool.capacity += growth;
    held_ += growth;
    return true;
}

// Each pass of a step allocates its large blocks anew, mostly of the sizes the pass before
// freed or a little smaller: a freed mapped block is kept (up to kSpareBytes) for a later block
// of its mapping, and clearing what it holds in memory costs less than the page faults and the
// system's zeroing of a new mapping. A block in huge pages is also cut from the front of the smallest larger
// kept one in huge pages, whose rest stays kept: both pieces start at a huge page's boundary
// and map whole huge pages, as a mapping of their sizes would. Kept blocks never raise the
// step's peak of mapped memory: a new mapping that would take the live and the kept blocks
// beyond the most the live ones have mapped so far first frees kept ones, the largest first (of
// one in huge pages only as many of its last huge pages as needed). A kept block is poisoned
// for the sanitizer until it is taken again.
void* Memory::take_block(size_t bytes) {
    if (!mapped(bytes)) return new_block(bytes);
    const size_t size = mapped_bytes(bytes);
    void* block = take_spare(size);
    if (block != nullptr) {
        ASAN_UNPOISON_MEMORY_REGION(block, bytes);
        clear_mapped(block, bytes, host_.settings().threads());
    } else {
        release_spares_beyond(mapped_peak_ - std::min(mapped_peak_, mapped_live_ + size));
        if ((block = new_block(bytes)) == nullptr) return nullptr;
    }
    mapped_live_ += size;
    mapped_peak_ = std::max(mapped_peak_, mapped_live_);
    return block;
}

// A kept block of the mapping `size` (of a mapped block), whole or cut from a larger one in huge
// pages; null when none serves.
void* Memory::take_spare(size_t size) {
    auto spare = spares_.lower_bound(size);
    if (spare == spares_.end()) return nullptr;
    if (spare->first != size && (size % kHugePage != 0 || spare->first % kHugePage != 0)) {
        // A block in small pages is served by one of its own size only.
        spare = spares_.find(size);
        if (spare == spares_.end()) return nullptr;
    }
    const size_t kept = spare->first;
    char* const block = static_cast<char*>(spare->second);
    spares_.erase(spare);
    spare_bytes_ -= size;
    if (kept > size) spares_.emplace(kept - size, block + size);
    return block;
}

// A block is kept only while the kept blocks and what the pools hold stay within the memory
// limit, so that MEMSIZE bounds the memory the step has mapped as well as what it asks for.
void Memory::give_back(void* block, size_t bytes) {
    const size_t size = mapped_bytes(bytes);
    if (mapped(bytes)) mapped_live_ -= size;
    const size_t kept = spare_bytes_ + size;
    if (!mapped(bytes) || kept > kSpareBytes || held_ + static_cast<int64_t>(kept) > limit_bytes()) {
        delete_block(block, bytes);
        return;
    }
    ASAN_POISON_MEMORY_REGION(block, size);
    spares_.emplace(size, block);
    spare_bytes_ = kept;
}

// Frees kept blocks until they map at most `room` bytes, the largest first; of one in huge
// pages that maps more than it must give up, only the huge pages past what stays are freed.
void Memory::release_spares_beyond(size_t room) {
    while (spare_bytes_ > room) {
        const auto largest = std::prev(spares_.end());
        const size_t size = largest->first;
        char* const block = static_cast<char*>(largest->second);
        const size_t excess = (spare_bytes_ - room + kHugePage - 1) / kHugePage * kHugePage;
        spares_.erase(largest);
        if (size % kHugePage == 0 && size > excess) {
            delete_block(block + (size - excess), excess);
            spares_.emplace(size - excess, block);
            spare_bytes_ -= excess;
        } else {
            delete_block(block, size);
            spare_bytes_ -= size;
        }
    }
}

// A kept block's key is the bytes it maps, which delete_block maps to themselves.
void Memory::release_spares() {
    for (auto& [size, block] : spares_) delete_block(block, size);
    spares_.clear();
    spare_bytes_ = 0;
}

void Memory::release_pool(Pool& pool) {
    pool.blocks.drain([this](void* block, size_t size) { give_back(block, size); });
    held_ -= pool.capacity;
    pool.capacity = 0;
    pool.used = 0;
}

namespace {

// What was asked for, for the messages: "a request for 80 bytes", or "a memory request" when
// the size is not known.
std::string request_text(int64_t bytes) {
    return bytes > 0 ? "a request for " + std::to_string(bytes) + " bytes" : "a memory request";
}

// The system could not map what the limit left room for (overcommit, the machine's memory):
// the limit is not what to raise, so the message does not name it.
HostError system_refusal(int64_t bytes) { return {kHostSystemRefused, {request_text(bytes)}}; }

}  // namespace

void* Memory::shortage(size_t bytes, bool nosig, bool by_system) {
    last_failed_ = true;
    system_refused_ = by_system;
    if (nosig) return nullptr;
    ++shortages_;
    const auto size = static_cast<int64_t>(std::min<size_t>(bytes, INT64_MAX));
    host_.messages().issue(by_system ? system_refusal(size)
                                     : HostError{kHostRequestOverLimit, {std::to_string(bytes), limit_text(),
                                                                         std::to_string(limit_bytes())}});
    host_.step_control().record(kRcNoWorkspace);
    throw StepStop(kRcNoWorkspace, false);
}

HostPool* Memory::create_pool(int64_t first_size, int64_t extension, uint32_t flags, const char* name) {
    auto pool = make_pool(extension, flags, name ? name : "pool");
    if (injected_failure() || !reserve(*pool, static_cast<size_t>(std::max<int64_t>(first_size, 0)))) {
        shortage(static_cast<size_t>(std::max<int64_t>(first_size, 0)), flags & XM_NOSIG, false);
        return nullptr;
    }
    forget_failure();
    HostPool* head = pool.get();
    pools_.emplace(head, std::move(pool));
    return head;
}

void Memory::delete_pool(HostPool* pool) {
    auto found = pools_.find(pool);
    if (found == pools_.end()) {
        if (pool) host_.messages().issue(HostError{kHostNoSuchPool, {}});
        return;
    }
    release_pool(*found->second);
    pools_.erase(found);
}

void* Memory::allocate(Pool& pool, size_t bytes, uint32_t flags) {
    bool nosig = ((flags | pool.flags) & XM_NOSIG) != 0;
    if (injected_failure() || !reserve(pool, bytes)) return shortage(bytes, nosig, false);
    void* block = take_block(bytes);
    if (block == nullptr) return shortage(bytes, nosig, true);
    pool.blocks.insert(block, bytes);
    pool.used += static_cast<int64_t>(bytes);
    forget_failure();
    return block;
}

void Memory::free_block(Pool& pool, void* block) {
    if (block == nullptr) return;
    const std::optional<size_t> bytes = pool.blocks.erase(block);
    if (!bytes) {
        host_.messages().issue(HostError{kHostBlockNotInPool, {pool.name}});
        return;
    }
    pool.used -= static_cast<int64_t>(*bytes);
    give_back(block, *bytes);
}

// A negative count is the matrix package's note of a quiet attempt that it recovers from (it
// pages or falls back), so it is not logged: a run that pages normally must not fill the log
// with errors. 0 means the size is unknown.
void Memory::report_shortage(int64_t bytes) {
    if (bytes < 0) return;
    ++shortages_;
    host_.messages().issue(last_failed_ && system_refused_ ? system_refusal(bytes)
                                           : HostError{kHostShortage, {request_text(bytes), limit_text(),
                                                                       std::to_string(limit_bytes())}});
}

int64_t Memory::pool_size(HostPool* pool) const {
    auto found = pools_.find(pool);
    if (found != pools_.end()) return found->second->capacity;
    if (pool == instance_.get()) return instance_->capacity;
    if (pool == heap_.get()) return heap_->capacity;
    return 0;
}

int64_t Memory::available_bytes() const {
    return std::max<int64_t>(limit_bytes() - held_, 0);
}

RuntimePool* Memory::create_named_pool(const char* name) {
    if (injected_failure()) {
        last_failed_ = true;
        system_refused_ = false;
        return nullptr;
    }
    auto named = std::make_unique<NamedPool>();
    named->destroy = &named_destroy;
    named->allocate = &named_allocate;
    named->free = &named_free;
    named->pool = make_pool(0, XM_NOSIG, name ? name : "named pool");
    RuntimePool* head = named.get();
    named_.emplace(head, std::move(named));
    return head;
}

void Memory::destroy_named_pool(NamedPool* pool) {
    auto found = named_.find(pool);
    if (found == named_.end()) return;
    release_pool(*found->second->pool);
    named_.erase(found);
}

void Memory::record_fp_raise(uint32_t code, uint32_t flags, uint32_t argc, const uintptr_t* args) {
    FpRaise raise{code, flags, {}};
    if (args) raise.args.assign(args, args + argc);
    fp_raises_.push_back(std::move(raise));
}

}  // namespace zol
