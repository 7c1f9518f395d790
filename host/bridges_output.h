// Bridges to the host's output services: text handles, the output manager, and the listing
// (print) services that the matrix printer and the debug prints use.
#pragma once

#include "host/bridge.h"

// ---- text handles (table 320) ----
// Catalogue 0 is the procedure's own catalogue.
inline TextHandle host_text_msg(int32_t catalogue, int32_t number) {
    return host_service<320, 16, TextHandle(int32_t, int32_t)>()(catalogue, number);
}
template <typename... Inserts>
inline TextHandle host_text_msg_arg(int32_t catalogue, int32_t number, Inserts... inserts) {
    return host_service<320, 17, TextHandle(int32_t, int32_t, ...)>()(catalogue, number, inserts...);
}
inline TextHandle host_text_lit(const char* text, int32_t length) {
    return host_service<320, 18, TextHandle(const char*, int32_t)>()(text, length);
}
// "%k" inserts a text handle, "%n" breaks the line, "%*s" a (length, text) pair.
template <typename... Args>
inline TextHandle host_text_fmt(const char* format, int32_t format_length, Args... args) {
    return host_service<320, 19, TextHandle(const char*, int32_t, ...)>()(format, format_length, args...);
}

// ---- output manager (table 326) ----
inline int32_t host_output_manager(void** slot, int32_t zero) {
    return host_service<326, 27, int32_t(void**, int32_t)>()(slot, zero);
}

// ---- listing (tables 30, 31, 280, 0) ----
// The listing state (HostPrintState) and the number-format request (HostFormatRequest) are
// records both sides share: host/zol_abi.h.

// The print services write into the current line at the current column: `position` < 0 first
// skips -position columns, 0 writes at the current column, > 0 at that 1-based column.
inline int32_t host_print_text(int32_t file, const char* text, int32_t length, int32_t position) {
    return host_service<30, 106, int32_t(int32_t, const char*, int32_t, int32_t)>()(file, text, length, position);
}
inline int32_t host_print_num(int32_t file, double value, int32_t width, int32_t decimals, int32_t flag) {
    return host_service<30, 109, int32_t(int32_t, double, int32_t, int32_t, int32_t)>()(file, value, width,
                                                                                       decimals, flag);
}
inline int32_t host_print_int(int32_t file, int32_t value, int32_t width, int32_t zero) {
    return host_service<30, 110, int32_t(int32_t, int32_t, int32_t, int32_t)>()(file, value, width, zero);
}
inline int32_t host_print_repeat(int32_t file, int32_t character, int32_t a3, int32_t n, int32_t a5) {
    return host_service<30, 107, int32_t(int32_t, int32_t, int32_t, int32_t, int32_t)>()(file, character, a3, n,
                                                                                        a5);
}
template <typename... Args>
inline int32_t host_print_fmt(const char* format, Args... args) {
    return host_service<30, 75, int32_t(const char*, ...)>()(format, args...);
}
template <typename... Args>
inline int32_t host_print_fmt_line(const char* format, Args... args) {
    return host_service<30, 77, int32_t(const char*, ...)>()(format, args...);
}
inline int32_t host_print_endline(int32_t file) { return host_service<30, 114, int32_t(int32_t)>()(file); }
inline int32_t host_print_newpage(int32_t file) { return host_service<30, 105, int32_t(int32_t)>()(file); }
inline int32_t host_print_skip(int32_t n) { return host_service<30, 314, int32_t(int32_t)>()(n); }
// Mode: -2 at set-up, -1 around debug output, 1 before vector dumps, 0 after.
inline int32_t host_print_mode(int32_t file, int32_t mode) {
    return host_service<30, 108, int32_t(int32_t, int32_t)>()(file, mode);
}
// Stores the address of the live listing state in *state.
inline int32_t host_print_state(void* session, HostPrintState** state) {
    return host_service<30, 118, int32_t(void*, HostPrintState**)>()(session, state);
}
inline int32_t host_format_number(HostFormatRequest* request) {
    return host_service<30, 184, int32_t(HostFormatRequest*)>()(request);
}
inline int32_t host_format_missing(HostFormatRequest* request) {
    return host_service<30, 186, int32_t(HostFormatRequest*)>()(request);
}
inline int32_t host_fit_decimals(double value, int32_t width) {
    return host_service<31, 299, int32_t(double, int32_t)>()(value, width);
}
// Next line of a text broken into lines at its line breaks, and at blanks where a line is longer
// than the line size. Start with *state = 0; each call that finds a line gives its start and
// length (trailing blanks dropped) and moves *state past it; the call after the last line sets
// *state to -1 and returns -1.
inline int32_t host_text_split(int32_t mode, const char* text, int32_t length, int32_t a4, int32_t* state,
                               int32_t* start, int32_t* line_length, int32_t* spare) {
    return host_service<280, 7, int32_t(int32_t, const char*, int32_t, int32_t, int32_t*, int32_t*, int32_t*,
                                        int32_t*)>()(mode, text, length, a4, state, start, line_length, spare);
}
// The n bytes as one little-endian number in hexadecimal, most significant digit first, in
// exactly `digits` characters (zero-padded, or its last digits).
inline int32_t host_hex_text(const void* bytes, int32_t n, int32_t digits, int32_t a4, char* out) {
    return host_service<0, 293, int32_t(const void*, int32_t, int32_t, int32_t, char*)>()(bytes, n, digits, a4, out);
}
// Integer right-aligned in exactly `width` characters (not NUL-terminated; '*' when too long).
inline int32_t host_int_text(int32_t value, int32_t width, char* buffer) {
    return host_service<30, 67, int32_t(int32_t, int32_t, char*)>()(value, width, buffer);
}
