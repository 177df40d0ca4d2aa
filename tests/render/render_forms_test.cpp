/*
 * Compares the render kernels, at each width the lookup offers, with plain scalar loops written
 * out in the tests. A test first works out the wanted output from noise, then hands the same input
 * to the forms that EveryWidth lists and compares with SameBits rather than a tolerance. A wide
 * form therefore has to round and order its sums as the scalar loop does. Several output buffers
 * are larger than needed and filled with a marker value, so that a write outside the requested
 * range shows up.
 */
#include "render_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <tuple>
#include <vector>

#include "every_width.h"
#include "noise.h"
#include "same_bits.h"

namespace earstage {
namespace {

using reference::SameBits;

std::vector<const detail::RenderForm*> EveryWidth() {
  return reference::EveryWidth(&detail::RenderFormFor);
}

// Samples taken in and ears interleaved, at lengths that leave every remainder of four and of
// eight: non-finite, subnormal and overwhelming samples become +0, zeros of either sign and
// normal numbers up to 65536 in magnitude pass, and in place equals out of place.
TEST(RenderForms, TakeSamplesAndInterleaveTwoAgainstTheirDefinitions) {
  for (const std::int32_t n : {1, 3, 4, 7, 8, 9, 17, 31, 4096}) {
    const auto size = static_cast<std::size_t>(n);
    std::vector<float> in = reference::Noise(size, 51);
    // FLT_MIN is the smallest normal number and passes, while denorm_min lies below it and becomes
    // 0. Floats just above 65536 are 1/128 apart, so 65536.008f is stored as 65536.0078125, the
    // first value over the limit.
    const float special[] = {std::numeric_limits<float>::quiet_NaN(),
                             -std::numeric_limits<float>::infinity(),
                             std::numeric_limits<float>::denorm_min(),
                             std::numeric_limits<float>::min(),
                             -0.0f,
                             std::numeric_limits<float>::max(),
                             -65536.0f,
                             65536.008f};
    // The special values go to even positions, leaving noise between them, and short lengths take
    // only the first few: n = 3 gets the NaN at 0 and the infinity at 2, while n = 17 has room for
    // all eight.
    for (std::size_t i = 0; i < 8 && 2 * i < size; ++i) {
      in[2 * i] = special[i];
    }
    const std::vector<float> left = reference::Noise(size, 52);
    const std::vector<float> right = reference::Noise(size, 53);
    std::vector<float> wantTaken(size), wantEars(2 * size);
    for (std::size_t j = 0; j < size; ++j) {
      const int kind = std::fpclassify(in[j]);
      // Returning in[j] itself for FP_ZERO keeps the sign of -0.0f; only refused samples turn into
      // +0.
      wantTaken[j] =
          (kind == FP_NORMAL && std::fabs(in[j]) <= 65536.0f) || kind == FP_ZERO ? in[j] : 0.0f;
      wantEars[2 * j] = left[j] * 0.5f;
      wantEars[2 * j + 1] = right[j] * 0.5f;
    }
    for (const detail::RenderForm* form : EveryWidth()) {
      // The extra element holding 3.0f must survive the call. inPlace is a fresh copy for each
      // form, because the in-place call overwrites its own input.
      std::vector<float> taken(size + 1, 3.0f), inPlace = in, ears(2 * size);
      form->takeSamples(in.data(), taken.data(), n);
      form->takeSamples(inPlace.data(), inPlace.data(), n);
      form->interleaveTwo(left.data(), right.data(), 0.5f, ears.data(), n);
      EXPECT_EQ(taken.back(), 3.0f) << "wrote past the samples asked for";
      taken.pop_back();
      EXPECT_TRUE(SameBits(taken, wantTaken) && SameBits(inPlace, wantTaken))
          << "width " << form->width << ", length " << n;
      EXPECT_TRUE(SameBits(ears, wantEars)) << "width " << form->width << ", length " << n;
    }
  }
}

// Interleaved frames split into one line per channel, at every width: the squares the wide
// forms transpose, the pairs they deinterleave and the frames left over alike.
TEST(RenderForms, SplitFramesGivesEachChannelItsLine) {
  for (const std::int32_t channels : {1, 2, 3, 4, 8}) {
    for (const std::int32_t count : {0, 5, 8, 21, 128}) {
      const auto n = static_cast<std::size_t>(count);
      const auto c = static_cast<std::size_t>(channels);
      const std::vector<float> frames = reference::Noise(n * c + 1, 31);
      // Two floats wider than the longest count, so each line ends in a gap that must still hold
      // 5.0f. With a count of 0 the whole buffer must stay as it was filled.
      constexpr std::ptrdiff_t kStride = 130;
      std::vector<float> want(c * kStride, 5.0f);
      for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < c; ++k) {
          want[k * kStride + j] = frames[j * c + k];
        }
      }
      for (const detail::RenderForm* form : EveryWidth()) {
        std::vector<float> lines(c * kStride, 5.0f);
        form->splitFrames(frames.data(), channels, count, lines.data(), kStride);
        EXPECT_TRUE(SameBits(lines, want))
            << "width " << form->width << ", " << channels << " channels, " << count;
      }
    }
  }
}

