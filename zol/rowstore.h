// The binary row store of a data set: its variables and its observations as fixed-length
// records (numbers as 8-byte doubles, character values blank padded to their length), built
// once from the CSV file (and its sidecar) when the data set is first opened. Every pass, BY
// group and reposition reads the store, never the text; RowStoreCache keeps one store per
// file for as long as the file is unchanged, so opening it again does not parse it again.
//
// Column types without a sidecar: a column is numeric when every value parses as a number or
// is a missing value (see zol/formats.h), or is NA written without quotes (R's missing value,
// read as a missing number; "NA" in quotes is a text), otherwise character with the longest
// value's length,
// and the first value that is not a number is kept for the message of a use that needs a
// number. The text is cut into pieces at record starts and the pieces are read in parallel,
// straight into the records. That takes one pass over the text when the columns' types and
// lengths can be taken before the values are read and no value says otherwise: as a sidecar
// declares them, else numeric where the first data record holds a number and character
// otherwise, a length not declared measured when the text is cut into pieces (where it holds
// no quote: the records are then laid out at their final length from the start), else guessed
// from the first value and settled to the longest after the pass. Otherwise it takes two: a
// survey of the types, lengths and errors, then the fill. An error is the one a reading from the start would
// meet first: errors of the text, of the number of values and of declared numbers before
// values too long for their variable.
// A UTF-8 byte-order mark at the start of the file (as spreadsheets write it) is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "zol/datasets_messages.h"
#include "zol/formats.h"
#include "zol/mapped_block.h"
#include "zol/sidecar.h"

namespace zol {

struct Variable {
    std::string name;      // 1 to 32 characters
    std::string label;     // at most 256 characters
    bool numeric = true;
    int32_t length = 8;    // bytes of a value: 8 numeric, 1 to 32767 character
    Format format;
    Format informat;
    uint32_t offset = 0;   // byte offset of the value in a record
    // A character variable typed by its values: the first that is not a number, and its line
    // in the file (0 when the type was declared, or for a numeric variable).
    std::string not_number;
    int64_t not_number_line = 0;

    int width() const { return formatted_width(numeric, length, format); }
};

struct RowStore {
    std::string label;                // data set label
    std::string type;                 // TYPE, at most 8 characters
    std::vector<Variable> vars;
    size_t record_length = 0;         // bytes of one record
    size_t rows = 0;                  // observations
    RecordBuffer data;                // at least rows * record_length bytes

    const uint8_t* record(size_t row) const { return data.data() + row * record_length; }
};

inline double record_number(const uint8_t* record, const Variable& v) {
    double x;
    std::memcpy(&x, record + v.offset, sizeof x);
    return x;
}
inline std::string_view record_text(const uint8_t* record, const Variable& v) {
    return {reinterpret_cast<const char*>(record + v.offset), static_cast<size_t>(v.length)};
}

// Lays out records for `vars` in order; returns the record length.
size_t lay_out_records(std::vector<Variable>& vars);

// How build_row_store reads the text: `threads` pieces at once (the store is the same whatever
// the number). With `restore_text`, the text is memory of the caller's own that the reading
// gives back as it passes it (it then reads as zeros); a pass or a message that needs the text
// again first calls restore_text, which reads it again, or fills `error` and returns false.
struct BuildOptions {
    int threads = 1;
    std::function<bool(Message& error)> restore_text;
    size_t record_bytes_limit = SIZE_MAX;  // most bytes the records may take (the memory limit)
};

// Thrown by build_row_store when the records need more memory than the limit allows or the
// system has; load_row_store turns it into kMsgNoMemory, or kMsgNoSystemMemory when the bytes
// were within the limit.
struct RecordsTooLarge : std::bad_alloc {
    size_t bytes = 0;  // bytes asked for (SIZE_MAX: more than a size can hold)
    size_t limit = 0;  // bytes allowed
};

// Builds a store from CSV text and optional metadata. On failure returns null and fills
// `error`; csv_path and sidecar_path name the files in messages.
std::shared_ptr<RowStore> build_row_store(std::string_view csv, const std::string& csv_path, const TableMeta* meta,
                                          const std::string& sidecar_path, bool any_names, Message& error,
                                          const BuildOptions& options = {});

// Reads `csv_path` and its sidecar `csv_path + "-metadata.json"` when there is one, with the
// running host's THREADS threads (one without a host) and within its memory limit. The file is
// read into memory of our own in chunks of kReadChunkBytes, THREADS chunks at once with pread,
// never mapped: a file cut short while it is read (or grown, or rewritten) is refused with
// kMsgChangedWhileRead, and no signal can come of it.
// A file of kPiecewiseBytes or more is first read a piece at a time, into buffers of the
// reading threads, never whole; only when that cannot tell what the text holds (an error, a
// column to retype, blank lines inside the text) is it read again whole.
inline constexpr size_t kReadChunkBytes = size_t{4} << 20;
inline constexpr size_t kPiecewiseBytes = size_t{16} << 20;
std::shared_ptr<RowStore> load_row_store(const std::string& csv_path, bool any_names, Message& error);

// For tests: `hook(path, offset)` is called just before each chunk of a file is read (from the
// reading threads); null for none.
using ReadChunkHook = void (*)(const std::string& path, size_t offset);
void set_read_chunk_hook(ReadChunkHook hook);

// One store per file, reused while the file (its inode, size and modification time) and its
// sidecar stay the same.
class RowStoreCache {
public:
    std::shared_ptr<const RowStore> get(const std::string& csv_path, bool any_names, Message& error);
    int parses() const { return parses_; }  // CSV files parsed so far

private:
    struct Entry {
        uint64_t inode;
        int64_t mtime_ns;
        int64_t size;
        int64_t sidecar_mtime_ns;  // -1 without a sidecar
        bool any_names;
        std::shared_ptr<const RowStore> store;
    };
    std::map<std::string, Entry> entries_;
    int parses_ = 0;
};

}  // namespace zol
