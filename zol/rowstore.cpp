// Building the row store from CSV text and its sidecar; see zol/rowstore.h.
#include "zol/rowstore.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <omp.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "zol/csv.h"
#include "zol/csv_number.h"
#include "zol/datasets_names.h"
#include "zol/host.h"
#include "zol/mapped_block.h"
#include "zol/memory.h"
#include "zol/settings.h"

namespace zol {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr size_t kMaxQuotedValue = 64;  // bytes of a value kept for a message

// The message of a reader's error.
int csv_message(csv::Error error) {
    switch (error) {
        case csv::Error::Unterminated: return kMsgCsvUnterminated;
        case csv::Error::StrayQuote: return kMsgCsvStrayQuote;
        case csv::Error::NulByte: return kMsgCsvNulByte;
        default: return kMsgCsvAfterQuote;
    }
}

Message csv_error(std::string_view csv, const std::string& path, const csv::Reader& reader) {
    const csv::Position at = csv::position_of(csv, reader.error_offset());
    return {csv_message(reader.error()), {path, std::to_string(at.line), std::to_string(at.column)}};
}

Message at_offset(int number, std::string_view csv, const std::string& path, size_t offset,
                  std::vector<std::string> more) {
    const csv::Position at = csv::position_of(csv, offset);
    Message m{number, {path, std::to_string(at.line), std::to_string(at.column)}};
    for (std::string& s : more) m.inserts.push_back(std::move(s));
    return m;
}

// A header that cannot be read, when its values are separated by another byte than the comma:
// the message names that separator, what writes such files and how to write one that reads.
void name_foreign_separator(std::string_view csv, const std::string& path, Message& error) {
    struct Foreign {
        char separator;
        const char* name;
        const char* writer;
    };
    static constexpr Foreign kForeign[] = {
        {';', "semicolons", "R's write.csv2 writes files so, with decimal commas"},
        {'\t', "tabs", "R's write.table(..., sep = \"\\t\") and tab-delimited exports write files so"},
        {' ', "blanks", "R's write.table writes files so by default, with row names first"},
    };
    const char found = csv::foreign_separator(csv);
    for (const Foreign& f : kForeign)
        if (f.separator == found) error = {kMsgCsvSeparator, {path, f.name, f.writer}};
}

// Checks the header names and that the sidecar describes the same columns.
bool read_header(std::string_view csv, const std::vector<csv::Field>& header, const std::string& path,
                 const TableMeta* meta, const std::string& sidecar_path, bool any_names,
                 std::vector<Variable>& vars, Message& error) {
    NameIndex seen;
    vars.reserve(header.size());
    for (size_t j = 0; j < header.size(); ++j) {
        const std::string_view name = header[j].text;
        if (strip_trailing_blanks(name).empty()) {  // R's row names and pandas' index are written so
            error = at_offset(kMsgCsvNoName, csv, path, header[j].offset, {});
            return false;
        }
        if (!valid_var_name(name, any_names)) {
            error = at_offset(kMsgCsvHeaderName, csv, path, header[j].offset, {std::string(name), std::string(name)});
            return false;
        }
        if (!seen.add(name, j)) {  // the second of the two names is the one reported
            const std::string_view earlier = header[seen.find(name)].text;
            error = earlier == name ? at_offset(kMsgCsvDuplicateName, csv, path, header[j].offset, {std::string(name)})
                                    : at_offset(kMsgCsvCaseDuplicate, csv, path, header[j].offset,
                                                {std::string(earlier), std::string(name)});
            return false;
        }
        Variable v;
        v.name = std::string(name);
        v.length = 0;  // numeric: 8; character: declared, or the longest value
        vars.push_back(std::move(v));
    }
    if (meta == nullptr) return true;
    if (meta->columns.size() != header.size()) {
        error = {kMsgSidecarColumnCount,
                 {sidecar_path, std::to_string(meta->columns.size()), path, std::to_string(header.size())}};
        return false;
    }
    for (size_t j = 0; j < header.size(); ++j) {
        ColumnMeta c = meta->columns[j];
        if (!fit_to_header(c, vars[j].name)) {
            error = {kMsgSidecarColumnName, {sidecar_path, std::to_string(j + 1), known_names(c), vars[j].name}};
            return false;
        }
        vars[j].numeric = c.numeric;
        vars[j].length = c.length;
        vars[j].label = std::move(c.label);
        vars[j].format = c.format;
        vars[j].informat = c.informat;
    }
    return true;
}

// What a file that is not a regular one is, for a message.
const char* kind_of_file(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe (FIFO)";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// False, with the message, when `st` is not a regular file's: a directory holds no data, and
// a pipe or a device may wait for ever for a writer, or never end.
bool regular_file(const struct stat& st, const std::string& path, Message& error) {
    if (S_ISREG(st.st_mode)) return true;
    error = S_ISDIR(st.st_mode) ? Message{kMsgIsDirectory, {path}}
                                : Message{kMsgNotRegularFile, {path, kind_of_file(st.st_mode)}};
    return false;
}

// A descriptor of the regular file `path` open for reading, and its status in `st`; or -1
// and the message. The path is looked at before it is opened, since opening a pipe waits for
// its writer; a file put in its place in between is opened without waiting and refused all
// the same.
int open_regular_file(const std::string& path, struct stat& st, Message& error) {
    if (::stat(path.c_str(), &st) != 0) {
        error = {kMsgReadFailed, {path, std::strerror(errno)}};
        return -1;
    }
    if (!regular_file(st, path, error)) return -1;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        error = {kMsgReadFailed, {path, std::strerror(errno)}};
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (!regular_file(st, path, error)) {
        ::close(fd);
        return -1;
    }
    return fd;  // a regular file's reads never wait, whatever O_NONBLOCK says
}

bool read_file(const std::string& path, std::string& text, Message& error) {
    struct stat st;
    const int fd = open_regular_file(path, st, error);
    if (fd < 0) return false;
    char buf[1 << 16];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    if (n < 0) error = {kMsgReadFailed, {path, std::strerror(errno)}};
    ::close(fd);
    return n == 0;
}

int64_t mtime_ns(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

namespace {

std::atomic<ReadChunkHook> g_read_chunk_hook{nullptr};

// What tells one state of a file from another: a file cut short, grown or written while it is
// read has another size or modification time at the end of the read.
struct FileIdentity {
    uint64_t device, inode;
    int64_t size, mtime_ns;

    bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            mtime_ns(st)};
}

// Reads `bytes` at `at` into `to`; 0, -1 when the file ends first, or the errno of a failure.
int read_chunk(int fd, char* to, size_t bytes, off_t at) {
    while (bytes > 0) {
        const ssize_t n = ::pread(fd, to, bytes, at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno != 0 ? errno : EIO;
        if (n == 0) return -1;
        to += n;
        at += n;
        bytes -= static_cast<size_t>(n);
    }
    return 0;
}

// A file read into memory of our own: whole, in chunks, `threads` at once (empty when the file
// is), or a range at a time. The file stays open, so that it can be read again (the load gives
// the pages back as it passes them) and found changed if it was.
class FileText {
public:
    ~FileText() {
        if (fd_ >= 0) ::close(fd_);
        if (data_ != nullptr) unmap_block(data_, size_);
    }

    bool open(const std::string& path, int threads, Message& error) {
        path_ = path;
        threads_ = std::max(threads, 1);
        struct stat st;
        fd_ = open_regular_file(path, st, error);
        if (fd_ < 0) return false;
        identity_ = identity_of(st);
        size_ = static_cast<size_t>(st.st_size);
        return true;
    }

    // Reads the whole file into memory of its own.
    bool read_whole(Message& error) {
        if (size_ > 0) {  // mapped, never from the heap: the load gives its pages back
            data_ = static_cast<char*>(map_block(size_));
            if (data_ == nullptr) {
                error = {kMsgReadFailed, {path_, std::strerror(errno)}};
                return false;
            }
        }
        return read(error);
    }

    // Reads the file again into the same memory; false when it has changed since it was opened.
    bool read(Message& error) {
        const size_t chunks = (size_ + kReadChunkBytes - 1) / kReadChunkBytes;
        std::vector<int> results(chunks, 0);
        // The whole team even for fewer chunks: a smaller team would end the runtime's surplus
        // threads, and the next loop on every thread would start them again.
#pragma omp parallel for num_threads(threads_) schedule(dynamic, 1) if (chunks > 1)
        for (size_t k = 0; k < chunks; ++k) {
            const size_t at = k * kReadChunkBytes;
            results[k] = read_range(data_ + at, std::min(kReadChunkBytes, size_ - at), at);
        }
        for (const int r : results) {
            if (r > 0) return failed(r, error);
        }
        if (std::find(results.begin(), results.end(), -1) != results.end()) return failed(-1, error);
        return unchanged(error);
    }

    // Reads `bytes` at `at` into `to`: 0, -1 when the file ends first, or the errno of a
    // failure. The hook hears of every chunk the range starts or crosses into.
    int read_range(char* to, size_t bytes, size_t at) const {
        if (const ReadChunkHook hook = g_read_chunk_hook.load()) {
            for (size_t chunk = (at + kReadChunkBytes - 1) / kReadChunkBytes * kReadChunkBytes; chunk < at + bytes;
                 chunk += kReadChunkBytes) {
                hook(path_, chunk);
            }
        }
        return read_chunk(fd_, to, bytes, static_cast<off_t>(at));
    }

    // Fills `error` for a result of read_range other than 0; returns false.
    bool failed(int result, Message& error) const {
        error = result > 0 ? Message{kMsgReadFailed, {path_, std::strerror(result)}}
                           : Message{kMsgChangedWhileRead, {path_}};
        return false;
    }

    // False (and the message) when the file is not as it was when it was opened.
    bool unchanged(Message& error) const {
        struct stat st;
        if (::fstat(fd_, &st) == 0 && identity_of(st) == identity_) return true;
        error = {kMsgChangedWhileRead, {path_}};
        return false;
    }

    std::string_view text() const { return {data_ == nullptr ? "" : data_, size_}; }
    size_t size() const { return size_; }

private:
    std::string path_;
    int threads_ = 1;
    int fd_ = -1;
    FileIdentity identity_{};
    size_t size_ = 0;
    char* data_ = nullptr;
};

}  // namespace

void set_read_chunk_hook(ReadChunkHook hook) { g_read_chunk_hook.store(hook); }

size_t lay_out_records(std::vector<Variable>& vars) {
    size_t offset = 0;
    for (Variable& v : vars) {
        v.offset = static_cast<uint32_t>(offset);
        offset += static_cast<size_t>(v.length);
    }
    return offset;
}

namespace {

constexpr size_t kNoOffset = static_cast<size_t>(-1);
constexpr size_t kHeadBytes = size_t{1} << 20;     // read first, for the header and the first record
constexpr size_t kStretchBytes = size_t{1} << 20;  // a stretch of a text read a piece at a time
constexpr size_t kMeasureBytes = size_t{4} << 10;  // read past a stretch for the end of its last record
constexpr size_t kReleaseBytes = size_t{2} << 20;    // text read between two releases of its pages
constexpr size_t kBytesPerThread = size_t{256} << 10;  // text that is worth a thread of its own

// An error met while reading the values: its message, the byte it names and the inserts after
// the path, line and column. Message 0: none.
struct Fault {
    int number = 0;
    size_t offset = 0;
    std::vector<std::string> more;

    explicit operator bool() const { return number != 0; }
};

Fault text_fault(const csv::Failure& failure) { return {csv_message(failure.error), failure.offset, {}}; }

Fault too_long_fault(const Variable& v, bool declared, size_t offset, size_t size) {
    if (declared) return {kMsgCsvTooLong, offset, {std::to_string(size), std::to_string(v.length), v.name}};
    return {kMsgCsvLongestValue, offset, {std::to_string(size), std::to_string(v.length)}};
}

// The message of a fault, its line counted from the start of the piece that holds it.
Message message_of(const Fault& fault, std::string_view csv, const std::string& path,
                   const std::vector<csv::Piece>& pieces) {
    auto piece = std::upper_bound(pieces.begin(), pieces.end(), fault.offset,
                                  [](size_t offset, const csv::Piece& p) { return offset < p.begin; });
    const csv::Piece& p = piece == pieces.begin() ? pieces.front() : *(piece - 1);
    const csv::Position at = csv::position_of(csv, fault.offset, std::min(p.begin, fault.offset), p.first_line);
    Message m{fault.number, {path, std::to_string(at.line), std::to_string(at.column)}};
    for (const std::string& s : fault.more) m.inserts.push_back(s);
    return m;
}

// A value of a numeric column: a number or a missing value (parse_numeric_field), or NA
// written without quotes, as R writes a missing value; "NA" in quotes is a text.
bool parse_csv_number(std::string_view text, bool quoted, double& x) {
    if (!quoted && text == "NA") {
        x = missing_value('.');
        return true;
    }
    return parse_numeric_field(text, x);
}

bool ends_field(std::string_view text, size_t pos) {
    return pos == text.size() || text[pos] == ',' || text[pos] == '\n' || text[pos] == '\r';
}

// The end of a plain decimal starting at `pos`: an optional minus, then digits with at most
// one point among them and at least one digit, no more than 300 before the point (so that it
// cannot overflow): a finite number that parse_numeric_field reads. kNotTaken when the text
// there is not one, or when the field goes on after it.
size_t plain_decimal_end(std::string_view text, size_t pos) {
    size_t i = pos < text.size() && text[pos] == '-' ? pos + 1 : pos;
    size_t before = 0, after = 0;
    bool point = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') {
            ++(point ? after : before);
        } else if (c == '.' && !point) {
            point = true;
        } else {
            break;
        }
    }
    return ends_field(text, i) && before + after > 0 && before <= 300 ? i : csv::kNotTaken;
}

// Reads the number at [p, end) as parse_numeric_field reads the field it starts, provided that
// the field ends where the number does: from_chars takes no blank, '+' or missing value, and
// what it reads up to the field's end is what it reads of the field alone. Returns the byte
// after the number, or null for a text parse_numeric_field must read (the caller then checks
// that the field ends there).
[[gnu::noinline]] const char* read_long_number(const char* p, const char* end, double& x) {
    const auto r = std::from_chars(p, end, x);
    return r.ec == std::errc() && std::isfinite(x) ? r.ptr : nullptr;
}
[[gnu::always_inline]] inline const char* read_plain_number(const char* p, const char* end, double& x) {
    if (const char* stop = csv::read_short_decimal(p, end, x)) return stop;
    double y;  // apart from x, so that x, of the common shapes, never goes through memory
    const char* const stop = read_long_number(p, end, y);
    x = y;
    return stop;
}

// What the survey learns of one column in one piece.
struct ColumnSurvey {
    bool numeric = true;
    size_t longest = 1;
    size_t not_number_offset = kNoOffset;  // its first value that is not a number
    std::string not_number;
    size_t too_long_offset = kNoOffset;  // its first value longer than its variable may be
    size_t too_long_size = 0;
};

enum class Pass {
    Survey,  // types, lengths and errors; nothing stored
    Fill,    // the records, with the columns' types and lengths settled
};

// What reading one piece found.
struct PieceRead {
    size_t first_row = 0;  // fill: the piece's first record goes there
    size_t max_rows = 0;   // fill: room for so many records
    size_t rows = 0;
    Fault fault;           // an error of the text, of the number of values or of a declared number: ends the read
    Fault too_long;        // fill: the first text longer than its variable (the read goes on: a fault after it wins)
    bool retyped = false;  // fill: a value that is not a number in a column taken as numeric, or longer than a guess
    bool overflowed = false;  // fill: more records than room (only past a fault in an earlier piece)
    bool whole_text = false;  // read a piece at a time: only the whole text can tell what it holds
    std::vector<ColumnSurvey> columns;  // survey; fill: the longest values of columns of guessed length
    std::string unescaped;
    std::vector<uint8_t> spare;  // fill: a record past the room
    std::exception_ptr exception;
};

// The text of pieces read one at a time into a buffer of the reading thread, when the text is
// not held whole; see load_row_store.
class PieceText {
public:
    virtual ~PieceText() = default;
    // The bytes [begin, end) of the text, valid until the thread's next call; false when they
    // cannot be read (the source then knows why).
    virtual bool read(size_t begin, size_t end, std::string_view& text) = 0;
};

// A variable as the fill writes it: the bytes of its value in a record, read off the variable
// once a fill rather than once a value.
struct FillColumn {
    uint32_t offset;
    uint32_t length;
    bool numeric;
    bool guessed;     // a character column whose length is a guess
    bool blank_room;  // the record holds kShortText bytes from `offset` (see put_short_text)
};

struct Load {
    std::string_view csv;  // the text, or only its head when `pieces_text` reads the pieces
    const std::vector<Variable>& vars;
    bool declared;  // types from a sidecar: a value that is not a number in a numeric column is an error
    BuildOptions options;
    int team;                    // threads that read pieces at once
    std::vector<size_t> limits;  // survey: the longest text each column may hold as a character variable
    std::vector<bool> guessed;   // fill: character columns whose length is a guess (a longer value retypes)
    uint8_t* records = nullptr;  // fill
    size_t record_length = 0;
    PieceText* pieces_text = nullptr;  // fill: where the pieces' text is, when not in `csv`
    size_t text_size = 0;              // with pieces_text: bytes of the whole text
    std::vector<FillColumn> columns{}; // fill: the variables as fill_plain_record writes them
    std::vector<size_t> measured{};    // the longest value of each column, when the split measured them
    double missing = missing_value('.');  // the value of an empty numeric field
};

// Takes the fields of one record: fills its record or surveys its values.
struct RecordSink {
    const Load& load;
    PieceRead& read;
    Pass pass;
    uint8_t* record;
    size_t nvars;             // load.vars.size(), asked once a record
    size_t fields = 0;
    size_t extra_offset = 0;  // the first field past the variables
    size_t end_offset = 0;    // the last field's offset plus its length
    Fault not_number;         // the first value of a declared numeric column that is not a number

    std::string& unescaped() { return read.unescaped; }

    void field(std::string_view text, size_t offset, bool quoted) {
        const size_t j = fields++;
        end_offset = offset + text.size();
        if (j >= nvars) {
            if (j == nvars) extra_offset = offset;
            return;
        }
        if (pass == Pass::Fill) {
            fill(j, text, offset, quoted);
        } else {
            survey(j, text, offset, quoted, false);
        }
    }

    // A value of a numeric column that plainly is a number, read without scanning it twice.
    size_t quick_field(std::string_view input, size_t pos) {
        const size_t j = fields;
        if (j >= nvars) return csv::kNotTaken;
        size_t end;
        if (pass == Pass::Fill) {
            const Variable& v = load.vars[j];
            if (!v.numeric) return csv::kNotTaken;
            double x;
            const char* const stop = read_plain_number(input.data() + pos, input.data() + input.size(), x);
            if (stop == nullptr) return csv::kNotTaken;
            end = static_cast<size_t>(stop - input.data());
            if (!ends_field(input, end)) return csv::kNotTaken;
            std::memcpy(record + v.offset, &x, sizeof x);
        } else {
            if (!read.columns[j].numeric) return csv::kNotTaken;
            end = plain_decimal_end(input, pos);
            if (end == csv::kNotTaken) return end;
            survey(j, input.substr(pos, end - pos), pos, false, true);
        }
        ++fields;
        end_offset = end;
        return end;
    }

    void refuse_number(const Variable& v, std::string_view text, size_t offset) {
        if (!not_number) not_number = {kMsgCsvNotNumeric, offset, {std::string(text), v.name}};
    }

    void fill(size_t j, std::string_view text, size_t offset, bool quoted) {
        const Variable& v = load.vars[j];
        uint8_t* at = record + v.offset;
        if (v.numeric) {
            double x;
            if (parse_csv_number(text, quoted, x)) {
                std::memcpy(at, &x, sizeof x);
            } else if (load.declared) {
                refuse_number(v, text, offset);
            } else {
                read.retyped = true;
            }
            return;
        }
        const size_t length = static_cast<size_t>(v.length);
        const bool guessed = load.guessed[j];
        if (text.size() > length) {
            if (guessed) {
                read.retyped = true;
            } else if (!read.too_long) {
                read.too_long = too_long_fault(v, load.declared, offset, text.size());
            }
            return;
        }
        if (guessed) read.columns[j].longest = std::max(read.columns[j].longest, text.size());
        std::memcpy(at, text.data(), text.size());
        std::memset(at + text.size(), ' ', length - text.size());
    }

    void survey(size_t j, std::string_view text, size_t offset, bool quoted, bool plainly_a_number) {
        ColumnSurvey& c = read.columns[j];
        c.longest = std::max(c.longest, text.size());
        if (text.size() > load.limits[j] && c.too_long_offset == kNoOffset) {
            c.too_long_offset = offset;
            c.too_long_size = text.size();
        }
        double x;
        if (!c.numeric || plainly_a_number || parse_csv_number(text, quoted, x)) return;
        if (load.declared) {
            refuse_number(load.vars[j], text, offset);
            return;
        }
        c.numeric = false;
        c.not_number_offset = offset;
        c.not_number = std::string(text.substr(0, kMaxQuotedValue));
    }
};

// Bytes of a short character value written a word at a time (see put_short_text).
constexpr size_t kShortText = 16;

// Writes the text at [p, end) up to the first byte that ends a field into the column `c` of
// length at most kShortText at `at`, blank padded; returns the byte that ends it, or null when
// the text is longer than the column. The kShortText bytes from `at` are blanked first: past
// the column they lie in the values after it, which are written after it.
const char* put_short_text(const FillColumn& c, uint8_t* at, const char* p, const char* end) {
    std::memset(at, ' ', kShortText);
    const char* const stop = static_cast<size_t>(end - p) > c.length ? p + c.length : end;
    const char* q = p;
    for (; q < stop && !csv::detail::kSpecial[static_cast<unsigned char>(*q)]; ++q) *at++ = static_cast<uint8_t>(*q);
    return q < end && !csv::detail::kSpecial[static_cast<unsigned char>(*q)] ? nullptr : q;
}

bool ends_line(char c) { return c == '\n' || c == '\r'; }

// Fills `record` from the record at `pos` of `text` when it is a plain one: no value quoted,
// every number one quick_field takes (or empty: missing), every text within its variable's
// length, exactly as many values as variables. Returns the start of the next record, or
// kNotTaken to have the record read the usual way (which then writes all of it again).
// Whatever it takes reads as the usual way reads it; taking most records here saves the calls
// and the bookkeeping of each field.
size_t fill_plain_record(const Load& load, PieceRead& read, std::string_view text, size_t pos, uint8_t* record) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* p = begin + pos;
    if (ends_line(*p)) return csv::kNotTaken;  // a blank line: the end of the text, or a record of one empty value
    const FillColumn* const first = load.columns.data();
    const FillColumn* const last = first + load.columns.size();
    const FillColumn* c = first;
    for (;;) {
        uint8_t* const at = record + c->offset;
        const char* q;
        if (c->numeric) {
            double x;
            q = read_plain_number(p, end, x);
            if (q == nullptr) {
                if (p != end && *p != ',' && !ends_line(*p)) return csv::kNotTaken;
                x = load.missing;  // an empty value
                q = p;
            }
            std::memcpy(at, &x, sizeof x);
        } else {
            if (c->blank_room) {
                q = put_short_text(*c, at, p, end);
            } else {
                q = p;
                while (q < end && !csv::detail::kSpecial[static_cast<unsigned char>(*q)]) ++q;
                if (static_cast<size_t>(q - p) > c->length) q = nullptr;
                if (q != nullptr) {
                    std::memcpy(at, p, static_cast<size_t>(q - p));
                    std::memset(at + (q - p), ' ', c->length - static_cast<size_t>(q - p));
                }
            }
            if (q == nullptr || (q < end && *q == '"')) return csv::kNotTaken;
            if (c->guessed) {
                size_t& longest = read.columns[static_cast<size_t>(c - first)].longest;
                longest = std::max(longest, static_cast<size_t>(q - p));
            }
        }
        if (++c == last) {
            if (q == end) return text.size();
            if (*q == '\n') return static_cast<size_t>(q + 1 - begin);
            if (*q == '\r') return static_cast<size_t>(q + (q + 1 < end && q[1] == '\n' ? 2 : 1) - begin);
            return csv::kNotTaken;  // more values than variables, or a value that goes on
        }
        if (q == end || *q != ',') return csv::kNotTaken;
        p = q + 1;
    }
}

// The columns of load.vars as fill_plain_record writes them.
std::vector<FillColumn> fill_columns(const Load& load) {
    std::vector<FillColumn> columns;
    for (size_t j = 0; j < load.vars.size(); ++j) {
        const Variable& v = load.vars[j];
        const bool short_text = !v.numeric && static_cast<size_t>(v.length) <= kShortText;
        columns.push_back({v.offset, static_cast<uint32_t>(v.length), v.numeric, !load.guessed.empty() && load.guessed[j],
                           short_text && v.offset + kShortText <= load.record_length});
    }
    return columns;
}

// Gives back the whole pages of the text in [from, to).
void release_pages(std::string_view csv, size_t from, size_t to) {
    const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    const uintptr_t a = (reinterpret_cast<uintptr_t>(csv.data() + from) + page - 1) / page * page;
    const uintptr_t b = reinterpret_cast<uintptr_t>(csv.data() + to) / page * page;
    if (a < b) ::madvise(reinterpret_cast<void*>(a), b - a, MADV_DONTNEED);
}

// Reads the records of `piece` from `text`, whose first byte is the text's byte `base`. Read
// a piece at a time (base > 0), the offsets of faults count from `base`: they only tell that
// the whole text must be read.
void read_piece(const Load& load, std::string_view text, size_t base, const csv::Piece& piece, Pass pass,
                PieceRead& read) {
    const size_t nvars = load.vars.size();
    size_t pos = piece.begin - base;
    const size_t end = piece.end - base;
    size_t released = pos;
    while (pos < end) {
        uint8_t* record = nullptr;
        if (pass == Pass::Fill) {
            // Past its room a piece reads into a spare record: blank lines may end it yet.
            if (read.rows == read.max_rows) read.spare.resize(load.record_length);
            record = read.rows < read.max_rows ? load.records + (read.first_row + read.rows) * load.record_length
                                               : read.spare.data();
        }
        if (const size_t next = pass == Pass::Fill ? fill_plain_record(load, read, text, pos, record) : csv::kNotTaken;
            next != csv::kNotTaken) {
            pos = next;
        } else {
            RecordSink sink{load, read, pass, record, nvars, 0, 0, 0, {}};
            csv::Failure failure;
            const csv::Result r = csv::read_record(text, pos, sink, failure);
            if (r == csv::Result::End) {
                // Blank lines end the text only where nothing follows them.
                read.whole_text = load.pieces_text != nullptr && piece.end < load.text_size;
                break;
            }
            if (r == csv::Result::Failed) {
                read.fault = text_fault(failure);
                return;
            }
            if (sink.fields != nvars) {
                read.fault = {kMsgCsvFieldCount, sink.fields > nvars ? sink.extra_offset : sink.end_offset,
                              {std::to_string(sink.fields), std::to_string(nvars)}};
                return;
            }
            if (sink.not_number) {
                read.fault = std::move(sink.not_number);
                return;
            }
            if (read.retyped) return;
        }
        if (read.rows == read.max_rows && pass == Pass::Fill) {
            read.overflowed = true;
            return;
        }
        ++read.rows;
        if (load.options.restore_text && pos - released >= kReleaseBytes) {
            release_pages(load.csv, released, pos);
            released = pos;
        }
    }
    if (load.options.restore_text) release_pages(load.csv, released, std::min(pos, end));
}

// Reads every piece, `team` at once.
void read_pieces(const Load& load, const std::vector<csv::Piece>& pieces, Pass pass, std::vector<PieceRead>& reads) {
#pragma omp parallel for num_threads(load.team) schedule(dynamic, 1)
    for (size_t i = 0; i < pieces.size(); ++i) {
        try {
            if (load.pieces_text == nullptr) {
                read_piece(load, load.csv, 0, pieces[i], pass, reads[i]);
            } else if (std::string_view text; load.pieces_text->read(pieces[i].begin, pieces[i].end, text)) {
                read_piece(load, text, pieces[i].begin, pieces[i], pass, reads[i]);
            } else {
                reads[i].whole_text = true;
            }
        } catch (...) {
            reads[i].exception = std::current_exception();
        }
    }
    for (const PieceRead& read : reads) {
        if (read.exception) std::rethrow_exception(read.exception);
    }
}

// Each column's type and length from `numeric` and the longest values; true when all are numeric.
bool settle_columns(std::vector<Variable>& vars, const std::vector<bool>& numeric, const std::vector<size_t>& longest) {
    bool all_numeric = true;
    for (size_t j = 0; j < vars.size(); ++j) {
        Variable& v = vars[j];
        v.numeric = numeric[j];
        if (v.numeric) {
            v.length = 8;
            if (v.format.kind == Format::Char) v.format = Format{};
        } else {
            all_numeric = false;
            if (v.length == 0) v.length = static_cast<int32_t>(std::min<size_t>(longest[j], kMaxCharLength));
        }
    }
    return all_numeric;
}

enum class Filled {
    Stored,
    Refused,  // `fault` says why
    Retype,   // a column taken as numeric is not, or the pieces did not hold what the split said
};

// Reads the pieces into the store's records, laid out for load.vars, with room for rows[i]
// records of piece i.
Filled fill_store(Load& load, const std::vector<csv::Piece>& pieces, const std::vector<size_t>& rows,
                  RowStore& store, std::vector<PieceRead>& reads, Fault& fault) {
    reads.assign(pieces.size(), PieceRead{});
    size_t room = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        reads[i].first_row = room;
        reads[i].max_rows = rows[i];
        reads[i].columns.resize(load.vars.size());
        room += rows[i];
    }
    RecordsTooLarge too_large;
    too_large.limit = load.options.record_bytes_limit;
    too_large.bytes = load.record_length != 0 && room > SIZE_MAX / load.record_length ? SIZE_MAX : room * load.record_length;
    if (too_large.bytes > too_large.limit) throw too_large;
    try {
        store.data = RecordBuffer(too_large.bytes);
    } catch (const std::bad_alloc&) {
        throw too_large;
    }
    load.records = store.data.data();
    load.columns = fill_columns(load);
    read_pieces(load, pieces, Pass::Fill, reads);
    for (PieceRead& read : reads) {
        if (read.fault) {
            fault = std::move(read.fault);
            return Filled::Refused;
        }
        if (read.retyped || read.overflowed || read.whole_text) return Filled::Retype;
    }
    for (PieceRead& read : reads) {
        if (read.too_long && (!fault || read.too_long.offset < fault.offset)) fault = std::move(read.too_long);
    }
    return fault ? Filled::Refused : Filled::Stored;
}

