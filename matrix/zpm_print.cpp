// The matrix listing printer (see zpm.h). All output goes through the host's listing
// services; the live listing state (current column, left margin, line class) is the record
// the print-state service hands out.
#include <cmath>
#include <cstring>

#include "host/bridges.h"
#include "host/rt_math.h"
#include "host/rt_text.h"
#include "matrix/vector_kernels.h"
#include "matrix/zpm.h"

namespace {

// Mode passed to host_text_split by both title splitters, so a block's own title and a title given
// to zpmtitle are split into lines the same way.
constexpr int32_t kSplitMode = 0x20000;

// The listing's live state record.
HostPrintState* listing() {
    // The record is requested from the host on every call rather than cached, and callers such as
    // start_band call this again after printing.
    HostPrintState* live = nullptr;
    host_print_state(host_context->step->session, &live);
    return live;
}

// Expects lo <= hi; for example, clamp(5, 8, 12) gives 8 and clamp(20, 8, 12) gives 12.
int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// Width of a label column: the longest label when there are texts, the given width (or 8)
// with a routine alone, else 0.
int32_t label_width(const char* labels, int32_t width, int32_t stride, int32_t count, bool routine) {
    // With texts, the width is the longest label found by rt_max_label_len within `width`
    // characters per label. Without texts, a routine alone reserves `width`, and neither gives a
    // zero-width column.
    if (labels != nullptr) return rt_max_label_len(labels, width, stride, count);
    return routine ? width : 0;
}

// Used after a page break inside a band: the title comes first, if any, then zpmend repeats the
// column headings.
void new_page_with_heading(ZpmBlock* b) {
    host_print_newpage(0);
    if (b->title != nullptr) b->state->title_fn(b->title);
    zpmend(b);
}

// Decimals and small-value thresholds of the number format, once per block.
struct NumberFormat {
    int32_t single = 0;        // decimals for every column
    int32_t* per_col = nullptr;  // 'c': decimals per column
    double small = 0.0;        // threshold for every column
    double* small_col = nullptr;  // 'c': threshold per column
    int32_t alt = 0;           // decimals -alt for small values
};

// Scans every row of columns c_from to c_to - 1 through the value routine and skips missing
// values, so it gives 0 when all of them are missing.
double largest_magnitude(ZpmBlock* b, int32_t c_from, int32_t c_to) {
    double largest = 0.0;
    for (int32_t i = 0; i < b->rows; ++i)
        for (int32_t j = c_from; j < c_to; ++j) {
            double v = b->state->value_fn(b, i, j);
            if (!rt_is_missing(v) && std::fabs(v) > largest) largest = std::fabs(v);
        }
    return largest;
}

// Must run after lay_out_columns, because host_fit_decimals and zpmscale read s.fw. The 'p' case
// resets s.fw to 6 but leaves s.colw as it was laid out.
void resolve_format(ZpmBlock* b, NumberFormat& f) {
    ZpmState& s = *b->state;
    HostPool* instance = host_context->instance_pool;
    switch (b->format) {
        case 'p': s.fw = 6; break;
        case 'b': f.single = 99; break;
        case 'q': f.single = 98; break;
        case 'e': f.single = -99; break;
        case 'c':
            f.per_col =
                static_cast<int32_t*>(instance->ops->xmalloc(instance, 4 * static_cast<size_t>(b->cols), kXmInstanceBlock));
            for (int32_t j = 0; f.per_col && j < b->cols; ++j)
                f.per_col[j] = b->decimals ? b->decimals[j] : host_fit_decimals(largest_magnitude(b, j, j + 1), s.fw);
            break;
        default:
            // The one-format case reads only the first entry of b->decimals and fits against the
            // largest magnitude over all columns.
            f.single = b->decimals ? b->decimals[0] : host_fit_decimals(largest_magnitude(b, 0, b->cols), s.fw);
            break;
    }
    if (!b->small_alt) return;
    // Example: fw 12 gives alt 5, so small values print with decimals -5; fw 6 gives 1.
    f.alt = clamp(s.fw - 7, 1, 8);
    if (f.per_col != nullptr) {
        f.small_col =
            static_cast<double*>(instance->ops->xmalloc(instance, 8 * static_cast<size_t>(b->cols), kXmInstanceBlock));
        // Per-column thresholds follow the per-column decimals, for example zpmscale(12, 3) = 100.
        for (int32_t j = 0; f.small_col && j < b->cols; ++j) f.small_col[j] = zpmscale(s.fw, f.per_col[j]);
    } else {
        f.small = zpmscale(s.fw, f.single);
    }
}

// Also called when resolve_format was skipped because cell_fn was set; the default null members
// then free nothing.
void release_format(NumberFormat& f) {
    HostPool* instance = host_context->instance_pool;
    if (f.per_col) instance->ops->xfree(instance, f.per_col, -1, kXmFreeFlags);
    if (f.small_col) instance->ops->xfree(instance, f.small_col, -1, kXmFreeFlags);
}

// One number at a 1-based line position.
void print_number(ZpmBlock* b, const NumberFormat& f, int32_t row, int32_t col, int32_t position) {
    // `position` is where the field starts on the line. The 40-byte field holds any s.fw, since
    // lay_out_columns caps s.fw at 32.
    ZpmState& s = *b->state;
    double value = s.value_fn(b, row, col);
    char field[40];
    std::memset(field, ' ', sizeof field);
    if (b->format == 'p') {
        // The 'p' format always prints 6 wide with 4 decimals; resolve_format set s.fw to 6 to
        // match.
        zpmpval(value, 6, 4, field);
    } else {
        int32_t d = f.per_col ? f.per_col[col] : f.single;
        double small = f.small_col ? f.small_col[col] : f.small;
        // Zero and missing values keep their normal decimals; only nonzero values below the
        // threshold switch to -alt.
        if (b->small_alt && !rt_is_missing(value) && value != 0.0 && std::fabs(value) < small) d = -f.alt;
        HostFormatRequest request{s.fw, d, &value, 8, field, s.fw, host_context->step->session};
        host_format_number(&request);
    }
    host_print_text(0, field, s.fw, position);
}

// Ends the previous line before printing, so the row starts fresh; s.row and s.col are left set
// for any callback that reads the state.
void print_row(ZpmBlock* b, const NumberFormat& f, int32_t r) {
    ZpmState& s = *b->state;
    HostPrintState* ls = listing();
    host_print_endline(0);
    ls->line_class = 'd';
    s.row = r;
    s.row_label_fn(b, r, s.lw);
    for (int32_t c = s.c0; c < s.c1; ++c) {
        s.col = c;
        if (b->cell_fn != nullptr) {
            // The field is right-aligned in its column: the column is advanced past the colw - fw
            // padding before cell_fn prints fw characters.
            ls->column += s.colw - s.fw;
            b->cell_fn(b, r, c, s.fw);
        } else {
            // Example: lw 10, colw 14, fw 12, second column of the band: 10 + 14 - 12 + 14 + 1 =
            // 27.
            print_number(b, f, r, c, s.lw + s.colw - s.fw + (c - s.c0) * s.colw + 1);
        }
    }
    // Resets the column to the band's right edge whatever the callbacks printed, so the notes
    // always start at the same place.
    ls->column = s.lw + (s.c1 - s.c0) * s.colw;
    if (s.note_width > 0) host_print_text(0, b->notes + static_cast<size_t>(r) * s.note_stride, s.note_width, -s.gap);
}

// The routines and label widths the block leaves to the defaults.
void apply_defaults(ZpmBlock* b, ZpmState& s) {
    // Each routine or width left zero or null in the block falls back to a default here; the
    // fields of b itself stay untouched, except title_lines.
    s.value_fn = b->value_fn ? b->value_fn : zpmval;
    s.row_label_fn = b->row_label_fn ? b->row_label_fn : zpmrlab;
    s.col_label_fn = b->col_label_fn ? b->col_label_fn : zpmclab;
    s.shape = b->shape ? static_cast<char>(b->shape) : 'r';
    // The leading dimension defaults by shape. For example, a 3x5 block has ld 5 when stored by
    // rows ('r') and ld 3 when stored by columns ('c').
    s.ld = b->ld ? b->ld : s.shape == 'c' ? b->rows : b->cols;
    s.row_label_width = b->row_label_width ? b->row_label_width : 8;
    // A zero stride means the labels are packed back to back at their width.
    s.row_label_stride = b->row_label_stride ? b->row_label_stride : s.row_label_width;
    s.col_label_width = b->col_label_width ? b->col_label_width : 8;
    s.col_label_stride = b->col_label_stride ? b->col_label_stride : s.col_label_width;
    s.lw = label_width(b->row_labels, s.row_label_width, s.row_label_stride, b->rows, b->row_label_fn != nullptr);
    s.clw = label_width(b->col_labels, s.col_label_width, s.col_label_stride, b->cols, b->col_label_fn != nullptr);
    int32_t note_given = b->note_width ? b->note_width : 40;
    s.note_stride = b->note_stride ? b->note_stride : note_given;
    // Note width is the longest note within note_given characters (40 by default); lay_out_columns
    // may narrow it further.
    s.note_width = b->notes ? rt_max_label_len(b->notes, note_given, s.note_stride, b->rows) : 0;
    s.title_fn = b->title_fn;
    if (s.title_fn == nullptr) {
        s.title_fn = zpmtcb;
        // The title is split only for the default title routine. zpmtsplit gives -1 if no record
        // could be allocated, 0 for a null title, and otherwise the line count plus one.
        b->title_lines = zpmtsplit(kSplitMode, b->title);
    }
    // The rule character is the second FORMCHAR character.
    int32_t formchar_length = 0;
    const char* formchar = host_option_text("FORMCHAR", &formchar_length);
    // Without the option, or with one shorter than two characters, the rule is drawn with '-'.
    s.rule_char = formchar != nullptr && formchar_length >= 2 ? formchar[1] : '-';
}

// Field and column widths, the gap and the spread over a line of `line_size`; the number of
// columns in a band.
int32_t lay_out_columns(ZpmBlock* b, ZpmState& s, int32_t line_size) {
    int32_t corner_length = b->corner ? static_cast<int32_t>(std::strlen(b->corner)) : 0;
    // A corner text only widens an existing row label column; it never creates one.
    if (s.lw != 0 && corner_length > s.lw) s.lw = corner_length;
    int32_t avail = line_size - s.lw;
    // A zero gap means 2 and a negative gap means none.
    s.gap = b->gap == 0 ? 2 : b->gap < 0 ? 0 : b->gap;
    bool automatic = b->width == 0;
    s.fw = automatic ? clamp(avail / b->cols - s.gap, 8, 12) : (b->width < 0 ? -b->width : b->width);
    if (s.fw > 32) s.fw = 32;
    s.colw = (s.fw > s.clw ? s.fw : s.clw) + s.gap;
    if (b->notes != nullptr) {
        // Notes get at most what remains after one column and one more gap; avail then shrinks by
        // the notes and their gap.
        s.note_width = clamp(s.note_width, 0, avail - s.gap - s.colw > 0 ? avail - s.gap - s.colw : 0);
        avail -= s.gap + s.note_width;
    }
    // Bands of equal size: as few as the line allows.
    int32_t per = clamp(avail / s.colw, 1, b->cols);
    if (per < b->cols) {
        int32_t bands = (b->cols + per - 1) / per;
        // Example: 10 columns with room for 7 per band gives 2 bands, so per becomes 5 and the
        // bands are 5 and 5 rather than 7 and 3.
        per = (b->cols + bands - 1) / bands;
    }
    int32_t spare = avail - per * s.colw;
    if (automatic) {
        // An automatic width grows into the spare room, but not past 12; colw and spare are then
        // recomputed.
        s.fw = spare / per + s.fw < 12 ? spare / per + s.fw : 12;
        s.colw = (s.fw > s.clw ? s.fw : s.clw) + s.gap;
        spare = avail - per * s.colw;
    }
    // What is left of the line spreads the columns, up to the block's spread.
    int32_t sp = b->spread == 0 ? 4 : b->spread < 0 ? 0 : b->spread;
    // Spare room is shared per column, plus one share for the notes. The extra spacing is capped
    // by both the spread (default 4) and that share, and it widens gap and colw alike.
    int32_t share = spare / (b->notes ? per + 1 : per);
    if (sp > share) sp = share;
    if (sp < 0) sp = 0;
    s.gap += sp;
    s.colw += sp;
    return per;
}

// The start of the band of columns s.c0 to s.c1: a new page when the band does not fit, the
// title before the first band and after a page break, and the band's indent.
void start_band(ZpmBlock* b, ZpmState& s) {
    // Lines the band needs: one per row, one blank line between groups, and 2 for the heading.
    // Example: 10 rows in groups of 3 need 10 + 3 + 2 = 15.
    int32_t need = b->rows + (b->group > 0 ? (b->rows - 1) / b->group : 0) + 2;
    bool first = s.c0 == 0;
    if (first && b->title != nullptr) {
        need += b->title_lines + 1;
        if (need >= listing()->lines_left) host_print_newpage(0);
        host_print_endline(0);
        listing()->line_class = 'h';
        s.title_fn(b->title);
    } else if (first) {
        if (need >= listing()->lines_left) host_print_newpage(0);
    } else {
        // Later bands need two more lines, for the skip that separates them from the previous
        // band.
        need += 2;
        if (need >= listing()->lines_left) {
            host_print_newpage(0);
            if (b->title != nullptr) s.title_fn(b->title);
        } else {
            host_print_skip(2);
        }
    }
    // The first band is always indented; later bands keep the margin of the band before when
    // same_indent is set.
    if (first || !b->same_indent) {
        int32_t total = (s.c1 - s.c0) * s.colw + s.lw + (s.note_width > 0 ? s.gap + s.note_width : 0);
        int32_t margin = zpmindent(total);
        listing()->margin = margin;
        if (first) {
            b->first_indent = margin;
            b->first_width = total;
        }
    }
    // Column headings for the band are printed last, at the new margin.
    zpmend(b);
}

// The rows of the current band; a group of rows is kept on one page when it fits, and a page
// break repeats the heading.
void print_band_rows(ZpmBlock* b, const NumberFormat& f) {
    for (int32_t r = 0; r < b->rows; ++r) {
        print_row(b, f, r);
        int32_t left_rows = b->rows - r - 1;
        if (left_rows == 0) break;
        // After each full group, the next group plus its blank line must fit, or a new page
        // begins. Example: groups of 5 and 12 rows: after row 5, 7 rows are left, so 5 + 1 lines
        // are needed.
        bool boundary = b->group > 0 && (r + 1) % b->group == 0;
        if (!boundary) {
            if (listing()->lines_left <= 1) new_page_with_heading(b);
        } else {
            int32_t g = b->group < left_rows ? b->group : left_rows;
            if (g + 1 >= listing()->lines_left) {
                new_page_with_heading(b);
            } else {
                host_print_endline(0);
            }
        }
    }
}

}  // namespace

