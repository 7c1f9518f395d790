// Module globals, zero at load and set by vov_main.
#include "host/globals.h"

HostContext* host_context = nullptr;
uint32_t module_handle = 0;
uint32_t host_start_word = 0;
HostRuntime* host_runtime = nullptr;
