// The raw-data utility file: the class-level pass writes one group record per BY group of
// raw DATA=, in the order the host delivers the groups, and the raw-data pass of each group
// reads its own record back before it reads the group's observations again. The file is
// ProcState::raw_ufile (opened by the set-up, never closed); it is written once, rewound
// once at the end of the class-level pass, then read forward one record per group.
//
// A group record, with no header and no padding, int32 and f64 in the machine's
// (little-endian) byte order:
//   message entries: int32 tag 1, int32 message number of catalogue 190 (171 to 176, 907, 909),
//                    payload: 172, 907 and 909 the analysis variable's name (var_name_width bytes),
//                    174 and 175 an int32 count (frequency-weighted, at most 2147483647),
//                    others nothing;
//   int32 tag -1;
//   int32 status: 0 the summary follows, 1 the group is unusable and nothing follows;
//   summary: f64 N, f64 W, p f64 means, p f64 absolute means, p f64 standard deviations,
//            int32 sorted flag (1: the class values come in runs), int64 observations read.
//
// Writers keep the first failing host status in RawUfile::status and write nothing after
// it, so a caller checks once at the end of a record. A failure to read or write the file is
// reported with message 906 and return code 1012; after a failed read the file is no longer
// used (ProcState::raw_ufile is cleared), so no later group reads another group's record.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// Message numbers of the entries (catalogue 190).
inline constexpr int32_t kMsgWeightFreqOverflow = 171;  // WEIGHT x FREQ would overflow
inline constexpr int32_t kMsgValueTooLarge = 172;       // a centred value or a mean too large
inline constexpr int32_t kMsgTooFewObs = 173;           // frequency sum below 2 or nothing usable
inline constexpr int32_t kMsgMissingValues = 174;       // observations with missing analysis values
inline constexpr int32_t kMsgMissingClass = 175;        // observations with a missing CLASS value
inline constexpr int32_t kMsgWeightTooSmall = 176;      // weight sum at or below the floor
inline constexpr int32_t kMsgValuesTooClose = 907;      // centred values too small to be squared
inline constexpr int32_t kMsgWeightedSquares = 909;     // weight x squared value out of a double's range
inline constexpr int32_t kMsgRawFileFailed = 906;       // the file could not be read or written

// A utility file being written or read, with its first failing status (0 while all went well).
struct RawUfile {
    HostUfile* file;  // ProcState::raw_ufile
    int32_t status;   // 0, or the first negative status of a transfer
};

// ---- writing (the class-level pass) ----
void raw_put_message(RawUfile& f, int32_t number);                     // 171, 173, 176
void raw_put_name_message(RawUfile& f, int32_t number, const char* name, int32_t width);  // 172, 907, 909
void raw_put_count_message(RawUfile& f, int32_t number, int64_t count);  // 174, 175
void raw_put_unusable(RawUfile& f);                                     // tag -1, status 1
// Tag -1, status 0 and the summary (the vectors hold p doubles each).
void raw_put_summary(RawUfile& f, double n, double w, const double* means, const double* absmeans,
                     const double* stds, int32_t p, int32_t sorted, int64_t read);

// Issues message 906 and raises the return code to 1012.
void raw_report_file_failure();

// ---- reading (the raw-data pass) ----
// Reads the current group's record: issues its deferred messages and, when a summary
// follows, loads N, W, the means, absolute means and standard deviations into
// ProcState::freq_used, weight_used, total_means, total_absmeans and total_std, the
// sorted flag into *sorted and the group's observations (all of those read, used or not)
// into *read, which sizes the pass's blocks. 0 when the summary was loaded; 1 when the group
// is unusable (its return code was raised by the class-level pass) or the file failed
// (reported here).
int32_t txm_replay_group_record(int32_t* sorted, int64_t* read);
