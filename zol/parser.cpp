// The statement parser component, its services, and the statement and option part of the
// interpreter (the lists are in parser_lists.cpp).
#include "zol/parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include "zol/datasets.h"
#include "zol/datasets_names.h"
#include "zol/parser_internal.h"
#include "zol/shortest.h"

namespace zol {

namespace {

// Fallback for Parser::active(): the constructor sets it and the destructor clears it only if it
// still points at the Parser being destroyed, so a later Parser stays reachable.
Parser* active_parser = nullptr;

// Message numbers of catalogue 129.
constexpr int kMsgSyntax = 1;         // statement, word, expected, line, column
constexpr int kMsgNotStatement = 2;   // word, procedure, statements, line, column
constexpr int kMsgGivenTwice = 3;     // statement, line
constexpr int kMsgDataSetUnusable = 9;  // option, data set name, line
constexpr int kMsgBadGrammar = 10;    // procedure or "?", what is wrong
constexpr int kMsgBadGlobals = 11;
constexpr int kMsgNoStep = 12;
constexpr int kMsgNotOption = 13;     // word, procedure, options, line, column
constexpr int kMsgNotOptionClose = 14;     // word, procedure, the option it is close to, options, position
constexpr int kMsgNotStatementClose = 15;  // word, procedure, the statement it is close to, statements, position
constexpr int kMsgStatementAsOption = 16;  // word, procedure, the statement, position
constexpr int kMsgSyntaxClose = 17;        // statement, word, the keyword it is close to, expected, position
constexpr int kMsgSyntaxTrace = 20;   // text
constexpr int kMsgSemanticTrace = 21; // text
constexpr int kMsgOptionTwice = 56;   // option, statement, the value used, position
constexpr int kMsgCsvExtension = 57;  // option, the name as written, the name without .csv, position
constexpr int kMsgDataSetOptions = 58;  // option, data set name, position

// "a", "a or b", "a, b or c".
std::string alternatives(const std::vector<std::string>& words) {
    std::string text;
    // Joins with ", " and puts " or " before the last word: {"A","B","C"} gives "" + "A", then ",
    // B", then " or C", so "A, B or C"; one word comes back as is and an empty list gives "".
    for (size_t i = 0; i < words.size(); ++i) text += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
    return text;
}

// A uint8_t is at most 0xff, so "0x" plus two hex digits and the terminator fit the 8-byte buffer;
// 10 gives "0x0a".
std::string hex_byte(uint8_t v) {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "0x%02x", v);
    return buffer;
}

// ---- services ----------------------------------------------------------------------------

int32_t svc_parse(StatementGrammar* grammar, ParseGlobals* globals, int32_t trace_flags, void*, int32_t, int32_t) {
    // The three trailing arguments are ignored; the call goes to the Parser of the active host.
    return Parser::active().parse(grammar, globals, trace_flags);
}

// A null list or one not given counts as empty, so callers may pass a list the statement left out.
int32_t svc_parse_list_count(HostParseList* list) { return list != nullptr && list->given ? list->count : 0; }

const char* svc_parse_list_item(HostParseList* list, int32_t i, int32_t* length) {
    // Valid indexes are 0 to count - 1. Outside that range, or for a null or not-given list, the
    // result is null and *length is 0. The length pointer itself is optional.
    const bool inside = list != nullptr && list->given && i >= 0 && i < list->count;
    if (length != nullptr) *length = inside ? list->lengths[i] : 0;
    return inside ? list->texts[i] : nullptr;
}

// The unnamed arguments are ignored. The status (0 or 1) comes from Parser::register_routine.
int32_t svc_callback_register(void* routine, void** handle, void*, uint32_t) {
    return Parser::active().register_routine(routine, handle);
}

// The argument is ignored. Parse later requires the globals to carry exactly these three constants
// (value_a, value_b, value_c).
intptr_t svc_parse_value_a(int32_t) { return kParseValueA; }
intptr_t svc_parse_value_b(int32_t) { return kParseValueB; }
intptr_t svc_parse_value_c(int32_t) { return kParseValueC; }

// Only counts calls for tests. It returns 0 and never writes the grammar pointer it is given.
int32_t svc_grammar_hook(int32_t, int32_t, int32_t, StatementGrammar**) {
    ++Parser::active().grammar_hook_calls;
    return 0;
}

// Service 31/121 marks the start of a statement (begins = true). Service 31/236 marks its end.
// Both return 0.
int32_t svc_parse_callback_a(void*, void* statement) {
    Parser::active().statement_event(true, statement);
    return 0;
}
int32_t svc_parse_callback_b(void*, void* statement) {
    Parser::active().statement_event(false, statement);
    return 0;
}

using ParserRoutine = int32_t (*)(void*, void*);

}  // namespace

