// The phase routines of the procedure: everything the main routine runs, in the order it
// runs them. A phase returns 0 to go on and a positive value to stop: a statement phase that
// stops ends the run, a per-group phase ends its BY group, a pass step ends the passes of
// its group. Phases take their inputs from the procedure's records (proc/procstate.h);
// the few arguments are what the main routine hands them explicitly.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"
#include "proc/records.h"  // the pass codes

// ---- set-up and statement phases ----
void txm_parse_globals_init();               // parse globals, host set-up queries, DEBUG
int32_t txm_parse_statements();              // parse with the grammar of the procedure name
int32_t txm_interpret_proc_statement();      // PROC statement, DATA=, matrix workspace
int32_t txm_resolve_options();               // option conflicts and defaults
int32_t txm_setup_testdata_outstat();        // TESTDATA=, OUTSTAT=; 1 also when nothing to do
int32_t txm_class_level_pass();              // class levels and per-group raw-data summaries

// ---- per BY group ----
int32_t txm_data_pass();                     // the data pass for the DATA= TYPE
int32_t txm_link_class_levels();             // class nodes to class levels
int32_t txm_prior_probabilities();
int32_t txm_sscp_tables(HostDataSet* outstat_set, HostDef* outstat_layout);
int32_t txm_cov_tables(HostDataSet* outstat_set, HostDef* outstat_layout, int32_t pool_code);
int32_t txm_corr_tables(HostDataSet* outstat_set, HostDef* outstat_layout);  // result not tested
int32_t txm_simple_stats_table();                                           // result not tested
int32_t txm_std_means_tables(HostDataSet* outstat_set, HostDef* outstat_layout);
int32_t txm_log_determinants();
int32_t txm_cov_homogeneity_test();          // decides pooled or not; result not tested
int32_t txm_class_distances();
int32_t txm_anova_table();                   // result not tested
int32_t txm_canonical_eigen();
int32_t txm_manova_table();
int32_t txm_canonical_tables();
int32_t txm_duzurodinant_functions();        // METHOD=NORMAL criterion
int32_t txm_npar_build_pooled();             // METHOD=NPAR criterion, POOL=YES
int32_t txm_npar_build_by_class();           // METHOD=NPAR criterion, other POOL codes
void txm_npar_release();                     // frees the nonparametric structures of the group
// OUT= under NOCLASSIFY: input variables and canonical scores; result not tested.
int32_t txm_write_out_noclassify(HostDataSet* data_set, HostDataSet* out_set, HostBindSet* data_reader,
                                 HostDef* out_layout);

// ---- per classification pass: input data set and pass code ----
int32_t txm_classify_begin(HostDataSet* data_set, char pass_code);
int32_t txm_classify_observations(HostDataSet* data_set, char pass_code);
int32_t txm_classify_end(HostDataSet* data_set, char pass_code);
int32_t txm_error_count_tables(HostDataSet* data_set, char pass_code);
int32_t txm_posterior_error_tables(HostDataSet* data_set, char pass_code);