// b->state points at this call's local state and is cleared before returning, so the callbacks can
// only use it during zpmprint. Empty matrices print nothing and return 0.
int32_t zpmprint(ZpmBlock* b) {
    if (b->rows <= 0 || b->cols <= 0) return 0;
    ZpmState s{};
    b->state = &s;
    HostPrintState* ls = listing();
    const int32_t saved_margin = ls->margin;
    apply_defaults(b, s);
    const int32_t per = lay_out_columns(b, s, ls->line_size);
    NumberFormat f;
    // Number formats are resolved only when no cell routine prints the cells, and only after
    // lay_out_columns has set s.fw.
    if (b->cell_fn == nullptr) resolve_format(b, f);
    for (s.c0 = 0; s.c0 < b->cols; s.c0 += per) {
        // The last band ends at b->cols, so it can be narrower than `per`.
        s.c1 = s.c0 + per < b->cols ? s.c0 + per : b->cols;
        start_band(b, s);
        print_band_rows(b, f);
    }
    host_print_endline(0);
    release_format(f);
    // The margin saved on entry is restored, undoing the band indents.
    listing()->margin = saved_margin;
    b->state = nullptr;
    return 0;
}

void zpmend(ZpmBlock* b) {
    ZpmState& s = *b->state;
    host_print_endline(0);
    HostPrintState* ls = listing();
    // Headings are classed 'h' only when the block asks for it. Without column labels (clw 0), no
    // heading line is printed at all.
    ls->line_class = b->head_class ? 'h' : 'd';
    if (s.clw == 0) return;
    if (b->corner != nullptr) host_print_text(0, b->corner, -1, 1);
    ls->column = s.lw;
    for (int32_t c = s.c0; c < s.c1; ++c) s.col_label_fn(b, c, s.colw);
    if (b->rule) {
        // The rule spans from the line start to where the last label ended.
        int32_t width = listing()->column;
        host_print_endline(0);
        host_print_repeat(0, s.rule_char, 1, width, 1);
    }
    host_print_endline(0);
}

