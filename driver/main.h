// The procedure's main routine, and the table through which it reaches its phases.
//
// txm_main runs one procedure step: it sets up the records, runs the statement phases, loops
// over the BY groups of DATA= (data pass, statistics, criterion, classification passes,
// clean-up) and hands the return code to the host.
//
// Every phase routine and matrix-workspace call that txm_main makes goes through
// `txm_routines`, a table of function pointers that starts out holding the routines of
// driver/phases.h and matrix/zma.h. Production code never changes it. Tests replace single
// entries to inject phase results and observe the control flow, and put the table back
// afterwards (copy it before, assign it after).
#pragma once

#include <cstdint>

#include "driver/phases.h"
#include "matrix/zma.h"

void txm_main();

// One entry per routine, its pointer type taken from the routine's own declaration, so that the
// table cannot hold a routine of another type than the one the main routine calls.
struct TxmRoutines {
    // set-up and statement phases
    decltype(&txm_parse_globals_init) parse_globals_init;
    decltype(&txm_parse_statements) parse_statements;
    decltype(&txm_interpret_proc_statement) interpret_proc_statement;
    decltype(&txm_resolve_options) resolve_options;
    decltype(&txm_setup_testdata_outstat) setup_testdata_outstat;
    decltype(&txm_class_level_pass) class_level_pass;
    // per BY group
    decltype(&txm_data_pass) data_pass;
    decltype(&txm_link_class_levels) link_class_levels;
    decltype(&txm_prior_probabilities) prior_probabilities;
    decltype(&txm_sscp_tables) sscp_tables;
    decltype(&txm_cov_tables) cov_tables;
    decltype(&txm_corr_tables) corr_tables;
    decltype(&txm_simple_stats_table) simple_stats_table;
    decltype(&txm_std_means_tables) std_means_tables;
    decltype(&txm_log_determinants) log_determinants;
    decltype(&txm_cov_homogeneity_test) cov_homogeneity_test;
    decltype(&txm_class_distances) class_distances;
    decltype(&txm_anova_table) anova_table;
    decltype(&txm_canonical_eigen) canonical_eigen;
    decltype(&txm_manova_table) manova_table;
    decltype(&txm_canonical_tables) canonical_tables;
    decltype(&txm_duzurodinant_functions) duzurodinant_functions;
    decltype(&txm_npar_build_pooled) npar_build_pooled;
    decltype(&txm_npar_build_by_class) npar_build_by_class;
    decltype(&txm_npar_release) npar_release;
    decltype(&txm_write_out_noclassify) write_out_noclassify;
    // per classification pass
    decltype(&txm_classify_begin) classify_begin;
    decltype(&txm_classify_observations) classify_observations;
    decltype(&txm_classify_end) classify_end;
    decltype(&txm_error_count_tables) error_count_tables;
    decltype(&txm_posterior_error_tables) posterior_error_tables;
    // matrix workspace
    decltype(&::zmarset) zmarset;
    decltype(&::zmakeyl) zmakeyl;
    decltype(&::zmaend) zmaend;
};

extern TxmRoutines txm_routines;
