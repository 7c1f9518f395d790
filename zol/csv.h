// RFC 4180 CSV: a reader that splits a whole file held in memory into records of fields, the
// splitting of a file into pieces that start at records (for reading them in parallel), and
// the writer's quoting. The row store reads every data set through read_record once or twice,
// when the data set is first opened; the output writer quotes through append_field.
//
// Records end at LF or CRLF (a lone CR also ends one); fields are separated by commas; a field
// that starts with '"' is quoted and may hold commas, line breaks and doubled quotes. Fields
// are returned as they stand (no blanks are trimmed). Blank lines at the very end are ignored.
// Errors name the byte offset where they were found; position_of turns it into a line and a
// column for the message.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace zol::csv {

struct Field {
    std::string_view text;  // the value, quotes removed and doubled quotes undone
    size_t offset;          // byte offset of the field's first character in the input
    bool quoted;            // written in quotes: "NA" is a text where NA may stand for a missing number
};

enum class Error {
    None,
    Unterminated,     // a quoted field runs to the end of the input (offset: its opening quote)
    StrayQuote,       // a quote inside an unquoted field (offset: the quote)
    AfterQuote,       // a character other than a separator after a closing quote (offset: it)
    NulByte,          // a NUL byte in a field, quoted or not, which no value may hold (offset: it)
};

enum class Result { Record, End, Failed };

struct Failure {
    Error error = Error::None;
    size_t offset = 0;
};

// Reads the record that starts at `pos`, handing its fields in order to
// sink.field(text, offset, quoted). A field with doubled quotes is undone into sink.unescaped(), a
// string that must hold its text until the sink is done with the field. A sink may also take
// an unquoted field straight from the text: sink.quick_field(input, start) returns the end
// of the field it took (a separator, a line end or the end of the input), or kNotTaken to have
// it read as usual. On Record, `pos` is the start of the next record; on Failed, `failure`
// says what and where.
inline constexpr size_t kNotTaken = static_cast<size_t>(-1);
template <class Sink>
Result read_record(std::string_view input, size_t& pos, Sink& sink, Failure& failure);

class Reader {
public:
    explicit Reader(std::string_view input) : input_(input) {}

    using Result = csv::Result;
    // Reads the next record into `fields`; they stay valid until the next call.
    Result next(std::vector<Field>& fields);

    Error error() const { return failure_.error; }
    size_t error_offset() const { return failure_.offset; }
    size_t record_offset() const { return record_offset_; }  // first byte of the last record
    size_t offset() const { return pos_; }                   // first byte after the last record

private:
    struct Sink;

    std::string_view input_;
    size_t pos_ = 0;
    size_t record_offset_ = 0;
    Failure failure_;
    std::deque<std::string> unescaped_;  // storage of fields that held doubled quotes
};

// A piece of the input for reading in parallel: the records that start in [begin, end).
// Pieces are cut after line feeds outside quotes, found by the parity of the quotes before
// them; up to the input's first error (which read_record reports in the piece holding the
// record where it occurs) that is exactly where records start. Past the first error the cuts
// may fall anywhere.
struct Piece {
    size_t begin;
    size_t end;
    size_t records;      // at most this many records start in the piece, up to its first error
    int64_t first_line;  // 1-based line of `begin`
};

// Cuts [begin, input.size()) into at most `pieces` pieces (fewer where a stretch holds no line
// feed outside quotes), scanning `threads` stretches at once; `begin` must start a record.
// With `measure`, the longest value of each of its columns in a text without quotes goes to
// `longest` (left empty when the text holds one).
std::vector<Piece> split_records(std::string_view input, size_t begin, int pieces, int threads,
                                 const std::vector<size_t>* measure = nullptr, std::vector<size_t>* longest = nullptr);

// The split in its two steps, for a text that is not held whole: each stretch of the input is
// scanned on its own, then the stretches are joined into pieces. A stretch's counts of quotes are those from its start: the parity of the
// quotes before it is only known once the stretches before it are joined, so both cases are
// kept.
inline constexpr size_t kNoLineFeed = static_cast<size_t>(-1);
struct Stretch {
    size_t begin = 0, end = 0;             // the bytes scanned: [begin, end)
    // Asked of the scan: the longest value of each column in `measure` (ascending) in the
    // records that start in the stretch: after a line end in it, and at `begin` when it starts
    // a record. Their values are read on past `end`, in the window, which holds the rest of
    // the text when `window_to_end`.
    const std::vector<size_t>* measure = nullptr;
    bool starts_record = false;
    bool window_to_end = false;
    std::vector<size_t> longest;           // measured: by column of `measure` (empty when not known)
    bool odd_quotes = false;
    size_t first_lf[2] = {kNoLineFeed, kNoLineFeed};  // the first line feed at each parity
    size_t ends[2] = {0, 0};              // record ends (LF, CRLF, lone CR) at each parity
    size_t ends_to_first[2] = {0, 0};     // of them, at or before first_lf
    size_t lfs = 0;                       // line feeds (quoted or not)
    size_t lfs_to_first[2] = {0, 0};      // of them, at or before first_lf
};
// Scans [s.begin, s.end) held in `window` (its first byte is s.begin's), which also holds the
// byte after s.end unless the input ends there. With s.measure, measures the values too: when
// the stretch holds a quote, or the window ends before the values of a record do, they are not
// known.
void scan_stretch(std::string_view window, Stretch& s);
// The longest value of each column measured over the stretches; empty when a stretch could
// not tell.
void longest_values(const std::vector<Stretch>& stretches, std::vector<size_t>& longest);
// The pieces of the stretches (in order, each starting where the one before ends, the first at
// a record start of line `first_line`) of an input of `input_size` bytes.
std::vector<Piece> join_stretches(const std::vector<Stretch>& stretches, int64_t first_line, size_t input_size);

