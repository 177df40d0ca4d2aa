#include "convolution_forms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <tuple>
#include <vector>

#include "noise.h"
#include "same_bits.h"

namespace earstage {
namespace {

using reference::SameBits;

// Lengths that leave every remainder of four and of eight, and the kernel's 4097 bins. Offsets
// of one float make every load unaligned.
const std::int32_t kLengths[] = {1, 2, 3, 5, 6, 7, 9, 13, 15, 17, 30, 4097};

const detail::ConvolutionForm& Scalar() { return detail::ConvolutionFormFor(SimdLevel::kScalar); }

std::vector<const detail::ConvolutionForm*> WideForms() {
  std::vector<const detail::ConvolutionForm*> forms;
  for (const SimdLevel level : {SimdLevel::kFourWide, SimdLevel::kEightWide}) {
    if (SimdLevelAvailable(level)) {
      forms.push_back(&detail::ConvolutionFormFor(level));
    }
  }
  return forms;
}

TEST(ConvolutionForms, EachLevelRunsItsOwnWidth) {
  EXPECT_EQ(Scalar().width, 1);
  if (SimdLevelAvailable(SimdLevel::kFourWide)) {
    EXPECT_EQ(detail::ConvolutionFormFor(SimdLevel::kFourWide).width, 4);
  }
  if (SimdLevelAvailable(SimdLevel::kEightWide)) {
    EXPECT_EQ(detail::ConvolutionFormFor(SimdLevel::kEightWide).width, 8);
  }
}

// The products of a step, in the order given, each formed before it is added, against the same
// statements in double-checked scalar code; every width gives the scalar bits.
TEST(ConvolutionForms, SumProductsAddsThePlainComplexProductsInOrderAtEveryWidth) {
  for (const std::int32_t n : kLengths) {
    for (const std::int32_t count : {1, 3}) {
      for (const bool fromZero : {true, false}) {
        const auto size = static_cast<std::size_t>(n) + 1;
        std::vector<std::vector<float>> in, part;
        std::vector<const float*> inRe, inIm, partRe, partIm;
        for (std::int32_t p = 0; p < count; ++p) {
          for (int i = 0; i < 2; ++i) {
            in.push_back(reference::Noise(size, static_cast<std::uint32_t>(10 * p + i + 1)));
            part.push_back(reference::Noise(size, static_cast<std::uint32_t>(10 * p + i + 5)));
          }
        }
        for (std::int32_t p = 0; p < count; ++p) {
          inRe.push_back(in[2 * static_cast<std::size_t>(p)].data() + 1);
          inIm.push_back(in[2 * static_cast<std::size_t>(p) + 1].data() + 1);
          partRe.push_back(part[2 * static_cast<std::size_t>(p)].data() + 1);
          partIm.push_back(part[2 * static_cast<std::size_t>(p) + 1].data() + 1);
        }
        const std::vector<float> startRe = reference::Noise(size, 98);
        const std::vector<float> startIm = reference::Noise(size, 99);
        const auto sum = [&](const std::vector<const float*>& hRe,
                             const std::vector<const float*>& hIm, std::vector<float>& wantRe,
                             std::vector<float>& wantIm) {
          wantRe = startRe;
          wantIm = startIm;
          for (std::size_t k = 1; k < size; ++k) {
            float re = fromZero ? 0.0f : startRe[k];
            float im = fromZero ? 0.0f : startIm[k];
            for (std::int32_t p = 0; p < count; ++p) {
              const float xr = inRe[p][k - 1], xi = inIm[p][k - 1];
              const float hr = hRe[p][k - 1], hi = hIm[p][k - 1];
              re = (xr * hr - xi * hi) + re;
              im = (xr * hi + xi * hr) + im;
            }
            wantRe[k] = re;
            wantIm[k] = im;
          }
        };
        std::vector<float> wantRe, wantIm;
        sum(partRe, partIm, wantRe, wantIm);
        std::vector<const detail::ConvolutionForm*> forms = WideForms();
        forms.push_back(&Scalar());
        for (const detail::ConvolutionForm* form : forms) {
          std::vector<float> re = startRe, im = startIm;
          form->sumProducts(inRe.data(), inIm.data(), partRe.data(), partIm.data(), count, fromZero,
                            re.data() + 1, im.data() + 1, n);
          EXPECT_TRUE(SameBits(re, wantRe) && SameBits(im, wantIm))
              << "width " << form->width << ", length " << n << ", " << count << " products";
        }
      }
    }
  }
}

// The interleaved products: the layout as documented, each sum's terms oldest partition first and
// channel by channel, each formed and added as sumProducts does; every width gives these bits,
// for any run of chunks, and leaves the bins outside it alone.
TEST(ConvolutionForms, SumInterleavedTakesEachPartitionWithItsSlotInOrder) {
  constexpr std::int32_t K = detail::kProductChunk;
  constexpr std::int32_t kChunks = 3;
  constexpr std::size_t kBins = kChunks * K;
  for (const auto& [channels, p] : {std::pair{1, 1}, std::pair{3, 4}, std::pair{2, 7}}) {
    // x[s][c] re/im, h[i][c][e] re/im: plain spectra, then laid out as sumInterleaved reads them.
    const auto at = [&](std::int32_t a, std::int32_t b, std::int32_t c) {
      return static_cast<std::size_t>((a * p + b) * channels + c);
    };
    std::vector<std::vector<float>> x(static_cast<std::size_t>(2 * p * channels));
    std::vector<std::vector<float>> h(static_cast<std::size_t>(4 * p * channels));
    for (std::size_t i = 0; i < x.size(); ++i) {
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
    std::vector<float> inputs(kChunks * x.size() * K), responses(kChunks * h.size() * K);
    for (std::int32_t g = 0; g < kChunks; ++g) {
      for (std::int32_t s = 0; s < p; ++s) {
        for (std::int32_t c = 0; c < channels; ++c) {
          for (std::int32_t k = 0; k < K; ++k) {
            const auto bin = static_cast<std::size_t>(g * K + k);
            inputs[2 * K * at(g, s, c) + k] = xRe(s, c)[bin];
            inputs[2 * K * at(g, s, c) + K + k] = xIm(s, c)[bin];
            for (int part = 0; part < 4; ++part) {
              responses[4 * K * at(g, p - 1 - s, c) + part * K + k] = hPart(s, c, part)[bin];
            }
          }
        }
      }
    }
    const std::vector<float> start = reference::Noise(kBins, 9);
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
            const std::int32_t slot = (oldest + endAge - 1 - a) % p;
            for (std::int32_t c = 0; c < channels; ++c) {
              const float xr = xRe(slot, c)[bin], xi = xIm(slot, c)[bin];
              const float hr = hPart(a, c, 2 * e)[bin], hi = hPart(a, c, 2 * e + 1)[bin];
              re = (xr * hr - xi * hi) + re;
              im = (xr * hi + xi * hr) + im;
            }
          }
          want[2 * e][bin] = re;
          want[2 * e + 1][bin] = im;
        }
      }
      std::vector<const detail::ConvolutionForm*> forms = WideForms();
      forms.push_back(&Scalar());
      for (const detail::ConvolutionForm* form : forms) {
        std::vector<float> got[4];
        for (int s = 0; s < 4; ++s) {
          got[s] = start;
        }
        const detail::InterleavedProducts operands{inputs.data(),
                                                   responses.data(),
                                                   channels,
                                                   p,
                                                   {got[0].data(), got[2].data()},
                                                   {got[1].data(), got[3].data()}};
        form->sumInterleaved(operands, oldest, firstAge, endAge, fromZero, firstChunk, endChunk);
        for (int s = 0; s < 4; ++s) {
          EXPECT_TRUE(SameBits(got[s], want[s]))
              << "width " << form->width << ", " << channels << " channels, " << p
              << " partitions, ages " << firstAge << "-" << endAge << ", array " << s;
        }
      }
    }
  }
}

