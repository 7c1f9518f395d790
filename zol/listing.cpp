// The listing pages and the listing print services (see listing.h).
#include "zol/listing.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "zol/messages.h"
#include "zol/render_number.h"

namespace zol {

namespace {

// Set by install_listing_services and used by every service below, so the services must be
// installed with a listing before the module calls any of them; a second install retargets all of
// them at once.
Listing* listing = nullptr;  // the listing the installed services act on

// formchar falls back to this, position by position, for any position the FORMCHAR setting is too
// short to cover.
constexpr char kDefaultFormchar[] = "|----|+|---";

// Only trailing spaces go, so a line of nothing but spaces is written as an empty line.
void rstrip(std::string& line) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
}

// The module's print formats use the host's directives ("%a", "%3z", ...), as its log lines do.
std::string vformat(const char* format, va_list args) {
    // A null format gives empty text; svc_print_fmt_line still ends the line in that case.
    if (format == nullptr) return {};
    // format_host_text takes a pointer to a va_list; working on a copy leaves the caller's `args`
    // as they were, and the copy needs its own va_end.
    va_list copy;
    va_copy(copy, args);
    std::string text = format_host_text(format, &copy);
    va_end(copy);
    return text;
}

// ---- services of table 30 ----

int32_t svc_print_fmt(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    // Position 0 keeps the current column, so the text runs on right after the previous field.
    listing->put_text(text, 0);
    return 0;
}

int32_t svc_print_fmt_line(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string text = vformat(format, args);
    va_end(args);
    listing->put_text(text, 0);
    // end_line emits through release, so held notes are printed before this line.
    listing->end_line();
    return 0;
}

int32_t svc_print_newpage(int32_t) {
    // A half-built line is ended first so that it stays on the current page.
    listing->flush_partial();
    listing->new_page();
    return 0;
}

int32_t svc_print_text(int32_t, const char* text, int32_t length, int32_t position) {
    if (text == nullptr) return 0;
    // A negative length means the text ends at its first NUL; otherwise exactly `length` bytes are
    // taken.
    size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    listing->put_text(std::string_view(text, n), position);
    return 0;
}

int32_t svc_print_repeat(int32_t, int32_t character, int32_t, int32_t count, int32_t) {
    listing->put_repeat(static_cast<char>(character), count);
    return 0;
}

int32_t svc_print_mode(int32_t, int32_t mode) {
    listing->set_mode(mode);
    return 0;
}

int32_t svc_print_num(int32_t, double value, int32_t width, int32_t decimals, int32_t) {
    listing->put_number(value, width, decimals);
    return 0;
}

int32_t svc_print_int(int32_t, int32_t value, int32_t width, int32_t) {
    listing->put_integer(value, width);
    return 0;
}

int32_t svc_print_endline(int32_t) {
    listing->end_line();
    return 0;
}

int32_t svc_print_state(void*, HostPrintState** state) {
    if (state != nullptr) *state = listing->print_state();
    return 0;
}

// Writes the field of a request; the field is `out_width` characters (or `width` when that is 0).
int32_t format_request(HostFormatRequest* request) {
    // Returns 1 and writes nothing when the request or either of its pointers is null, or when no
    // positive width is given.
    if (request == nullptr || request->value == nullptr || request->out == nullptr) return 1;
    int32_t width = request->out_width > 0 ? request->out_width : request->width;
    if (width <= 0) return 1;
    std::string field;
    bool fits = format_field(*request->value, width, request->decimals, field);
    // Exactly field.size() bytes are copied, with no terminating NUL; a field that did not fit is
    // still written, and only the result reports it.
    std::memcpy(request->out, field.data(), field.size());
    return fits ? 0 : 1;
}

int32_t svc_format_number(HostFormatRequest* request) { return format_request(request); }

int32_t svc_format_missing(HostFormatRequest* request) { return format_request(request); }

int32_t svc_print_skip(int32_t lines) {
    listing->skip(lines);
    return 0;
}

int32_t svc_int_text(int32_t value, int32_t width, char* buffer) {
    if (buffer == nullptr || width <= 0) return 1;
    // Right-aligned in `width` bytes with no NUL, or all asterisks when too long: -42 with width 5
    // gives "  -42" and 0, 123456 with width 4 gives "****" and 1.
    std::string digits = std::to_string(value);
    std::string field = static_cast<int32_t>(digits.size()) > width
                            ? std::string(static_cast<size_t>(width), '*')
                            : std::string(static_cast<size_t>(width) - digits.size(), ' ') + digits;
    std::memcpy(buffer, field.data(), field.size());
    return static_cast<int32_t>(digits.size()) > width ? 1 : 0;
}

// ---- other tables ----

int32_t svc_fit_decimals(double value, int32_t width) { return fit_decimals(value, width); }

int32_t svc_text_split(int32_t, const char* text, int32_t length, int32_t, int32_t* state, int32_t* start,
                       int32_t* line_length, int32_t* spare) {
    // *spare is always zeroed, and lines wrap at the listing's LINESIZE.
    if (spare != nullptr) *spare = 0;
    return split_text_line(text, length, listing->line_size(), state, start, line_length);
}

int32_t svc_hex_text(const void* bytes, int32_t n, int32_t digits, int32_t, char* out) {
    hex_digits(bytes, n, digits, out);
    return 0;
}

}  // namespace

