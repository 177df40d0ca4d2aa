/*
 * Holds the split-array FFT to the bits of the scalar RealDft, at each SIMD level the machine
 * offers. Signals supplies the inputs, ScalarRealDft turns them into the expected packed spectrum
 * or samples, and the tests map that packed layout onto separate real and imaginary arrays before
 * comparing. Uniform rounding has no scalar counterpart here, so it is measured against a
 * double-precision transform and then against the first level that ran. The remaining tests cover
 * the width chosen, sizes that are refused and allocation failures inside Create.
 */
#include "split_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "allocation.h"
#include "noise.h"
#include "real_fft.h"
#include "reference_dft.h"
#include "same_bits.h"

namespace earstage {
namespace {

using reference::Noise;

// Scalar comes first, so where it is available it becomes the baseline of the uniform rounding
// test. The tests skip an unavailable level without failing, so a pass speaks only for the levels
// this machine has.
constexpr SimdLevel kLevels[] = {SimdLevel::kScalar, SimdLevel::kFourWide, SimdLevel::kEightWide};

// The transform overwrites its data, so the vector is taken by value and the caller's signal stays
// intact for the call under test. Direction 1 yields the packed spectrum and -1 takes one.
std::vector<float> ScalarRealDft(std::int32_t n, std::int32_t direction, std::vector<float> data) {
  Owned<RealFft> fft = RealFft::Create(n);
  RealDft(n, direction, data.data(), fft->Work(), fft->Table());
  return data;
}

using reference::SameBits;

// Signals whose bits are easy to get wrong: noise, an offset impulse, negative zeros (a sum
// begun from +0 turns them positive), infinities among finite values.
std::vector<std::vector<float>> Signals(std::int32_t n) {
  std::vector<std::vector<float>> signals;
  signals.push_back(Noise(static_cast<std::size_t>(n), 7));
  std::vector<float> impulse(static_cast<std::size_t>(n), 0.0f);
  impulse[static_cast<std::size_t>(n / 3)] = 1.0f;
  signals.push_back(impulse);
  signals.emplace_back(static_cast<std::size_t>(n), -0.0f);
  std::vector<float> loud = Noise(static_cast<std::size_t>(n), 9);
  // Index 1 needs n >= 2, the smallest size tested. In the inverse test this slot is the packed
  // Nyquist value, so the infinity enters there.
  loud[1] = std::numeric_limits<float>::infinity();
  signals.push_back(loud);
  return signals;
}

// The forward transform of the first `length` samples (zero beyond), read with a stride, gives
// RealDft's packed bits, split; at every width and every size.
TEST(SplitFft, ForwardGivesTheBitsOfTheScalarRealDft) {
  for (const SimdLevel level : kLevels) {
    if (!SimdLevelAvailable(level)) {
      continue;
    }
    for (std::int32_t n = 2; n <= 16384; n *= 2) {
      Owned<SplitFft> fft = SplitFft::Create(n, level);
      ASSERT_TRUE(fft);
      const std::int32_t m = n / 2;
      // For n = 8 the lengths are 8, 4 and 5: a full block, exactly half, and an odd count whose
      // last sample has no partner.
      for (const std::int32_t length : {n, n / 2, n / 2 + 1}) {
        for (const std::vector<float>& signal : Signals(n)) {
          std::vector<float> padded(signal.begin(), signal.begin() + length);
          padded.resize(static_cast<std::size_t>(n), 0.0f);
          const std::vector<float> want = ScalarRealDft(n, 1, padded);
          // The filler 123 sits between the samples and after the last one, so a read at the wrong
          // stride or past length changes the result.
          std::vector<float> strided(2 * static_cast<std::size_t>(n), 123.0f);
          for (std::int32_t i = 0; i < length; ++i) {
            strided[2 * static_cast<std::size_t>(i)] = signal[static_cast<std::size_t>(i)];
          }
          // Contiguous and every second float, as the kernels read a block.
          for (const std::int32_t stride : {1, 2}) {
            // There are m + 1 bins, DC to Nyquist inclusive. The 5.0 prefill makes a bin that
            // Forward leaves unwritten show up as a mismatch.
            std::vector<float> re(static_cast<std::size_t>(m) + 1, 5.0f);
            std::vector<float> im(static_cast<std::size_t>(m) + 1, 5.0f);
            fft->Forward(stride == 1 ? signal.data() : strided.data(), stride, length, re.data(),
                         im.data());
            std::int32_t wrong = 0;
            // The packed form keeps DC in slot 0 and Nyquist in slot 1, while the split form puts
            // them at re[0] and re[m] with zero imaginary parts. With n = 8, bin 3 is then checked
            // against want[6] and want[7].
            wrong += !SameBits(re[0], want[0]) + !SameBits(re[m], want[1]);
            wrong += !SameBits(im[0], 0.0f) + !SameBits(im[m], 0.0f);
            for (std::int32_t k = 1; k < m; ++k) {
              wrong += !SameBits(re[k], want[2 * k]) + !SameBits(im[k], want[2 * k + 1]);
            }
            ASSERT_EQ(wrong, 0) << "level " << static_cast<int>(level) << ", n = " << n
                                << ", length " << length << ", stride " << stride;
          }
        }
      }
    }
  }
}

TEST(SplitFft, InverseGivesTheBitsOfTheScalarRealDftAndKeepsItsInput) {
  for (const SimdLevel level : kLevels) {
    if (!SimdLevelAvailable(level)) {
      continue;
    }
    for (std::int32_t n = 2; n <= 16384; n *= 2) {
      Owned<SplitFft> fft = SplitFft::Create(n, level);
      ASSERT_TRUE(fft);
      const std::int32_t m = n / 2;
      for (const std::vector<float>& packed : Signals(n)) {
        const std::vector<float> want = ScalarRealDft(n, -1, packed);
        std::vector<float> re(static_cast<std::size_t>(m) + 1);
        std::vector<float> im(static_cast<std::size_t>(m) + 1);
        re[0] = packed[0];
        re[static_cast<std::size_t>(m)] = packed[1];
        im[0] = 77.0f;  // the imaginary parts of DC and Nyquist are not read
        im[static_cast<std::size_t>(m)] = -77.0f;
        for (std::int32_t k = 1; k < m; ++k) {
          re[static_cast<std::size_t>(k)] = packed[2 * static_cast<std::size_t>(k)];
          im[static_cast<std::size_t>(k)] = packed[2 * static_cast<std::size_t>(k) + 1];
        }
        // Copies taken before the call let memcmp prove that Inverse left both inputs untouched,
        // down to the sign of a zero.
        const std::vector<float> reBefore = re;
        const std::vector<float> imBefore = im;
        fft->Inverse(re.data(), im.data());
        std::int32_t wrong = 0;
        // The n real outputs come back as m pairs, even samples in ResultRe and odd ones in
        // ResultIm: for n = 8, c = 3 covers samples 6 and 7.
        for (std::int32_t c = 0; c < m; ++c) {
          wrong += !SameBits(fft->ResultRe()[c], want[2 * static_cast<std::size_t>(c)]);
          wrong += !SameBits(fft->ResultIm()[c], want[2 * static_cast<std::size_t>(c) + 1]);
        }
        ASSERT_EQ(wrong, 0) << "level " << static_cast<int>(level) << ", n = " << n;
        ASSERT_EQ(std::memcmp(re.data(), reBefore.data(), re.size() * sizeof(float)), 0);
        ASSERT_EQ(std::memcmp(im.data(), imBefore.data(), im.size() * sizeof(float)), 0);
      }
    }
  }
}

// The uniform rounding: both directions within a few roundings per pass of the exact transform,
// and the same bits at every width.
TEST(SplitFft, UniformRoundingIsNearTheExactTransformAndTheSameAtEveryWidth) {
  for (std::int32_t n = 64; n <= 4096; n *= 2) {
    const std::int32_t m = n / 2;
    const std::vector<float> x = Noise(static_cast<std::size_t>(n), 3);
    std::vector<double> padded(static_cast<std::size_t>(n), 0.0);
    // Only the first half is filled, to match the length m given to Forward below; the rest stays
    // zero.
    for (std::int32_t i = 0; i < m; ++i) {
      padded[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)];
    }
    const std::vector<double> exact = reference::PackedDft(padded);
    const std::vector<double> back = reference::PackedInverseDft(exact);
    // The allowance grows with the number of passes: log2(64) = 6 gives 24 epsilons, log2(4096) =
    // 12 gives 48. It is scaled by the RMS of the exact result, so it is relative to signal level.
    const double bound = 4.0 * reference::kFloatEpsilon * std::log2(n);
    std::vector<float> firstRe, firstIm, firstOut;
    for (const SimdLevel level : kLevels) {
      if (!SimdLevelAvailable(level)) {
        continue;
      }
      Owned<SplitFft> fft = SplitFft::Create(n, level, SplitFft::Rounding::kUniform);
      ASSERT_TRUE(fft);
      std::vector<float> re(static_cast<std::size_t>(m) + 1), im(re.size());
      fft->Forward(x.data(), 1, m, re.data(), im.data());
      double worst = 0.0;
      for (std::int32_t k = 1; k < m; ++k) {
        const auto K = static_cast<std::size_t>(k);
        worst = std::max(worst, std::abs(re[K] - exact[2 * K]));
        worst = std::max(worst, std::abs(im[K] - exact[2 * K + 1]));
      }
      worst = std::max(worst, std::abs(re[0] - exact[0]));
      worst = std::max(worst, std::abs(re[static_cast<std::size_t>(m)] - exact[1]));
      EXPECT_LT(worst, bound * reference::Rms(exact)) << "forward, n = " << n;
      // The input is the rounded forward result, whereas back was computed from the exact
      // spectrum. The error therefore includes both directions, which is why the limit below is
      // doubled.
      fft->Inverse(re.data(), im.data());
      std::vector<float> out;
      double worstBack = 0.0;
      for (std::int32_t c = 0; c < m; ++c) {
        const auto C = static_cast<std::size_t>(c);
        out.push_back(fft->ResultRe()[c]);
        out.push_back(fft->ResultIm()[c]);
        worstBack = std::max(worstBack, std::abs(out[2 * C] - back[2 * C]));
        worstBack = std::max(worstBack, std::abs(out[2 * C + 1] - back[2 * C + 1]));
      }
      EXPECT_LT(worstBack, 2 * bound * reference::Rms(back)) << "inverse, n = " << n;
      // The first available level stores its bits for this n, and later levels must match them
      // exactly, not just stay within the bound.
      if (firstRe.empty()) {
        firstRe = re, firstIm = im, firstOut = out;
      } else {
        EXPECT_TRUE(SameBits(re, firstRe) && SameBits(im, firstIm) && SameBits(out, firstOut))
            << "level " << static_cast<int>(level) << ", n = " << n;
      }
    }
  }
}

// The width asked for is the width that runs, where the size allows it: otherwise the tests
// above would pass on the scalar form alone.
TEST(SplitFft, RunsTheWidthAskedForAtTheKernelsSize) {
  const std::pair<SimdLevel, std::int32_t> widths[] = {
      {SimdLevel::kScalar, 1}, {SimdLevel::kFourWide, 4}, {SimdLevel::kEightWide, 8}};
  for (const auto& [level, width] : widths) {
    if (SimdLevelAvailable(level)) {
      Owned<SplitFft> fft = SplitFft::Create(8192, level);
      ASSERT_TRUE(fft);
      EXPECT_EQ(fft->Width(), width);
    }
  }
  // Zero and 96 = 3 * 32 are not powers of two, so Create must return an empty owner.
  EXPECT_FALSE(SplitFft::Create(0));
  EXPECT_FALSE(SplitFft::Create(96));
}

TEST(SplitFft, EveryFailingAllocationOfCreateLeavesNothing) {
  for (const std::int32_t n : {16, 8192}) {
    // Each round fails the k-th allocation. If Create made three, k = 1 to 3 would fail and k = 4
    // would never fire, so that round must succeed and ends the loop.
    for (std::int64_t k = 1;; ++k) {
      const std::int64_t before = allocation_seam::BytesInUse();
      allocation_seam::FailAllocation(k);
      Owned<SplitFft> fft = SplitFft::Create(n);
      // Whether the failure fired has to be read before disarming it, and disarming comes before
      // the assertions so that their own allocations cannot be hit.
      const bool fired = !allocation_seam::FailurePending();
      allocation_seam::FailAllocation(0);
      if (!fired) {
        ASSERT_TRUE(fft);
        break;
      }
      EXPECT_FALSE(fft) << "n = " << n << ", k = " << k;
      EXPECT_EQ(allocation_seam::BytesInUse(), before) << "n = " << n << ", k = " << k;
    }
  }
}

}  // namespace
}  // namespace earstage
