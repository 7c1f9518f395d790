// Module globals: the host context and the values cached by the module entry.
// All are zero at load; `vov_main` sets them, every later routine reads them.
#pragma once

#include "host/zol_abi.h"

extern HostContext* host_context;   // the host's context record
extern uint32_t module_handle;      // second argument of vov_main, passed back on registration
extern uint32_t host_start_word;    // copied by mod_start; read by nothing afterwards
extern HostRuntime* host_runtime;   // named pools and floating-point exceptions
