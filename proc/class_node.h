// The class node: the accumulator of one class level of the current BY group. Nodes come
// from the group's class-node pool and live first in a host ordered set keyed by the
// formatted class value, then (after host_set_to_list) in a list in key order; the head is
// ProcState::class_list. The raw-data pass and the TYPE= readers create them with
// txm_class_node_new, the statistics add priors, log determinants and constants, and the
// classifiers read them. The main routine releases their matrices and deletes the node
// pool at the end of every BY group; txm_class_node_free gives back a single node (the
// spare of a pass, a node dropped from the list).
//
// Everything the records of a node hold is in the units the data pass stored (for raw data
// the standardized units of ProcState::standardized).
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

struct ClassNode {
    ClassNode* next;        // next node: a link of the host ordered set, then of the list
    uintptr_t set_word1;    // used by the host ordered set (native width: it may hold a link)
    uintptr_t set_word2;    // used by the host ordered set
    char* raw_value;        // class_len bytes: raw value of a character CLASS variable
    double* sums;           // p doubles: weighted sums of the class's standardized values
    double* means;          // p doubles: class means
    double* stds;           // p doubles: class standard deviations in stored units
    double* linear_coef;    // p doubles: linear-function coefficients (LINEAR/MIXED input)
    double freq_sum;        // n_c, sum of frequencies
    double freq_df;         // n_c - 1
    double weight_sum;      // W_c, sum of weights
    double num_value;       // raw value of a numeric CLASS variable; missing until set
    double log_det;         // log determinant of the class covariance
    double prior;           // prior probability
    double log_prior;       // log of the prior
    double linear_const;    // constant of the linear function (LINEAR/MIXED input)
    double log_norm_const;  // log normalising constant
    int32_t obs_count;      // number of used observations (saturates at 2147483647)
    int32_t class_index;    // 0-based index of the class in the group (list order)
    int32_t cov_rank;       // rank of the class covariance; asymmetry flag (0/-1) while a TYPE= reader stores rows
    int32_t matrix_kind;    // what cssp_matrix holds: 4 SSCP, 3 CSSCP, 2 COV, 1 CORR; 0 while filling
    int32_t inv_matrix;     // matrix number of the class inverse (only when POOL is not YES)
    int32_t cssp_matrix;    // matrix number of the class matrix (packed symmetric)
    int32_t accum_state;    // raw-data pass: 0 not accumulated, 1 accumulating (bolted), 2 finished
    int32_t block_slot;     // raw-data pass: its place among the classes of the open row block (if that place holds it)
    char level_name[kNameWidth];    // the level name, blank padded
    // The formatted class value (class_fmt_width characters, the key of the set) follows the
    // fixed part, at ProcState::node_key_offset.
};

// Position of the formatted class value within a node; the set-up stores it in
// ProcState::node_key_offset.
inline constexpr int32_t kClassNodeKeyOffset = static_cast<int32_t>(sizeof(ClassNode));

inline char* class_node_key(ClassNode* node) { return reinterpret_cast<char*>(node) + kClassNodeKeyOffset; }

// A new node from the class-node pool: blank key, zero sums, num_value missing, its class
// matrix (a zero matrix shaped like the total SSCP) and, unless POOL=YES, the number of its
// inverse. Null after host_mem_shortage when memory is short; the partly built node stays in
// the pool.
ClassNode* txm_class_node_new();

// Gives a node's vectors and the node back to the class-node pool and releases its matrices.
void txm_class_node_free(ClassNode* node);

// ---- the class value of a node in messages and tables ----
// The formatted value of a class node (class_fmt_width characters).
const char* txm_class_key(const ClassNode* node);
// The class value left-justified in ProcState::level_work, NUL-ended; its length in *length.
const char* txm_class_insert(const ClassNode* node, int32_t* length);
// The significant part of the formatted value: class_text_width characters from
// class_lead_blanks; *stripped gets its length without trailing blanks.
const char* txm_class_text(const ClassNode* node, int32_t* stripped);
