// The data set services of the host: libraries and members, input data sets read from their
// row store (zol/rowstore.h) with BY groups and repositioning, variables and variable lists,
// binding sets, output definitions and the writers that put an output data set in place only
// when the step ends cleanly. One DataSets component per zol::Host (registered, order 100).
//
// Names. `lib.member` is DIR/member.csv of library LIB (zol::Host::libraries()); a one-level
// name is in WORK. Library and member names must be valid names (zol/datasets_names.h), so a
// member never leaves its directory. An input's file is member.csv, or the one file of the
// directory whose name matches it case aside; an output replaces such a file, or is created
// as member.csv. Messages name the data set as LIB.member (the whole member name); attributes
// 11 and 12 give the first 8 characters of each part in upper case.
//
// How the parser hands data sets to the module: open_input / open_output return the handles
// for the statement values (null after a message when the name or the file is bad), and
// set_by gives DATA= its BY variables from the BY list.
//
// Decisions the module relies on:
// - BY groups are runs of equal BY values. Unless NOTSORTED, the values must not decrease
//   (increase, for a DESCENDING variable) from one group to the next, in the order of
//   zol/formats.h (missing values first, ._ < . < .A ... < .Z; character values by unsigned
//   bytes, blank padded). The first service that needs the groups checks the whole data set:
//   data out of order give message kMsgByNotSorted naming the first observation out of order
//   and stop the step with 1012 (host_step_rc); it is never taken for the end of the data.
// - A data set's reads stop at the end of the current group (after 'F' and before the first
//   host_by_next: at the end of the first group, or of the data without BY variables; the
//   read flag 0x1 makes a data set one group). host_by_next moves to the next group even
//   when the current one was not read to its end.
// - The held record (HostDataSet::held) is the last observation read, or the first of a group
//   that host_by_next has just begun. It stays after the group's last observation was read,
//   so output rows written after a group ended (OUTSTAT=) copy that group's BY values, and
//   host_obs_get_num / host_obs_get_char read it.
// - host_ds_relation(DATA=, TESTDATA=): 0 when DATA= has no BY variables, or when TESTDATA=
//   has every BY variable of DATA= (same name, same type; it is then grouped by them with the
//   same DESCENDING and NOTSORTED); 2 when TESTDATA= has none of them (read it whole for
//   every group); 1 when it has only some, or one with the other type.
// - host_by_compare(DATA=, TESTDATA=) under relation 0 looks at TESTDATA='s next unmatched
//   group: equal to DATA='s current group -> TESTDATA= is positioned on it, 0; greater (or no
//   groups left) -> 1, the test data have no such group; smaller -> 2, TESTDATA= holds a group
//   that DATA= lacks. Under NOTSORTED any unmatched equal group matches (0), else 1. After
//   DATA='s last group (host_by_next gave 0): 2 when a BY group of TESTDATA= was never
//   matched, else 1.
// - Output data sets are written to a temporary file in their library while the step runs
//   and put in place with their sidecar when the step ends without being stopped (whatever
//   its return code), crash-safe (zol/placement.h: every open of a library first completes
//   what a killed run left). Except: a data set without any row, of a step that failed
//   (return code 8 or more), does not replace an earlier one (WARNING kMsgNotReplaced; no
//   message when there is none). A step that ends with an error places only the rows of the
//   BY groups that completed: the rows of a group during which memory ran short are left
//   out (a NOTE gives the groups placed), and when no row is left the earlier data set stays
//   (kMsgNotReplaced). A stopped step removes its outputs, and a file of the same
//   name stays as it was. An output that was never defined (host_def_end) writes nothing.
// - An output that could not be written or put in place is an error of the step: the step's
//   return code rises to kOutputFailedCode. Two outputs of one step that name the same data
//   set are refused when the second is opened (kMsgOutputTwice), before anything is written.
// - Variables copied from the input give way to the procedure's own variables of the same
//   name (a WARNING names them); two of the procedure's own, or two copies, are refused.
// - host_var_find's not-found status is kVarNotFoundStatus: 0x8001f82d with bit 22 (its
//   severity) set, so only the mask 0x803fffff recognises it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zol/datasets_messages.h"
#include "zol/host.h"
#include "zol/placement.h"
#include "zol/rowstore.h"

namespace zol {

// Statuses of the data set services (0 is success).
inline constexpr int32_t kStatusFailed = 1;            // the request was refused (a message says why)
inline constexpr int32_t kStatusEndOfGroup = 0x101;    // a read found no further observation in the group
inline constexpr int32_t kStatusBadRequest = 0x102;    // a fast routine got a request it does not serve
inline constexpr int32_t kStatusNoObservation = 0x103; // there is no current observation
inline constexpr int32_t kStatusNotDefined = 0x104;    // an output row before host_def_end
inline constexpr int32_t kStatusWriteFailed = 0x105;   // the output file could not be written
inline constexpr int32_t kVarNotFoundStatus = static_cast<int32_t>(0x8041f82du);

struct InputSet;
struct OutputSet;
struct BindingSet;
struct Layout;
class WriterTeam;

// False with errno set when there is no such directory (ENAMETOOLONG: the path is too long to look up).
bool is_directory(const std::string& path);
// A drive letter and colon ("C:"), or a backslash: a path as Windows writes it, which names no
// directory here.
bool looks_like_windows_path(std::string_view path);

class DataSets : public Component {
public:
    explicit DataSets(Host& host);
    ~DataSets() override;
    const char* name() const override { return "data sets"; }
    void install(ServiceTables& tables) override;
    void end_step(const StepEnd& end) override;
    bool has_step_output() const override;  // an output data set the procedure defined