double zpmval(ZpmBlock* b, int32_t i, int32_t j) {
    const ZpmState& s = *b->state;
    switch (s.shape) {
        // Row-major and column-major storage use the leading dimension; the int64 cast keeps i *
        // ld from overflowing 32 bits.
        case 'r': return b->data[j + static_cast<int64_t>(i) * s.ld];
        case 'c': return b->data[i + static_cast<int64_t>(j) * s.ld];
        // A diagonal shape stores only the diagonal, as a vector.
        case 'd': return i == j ? b->data[i] : 0.0;
        case 'l':
        // The triangular shapes read packed storage and show zeros outside their stored triangle:
        // 'l' and 't' above the diagonal, 'u' below it. 's' reads the packed entry for both
        // halves.
        case 't': return i < j ? 0.0 : b->data[la_packed_index(i, j)];
        case 's': return b->data[la_packed_index(i, j)];
        case 'u': return j < i ? 0.0 : b->data[la_packed_index(i, j)];
        default: host_internal_error("zpmval: invalid shape=%c", s.shape); return 0.0;
    }
}

void zpmrlab(ZpmBlock* b, int32_t row, int32_t width) {
    const ZpmState& s = *b->state;
    if (b->row_labels != nullptr) {
        // A label is cut to the narrower of its own width and the given width; without labels, the
        // width is filled with blanks.
        int32_t n = s.row_label_width < width ? s.row_label_width : width;
        host_print_text(0, b->row_labels + static_cast<size_t>(row) * s.row_label_stride, n, 0);
    } else if (width != 0) {
        host_print_repeat(0, ' ', 1, width, 1);
    }
}