ZOL_HOST_COMPONENT(Parser, 150);

// ---- messages --------------------------------------------------------------------------------

void parser_message(Host& host, int number, const std::vector<std::string>& inserts) {
    using Issue = void(int32_t, int32_t, ...);
    // The message routine comes from service table 30/70 and is variadic. Each call passes the
    // catalogue, the number and exactly six C strings.
    auto* issue = reinterpret_cast<Issue*>(host.tables().get(30, 70));
    // The pointers point into `inserts`, which outlives the call.
    std::vector<const char*> a;
    for (const std::string& s : inserts) a.push_back(s.c_str());
    // Pads to six with empty strings. Inserts past the sixth would be dropped, but the largest
    // call here has five.
    a.resize(6, "");
    issue(kParserCatalogue, number, a[0], a[1], a[2], a[3], a[4], a[5]);
}

// ---- the component ------------------------------------------------------------------------

Parser::Parser(Host& host) : host_(host) { active_parser = this; }

// Another Parser built later may already own the fallback pointer, and clearing it then would lose
// that one.
Parser::~Parser() {
    if (active_parser == this) active_parser = nullptr;
}

// Prefers the Parser registered on the active host, and falls back to the last one constructed.
Parser& Parser::active() {
    Parser* p = Host::active().find<Parser>();
    return p != nullptr ? *p : *active_parser;
}

// Table group and number pairs for each service; 0/76 is registration of the parser routines.
void Parser::install(ServiceTables& t) {
    t.set(31, 249, &svc_parse);
    t.set(31, 242, &svc_parse_list_count);
    t.set(31, 243, &svc_parse_list_item);
    t.set(0, 76, &svc_callback_register);
    t.set(30, 116, &svc_parse_value_a);
    t.set(30, 119, &svc_parse_value_b);
    t.set(30, 117, &svc_parse_value_c);
    t.set(31, 309, &svc_grammar_hook);
    t.set(31, 121, &svc_parse_callback_a);
    t.set(31, 236, &svc_parse_callback_b);
}

// Trace flags go back to 0, so statement_event traces nothing until a parse of this step sets
// them.
void Parser::begin_step(const StepBegin&) {
    parses_.clear();
    routines_.clear();
    routine_calls_ = 0;
    grammar_hook_calls = 0;
    trace_flags_ = 0;
}

// Frees the records, so the ParsedStatement pointer a parse left in ParseGlobals::parsed is valid
// only until the step ends.
void Parser::end_step(const StepEnd&) {
    parses_.clear();
    routines_.clear();
}

// Returns 1 for a null routine or handle and 0 otherwise. The handle is the address of the deque
// entry. push_back on a std::deque keeps references to existing entries valid, so earlier handles
// keep working.
int32_t Parser::register_routine(void* routine, void** handle) {
    if (routine == nullptr || handle == nullptr) return 1;
    routines_.push_back(routine);
    *handle = &routines_.back();
    return 0;
}

// Finds a routine by comparing the handle with each entry's address. A handle from a step whose
// routines were cleared, or any other pointer, gives null.
void* Parser::routine(void* handle) const {
    for (const void* const& entry : routines_)
        if (&entry == handle) return const_cast<void*>(entry);
    return nullptr;
}

void Parser::statement_event(bool begins, void* statement) {
    ++routine_calls_;
    if ((trace_flags_ & kParseTraceSyntax) == 0) return;
    const ProgramStep* step = host_.current_step();
    if (step == nullptr) return;
    for (const Statement& s : step->statements) {
        if (reinterpret_cast<const void*>(&s) != statement) continue;
        const std::string where = "the " + s.keyword() + " statement on line " + std::to_string(s.line);
        parser_message(host_, kMsgSyntaxTrace, {begins ? "reading " + where + "." : "end of " + where + "."});
    }
}

