// Limits of the double and long double arithmetic and the fixed constants of the numeric code,
// each with one definition that every floor above the host may include.
#pragma once

#include <cstdint>

// The largest double and the log of it.
inline constexpr double kMaxDouble = 1.7976931348623157e308;
inline constexpr double kLogMaxDouble = 709.782712893384;

// The smallest normal double.
inline constexpr double kSmallestNormal = 2.225073858507202e-308;

// 2^-53: half the spacing of doubles at 1, the relative precision of a double.
inline constexpr double kEpsHalf = 1.110223024625157e-16;

// log sqrt(2 pi), log 2 and log pi in long double.
inline constexpr long double kLnSqrt2Pi = 0.91893853320467274178032973640561764L;
inline constexpr long double kLn2 = 0.69314718055994530941723212145817657L;
inline constexpr long double kLnPi = 1.14472988584940017414342735135305871L;

// log sqrt(2 pi) in double.
inline constexpr double kHalfLog2Pi = 0.9189385332046728;

// The smallest sum of density terms the classification uses.
inline constexpr double kMinTermSum = 2.2250738585072014e-304;

// Frequencies below this are truncated to an integer; above it they are kept as they are.
inline constexpr double kFreqIntegerLimit = INT32_MAX;

// A weight at or below this counts as zero.
inline constexpr double kWeightFloor = 1.4916681469999999e-151;
