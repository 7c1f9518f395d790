// Table layout of the listing (see render.h).
#include "zol/render.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "zol/escape.h"

namespace zol {

namespace {

// Blanks between two columns. The separator between label and data columns is 3 characters instead
// when the table is framed; see separator_width.
constexpr size_t kGap = 2;               // blanks between columns
// measure widens a column toward its header's length, but only up to this many characters. Longer
// headers wrap onto several lines, and never below their longest word.
constexpr size_t kHeaderTarget = 12;     // a column is widened up to this for its header
// fit_labels shrinks only label columns wider than this. It is also the room left for data columns
// once the labels fill the line.
constexpr size_t kNarrowestLabel = 8;    // label columns are never cut below this
// column_values gives this value to cells that hold no number, so format_column shows them blank,
// the same as the no-test value.
const double kNoTest = std::bit_cast<double>(uint64_t{0xFFFFD20000000000});  // shown blank

// One shown column, laid out.
struct Laid {
    // Points into table_.columns, so the Table must outlive the layout.
    const Column* column = nullptr;
    // Numeric columns hold preformatted cells and right-align both cells and header. Text columns
    // use `right` instead.
    bool numeric = false;
    bool right = false;                       // right-justified texts
    std::vector<std::string> header;          // header words joined into lines
    // One entry per table row, in row order. row_lines indexes it by row number, so it must have
    // as many entries as there are rows.
    std::vector<std::string> cells;           // one text per row (numbers already aligned)
    std::vector<std::string> second;          // second values (two-fill matrices)
    // Set by measure, then only reduced by fit_labels.
    size_t width = 0;
};

// A cell's text as the listing shows it (values may hold control characters).
std::string text_of(const Cell& cell) { return cell.is_text() ? escape_controls(cell.text) : std::string(); }

// A number property holds a character code, and a text property gives its first character. An
// absent property or empty text gives 0, which callers read as "not given".
char property_char(const Column& column, std::string_view name) {
    const Property* p = column.property(name);
    if (p == nullptr) return 0;
    if (p->value.is_number()) return static_cast<char>(p->integer());
    return p->value.text.empty() ? 0 : p->value.text[0];
}

// Only a text property counts. An absent or numeric property gives an empty string, which callers
// treat as not given.
std::string property_text(const Column& column, std::string_view name) {
    const Property* p = column.property(name);
    return p != nullptr && p->value.is_text() ? p->value.text : std::string();
}

// Takes the largest of the four properties whose numeric value lies in 1..255 and ignores any
// other value. For example, MinWidth 10 and MinLabWidth 14 give 14. measure applies it to text
// columns only.
size_t property_min_width(const Column& column) {
    size_t width = 0;
    for (std::string_view name : {"MinimumWidth", "MinWidth", "MinNameWidth", "MinLabWidth"}) {
        const Property* p = column.property(name);
        if (p != nullptr && p->value.is_number() && p->integer() > 0 && p->integer() < 256)
            width = std::max(width, static_cast<size_t>(p->integer()));
    }
    return width;
}

// Precedence: the column label, then a Header property, then (for text columns) FromVarName when
// PrintIt is a nonzero number, then ClassVarName, then the template rule's header, and last the
// column name.
std::string raw_header_text(const Column& column, const ColumnRule* rule) {
    if (!column.label.empty()) return column.label;
    if (std::string h = property_text(column, "Header"); !h.empty()) return h;
    if (column.is_text()) {
        const Property* print_it = column.property("PrintIt");
        std::string from = property_text(column, "FromVarName");
        if (print_it != nullptr && print_it->integer() != 0 && !from.empty()) return from;
        if (std::string name = property_text(column, "ClassVarName"); !name.empty()) return name;
    }
    if (rule != nullptr && !rule->header.empty()) return std::string(rule->header);
    return column.name;
}

// A column's header; names and labels may hold control characters under VALIDVARNAME=ANY.
std::string header_text(const Column& column, const ColumnRule* rule) {
    // Escaping happens before measure, so widths count the escaped form.
    return escape_controls(raw_header_text(column, rule));
}

// "w.d" of attribute 340.
bool parse_width_decimals(const std::string& text, int& width, int& decimals) {
    // For example, "8.3" gives width 8 and decimals 3. A text without a dot, with no digits after
    // the dot, with a width outside 1..64 or with decimals outside 0..32 returns false and leaves
    // width and decimals untouched.
    char* end = nullptr;
    long w = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '.') return false;
    const char* d_text = end + 1;
    long d = std::strtol(d_text, &end, 10);
    if (end == d_text || w < 1 || w > 64 || d < 0 || d > 32) return false;
    width = static_cast<int>(w);
    decimals = static_cast<int>(d);
    return true;
}

// The first match wins. Integer kinds 3 and 4 use a 12-wide integer format. Next comes a valid
// "w.d" format, then explicit decimals 0..32 at the given width or 12, then decimals 99 as a best
// format. Otherwise the column rule's format or the template's value format is used, with the
// table's decimals and the column width applied on top.
NumberFormat column_format(const Table& table, const Column& column, const ColumnRule* column_rule,
                           const TemplateRule& rule) {
    if (column.kind == kColumnInt || column.kind == 4) return {NumberFormat::Kind::kInteger, 12, 0};
    int width = 0, decimals = 0;
    if (parse_width_decimals(column.format, width, decimals)) return {NumberFormat::Kind::kFixed, width, decimals};
    int given_width = column.width > 0 && column.width <= 64 ? column.width : 12;
    if (column.decimals >= 0 && column.decimals <= 32) return {NumberFormat::Kind::kFixed, given_width, column.decimals};
    if (column.decimals == 99) return {NumberFormat::Kind::kBest, given_width, 0};
    // For example, a column with width 0 and decimals -1 in a table with decimals 4 gets
    // rule.values with its decimals replaced by 4.
    NumberFormat format = column_rule != nullptr && column_rule->format ? *column_rule->format : rule.values;
    if (table.decimals >= 0 && table.decimals <= 32) format.decimals = table.decimals;
    if (column.width > 0 && column.width <= 64) format.width = column.width;
    return format;
}

// The numbers of column c; a cell that holds none is shown blank, like the no-test value.
std::vector<double> column_values(const std::vector<std::vector<Cell>>& rows, size_t c) {
    std::vector<double> values;
    // A short row or a text cell yields kNoTest, so the result always has exactly one value per
    // row.
    for (const auto& row : rows) values.push_back(c < row.size() && row[c].is_number() ? row[c].number : kNoTest);
    return values;
}

// The returned texts are parallel to rows, which row_lines relies on.
std::vector<std::string> number_cells(const std::vector<std::vector<Cell>>& rows, size_t c, NumberFormat format) {
    return format_column(column_values(rows, c), format);
}

// In a matrix every column shows the same decimals, which a column of zeros alone would not
// choose: it takes those of the whole matrix.
NumberFormat matrix_column_format(const Table& table, size_t c, NumberFormat format) {
    // Only automatic formats of matrix tables are changed. A column holding any non-missing
    // nonzero value keeps its own format. Otherwise auto_decimals over every numeric column
    // decides, and a negative answer keeps the automatic format. For example, an all-zero column
    // beside a column of 0.125 gets the fixed decimals chosen for both.
    if (format.kind != NumberFormat::Kind::kAuto || table.kind == "data") return format;
    const std::vector<double> own = column_values(table.rows, c);
    if (std::any_of(own.begin(), own.end(), [](double v) { return missing_kind(v) == 0 && v != 0.0; })) return format;
    std::vector<double> all;
    for (size_t k = 0; k < table.columns.size(); ++k) {
        if (table.columns[k].is_text()) continue;
        const std::vector<double> values = column_values(table.rows, k);
        all.insert(all.end(), values.begin(), values.end());
    }
    const int decimals = auto_decimals(all, format);
    return decimals < 0 ? format : NumberFormat{NumberFormat::Kind::kFixed, format.width, decimals};
}

// A column is hidden when its rule hides it, or when the rule's shown_when property is absent or
// zero. A text column that is not a label column is also hidden when the table has rows and every
// one of its cells is blank. A table without rows keeps its text columns, so the headers still
// show.
bool column_shown(const Table& table, size_t c, const ColumnRule* column_rule) {
    if (column_rule != nullptr && column_rule->hidden) return false;
    if (column_rule != nullptr && !column_rule->shown_when.empty()) {
        const Property* flag = table.property(column_rule->shown_when);
        if (flag == nullptr || flag->integer() == 0) return false;
    }
    const Column& column = table.columns[c];
    if (column.is_text() && column.kind != kColumnLabel && !table.rows.empty()) {
        bool any = false;
        for (const auto& row : table.rows) any = any || (c < row.size() && row[c].is_text() && !row[c].text.empty());
        if (!any) return false;  // an all-blank text column says nothing
    }
    return true;
}

// Only ' ' separates words. Leading, trailing or repeated blanks produce no empty words, so an
// all-blank text gives no words.
std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        size_t j = i;
        while (j < text.size() && text[j] != ' ') ++j;
        if (j > i) words.emplace_back(text.substr(i, j - i));
        i = j;
    }
    return words;
}