// Without globals there is nowhere to count, so the result is 1. The other failures go through
// fail().
int32_t Parser::parse(StatementGrammar* grammar, ParseGlobals* globals, int32_t trace_flags) {
    if (globals == nullptr) {
        parser_message(host_, kMsgBadGlobals, {});
        return 1;
    }
    // Increments the error count, saturating at INT16_MAX, and returns the new count.
    auto fail = [globals] {
        globals->errors = static_cast<int16_t>(std::min<int>(globals->errors + 1, INT16_MAX));
        return static_cast<int32_t>(globals->errors);
    };
    if (globals->value_a != kParseValueA || globals->value_b != kParseValueB || globals->value_c != kParseValueC) {
        parser_message(host_, kMsgBadGlobals, {});
        return fail();
    }
    const ProgramStep* step = host_.current_step();
    if (step == nullptr || step->statements.empty()) {
        parser_message(host_, kMsgNoStep, {});
        return fail();
    }
    Grammar g;
    std::string problem = grammar == nullptr ? "there is none" : read_grammar(*grammar, g);
    // Only evaluated when read_grammar reported no problem, which needs a non-null grammar. That
    // makes the grammar->routine_a access reachable only with a grammar.
    if (problem.empty() && (routine(grammar->routine_a) == nullptr || routine(grammar->routine_b) == nullptr))
        problem = "its parser routines are not registered";
    if (!problem.empty()) {
        parser_message(host_, kMsgBadGrammar, {step->procedure, problem});
        return fail();
    }
    // Stored before any statement is read, so statement_event, called through the routines, sees
    // this parse's trace flags.
    trace_flags_ = trace_flags;
    // Each parse gets its own records behind a unique_ptr, so their address survives parses_
    // growing. globals->parsed points into them, so a ParsedStatement is left even when a later
    // check fails.
    parses_.push_back(std::make_unique<ParseRecords>());
    ParseRecords& records = *parses_.back();
    records.statement.values = &records.values;
    globals->parsed = &records.statement;

    // The program reader could not read the step whole (its error is in the log): that is an
    // error of the step, and what was read of it is not parsed, so as to add no errors that
    // only follow from the missing text.
    if (step->unread) return fail();

    // Cast to ParserRoutine and called around each statement with the globals and the statement's
    // address as its handle.
    const auto before = reinterpret_cast<ParserRoutine>(routine(grammar->routine_a));
    const auto after = reinterpret_cast<ParserRoutine>(routine(grammar->routine_b));
    // A single reader serves the whole step, so its record of statements and options already given
    // carries from one statement to the next.
    StepParser reader(host_, *this, g, *globals, trace_flags, records);
    for (size_t i = 0; i < step->statements.size(); ++i) {
        void* handle = const_cast<Statement*>(&step->statements[i]);
        before(globals, handle);
        // Only the first statement is read as the PROC statement.
        reader.parse_statement(step->statements[i], i == 0);
        after(globals, handle);
    }
    // errors is not reset here, so the count includes any errors left in these globals before the
    // call.
    return globals->errors;
}

// ---- the interpreter: statements and options ---------------------------------------------------

StepParser::StepParser(Host& host, Parser& parser, const Grammar& grammar, ParseGlobals& globals, int32_t trace_flags,
                       ParseRecords& records)
    : host_(host),
      parser_(parser),
      g_(grammar),
      globals_(globals),
      trace_flags_(trace_flags),
      r_(records),
      data_sets_(host.find<DataSets>()),
      variable_cache_(2) {}