// A copy of bytes of a record from one layout to another that is nowhere longer: a run of
// columns of the same lengths, or the first bytes of a shortened one.
struct Segment {
    size_t from, to, bytes;
};

std::vector<Segment> segments_between(const std::vector<Variable>& from, const std::vector<Variable>& to) {
    std::vector<Segment> out;
    for (size_t j = 0; j < from.size(); ++j) {
        const size_t bytes = static_cast<size_t>(to[j].length);
        if (!out.empty() && out.back().from + out.back().bytes == from[j].offset &&
            out.back().to + out.back().bytes == to[j].offset) {
            out.back().bytes += bytes;
        } else {
            out.push_back({from[j].offset, to[j].offset, bytes});
        }
    }
    return out;
}

// Closes up the records the pieces read: each piece's rows, laid out as `from`, are laid out
// again as `to` (no longer) where they stand, all pieces at once, then moved after the rows of
// the pieces before. A row never moves up, and no byte of a row moves past the bytes of it
// still to move, so one thread, taking the pieces in order, puts each row straight in its
// place. (Moving the rows on many threads at once would need them to wait for each other,
// which costs more than it gives on a busy machine.)
void gather_rows(const Load& load, const std::vector<PieceRead>& reads, const std::vector<Variable>& to,
                 size_t to_length, RowStore& store) {
    const size_t from_length = load.record_length;
    uint8_t* base = store.data.data();
    const bool in_order = load.team == 1;
    std::vector<size_t> first_rows;  // where each piece's rows go
    size_t rows = 0;
    for (const PieceRead& read : reads) {
        first_rows.push_back(rows);
        rows += read.rows;
    }
    if (to_length != from_length) {
        const std::vector<Segment> segments = segments_between(load.vars, to);
#pragma omp parallel for num_threads(load.team) schedule(dynamic, 1)
        for (size_t k = 0; k < reads.size(); ++k) {
            const uint8_t* from = base + reads[k].first_row * from_length;
            uint8_t* into = in_order ? base + first_rows[k] * to_length : base + reads[k].first_row * from_length;
            for (size_t i = 0; i < reads[k].rows; ++i) {
                for (const Segment& seg : segments) {
                    std::memmove(into + i * to_length + seg.to, from + i * from_length + seg.from, seg.bytes);
                }
            }
        }
    }
    if (!in_order || to_length == from_length) {
        for (size_t k = 0; k < reads.size(); ++k) {
            uint8_t* piece = base + reads[k].first_row * from_length;
            uint8_t* into = base + first_rows[k] * to_length;
            if (piece != into) std::memmove(into, piece, reads[k].rows * to_length);
        }
    }
    store.rows = rows;
    store.record_length = to_length;
    store.data.give_back_after(rows * to_length);
}

