// The parser glue of the procedure: the parse globals with their DEBUG trace flags, the choice
// of grammar by the procedure name, and the call of the host's statement parser.
//
// txm_parse_globals_init and txm_parse_statements are the first two routines of the main
// routine (declared in driver/phases.h); txm_run_parser is their part.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// Messages of the parser glue (kParserCatalogue).
inline constexpr int32_t kMsgParserNotRegistered = 54;
inline constexpr int32_t kMsgNotProcStatement = 55;  // the invoking statement is not PROC

// Registers the two parser routines into the grammar when it lacks them, stores the invoking
// statement, and runs host_parse with the trace flags of the parse globals.
void txm_run_parser(StatementGrammar* grammar, void* argument);
