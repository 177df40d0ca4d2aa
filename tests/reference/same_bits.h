// Bit-for-bit equality of floats, the comparison of every test that holds one form of a kernel to
// another: unlike ==, it tells -0 from +0 and compares NaNs by their bits.
#pragma once

#include <cstring>
#include <vector>

namespace earstage::reference {

inline bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

inline bool SameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

}  // namespace earstage::reference