// Interleaved frames split into one line per channel, at every width: the squares the wide
// forms transpose, the pairs they deinterleave and the frames left over alike.
TEST(ConvolutionForms, SplitFramesGivesEachChannelItsLine) {
  for (const std::int32_t channels : {1, 2, 3, 4, 8}) {
    for (const std::int32_t count : {0, 5, 8, 21, 128}) {
      const auto n = static_cast<std::size_t>(count);
      const auto c = static_cast<std::size_t>(channels);
      const std::vector<float> frames = reference::Noise(n * c + 1, 31);
      constexpr std::ptrdiff_t kStride = 130;
      std::vector<float> want(c * kStride, 5.0f);
      for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t k = 0; k < c; ++k) {
          want[k * kStride + j] = frames[j * c + k];
        }
      }
      std::vector<const detail::ConvolutionForm*> forms = WideForms();
      forms.push_back(&Scalar());
      for (const detail::ConvolutionForm* form : forms) {
        std::vector<float> lines(c * kStride, 5.0f);
        form->splitFrames(frames.data(), channels, count, lines.data(), kStride);
        EXPECT_TRUE(SameBits(lines, want))
            << "width " << form->width << ", " << channels << " channels, " << count;
      }
    }
  }
}

TEST(ConvolutionForms, OverlapAddCompletesTheBlockAndKeepsTheSecondHalf) {
  for (const std::int32_t half : kLengths) {
    const auto h = static_cast<std::size_t>(half);
    const std::vector<float> re = reference::Noise(2 * h, 7), im = reference::Noise(2 * h, 8);
    const std::vector<float> startRe = reference::Noise(h, 9), startIm = reference::Noise(h, 10);
    std::vector<float> wantOut(2 * h + 1, 5.0f);
    for (std::size_t c = 0; c < h; ++c) {
      wantOut[2 * c] = re[c] + startRe[c];
      wantOut[2 * c + 1] = im[c] + startIm[c];
    }
    const std::vector<float> wantTailRe(re.begin() + half, re.end());
    const std::vector<float> wantTailIm(im.begin() + half, im.end());
    std::vector<const detail::ConvolutionForm*> forms = WideForms();
    forms.push_back(&Scalar());
    for (const detail::ConvolutionForm* form : forms) {
      std::vector<float> tailRe = startRe, tailIm = startIm;
      std::vector<float> out(2 * h + 1, 5.0f);
      form->overlapAdd(re.data(), im.data(), tailRe.data(), tailIm.data(), out.data(), half);
      EXPECT_TRUE(SameBits(out, wantOut)) << "width " << form->width << ", half " << half;
      EXPECT_TRUE(SameBits(tailRe, wantTailRe) && SameBits(tailIm, wantTailIm));
    }
  }
}

