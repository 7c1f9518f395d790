// Bridges to the host's core services: memory, messages, step control, options and settings,
// the log, utility files, the statement parser and callbacks, runtime checks.
#pragma once

#include "host/bridge.h"

// ---- memory (table 30, 197) ----
inline HostPool* host_pool_create(int32_t isa, int32_t osa, uint32_t flags) {
    return host_service<30, 32, HostPool*(int32_t, int32_t, uint32_t)>()(isa, osa, flags);
}
inline void host_pool_delete(HostPool* pool) { host_service<30, 35, void(HostPool*)>()(pool); }
inline void host_mem_shortage(int64_t bytes) { host_service<30, 38, void(int64_t)>()(bytes); }
inline int64_t host_xmpools() { return host_service<30, 36, int64_t()>()(); }
inline int32_t host_alloc_failed() { return host_service<30, 30, int32_t()>()(); }
inline int64_t host_xmsize(HostPool* pool) { return host_service<197, 8, int64_t(HostPool*)>()(pool); }
// Real-memory limit in kilobytes.
inline void host_xmrlmem(int64_t* kilobytes, int32_t zero) {
    host_service<0, 378, void(int64_t*, int32_t)>()(kilobytes, zero);
}

// ---- messages and the log (tables 30, 0, 197) ----
// Issues message `number` of catalogue `catalogue`; inserts are NUL-terminated texts or
// (length, text) pairs as the message requires.
template <typename... Inserts>
inline void host_msg_issue(int32_t catalogue, int32_t number, Inserts... inserts) {
    host_service<30, 70, void(int32_t, int32_t, ...)>()(catalogue, number, inserts...);
}
inline void host_status_msg(int32_t zero, int32_t status) {
    host_service<30, 130, void(int32_t, int32_t)>()(zero, status);
}
template <typename... Args>
inline void host_log_printf(const char* format, Args... args) {
    host_service<30, 89, void(const char*, ...)>()(format, args...);
}
template <typename... Args>
inline void host_internal_error(const char* format, Args... args) {
    host_service<197, 6, void(const char*, ...)>()(format, args...);
}
// Plain text of a catalogue message; non-zero when there is none.
inline int32_t host_xkread(int32_t catalogue, int32_t number, const char** text, int32_t* length) {
    return host_service<0, 95, int32_t(int32_t, int32_t, const char**, int32_t*)>()(catalogue, number,
                                                                                   text, length);
}

// ---- step control (table 30) ----
// Hands a return code for the step to the host; a positive code stops the step. Always
// inlined: the host tells the main routine's own final call from a stop deeper in the
// procedure by the function that calls the service.
[[gnu::always_inline]] inline void host_step_rc(int32_t code, int32_t zero) {
    host_service<30, 4, void(int32_t, int32_t)>()(code, zero);
}
inline int32_t host_step_setup(void* session) { return host_service<30, 132, int32_t(void*)>()(session); }

// ---- options and settings (tables 30, 0) ----
// Value of a system option by name, or by number with a null name (kDebugOptionNumber: the
// debugging-option text). `*length` holds the buffer's capacity on entry and the value's length on return.
inline int32_t host_option_get(const char* name, int32_t name_length_or_number, int32_t a3, int32_t a4,
                               int32_t a5, char* buffer, int32_t* length, int32_t a8, void* session) {
    return host_service<30, 56,
                        int32_t(const char*, int32_t, int32_t, int32_t, int32_t, char*, int32_t*, int32_t,
                                void*)>()(name, name_length_or_number, a3, a4, a5, buffer, length, a8,
                                          session);
}
// Value text of a session option ("DEBUG", "FORMCHAR"), or null.
inline const char* host_option_text(const char* name, int32_t* length) {
    return host_service<30, 41, const char*(const char*, int32_t*)>()(name, length);
}
inline void host_debug_mark(int32_t a1, int32_t a2, int32_t a3) {
    host_service<30, 138, void(int32_t, int32_t, int32_t)>()(a1, a2, a3);
}
// Integer at the start of a text.
inline int32_t host_text_to_int(const char* text, int32_t length, int32_t zero, int32_t* used, int32_t* value) {
    return host_service<0, 320, int32_t(const char*, int32_t, int32_t, int32_t*, int32_t*)>()(text, length, zero,
                                                                                            used, value);
}
inline void host_upcase(char* text, int32_t n) { host_service<0, 331, void(char*, int32_t)>()(text, n); }
inline int32_t host_collate_compare(const char* a, int32_t a_length, const char* b, int32_t b_length,
                                    int32_t flag) {
    return host_service<4, 65, int32_t(const char*, int32_t, const char*, int32_t, int32_t)>()(a, a_length, b,
                                                                                             b_length, flag);
}
inline int32_t host_zma_enter() { return host_service<0, 211, int32_t()>()(); }
inline int32_t host_clock() { return host_service<155, 16, int32_t()>()(); }

