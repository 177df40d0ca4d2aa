// RealFft: the context of the in-place real DFT (lazily built twiddle and cosine tables and the
// bit-reversal scratch), and RealDft, the transform itself.
//
// Packed spectrum of n floats: a[0] = R[0] (DC), a[1] = R[n/2] (Nyquist), a[2k] = R[k] and
// a[2k+1] = I[k] for 0 < k < n/2, with R[k] = sum x[j] cos(2 pi jk/n) and I[k] = +sum x[j]
// sin(2 pi jk/n). Neither direction scales: inverse(forward(x)) = (n/2) x.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "buffer.h"
#include "radix4_pass.h"

namespace earstage {

// Transforms data (n floats) in place: forward when direction >= 0, inverse when < 0. n is a power
// of two of at least 2, and work and table belong to a context of at least that size. This is
// plain scalar code, the reference of every faster form (SplitFft gives its bits at every width).
void RealDft(std::int32_t n, std::int32_t direction, float* data, std::int32_t* work,
             float* table) noexcept;

namespace detail {
// The table maintenance every RealDft call begins with: builds the twiddles (n/4 floats) and the
// cosines after them (n/4 floats) unless tables for n or more are built already.
void BuildTables(std::int32_t n, std::int32_t* work, float* table) noexcept;
// floor(sqrt(n)) + 2 integers: the two built-table sizes and room for the permutation's offsets,
// of which there are at most sqrt(n/2).
std::int32_t WorkLength(std::int32_t n) noexcept;
}  // namespace detail

class RealFft {
 public:
  // A context of size n with no tables built yet; empty when n is not a power of two of at
  // least 2, when n exceeds 2^29 (its table of 2n floats would not have a 32-bit length) or when
  // memory cannot be obtained (nothing is left allocated then).
  static Owned<RealFft> Create(std::int32_t size) noexcept;

  RealFft() noexcept = default;

  void Forward(float* data) noexcept { RealDft(size_, 1, data, work_.Data(), table_.Data()); }
  void Inverse(float* data) noexcept { RealDft(size_, -1, data, work_.Data(), table_.Data()); }

  std::int32_t Size() const noexcept { return size_; }
  // The context's arrays, for callers of RealDft at a smaller size and for tests.
  float* Table() noexcept { return table_.Data(); }
  std::int32_t* Work() noexcept { return work_.Data(); }

 private:
  Buffer<float> table_;        // 2n floats: twiddles, then cosines, then unused room
  Buffer<std::int32_t> work_;  // floor(sqrt(n)) + 2 integers: built-table sizes, then scratch
  std::int32_t size_ = 0;
};

}  // namespace earstage
