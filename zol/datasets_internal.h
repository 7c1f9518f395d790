// The host's objects behind the module's data set records: an input data set with its read
// position and BY groups, an output data set with its variables and temporary file, a
// binding set and an output layout. Each embeds the record the module sees; the record's
// `host` word points back to the object. Used only by the datasets*.cpp files.
#pragma once

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/zol_abi.h"
#include "zol/datasets_names.h"
#include "zol/placement.h"
#include "zol/rowstore.h"
#include "zol/writer_team.h"

namespace zol {

inline constexpr uint32_t kRoleInput = 1;
inline constexpr uint32_t kRoleOutput = 2;
inline constexpr uint32_t kReadWhole = 0x1;  // read flag: the data set is one group

struct ByVariable {
    size_t index;     // 0-based variable index in the data set
    bool descending;
};

struct InputSet {
    HostDataSet handle{};
    std::string name;                          // LIB.member for messages
    std::string library, member;               // as attributes 11 and 12 give them (before cutting)
    std::string path;                          // its CSV file
    std::shared_ptr<const RowStore> store;

    std::vector<ByVariable> by;                // BY variables, in order
    bool notsorted = false;
    uint32_t read_flags = 0;                   // host_read_flags
    std::vector<std::pair<size_t, size_t>> groups;  // [first, end) rows of each group
    bool groups_built = false;
    const InputSet* related = nullptr;         // test data: the DATA= of host_ds_relation
    std::vector<bool> matched;                 // test data: groups host_by_compare has matched
    size_t next_unmatched = 0;                 // test data: first group not yet matched or passed

    long group = -1;                           // current group; -1 before the first
    bool range_set = false;                    // start/end hold the current read range
    size_t start = 0, cursor = 0, end = 0;     // read range [start, end), next row to read

