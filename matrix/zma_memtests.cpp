// The matrix package's memory self-tests: debugging aids that exercise the host's memory
// services under the "zmamemtest1" .. "zmamemtest21" switches and log what they get. zmainit
// runs them when it traces. They are built only with the ZOL_MEMORY_SELFTESTS option.
#include "host/rt_text.h"
#include "matrix/zma_internal.h"

#if !defined(ZMA_MEMORY_SELFTESTS)

void zma_memtests() {}

#else
#error "memory self-tests are not built yet"
#endif