TEST(ConvolutionForms, TakeAndMixAgainstTheirDefinitions) {
  for (const std::int32_t n : kLengths) {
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
      wantMix[2 * j] = static_cast<float>((0.0 + ears[0][j]) + ears[1][j]) * 0.89f;
      wantMix[2 * j + 1] = static_cast<float>((0.0 + ears[2][j]) + ears[3][j]) * 0.89f;
    }
    EXPECT_FALSE(std::signbit(wantMix[0]));
    std::vector<const detail::ConvolutionForm*> forms = WideForms();
    forms.push_back(&Scalar());
    for (const detail::ConvolutionForm* form : forms) {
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

// The direct form's frames: each frame's terms in order of sample, then channel, begun from +0,
// then added to the pending output; every width gives the bits of these statements, whatever
// run of frames it is asked for (lanes past a frame meet the padding's zeros).
TEST(ConvolutionForms, DirectFramesAndAddSamplesAgainstTheirDefinitions) {
  constexpr std::int32_t kHeadLength = 40;
  constexpr std::int32_t kPad = detail::kDirectPadding;
  constexpr std::int32_t kStride = kPad + kHeadLength + kPad;
  for (const std::int32_t channels : {1, 3, 8}) {
    const auto frames = static_cast<std::size_t>(kHeadLength);
    std::vector<float> x = reference::Noise(frames * static_cast<std::size_t>(channels), 21);
    x[0] = -0.0f;
    std::vector<float> heads[2];
    for (int e = 0; e < 2; ++e) {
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
    const detail::DirectOperands operands{x.data(),
                                          channels,
                                          {heads[0].data() + kPad, heads[1].data() + kPad},
                                          kStride,
                                          {ringLeft.data(), ringRight.data()}};
    for (const auto& [first, from, to] :
         {std::tuple{0, 0, 40}, std::tuple{0, 3, 4}, std::tuple{5, 5, 29}, std::tuple{2, 17, 40}}) {
      std::vector<float> want;
      for (std::int32_t q = from; q < to; ++q) {
        for (int e = 0; e < 2; ++e) {
          float acc = 0.0f;
          for (std::int32_t j = first; j <= q; ++j) {
            for (std::int32_t c = 0; c < channels; ++c) {
              acc = acc + x[static_cast<std::size_t>(j * channels + c)] *
                              heads[e][static_cast<std::size_t>(c * kStride + kPad + q - j)];
            }
          }
          want.push_back((e == 0 ? ringLeft : ringRight)[static_cast<std::size_t>(q)] + acc);
        }
      }
      std::vector<const detail::ConvolutionForm*> forms = WideForms();
      forms.push_back(&Scalar());
      for (const detail::ConvolutionForm* form : forms) {
        std::vector<float> got(want.size() + 2, 7.0f);
        form->directFrames(operands, first, from, to, got.data());
        EXPECT_TRUE(SameBits(std::vector<float>(got.begin(), got.end() - 2), want))
            << "width " << form->width << ", " << channels << " channels, frames " << from << "-"
            << to;
        EXPECT_EQ(got[want.size()], 7.0f) << "wrote past the frames asked for";
      }
    }
  }
  for (const std::int32_t count : {32, 64, 96, 1024}) {
    const auto size = static_cast<std::size_t>(count);
    const std::vector<float> re = reference::Noise(size, 24), im = reference::Noise(size, 25);
    const std::vector<float> start = reference::Noise(2 * size + 1, 26);
    std::vector<float> wantAdded = start;
    for (std::size_t c = 0; c + 1 < size; ++c) {
      wantAdded[2 * c] = start[2 * c] + re[c];
      wantAdded[2 * c + 1] = start[2 * c + 1] + im[c];
    }
    std::vector<const detail::ConvolutionForm*> forms = WideForms();
    forms.push_back(&Scalar());
    for (const detail::ConvolutionForm* form : forms) {
      std::vector<float> added = start;
      form->addSamples(re.data(), im.data(), added.data(), count - 1);
      EXPECT_TRUE(SameBits(added, wantAdded)) << "width " << form->width << ", count " << count;
    }
  }
}

}  // namespace
}  // namespace earstage
