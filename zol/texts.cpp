// Text handles and the four text services of table 320.
//
// Directives of host_text_fmt (the format is `format_length` characters long, or ends at its
// NUL when the length is negative):
//   %k      a text handle (a null handle inserts nothing)
//   %n      a line break
//   %*s     a counted text: an int32 length, then the text
//   %s %Ns  a NUL-terminated text, at most N characters
//   %d      an int32
//   %g      a double; a missing value shows as the listing shows it
//   %H.Wa   wrap what follows in lines of at most W characters, continuation lines indented H
//   %%      a percent sign
// Any other directive is copied as it stands.
#include "zol/texts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "zol/escape.h"
#include "zol/render_number.h"

namespace zol {

namespace {

TextStore* text_store = nullptr;  // the store the installed services act on

TextHandle svc_text_msg(int32_t catalogue, int32_t number) { return text_store->message(catalogue, number, nullptr); }

TextHandle svc_text_msg_arg(int32_t catalogue, int32_t number, ...) {
    va_list inserts;
    va_start(inserts, number);
    TextHandle handle = text_store->message(catalogue, number, &inserts);
    va_end(inserts);
    return handle;
}

TextHandle svc_text_lit(const char* text, int32_t length) { return text_store->literal(text, length); }

TextHandle svc_text_fmt(const char* format, int32_t format_length, ...) {
    va_list args;
    va_start(args, format_length);
    TextHandle handle = text_store->format(format, format_length, &args);
    va_end(args);
    return handle;
}

// Reads the decimal number at `format[i]`, advancing i; -1 when there is none.
int read_number(std::string_view format, size_t& i) {
    int value = -1;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        value = (value < 0 ? 0 : value * 10) + (format[i] - '0');
        if (value > 1000000) value = 1000000;
        ++i;
    }
    return value;
}

std::string number_text(double value) {
    if (missing_kind(value) != 0) return missing_text(value);
    return format_best(value, 16);
}

}  // namespace

std::string missing_catalogue_text(int32_t catalogue, int32_t number) {
    return "[text " + std::to_string(catalogue) + "-" + std::to_string(number) + "]";
}

// Tokens are multiples of 16 from 16 up, so they look like aligned addresses but never are one.
TextHandle TextStore::make(std::string text, int32_t wrap_width, int32_t hang) {
    uintptr_t token = (next_token_++) << 4;
    texts_.emplace(token, HostText{std::move(text), wrap_width, hang});
    return reinterpret_cast<TextHandle>(token);
}

const HostText* TextStore::resolve(TextHandle handle) const {
    auto found = texts_.find(reinterpret_cast<uintptr_t>(handle));
    return found == texts_.end() ? nullptr : &found->second;
}

std::optional<std::string> TextStore::text(TextHandle handle) const {
    const HostText* found = resolve(handle);
    if (found == nullptr) return std::nullopt;
    return found->text;
}

void TextStore::clear() {
    texts_.clear();
    bad_handles_ = 0;
}

TextHandle TextStore::message(int32_t catalogue, int32_t number, va_list* inserts) {
    if (catalogue == 0) catalogue = kTxmCatalogue;
    std::optional<std::string> text;
    if (catalogue_) text = catalogue_(catalogue, number, inserts);
    return make(text ? *text : missing_catalogue_text(catalogue, number));
}

TextHandle TextStore::literal(const char* text, int32_t length) {
    if (text == nullptr) return make({});
    size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    return make(std::string(text, n));
}

TextHandle TextStore::format(const char* format, int32_t format_length, va_list* args) {
    if (format == nullptr) return make({});
    size_t n = format_length < 0 ? std::strlen(format) : strnlen(format, static_cast<size_t>(format_length));
    bad_handles_ = 0;
    HostText expanded = expand_text_format(std::string_view(format, n), args, *this);
    if (bad_handles_ > 0 && report_)
        report_("A text format inserted a text handle that is not known; it was left out.");
    return make(std::move(expanded.text), expanded.wrap_width, expanded.hang);
}

HostText expand_text_format(std::string_view format, va_list* args, TextStore& store) {
    HostText out{{}, 0, 0};
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%' || i + 1 >= format.size()) {
            out.text += format[i];
            continue;
        }
        size_t start = i++;
        if (format[i] == '*' && i + 1 < format.size() && format[i + 1] == 's') {
            ++i;
            int32_t length = va_arg(*args, int32_t);
            const char* text = va_arg(*args, const char*);
            if (text != nullptr && length > 0) append_escaped(out.text, std::string_view(text, static_cast<size_t>(length)));
            continue;
        }
        int first = read_number(format, i);
        int second = -1;
        if (i < format.size() && format[i] == '.') {
            ++i;
            second = read_number(format, i);
        }
        if (i >= format.size()) {
            out.text.append(format.substr(start));
            break;
        }
        switch (format[i]) {
            case 'k': {
                TextHandle handle = va_arg(*args, TextHandle);
                if (handle == nullptr) break;
                if (std::optional<std::string> text = store.text(handle)) {
                    out.text += *text;
                } else {
                    ++store.bad_handles_;
                }
                break;
            }
            case 'n': out.text += '\n'; break;
            case 's': {
                const char* text = va_arg(*args, const char*);
                if (text == nullptr) break;
                size_t limit = first < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(first));
                append_escaped(out.text, std::string_view(text, limit));
                break;
            }
            case 'd': out.text += std::to_string(va_arg(*args, int32_t)); break;
            case 'g': out.text += number_text(va_arg(*args, double)); break;
            case 'a':
                out.hang = std::max(first, 0);
                out.wrap_width = std::max(second, 0);
                break;
            case '%': out.text += '%'; break;
            default: out.text.append(format.substr(start, i - start + 1)); break;
        }
    }
    return out;
}

void install_text_services(ServiceTables& tables, TextStore* store) {
    text_store = store;
    tables.set(320, 16, &svc_text_msg);
    tables.set(320, 17, &svc_text_msg_arg);
    tables.set(320, 18, &svc_text_lit);
    tables.set(320, 19, &svc_text_fmt);
}

}  // namespace zol
