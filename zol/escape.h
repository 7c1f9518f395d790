// Values written into the listing and the log: a value (a class level, a BY value, a name under
// VALIDVARNAME=ANY) may hold any bytes, and a control character among them could start a line
// of its own there (forging a message) or act on the terminal that shows it. The places that
// insert values into those texts write them through escape_controls, which shows every control
// character as \n, \t or \xHH: the C0 controls (below 0x20), DEL (0x7F) and the C1 controls
// U+0080 to U+009F (UTF-8 C2 80 to C2 9F, shown by their code point). Every other byte stays as
// it is, so a text without controls comes back unchanged. Data sets keep their values as read.
#pragma once

#include <string>
#include <string_view>

namespace zol {

// Appends `text` to `out` with its control characters escaped.
void append_escaped(std::string& out, std::string_view text);

// `text` with its control characters escaped.
std::string escape_controls(std::string_view text);

}  // namespace zol