// The width a column needs for its cells and header.
void measure(Laid& laid, const std::string& header) {
    // The natural width is the longest cell or second value; for text columns it is raised to the
    // minimum-width properties. The final width is the largest of that, min(header length, 12),
    // the longest header word, and 1. For example, cells 6 wide under "Posterior Probability" give
    // max(6, 12, 11) = 12.
    size_t natural = 0;
    for (const std::string& cell : laid.cells) natural = std::max(natural, cell.size());
    for (const std::string& cell : laid.second) natural = std::max(natural, cell.size());
    if (!laid.numeric) natural = std::max(natural, property_min_width(*laid.column));
    size_t longest_word = 0;
    for (const std::string& word : split_words(header)) longest_word = std::max(longest_word, word.size());
    size_t target = std::max(natural, std::min(header.size(), kHeaderTarget));
    laid.width = std::max({target, longest_word, size_t{1}});
}

// A text that is too long is cut to its first `width` characters, even when it is right-justified.
std::string pad(std::string_view text, size_t width, bool right) {
    if (text.size() >= width) return std::string(text.substr(0, width));
    std::string blanks(width - text.size(), ' ');
    return right ? blanks + std::string(text) : std::string(text) + blanks;
}

// The lines of a text cell at the column's width.
std::vector<std::string> cell_lines(const std::string& cell, size_t width) {
    // A cell that fits stays a single line with its spacing kept. A longer cell is wrapped at
    // blanks, and words longer than the width are cut.
    if (cell.size() <= width) return {cell};
    return wrap_line(cell, width);
}

