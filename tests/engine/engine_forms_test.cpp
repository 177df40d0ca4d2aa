/*
 * Runs the engine's two sample loops, the split of interleaved stereo into left and right and the
 * mix of four ear signals into stereo, and compares them with plain scalar results computed here.
 * Each length prepares its input and wanted output once. The forms from EveryWidth then all work
 * on that same data, so they are held to one result and not to a tolerance.
 */
#include "engine_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "every_width.h"
#include "noise.h"
#include "same_bits.h"

namespace earstage {
namespace {

using reference::SameBits;

// The engine's channel take and mix at every width against their definitions: lengths that leave
// every remainder of four and of eight, and a whole block.
TEST(EngineForms, TakeAndMixAgainstTheirDefinitions) {
  for (const std::int32_t n : {1, 2, 3, 5, 6, 7, 9, 13, 15, 17, 30, 4096}) {
    const auto size = static_cast<std::size_t>(n);
    std::vector<float> frames = reference::Noise(2 * size, 11);
    // What may not enter the history, and its neighbours that may.
    const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                             std::numeric_limits<float>::infinity(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::denorm_min(),
                             -1e-40f,
                             std::numeric_limits<float>::min(),
                             -std::numeric_limits<float>::max(),
                             -0.0f,
                             0.0f};
    // A stride of three makes the values fall on left and right slots in turn. Short lengths take
    // only the first few: one frame holds just the NaN, and from 13 frames on all nine fit.
    for (std::size_t i = 0; i < std::size(special) && 3 * i < frames.size(); ++i) {
      frames[3 * i] = special[i];
    }
    std::vector<std::vector<float>> ears;
    for (std::uint32_t seed = 12; seed < 16; ++seed) {
      ears.push_back(reference::Noise(size, seed));
    }
    // Two negative zeros: the sum begun from +0.0 gives +0.0.
    ears[0][0] = -0.0f;
    ears[1][0] = -0.0f;
    std::vector<float> wantLeft(size), wantRight(size), wantMix(2 * size);
    for (std::size_t j = 0; j < size; ++j) {
      const auto taken = [](float x) {
        const int kind = std::fpclassify(x);
        return kind == FP_NORMAL || kind == FP_ZERO ? x : 0.0f;
      };
      wantLeft[j] = taken(frames[2 * j]);
      wantRight[j] = taken(frames[2 * j + 1]);
      // The sum is made in double, rounded to float once, and only then multiplied in float. A
      // form that adds in float or scales before rounding can differ in the last bit.
      wantMix[2 * j] = static_cast<float>((0.0 + ears[0][j]) + ears[1][j]) * 0.89f;
      wantMix[2 * j + 1] = static_cast<float>((0.0 + ears[2][j]) + ears[3][j]) * 0.89f;
    }
    EXPECT_FALSE(std::signbit(wantMix[0]));
    for (const detail::EngineForm* form : reference::EveryWidth(&detail::EngineFormFor)) {
      std::vector<float> left(size), right(size), mix(2 * size);
      form->takeChannels(frames.data(), left.data(), right.data(), n);
      form->mixTwo(ears[0].data(), ears[1].data(), ears[2].data(), ears[3].data(), 0.89f,
                   mix.data(), n);
      EXPECT_TRUE(SameBits(left, wantLeft) && SameBits(right, wantRight))
          << "width " << form->width << ", length " << n;
      EXPECT_TRUE(SameBits(mix, wantMix)) << "width " << form->width << ", length " << n;
    }
  }
}

}  // namespace
}  // namespace earstage
