// RFC 4180 CSV: a reader that splits a whole file held in memory into records of fields, and
// the writer's quoting. The row store reads every data set through this reader once, when
// the data set is first opened; the output writer quotes through append_field.
//
// Records end at LF or CRLF (a lone CR also ends one); fields are separated by commas; a field
// that starts with '"' is quoted and may hold commas, line breaks and doubled quotes. Fields
// are returned as they stand (no blanks are trimmed). Blank lines at the very end are ignored.
// Errors name the byte offset where they were found; position_of turns it into a line and a
// column for the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace zol::csv {

struct Field {
    std::string_view text;  // the value, quotes removed and doubled quotes undone
    size_t offset;          // byte offset of the field's first character in the input
};

enum class Error {
    None,
    Unterminated,     // a quoted field runs to the end of the input (offset: its opening quote)
    StrayQuote,       // a quote inside an unquoted field (offset: the quote)
    AfterQuote,       // a character other than a separator after a closing quote (offset: it)
};

class Reader {
public:
    explicit Reader(std::string_view input) : input_(input) {}

    enum class Result { Record, End, Failed };
    // Reads the next record into `fields`; they stay valid until the next call.
    Result next(std::vector<Field>& fields);

    Error error() const { return error_; }
    size_t error_offset() const { return error_offset_; }
    size_t record_offset() const { return record_offset_; }  // first byte of the last record
    size_t offset() const { return pos_; }                   // first byte after the last record

private:
    bool read_quoted(std::vector<Field>& fields);
    bool fail(Error error, size_t offset);

    std::string_view input_;
    size_t pos_ = 0;
    size_t record_offset_ = 0;
    Error error_ = Error::None;
    size_t error_offset_ = 0;
    std::deque<std::string> unescaped_;  // storage of fields that held doubled quotes
    size_t unescaped_used_ = 0;
};

// 1-based line and column of a byte offset.
struct Position {
    int64_t line;
    int64_t column;
};
Position position_of(std::string_view input, size_t offset);

// Appends a value to a CSV line, quoted when it holds a comma, a quote or a line break.
void append_field(std::string& line, std::string_view value);

}  // namespace zol::csv