void zpmclab(ZpmBlock* b, int32_t col, int32_t width) {
    const ZpmState& s = *b->state;
    if (b->col_labels != nullptr) {
        const char* label = b->col_labels + static_cast<size_t>(col) * s.col_label_stride;
        int32_t n = rt_strip_len(label, s.col_label_width);
        host_print_text(0, label, n, n - width);
    } else if (width != 0) {
        host_print_repeat(0, ' ', 1, width, 1);
    }
}

double zpmscale(int32_t width, int32_t decimals) {
    static constexpr double kPowers[32] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10,
                                           1e11, 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21,
                                           1e22, 1e23, 1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31};
    // Decimals outside 0..32 give a threshold of 0, so the special decimals 99, 98 and -99 never
    // trigger small-value printing.
    if (decimals < 0 || decimals > 32) return 0.0;
    // Threshold 10^(min(width - 7, 8) - decimals). Example: width 12, decimals 3 gives 10^2 = 100;
    // width 10, decimals 5 gives 10^-2.
    int32_t e = clamp((width - 7 < 8 ? width - 7 : 8) - decimals, -31, 31);
    return e >= 0 ? kPowers[e] : 1.0 / kPowers[-e];
}

int32_t zpmindent(int32_t width) {
    const HostPrintState* ls = listing();
    if (!ls->centre) return 1;
    return width <= ls->line_size ? (ls->line_size - width) / 2 + 1 : 1;
}

