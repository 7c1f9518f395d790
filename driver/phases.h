// The phase routines of the procedure: everything the main routine runs. A phase returns 0 to
// go on and a positive value to stop: a statement phase that stops ends the run, a per-group
// phase ends its BY group, a pass step ends the passes of its group. Phases take their inputs
// from the procedure's records (proc/procstate.h); the few arguments are what the main routine
// hands them explicitly.
//
// Each phase is declared once, in the header of the unit that defines it, and that unit
// includes its header, so that a declaration and its definition that differed (a return type,
// which is no part of a function's linked name) would not compile. This header gathers them
// for the main routine, whose routine table (driver/main.h) takes its pointer types from the
// same declarations. Only the driver's own statement phases are declared here, and their
// units include this header.
//
// In the order the main routine runs them:
//   set-up and statements  txm_parse_globals_init, txm_parse_statements (below),
//                          txm_interpret_proc_statement (proc/proc_statement.h),
//                          txm_resolve_options (below), txm_setup_testdata_outstat
//                          (proc/testdata_outstat.h), txm_class_level_pass (proc/class_levels.h)
//   per BY group           txm_data_pass (proc/data_pass.h), txm_link_class_levels,
//                          txm_prior_probabilities (analysis/priors.h), the statistics tables
//                          and tests (analysis/), txm_duzurodinant_functions, the
//                          nonparametric stores (classify/npar_store.h), txm_write_out_noclassify
//                          (proc/layouts.h)
//   per classification pass txm_classify_begin, txm_classify_end (classify/passes.h),
//                          txm_classify_observations (classify/classify_obs.h),
//                          txm_error_count_tables (classify/summary.h),
//                          txm_posterior_error_tables (classify/posterr.h)
#pragma once

#include <cstdint>

#include "analysis/canonical.h"
#include "analysis/corr_tables.h"
#include "analysis/cov_tables.h"
#include "analysis/distances.h"
#include "analysis/duzurodinant_functions.h"
#include "analysis/homogeneity.h"
#include "analysis/logdet.h"
#include "analysis/priors.h"
#include "analysis/simple_stats.h"
#include "analysis/sscp_tables.h"
#include "analysis/univariate.h"
#include "classify/classify_obs.h"
#include "classify/npar_store.h"
#include "classify/passes.h"
#include "classify/posterr.h"
#include "classify/summary.h"
#include "host/zol_abi.h"
#include "proc/class_levels.h"
#include "proc/data_pass.h"
#include "proc/layouts.h"
#include "proc/proc_statement.h"
#include "proc/records.h"  // the pass codes
#include "proc/testdata_outstat.h"

// ---- the driver's statement phases ----
void txm_parse_globals_init();               // parse globals, host set-up queries, DEBUG (driver/parse.cpp)
int32_t txm_parse_statements();              // parse with the grammar of the procedure name (driver/parse.cpp)
int32_t txm_resolve_options();               // option conflicts and defaults (driver/options.cpp)
