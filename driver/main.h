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

#include "host/zol_abi.h"

void txm_main();

struct TxmRoutines {
    // set-up and statement phases
    void (*parse_globals_init)();
    int32_t (*parse_statements)();
    int32_t (*interpret_proc_statement)();
    int32_t (*resolve_options)();
    int32_t (*setup_testdata_outstat)();
    int32_t (*class_level_pass)();
    // per BY group
    int32_t (*data_pass)();
    int32_t (*link_class_levels)();
    int32_t (*prior_probabilities)();
    int32_t (*sscp_tables)(HostDataSet* outstat_set, HostDef* outstat_layout);
    int32_t (*cov_tables)(HostDataSet* outstat_set, HostDef* outstat_layout, int32_t pool_code);
    int32_t (*corr_tables)(HostDataSet* outstat_set, HostDef* outstat_layout);
    int32_t (*simple_stats_table)();
    int32_t (*std_means_tables)(HostDataSet* outstat_set, HostDef* outstat_layout);
    int32_t (*log_determinants)();
    int32_t (*cov_homogeneity_test)();
    int32_t (*class_distances)();
    int32_t (*anova_table)();
    int32_t (*canonical_eigen)();
    int32_t (*manova_table)();
    int32_t (*canonical_tables)();
    int32_t (*duzurodinant_functions)();
    int32_t (*npar_build_pooled)();
    int32_t (*npar_build_by_class)();
    void (*npar_release)();
    int32_t (*write_out_noclassify)(HostDataSet* data_set, HostDataSet* out_set, HostBindSet* data_reader,
                                    HostDef* out_layout);
    // per classification pass
    int32_t (*classify_begin)(HostDataSet* data_set, char pass_code);
    int32_t (*classify_observations)(HostDataSet* data_set, char pass_code);
    int32_t (*classify_end)(HostDataSet* data_set, char pass_code);
    int32_t (*error_count_tables)(HostDataSet* data_set, char pass_code);
    int32_t (*posterior_error_tables)(HostDataSet* data_set, char pass_code);
    // matrix workspace
    void (*zmarset)(int32_t flag);
    int (*zmakeyl)(char key, int32_t count, ...);
    void (*zmaend)();
};

extern TxmRoutines txm_routines;
