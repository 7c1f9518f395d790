// Text handles: the host text objects that titles, labels, notes, column names and template
// paths are made of (table 320: host_text_msg 16, host_text_msg_arg 17, host_text_lit 18,
// host_text_fmt 19).
//
// A handle is a token the store gives out, never an address, and no token is given out twice
// in the life of the store. Handles stay valid, and their texts unchanged, until the step ends;
// then the store is emptied and every old handle is unknown for good, so a stale handle can
// never stand for a newer text. The output system asks the store for a handle's text (resolve),
// which answers null for an unknown or stale handle: a bad handle from the module gives a host
// message instead of a crash.
//
// Texts are plain bytes; a line break ("%n" of a format) is stored as '\n'. A format may also
// set a wrap width for what follows ("%H.Wa": lines of at most W characters, continuation
// lines indented H blanks), which the listing applies when it prints the text.
//
// Catalogue texts come from the host's message catalogues through a lookup that the host
// installs (set_catalogue); catalogue 0 is the procedure's own catalogue, 190.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "host/zol_abi.h"
#include "zol/context.h"

// The host text behind a TextHandle.
struct HostText {
    std::string text;    // the text; '\n' separates lines
    int32_t wrap_width;  // 0: no wrapping; else lines of at most this many characters
    int32_t hang;        // blanks before each continuation line of a wrapped line
};

namespace zol {

// Catalogue lookup: the text of entry `number` of `catalogue` with its inserts read from
// `inserts` (null for host_text_msg, which has none) as the entry declares them; nullopt when
// the catalogue has no such entry.
using CatalogueLookup =
    std::function<std::optional<std::string>(int32_t catalogue, int32_t number, va_list* inserts)>;

class TextStore;

// Expands a host_text_fmt format (see texts.cpp for the directives) reading its arguments
// from `args`. Handles are looked up in `store`.
HostText expand_text_format(std::string_view format, va_list* args, TextStore& store);


class TextStore {
public:
    TextStore() = default;
    TextStore(const TextStore&) = delete;
    TextStore& operator=(const TextStore&) = delete;

    void set_catalogue(CatalogueLookup lookup) { catalogue_ = std::move(lookup); }
    // Where the store reports a format that inserted an unknown handle.
    void set_report(std::function<void(const std::string&)> report) { report_ = std::move(report); }

    // Makes a handle; the text is copied.
    TextHandle make(std::string text, int32_t wrap_width = 0, int32_t hang = 0);
    // The text object of a handle this store made in the current step, else null.
    const HostText* resolve(TextHandle handle) const;
    // The text of a handle, or nullopt for a null, unknown or stale handle.
    std::optional<std::string> text(TextHandle handle) const;
    size_t size() const { return texts_.size(); }
    // End of the step: every handle becomes unknown.
    void clear();

    // Service bodies.
    TextHandle message(int32_t catalogue, int32_t number, va_list* inserts);
    TextHandle literal(const char* text, int32_t length);
    TextHandle format(const char* format, int32_t format_length, va_list* args);

private:
    friend HostText expand_text_format(std::string_view format, va_list* args, TextStore& store);

    std::unordered_map<uintptr_t, HostText> texts_;  // token -> text, for the running step
    uintptr_t next_token_ = 1;                       // never reset
    CatalogueLookup catalogue_;
    std::function<void(const std::string&)> report_;
    int bad_handles_ = 0;  // unknown handles met by the format being expanded
};

// Text of a catalogue entry that the catalogue does not hold: shows which entry is missing.
std::string missing_catalogue_text(int32_t catalogue, int32_t number);

// Installs the four text services into table 320; they act on `store`.
void install_text_services(ServiceTables& tables, TextStore* store);

}  // namespace zol
