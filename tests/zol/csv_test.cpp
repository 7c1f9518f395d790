// The RFC 4180 reader: records and fields as they stand, quoting, line ends, and the offsets
// its errors name; the writer's quoting reads back through the reader.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zol/csv.h"

namespace zol::csv {
namespace {

using Records = std::vector<std::vector<std::string>>;

Records read_all(std::string_view text) {
    Reader reader(text);
    Records records;
    std::vector<Field> fields;
    for (;;) {
        const Reader::Result r = reader.next(fields);
        if (r == Reader::Result::End) return records;
        EXPECT_EQ(r, Reader::Result::Record) << "error at " << reader.error_offset();
        if (r != Reader::Result::Record) return records;
        std::vector<std::string> values;
        for (const Field& f : fields) values.emplace_back(f.text);
        records.push_back(values);
    }
}

TEST(CsvReader, RecordsAndFields) {
    const struct {
        const char* text;
        Records records;
    } cases[] = {
        {"a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
        {"a,b\r\n1,2\r\n", {{"a", "b"}, {"1", "2"}}},
        {"a,b\n1,2", {{"a", "b"}, {"1", "2"}}},                      // no line end at the end
        {"a,b\n1,2\n\n\r\n", {{"a", "b"}, {"1", "2"}}},              // blank lines at the end
        {"a\n\nb\n", {{"a"}, {""}, {"b"}}},                          // an inner blank line is a record
        {"a,,b,\n", {{"a", "", "b", ""}}},                          // empty fields
        {" a , b \n", {{" a ", " b "}}},                            // blanks stay
        {"\"x,y\",\"say \"\"hi\"\"\",\"\"\n", {{"x,y", "say \"hi\"", ""}}},
        {"\"two\nlines\",z\n", {{"two\nlines", "z"}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read_all(c.text), c.records) << c.text;
    }
}

TEST(CsvReader, ErrorsNameTheirPlace) {
    const struct {
        const char* text;
        Error error;
        int64_t line, column;
    } cases[] = {
        {"a,b\n1,\"open\n2,3\n", Error::Unterminated, 2, 3},
        {"a,b\n1,x\"y\n", Error::StrayQuote, 2, 4},
        {"a,b\n\"q\"x,2\n", Error::AfterQuote, 2, 4},
        {"a\n\"multi\nline\" ,1\n", Error::AfterQuote, 3, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Reader reader(c.text);
        std::vector<Field> fields;
        Reader::Result r;
        while ((r = reader.next(fields)) == Reader::Result::Record) {
        }
        ASSERT_EQ(r, Reader::Result::Failed);
        EXPECT_EQ(reader.error(), c.error);
        const Position at = position_of(c.text, reader.error_offset());
        EXPECT_EQ(at.line, c.line);
        EXPECT_EQ(at.column, c.column);
    }
}

TEST(CsvWriter, QuotedValuesReadBack) {
    const std::vector<std::string> values = {"plain", "a,b", "say \"x\"", "two\nlines", "cr\rhere", "", " lead"};
    std::string line;
    for (size_t i = 0; i < values.size(); ++i) {
        if (i > 0) line += ',';
        append_field(line, values[i]);
    }
    EXPECT_EQ(line.substr(0, 12), "plain,\"a,b\",");
    EXPECT_EQ(read_all(line + "\n"), Records{values});
}

}  // namespace
}  // namespace zol::csv
