// RFC 4180 reader and writer quoting; see zol/csv.h.
#include "zol/csv.h"

#include <algorithm>
#include <array>

namespace zol::csv {

namespace {

// Bytes that end an unquoted field or must be looked at: separator, line ends, quote.
constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> t{};
    t[','] = t['\n'] = t['\r'] = t['"'] = true;
    return t;
}();

bool only_line_ends(std::string_view rest) {
    return rest.find_first_not_of("\r\n") == std::string_view::npos;
}

}  // namespace

bool Reader::fail(Error error, size_t offset) {
    error_ = error;
    error_offset_ = offset;
    return false;
}

// At an opening quote: reads the quoted field up to its closing quote.
bool Reader::read_quoted(std::vector<Field>& fields) {
    const size_t open = pos_;
    const char* data = input_.data();
    const size_t size = input_.size();
    size_t p = open + 1;
    std::string* text = nullptr;
    for (;;) {
        const size_t q = input_.find('"', p);
        if (q == std::string_view::npos) return fail(Error::Unterminated, open);
        if (q + 1 < size && data[q + 1] == '"') {  // a doubled quote stands for one
            if (text == nullptr) {
                if (unescaped_used_ == unescaped_.size()) unescaped_.emplace_back();
                text = &unescaped_[unescaped_used_++];
                text->clear();
            }
            text->append(data + p, q + 1 - p);
            p = q + 2;
            continue;
        }
        if (text != nullptr) {
            text->append(data + p, q - p);
            fields.push_back({*text, open});
        } else {
            fields.push_back({input_.substr(open + 1, q - open - 1), open});
        }
        pos_ = q + 1;
        if (pos_ < size && data[pos_] != ',' && data[pos_] != '\n' && data[pos_] != '\r') {
            return fail(Error::AfterQuote, pos_);
        }
        return true;
    }
}

Reader::Result Reader::next(std::vector<Field>& fields) {
    fields.clear();
    unescaped_used_ = 0;
    const char* data = input_.data();
    const size_t size = input_.size();
    if (pos_ >= size) return Result::End;
    if ((data[pos_] == '\n' || data[pos_] == '\r') && only_line_ends(input_.substr(pos_))) {
        pos_ = size;
        return Result::End;
    }
    record_offset_ = pos_;
    for (;;) {
        if (pos_ < size && data[pos_] == '"') {
            if (!read_quoted(fields)) return Result::Failed;
        } else {
            const size_t start = pos_;
            while (pos_ < size && !kSpecial[static_cast<unsigned char>(data[pos_])]) ++pos_;
            if (pos_ < size && data[pos_] == '"') {
                fail(Error::StrayQuote, pos_);
                return Result::Failed;
            }
            fields.push_back({input_.substr(start, pos_ - start), start});
        }
        if (pos_ >= size) return Result::Record;
        const char c = data[pos_++];
        if (c == ',') continue;
        if (c == '\r' && pos_ < size && data[pos_] == '\n') ++pos_;
        return Result::Record;
    }
}

Position position_of(std::string_view input, size_t offset) {
    offset = std::min(offset, input.size());
    const std::string_view before = input.substr(0, offset);
    const int64_t line = 1 + std::count(before.begin(), before.end(), '\n');
    const size_t line_start = before.rfind('\n');
    const int64_t column =
        static_cast<int64_t>(offset - (line_start == std::string_view::npos ? 0 : line_start + 1)) + 1;
    return {line, column};
}

void append_field(std::string& line, std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
        line.append(value);
        return;
    }
    line += '"';
    for (const char c : value) {
        if (c == '"') line += '"';
        line += c;
    }
    line += '"';
}

}  // namespace zol::csv
