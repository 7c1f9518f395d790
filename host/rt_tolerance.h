// The relative tolerance that the matrix package and the numeric library share, and the top
// probability that follows from it. One home for both, so that every test of "small enough"
// and every quantile's probability range move together.
#pragma once

// 2^-26.5 to 16 digits, the square root of the double's unit roundoff: the matrix package's
// relative tolerance at start, the quadrature's and the root finders' tolerance, the smallest
// standard deviation or pivot taken as not degenerate.
inline constexpr double kRtRootRoundoff = 1.053671212772351e-08;

// 1 - kRtRootRoundoff: the largest probability the log-tail quantile searches accept (above it
// the upper tail has fewer digits than the search needs).
inline constexpr double kRtTopProbability = 0.9999999894632878;
static_assert(kRtTopProbability == 1 - kRtRootRoundoff);
