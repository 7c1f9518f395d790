// Settings: the system options a program or the command line sets (--set NAME=VALUE, the
// OPTIONS statement) and the option services: host_option_get 30/56 (by name, or by
// kDebugOptionNumber for the debugging-option text DEBUGOPT), host_option_text 30/41,
// host_text_to_int 0/320, host_debug_mark 30/138. The small services with nothing to hold sit here too:
// host_zma_enter 0/211, host_clock 155/16, host_math_error 1/2, and host_upcase 0/331 and
// host_collate_compare 4/65, which the module does not reach while the national-language
// object is null.
//
// Settings and their defaults:
//   DEBUG        ""      parser trace words (SYN, SEM)
//   DEBUGOPT     ""      debugging switches of the module, blank separated (zmainit zmaprint=3)
//   VALIDVARNAME "V7"    V7, UPCASE or ANY
//   FORMCHAR     "|----|+|---+=|-/\<>*"  table-drawing characters
//   LINESIZE     "132"   64 to 256
//   PAGESIZE     "60"    15 to 32767
//   MEMSIZE      "0"     memory limit: bytes, or a number with K, M or G; 0 is half of real memory
//   THREADS      the CPUs of the process's affinity mask   threads of parallel loops, 1 to 1024
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "host/zol_abi.h"
#include "zol/host.h"
#include "zol/host_messages.h"

namespace zol {

class Settings : public Component {
public:
    explicit Settings(Host& host);
    const char* name() const override { return "settings"; }
    void install(ServiceTables& tables) override;

    // Sets a setting (name in any case). Returns "" when it is set, else what is wrong.
    HostError set(std::string_view name, std::string_view value);
    // The value of a setting (name in any case), or null when there is no such setting.
    const std::string* find(std::string_view name) const;
    const std::string& value(std::string_view name) const;  // the setting must exist
    int64_t memsize_bytes() const { return memsize_bytes_; } // 0: not set
    int32_t threads() const { return threads_; }
    int32_t debug_marks() const { return debug_marks_; }
    void count_debug_mark() { ++debug_marks_; }

private:
    std::map<std::string, std::string> values_;  // upper-case name -> value
    int64_t memsize_bytes_ = 0;
    int32_t threads_ = 1;
    int32_t debug_marks_ = 0;
};

// Parses a memory size: digits with an optional K, M or G (either case). -1 when malformed.
int64_t parse_memory_size(std::string_view text);

// The CPUs the process may run on (its affinity mask), at least 1.
int32_t affinity_cpus();

}  // namespace zol