// 1-based line and column of a byte offset; the second form counts lines from a known line
// start at or before it.
struct Position {
    int64_t line;
    int64_t column;
};
Position position_of(std::string_view input, size_t offset);
Position position_of(std::string_view input, size_t offset, size_t from, int64_t from_line);

// The byte that separates the values of the first line in place of commas: ';', a tab or a
// blank outside quotes, in that order, where the line holds no comma outside quotes (as R's
// write.csv2 and write.table write a file); 0 where there is none.
char foreign_separator(std::string_view input);

// Appends a value to a CSV line, quoted when it holds a comma, a quote or a line break.
void append_field(std::string& line, std::string_view value);

// The bytes that make a written value quoted.
inline constexpr std::array<bool, 256> kQuotedByte = [] {
    std::array<bool, 256> t{};
    t[','] = t['"'] = t['\r'] = t['\n'] = true;
    return t;
}();
// The value in quotes, its quotes doubled, at `out`, which has room for 2 * value.size() + 2
// bytes; returns its end.
char* put_quoted_field(char* out, std::string_view value);
// The value as append_field writes it, at `out`, which has room for 2 * value.size() + 2
// bytes; returns its end. The bytes are copied as they are looked at (most values need no
// quotes, and are short: a class level, a name), and written again in quotes when one of
// them asks for it.
inline char* put_field(char* out, std::string_view value) {
    bool quoted = false;
    for (size_t i = 0; i < value.size(); ++i) {
        out[i] = value[i];
        quoted |= kQuotedByte[static_cast<unsigned char>(value[i])];
    }
    return quoted ? put_quoted_field(out, value) : out + value.size();
}

// ---- read_record ----

namespace detail {

// Bytes that end an unquoted field or must be looked at: separator, line ends, quote, NUL.
inline constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    t[','] = t['\n'] = t['\r'] = t['"'] = t['\0'] = true;
    return t;
}();

inline bool only_line_ends(std::string_view rest) {
    return rest.find_first_not_of("\r\n") == std::string_view::npos;
}

template <class Sink>
bool take_quickly(Sink& sink, std::string_view input, size_t& pos) {
    if constexpr (requires { sink.quick_field(input, pos); }) {
        const size_t end = sink.quick_field(input, pos);
        if (end == kNotTaken) return false;
        pos = end;
        return true;
    } else {
        return false;
    }
}

}  // namespace detail

template <class Sink>
Result read_record(std::string_view input, size_t& pos, Sink& sink, Failure& failure) {
    const char* data = input.data();
    const size_t size = input.size();
    if (pos >= size) return Result::End;
    if ((data[pos] == '\n' || data[pos] == '\r') && detail::only_line_ends(input.substr(pos))) {
        pos = size;
        return Result::End;
    }
    for (;;) {
        if (pos < size && data[pos] == '"') {
            const size_t open = pos;
            size_t p = open + 1;
            std::string* text = nullptr;
            for (;;) {
                const size_t q = input.find('"', p);
                if (q == std::string_view::npos) {
                    failure = {Error::Unterminated, open};
                    return Result::Failed;
                }
                if (const void* nul = std::memchr(data + p, '\0', q - p)) {
                    failure = {Error::NulByte, static_cast<size_t>(static_cast<const char*>(nul) - data)};
                    return Result::Failed;
                }
                if (q + 1 < size && data[q + 1] == '"') {  // a doubled quote stands for one
                    if (text == nullptr) {
                        text = &sink.unescaped();
                        text->clear();
                    }
                    text->append(data + p, q + 1 - p);
                    p = q + 2;
                    continue;
                }
                pos = q + 1;
                if (pos < size && data[pos] != ',' && data[pos] != '\n' && data[pos] != '\r') {
                    failure = {Error::AfterQuote, pos};
                    return Result::Failed;
                }
                if (text != nullptr) {
                    text->append(data + p, q - p);
                    sink.field(std::string_view(*text), open, true);
                } else {
                    sink.field(input.substr(open + 1, q - open - 1), open, true);
                }
                break;
            }
        } else if (!detail::take_quickly(sink, input, pos)) {
            const size_t start = pos;
            while (pos < size && !detail::kSpecial[static_cast<unsigned char>(data[pos])]) ++pos;
            if (pos < size && (data[pos] == '"' || data[pos] == '\0')) {
                failure = {data[pos] == '"' ? Error::StrayQuote : Error::NulByte, pos};
                return Result::Failed;
            }
            sink.field(input.substr(start, pos - start), start, false);
        }
        if (pos >= size) return Result::Record;
        const char c = data[pos++];
        if (c == ',') continue;
        if (c == '\r' && pos < size && data[pos] == '\n') ++pos;
        return Result::Record;
    }
}

}  // namespace zol::csv