// Every error throws StatementFailed after it is reported and counted, which ends only this
// statement.
void StepParser::parse_statement(const Statement& statement, bool first) {
    statement_ = &statement;
    try {
        Cursor c(statement);
        if (first) {
            parse_proc_statement(c);
            return;
        }
        const Token& word = c.take();
        const uint16_t keyword = word.kind == TokenKind::name ? g_.keyword_of(word.text) : 0;
        const StatementEntry* entry = keyword != 0 ? g_.statement(keyword) : nullptr;
        // The list holds only non-PROC statements spelled by their principal keyword, so aliases
        // are not offered. statement_error throws, so the plain message is issued only when no
        // close word was found.
        if (entry == nullptr) {
            std::vector<std::string> list;
            for (const StatementEntry& s : g_.statements)
                if (s.form != kStmtProc && g_.keywords[s.keyword - 1].principal == s.keyword)
                    list.push_back(g_.spelling(s.keyword));
            const std::string& procedure = g_.spelling(g_.procedure);
            if (const std::string close = closest_word(word.text, list); !close.empty())
                statement_error(kMsgNotStatementClose, {word.text, procedure, close, alternatives(list)}, &word);
            statement_error(kMsgNotStatement, {word.text, procedure, alternatives(list)}, &word);
        }
        // Keyword numbers are 1-based; 0 means the word is not a keyword, which the check above
        // excludes.
        const uint16_t principal = g_.keywords[keyword - 1].principal;
        // Compared by principal keyword, so an alias after its principal is caught as the same
        // statement given twice.
        if (std::find(given_.begin(), given_.end(), principal) != given_.end())
            statement_error(kMsgGivenTwice, {upper_name(word.text)}, &word);
        given_.push_back(principal);
        syntax_trace(statement_label() + ": " + g_.spelling(keyword) + " statement.");
        if (entry->form == kStmtVarList)
            parse_variable_list(c, *entry);
        else
            parse_value_list(c, *entry);
    } catch (const StatementFailed&) {
        // reported and counted; the next statement is read
    }
}

// A missing word (null) is reported at the end of the statement, with ";" as what was found.
void StepParser::parse_proc_statement(Cursor& c) {
    c.take();  // PROC: the program reader starts every step with it
    const Token* name = c.peek();
    if (name == nullptr || name->kind != TokenKind::name || g_.keyword_of(name->text) != g_.procedure)
        syntax_error(name, g_.spelling(g_.procedure));
    c.take();
    while (!c.at_end()) parse_option(c);
}

// The caller's loop stops at the end, so peek is not null here. The first table with the keyword
// wins, checked in order: flags, data sets, numbers, keyword options, names.
void StepParser::parse_option(Cursor& c) {
    const Token& word = *c.peek();
    const uint16_t keyword = word.kind == TokenKind::name ? g_.keyword_of(word.text) : 0;
    if (take_bits(c, g_.flags, keyword, "option")) return;
    for (const DataSetEntry& d : g_.data_sets)
        if (d.keyword == keyword) return read_data_set(c, d);
    for (const NumberEntry& n : g_.numbers)
        if (n.keyword == keyword) return read_number(c, n);
    for (const KeywordOptionEntry& k : g_.keyword_options)
        if (k.keyword == keyword) return read_keyword_value(c, k);
    for (const NameEntry& n : g_.names)
        if (n.keyword == keyword) return read_name(c, n);
    // Not an option here: the message names it as written ("OUT=" when a value follows) and
    // every option the statement takes. A statement's name here most likely follows a PROC
    // statement that lacks its ';'; a word close to one option is most likely that option.
    const std::vector<std::string> words = g_.option_words();
    const std::string options = "one of " + alternatives(words);
    if (word.kind != TokenKind::name) syntax_error(&word, options);
    const Token* next = c.peek(1);
    // A name followed by "=" was meant as a valued option, and the message shows it as "OUT=".
    const bool valued = next != nullptr && next->kind == TokenKind::symbol && next->text == "=";
    const std::string written = upper_name(word.text) + (valued ? "=" : "");
    const std::string& procedure = g_.spelling(g_.procedure);
    // A statement's name without "=" most likely follows a PROC statement missing its ';'.
    if (!valued && keyword != 0 && g_.statement(keyword) != nullptr)
        statement_error(kMsgStatementAsOption, {written, procedure, g_.spelling(keyword)}, &word);
    if (const std::string close = closest_word(word.text, words); !close.empty())
        statement_error(kMsgNotOptionClose, {written, procedure, close, options}, &word);
    statement_error(kMsgNotOption, {written, procedure, options}, &word);
}

// Takes the option word, then requires "=" and takes it; the error reads, for example, "'=' after
// OUT".
void StepParser::expect_equals(Cursor& c, uint16_t option) {
    c.take();
    const Token* t = c.peek();
    if (t == nullptr || t->kind != TokenKind::symbol || t->text != "=")
        syntax_error(t, "'=' after " + g_.spelling(option));
    c.take();
}