    // ---- for the statement parser ----
    HostDataSet* open_input(std::string_view name);
    HostDataSet* open_output(std::string_view name);
    // Closes a data set the procedure has not been given yet (an option that a later one of
    // the statement replaced): an output is never written, so its name may be opened again.
    void release(HostDataSet* data_set);
    // Gives an input data set its BY variables; 0, or kStatusFailed after a message.
    int32_t set_by(HostDataSet* data_set, const HostVarList& by);
    std::string full_name(const HostDataSet* data_set) const;  // LIB.member

    int csv_parses() const { return cache_.parses(); }  // CSV files parsed so far (the cache)

    // ---- service bodies (the static services in datasets_services.cpp call these) ----
    static DataSets& active();
    void issue(const Message& message);
    void issue(int number, std::vector<std::string> inserts) { issue(Message{number, std::move(inserts)}); }
    void stop_step(int32_t code);
    bool any_names() const;
    void remember_not_found(std::string name, const HostDataSet* data_set);
    const Message& not_found() const { return not_found_; }

    InputSet* input(HostDataSet* data_set);    // null (after a message) unless an open input
    OutputSet* output(HostDataSet* data_set);  // null (after a message) unless an open output
    BindingSet& new_binding_set(InputSet& input, int32_t capacity);
    Layout& new_layout(OutputSet& output, int32_t capacity);
    int32_t* new_numbers(size_t count);        // storage of resolved variable lists, per step

    // Input reading and BY groups (datasets_by.cpp).
    int32_t by_next(InputSet& in);
    int32_t reposition(InputSet& in, int32_t where);
    int32_t relation(InputSet& data, InputSet& test);
    int32_t by_compare(InputSet& data, InputSet& test);
    uint8_t* read_next(InputSet& in);  // the next record of the group, or null
    // The next `max` rows of the group at most, taken at once as that many reads would take
    // them (the cursor and the held record move the same way): the rows [first, first + count).
    struct Rows {
        size_t first = 0, count = 0;
    };
    Rows next_rows(InputSet& in, size_t max);

    // Output data sets (datasets_output.cpp).
    int32_t def_end(Layout& layout);
    int32_t write_row(OutputSet& out);  // the row of the record the layout filled
    // The place of the next row's record in the data set's block, for the caller to fill and
    // then count with row_filled; null, with the refusal in `status`, when no row is taken.
    uint8_t* next_row(OutputSet& out, int32_t& status);
    int32_t row_filled(OutputSet& out);  // 0, or the status of a write found to have failed
    // Fills the record of row i of the rows handed over, at `record`.
    using RowFill = std::function<void(size_t i, uint8_t* record)>;
    // Takes rows [0, n) of the `count` (at least one) handed over, as many as the data set's
    // block has room for, their records filled by `fill` on the step's threads at once, and
    // returns n. `status` is that of the last row: 0, the status of a write found to have
    // failed (that row is not counted), or, with n = 1, the refusal of next_row.
    size_t take_rows(OutputSet& out, size_t count, const RowFill& fill, int32_t& status);

private:
    struct Member {
        std::string library;    // upper case
        std::string member;     // as written
        std::string directory;
    };
    bool parse_name(std::string_view name, Member& member);
    const OutputSet* output_named(const Member& member) const;  // an output of the step of that member
    // Ends the rows of the group in progress in every output; `group_begins`: host_by_next
    // has begun the next group.
    void end_group_rows(bool group_begins);
    // Hands the last block of a data set over with the flush of its file to disk, so that the
    // flushes of a step's outputs overlap; commit then waits for it.
    void finish_writing(OutputSet& out);
    void commit(OutputSet& out, int32_t return_code);
    void discard(OutputSet& out);
    void discard_stopped(OutputSet& out);
    // Counts `count` rows from the block's next on; `fill`, if not null, fills their records
    // (row i of them by fill(i)). 0, or the status of a write found to have failed.
    int32_t rows_filled(OutputSet& out, size_t count, const RowFill* fill);
    // The threads that fill and format the blocks of every output of the step, with the
    // step's thread: THREADS - 1 members, made when first needed.
    WriterTeam& team();

    Host& host_;
    RowStoreCache cache_;
    std::vector<std::unique_ptr<InputSet>> inputs_;
    std::vector<std::unique_ptr<OutputSet>> outputs_;
    std::vector<std::unique_ptr<BindingSet>> binding_sets_;
    std::vector<std::unique_ptr<Layout>> layouts_;
    std::vector<std::unique_ptr<int32_t[]>> numbers_;
    Message not_found_;  // the last variable host_var_find did not find
    bool output_failed_ = false;  // an output of the step could not be written or put in place
    uint32_t handles_ = 0;
    ReplacedFiles replaced_;      // old files of the run's placements, closed in a process of their own
    std::unique_ptr<WriterTeam> team_;
    int team_threads_ = 0;        // the THREADS team_ was made for
};

}  // namespace zol
