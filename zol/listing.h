// The listing: the pages of printed output of a step, and the listing print services the
// module's matrix printer and debug prints use (table 30 slots 67, 75, 77, 105 to 110, 114,
// 118, 184, 186, 314; 31/299; 280/7; 0/293).
//
// Lines go to a sink (the host's listing file, or memory in tests). A page holds PAGESIZE lines
// and starts with the page heading (the title lines and the BY line, from the output system);
// every page but the first begins with a form feed. No line is longer than LINESIZE: a line
// that would be longer is cut (the renderer lays tables out so that this never happens).
//
// Tables and notes are printed as items (ListingItem), one blank line between two of them and
// none at the top of a page:
//   - an item that does not fit on the rest of the page starts a new one when it fits on a
//     page, or when not even its start (lead, header, first row, tail) fits here;
//   - an item longer than a page runs over: each piece ends with the tail (the table's one
//     bottom rule), and each page it continues on starts with its header again (the column
//     headers), never with its lead (the title); a row is never split;
//   - a held note (hold) waits for the next item and is printed in its lead, so a title or
//     formula stays on the page of the table it introduces. Anything else that is printed, a
//     new page and the end of the step release held notes as items of their own.
//
// The print services build one line at a time. Their state is the live HostPrintState record
// that host_print_state hands out: `column` is the 0-based position after the left margin
// (`margin`, 1-based) where the next field goes, and the caller may set `column`, `margin` and
// `line_class` directly; `line_size`, `centre` and `lines_left` are kept current by the listing.
#pragma once

#include <climits>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/zol_abi.h"
#include "zol/context.h"

namespace zol {

// The bounds of LINESIZE and PAGESIZE: the settings refuse a value outside them, and the
// listing lays out no other.
inline constexpr int32_t kMinLineSize = 64;
inline constexpr int32_t kMaxLineSize = 256;
inline constexpr int32_t kMinPageSize = 15;
inline constexpr int32_t kMaxPageSize = 32767;

struct ListingSettings {
    int32_t line_size = 132;                // LINESIZE: characters per line, kMinLineSize to kMaxLineSize
    int32_t page_size = 60;                 // PAGESIZE: lines per page, kMinPageSize to kMaxPageSize
    std::string formchar = "|----|+|---";  // FORMCHAR: the 11 rule and box characters
    bool centre = true;                     // tables and titles are centred on the line
};

// One table block or note of the listing (see above).
struct ListingItem {
    std::vector<std::string> lead;                // printed first, kept with the header and first row
    std::vector<std::string> header;              // repeated at the top of each page it continues on
    std::vector<std::vector<std::string>> rows;   // the lines of each row, kept on one page
    std::vector<std::string> gap;                 // between two rows on one page
    std::vector<std::string> tail;                // ends every piece
    std::vector<std::string> after;               // under the last piece
};

class Listing {
public:
    using Sink = std::function<void(std::string_view line)>;  // one line, without its newline
    using Heading = std::function<std::vector<std::string>()>;

    Listing();

    // Takes new settings; out-of-range sizes are brought into range.
    void configure(const ListingSettings& settings);
    const ListingSettings& settings() const { return settings_; }
    int32_t line_size() const { return settings_.line_size; }
    // FORMCHAR character `position` (1 to 11), or its default when the setting is short.
    char formchar(int position) const;

    // Null sink: lines are kept in memory (lines()).
    void set_sink(Sink sink) { sink_ = std::move(sink); }
    void set_heading(Heading heading) { heading_ = std::move(heading); }
    const std::vector<std::string>& lines() const { return lines_; }
    std::string text() const;  // the kept lines, each ended by '\n'

    // Writes one line (a page heading first when a page starts), after the held notes.
    void emit(std::string line);
    // Prints a table block or note, the held notes in front of it.
    void print(ListingItem item);
    // Holds a note for the next item.
    void hold(std::vector<std::string> lines);
    // Prints the held notes as items of their own.
    void release();
    // The next line starts a new page (nothing happens on an empty page), after the held notes.
    void new_page();
    // Nothing but the page heading is on the page yet.
    bool at_page_top() const { return lines_on_page_ == 0 || body_lines_ == 0; }
    int32_t lines_left() const;
    int32_t pages() const { return pages_; }

    // Ends the print services' line when it holds anything (before other output).
    void flush_partial();

    // ---- print services ----
    HostPrintState* print_state();
    void put_text(std::string_view text, int32_t position);
    void put_repeat(char character, int32_t count);
    void put_number(double value, int32_t width, int32_t decimals);
    void put_integer(int32_t value, int32_t width);
    void end_line();
    void skip(int32_t lines);
    void set_mode(int32_t mode) { mode_ = mode; }
    int32_t mode() const { return mode_; }

private:
    void place(std::string_view text);
    void start_page();
    size_t heading_size() const;
    void put_line(std::string line);
    void put_lines(const std::vector<std::string>& lines);
    void put_item(const ListingItem& item);

    ListingSettings settings_;
    Sink sink_;
    Heading heading_;
    std::vector<std::string> lines_;  // kept when there is no sink
    int32_t lines_on_page_ = 0;
    int32_t body_lines_ = 0;  // lines of the page after its heading
    std::vector<std::vector<std::string>> held_;
    int32_t pages_ = 0;
    bool in_heading_ = false;
    HostPrintState state_{};
    std::string partial_;  // the print services' line being built
    bool partial_used_ = false;
    int32_t mode_ = 0;
};

// Installs the listing print services; they act on `listing`.
void install_listing_services(ServiceTables& tables, Listing* listing);

// Service bodies that need no listing (exposed for tests).
int32_t split_text_line(const char* text, int32_t length, int32_t wrap, int32_t* state, int32_t* start,
                        int32_t* line_length);
void hex_digits(const void* bytes, int32_t n, int32_t digits, char* out);

}  // namespace zol
