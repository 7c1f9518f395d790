// The listings' texts of a classification pass (classify/classify_obs.cpp): what an observation
// shows on a line of the posterior listing. Per decided observation, when the pass lists any,
// txm_listing_texts fills ClassifyPass's From and Into texts and its marker and says whether
// the observation is misclassified; txm_list_observation then adds its line to the Posteriors
// table when the listing mode asks for it (opening the table before the first one). Neither
// allocates; both read the pass's fixed settings and the observation's bound values.
#pragma once

#include <cstdint>

#include "host/zol_abi.h"

struct ClassNode;
struct TestClassEntry;

// The kind of a decision: into a class, into Other, or into Other by a tie.
enum DecisionKind : char { kIntoClass = ' ', kIntoOther = 'o', kIntoTie = 't' };

// What the pass knows about the observation's actual class.
struct Actual {
    ClassNode* node;        // passes 'R' and 'X': its class node, or null
    int32_t index;          // passes 'R' and 'X': its class index, or r (the extra row)
    bool test_missing;      // test data with TESTCLASS: the test class is missing
    TestClassEntry* entry;  // test data with a known test class
};

// The listing texts and marker of the observation decided into index k (c for Other) with
// `kind` (DecisionKind); whether it is misclassified.
bool txm_listing_texts(char pass_code, const Actual& actual, int32_t k, char kind);

// A line of the posterior listing of the pass over `data_set`, when the listing mode asks for
// this observation (list mode 1: the misclassified ones; test_misclassified for test data).
void txm_list_observation(HostDataSet* data_set, char pass_code, const Actual& actual, int32_t k,
                          bool test_misclassified);
