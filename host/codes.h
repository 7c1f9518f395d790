// The numbers the module and the host agree on outside the records: the message catalogues,
// the return codes a step ends with, and the METHOD= and METRIC= values. Each has its one home here; every
// layer uses these names (zol/ through host/zol_abi.h, which includes this header).
#pragma once

#include <cstdint>

// Message catalogues (messages/<number>.txt).
inline constexpr int32_t kTxmCatalogue = 190;           // the procedure's own; catalogue 0 of the text services
inline constexpr int32_t kParserCatalogue = 129;        // the parser glue
inline constexpr int32_t kMultivariateCatalogue = 193;  // multivariate tests and their tables
inline constexpr int32_t kMatrixCatalogue = 210;        // the matrix workspace
inline constexpr int32_t kEigCatalogue = 271;           // the eigenvalue routines' notes
inline constexpr int32_t kCanonicalCatalogue = 278;     // the canonical correlation table
inline constexpr int32_t kSelfTestCatalogue = 344;      // texts of the workspace's memory self-tests

// Return codes (host_step_rc keeps the highest; a positive one stops the step).
inline constexpr int32_t kRcWarning = 4;          // a warning: the step goes on
inline constexpr int32_t kRcBadData = 108;        // a BY group with unusable data or priors is skipped
inline constexpr int32_t kRcCanonicalFailed = 112;  // the canonical eigenproblem has no solution
inline constexpr int32_t kRcOutOfMemory = 116;    // a work array could not be had
inline constexpr int32_t kRcBadInput = 1008;      // an input the step cannot use
inline constexpr int32_t kRcRejected = 1012;      // the step is stopped: data out of BY order, a failed file, ...
inline constexpr int32_t kRcNoWorkspace = 1016;   // the host's memory is short
inline constexpr int32_t kRcPagingFailed = 1020;  // the matrix workspace's paging file failed
inline constexpr int32_t kRcConflict = 2000;      // conflicting options, or a request not available yet
inline constexpr int32_t kRcInvalidValue = 2001;  // an option value out of its range
inline constexpr int32_t kRcParseFailed = 3000;   // the statements could not be parsed, or the parse did not run
inline constexpr int32_t kRcEigenFailed = 9999;   // an eigenvalue routine failed where no caller can use its results

// METHOD= (ClassifyState::method): the normal-theory or the nonparametric criterion; none only
// for a word the grammar does not deliver.
enum class Method : int32_t { normal = 1, npar = -1, none = 0 };
// METRIC= (ClassifyState::metric): the distance of the nonparametric criterion and of the
// DISTANCE tables, by the first letter of its word.
enum class Metric : int32_t { full = 'F', diagonal = 'D', identity = 'I' };
