// The program reader: turns the text of a zol program into statements and steps.
//
// A statement ends with ';'. Between tokens, blanks and /* ... */ comments are skipped;
// '...' and "..." are texts (a doubled quote stands for one); names are letters, digits and
// '_' not starting with a digit, compared without regard to case, or name literals: a text
// followed at once by n or N ('Solar.R'n), whose value is the name, for names that hold other
// characters (VALIDVARNAME=ANY). A step is a PROC statement
// and the statements after it, ended by RUN;, QUIT;, the next PROC statement or the end of the
// program. A program file may start with a UTF-8 byte-order mark, which is skipped. LIBNAME
// name 'directory'; and OPTIONS NAME=VALUE ...; are global statements: they
// take effect where they stand, also inside a step (before the step runs). Anything else
// outside a step is an error; a DATA or SET statement there is said to start a DATA step,
// which this host does not have, and the statements up to its RUN are dropped with it.
// Statements keep their tokens, so that the host can hand them to the module
// (host_stmt_current, host_stmt_tokens) and to the statement parser.
//
// A text that ends inside something the reader cannot finish (a quote or a comment left open,
// a last statement with no ';') is reported, and the step open at that point is marked: the
// statement parser counts that as an error of the step, which then stops before it reads any
// data and replaces no data set. Only a last RUN or QUIT that lacks nothing but its ';' still
// ends its step as written, with a warning.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "host/zol_abi.h"
#include "zol/host_messages.h"

namespace zol {

enum class TokenKind {
    name,    // letters, digits, '_'; or a name literal 'x y'n (its value is the name)
    number,  // 12, 0.5, .5, 1e-8
    text,    // a quoted text
    symbol,  // any other single character: = ( ) . , - * / ...
};

struct Token {
    TokenKind kind;
    std::string text;   // as written (a quoted text with its quotes)
    std::string value;  // a quoted text or name literal without its quotes; otherwise the same as text
    int line;           // 1-based line of the token's first character
    int column;         // 1-based column
};

struct Statement {
    std::vector<Token> tokens;  // never empty
    int line = 0;               // line of the first token
    bool complete = true;       // false: the text ended inside it; it is never run or parsed

    Statement() = default;
    Statement(const Statement& other) : tokens(other.tokens), line(other.line), complete(other.complete) {}
    Statement& operator=(const Statement& other);

    // The first token in upper case ("PROC", "RUN", "VAR"...).
    std::string keyword() const;
    // The tokens as a HostToken chain (built on first use; stays valid with the statement).
    HostToken* host_tokens() const;

private:
    mutable std::vector<HostToken> chain_;
};

// Whether a statement of that first word (upper case) ends a step: RUN and QUIT.
bool ends_step(std::string_view keyword);

// A PROC step: statements[0] is the PROC statement.
struct ProgramStep {
    std::string procedure;             // upper case: TAXOMAP, VICINOUS, ...
    std::vector<Statement> statements;
    int line = 0;                      // line of the PROC statement
    bool unread = false;               // the text ended inside this step in what could not be read
};

struct LibraryAssignment {
    std::string name;       // upper case
    std::string directory;
};

struct OptionSetting {
    std::string name;   // upper case
    std::string value;  // a quoted value without its quotes
};

struct ProgramItem {
    enum class Kind { step, libname, options };
    Kind kind;
    int line;
    ProgramStep step;                     // Kind::step
    LibraryAssignment library;            // Kind::libname
    std::vector<OptionSetting> options;   // Kind::options
};

struct ProgramError {
    int line;
    HostError error;  // what is wrong, without the line (the first insert of its message)
};

struct Program {
    std::vector<ProgramItem> items;   // in the order they take effect
    std::vector<ProgramError> errors; // statements that were skipped, unterminated texts...
};

// A library name: 1 to 8 letters, digits or '_', not starting with a digit.
bool valid_library_name(std::string_view name);

// Reads a program from its text.
Program read_program(std::string_view text);

// Reads the statements of a text into token lists (no step structure); for tests and tools.
std::vector<Statement> read_statements(std::string_view text, std::vector<ProgramError>* errors);

}  // namespace zol