// Filled in the constructor from formchar positions 1, 2, 4, 7 and 10, in the order of the fields.
struct Frame {
    char vertical, horizontal, top, cross, bottom;
};

// Holds references to the table and rule, so it is used only as a temporary inside render_table.
// render must call lay_columns before fit_labels, since the later steps read laid_, labels_ and
// framed_.
class TableLayout {
public:
    TableLayout(const Table& table, const TemplateRule& rule, const Listing& listing)
        : table_(table), rule_(rule), line_size_(static_cast<size_t>(listing.line_size())),
          centre_(listing.settings().centre),
          frame_{listing.formchar(1), listing.formchar(2), listing.formchar(4), listing.formchar(7),
                 listing.formchar(10)} {}

    // Indent and width come from the first block only. fill_blocks always returns at least one
    // block, so add_notes can append after the last one.
    RenderedTable render() {
        lay_columns();
        fit_labels();
        RenderedTable out;
        std::vector<std::vector<size_t>> blocks = split_blocks();
        for (size_t b = 0; b < blocks.size(); ++b) {
            ListingItem block = render_block(blocks[b], b == 0);
            if (b == 0) {
                out.indent = block_indent(blocks[b]);
                out.width = static_cast<int>(block_width(blocks[b]));
            }
            out.blocks.push_back(std::move(block));
        }
        add_notes(out);
        return out;
    }

private:
    // laid_ and header_words_ are filled in parallel and indexed by position among the shown
    // columns, not by table column index. When the rule hides headers, the header is empty; a
    // header of a single blank also counts as none.
    void lay_columns() {
        for (size_t c = 0; c < table_.columns.size(); ++c) {
            const Column& column = table_.columns[c];
            const ColumnRule* column_rule = find_column_rule(rule_, column.name);
            if (!column_shown(table_, c, column_rule)) continue;
            Laid laid;
            laid.column = &column;
            laid.numeric = !column.is_text();
            std::string header = rule_.show_header ? header_text(column, column_rule) : std::string();
            if (header == " ") header.clear();
            if (laid.numeric) {
                const NumberFormat format = column_format(table_, column, column_rule, rule_);
                laid.cells = number_cells(table_.rows, c, matrix_column_format(table_, c, format));
                // Second values use the template's second format, with the table's second_decimals
                // applied when it lies in 0..32.
                if (!table_.second_rows.empty()) {
                    NumberFormat second = rule_.second;
                    if (table_.second_decimals >= 0 && table_.second_decimals <= 32)
                        second.decimals = table_.second_decimals;
                    laid.second = number_cells(table_.second_rows, c, second);
                }
            } else {
                // Just wins over ClassJust. Only 'r' or 'R' right-justifies; any other value
                // leaves the text left-aligned.
                char just = property_char(column, "Just");
                if (just == 0) just = property_char(column, "ClassJust");
                laid.right = just == 'r' || just == 'R';
                for (const auto& row : table_.rows) laid.cells.push_back(c < row.size() ? text_of(row[c]) : "");
            }
            measure(laid, header);
            header_words_.push_back(header);
            laid_.push_back(std::move(laid));
        }
        // The rule's label count is clamped to the number of shown columns. A negative count means
        // the leading run of text columns is used.
        labels_ = rule_.label_columns >= 0 ? std::min(static_cast<size_t>(rule_.label_columns), laid_.size())
                                           : leading_text_columns();
        // Only non-data tables that have both label and data columns get a frame character between
        // the labels and the data.
        framed_ = table_.kind != "data" && labels_ > 0 && labels_ < laid_.size();
    }