// Takes the columns' types and lengths before the values are read: as a sidecar declares them,
// and otherwise numeric where the first data record (read by `reader`) holds a number. A
// character column of no declared length gets room for a guess of its longest value; `guessed`
// marks them; the guess is the longest value where the split measured them, so that the records
// are laid out at their settled length from the start. False when the first record cannot tell
// (the survey must).
bool take_columns(std::string_view csv, bool declared, csv::Reader& reader, const std::vector<size_t>& measured,
                  std::vector<Variable>& vars, std::vector<bool>& guessed) {
    std::vector<csv::Field> fields;
    const bool first = reader.next(fields) == csv::Result::Record && fields.size() == vars.size();
    guessed.assign(vars.size(), false);
    std::vector<bool> numeric;
    for (size_t j = 0; j < vars.size(); ++j) {
        Variable& v = vars[j];
        double x;
        if (!declared && first && !parse_csv_number(fields[j].text, fields[j].quoted, x)) {
            v.numeric = false;
            v.not_number = std::string(fields[j].text.substr(0, kMaxQuotedValue));
            v.not_number_line = csv::position_of(csv, fields[j].offset).line;
        }
        if (!v.numeric && v.length == 0) {
            if (!first) return false;
            const size_t guess = measured.empty() ? std::max<size_t>(8, 2 * fields[j].text.size()) : std::max<size_t>(1, measured[j]);
            v.length = static_cast<int32_t>(std::min<size_t>(kMaxCharLength, guess));
            guessed[j] = true;
        }
        numeric.push_back(v.numeric);
    }
    settle_columns(vars, numeric, std::vector<size_t>(vars.size(), 1));
    return true;
}

