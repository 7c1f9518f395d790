// The parser glue: parse globals, grammar choice and the host parser call. Runs once per
// invocation, before any other statement phase; what it allocates lives for the invocation.
#include "driver/parse.h"

#include <cstring>

#include "host/bridges.h"
#include "host/rt_text.h"
#include "proc/grammar.h"
#include "driver/phases.h"
#include "proc/procstate.h"

namespace {

constexpr int32_t kDebugBufferBytes = 200;
constexpr int32_t kProcKindDuzurodinant = 'D';
constexpr int32_t kPrintModeSetup = -2;

HostPool* instance_pool() { return host_context->instance_pool; }

ParseGlobals* parse_globals() { return host_context->step->link->invocation->parse_globals; }

// The session the parser routines are registered for: the alternative session slot when the
// host sets it, else the step's first word; a word of 1 stands for the step itself.
void* registration_session() {
    HostStep* step = host_context->step;
    const void* const* alt = static_cast<const void* const*>(host_context->alt_session);
    void* word = alt != nullptr ? const_cast<void*>(*alt) : step->parent;
    return reinterpret_cast<uintptr_t>(word) == 1 ? static_cast<void*>(step) : word;
}

// Registers `routine` into `slot`; false after message 54 and host_step_rc(1012).
bool register_routine(void* routine, void** slot) {
    if (host_callback_register(routine, slot, registration_session(), module_handle) == 0) return true;
    host_msg_issue(kParserCatalogue, kMsgParserNotRegistered);
    host_step_rc(kRcRejected, 0);
    return false;
}

// Upper-cases the DEBUG copy: by national rules when the host has them, else by its table.
void upcase_text(char* text, int32_t n) {
    if (host_context->nls != nullptr) {
        host_upcase(text, n);
        return;
    }
    for (int32_t i = 0; i < n; ++i) text[i] = static_cast<char>(host_context->upcase[static_cast<uint8_t>(text[i])]);
}

// The SYN and SEM trace flags from the DEBUG setting; letters may stand inside longer words.
void read_debug_flags(ParseGlobals* globals) {
    int32_t reported = 0;
    const char* text = host_option_text("DEBUG", &reported);
    if (text == nullptr) return;
    const int32_t length = static_cast<int32_t>(std::strlen(text));
    if (length == 0 || rt_all_equal_char(' ', text, length)) return;

    char local[kDebugBufferBytes];
    char* copy = local;
    HostPool* pool = instance_pool();
    if (length > kDebugBufferBytes) {
        copy = static_cast<char*>(pool->ops->xmalloc(pool, static_cast<size_t>(length), kXmInstanceRecord));
        if (copy == nullptr) return;
    }
    std::memcpy(copy, text, static_cast<size_t>(length));
    upcase_text(copy, length);
    globals->syntax_trace = rt_find_text(copy, length, "SYN", 3) >= 0 ? 1 : 0;
    globals->semantic_trace = rt_find_text(copy, length, "SEM", 3) >= 0 ? 1 : 0;
    if (copy != local) pool->ops->xfree(pool, copy, 0, kXmFreeFlags);
}

// Whether a token's text is `word`, without regard to case and trailing blanks.
bool token_is(const HostToken* token, const char* word) {
    if (token == nullptr) return false;
    const int32_t length = rt_strip_len(token->text, token->length);
    const int32_t word_length = static_cast<int32_t>(std::strlen(word));
    return length == word_length && rt_name_compare(token->text, length, word, word_length, 0) == 0;
}

}  // namespace

void txm_parse_globals_init() {
    HostPool* pool = instance_pool();
    auto* globals = static_cast<ParseGlobals*>(pool->ops->xmalloc(pool, sizeof(ParseGlobals), kXmInstanceRecord));
    host_context->step->link->invocation->parse_globals = globals;
    if (globals == nullptr) return;  // the parse then ends the run with 3000

    void* session = host_context->step->session;
    host_step_setup(session);
    host_print_state(session, &globals->print_state);
    globals->value_a = host_parse_value_a(0);
    globals->value_b = host_parse_value_b(0);
    globals->value_c = host_parse_value_c(0);
    host_print_mode(0, kPrintModeSetup);
    read_debug_flags(globals);
}

void txm_run_parser(StatementGrammar* grammar, void* argument) {
    if (grammar->routine_a == nullptr &&
        !register_routine(reinterpret_cast<void*>(&host_parse_callback_a), &grammar->routine_a))
        return;
    if (grammar->routine_b == nullptr &&
        !register_routine(reinterpret_cast<void*>(&host_parse_callback_b), &grammar->routine_b))
        return;
    if (grammar->statement == nullptr) grammar->statement = host_stmt_current();
    ParseGlobals* globals = parse_globals();
    const int32_t flags = (globals->semantic_trace ? kParseTraceSemantic : 0) |
                          (globals->syntax_trace ? kParseTraceSyntax : 0);
    host_parse(grammar, globals, flags, argument, 0, 0);
}

int32_t txm_parse_statements() {
    ProcState* ps = proc_state();
    ps->proc_kind = kProcKindDuzurodinant;
    ParseGlobals* globals = parse_globals();
    const HostToken* first = host_stmt_tokens(host_stmt_current());
    if (!token_is(first, "PROC")) {
        host_msg_issue(kParserCatalogue, kMsgNotProcStatement);
    } else if (globals != nullptr) {
        StatementGrammar* grammar;
        if (token_is(first->next, "VICINOUS")) {
            ps->invoked_vicinous = 1;
            grammar = txm_grammar_vicinous();
        } else {
            grammar = txm_grammar_taxomap();
        }
        // A grammar that could not be allocated ends the parse; no parser runs without one.
        if (grammar != nullptr) txm_run_parser(grammar, nullptr);
    }
    ParsedStatement* parsed = globals != nullptr ? globals->parsed : nullptr;
    ps->parsed_statement = parsed;
    if (globals != nullptr && globals->errors == 0 && parsed != nullptr) return 0;
    txm_raise_rc(kRcParseFailed);
    return 1;
}
