// The data pass of a BY group, as the main routine calls it once per group: it sets the
// group's POOL flags, runs the reader for the DATA= TYPE (the raw-data pass for raw data,
// proc/stat_readers.h for SSCP, CSSCP, COV and CORR, proc/calib_readers.h for LINEAR, QUAD,
// MIXED and DISCAL), checks a raw pooled matrix for negative variances (proc/sscp_pass.h), and
// prepares what the later phases need: the number of canonical variables kept (not for
// calibration data) and, for test data read whole in every group, the BY values that TESTOUT=
// and TESTOUTD= carry.
#pragma once

#include <cstdint>

// 0 to go on; 1 ends the BY group (the return code has been raised).
int32_t txm_data_pass();