// Reads `name` or `lib.member`, joined with a dot.
void StepParser::read_data_set(Cursor& c, const DataSetEntry& entry) {
    expect_equals(c, entry.keyword);
    const Token* first = c.peek();
    if (first == nullptr || first->kind != TokenKind::name) syntax_error(first, "a data set name");
    std::string name = c.take().text;
    if (is_symbol(c.peek(), ".")) {
        c.take();
        const Token* member = c.peek();
        if (member == nullptr || member->kind != TokenKind::name) syntax_error(member, "a member name after '.'");
        name += "." + c.take().text;
    }
    const std::string option = g_.spelling(entry.keyword);
    data_set_failed_[entry.slot] = true;  // until it opens: the lists of a refused name draw no error
    refuse_file_name(c, option, name, *first);
    // Data set options in parentheses are refused.
    if (is_symbol(c.peek(), "(")) statement_error(kMsgDataSetOptions, {option, name}, c.peek());
    syntax_trace(statement_label() + ": data set option " + option + "=" + name + ".");
    StatementDataSet* slot = data_set_slot(r_.values, entry.slot);
    // A data set given twice warns here, and the earlier handle of the slot is released before the
    // new name opens.
    given_again(entry.keyword, name, *first);
    if (slot->handle != nullptr && data_sets_ != nullptr) data_sets_->release(slot->handle);
    slot->handle = nullptr;
    HostDataSet* handle = nullptr;
    if (data_sets_ != nullptr)
        handle = entry.role == kRoleIn ? data_sets_->open_input(name) : data_sets_->open_output(name);
    // A null component and a failed open both land here. The error is counted but not thrown, so
    // the rest of the statement is still read and the slot stays null.
    if (handle == nullptr) {
        parser_message(host_, kMsgDataSetUnusable, {option, name, std::to_string(first->line)});
        count_error();
        return;
    }
    data_set_failed_[entry.slot] = false;
    slot->handle = handle;
    // The variable cache has two entries, so only slots 0 and 1 have one to clear.
    if (entry.slot < variable_cache_.size()) variable_cache_[entry.slot].clear();
    semantic_trace(option + "= " + data_sets_->full_name(handle) + (entry.role == kRoleIn ? " (input)." : " (output)."));
}

// A data set named as its file, `lib.member.csv` or `member.csv` where no library of that
// name is assigned, is refused with the name to write.
void StepParser::refuse_file_name(const Cursor& c, const std::string& option, const std::string& name,
                                  const Token& first) {
    // Covers two cases. First, `a.b` followed by ".csv" gives `a.b.csv` and suggests `a.b`.
    // Second, `x.csv`, read as library x with member csv, is refused suggesting `x` only when no
    // library X is assigned. When X is assigned, `x.csv` stands as its member.
    const Token* after = c.peek(1);
    if (is_symbol(c.peek(), ".") && after != nullptr && after->kind == TokenKind::name && same_name(after->text, "csv"))
        statement_error(kMsgCsvExtension, {option, name + "." + after->text, name}, &first);
    const size_t dot = name.find('.');
    if (dot != std::string::npos && same_name(name.substr(dot + 1), "csv") &&
        !host_.libraries().contains(upper_name(name.substr(0, dot))))
        statement_error(kMsgCsvExtension, {option, name, name.substr(0, dot)}, &first);
}

// A '-' is kept as a prefix and a '+' is dropped, which from_chars would not accept: tokens "-"
// and "2.5" give "-2.5". The whole text must parse and be finite; a partial parse, an out-of-range
// value or an infinity is a syntax error at the number token.
double StepParser::number_value(Cursor& c, const std::string& expected) {
    const Token* t = c.peek();
    std::string text;
    if (t != nullptr && t->kind == TokenKind::symbol && (t->text == "-" || t->text == "+")) {
        text = t->text == "-" ? "-" : "";
        c.take();
        t = c.peek();
    }
    if (t == nullptr || t->kind != TokenKind::number) syntax_error(t, expected);
    text += t->text;
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || stop != end || !std::isfinite(value)) syntax_error(t, expected);
    c.take();
    return value;
}