namespace {

ZpmTitleLines* title_record() {
    HostInvocation* invocation = host_context->step->link->invocation;
    // One record per invocation, allocated the first time it is needed and reused afterwards; it
    // stays null if the heap pool returns null.
    if (invocation->title_lines == nullptr) {
        HostPool* heap = host_context->heap_pool;
        invocation->title_lines =
            static_cast<ZpmTitleLines*>(heap->ops->xmalloc(heap, sizeof(ZpmTitleLines), kXmBlock));
    }
    return invocation->title_lines;
}

}  // namespace

int32_t zpmtsplit(int32_t mode, const char* text) {
    ZpmTitleLines* lines = title_record();
    if (lines == nullptr) return -1;
    lines->count = 0;
    if (text == nullptr) return 0;
    int32_t state = 0, start = 0, length = 0, spare = 0;
    // At most 10 lines are kept; host_text_split reports the end through a negative state.
    while (lines->count < 10) {
        host_text_split(mode, text, -1, 0, &state, &start, &length, &spare);
        if (state < 0) break;
        lines->start[lines->count] = (int16_t)start;
        lines->length[lines->count] = (int16_t)length;
        lines->count += 1;
    }
    // Returns the line count plus one, so zpmtitle can tell an empty split (1) from a missing
    // record (-1).
    return lines->count + 1;
}