    // The record of row i. HostDataSet::record is not const because output handles share the
    // field; the module never writes through an input's record.
    uint8_t* row(size_t i) const { return const_cast<uint8_t*>(store->record(i)); }
};

// One step of writing the CSV text of an output row, planned once for the data set: the
// `numbers` numeric values that follow on in the record from `offset`, or, with numbers 0, the
// character value of `length` bytes there.
struct RowTextStep {
    uint32_t offset;
    uint32_t numbers;
    uint32_t length;
};

struct OutputSet {
    HostDataSet handle{};
    std::string name;                 // LIB.member for messages
    std::string library, member;      // for attributes 11 and 12
    std::string directory;
    std::string path;                 // DIR/member.csv
    TempFile temp;                    // the CSV being written, in DIR
    std::string type;                 // TYPE, at most 8 characters
    std::string label;                // data set label
    enum class State { Open, Defining, Defined, Failed } state = State::Open;
    std::vector<Variable> vars;
    std::vector<uint8_t> record;      // the record the layout fills
    // Rows are written a block at a time (datasets_output.cpp). `block` holds the records of
    // the rows not yet turned into text. A full block is turned into CSV text, in slices of
    // rows laid end to end in one buffer (one mapping to give back at the end, not one a
    // slice), in one of `texts` in turn, which `writer` writes while the step goes on and the
    // next block is filled and turned into the other.
    size_t block_capacity = 0;        // rows of a full block
    size_t row_room = 0;              // bytes the CSV text of one row can take at most
    std::vector<RowTextStep> row_text;  // the steps of a row's CSV text, in variable order
    RecordBuffer block;
    size_t block_rows = 0;
    struct Text {
        std::unique_ptr<char[]> bytes;  // slice s starts at s * slice_room
        size_t room = 0;                // bytes of `bytes`
        size_t slice_room = 0;
        std::vector<size_t> sizes;      // bytes of text in each slice in use
    };
    Text texts[2];
    size_t next_text = 0;             // the one the next full block goes to
    // The writer's flusher, which flushes the file behind it, and its starter, which starts
    // the write-back of what was written while a flush is in flight (THREADS > 1); declared
    // first, so that the writer, which hands them their jobs, ends before they do.
    std::unique_ptr<WriterTeam> starter;
    std::unique_ptr<WriterTeam> flusher;
    int flush_error = 0;              // errno of the flusher's failed flush, else 0
    std::unique_ptr<WriterTeam> writer;  // made with the first block, kept until the data set ends
    int write_error = 0;              // errno of the writer's failed write, else 0
    // Rows by BY group of the step's input (host_by_next begins a group). A group during
    // which memory ran short failed: when the step ends with an error, its rows are left out
    // of what is put in place. (A group the procedure skips for its data keeps the rows it
    // chose to write; one that wrote none is counted, so that the log can say the data set
    // has no rows of it.)
    size_t group_first_row = 0;       // first row of the group in progress
    uint64_t group_shortages = 0;     // shortages reported before it began
    uint64_t group_errors = 0;        // ERROR lines of the log before it began
    bool in_group = false;            // host_by_next began it (else: rows outside any group)
    std::vector<std::pair<size_t, size_t>> failed_rows;  // [first, end) rows of failed groups, in order
    int groups_completed = 0;         // groups that wrote rows and completed
    int groups_failed = 0;            // groups that failed
    int groups_without_rows = 0;      // groups with an ERROR (their data) that wrote no row
};

struct Binding {
    const Variable* var;
    uint8_t* buffer;
    int32_t length;  // bytes of the buffer
    int32_t kind;    // kBindRaw, kBindFormatted, kBindChar
};

// One step of moving an observation into a binding set's buffers: `bytes` bytes copied from
// the record at `from` to `to` (raw numeric values whose record offsets and buffers both
// follow on, merged into one run), or, with `to` null, bindings[binding] moved on its own.
struct BindStep {
    uint8_t* to;
    uint32_t from;
    uint32_t bytes;
    size_t binding;
};

// The copy of one binding in a region of a block fetch (see HostBindRegion), or of a run of
// raw numeric values that follow on in the record and in their copies: observation r's value
// goes to to + r * stride, taken from the record at `from` (`bytes` bytes, then `blanks`
// blanks: a character value is its bytes padded or cut to the buffer), or moved as `binding`
// is (a formatted number).
struct RegionCopy {
    uint8_t* to;
    int64_t stride;
    uint32_t from, bytes, blanks;
    const Binding* binding;  // null for bytes moved as they are
};

struct BindingSet {
    HostBindSet set{};
    InputSet* input = nullptr;
    std::vector<Binding> bindings;
    std::vector<BindStep> steps;  // in binding order: see add_binding
    std::vector<RegionCopy> region_copies;  // of the last block fetch, kept to be refilled
};

// Where one output variable takes its value from.
struct LayoutSource {
    bool copied;            // from the input's held record, else from a program buffer
    uint32_t from_offset;   // copied: the value's offset in the input record
    int32_t from_length;    // copied: its length in the input; buffer: the buffer's length
    const uint8_t* buffer;  // the program buffer
};

// One copy of the output record's fill, from the sources of output variables [first, first +
// count) that follow on in the record: from the input record at `from`, or from `buffer`, whose
// first `taken` bytes are copied and the rest of `bytes` blank padded (a character buffer
// shorter than its variable).
struct LayoutMove {
    uint32_t to, bytes;     // offset and length in the output record
    bool copied;
    uint32_t from;          // copied: offset in the input record
    const uint8_t* buffer;  // else: the program buffer
    uint32_t taken;
    uint32_t first, count;  // the output variables
};

// One copy of the fill of rows laid out ahead (host_write_rows): the layout's move, whose
// program buffer, when it lies in a bound region, is read from each row's copy of the region:
// row r's source is from + r * stride (stride 0: the buffer itself, the same for every row).
struct RowMove {
    const LayoutMove* move;
    const uint8_t* from;
    int64_t stride;
};

struct Layout {
    HostDef def{};
    OutputSet* output = nullptr;
    InputSet* input = nullptr;
    std::vector<LayoutSource> sources;  // one per output variable
    std::vector<LayoutMove> moves;      // the fill, made by host_def_end
    std::vector<RowMove> row_moves;     // the fill of the rows of the last host_write_rows
    std::vector<std::string> displaced; // copied variables that gave way to the procedure's own
    NameIndex positions;                // the output variables' positions by name
    bool ended = false;
};

// Whether two paths name one file or directory (both exist).
bool same_file(const std::string& a, const std::string& b);

// Point a handle at the fast routines of its kind (datasets_services.cpp).
void install_input_routines(HostDataSet& handle);
void install_output_routines(HostDataSet& handle);

// Fills the output record from the sources (the move of a layout); `source` may be null.
void fill_output_record(const Layout& layout, uint8_t* buffer, const uint8_t* source);
// Sets layout.row_moves for rows laid out in copies of `regions` (see HostBindRegion), false
// when a move's buffer lies partly in a region or two regions overlap: the bound buffers then
// have to be filled row by row.
bool plan_row_moves(Layout& layout, const HostBindRegion* regions, int32_t nregions);
// Fills the output record of row r of the planned rows; `source` (the input record) may be null.
void fill_row_record(const Layout& layout, int64_t r, uint8_t* buffer, const uint8_t* source);
// Adds a binding to the set and to its steps.
void add_binding(BindingSet& set, const Binding& binding);
// Moves one observation into the buffers of a binding set.
void fill_bindings(const BindingSet& set, const uint8_t* record);
// Sets set.region_copies: the copies of the bindings that lie in `regions`, in binding order.
void plan_region_copies(BindingSet& set, const HostBindRegion* regions, int32_t nregions);
// Moves `count` observations into copies [row, row + count) of the planned regions: their
// records follow on, `length` bytes apart, the first at `first`.
void fill_region_copies(const BindingSet& set, const uint8_t* first, size_t length, int64_t row, int32_t count);

}  // namespace zol
