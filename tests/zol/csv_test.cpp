// The RFC 4180 reader: records and fields as they stand, quoting, line ends, and the offsets
// its errors name; the writer's quoting reads back through the reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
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
    using namespace std::string_literals;
    const struct {
        std::string text;
        Error error;
        int64_t line, column;
    } cases[] = {
        {"a,b\n1,\"open\n2,3\n", Error::Unterminated, 2, 3},
        {"a,b\n1,x\"y\n", Error::StrayQuote, 2, 4},
        {"a,b\n\"q\"x,2\n", Error::AfterQuote, 2, 4},
        {"a\n\"multi\nline\" ,1\n", Error::AfterQuote, 3, 6},
        // A NUL byte anywhere in a field: unquoted, quoted, alone, in the header.
        {"a,b\n1,x\0y\n"s, Error::NulByte, 2, 4},
        {"a,b\n1,\"x,\0\"\n"s, Error::NulByte, 2, 6},
        {"a,b\n1,\"x\"\"\0\"\n"s, Error::NulByte, 2, 7},
        {"a,b\n\0,2\n"s, Error::NulByte, 2, 1},
        {"a\0,b\n1,2\n"s, Error::NulByte, 1, 2},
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

// Pieces of valid texts start where the reader starts a record, tile the text, bound the
// records in them and know their first line, whatever the number of pieces.
// The separator of a first line written with another byte than the comma: only bytes outside
// quotes count, a comma anywhere outside them means a comma-separated line, and only the first
// line is looked at.
TEST(CsvReader, ForeignSeparatorOfTheFirstLine) {
    const std::pair<std::string_view, char> cases[] = {
        {"a;b;c\n1;2;3\n", ';'},
        {"\"x\";\"y\"\n1,5;2\n", ';'},         // R's write.csv2, decimal commas below
        {"\"x\" \"y\"\n\"1\" 1.5 2\n", ' '},     // R's write.table
        {"x\ty\n1\t2\n", '\t'},
        {"a b;c\n", ';'},                         // a semicolon before a blank or a tab
        {"a,b;c\n", 0},                           // a comma outside quotes: comma-separated
        {"\"a;b\",c\n", 0},
        {"\"a;b c\"\n1\n", 0},                    // inside quotes only
        {"\"a\nb\";c\n", ';'},                    // a line break inside quotes is no line end
        {"a\nb;c\n", 0},                          // the second line is not looked at
        {"a\r\nb;c\n", 0},
        {"", 0},
    };
    for (const auto& [text, separator] : cases) EXPECT_EQ(foreign_separator(text), separator) << text;
}

TEST(CsvSplit, PiecesStartAtRecordsAndKnowTheirLines) {
    std::mt19937 random(3);
    const std::string alphabet = "ab,\"\n\r";
    for (int trial = 0; trial < 300; ++trial) {
        std::string text = "h\n";
        const int records = static_cast<int>(random() % 30);
        for (int r = 0; r < records; ++r) {
            for (int f = 0; f < 3; ++f) {
                if (f > 0) text += ',';
                std::string value(random() % 6, ' ');
                for (char& c : value) c = alphabet[random() % alphabet.size()];
                append_field(text, value);
            }
            const char* ends[] = {"\n", "\r\n", "\r"};
            text += ends[random() % 3];
        }
        if (random() % 2) text += "\n\n";
        std::vector<size_t> starts;  // of the data records
        Reader reader(text);
        std::vector<Field> fields;
        ASSERT_EQ(reader.next(fields), Result::Record);
        const size_t begin = reader.offset();
        while (reader.next(fields) == Result::Record) starts.push_back(reader.record_offset());
        ASSERT_EQ(reader.error(), Error::None) << text;
        for (const int n : {1, 2, 3, 7, 40}) {
            SCOPED_TRACE(text + " in " + std::to_string(n));
            const std::vector<Piece> pieces = split_records(text, begin, n, 2);
            ASSERT_FALSE(pieces.empty());
            ASSERT_LE(pieces.size(), static_cast<size_t>(n));
            EXPECT_EQ(pieces.front().begin, begin);
            EXPECT_EQ(pieces.back().end, text.size());
            for (size_t k = 0; k < pieces.size(); ++k) {
                const Piece& p = pieces[k];
                if (k > 0) {
                    EXPECT_EQ(p.begin, pieces[k - 1].end);
                    EXPECT_TRUE(std::count(starts.begin(), starts.end(), p.begin) == 1 || p.begin == text.size() ||
                                std::string_view(text).substr(p.begin).find_first_not_of("\r\n") == std::string::npos)
                        << "piece " << k << " at " << p.begin;
                }
                const auto in = static_cast<size_t>(std::count_if(starts.begin(), starts.end(), [&](size_t s) {
                    return s >= p.begin && s < p.end;
                }));
                EXPECT_GE(p.records, in) << "piece " << k;
                EXPECT_EQ(p.first_line, 1 + std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(p.begin), '\n'));
            }
        }
    }
}

