/*
 * Gives the filtering tests their slow but exact-as-practical convolution and their repeatable
 * noise.
 */
#include "direct_convolution.h"

namespace earstage::reference {

std::vector<double> DirectConvolution(const std::vector<float>& x, const std::vector<float>& h) {
  if (x.empty() || h.empty()) {
    return {};
  }
  std::vector<double> y(x.size() + h.size() - 1, 0.0);
  for (std::size_t j = 0; j < h.size(); ++j) {
    const double hj = h[j];
    if (hj == 0.0) {
      continue;
    }
    // Each h[j] adds a copy of x scaled by it and starting at j: x = {1, 2} with h = {0.5, 0.25}
    // gives {0.5, 1.25, 0.5}.
    double* out = y.data() + j;
    for (std::size_t i = 0; i < x.size(); ++i) {
      out[i] += hj * static_cast<double>(x[i]);
    }
  }
  return y;
}

std::vector<float> Noise(std::size_t count, std::uint64_t seed) {
  std::vector<float> out(count);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (float& v : out) {
    // splitmix64, top 24 bits as a fraction
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // 8388608 is 2^23, so 0 to 2^24 - 1 maps to -1 up to 1 - 2^-23, exact in a float.
    v = static_cast<float>(static_cast<double>(z >> 40) / 8388608.0 - 1.0);
  }
  return out;
}

}  // namespace earstage::reference
