// Seeded noise for the tests and the benchmarks alike: the same samples on every platform and
// compiler (no library distribution), so that a failure or a timing reproduces anywhere. Header
// only, so that a benchmark includes it without linking anything of the tests.
#pragma once

#include <cstdint>
#include <vector>

namespace earstage::reference {

// count samples of uniform noise in [-amplitude, amplitude): splitmix64 from a state derived
// from seed, each output's top 24 bits as a fraction, so every sample is exact in a float.
inline std::vector<float> Noise(std::size_t count, std::uint64_t seed, float amplitude = 1.0f) {
  std::vector<float> out(count);
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (float& v : out) {
    state += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    v = amplitude * static_cast<float>(static_cast<double>(z >> 40) / 8388608.0 - 1.0);
  }
  return out;
}

}  // namespace earstage::reference
