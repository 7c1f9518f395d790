// The statement parser of the host: host_parse 31/249, a generic interpreter of the grammar
// tables a module supplies (format 19, host/abi_parse.h), the list services
// host_parse_list_count 31/242 and host_parse_list_item 31/243, the registration of parser
// routines host_callback_register 0/76, the set-up values host_parse_value_a/b/c 30/116,
// 30/119, 30/117, the two parser routines' services 31/121 and 31/236 and the grammar hook
// 31/309. One Parser component per zol::Host (registered, order 150, after the data sets).
//
// host_parse reads every statement of the current step: the PROC statement with its options,
// then each statement of the grammar. It leaves one ParsedStatement in the parse globals (also
// after errors) with:
//   - option bits;
//   - keyword values as the principal keyword's first 8 characters, upper case, blank padded
//     (a value must be one of the option's words, written whole);
//   - numbers (an optional sign, then a number);
//   - data set handles from the data sets component (input or output, lib.member or member);
//   - variable lists resolved to 1-based variable numbers of DATA= (TESTCLASS, TESTID and
//     TESTFREQ of TESTDATA=); a BY list also goes to DATA= as its BY variables; a statement
//     the grammar keeps without its data set (kStmtKeptWithoutData), when that data set is not
//     given, counts its names with every number 0;
//   - the value list of PRIORS: level texts (quotes removed) and one probability each.
// An error issues a message of catalogue 129 with the statement, the word and what was
// expected, counts in ParseGlobals::errors, and skips the rest of that statement. Where a
// likely cause is plain, the message names it: a data set named by its file (`a.csv`), data
// set options in parentheses, RUN or a statement's name read as a variable (a ';' missing).
// An option with a value given twice keeps the value given last, with a warning (no error);
// the bits the earlier keyword value set are cleared, so that a later KERNEL= word holds. The
// records live until the step ends.
//
// The registered parser routines are called around every statement: the first before it is
// read, the second after, each with (ParseGlobals*, the statement's HostStatement handle); their
// services write the syntax-trace lines of the statement's start and end. Trace flags of
// host_parse: 2 (syntax) traces each word read, 1 (semantic) each value stored, as NOTE lines
// 129-20 and 129-21.
//
// host_parse_list_item(list, i, &length) takes i from 0 to count - 1 and gives null (length 0)
// outside that range.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "zol/host.h"

namespace zol {

struct ParseRecords;

class Parser : public Component {
public:
    explicit Parser(Host& host);
    ~Parser() override;
    const char* name() const override { return "statement parser"; }
    void install(ServiceTables& tables) override;
    void begin_step(const StepBegin&) override;
    void end_step(const StepEnd&) override;

    // Service bodies.
    static Parser& active();
    int32_t parse(StatementGrammar* grammar, ParseGlobals* globals, int32_t trace_flags);
    int32_t register_routine(void* routine, void** handle);
    void* routine(void* handle) const;  // the routine behind a registered handle, or null
    void statement_event(bool begins, void* statement);
    int32_t trace_flags() const { return trace_flags_; }

    // For tests: how often the parser routines ran in this step.
    int routine_calls() const { return routine_calls_; }
    int grammar_hook_calls = 0;

private:
    Host& host_;
    std::vector<std::unique_ptr<ParseRecords>> parses_;  // the records of this step's parses
    std::deque<void*> routines_;  // routines registered in this step; a handle is an entry's address
    int32_t trace_flags_ = 0;
    int routine_calls_ = 0;
};

}  // namespace zol
