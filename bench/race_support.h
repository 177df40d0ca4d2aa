// What the races (block_race, live_race) share besides FFTW: the median of per-repetition
// figures, and loudspeakers' raw built-in responses for the peers that take them as they are.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "built_in_source.h"
#include "impulse_response_bank.h"
#include "speaker_layout.h"

namespace earstage::bench {

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

struct LoudspeakerResponses {
  std::int32_t length = 0;
  std::vector<std::vector<float>> left, right;
};

// The first count loudspeakers of 7.1 from the six built-in pairs of mode 1 at rate (the sides
// reuse the surround pair): for timing, the responses' values do not matter.
inline LoudspeakerResponses LoadLoudspeakers(std::int32_t rate, std::int32_t count) {
  ImpulseResponseBank bank;
  LoudspeakerResponses r;
  if (!bank.Load(1, rate)) {
    std::fprintf(stderr, "no built-in responses at %d Hz\n", rate);
    std::exit(1);
  }
  r.length = bank.Length();
  SpeakerLayout layout;
  ConventionalLayout(8, &layout);
  for (std::int32_t c = 0; c < count && c < layout.count; ++c) {
    r.left.emplace_back(static_cast<std::size_t>(r.length));
    r.right.emplace_back(static_cast<std::size_t>(r.length));
    const BuiltInSource source = BuiltInSourceOf(layout.channels[c], false);
    bank.CopyPair(static_cast<std::uint32_t>(source.pair),
                  EarBuffers{r.left.back().data(), r.right.back().data()});
  }
  return r;
}

}  // namespace earstage::bench
