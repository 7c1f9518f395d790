// The class-level pass and the link between class nodes and class levels.
//
// txm_class_level_pass runs once, after the statement set-up and before the first BY group.
// It reads the whole of DATA= and
//   - collects the class levels: the sorted distinct formatted CLASS values over all BY
//     groups, in ClassifyState (nlevels, level_texts, level_table, level_posterior,
//     level_density, class_level_map), with the label widths of the class tables;
//   - for raw DATA=, writes one record per BY group to the raw-data utility file
//     (proc/raw_ufile.h): the group's frequency and weight sums, means, absolute means,
//     standard deviations and sortedness, or the reasons the group is unusable;
//   - lays out the classification output data sets with their per-level variables.
// A level that never occurs in some BY group keeps its entry, so the output data sets have
// one fixed set of per-level variables.
//
// After each group's data pass, txm_link_class_levels gives every class node its level name
// and the group its class-value texts and level map.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

// Results of the reader of one BY group of raw DATA=.
inline constexpr int32_t kGroupSummaryWritten = 0;
inline constexpr int32_t kGroupUnusable = 1;     // the record says why; the pass goes on
inline constexpr int32_t kGroupPassStopped = 2;  // out of memory or the file failed: the run ends

// 0 to go on; 1 ends the run (out of memory, return code 116, or the raw-data file failed,
// return code 1012). Bad data in a group never ends the run: the group is marked unusable.
int32_t txm_class_level_pass();

// Collects the levels of one BY group of a TYPE= data set from its rows of statistics.
// 0, or 1 when a level node could not be had (out of memory, return code 116).
int32_t txm_type_group_levels(HostSet** set, HostPool* node_pool, int32_t node_size, int32_t key_offset);

// 0, or 1 when the group's arrays could not be had (out of memory, return code 116).
int32_t txm_link_class_levels();

// The bound _TYPE_ value of the current row (ProcState::typevar_value) upper-cased in place.
void txm_upcase_type_value();

// 1 when the current observation's CLASS value is missing: a NaN (an infinity is a value),
// or a character value of blanks only.
int32_t txm_class_missing();
// The same for the raw CLASS value at `raw` (a double, or the characters), as a block holds it.
int32_t txm_class_value_missing(const uint8_t* raw);
