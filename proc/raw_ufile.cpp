// Writing and replaying the group records of the raw-data utility file (proc/raw_ufile.h).
#include "proc/raw_ufile.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <initializer_list>

#include "host/bridges.h"
#include "proc/procstate.h"

static_assert(std::endian::native == std::endian::little, "the file is written little-endian");

namespace {

constexpr int32_t kTagMessage = 1;
constexpr int32_t kTagEnd = -1;
constexpr int32_t kStatusSummary = 0;
constexpr int32_t kStatusUnusable = 1;

void put(RawUfile& f, const void* bytes, int32_t n) {
    if (f.status != 0) return;
    const int32_t rc = host_ufile_write(f.file, bytes, n);
    if (rc < 0) f.status = rc;
}

void get(RawUfile& f, void* bytes, int32_t n) {
    if (f.status != 0) return;
    const int32_t rc = host_ufile_read(f.file, bytes, n);
    if (rc < 0) f.status = rc;
}

// The fields of a record go through one buffer on the stack, so that a group record of up to
// kStagedBytes is a single transfer: a transfer per field costs a system call each, at every
// BY group.
constexpr int32_t kStagedBytes = 4096;

struct Out {
    const void* at;
    int32_t bytes;
};
struct In {
    void* at;
    int32_t bytes;
};

void put_fields(RawUfile& f, std::initializer_list<Out> fields) {
    char staged[kStagedBytes];
    int32_t used = 0;
    for (const Out& field : fields) {
        const char* from = static_cast<const char*>(field.at);
        for (int32_t left = field.bytes; left > 0;) {
            if (used == kStagedBytes) {
                put(f, staged, used);
                used = 0;
            }
            const int32_t n = std::min(left, kStagedBytes - used);
            std::memcpy(staged + used, from, static_cast<size_t>(n));
            used += n;
            from += n;
            left -= n;
        }
    }
    if (used > 0) put(f, staged, used);
}

void get_fields(RawUfile& f, std::initializer_list<In> fields) {
    int64_t unread = 0;
    for (const In& field : fields) unread += field.bytes;
    char staged[kStagedBytes];
    int32_t have = 0, taken = 0;
    for (const In& field : fields) {
        char* to = static_cast<char*>(field.at);
        for (int32_t left = field.bytes; left > 0;) {
            if (taken == have) {
                have = static_cast<int32_t>(std::min<int64_t>(unread, kStagedBytes));
                get(f, staged, have);
                if (f.status != 0) return;
                unread -= have;
                taken = 0;
            }
            const int32_t n = std::min(left, have - taken);
            std::memcpy(to, staged + taken, static_cast<size_t>(n));
            taken += n;
            to += n;
            left -= n;
        }
    }
}

// Issues a 172, 907 or 909 entry: the name in chunks of a local buffer (names are 32 characters at
// most).
void replay_name_message(RawUfile& f, int32_t number, int32_t width) {
    char name[64];
    const int32_t kept = width < static_cast<int32_t>(sizeof name) ? width : static_cast<int32_t>(sizeof name);
    get(f, name, kept);
    for (int32_t left = width - kept; left > 0;) {
        char skip[64];
        const int32_t n = left < static_cast<int32_t>(sizeof skip) ? left : static_cast<int32_t>(sizeof skip);
        get(f, skip, n);
        left -= n;
    }
    if (f.status == 0) host_msg_issue(kTxmCatalogue, number, kept, name);
}

// The message entries up to the end tag, each issued as it is read; the status after the end
// tag. An entry and the end both open with two int32 (the tag and the number, or the tag and
// the status), read in one transfer.
int32_t replay_messages(RawUfile& f) {
    const ProcState& settings = proc_settings();
    for (;;) {
        int32_t head[2] = {kTagEnd, kStatusUnusable};
        get(f, head, sizeof head);
        const auto [tag, number] = head;
        if (f.status != 0 || tag < 0) return number;
        if (number == kMsgValueTooLarge || number == kMsgValuesTooClose || number == kMsgWeightedSquares) {
            replay_name_message(f, number, settings.var_name_width);
        } else if (number == kMsgMissingValues || number == kMsgMissingClass) {
            int32_t count = 0;
            get(f, &count, sizeof count);
            if (f.status == 0) host_msg_issue(kTxmCatalogue, number, count);
        } else {
            host_msg_issue(kTxmCatalogue, number);
        }
    }
}

}  // namespace

void raw_put_message(RawUfile& f, int32_t number) { put_fields(f, {{&kTagMessage, 4}, {&number, 4}}); }

void raw_put_name_message(RawUfile& f, int32_t number, const char* name, int32_t width) {
    put_fields(f, {{&kTagMessage, 4}, {&number, 4}, {name, width}});
}

void raw_put_count_message(RawUfile& f, int32_t number, int64_t count) {
    const int32_t kept = count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
    put_fields(f, {{&kTagMessage, 4}, {&number, 4}, {&kept, 4}});
}

void raw_put_unusable(RawUfile& f) { put_fields(f, {{&kTagEnd, 4}, {&kStatusUnusable, 4}}); }

void raw_put_summary(RawUfile& f, double n, double w, const double* means, const double* absmeans,
                     const double* stds, int32_t p, int32_t sorted, int64_t read) {
    put_fields(f, {{&kTagEnd, 4},
                   {&kStatusSummary, 4},
                   {&n, 8},
                   {&w, 8},
                   {means, 8 * p},
                   {absmeans, 8 * p},
                   {stds, 8 * p},
                   {&sorted, 4},
                   {&read, 8}});
}

void raw_report_file_failure() {
    host_msg_issue(kTxmCatalogue, kMsgRawFileFailed);
    txm_raise_rc(kRcRejected);
}

int32_t txm_replay_group_record(int32_t* sorted, int64_t* read) {
    ProcState* ps = proc_state();
    const ProcState& settings = proc_settings();
    if (ps->raw_ufile == nullptr) {  // an earlier group found the file unreadable
        raw_report_file_failure();
        return 1;
    }
    RawUfile f{ps->raw_ufile, 0};
    const int32_t status = replay_messages(f);
    if (f.status == 0 && status == kStatusSummary) {
        const int32_t p = settings.nvar;
        get_fields(f, {{&ps->freq_used, 8},
                       {&ps->weight_used, 8},
                       {ps->total_means, 8 * p},
                       {ps->total_absmeans, 8 * p},
                       {ps->total_std, 8 * p},
                       {sorted, 4},
                       {read, 8}});
    }
    if (f.status != 0) {
        raw_report_file_failure();
        ps->raw_ufile = nullptr;  // records after a failed read no longer line up
        return 1;
    }
    return status == kStatusSummary ? 0 : 1;
}