    size_t leading_text_columns() const {
        size_t n = 0;
        while (n < laid_.size() && !laid_[n].numeric) ++n;
        return n;
    }

    // The sum of the label column widths, plus kGap between each pair of label columns.
    size_t label_width() const {
        size_t width = 0;
        for (size_t i = 0; i < labels_; ++i) width += laid_[i].width + (i > 0 ? kGap : 0);
        return width;
    }

    // Framed tables join labels and data with fill, frame character and fill, so the separator is
    // 3 characters wide.
    size_t separator_width() const { return framed_ ? 3 : kGap; }

    // Narrows label and text columns until the labels and the widest data column share a line.
    void fit_labels() {
        // This loop shrinks the widest label column wider than 8 by one, until the labels plus the
        // widest data column and its separator fit. For example, on an 80 line, labels of 40 and
        // 30 with a 12-wide data column and a framed separator need 87. The 40 column drops to 33,
        // giving 33+2+30+15 = 80.
        size_t widest_data = 0;
        for (size_t i = labels_; i < laid_.size(); ++i) widest_data = std::max(widest_data, laid_[i].width);
        size_t room_for_data = widest_data > 0 ? widest_data + separator_width() : 0;
        while (label_width() + room_for_data > line_size_) {
            Laid* widest = nullptr;
            for (size_t i = 0; i < labels_; ++i)
                if (laid_[i].width > kNarrowestLabel && (widest == nullptr || laid_[i].width > widest->width))
                    widest = &laid_[i];
            if (widest == nullptr) break;
            --widest->width;
        }
        // A data column can still be too wide for what is left (a long text column).
        size_t left = line_size_ > label_width() + separator_width() ? line_size_ - label_width() - separator_width()
                                                                      : kNarrowestLabel;
        if (labels_ == 0) left = line_size_;
        for (size_t i = labels_; i < laid_.size(); ++i) laid_[i].width = std::min(laid_[i].width, left);
        // Every column, labels included, is finally capped at the line size.
        for (Laid& laid : laid_) laid.width = std::min(laid.width, line_size_);
    }