// Fills the store in one pass with the columns' types and lengths taken before the values are
// read; a guessed length is settled to the longest value after it.
Filled fill_as_taken(Load& load, const std::vector<csv::Piece>& pieces, csv::Reader& reader, RowStore& store,
                     Fault& fault) {
    std::vector<Variable> taken = load.vars;
    Load as_taken{load.csv, taken, load.declared, load.options, load.team, {}, {}};
    as_taken.pieces_text = load.pieces_text;
    as_taken.text_size = load.text_size;
    if (!take_columns(load.csv, load.declared, reader, load.measured, taken, as_taken.guessed)) return Filled::Retype;
    as_taken.record_length = lay_out_records(taken);
    std::vector<size_t> rows;
    for (const csv::Piece& p : pieces) rows.push_back(p.records);
    std::vector<PieceRead> reads;
    const Filled filled = fill_store(as_taken, pieces, rows, store, reads, fault);
    if (filled != Filled::Stored) return filled;
    std::vector<Variable> settled = taken;
    for (size_t j = 0; j < settled.size(); ++j) {
        if (!as_taken.guessed[j]) continue;
        size_t longest = 1;
        for (const PieceRead& read : reads) longest = std::max(longest, read.columns[j].longest);
        settled[j].length = static_cast<int32_t>(longest);
    }
    const size_t length = lay_out_records(settled);
    gather_rows(as_taken, reads, settled, length, store);
    store.vars = std::move(settled);
    return Filled::Stored;
}

