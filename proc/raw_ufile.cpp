// Writing and replaying the group records of the raw-data utility file (proc/raw_ufile.h).
#include "proc/raw_ufile.h"

#include <bit>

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
void put_int(RawUfile& f, int32_t value) { put(f, &value, sizeof value); }
void put_double(RawUfile& f, double value) { put(f, &value, sizeof value); }
void put_doubles(RawUfile& f, const double* values, int32_t n) { put(f, values, n * 8); }

void get(RawUfile& f, void* bytes, int32_t n) {
    if (f.status != 0) return;
    const int32_t rc = host_ufile_read(f.file, bytes, n);
    if (rc < 0) f.status = rc;
}
int32_t get_int(RawUfile& f) {
    int32_t value = 0;
    get(f, &value, sizeof value);
    return value;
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

// The message entries up to the end tag, each issued as it is read.
void replay_messages(RawUfile& f) {
    const ProcState& settings = proc_settings();
    for (int32_t tag = get_int(f); f.status == 0 && tag >= 0; tag = get_int(f)) {
        const int32_t number = get_int(f);
        if (f.status != 0) return;
        if (number == kMsgValueTooLarge || number == kMsgValuesTooClose || number == kMsgWeightedSquares) {
            replay_name_message(f, number, settings.var_name_width);
        } else if (number == kMsgMissingValues || number == kMsgMissingClass) {
            const int32_t count = get_int(f);
            if (f.status == 0) host_msg_issue(kTxmCatalogue, number, count);
        } else {
            host_msg_issue(kTxmCatalogue, number);
        }
    }
}

}  // namespace

void raw_put_message(RawUfile& f, int32_t number) {
    put_int(f, kTagMessage);
    put_int(f, number);
}

void raw_put_name_message(RawUfile& f, int32_t number, const char* name, int32_t width) {
    raw_put_message(f, number);
    put(f, name, width);
}

void raw_put_count_message(RawUfile& f, int32_t number, int64_t count) {
    raw_put_message(f, number);
    put_int(f, count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count));
}

void raw_put_unusable(RawUfile& f) {
    put_int(f, kTagEnd);
    put_int(f, kStatusUnusable);
}

void raw_put_summary(RawUfile& f, double n, double w, const double* means, const double* absmeans,
                     const double* stds, int32_t p, int32_t sorted, int64_t read) {
    put_int(f, kTagEnd);
    put_int(f, kStatusSummary);
    put_double(f, n);
    put_double(f, w);
    put_doubles(f, means, p);
    put_doubles(f, absmeans, p);
    put_doubles(f, stds, p);
    put_int(f, sorted);
    put(f, &read, sizeof read);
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
    replay_messages(f);
    const int32_t status = get_int(f);
    if (f.status == 0 && status == kStatusSummary) {
        const int32_t p = settings.nvar;
        get(f, &ps->freq_used, 8);
        get(f, &ps->weight_used, 8);
        get(f, ps->total_means, 8 * p);
        get(f, ps->total_absmeans, 8 * p);
        get(f, ps->total_std, 8 * p);
        *sorted = get_int(f);
        get(f, read, sizeof *read);
    }
    if (f.status != 0) {
        raw_report_file_failure();
        ps->raw_ufile = nullptr;  // records after a failed read no longer line up
        return 1;
    }
    return status == kStatusSummary ? 0 : 1;
}
