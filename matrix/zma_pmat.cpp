// Debug print of a matrix of the workspace on the listing (zmapmat).
#include "matrix/zma_internal.h"

int zmapmat(int32_t number, const char* caption) {
    (void)number;
    (void)caption;
    return 0;
}
