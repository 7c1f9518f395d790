// The head of the array routines of the matrix floor (la_*): what each returns, and the named
// codes its callers decode. The kernels issue no message; zmaeig turns the eigen codes into the
// notes of kEigCatalogue, and the callers of the others test the result as listed.
//
//   routine                      result
//   la_tridiag_ql                kLaOk, or la_ql_failure(l) when eigenvalue l (0-based) did not
//                                converge: the caller then runs the bisection
//   la_tridiag_bisect            the number of eigenvalues found (fewer than asked: not separable)
//   la_inverse_iter              the worst code met: kLaOk, kLaIterSlow, kLaIterSlower, kLaIterWeakest
//                                (a vector accepted on the weakest test, or none found: column zero)
//   la_eig_group_orth            kLaOk, or kLaGroupPivot when a group's QR met a negligible pivot
//   la_qr_reorth, la_chol_reduce the number of negligible pivots
//   la_sym_eigen                 kLaEigBadArgs, kLaEigBisectShort or kLaEigGroupPivot; otherwise
//                                kLaEigQlFailed when bisection stood in for the QL, plus the
//                                inverse-iteration code: the units say whether QL failed, the tens
//                                (kLaIterCodeStep) how inverse iteration went
//   la_gen_sym_eigen             the number of negligible Cholesky pivots (>= 0); on failure a
//                                negative value: the eigen code when it is kLaIterWeakest or lower,
//                                or minus la_sym_eigen's positive code
//   la_chol_row                  the pivot residual of the diagonal element
#pragma once

inline constexpr int kLaOk = 0;

// la_tridiag_ql: eigenvalue l did not converge.
constexpr int la_ql_failure(int l) { return -(l + 1); }

// la_inverse_iter, from the best to the worst.
inline constexpr int kLaIterSlow = -10;     // accepted from the 3rd iteration on
inline constexpr int kLaIterSlower = -20;   // accepted from the 10th iteration on
inline constexpr int kLaIterWeakest = -30;  // accepted on any non-zero iterate, or not found
inline constexpr int kLaIterCodeStep = 10;  // the inverse-iteration codes are multiples of it

// la_eig_group_orth.
inline constexpr int kLaGroupPivot = 1;

// la_sym_eigen beyond the inverse-iteration codes.
inline constexpr int kLaEigBadArgs = 99;       // n < 1, nvec outside 0..n, or a missing array
inline constexpr int kLaEigBisectShort = 98;   // QL failed and bisection found fewer than n values
inline constexpr int kLaEigGroupPivot = 97;    // a group's canonical basis met a negligible pivot
inline constexpr int kLaEigQlFailed = -1;      // added when the eigenvalues came from bisection
