// Fuzz target: the program reader. Any bytes are read as a program; every statement's token
// chain (what host_stmt_tokens hands the module) is built and walked. Nothing may crash, hang
// or read outside the text, and every token must lie on a line of the text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "zol/program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const zol::Program program = zol::read_program(text);
    int lines = 1;
    for (const char c : text) lines += c == '\n';
    for (const zol::ProgramError& error : program.errors)
        if (error.line < 1 || error.line > lines) __builtin_trap();
    for (const zol::ProgramItem& item : program.items) {
        if (item.kind != zol::ProgramItem::Kind::step) continue;
        for (const zol::Statement& statement : item.step.statements) {
            for (const zol::Token& token : statement.tokens)
                if (token.line < 1 || token.line > lines) __builtin_trap();
            size_t chained = 0;
            for (const HostToken* t = statement.host_tokens(); t != nullptr; t = t->next) ++chained;
            if (chained != statement.tokens.size()) __builtin_trap();
        }
    }
    return 0;
}