// The survey, then the fill: for columns typed by their values.
bool survey_and_fill(Load& load, const std::vector<csv::Piece>& pieces, RowStore& store, Fault& fault) {
    const std::vector<Variable>& vars = load.vars;
    const size_t nvars = vars.size();
    load.limits.clear();
    for (const Variable& v : vars) {
        load.limits.push_back(!v.numeric && v.length > 0 ? static_cast<size_t>(v.length) : kMaxCharLength);
    }
    std::vector<PieceRead> reads(pieces.size());
    for (PieceRead& read : reads) {
        read.columns.resize(nvars);
        for (size_t j = 0; j < nvars; ++j) read.columns[j].numeric = vars[j].numeric;
    }
    read_pieces(load, pieces, Pass::Survey, reads);
    for (PieceRead& read : reads) {
        if (read.fault) {
            fault = std::move(read.fault);
            return false;
        }
    }
    std::vector<Variable> settled = vars;
    std::vector<bool> numeric(nvars, true);
    std::vector<size_t> longest(nvars, 1);
    for (size_t i = 0; i < reads.size(); ++i) {
        for (size_t j = 0; j < nvars; ++j) {
            const ColumnSurvey& c = reads[i].columns[j];
            longest[j] = std::max(longest[j], c.longest);
            if (c.numeric || !numeric[j]) continue;
            numeric[j] = false;
            if (c.not_number_offset == kNoOffset) continue;  // declared character
            settled[j].not_number = c.not_number;
            settled[j].not_number_line =
                csv::position_of(load.csv, c.not_number_offset, pieces[i].begin, pieces[i].first_line).line;
        }
    }
    settle_columns(settled, numeric, longest);
    for (const PieceRead& read : reads) {
        for (size_t j = 0; j < nvars; ++j) {
            const ColumnSurvey& c = read.columns[j];
            if (settled[j].numeric || c.too_long_offset == kNoOffset) continue;
            if (!fault || c.too_long_offset < fault.offset) {
                fault = too_long_fault(settled[j], load.declared, c.too_long_offset, c.too_long_size);
            }
        }
    }
    if (fault) return false;
    std::vector<size_t> rows;
    for (const PieceRead& read : reads) rows.push_back(read.rows);
    Load fill{load.csv, settled, load.declared, load.options, load.team, {}, std::vector<bool>(nvars, false)};
    fill.record_length = lay_out_records(settled);
    std::vector<PieceRead> filled;
    if (fill_store(fill, pieces, rows, store, filled, fault) != Filled::Stored) return false;
    gather_rows(fill, filled, settled, fill.record_length, store);
    store.vars = std::move(settled);
    return true;
}

}  // namespace

