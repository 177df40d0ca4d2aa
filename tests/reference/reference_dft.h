// An O(n^2) real DFT in double precision, in the library's packed layout and sign convention.
#pragma once

#include <cstdint>
#include <vector>

namespace earstage::reference {

// Single-precision epsilon, the unit of every tolerance in the tests.
constexpr double kFloatEpsilon = 1.1920928955078125e-7;

// Packed spectrum of x (n = x.size(), a power of two): out[0] = R[0], out[1] = R[n/2],
// out[2k] = R[k], out[2k+1] = I[k], with R[k] = sum x[j] cos(2 pi jk/n) and
// I[k] = sum x[j] sin(2 pi jk/n). Phases come from the integer jk mod n, so they do not drift.
std::vector<double> PackedDft(const std::vector<double>& x);

// The library's inverse in double: y[k] = (R[0] + R[n/2] (-1)^k) / 2 +
// sum_{j=1}^{n/2-1} (R[j] cos(2 pi jk/n) + I[j] sin(2 pi jk/n)).
std::vector<double> PackedInverseDft(const std::vector<double>& packed);

// Root mean square of v.
double Rms(const std::vector<double>& v);

}  // namespace earstage::reference
