// Responses and gains for a renderer's tests: decaying noise, a different one per loudspeaker
// and ear, the level rule's -3 dB on every third channel.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "allocation.h"
#include "noise.h"

namespace earstage {

struct TestRoom {
  std::vector<std::vector<float>> left, right;
  std::vector<const float*> leftPointers, rightPointers;
  std::vector<float> gains;

  // seed picks the noise, so that two suites need not test with the same responses.
  TestRoom(std::int32_t channels, std::int32_t length, std::uint64_t seed) {
    for (std::int32_t c = 0; c < channels; ++c) {
      for (auto* ears : {&left, &right}) {
        std::vector<float> h = reference::Noise(
            static_cast<std::size_t>(length),
            seed + static_cast<std::uint64_t>(2 * c) + static_cast<std::uint64_t>(ears == &right));
        for (std::size_t k = 0; k < h.size(); ++k) {
          h[k] *= std::exp(-3.0f * static_cast<float>(k) / static_cast<float>(length));
        }
        ears->push_back(h);
      }
      gains.push_back(c % 3 == 2 ? 0.70710678f : 1.0f);
    }
    for (std::int32_t c = 0; c < channels; ++c) {
      leftPointers.push_back(left[static_cast<std::size_t>(c)].data());
      rightPointers.push_back(right[static_cast<std::size_t>(c)].data());
    }
  }
  std::int32_t Channels() const { return static_cast<std::int32_t>(gains.size()); }
  std::int32_t Length() const { return static_cast<std::int32_t>(left[0].size()); }
  // A Renderer (SurroundRenderer, ZeroLatencyRenderer) of these responses.
  template <typename Renderer>
  Owned<Renderer> Create() const {
    return Renderer::Create(Channels(), leftPointers.data(), rightPointers.data(), Length(),
                            gains.data());
  }
};

}  // namespace earstage