namespace {

// The start of every build: the store's label and TYPE, the header read into `vars` (the
// reader then stands at the first data record).
bool read_start(std::string_view csv, const std::string& csv_path, const TableMeta* meta,
                const std::string& sidecar_path, bool any_names, csv::Reader& reader, RowStore& store,
                std::vector<Variable>& vars, Message& error) {
    if (meta != nullptr) {
        store.label = meta->label;
        store.type = meta->type;
    }
    std::vector<csv::Field> fields;
    const csv::Reader::Result first = reader.next(fields);
    if (first == csv::Reader::Result::End) {
        error = {kMsgCsvEmpty, {csv_path}};
        return false;
    }
    if (first == csv::Reader::Result::Failed) {
        error = csv_error(csv, csv_path, reader);
    } else if (read_header(csv, fields, csv_path, meta, sidecar_path, any_names, vars, error)) {
        return true;
    }
    name_foreign_separator(csv, csv_path, error);
    return false;
}

// The columns whose lengths take_columns takes from their values (character columns of no
// declared length), told by the first data record, at which `reader` stands; none when the
// last of them ends more than kMeasureReach bytes into that record. (Measuring reads every
// record up to there, byte by byte; laying the records out again after the fill costs less
// than that when the columns lie far into long records.)
constexpr size_t kMeasureReach = 64;
std::vector<size_t> columns_to_measure(const csv::Reader& reader, bool declared, const std::vector<Variable>& vars) {
    csv::Reader first = reader;
    std::vector<csv::Field> fields;
    std::vector<size_t> columns;
    if (first.next(fields) != csv::Result::Record || fields.size() != vars.size()) return columns;
    for (size_t j = 0; j < vars.size(); ++j) {
        double x;
        const bool character = !vars[j].numeric || (!declared && !parse_csv_number(fields[j].text, fields[j].quoted, x));
        if (character && vars[j].length == 0) columns.push_back(j);
    }
    if (!columns.empty()) {
        const csv::Field& last = fields[columns.back()];
        if (last.offset + last.text.size() - first.record_offset() > kMeasureReach) columns.clear();
    }
    return columns;
}

// The longest values measured of `columns`, by column of the data set; empty when not known.
std::vector<size_t> measured_by_column(const std::vector<size_t>& columns, const std::vector<size_t>& longest,
                                       size_t nvars) {
    std::vector<size_t> by_column;
    if (longest.empty()) return by_column;
    by_column.assign(nvars, 0);
    for (size_t k = 0; k < columns.size(); ++k) by_column[columns[k]] = longest[k];
    return by_column;
}

// Threads that read a text of `bytes` bytes: a small text is read by fewer.
int team_for(int threads, size_t bytes) {
    return static_cast<int>(std::min<size_t>(std::max(threads, 1), 1 + bytes / kBytesPerThread));
}

// Memory mapped for as long as a load reads and unmapped after. (Large heap blocks freed would
// raise the heap's threshold for mapping, and keep later blocks of the step in the heap.)
class MappedBytes {
public:
    MappedBytes() = default;
    MappedBytes(const MappedBytes&) = delete;
    MappedBytes& operator=(const MappedBytes&) = delete;
    ~MappedBytes() { release(); }