void StepParser::read_number(Cursor& c, const NumberEntry& entry) {
    expect_equals(c, entry.keyword);
    const std::string option = g_.spelling(entry.keyword);
    // Kept before the sign is taken, so a repeat warning points at the sign when there is one.
    const Token* at = c.peek();
    const double value = number_value(c, "a number after " + option + "=");
    char shortest[kShortestRoom];
    // The value as shortest_text writes it is what a repeat warning names.
    given_again(entry.keyword, std::string(shortest, shortest_text(value, shortest)), *at);
    StatementNumber* slot = number_slot(r_.values, entry.slot);
    slot->given = 1;
    slot->value = value;
    syntax_trace(statement_label() + ": number option " + option + ".");
    char text[40];
    // %.17g shows the stored double in full: 0.1 traces as 0.10000000000000001.
    std::snprintf(text, sizeof text, "%.17g", value);
    semantic_trace(option + "= " + text + ".");
}

void StepParser::read_keyword_value(Cursor& c, const KeywordOptionEntry& entry) {
    expect_equals(c, entry.keyword);
    const std::string option = g_.spelling(entry.keyword);
    const Token* t = c.peek();
    // A non-name token gives 0, which no value entry matches.
    const uint16_t keyword = t != nullptr && t->kind == TokenKind::name ? g_.keyword_of(t->text) : 0;
    const BitsEntry* value = nullptr;
    for (const BitsEntry& v : entry.values)
        if (keyword != 0 && v.keyword == keyword) value = &v;
    // Only principal spellings are listed and passed on, so a close word among them can be
    // suggested.
    if (value == nullptr) {
        std::vector<std::string> words;
        for (const BitsEntry& v : entry.values)
            if (g_.keywords[v.keyword - 1].principal == v.keyword) words.push_back(g_.spelling(v.keyword));
        syntax_error(t, alternatives(words) + " after " + option + "=", words);
    }
    const std::string& word = g_.spelling(keyword);
    // Runs before the bits are set, so bits of an earlier value of this option are cleared first.
    // Repeating the same value clears and then sets the same bits.
    given_again(entry.keyword, word, c.take(), value);
    syntax_trace(statement_label() + ": keyword option " + option + "=" + word + ".");
    // kNoSlot options only set bits.
    if (entry.slot != kNoSlot) {
        StatementKeyword* slot = keyword_slot(r_.values, entry.slot);
        slot->given = 1;
        // Blank-padded and truncated to the slot: "NORMAL" in 8 bytes is "NORMAL" plus two blanks.
        std::memset(slot->value, ' ', sizeof slot->value);
        std::memcpy(slot->value, word.data(), std::min(word.size(), sizeof slot->value));
        semantic_trace(option + "= '" + std::string(slot->value, sizeof slot->value) + "'.");
    }
    if (value->bits != 0) set_bits(value->byte, value->bits, keyword);
}

void StepParser::read_name(Cursor& c, const NameEntry& entry) {
    expect_equals(c, entry.keyword);
    const std::string option = g_.spelling(entry.keyword);
    const Token* t = c.peek();
    const std::string expected = "a name of at most " + std::to_string(entry.longest) + " characters after " + option + "=";
    // The length limit applies to the token's value field, not its text.
    if (t == nullptr || t->kind != TokenKind::name || t->value.size() > entry.longest) syntax_error(t, expected);
    // The slot points at the copy kept in the records, so the text lives as long as they do.
    const std::string& text = r_.texts.emplace_back(t->value);
    given_again(entry.keyword, text, c.take());
    StatementName* slot = name_slot(r_.values, entry.slot);
    slot->given = 1;
    slot->length = static_cast<int32_t>(text.size());
    slot->text = text.data();
    syntax_trace(statement_label() + ": name option " + option + ".");
    semantic_trace(option + "= '" + text + "'.");
}

// A value option: the statement keeps the value given last. When it gave the option before, a
// warning names the value used and the bits the earlier keyword value set are cleared, so
// that a later KERNEL= word counts rather than the one of the two the procedure looks at first.
void StepParser::given_again(uint16_t keyword, const std::string& value, const Token& at, const BitsEntry* bits) {
    // The first time, the principal and its bits are recorded without a message. On a repeat, the
    // earlier bits are cleared and replaced, and warning 56 is issued without counting an error or
    // throwing. Suppose an earlier KERNEL= value set 0x01 in byte 3: a second KERNEL= clears 0x01,
    // and then its own bits are set.
    const uint16_t principal = g_.keywords[keyword - 1].principal;
    auto earlier = std::find_if(options_given_.begin(), options_given_.end(),
                                [principal](const GivenOption& o) { return o.keyword == principal; });
    if (earlier == options_given_.end()) {
        options_given_.push_back({principal, bits});
        return;
    }
    if (earlier->bits != nullptr) {
        r_.statement.options[earlier->bits->byte] &= static_cast<uint8_t>(~earlier->bits->bits);
        semantic_trace("option byte " + std::to_string(earlier->bits->byte) + " &= ~" + hex_byte(earlier->bits->bits) +
                       " (" + g_.spelling(earlier->bits->keyword) + " given before).");
    }
    earlier->bits = bits;
    parser_message(host_, kMsgOptionTwice, {g_.spelling(principal) + "=", statement_label(), value, position(&at)});
}