// state_ starts zeroed, so configure also lifts the margin to 1 and sets lines_left before the
// module can read the print state.
Listing::Listing() { configure(ListingSettings{}); }

void Listing::configure(const ListingSettings& settings) {
    settings_ = settings;
    // Out-of-range sizes are clamped, not refused: a LINESIZE of 300 becomes 256, a PAGESIZE of 10
    // becomes 15.
    settings_.line_size = std::clamp(settings_.line_size, kMinLineSize, kMaxLineSize);
    settings_.page_size = std::clamp(settings_.page_size, kMinPageSize, kMaxPageSize);
    state_.line_size = settings_.line_size;
    state_.centre = settings_.centre ? 1 : 0;
    // Only a margin below 1 is reset, so a margin the module set survives reconfiguring.
    if (state_.margin < 1) state_.margin = 1;
    state_.lines_left = lines_left();
}

char Listing::formchar(int position) const {
    if (position < 1 || position > 11) return ' ';
    size_t i = static_cast<size_t>(position - 1);
    // A short setting such as "|-" gives '|' and '-' for positions 1 and 2 and the defaults from
    // position 3 on.
    return i < settings_.formchar.size() ? settings_.formchar[i] : kDefaultFormchar[i];
}

std::string Listing::text() const {
    std::string all;
    // Only lines kept without a sink are returned; with a sink this is empty.
    for (const std::string& line : lines_) all += line + '\n';
    return all;
}

// The heading function is called on every count, so the size follows the current title lines.
size_t Listing::heading_size() const { return heading_ ? heading_().size() : 0; }

int32_t Listing::lines_left() const {
    // Before a page has started, its heading is already counted against it: PAGESIZE 60 with a
    // 3-line heading leaves 57.
    if (lines_on_page_ == 0) return settings_.page_size - static_cast<int32_t>(heading_size());
    return settings_.page_size - lines_on_page_;
}

void Listing::start_page() {
    ++pages_;
    lines_on_page_ = 0;
    body_lines_ = 0;
    if (!heading_) return;
    // While set, put_line neither starts another page nor counts the line as body.
    in_heading_ = true;
    bool first = true;
    for (std::string& line : heading_()) {
        // The form feed goes on the first heading line of every page after the first.
        if (first && pages_ > 1) line.insert(0, "\f");
        first = false;
        put_line(std::move(line));
    }
    in_heading_ = false;
}

void Listing::put_line(std::string line) {
    // A line arriving when lines_on_page_ is 0 starts a page; the other methods force a page break
    // by setting it to 0.
    if (lines_on_page_ == 0 && !in_heading_) {
        bool first_page = pages_ == 0;
        start_page();
        // With no heading lines, the first body line of each later page carries the form feed
        // itself.
        if (lines_on_page_ == 0 && !first_page) line.insert(0, "\f");  // a page without a heading
    }
    // The form feed does not count against LINESIZE: with LINESIZE 64 a line starting with '\f'
    // keeps 65 characters.
    size_t limit = static_cast<size_t>(settings_.line_size) + (!line.empty() && line[0] == '\f' ? 1 : 0);
    if (line.size() > limit) line.resize(limit);
    rstrip(line);
    if (sink_) {
        sink_(line);
    } else {
        lines_.push_back(std::move(line));
    }
    if (!in_heading_) ++body_lines_;
    // With PAGESIZE 60 the 60th line is the last of its page, and the next line starts a new one.
    if (++lines_on_page_ >= settings_.page_size) lines_on_page_ = 0;
    state_.lines_left = lines_left();
}

void Listing::put_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) put_line(line);
}

void Listing::emit(std::string line) {
    // Any plain line first prints the held notes as items of their own.
    release();
    put_line(std::move(line));
}

void Listing::hold(std::vector<std::string> lines) {
    // Empty notes are dropped, so they add no blank line to a lead.
    if (!lines.empty()) held_.push_back(std::move(lines));
}

void Listing::release() {
    std::vector<std::vector<std::string>> held;
    // Swapping empties held_ before printing, so each note is printed once.
    held.swap(held_);
    for (std::vector<std::string>& lines : held) put_item(ListingItem{std::move(lines), {}, {}, {}, {}, {}});
}

