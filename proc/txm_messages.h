// Numbers of the procedure's messages in its own catalogue (kTxmCatalogue), for the messages
// that more than one source file issues.
#pragma once

#include <cstdint>

inline constexpr int32_t kMsgPooledIncomplete = 75;      // (TYPE)
inline constexpr int32_t kMsgClassAsymmetric = 147;      // (TYPE, class)
inline constexpr int32_t kMsgPooledAsymmetric = 148;     // (TYPE)
inline constexpr int32_t kMsgUnknownType = 155;
inline constexpr int32_t kMsgIgnoredWithType = 162;
inline constexpr int32_t kMsgClassWeightTooSmall = 178;  // (class)
inline constexpr int32_t kMsgClassConstant = 179;        // (class)
inline constexpr int32_t kMsgClassDfPoolNo = 180;        // (class)
inline constexpr int32_t kMsgClassDfPoolTest = 181;      // (class)
inline constexpr int32_t kMsgClassDfPoolYes = 224;       // (class)
inline constexpr int32_t kMsgPooledDf = 183;
inline constexpr int32_t kMsgBetweenZero = 185;
inline constexpr int32_t kMsgRowMissing = 189;           // (row name, class)
inline constexpr int32_t kMsgNegativeStd = 191;          // (variable, class)
inline constexpr int32_t kMsgPooledStdMissing = 195;
inline constexpr int32_t kMsgNegativePooledStd = 197;    // (variable)
inline constexpr int32_t kMsgPriorsMissing = 209;        // (TYPE)
inline constexpr int32_t kMsgIgnoredWith = 212;
inline constexpr int32_t kMsgClassIncomplete = 296;      // (TYPE, class)
inline constexpr int32_t kMsgPriorsUnusable = 312;       // the priors do not sum to a positive number
inline constexpr int32_t kMsgOwnNeighbour = 146;         // K=1: each observation is its own nearest neighbour
inline constexpr int32_t kMsgSearchTreeFailed = 350;     // a kd-tree cannot be created, built or searched
inline constexpr int32_t kMsgCrossvalidateK1 = 355;      // follows 146: how to cross-validate instead