int32_t zpmtprint(const char* text) {
    if (text == nullptr) return 0;
    const ZpmTitleLines* lines = host_context->step->link->invocation->title_lines;
    if (lines == nullptr) return 1;
    // The title needs its lines plus one; otherwise the current line is ended in place.
    if (listing()->lines_left < lines->count + 1) {
        host_print_newpage(0);
    } else {
        host_print_endline(0);
    }
    int32_t saved_margin = listing()->margin;
    // The margin is set to 1 while the title prints, so that zpmindent centres each line by its
    // own length against the whole line.
    listing()->margin = 1;
    for (int32_t k = 0; k < lines->count; ++k) {
        host_print_text(0, text + lines->start[k], lines->length[k], zpmindent(lines->length[k]));
        host_print_endline(0);
    }
    listing()->margin = saved_margin;
    return 0;
}

int32_t zpmtcb(const char* text) { return zpmtprint(text); }

int32_t zpmtitle(const char* text) {
    if (text == nullptr) return 0;
    int32_t result = zpmtsplit(kSplitMode, text);
    if (result < 0) return result;
    // Prints only when the split produced at least one line.
    if (result > 1) zpmtprint(text);
    return result;
}

int32_t zpmpval(double value, int32_t width, int32_t decimals, char* buffer) {
    if (width <= 0) width = 6;
    // Widths 1 and 2 hold only asterisks (one or two) and return 1.
    if (width <= 2) {
        std::memcpy(buffer, "**", static_cast<size_t>(width));
        return 1;
    }
    if (width > 32) {
        // Wider requests are blanked in full, but only the first 32 characters are formatted.
        std::memset(buffer, ' ', static_cast<size_t>(width));
        width = 32;
    }
    int32_t d = width - 2;
    // Decimals default to width - 2 and may only be lowered by a positive request; for example,
    // width 6 with decimals 4 keeps d = 4, so the smallest shown value is 0.0001.
    if (decimals > 0 && decimals < d) d = decimals;
    if (rt_is_missing(value)) {
        HostFormatRequest request{width, d, &value, width, buffer, width, nullptr};
        return host_format_missing(&request);
    }
    // Negative values print as 0.
    if (value < 0.0) value = 0.0;
    double smallest = 1.0;
    for (int32_t k = 0; k < d; ++k) smallest /= 10.0;
    if (value < smallest) {
        // Blanks, then "<." with d - 1 zeros and a final 1: <.0001 for width 6 and d 4.
        std::memset(buffer, ' ', static_cast<size_t>(width));
        // The d + 2 characters are placed at the right end of the field.
        char* p = buffer + width - (d + 2);
        *p++ = '<';
        *p++ = '.';
        for (int32_t k = 0; k < d - 1; ++k) *p++ = '0';
        *p = '1';
        return 0;
    }
    HostFormatRequest request{width, d, &value, 8, buffer, width, host_context->step->session};
    return host_format_number(&request);
}
