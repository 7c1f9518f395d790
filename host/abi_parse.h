// Parser records shared by the module and the host: the parse globals, the statement
// grammar and the parsed statement with its values. Included by host/zol_abi.h.
#pragma once

#include <cstdint>

extern "C" {

struct ParseGlobals;
struct StatementGrammar;
struct ParsedStatement;
struct StatementValues;
struct HostParseList;  // a value list of the parsed statement (the PRIORS list)

}  // extern "C"