    // The data columns of each block: as few blocks as fit, with their columns spread evenly
    // over them when that fits too.
    std::vector<std::vector<size_t>> split_blocks() const {
        // Packing is greedy first. If that needs several blocks, the columns per block are capped
        // at ceil(data / blocks) and the result is kept when it needs no extra block. For example,
        // 7 data columns packed 5+2 become 4+3.
        std::vector<std::vector<size_t>> greedy = fill_blocks(laid_.size());
        size_t data = laid_.size() - labels_;
        if (greedy.size() < 2) return greedy;
        size_t per = (data + greedy.size() - 1) / greedy.size();
        std::vector<std::vector<size_t>> even = fill_blocks(per);
        return even.size() == greedy.size() ? even : greedy;
    }

    // Blocks of at most `most` data columns, each as wide as the line allows.
    std::vector<std::vector<size_t>> fill_blocks(size_t most) const {
        // The first data column of a block follows the labels' separator, or nothing when there
        // are no labels; the others follow kGap. A block always takes at least one column even
        // when it does not fit. A table with no data columns still gets one empty block, so its
        // labels render.
        std::vector<std::vector<size_t>> blocks;
        std::vector<size_t> current;
        size_t used = label_width();
        for (size_t i = labels_; i < laid_.size(); ++i) {
            size_t gap = current.empty() ? (labels_ > 0 ? separator_width() : 0) : kGap;
            if (!current.empty() && (used + gap + laid_[i].width > line_size_ || current.size() >= most)) {
                blocks.push_back(current);
                current.clear();
                used = label_width();
                gap = labels_ > 0 ? separator_width() : 0;
            }
            current.push_back(i);
            used += gap + laid_[i].width;
        }
        if (!current.empty() || blocks.empty()) blocks.push_back(current);
        return blocks;
    }

    // Mirrors the spacing fill_blocks and join use, so the reported width matches the rendered
    // line.
    size_t block_width(const std::vector<size_t>& data) const {
        size_t width = label_width();
        for (size_t k = 0; k < data.size(); ++k)
            width += (k == 0 ? (labels_ > 0 ? separator_width() : 0) : kGap) + laid_[data[k]].width;
        return width;
    }

    // A block is centred only when the centre setting is on and the block is narrower than the
    // line; odd remainders round down. For example, a 51-wide block on an 80 line gets 14 blanks.
    int block_indent(const std::vector<size_t>& data) const {
        size_t width = block_width(data);
        return centre_ && width < line_size_ ? static_cast<int>((line_size_ - width) / 2) : 0;
    }

    // The columns of a block: labels first.
    std::vector<size_t> block_columns(const std::vector<size_t>& data) const {
        std::vector<size_t> columns;
        for (size_t i = 0; i < labels_; ++i) columns.push_back(i);
        columns.insert(columns.end(), data.begin(), data.end());
        return columns;
    }