void Listing::print(ListingItem item) {
    if (!held_.empty()) {
        std::vector<std::string> lead;
        for (const std::vector<std::string>& note : held_) {
            lead.insert(lead.end(), note.begin(), note.end());
            // Each note is followed by a blank line: notes of 1 and 2 lines give note, blank, two
            // lines, blank ahead of the item's own lead.
            lead.emplace_back();
        }
        held_.clear();
        // When the item prints nothing but its tail and after, the last blank is dropped.
        if (item.lead.empty() && item.header.empty() && item.rows.empty()) lead.pop_back();
        item.lead.insert(item.lead.begin(), lead.begin(), lead.end());
    }
    put_item(item);
}

void Listing::put_item(const ListingItem& item) {
    auto count = [](const std::vector<std::string>& lines) { return static_cast<int32_t>(lines.size()); };
    // The whole item on one page: 1 lead, 2 header, 3 one-line rows with a 1-line gap between each
    // pair, 1 tail give 1+2+1+3+2 = 9.
    int32_t whole = count(item.lead) + count(item.header) + count(item.tail) + count(item.after);
    for (size_t r = 0; r < item.rows.size(); ++r) whole += count(item.rows[r]) + (r > 0 ? count(item.gap) : 0);
    // What must share a page: lead, header, tail and the first row, or `after` when there are no
    // rows.
    int32_t start = count(item.lead) + count(item.header) + count(item.tail) +
                    (item.rows.empty() ? count(item.after) : count(item.rows[0]));
    if (!at_page_top()) {
        const int32_t page_room = settings_.page_size - static_cast<int32_t>(heading_size());
        // The +1 is the separating blank. With 5 lines left, whole 9 and 57 lines of page room, 10
        // > 5 and 9 <= 57, so the item starts a new page; an item longer than a page stays here
        // when its start fits.
        if (whole + 1 > lines_left() && (whole <= page_room || start + 1 > lines_left())) lines_on_page_ = 0;
    }
    // After a forced break the page is at its top, so no blank line goes before the item.
    if (!at_page_top()) put_line({});
    put_lines(item.lead);
    put_lines(item.header);
    int32_t rows_here = 0;  // rows under the header on this page
    for (size_t r = 0; r < item.rows.size(); ++r) {
        const bool last = r + 1 == item.rows.size();
        // The tail is counted because every piece ends with it, and `after` only for the last row.
        const int32_t need = (rows_here > 0 ? count(item.gap) : 0) + count(item.rows[r]) + count(item.tail) +
                             (last ? count(item.after) : 0);
        // Only once a row is on this page, so a row taller than the whole page is still printed in
        // one piece instead of breaking again.
        if (rows_here > 0 && need > lines_left()) {
            put_lines(item.tail);
            // The next line starts a page with its heading; the header repeats there, the lead
            // does not.
            lines_on_page_ = 0;
            put_lines(item.header);
            rows_here = 0;
        }
        if (rows_here > 0) put_lines(item.gap);
        put_lines(item.rows[r]);
        ++rows_here;
    }
    put_lines(item.tail);
    put_lines(item.after);
}

void Listing::new_page() {
    // Held notes go out first, so they stay on the old page.
    release();
    // When lines_on_page_ is already 0, the next line starts a page anyway, so the call changes
    // nothing.
    if (lines_on_page_ > 0) lines_on_page_ = 0;
    state_.lines_left = lines_left();
}

void Listing::flush_partial() {
    if (partial_used_) end_line();
}

HostPrintState* Listing::print_state() {
    state_.line_size = settings_.line_size;
    state_.centre = settings_.centre ? 1 : 0;
    state_.lines_left = lines_left();
    return &state_;
}

void Listing::place(std::string_view text) {
    // The field starts at index margin - 1 + column, a margin below 1 counting as 1 and a negative
    // column as 0: margin 3 and column 5 give index 7.
    int32_t margin = std::max(state_.margin, 1);
    size_t at = static_cast<size_t>(margin - 1) + static_cast<size_t>(std::max(state_.column, 0));
    // A field starting past the end of the line is reached by padding with spaces.
    if (partial_.size() < at) partial_.resize(at, ' ');
    // Characters already at that position are overwritten; whatever reaches past the old end is
    // appended.
    partial_.replace(at, std::min(text.size(), partial_.size() - at), text);
    state_.column += static_cast<int32_t>(text.size());
    partial_used_ = true;
}

void Listing::put_text(std::string_view text, int32_t position) {
    // Negative moves right from the current column, positive is a 1-based column, zero keeps it:
    // column 4 with -2 gives 6, position 10 gives column 9.
    if (position < 0) {
        state_.column += -position;
    } else if (position > 0) {
        state_.column = position - 1;
    }
    place(text);
}