// Bits are only ever added here; given_again is what clears them.
void StepParser::set_bits(uint8_t byte, uint8_t bits, uint16_t keyword) {
    r_.statement.options[byte] |= bits;
    semantic_trace("option byte " + std::to_string(byte) + " |= " + hex_byte(bits) + " (" + g_.spelling(keyword) + ").");
}

// A one-word option or form: when `keyword` has an entry among `entries`, its word is taken,
// traced as "<statement>: <what> <keyword>.", and its bits are set.
bool StepParser::take_bits(Cursor& c, const std::vector<BitsEntry>& entries, uint16_t keyword, const char* what) {
    // The word is taken only on a match. With no match the cursor is left alone for the other
    // option tables.
    for (const BitsEntry& f : entries) {
        if (f.keyword != keyword) continue;
        c.take();
        syntax_trace(statement_label() + ": " + what + " " + g_.spelling(keyword) + ".");
        set_bits(f.byte, f.bits, keyword);
        return true;
    }
    return false;
}

// ---- messages and traces ----------------------------------------------------------------------

std::string StepParser::statement_label() const {
    const std::string word = statement_->keyword();
    // Only the first statement of the step is labelled "PROC <procedure>", and it is matched by
    // address. Other statements use their keyword.
    if (word == "PROC" && statement_ == &host_.current_step()->statements.front())
        return "PROC " + g_.spelling(g_.procedure);
    return word;
}

// "Line L, column C." of a token, or of the end of the statement for null.
std::string StepParser::position(const Token* at) const {
    // Null means the end of the statement: the column just past the last token, so a one-character
    // token at column 10 gives column 11.
    if (at == nullptr) {
        const Token& last = statement_->tokens.back();
        return "Line " + std::to_string(last.line) + ", column " + std::to_string(last.column + last.text.size()) + ".";
    }
    return "Line " + std::to_string(at->line) + ", column " + std::to_string(at->column) + ".";
}

void StepParser::count_error() {
    // Saturates at INT16_MAX, like fail() in Parser::parse.
    globals_.errors = static_cast<int16_t>(std::min<int>(globals_.errors + 1, INT16_MAX));
}

void StepParser::syntax_error(const Token* at, const std::string& expected, const std::vector<std::string>& words) {
    // A close word is sought only for a name token, among `words`. A null token is shown as ";",
    // the end of the statement.
    const std::string close = at != nullptr && at->kind == TokenKind::name ? closest_word(at->text, words) : "";
    const std::string found = at != nullptr ? at->text : ";";
    if (close.empty()) {
        parser_message(host_, kMsgSyntax, {statement_label(), found, expected, position(at)});
    } else {
        parser_message(host_, kMsgSyntaxClose, {statement_label(), found, close, expected, position(at)});
    }
    count_error();
    // Always throws, so callers treat it as not returning.
    throw StatementFailed{};
}

void StepParser::statement_error(int number, const std::vector<std::string>& inserts, const Token* at) {
    std::vector<std::string> all = inserts;
    // The position is always the last insert.
    all.push_back(position(at));
    parser_message(host_, number, all);
    count_error();
    throw StatementFailed{};
}

void StepParser::syntax_trace(const std::string& text) {
    if (trace_flags_ & kParseTraceSyntax) parser_message(host_, kMsgSyntaxTrace, {text});
}

void StepParser::semantic_trace(const std::string& text) {
    // Every semantic line is prefixed with the statement label.
    if (trace_flags_ & kParseTraceSemantic) parser_message(host_, kMsgSemanticTrace, {statement_label() + ": " + text});
}

}  // namespace zol