    // Joins the pieces of one line; `fill` is the character between columns.
    std::string join(const std::vector<size_t>& columns, const std::vector<std::string>& pieces, char fill,
                     char at_separator) const {
        std::string line;
        for (size_t k = 0; k < columns.size(); ++k) {
            if (k > 0) {
                if (framed_ && k == labels_) {
                    line += std::string(1, fill) + at_separator + fill;
                } else {
                    line += std::string(k == labels_ ? separator_width() : kGap, fill);
                }
            }
            line += pieces[k];
        }
        return line;
    }

    std::string rule_line(const std::vector<size_t>& columns, char at_separator) const {
        std::vector<std::string> pieces;
        // Each piece has exactly its column's width, so the rules span the same columns as the
        // cells.
        for (size_t i : columns) pieces.emplace_back(laid_[i].width, frame_.horizontal);
        return join(columns, pieces, frame_.horizontal, at_separator);
    }

    // Each header wraps to its column's width, and the lines are bottom-aligned. For example, with
    // headers of 2 and 1 lines, the short one sits on the second line. Numeric headers are
    // right-justified.
    std::vector<std::string> header_lines(const std::vector<size_t>& columns) const {
        std::vector<std::vector<std::string>> wrapped;
        size_t height = 0;
        for (size_t i : columns) {
            wrapped.push_back(header_words_[i].empty() ? std::vector<std::string>{}
                                                       : wrap_line(header_words_[i], laid_[i].width));
            height = std::max(height, wrapped.back().size());
        }
        std::vector<std::string> lines;
        for (size_t h = 0; h < height; ++h) {
            std::vector<std::string> pieces;
            for (size_t k = 0; k < columns.size(); ++k) {
                const auto& words = wrapped[k];
                size_t offset = height - words.size();  // bottom-aligned
                std::string text = h >= offset ? words[h - offset] : "";
                pieces.push_back(pad(text, laid_[columns[k]].width, laid_[columns[k]].numeric));
            }
            lines.push_back(join(columns, pieces, ' ', frame_.vertical));
        }
        return lines;
    }

    // Numeric cells are always one line, and text cells wrap to the column width. Every column is
    // padded to the tallest cell's height. Two-fill matrices add one more line with the second
    // values right-justified, blank under the label columns.
    std::vector<std::string> row_lines(const std::vector<size_t>& columns, size_t r) const {
        std::vector<std::vector<std::string>> cells;
        size_t height = 1;
        for (size_t i : columns) {
            const Laid& laid = laid_[i];
            cells.push_back(laid.numeric ? std::vector<std::string>{laid.cells[r]} : cell_lines(laid.cells[r], laid.width));
            height = std::max(height, cells.back().size());
        }
        std::vector<std::string> lines;
        for (size_t h = 0; h < height; ++h) {
            std::vector<std::string> pieces;
            for (size_t k = 0; k < columns.size(); ++k) {
                const Laid& laid = laid_[columns[k]];
                std::string text = h < cells[k].size() ? cells[k][h] : "";
                pieces.push_back(pad(text, laid.width, laid.numeric || laid.right));
            }
            lines.push_back(join(columns, pieces, ' ', frame_.vertical));
        }
        if (!table_.second_rows.empty()) {
            std::vector<std::string> pieces;
            for (size_t i : columns) {
                const Laid& laid = laid_[i];
                pieces.push_back(pad(laid.numeric && r < laid.second.size() ? laid.second[r] : "", laid.width, true));
            }
            lines.push_back(join(columns, pieces, ' ', frame_.vertical));
        }
        return lines;
    }

    std::string blank_row(const std::vector<size_t>& columns) const {
        std::vector<std::string> pieces;
        for (size_t i : columns) pieces.emplace_back(laid_[i].width, ' ');
        return join(columns, pieces, ' ', frame_.vertical);
    }

