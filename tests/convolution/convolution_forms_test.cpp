/*
 * Holds every form that EveryWidth returns to the exact bits of plain scalar loops written in the
 * tests. Each comparison draws seeded noise, works out the wanted arrays once, then gives each
 * form a fresh copy of the same starting contents, because the routines update arrays in place.
 * Equality is by bits and not by tolerance, so the order and grouping of the additions in the
 * scalar loops are part of what is checked. Values outside the written region are compared as
 * well, which exposes stray writes.
 */
#include "convolution_forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <tuple>
#include <utility>
#include <vector>

#include "every_width.h"
#include "noise.h"
#include "same_bits.h"

namespace earstage {
namespace {

using reference::SameBits;

// Lengths that leave every remainder of four and of eight, and half a block and one more.
const std::int32_t kLengths[] = {1, 2, 3, 5, 6, 7, 9, 13, 15, 17, 30, 2049};

std::vector<const detail::ConvolutionForm*> EveryWidth() {
  return reference::EveryWidth(&detail::ConvolutionFormFor);
}

TEST(ConvolutionForms, EachLevelRunsItsOwnWidth) {
  EXPECT_EQ(detail::ConvolutionFormFor(SimdLevel::kScalar).width, 1);
  if (SimdLevelAvailable(SimdLevel::kFourWide)) {
    EXPECT_EQ(detail::ConvolutionFormFor(SimdLevel::kFourWide).width, 4);
  }
  if (SimdLevelAvailable(SimdLevel::kEightWide)) {
    EXPECT_EQ(detail::ConvolutionFormFor(SimdLevel::kEightWide).width, 8);
  }
}

// The products: the layout as documented, each sum's terms oldest partition first and channel by
// channel, each product formed before it is added, against the same statements in plain scalar
// code; every width gives these bits, for any run of chunks, and leaves the bins outside it alone.
TEST(ConvolutionForms, SumProductsTakesEachPartitionWithItsSlotInOrder) {
  constexpr std::int32_t K = detail::kProductChunk;
  constexpr std::int32_t kChunks = 40;  // enough for a run of few terms to list them
  constexpr std::size_t kBins = kChunks * K;
  // Few terms and many (listed or taken as they lie), and slots that wrap round or not.
  for (const auto& [channels, p] :
       {std::pair{1, 1}, std::pair{3, 4}, std::pair{2, 7}, std::pair{3, 25}, std::pair{8, 9}}) {
    // x[s][c] re/im, h[i][c][e] re/im: plain spectra, then laid out as sumProducts reads them.
    const auto at = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
      // Row-major index with the channel running fastest. With channels = 3 and p = 4, at(1, 2, 1)
      // is (1 * 4 + 2) * 3 + 1 = 19. Where there is no chunk to select, a is 0.
      return static_cast<std::size_t>((a * p + b) * channels + c);
    };
    std::vector<std::vector<float>> x(static_cast<std::size_t>(2 * p * channels));
    std::vector<std::vector<float>> h(static_cast<std::size_t>(4 * p * channels));
    for (std::size_t i = 0; i < x.size(); ++i) {
      // Every array gets its own seed, so mixing up slots, channels or parts changes the numbers
      // read. The largest case has 2 * 9 * 8 = 144 input arrays, which keeps these seeds below
      // 500, where those of the responses begin.
      x[i] = reference::Noise(kBins, static_cast<std::uint32_t>(100 + i));
    }
    for (std::size_t i = 0; i < h.size(); ++i) {
      h[i] = reference::Noise(kBins, static_cast<std::uint32_t>(500 + i));
    }
    const auto xRe = [&](std::int32_t s, std::int32_t c) -> const std::vector<float>& {
      return x[2 * at(0, s, c)];
    };
    const auto xIm = [&](std::int32_t s, std::int32_t c) -> const std::vector<float>& {
      return x[2 * at(0, s, c) + 1];
    };
    const auto hPart = [&](std::int32_t i, std::int32_t c, int part) -> const std::vector<float>& {
      return h[4 * at(0, i, c) + static_cast<std::size_t>(part)];
    };
    std::vector<float> responses(kChunks * h.size() * K);
    for (std::int32_t g = 0; g < kChunks; ++g) {
      for (std::int32_t s = 0; s < p; ++s) {
        for (std::int32_t c = 0; c < channels; ++c) {
          for (std::int32_t k = 0; k < K; ++k) {
            const auto bin = static_cast<std::size_t>(g * K + k);
            for (int part = 0; part < 4; ++part) {
              // Partitions lie in reverse inside a chunk, so going forward through memory goes
              // from the oldest to the newest. With p = 4, partition 0 sits in place 3 and
              // partition 3 in place 0. Each place holds, per channel, four runs of K floats, one
              // for each part.
              responses[4 * K * at(g, p - 1 - s, c) + part * K + k] = hPart(s, c, part)[bin];
            }
          }
        }
      }
    }
    // The input spectra as the transform leaves them: slot s, channel c's real parts, then its
    // imaginary parts.
    std::vector<float> inputs(kBins * x.size());
    for (std::int32_t s = 0; s < p; ++s) {
      for (std::int32_t c = 0; c < channels; ++c) {
        std::copy(xRe(s, c).begin(), xRe(s, c).end(), inputs.begin() + 2 * kBins * at(0, s, c));
        std::copy(xIm(s, c).begin(), xIm(s, c).end(),
                  inputs.begin() + 2 * kBins * at(0, s, c) + kBins);
      }
    }
    const std::vector<float> start = reference::Noise(kBins, 9);
    // The newest partition alone over all chunks; then all partitions, added to what is there,
    // with chunk 0 left out; then the older partitions over the first two chunks. std::min keeps
    // the last range from being empty when p is 1: ages 0 to 1 instead of 1 to 1.
    for (const auto& [oldest, firstAge, endAge, fromZero, firstChunk, endChunk] :
         {std::tuple{0, 0, 1, true, 0, kChunks}, std::tuple{p - 1, 0, p, false, 1, kChunks},
          std::tuple{p / 2, std::min(1, p - 1), p, true, 0, 2}}) {
      std::vector<float> want[4];
      for (int s = 0; s < 4; ++s) {
        want[s] = start;
      }
      for (std::int32_t k = firstChunk * K; k < endChunk * K; ++k) {
        const auto bin = static_cast<std::size_t>(k);
        for (int e = 0; e < 2; ++e) {
          float re = fromZero ? 0.0f : start[bin];
          float im = fromZero ? 0.0f : start[bin];
          for (std::int32_t a = endAge - 1; a >= firstAge; --a) {
            // The slots form a ring, and the highest age in the range reads slot oldest. With p =
            // 4, oldest = 3 and ages 0 to 4, ages 3, 2, 1, 0 read slots 3, 0, 1, 2.
            const std::int32_t slot = (oldest + endAge - 1 - a) % p;
            for (std::int32_t c = 0; c < channels; ++c) {
              const float xr = xRe(slot, c)[bin], xi = xIm(slot, c)[bin];
              const float hr = hPart(a, c, 2 * e)[bin], hi = hPart(a, c, 2 * e + 1)[bin];
              // The running sum comes in last, after the two products have been combined. Grouping
              // it as (re + xr * hr) - xi * hi could round differently and fail the comparison.
              re = (xr * hr - xi * hi) + re;
              im = (xr * hi + xi * hr) + im;
            }
          }
          want[2 * e][bin] = re;
          want[2 * e + 1][bin] = im;
        }
      }
      for (const detail::ConvolutionForm* form : EveryWidth()) {
        std::vector<float> got[4];
        for (int s = 0; s < 4; ++s) {
          got[s] = start;
        }
        const detail::ProductOperands operands{inputs.data(),
                                               static_cast<std::int32_t>(kBins),
                                               responses.data(),
                                               channels,
                                               p,
                                               {got[0].data(), got[2].data()},
                                               {got[1].data(), got[3].data()}};
        form->sumProducts(operands, oldest, firstAge, endAge, fromZero, firstChunk, endChunk);
        for (int s = 0; s < 4; ++s) {
          EXPECT_TRUE(SameBits(got[s], want[s]))
              << "width " << form->width << ", " << channels << " channels, " << p
              << " partitions, ages " << firstAge << "-" << endAge << ", array " << s;
        }
      }
    }
  }
}

TEST(ConvolutionForms, OverlapAddCompletesTheBlockAndKeepsTheSecondHalf) {
  for (const std::int32_t half : kLengths) {
    const auto h = static_cast<std::size_t>(half);
    const std::vector<float> re = reference::Noise(2 * h, 7), im = reference::Noise(2 * h, 8);
    const std::vector<float> startRe = reference::Noise(h, 9), startIm = reference::Noise(h, 10);
    // One float more than the 2 * h that belong to the block. For half = 3 the frames fill floats
    // 0 to 5, and float 6 has to stay 5.0.
    std::vector<float> wantOut(2 * h + 1, 5.0f);
    for (std::size_t c = 0; c < h; ++c) {
      wantOut[2 * c] = re[c] + startRe[c];
      wantOut[2 * c + 1] = im[c] + startIm[c];
    }
    // The old tail is used up by the output, and the second half of the new samples takes its
    // place for the next block.
    const std::vector<float> wantTailRe(re.begin() + half, re.end());
    const std::vector<float> wantTailIm(im.begin() + half, im.end());
    for (const detail::ConvolutionForm* form : EveryWidth()) {
      std::vector<float> tailRe = startRe, tailIm = startIm;
      std::vector<float> out(2 * h + 1, 5.0f);
      form->overlapAdd(re.data(), im.data(), tailRe.data(), tailIm.data(), out.data(), half);
      EXPECT_TRUE(SameBits(out, wantOut)) << "width " << form->width << ", half " << half;
      EXPECT_TRUE(SameBits(tailRe, wantTailRe) && SameBits(tailIm, wantTailIm));
    }
  }
}

// An inverse transform's samples added where they belong, the frames past them untouched.
TEST(ConvolutionForms, AddSamplesAgainstItsDefinition) {
  for (const std::int32_t count : {32, 64, 96, 1024}) {
    const auto size = static_cast<std::size_t>(count);
    const std::vector<float> re = reference::Noise(size, 24), im = reference::Noise(size, 25);
    const std::vector<float> start = reference::Noise(2 * size + 1, 26);
    std::vector<float> wantAdded = start;
    // Only count - 1 frames are added, so 32 becomes 31, which leaves 3 over after groups of four
    // and 7 after groups of eight. The last three floats of the buffer, 62 to 64 in that case,
    // must keep their start values.
    for (std::size_t c = 0; c + 1 < size; ++c) {
      wantAdded[2 * c] = start[2 * c] + re[c];
      wantAdded[2 * c + 1] = start[2 * c + 1] + im[c];
    }
    for (const detail::ConvolutionForm* form : EveryWidth()) {
      std::vector<float> added = start;
      form->addSamples(re.data(), im.data(), added.data(), count - 1);
      EXPECT_TRUE(SameBits(added, wantAdded)) << "width " << form->width << ", count " << count;
    }
  }
}

}  // namespace
}  // namespace earstage