// The values the split measures are the longest the reader reads in the columns asked for,
// whatever the number of pieces; a text with a quote anywhere in its records leaves them
// unknown.
TEST(CsvSplit, MeasuresTheLongestValuesTheReaderReads) {
    std::mt19937 random(11);
    const std::string alphabet = "ab1 -.";
    const char* ends[] = {"\n", "\r\n", "\r"};
    for (int trial = 0; trial < 300; ++trial) {
        std::string text = "\"h\",i,j,k\n";  // a quote in the header is not in a record
        const int records = static_cast<int>(random() % 40);
        for (int r = 0; r < records; ++r) {
            // Now and then a record short of values or a blank line: the reader reads them.
            const int fields = random() % 10 == 0 ? static_cast<int>(random() % 4) : 4;
            for (int f = 0; f < fields; ++f) {
                if (f > 0) text += ',';
                std::string value(random() % 3 == 0 ? random() % 25 : random() % 4, ' ');
                for (char& c : value) c = alphabet[random() % alphabet.size()];
                text += value;
            }
            text += ends[random() % 3];
        }
        if (random() % 2 && text.back() == '\n') text.pop_back();
        if (random() % 3 == 0) text += "\n\n";
        const bool quote = random() % 4 == 0 && records > 0;
        if (quote) text.insert(text.find('\n') + 1 + random() % (text.size() - text.find('\n') - 1), "\"");

        const std::vector<size_t> measure = random() % 2 ? std::vector<size_t>{0, 2} : std::vector<size_t>{1, 3};
        std::vector<size_t> expected(measure.size(), 0);
        Reader reader(text);
        std::vector<Field> fields;
        ASSERT_EQ(reader.next(fields), Result::Record);
        const size_t begin = reader.offset();
        while (!quote && reader.next(fields) == Result::Record) {
            for (size_t k = 0; k < measure.size(); ++k) {
                if (measure[k] < fields.size()) expected[k] = std::max(expected[k], fields[measure[k]].text.size());
            }
        }
        if (quote) expected.clear();
        for (const int n : {1, 2, 3, 7, 40}) {
            SCOPED_TRACE(text + " in " + std::to_string(n));
            std::vector<size_t> longest = {99};
            split_records(text, begin, n, 2, &measure, &longest);
            EXPECT_EQ(longest, expected);
        }
    }
}

// A stretch read into a window of its own measures its last record only where the window
// holds the values asked for, or the rest of the text.
TEST(CsvSplit, AStretchMeasuresOnlyWhatItsWindowHolds) {
    const std::string text = "h,i\nabc,1\nlonger,22\nx,3";
    const size_t data = text.find('\n') + 1;  // offsets below count from here
    const std::vector<size_t> measure = {0, 1};
    const struct {
        size_t begin, end, window;  // the stretch and the end of its window
        bool starts_record, to_end;
        std::vector<size_t> longest;
    } cases[] = {
        {0, 3, 6, true, false, {3, 1}},      // the record at the start, read to its line end
        {0, 3, 5, true, false, {}},          // its last value may go on past the window
        {0, 7, 16, true, false, {6, 2}},     // the record after the line end, read on past the stretch
        {0, 7, 11, true, false, {}},         // cut off inside it
        {0, 7, 15, true, false, {}},
        {2, 7, 16, false, false, {6, 2}},    // a stretch that starts inside a record skips it
        {2, 5, 7, false, false, {0, 0}},     // no record starts in it
        {0, 16, 19, true, true, {6, 2}},     // the last record ends the text
        {0, 16, 18, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.begin) + " to " + std::to_string(c.end) + ", window " + std::to_string(c.window));
        Stretch s;
        s.begin = data + c.begin;
        s.end = data + c.end;
        s.measure = &measure;
        s.starts_record = c.starts_record;
        s.window_to_end = c.to_end;
        scan_stretch(std::string_view(text).substr(s.begin, c.window - c.begin), s);
        EXPECT_EQ(s.longest, c.longest);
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