    // Titles appear only in the first block, centred when the centre setting is on, and are
    // followed by one empty line when there are any. The top rule is always drawn. Header lines
    // and the cross rule appear only when some shown column in the block has a header. Each table
    // row gets its own entry in rows.
    ListingItem render_block(const std::vector<size_t>& data, bool first) const {
        ListingItem block;
        std::string indent(static_cast<size_t>(block_indent(data)), ' ');
        std::vector<size_t> columns = block_columns(data);
        if (first) {
            for (const std::string& title : table_titles(table_, rule_))
                for (std::string& line :
                     render_text(title, centre_ ? 'c' : 'l', false, 0, 0, 0, static_cast<int>(line_size_)))
                    block.lead.push_back(std::move(line));
            if (!block.lead.empty()) block.lead.emplace_back();
        }
        bool has_headers = false;
        for (size_t i : columns) has_headers = has_headers || !header_words_[i].empty();
        block.header.push_back(indent + rule_line(columns, frame_.top));
        if (has_headers) {
            for (const std::string& line : header_lines(columns)) block.header.push_back(indent + line);
            block.header.push_back(indent + rule_line(columns, frame_.cross));
        }
        for (size_t r = 0; r < table_.rows.size(); ++r) {
            std::vector<std::string>& lines = block.rows.emplace_back();
            for (const std::string& line : row_lines(columns, r)) lines.push_back(indent + line);
        }
        // Two-fill matrices end with a blank framed row before the bottom rule.
        if (!table_.second_rows.empty()) block.gap.push_back(indent + blank_row(columns));
        block.tail.push_back(indent + rule_line(columns, frame_.bottom));
        return block;
    }

    // The table's notes come first, then the rule's footnotes whose flag property is present and
    // nonzero. All are indented by the first block's indent and go after the last block.
    void add_notes(RenderedTable& out) const {
        std::vector<std::string>& lines = out.blocks.back().after;
        int line_size = static_cast<int>(line_size_);
        for (const TableNote& note : table_.notes) {
            for (std::string& line : render_text(note.text, 'l', false, note.wrap_width, note.hang, out.indent, line_size))
                lines.push_back(std::move(line));
        }
        for (const Footnote& footnote : rule_.footnotes) {
            const Property* flag = table_.property(footnote.flag);
            if (flag == nullptr || flag->integer() == 0) continue;
            for (std::string& line : render_text(footnote.text, 'l', false, 0, 0, out.indent, line_size))
                lines.push_back(std::move(line));
        }
    }

    const Table& table_;
    const TemplateRule& rule_;
    size_t line_size_;
    bool centre_;
    Frame frame_;
    std::vector<Laid> laid_;
    // Parallel to laid_: the unwrapped header of each shown column, empty when it has none.
    std::vector<std::string> header_words_;
    // The number of leading entries of laid_ treated as row labels and repeated in every block.
    size_t labels_ = 0;
    bool framed_ = false;
};

}  // namespace

// The first title is the title variable when it is a non-empty text, else the heading, else the
// label. Non-empty text subtitles follow. Each title is then split at '\n' with empty lines kept,
// so "A\n\nB" gives "A", "", "B".
std::vector<std::string> table_titles(const Table& table, const TemplateRule& rule) {
    std::vector<std::string> titles;
    const Property* title = rule.title_variable.empty() ? nullptr : table.property(rule.title_variable);
    if (title != nullptr && title->value.is_text() && !title->value.text.empty()) {
        titles.push_back(title->value.text);
    } else if (!table.heading.empty()) {
        titles.push_back(table.heading);
    } else if (!table.label.empty()) {
        titles.push_back(table.label);
    }
    for (std::string_view name : rule.subtitles) {
        const Property* sub = table.property(name);
        if (sub != nullptr && sub->value.is_text() && !sub->value.text.empty()) titles.push_back(sub->value.text);
    }
    // A title of several lines shows each of them.
    std::vector<std::string> lines;
    for (const std::string& t : titles) {
        size_t start = 0;
        while (true) {
            size_t end = t.find('\n', start);
            lines.push_back(t.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) break;
            start = end + 1;
        }
    }
    return lines;
}

