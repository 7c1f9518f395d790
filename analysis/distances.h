// Squared distances between the class means of a BY group (output group "SquaredDistances"):
// with DISTANCE the distances under the chosen metric (Dist) and, for the pooled Mahalanobis
// distance, their F statistics (DistFValues) and probabilities (DistProb); unless NOPRINT or
// SHORT the generalized squared distances, which add the class log determinant (within-class
// criterion) and -2 log prior (unequal priors) (DistGeneralized). Each table follows note rows
// that give its formula.
//
// The main routine calls txm_class_distances after the log determinants (and the homogeneity
// test), whose inverses, log determinants and log priors it reads.
#pragma once

#include <cstdint>

// 0, or 1 when the work arrays cannot be had (return code 116).
int32_t txm_class_distances();
// One table of the distances `d` (c x c, d[k c + l] from the mean of class l to class k), its
// rows shown through the row cells `row`: kind 'D' Dist, 'F' DistFValues (with the degrees of
// freedom), 'P' DistProb, 'G' DistGeneralized.
void txm_distance_tables(double* row, const double* d, char kind, int32_t ndf, int32_t ddf);
