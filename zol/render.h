// The renderer: lays a recorded table out as plain-text listing lines, under its template's
// rule (templates.h) and the listing settings (LINESIZE, FORMCHAR, centring).
//
// Layout of a table (every line at most LINESIZE characters):
//
//                          title (centred; template subtitles under it)
//
//          ------------------------------------------      rules: FORMCHAR 2 (4 and 10
//          Row labels   | Column   Column   Column          where they meet the separator)
//          -------------+----------------------------      headers wrap at blanks and are
//          Label one    |  1.2345   12.0000    .            bottom-aligned; '|' and '+' are
//          Label two    | 10.0000     Infty                 FORMCHAR 1 and 7 (matrix tables
//          ------------------------------------------      only; data tables use blanks)
//          note below the table
//
// Row labels are the leading text columns (or as many leading columns as the rule says).
// Columns that do not fit on the line go to a following block, which repeats the row labels.
// A two-fill matrix object shows each cell's second value on the line under its first value,
// and a blank line between two rows. Number columns are aligned on their decimal points
// (render_number.h); in a matrix table a column of zeros has the decimals of the others.
//
// Each block is one listing item (listing.h): the title is its lead, the top rule, column
// headers and the rule under them its header, the bottom rule its tail, the notes its after.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "zol/listing.h"
#include "zol/recorder.h"
#include "zol/templates.h"

namespace zol {

struct RenderedTable {
    std::vector<ListingItem> blocks;
    int indent = 0;  // left margin of the first block
    int width = 0;   // width of the first block
};

RenderedTable render_table(const Table& table, const TemplateRule& rule, const Listing& listing);

// The title lines of a table under its rule (title, then subtitles).
std::vector<std::string> table_titles(const Table& table, const TemplateRule& rule);

// A text laid out on lines: its own lines ('\n'), each wrapped at `wrap_width` (0: the line
// size) with continuation lines indented `hang`. Alignment 'c' centres each line, or, with
// `as_block`, the lines as one block; 'r' right-aligns; anything else starts at `left`.
std::vector<std::string> render_text(std::string_view text, char alignment, bool as_block, int wrap_width, int hang,
                                     int left, int line_size);

// Breaks one line at blanks into lines of at most `width` characters (a longer word is cut);
// continuation lines start with `hang` blanks.
std::vector<std::string> wrap_line(std::string_view line, size_t width, size_t hang = 0);

std::string centred(std::string_view text, int line_size);

}  // namespace zol