RenderedTable render_table(const Table& table, const TemplateRule& rule, const Listing& listing) {
    return TableLayout(table, rule, listing).render();
}

// Words are packed greedily, and continuation lines start with hang blanks; a hang of at least
// width counts as 0. For example, "alpha beta gamma" at width 10 gives "alpha beta" and "gamma". A
// word longer than the line is cut, so "abcdefghijkl" at width 5 gives "abcde", "fghij", "kl".
std::vector<std::string> wrap_line(std::string_view line, size_t width, size_t hang) {
    width = std::max<size_t>(width, 1);
    hang = hang < width ? hang : 0;
    std::vector<std::string> lines;
    std::string current;
    auto flush = [&] {
        lines.push_back(current);
        current.assign(hang, ' ');
    };
    for (const std::string& word : split_words(line)) {
        std::string_view rest = word;
        while (!rest.empty()) {
            // A line holding only hang blanks counts as fresh, so no blank is put before its first
            // word.
            bool fresh = current.find_first_not_of(' ') == std::string::npos;
            size_t need = (fresh ? 0 : 1) + rest.size();
            if (current.size() + need <= width) {
                if (!fresh) current += ' ';
                current += rest;
                rest = {};
            } else if (fresh) {
                // hang is below width, so take is at least 1 and the loop always advances.
                size_t take = width - current.size();
                current += rest.substr(0, take);
                rest.remove_prefix(take);
                flush();
            } else {
                flush();
            }
        }
    }
    // A trailing line of only hang blanks is dropped, but an empty input still yields one empty
    // line.
    if (lines.empty() || current.find_first_not_of(' ') != std::string::npos) lines.push_back(current);
    return lines;
}

// Text as long as the line or longer is returned unchanged. An odd remainder puts the extra blank
// on the right.
std::string centred(std::string_view text, int line_size) {
    size_t size = static_cast<size_t>(std::max(line_size, 0));
    if (text.size() >= size) return std::string(text);
    return std::string((size - text.size()) / 2, ' ') + std::string(text);
}

// Left-aligned text starts at column `left`, which falls back to 0 when it reaches the line size.
// Its width is the rest of the line, capped by wrap_width. For example, left 10 on an 80 line
// gives 70. With as_block set, centring uses the widest line, so all lines share one left edge.
std::vector<std::string> render_text(std::string_view text, char alignment, bool as_block, int wrap_width, int hang,
                                     int left, int line_size) {
    size_t size = static_cast<size_t>(std::max(line_size, 1));
    size_t start_col = alignment == 'c' || alignment == 'r' ? 0 : static_cast<size_t>(std::max(left, 0));
    if (start_col >= size) start_col = 0;
    size_t width = size - start_col;
    if (wrap_width > 0) width = std::min(width, static_cast<size_t>(wrap_width));
    std::vector<std::string> lines;
    size_t start = 0;
    // `<=` makes an empty text yield one empty line and a trailing '\n' yield a trailing empty
    // line.
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view one = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Keep the line's own spacing when it fits (formula lines); wrap it at blanks otherwise.
        if (one.size() <= width) {
            lines.emplace_back(one);
        } else {
            for (std::string& piece : wrap_line(one, width, static_cast<size_t>(std::max(hang, 0))))
                lines.push_back(std::move(piece));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    size_t widest = 0;
    for (const std::string& line : lines) widest = std::max(widest, line.size());
    for (std::string& line : lines) {
        if (alignment == 'c') {
            size_t w = as_block ? widest : line.size();
            line.insert(0, w < size ? (size - w) / 2 : 0, ' ');
        } else if (alignment == 'r') {
            // Right alignment pads each line to end at the line size; lines that are already too
            // long get no padding.
            line.insert(0, line.size() < size ? size - line.size() : 0, ' ');
        } else {
            line.insert(0, start_col, ' ');
        }
    }
    return lines;
}

}  // namespace zol