// ---- math errors (table 1) ----
// MathErrorRecord: host/zol_abi.h.
inline int32_t host_math_error(MathErrorRecord* record) {
    return host_service<1, 2, int32_t(MathErrorRecord*)>()(record);
}

// ---- utility files (table 39) ----
// Creates and opens a scratch file; negative on failure. The parameter block is 196 bytes.
inline int32_t host_ufile_open(HostUfile** file, void* parameters) {
    return host_service<39, 7, int32_t(HostUfile**, void*)>()(file, parameters);
}
inline int32_t host_ufile_read(HostUfile* file, void* buffer, int32_t n) {
    return host_service<39, 9, int32_t(HostUfile*, void*, int32_t)>()(file, buffer, n);
}
inline int32_t host_ufile_write(HostUfile* file, const void* buffer, int32_t n) {
    return host_service<39, 11, int32_t(HostUfile*, const void*, int32_t)>()(file, buffer, n);
}
inline int32_t host_ufile_seek(HostUfile* file, int32_t offset) {
    return host_service<39, 8, int32_t(HostUfile*, int32_t)>()(file, offset);
}
inline int32_t host_ufile_seek_dbl(HostUfile* file, double offset) {
    return host_service<39, 77, int32_t(HostUfile*, double)>()(file, offset);
}
inline int32_t host_ufile_close(HostUfile* file, int32_t flag) {
    return host_service<39, 3, int32_t(HostUfile*, int32_t)>()(file, flag);
}

// ---- statements and the parser (tables 31, 30, 0) ----
inline HostStatement* host_stmt_current() { return host_service<31, 137, HostStatement*()>()(); }
inline HostToken* host_stmt_tokens(HostStatement* statement) {
    return host_service<31, 31, HostToken*(HostStatement*)>()(statement);
}
// Reads the step's statements with the grammar and leaves the ParsedStatement in the globals;
// trace flags kParseTraceSemantic and kParseTraceSyntax. Result: the parse error count.
inline int32_t host_parse(StatementGrammar* grammar, ParseGlobals* globals, int32_t trace_flags, void* argument,
                          int32_t a5, int32_t a6) {
    return host_service<31, 249, int32_t(StatementGrammar*, ParseGlobals*, int32_t, void*, int32_t, int32_t)>()(
        grammar, globals, trace_flags, argument, a5, a6);
}
inline int32_t host_parse_list_count(HostParseList* list) {
    return host_service<31, 242, int32_t(HostParseList*)>()(list);
}
// Text of item i (0 to count - 1) of a value list, not NUL-terminated; null and a length of 0
// outside that range.
inline const char* host_parse_list_item(HostParseList* list, int32_t i, int32_t* length) {
    return host_service<31, 243, const char*(HostParseList*, int32_t, int32_t*)>()(list, i, length);
}
inline int32_t host_grammar_hook(int32_t a1, int32_t keyword_count, int32_t table_bytes,
                                 StatementGrammar** grammar) {
    return host_service<31, 309, int32_t(int32_t, int32_t, int32_t, StatementGrammar**)>()(a1, keyword_count,
                                                                                         table_bytes, grammar);
}
// The two parser routines: never called by the module; their addresses are registered, and
// the host's parser calls them before and after each statement with (globals, statement).
inline int32_t host_parse_callback_a(void* a1, void* a2) {
    return host_service<31, 121, int32_t(void*, void*)>()(a1, a2);
}
inline int32_t host_parse_callback_b(void* a1, void* a2) {
    return host_service<31, 236, int32_t(void*, void*)>()(a1, a2);
}
inline intptr_t host_parse_value_a(int32_t zero) { return host_service<30, 116, intptr_t(int32_t)>()(zero); }
inline intptr_t host_parse_value_b(int32_t zero) { return host_service<30, 119, intptr_t(int32_t)>()(zero); }
inline intptr_t host_parse_value_c(int32_t zero) { return host_service<30, 117, intptr_t(int32_t)>()(zero); }
// Registers a routine for the session; non-zero on failure.
inline int32_t host_callback_register(void* routine, void** handle, void* session, uint32_t module) {
    return host_service<0, 76, int32_t(void*, void**, void*, uint32_t)>()(routine, handle, session, module);
}
