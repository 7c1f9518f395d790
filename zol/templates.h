// Templates: the built-in layout rules of the listing, keyed by template name. The module
// names a template ("Quan.Taxomap." plus a table name, or "common.MultStat" and
// "common.Canon"); the renderer looks its rule up here. A rule says what the column headers
// read, how each column's numbers are formatted, which columns are hidden, which leading
// columns are row labels, where the title comes from and which footnotes the template's flags
// add. Whatever a rule leaves open is decided by the generic rules of the renderer
// (render.h), which are also the whole of the default layout of an unknown template.
//
// Column rules are looked up first in the template's own list, then in the common list (for
// names such as "ProbF" that mean the same in every table).
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "zol/render_number.h"

namespace zol {

struct ColumnRule {
    std::string_view name;        // column name
    std::string_view header;      // header text; empty: the generic header
    std::optional<NumberFormat> format;  // number format; none: the generic format
    bool hidden = false;          // never shown (the recorder still has it)
    std::string_view shown_when;  // shown only when this template variable is non-zero
};

struct Footnote {
    std::string_view flag;  // template variable; the footnote is printed when it is non-zero
    std::string_view text;
};

struct TemplateRule {
    std::string_view name;        // the template path
    std::span<const ColumnRule> columns;
    NumberFormat values;          // numeric columns without a rule of their own (matrix cells)
    NumberFormat second;          // the second values of a two-fill matrix object
    int label_columns = -1;       // leading columns that are row labels; -1: the leading text columns
    bool show_header = true;      // print the column headers
    std::string_view title_variable = "TitleText";  // template variable holding the title
    std::span<const std::string_view> subtitles;    // template variables printed under the title
    std::span<const Footnote> footnotes;
};

inline constexpr std::string_view kTemplatePrefix = "Quan.Taxomap.";

// The rule of a template path, or null when the path names no known template.
const TemplateRule* find_template(std::string_view path);
// The rule of the default layout (an unknown template).
const TemplateRule& default_template();
// The rule of column `name` under `rule` (its own list, then the common list), or null.
const ColumnRule* find_column_rule(const TemplateRule& rule, std::string_view name);

}  // namespace zol