// The direct form's frames: each frame's terms in order of sample, then channel, begun from +0,
// then added to the pending output; every width gives the bits of these statements, whatever
// run of frames it is asked for (lanes past a frame meet the padding's zeros).
TEST(RenderForms, DirectFramesAgainstItsDefinition) {
  constexpr std::int32_t kHeadLength = 40;
  constexpr std::int32_t kPad = detail::kDirectPadding;
  constexpr std::int32_t kStride = kPad + kHeadLength + kPad;
  for (const std::int32_t channels : {1, 3, 8}) {
    const auto frames = static_cast<std::size_t>(kHeadLength);
    std::vector<float> x = reference::Noise(frames * static_cast<std::size_t>(channels), 21);
    x[0] = -0.0f;
    std::vector<float> heads[2];
    for (int e = 0; e < 2; ++e) {
      // The zero fill also supplies the padding on both sides of each channel's 40 taps; only the
      // taps are overwritten below.
      heads[e].assign(static_cast<std::size_t>(channels * kStride), 0.0f);
      const std::vector<float> h =
          reference::Noise(static_cast<std::size_t>(channels * kHeadLength), 22 + e);
      for (std::int32_t c = 0; c < channels; ++c) {
        for (std::int32_t k = 0; k < kHeadLength; ++k) {
          heads[e][static_cast<std::size_t>(c * kStride + kPad + k)] =
              h[static_cast<std::size_t>(c * kHeadLength + k)];
        }
      }
    }
    const std::vector<float> ringLeft = reference::Noise(frames, 24);
    const std::vector<float> ringRight = reference::Noise(frames, 25);
    // The head pointers skip the leading padding, so index 0 is the first tap and slightly
    // negative indices read zeros.
    const detail::DirectOperands operands{x.data(),
                                          channels,
                                          {heads[0].data() + kPad, heads[1].data() + kPad},
                                          kStride,
                                          {ringLeft.data(), ringRight.data()}};
    // The second case asks for a single frame, and the last two start after sample 0. In {2, 17,
    // 40}, frame 17 sums samples 2 to 17, with taps 15 down to 0.
    for (const auto& [first, from, to] :
         {std::tuple{0, 0, 40}, std::tuple{0, 3, 4}, std::tuple{5, 5, 29}, std::tuple{2, 17, 40}}) {
      std::vector<float> want;
      for (std::int32_t q = from; q < to; ++q) {
        for (int e = 0; e < 2; ++e) {
          float acc = 0.0f;
          for (std::int32_t j = first; j <= q; ++j) {
            for (std::int32_t c = 0; c < channels; ++c) {
              // Float addition is not associative, so summing by channel first, or from the newest
              // sample back, could change the last bits.
              acc = acc + x[static_cast<std::size_t>(j * channels + c)] *
                              heads[e][static_cast<std::size_t>(c * kStride + kPad + q - j)];
            }
          }
          // The pending output is indexed by the absolute frame q, whereas the results are packed
          // from the start: frame `from` lands in elements 0 and 1.
          want.push_back((e == 0 ? ringLeft : ringRight)[static_cast<std::size_t>(q)] + acc);
        }
      }
      for (const detail::RenderForm* form : EveryWidth()) {
        // One spare stereo frame of 7.0f follows the requested output; it is left out of the
        // comparison and its first float is checked separately.
        std::vector<float> got(want.size() + 2, 7.0f);
        form->directFrames(operands, first, from, to, got.data());
        EXPECT_TRUE(SameBits(std::vector<float>(got.begin(), got.end() - 2), want))
            << "width " << form->width << ", " << channels << " channels, frames " << from << "-"
            << to;
        EXPECT_EQ(got[want.size()], 7.0f) << "wrote past the frames asked for";
      }
    }
  }
}

}  // namespace
}  // namespace earstage