    // Room for `bytes` bytes (the bytes held are not kept); false when there is no memory.
    bool reserve(size_t bytes) {
        if (bytes <= size_) return true;
        release();
        // Room to grow (pieces are a little longer than stretches), in huge pages: the buffers
        // of a large file's load are read into whole and read into again.
        const size_t size = mapped_size(std::max(bytes + bytes / 4, kHugePage));
        data_ = static_cast<char*>(map_block(size));
        if (data_ == nullptr) return false;
        size_ = size;
        return true;
    }
    char* data() const { return data_; }

private:
    void release() {
        if (data_ != nullptr) unmap_block(data_, size_);
        data_ = nullptr;
        size_ = 0;
    }
    char* data_ = nullptr;
    size_t size_ = 0;
};

// Buffers of the threads that read a file a range at a time; each thread reads into its own,
// which grows to the longest range it reads.
class ThreadBuffers {
public:
    explicit ThreadBuffers(int threads) : buffers_(static_cast<size_t>(threads)) {}

    // Reads [at, at + bytes) of `file` into the calling thread's buffer; false (result() then
    // says why, see FileText::read_range) when it cannot.
    bool read(const FileText& file, size_t at, size_t bytes, std::string_view& text) {
        MappedBytes& b = buffers_[static_cast<size_t>(omp_get_thread_num())];
        const int r = b.reserve(bytes) ? file.read_range(b.data(), bytes, at) : ENOMEM;
        if (r != 0) {
            int none = 0;
            result_.compare_exchange_strong(none, r);
            return false;
        }
        text = {b.data(), bytes};
        return true;
    }
    int result() const { return result_.load(); }

private:
    std::vector<MappedBytes> buffers_;
    std::atomic<int> result_{0};  // the first failure of a read
};

class FilePieces final : public PieceText {
public:
    FilePieces(const FileText& file, size_t skip, ThreadBuffers& buffers) : file_(file), skip_(skip), buffers_(buffers) {}
    bool read(size_t begin, size_t end, std::string_view& text) override {
        return buffers_.read(file_, skip_ + begin, end - begin, text);
    }

private:
    const FileText& file_;
    size_t skip_;  // bytes of a byte-order mark before the text
    ThreadBuffers& buffers_;
};

enum class Piecewise {
    Stored,
    Failed,     // `error` says why
    WholeText,  // the text must be read whole (for its errors, a retype or blank lines inside it)
};

// Builds the store of a large file a piece at a time, the text never held whole: the head (the
// header and the first record) is read first, then the stretches of the text, each on its own
// into a buffer of the reading thread, for the cut into pieces, then each piece for the fill.
// Memory: the records and a buffer a thread. Whatever a reading from the start would need to
// see more of (an error, a column to retype, blank lines inside the text) is left to the whole
// text.
Piecewise build_piecewise(const FileText& file, const std::string& csv_path, const TableMeta* meta,
                          const std::string& sidecar_path, bool any_names, const BuildOptions& options,
                          RowStore& store, Message& error) {
    const int threads = std::max(options.threads, 1);
    ThreadBuffers buffers(threads);
    const size_t head_bytes = std::min(file.size(), kHeadBytes);
    MappedBytes head;
    if (const int r = head.reserve(head_bytes) ? file.read_range(head.data(), head_bytes, 0) : ENOMEM; r != 0) {
        file.failed(r, error);
        return Piecewise::Failed;
    }
    std::string_view csv(head.data(), head_bytes);
    const size_t skip = csv.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
    csv.remove_prefix(skip);
    const size_t text_size = file.size() - skip;
    csv::Reader reader(csv);
    std::vector<Variable> vars;
    if (!read_start(csv, csv_path, meta, sidecar_path, any_names, reader, store, vars, error)) return Piecewise::WholeText;
    // The head must hold the first data record whole.
    csv::Reader probe = reader;
    std::vector<csv::Field> fields;
    if (probe.next(fields) != csv::Result::Record || probe.offset() >= csv.size()) return Piecewise::WholeText;

    const size_t begin = reader.offset();
    const int team = team_for(threads, text_size);
    const std::vector<size_t> measure = columns_to_measure(reader, meta != nullptr, vars);
    std::vector<csv::Stretch> stretches((text_size - begin + kStretchBytes - 1) / kStretchBytes);
    for (size_t k = 0; k < stretches.size(); ++k) {
        csv::Stretch& s = stretches[k];
        s.begin = begin + k * kStretchBytes;
        s.end = std::min(text_size, s.begin + kStretchBytes);
        s.measure = &measure;
        s.starts_record = k == 0;
        s.window_to_end = s.end + kMeasureBytes >= text_size;
    }
#pragma omp parallel for num_threads(team) schedule(dynamic, 1)
    for (size_t k = 0; k < stretches.size(); ++k) {
        csv::Stretch& s = stretches[k];
        std::string_view window;  // with the byte after the stretch, unless the text ends there
        if (buffers.read(file, skip + s.begin, std::min(text_size, s.end + kMeasureBytes) - s.begin, window)) {
            scan_stretch(window, s);
        }
    }
    if (buffers.result() != 0) {
        file.failed(buffers.result(), error);
        return Piecewise::Failed;
    }
    const std::string_view before = csv.substr(0, begin);
    const std::vector<csv::Piece> pieces =
        csv::join_stretches(stretches, 1 + std::count(before.begin(), before.end(), '\n'), text_size);

    FilePieces text(file, skip, buffers);
    Load load{csv, vars, meta != nullptr, options, team, {}, {}};
    load.pieces_text = &text;
    load.text_size = text_size;
    std::vector<size_t> longest;
    csv::longest_values(stretches, longest);
    load.measured = measured_by_column(measure, longest, vars.size());
    Fault fault;
    const Filled filled = fill_as_taken(load, pieces, reader, store, fault);
    if (buffers.result() != 0) {
        file.failed(buffers.result(), error);
        return Piecewise::Failed;
    }
    if (!file.unchanged(error)) return Piecewise::Failed;
    return filled == Filled::Stored ? Piecewise::Stored : Piecewise::WholeText;
}

}  // namespace