void Listing::put_repeat(char character, int32_t count) {
    // Counts of zero or less place nothing; larger ones are capped at 4096 characters.
    if (count > 0) place(std::string(static_cast<size_t>(std::min(count, 4096)), character));
}

void Listing::put_number(double value, int32_t width, int32_t decimals) {
    if (width <= 0) return;
    std::string field;
    // Whether the value fitted is ignored; the field is placed either way.
    format_field(value, std::min(width, 64), decimals, field);
    place(field);
}

void Listing::put_integer(int32_t value, int32_t width) {
    std::string digits = std::to_string(value);
    // A number longer than `width` is placed in full: 12345 with width 3 stays "12345".
    if (width > 0 && static_cast<int32_t>(digits.size()) < width)
        digits.insert(0, static_cast<size_t>(width - static_cast<int32_t>(digits.size())), ' ');
    place(digits);
}

void Listing::end_line() {
    std::string line;
    line.swap(partial_);
    partial_used_ = false;
    // The column returns to 0 but the margin is kept for the next line.
    state_.column = 0;
    emit(std::move(line));
}

void Listing::skip(int32_t lines) {
    flush_partial();
    // At most PAGESIZE blank lines; each goes through emit, so they may run onto the next page.
    for (int32_t i = 0; i < std::min(lines, settings_.page_size); ++i) emit({});
}

int32_t split_text_line(const char* text, int32_t length, int32_t wrap, int32_t* state, int32_t* start,
                        int32_t* line_length) {
    if (state == nullptr || start == nullptr || line_length == nullptr) return -1;
    size_t size = text == nullptr ? 0 : length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    // `*state` is the offset of the next line; -1 or an offset at or past the end ends the text,
    // and the call keeps returning -1 after that.
    if (*state < 0 || static_cast<size_t>(*state) >= size) {
        *state = -1;
        *line_length = 0;
        return -1;
    }
    size_t from = static_cast<size_t>(*state);
    size_t end = from;
    while (end < size && text[end] != '\n') ++end;
    // `next` steps over the newline, so the following call starts on the next line.
    size_t next = end < size ? end + 1 : end;
    size_t limit = static_cast<size_t>(std::max(wrap, 1));
    if (end - from > limit) {
        // The cut goes back to the last space at or before from + limit, or is made at the limit
        // when there is none. For "aaa bbb ccc" with wrap 6 the calls give "aaa" (state 4), then
        // "bbb" (state 8), then "ccc".
        size_t cut = from + limit;
        while (cut > from && text[cut] != ' ') --cut;
        end = cut > from ? cut : from + limit;
        next = end;
        while (next < size && text[next] == ' ') ++next;
    }
    while (end > from && text[end - 1] == ' ') --end;
    *start = static_cast<int32_t>(from);
    *line_length = static_cast<int32_t>(end - from);
    *state = static_cast<int32_t>(next);
    return 0;
}

void hex_digits(const void* bytes, int32_t n, int32_t digits, char* out) {
    if (out == nullptr || digits <= 0) return;
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string hex;
    const auto* b = static_cast<const unsigned char*>(bytes);
    // Bytes are read from last to first, so the last byte gives the leading two digits; null bytes
    // give all zeros.
    for (int32_t i = n - 1; b != nullptr && i >= 0; --i) {
        hex += kHex[b[i] >> 4];
        hex += kHex[b[i] & 15];
    }
    size_t width = static_cast<size_t>(digits);
    // Padded with '0' on the left, or cut to the rightmost `digits`: bytes 0x12, 0x34 give
    // "003412" for 6 digits and "12" for 2. No NUL is written.
    if (hex.size() < width) hex.insert(0, width - hex.size(), '0');
    std::memcpy(out, hex.data() + (hex.size() - width), width);
}

void install_listing_services(ServiceTables& tables, Listing* target) {
    listing = target;
    tables.set(30, 67, &svc_int_text);
    tables.set(30, 75, &svc_print_fmt);
    tables.set(30, 77, &svc_print_fmt_line);
    tables.set(30, 105, &svc_print_newpage);
    tables.set(30, 106, &svc_print_text);
    tables.set(30, 107, &svc_print_repeat);
    tables.set(30, 108, &svc_print_mode);
    tables.set(30, 109, &svc_print_num);
    tables.set(30, 110, &svc_print_int);
    tables.set(30, 114, &svc_print_endline);
    tables.set(30, 118, &svc_print_state);
    tables.set(30, 184, &svc_format_number);
    tables.set(30, 186, &svc_format_missing);
    tables.set(30, 314, &svc_print_skip);
    tables.set(31, 299, &svc_fit_decimals);
    tables.set(280, 7, &svc_text_split);
    tables.set(0, 293, &svc_hex_text);
}

}  // namespace zol
