// The output component of zol::Host (see output_component.h).
#include "zol/output_component.h"

#include <charconv>

#include "zol/messages.h"
#include "zol/settings.h"

namespace zol {

namespace {

// Returns the fallback unless the setting exists and its whole text parses as an int32: "72" gives
// 72, while "72x" or a number beyond the int32 range gives the fallback, because from_chars must
// succeed and must consume every character.
int32_t setting_number(const Settings& settings, std::string_view name, int32_t fallback) {
    const std::string* text = settings.find(name);
    if (text == nullptr) return fallback;
    int32_t value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    return error == std::errc() && end == text->data() + text->size() ? value : fallback;
}

// A catalogue text without inserts: line breaks and percent signs only; any other directive
// stays as it stands (it would need an insert nobody passed).
std::string plain_text(const std::string& text) {
    // "%n" becomes a line break and "%%" a single percent sign; a percent sign before any other
    // character, or at the very end, is copied unchanged. For example, "50%% done%nok" gives "50%
    // done", a line break, then "ok".
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == 'n' || text[i + 1] == '%')) {
            out += text[i + 1] == 'n' ? '\n' : '%';
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

ListingSettings listing_settings(const Settings& settings) {
    ListingSettings listing;
    // Each field starts at the ListingSettings default and is replaced only by a usable setting;
    // an empty FORMCHAR also keeps the default.
    listing.line_size = setting_number(settings, "LINESIZE", listing.line_size);
    listing.page_size = setting_number(settings, "PAGESIZE", listing.page_size);
    if (const std::string* formchar = settings.find("FORMCHAR"); formchar != nullptr && !formchar->empty())
        listing.formchar = *formchar;
    return listing;
}

Output::Output(Host& host) : host_(host) {
    // A call that carries a va_list is formatted with its inserts; a call without one only has its
    // line breaks and percent signs expanded. An unknown catalogue and number pair yields nullopt.
    // All three lambdas capture the host by reference, so the host must outlive this component.
    system_.set_catalogue([&host](int32_t catalogue, int32_t number, va_list* inserts) -> std::optional<std::string> {
        const MessageEntry* entry = host.messages().find(catalogue, number);
        if (entry == nullptr) return std::nullopt;
        return inserts != nullptr ? format_host_text(entry->text.c_str(), inserts) : plain_text(entry->text);
    });
    system_.set_message_sink(
        [&host](const std::string& severity, const std::string& text) { host.messages().log_host_line(severity, text); });
    system_.set_listing_sink([&host](std::string_view line) { host.listing().write(line); });
}

void Output::install(ServiceTables& tables) { system_.install(tables); }

void Output::begin_step(const StepBegin& begin) {
    // The listing settings are read again at the start of every step, so a changed LINESIZE or
    // PAGESIZE takes effect from the next step.
    system_.configure(listing_settings(host_.settings()));
    system_.begin_step(begin.number);
}

void Output::end_step(const StepEnd&) { system_.end_step(); }

ZOL_HOST_COMPONENT(Output, 200);

}  // namespace zol