std::shared_ptr<RowStore> build_row_store(std::string_view csv, const std::string& csv_path, const TableMeta* meta,
                                          const std::string& sidecar_path, bool any_names, Message& error,
                                          const BuildOptions& options) {
    auto store = std::make_shared<RowStore>();
    if (csv.starts_with(kByteOrderMark)) csv.remove_prefix(kByteOrderMark.size());
    csv::Reader reader(csv);
    std::vector<Variable> vars;
    if (!read_start(csv, csv_path, meta, sidecar_path, any_names, reader, *store, vars, error)) return nullptr;
    // More pieces than threads, so that a thread held up on a busy machine holds up little; a
    // small text is read in the same pieces by fewer threads.
    const int threads = std::max(options.threads, 1);
    const int team = team_for(threads, csv.size());
    Load load{csv, vars, meta != nullptr, options, team, {}, {}};
    const std::vector<size_t> measure = columns_to_measure(reader, meta != nullptr, vars);
    std::vector<size_t> longest;
    const std::vector<csv::Piece> pieces =
        csv::split_records(csv, reader.offset(), threads == 1 ? 1 : 4 * threads, team, &measure, &longest);
    load.measured = measured_by_column(measure, longest, vars.size());
    Fault fault;
    const Filled filled = fill_as_taken(load, pieces, reader, *store, fault);
    if (filled == Filled::Stored) return store;
    // The text the fill gave back is read again, once, for the survey or the message.
    if (options.restore_text) {
        if (!options.restore_text(error)) return nullptr;
        load.options.restore_text = nullptr;
    }
    if (filled == Filled::Retype && survey_and_fill(load, pieces, *store, fault)) return store;
    error = message_of(fault, csv, csv_path, pieces);
    return nullptr;
}

std::shared_ptr<RowStore> load_row_store(const std::string& csv_path, bool any_names, Message& error) {
    const int threads = Host::has_active() ? Host::active().settings().threads() : 1;
    FileText csv;
    if (!csv.open(csv_path, threads, error)) return nullptr;
    const std::string sidecar_path = sidecar_path_of(csv_path);
    std::optional<TableMeta> meta;
    struct stat st;
    if (::stat(sidecar_path.c_str(), &st) == 0) {
        std::string text;
        if (!read_file(sidecar_path, text, error)) return nullptr;
        meta = parse_sidecar(text, sidecar_path, error);
        if (!meta) return nullptr;
    }
    BuildOptions options;
    options.threads = threads;
    if (Host::has_active()) {
        options.record_bytes_limit = static_cast<size_t>(Host::active().memory().available_bytes());
    }
    try {
        if (csv.size() >= kPiecewiseBytes) {
            auto store = std::make_shared<RowStore>();
            const Piecewise built = build_piecewise(csv, csv_path, meta ? &*meta : nullptr, sidecar_path, any_names,
                                                    options, *store, error);
            if (built == Piecewise::Stored) return store;
            if (built == Piecewise::Failed) return nullptr;
            error = {};
        }
        if (!csv.read_whole(error)) return nullptr;
        options.restore_text = [&csv](Message& e) { return csv.read(e); };
        return build_row_store(csv.text(), csv_path, meta ? &*meta : nullptr, sidecar_path, any_names, error, options);
    } catch (const RecordsTooLarge& too_large) {
        const std::string needed = too_large.bytes == SIZE_MAX ? "more bytes than a size can hold" : std::to_string(too_large.bytes) + " bytes";
        // Within the limit, it was the system that could not map them: the limit is not named.
        if (too_large.bytes <= too_large.limit) {
            error = {kMsgNoSystemMemory, {csv_path, needed}};
            return nullptr;
        }
        const MemoryBound bound = Host::has_active() ? Host::active().memory().limit().bound : MemoryBound::memsize;
        error = {kMsgNoMemory, {csv_path, needed, std::to_string(too_large.limit), bound_text(bound)}};
        return nullptr;
    }
}

std::shared_ptr<const RowStore> RowStoreCache::get(const std::string& csv_path, bool any_names, Message& error) {
    struct stat st;
    if (::stat(csv_path.c_str(), &st) != 0) {
        error = {kMsgReadFailed, {csv_path, std::strerror(errno)}};
        return nullptr;
    }
    struct stat side;
    const int64_t sidecar_mtime = ::stat(sidecar_path_of(csv_path).c_str(), &side) == 0 ? mtime_ns(side) : -1;
    const auto it = entries_.find(csv_path);
    if (it != entries_.end() && it->second.inode == st.st_ino && it->second.mtime_ns == mtime_ns(st) && it->second.size == st.st_size &&
        it->second.sidecar_mtime_ns == sidecar_mtime && it->second.any_names == any_names) {
        return it->second.store;
    }
    ++parses_;
    std::shared_ptr<const RowStore> store = load_row_store(csv_path, any_names, error);
    if (store == nullptr) {
        entries_.erase(csv_path);
        return nullptr;
    }
    entries_[csv_path] = Entry{static_cast<uint64_t>(st.st_ino), mtime_ns(st), static_cast<int64_t>(st.st_size), sidecar_mtime, any_names, store};
    return store;
}

}  // namespace zol
