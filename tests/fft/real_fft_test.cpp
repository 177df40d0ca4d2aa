/*
 * Checks the in-place real transform: the tables it builds, signals with known spectra, agreement
 * with a double-precision DFT, the bounds of its buffers, and its creation. Spectra are packed,
 * with the DC bin in slot 0, the Nyquist bin in slot 1, and the real and imaginary parts of bin k
 * in slots 2k and 2k+1. A context starts with zeroed work and table areas; a transform that needs
 * larger tables than they hold fills them, and later calls reuse them. Forward followed by inverse
 * gives n/2 times the input, so the tests scale what they expect.
 */
#include "real_fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <vector>

#include "allocation.h"
#include "direct_convolution.h"
#include "noise.h"
#include "reference_dft.h"

namespace earstage {
namespace {

constexpr double kPi = std::numbers::pi;

// Worst error of the transform, relative to the RMS of the exact result. Single precision over
// log2(n) passes stays far below this for every size the library uses.
constexpr double kRelativeTolerance = 1e-5;

// Doubles from the first size up to and including the last, so 2 to 8192 gives 13 sizes. The start
// must be above zero, since doubling zero never passes the end.
std::vector<std::int32_t> PowersOfTwo(std::int32_t from, std::int32_t to) {
  std::vector<std::int32_t> sizes;
  for (std::int32_t n = from; n <= to; n *= 2) {
    sizes.push_back(n);
  }
  return sizes;
}

// Each call makes a new context, so the result can't depend on tables left by another size. The
// data comes in by value and is transformed in place; if creation fails, the failure is recorded
// and the data returns unchanged.
std::vector<float> Transformed(std::int32_t n, std::int32_t direction, std::vector<float> data) {
  Owned<RealFft> fft = RealFft::Create(n);
  EXPECT_TRUE(fft);
  if (fft) {
    RealDft(n, direction, data.data(), fft->Work(), fft->Table());
  }
  return data;
}

std::vector<double> ToDouble(const std::vector<float>& v) { return {v.begin(), v.end()}; }

// The largest single difference is divided by the RMS of the whole wanted result, so a bin near
// zero isn't judged against its own tiny size. The wanted values must not all be zero, and the
// result must be at least as long as they are.
double WorstRelativeError(const std::vector<float>& got, const std::vector<double>& want) {
  double worst = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    worst = std::fmax(worst, std::fabs(static_cast<double>(got[i]) - want[i]));
  }
  return worst / reference::Rms(want);
}

// --- tables
// ---------------------------------------------------------------------------------------

TEST(RealFftTables, FirstTransformOf8192BuildsTwiddlesAndCosines) {
  constexpr std::int32_t n = 8192;
  Owned<RealFft> fft = RealFft::Create(n);
  ASSERT_TRUE(fft);
  // Creation builds no tables: both counts stay 0 until the first transform.
  EXPECT_EQ(fft->Work()[0], 0);
  EXPECT_EQ(fft->Work()[1], 0);
  std::vector<float> data = reference::Noise(n, 1);
  fft->Forward(data.data());

  const std::int32_t* work = fft->Work();
  const float* table = fft->Table();
  // Both counts are n/4, here 8192 / 4 = 2048 floats. The twiddles fill table[0] to table[2047]
  // and the cosines follow in table[2048] to table[4095].
  EXPECT_EQ(work[0], 2048);
  EXPECT_EQ(work[1], 2048);
  // Every entry is a double-precision cos or sin rounded to float, of an angle within a few float
  // ulps of the exact one.
  const double tolerance = 4 * reference::kFloatEpsilon;
  EXPECT_EQ(table[0], 1.0f);
  EXPECT_EQ(table[1], 0.0f);
  // Pair 1 holds pi/4 and not the smallest angle, because 1 reversed over 10 bits is 512, and 512
  // * pi/2048 = pi/4.
  EXPECT_NEAR(table[2], std::cos(kPi / 4), tolerance);
  EXPECT_NEAR(table[3], std::sin(kPi / 4), tolerance);
  // The cosine part opens with cos(pi/4) unhalved. After it, entry 2048 + j is half the cosine of
  // j * pi/4096, and the matching half sines run backwards from the end at 4096 - j.
  EXPECT_NEAR(table[2048], std::cos(kPi / 4), tolerance);
  EXPECT_NEAR(table[2049], 0.5 * std::cos(kPi / 4096), tolerance);
  EXPECT_NEAR(table[4095], 0.5 * std::sin(kPi / 4096), tolerance);

  // The precision rule, bit for bit: step = float(atan 1) / 1024 in float, angle = float(j) * step.
  const float step = static_cast<float>(std::atan(1.0)) / 1024.0f;
  for (std::int32_t j : {1, 7, 512, 1023}) {
    const float angle = static_cast<float>(j) * step;
    EXPECT_EQ(table[2048 + j], 0.5f * static_cast<float>(std::cos(static_cast<double>(angle))))
        << j;
    EXPECT_EQ(table[4096 - j], 0.5f * static_cast<float>(std::sin(static_cast<double>(angle))))
        << j;
  }
  // At j = 1024 the cosines going up and the sines coming down meet in entry 3072. The angle there
  // is pi/4, where both are equal, so one entry serves for both.
  EXPECT_EQ(table[2048 + 1024], 0.5f * table[2048]);

  // The twiddles are the first quadrant in bit-reversed pair order: pair p holds the angle
  // reverse(p) * pi/2048 over the 10 bits of the 1024 pairs.
  for (std::int32_t p = 0; p < 1024; ++p) {
    std::int32_t r = 0;
    for (std::int32_t bit = 0; bit < 10; ++bit) {
      // Moves bit 0 to bit 9, bit 1 to bit 8 and so on: p = 1 gives 512, p = 2 gives 256, p = 3
      // gives 768.
      r |= ((p >> bit) & 1) << (9 - bit);
    }
    EXPECT_NEAR(table[2 * p], std::cos(r * kPi / 2048), tolerance) << p;
    EXPECT_NEAR(table[2 * p + 1], std::sin(r * kPi / 2048), tolerance) << p;
  }

  // The two tables take n/2 = 4096 floats of the 2n allotted, and the rest must stay as creation
  // left it.
  for (std::int32_t i = 4096; i < 2 * n; ++i) {
    ASSERT_EQ(table[i], 0.0f) << i;
  }
}

// One context with tables of 256 runs the smaller sizes against the reference, then a larger
// size rebuilds and matches a fresh context bit for bit.
TEST(RealFftTables, SmallerSizesReuseTablesAndALargerSizeRebuilds) {
  Owned<RealFft> fft = RealFft::Create(512);
  ASSERT_TRUE(fft);
  std::int32_t* work = fft->Work();
  float* table = fft->Table();
  std::vector<float> data = reference::Noise(256, 2);
  // The context is made for 512, but Forward takes no length, so the smaller sizes call RealDft
  // directly on its work and table. A first run at 256 builds tables of 256 / 4 = 64.
  RealDft(256, 1, data.data(), work, table);
  ASSERT_EQ(work[0], 64);
  ASSERT_EQ(work[1], 64);
  // Copies all 1024 floats of the table, not only the 128 in use, so a stray write by a smaller
  // size shows up anywhere in it.
  const std::vector<float> built(table, table + 1024);

  for (std::int32_t n : {128, 64, 16, 8, 4}) {
    const std::vector<float> x = reference::Noise(static_cast<std::size_t>(n), 3);
    std::vector<float> a = x;
    RealDft(n, 1, a.data(), work, table);
    EXPECT_LT(WorstRelativeError(a, reference::PackedDft(ToDouble(x))), kRelativeTolerance) << n;
    // Inverse of the spectrum just computed: (n/2) x.
    RealDft(n, -1, a.data(), work, table);
    std::vector<double> scaled(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      scaled[i] = 0.5 * n * x[i];
    }
    EXPECT_LT(WorstRelativeError(a, scaled), kRelativeTolerance) << n;
    EXPECT_EQ(work[0], 64) << n;
    EXPECT_EQ(work[1], 64) << n;
    EXPECT_EQ(std::memcmp(built.data(), table, built.size() * sizeof(float)), 0) << n;
  }

  const std::vector<float> x = reference::Noise(512, 4);
  std::vector<float> rebuilt = x;
  // Size 512 needs counts of 128 where 64 are held, so this call rebuilds the tables in the same
  // buffers.
  RealDft(512, 1, rebuilt.data(), work, table);
  EXPECT_EQ(work[0], 128);
  EXPECT_EQ(work[1], 128);
  const std::vector<float> fresh = Transformed(512, 1, x);
  EXPECT_EQ(std::memcmp(rebuilt.data(), fresh.data(), x.size() * sizeof(float)), 0);
}

// --- signals with known spectra
// -------------------------------------------------------------------

// The spectrum of every test signal is exact in single precision up to rounding of the twiddles;
// the error bound is relative to the largest bin (n or 1).
class RealFftSignals : public testing::TestWithParam<std::int32_t> {};

TEST_P(RealFftSignals, ImpulseConstantAndAlternatingHaveFlatOrSingleBinSpectra) {
  const std::int32_t n = GetParam();
  // The bound grows with the number of passes: 8 epsilons for n = 2, and 8 * 13 = 104 for n =
  // 8192.
  const double tolerance = 8 * reference::kFloatEpsilon * std::log2(n);

  std::vector<float> impulse(static_cast<std::size_t>(n), 0.0f);
  impulse[0] = 1;
  const std::vector<float> flat = Transformed(n, 1, impulse);
  // An impulse at index 0 gives 1 + 0i in every bin. Slot 1 is therefore 1 as well: it is the real
  // Nyquist bin, not an imaginary part of DC.
  EXPECT_NEAR(flat[0], 1, tolerance);
  EXPECT_NEAR(flat[1], 1, tolerance);
  for (std::int32_t k = 1; k < n / 2; ++k) {
    ASSERT_NEAR(flat[2 * k], 1, tolerance) << k;
    ASSERT_NEAR(flat[2 * k + 1], 0, tolerance) << k;
  }

  // x[1] = 1: R[k] = cos(2 pi k/n), I[k] = +sin(2 pi k/n), Nyquist -1.
  std::vector<float> shifted(static_cast<std::size_t>(n), 0.0f);
  shifted[1] = 1;
  const std::vector<float> turning = Transformed(n, 1, shifted);
  EXPECT_NEAR(turning[0], 1, tolerance);
  EXPECT_NEAR(turning[1], -1, tolerance);
  for (std::int32_t k = 1; k < n / 2; ++k) {
    ASSERT_NEAR(turning[2 * k], std::cos(2 * kPi * k / n), tolerance) << k;
    ASSERT_NEAR(turning[2 * k + 1], std::sin(2 * kPi * k / n), tolerance) << k;
  }

  const float c = 0.75f;
  const std::vector<float> dc =
      Transformed(n, 1, std::vector<float>(static_cast<std::size_t>(n), c));
  // All n samples add up in the DC bin, so the tolerance is scaled by n too. The loop starts at 1
  // to cover the Nyquist slot, which must be empty here.
  EXPECT_NEAR(dc[0], n * c, n * tolerance);
  for (std::int32_t i = 1; i < n; ++i) {
    ASSERT_NEAR(dc[i], 0, n * tolerance) << i;
  }

  std::vector<float> alternating(static_cast<std::size_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    alternating[i] = (i % 2 == 0) ? 1.0f : -1.0f;
  }
  const std::vector<float> nyquist = Transformed(n, 1, alternating);
  EXPECT_NEAR(nyquist[0], 0, n * tolerance);
  EXPECT_NEAR(nyquist[1], n, n * tolerance);
  // Starts at 2, because slot 1 is the Nyquist bin that holds the whole signal.
  for (std::int32_t i = 2; i < n; ++i) {
    ASSERT_NEAR(nyquist[i], 0, n * tolerance) << i;
  }
}

// The instances register as Sizes/RealFftSignals. That keeps them apart from the plain tests
// below, which use the bare suite name with a different fixture; GoogleTest refuses two fixtures
// in one suite.
INSTANTIATE_TEST_SUITE_P(Sizes, RealFftSignals, testing::ValuesIn(PowersOfTwo(2, 8192)),
                         testing::PrintToStringParamName());

TEST(RealFftSignals, ShiftedImpulseOf16TurnsByOneSixteenthPerBin) {
  std::vector<float> x(16, 0.0f);
  x[1] = 1;
  const std::vector<float> a = Transformed(16, 1, x);
  EXPECT_NEAR(a[1], -1.0f, 1e-6);
  // One sixteenth of a turn is 22.5 degrees, with cosine 0.92388 and sine 0.38268. The positive
  // sine pins the direction of the transform.
  EXPECT_NEAR(a[2], 0.92388f, 1e-5);
  EXPECT_NEAR(a[3], 0.38268f, 1e-5);
}

TEST(RealFftSignals, SizeTwoOnlyFoldsAndUnfolds) {
  // Forward gives the sum 3 + 1 = 4 and the difference 3 - 1 = 2; the inverse halves (4 + 2) and
  // (4 - 2) to get 3 and 1. With n/2 = 1 the round trip needs no scaling.
  EXPECT_EQ(Transformed(2, 1, {3, 1}), (std::vector<float>{4, 2}));
  EXPECT_EQ(Transformed(2, -1, {4, 2}), (std::vector<float>{3, 1}));
}

TEST(RealFftSignals, SizeFourUsesTheForwardComplexStageBothWays) {
  // R0 = 10, R2 = -2, R1 = x0 - x2 = -2, I1 = x1 - x3 = -2: every value exact.
  EXPECT_EQ(Transformed(4, 1, {1, 2, 3, 4}), (std::vector<float>{10, -2, -2, -2}));
  // The inverse gives (n/2) x.
  EXPECT_EQ(Transformed(4, -1, {10, -2, -2, -2}), (std::vector<float>{2, 4, 6, 8}));
}

// --- against the reference DFT
// --------------------------------------------------------------------

TEST(RealFftReference, EveryPowerOfTwoMatchesTheDoubleDft) {
  std::printf("%6s %14s %14s %14s\n", "n", "forward", "inverse", "round trip");
  for (std::int32_t n : PowersOfTwo(2, 8192)) {
    Owned<RealFft> fft = RealFft::Create(n);
    ASSERT_TRUE(fft);
    const std::vector<float> x = reference::Noise(static_cast<std::size_t>(n), 10 + n);

    std::vector<float> a = x;
    fft->Forward(a.data());
    const double forward = WorstRelativeError(a, reference::PackedDft(ToDouble(x)));

    // Works on the spectrum just computed, so this error contains that of both directions. The
    // inverse is measured by itself further down.
    fft->Inverse(a.data());
    std::vector<double> scaled(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      scaled[i] = 0.5 * n * x[i];
    }
    const double roundTrip = WorstRelativeError(a, scaled);

    // An arbitrary packed spectrum through the inverse.
    const std::vector<float> spectrum = reference::Noise(static_cast<std::size_t>(n), 20 + n);
    // Any n floats form a valid packed spectrum, since the DC and Nyquist bins are real and have
    // one slot each. Noise can therefore fill it directly.
    std::vector<float> y = spectrum;
    fft->Inverse(y.data());
    const double inverse = WorstRelativeError(y, reference::PackedInverseDft(ToDouble(spectrum)));

    std::printf("%6d %14.3e %14.3e %14.3e\n", n, forward, inverse, roundTrip);
    EXPECT_LT(forward, kRelativeTolerance) << n;
    EXPECT_LT(inverse, kRelativeTolerance) << n;
    EXPECT_LT(roundTrip, kRelativeTolerance) << n;
  }
}

// Products of packed spectra, taken as ordinary complex numbers, transform back to the circular
// convolution: the property the convolution kernel is built on.
TEST(RealFftReference, ProductOfSpectraIsTheCircularConvolution) {
  constexpr std::int32_t n = 1024;
  Owned<RealFft> fft = RealFft::Create(n);
  ASSERT_TRUE(fft);
  const std::vector<float> x = reference::Noise(n, 5);
  const std::vector<float> h = reference::Noise(n, 6);
  std::vector<float> fx = x;
  std::vector<float> fh = h;
  fft->Forward(fx.data());
  fft->Forward(fh.data());
  std::vector<float> product(n);
  // Slots 0 and 1 are two separate real bins, so each is multiplied alone. Treating them as one
  // complex number would mix DC with Nyquist.
  product[0] = fx[0] * fh[0];
  product[1] = fx[1] * fh[1];
  for (std::int32_t k = 1; k < n / 2; ++k) {
    const float re = fx[2 * k] * fh[2 * k] - fx[2 * k + 1] * fh[2 * k + 1];
    const float im = fx[2 * k] * fh[2 * k + 1] + fx[2 * k + 1] * fh[2 * k];
    product[2 * k] = re;
    product[2 * k + 1] = im;
  }
  fft->Inverse(product.data());

  const std::vector<double> linear = reference::DirectConvolution(x, h);
  std::vector<double> circular(n, 0.0);
  for (std::size_t i = 0; i < linear.size(); ++i) {
    // Outputs from index n on wrap to the start, so element 1025 is added to slot 1. The factor
    // n/2 = 512 matches the scale the inverse leaves in the product.
    circular[i % n] += (n / 2.0) * linear[i];
  }
  EXPECT_LT(WorstRelativeError(product, circular), kRelativeTolerance);
}

// --- contracts
// ------------------------------------------------------------------------------------

TEST(RealFftContracts, StaysInsideDataTableAndWorkArea) {
  constexpr float kCanary = 1234.5f;
  constexpr std::int32_t kIntCanary = -77;
  for (std::int32_t n : PowersOfTwo(2, 8192)) {
    // The root is rounded to float and then cut to an integer: 8192 gives 90 + 2 = 92 entries, and
    // 2 gives 1 + 2 = 3.
    const auto workLength =
        static_cast<std::int32_t>(static_cast<double>(static_cast<float>(std::sqrt(n)))) + 2;
    std::vector<std::int32_t> work(static_cast<std::size_t>(workLength) + 8, kIntCanary);
    // The part the transform owns must start at zero, as in a new context, so that the first call
    // builds its tables. The eight entries after it keep the canary.
    std::fill(work.begin(), work.begin() + workLength, 0);
    std::vector<float> table(static_cast<std::size_t>(2 * n) + 8, kCanary);
    std::fill(table.begin(), table.begin() + 2 * n, 0.0f);
    // Offset by one float so that no pass may rely on aligned data.
    std::vector<float> buffer(static_cast<std::size_t>(n) + 9, kCanary);
    const std::vector<float> x = reference::Noise(static_cast<std::size_t>(n), 40 + n);
    std::copy(x.begin(), x.end(), buffer.begin() + 1);
    RealDft(n, 1, buffer.data() + 1, work.data(), table.data());
    RealDft(n, -1, buffer.data() + 1, work.data(), table.data());
    EXPECT_EQ(buffer[0], kCanary) << n;
    for (std::size_t i = static_cast<std::size_t>(n) + 1; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], kCanary) << n;
    }
    // The tables end at n/2 floats, so the rest of the area up to 2n must still be zero after both
    // directions.
    for (std::size_t i = static_cast<std::size_t>(n) / 2; i < static_cast<std::size_t>(2 * n);
         ++i) {
      ASSERT_EQ(table[i], 0.0f) << n << " table " << i;
    }
    for (std::size_t i = static_cast<std::size_t>(2 * n); i < table.size(); ++i) {
      ASSERT_EQ(table[i], kCanary) << n;
    }
    for (std::size_t i = static_cast<std::size_t>(workLength); i < work.size(); ++i) {
      ASSERT_EQ(work[i], kIntCanary) << n << " work " << i;
    }
  }
}

// --- creation
// -------------------------------------------------------------------------------------

TEST(RealFftCreate, RefusesSizesThatAreNotPowersOfTwoOfAtLeastTwo) {
  // The list also holds 1, a power of two below the least size, and 2^30, a power of two that is
  // refused for being too large. The unchanged count shows that a refusal comes before any
  // allocation.
  for (std::int32_t size : {0, 1, 3, 6, -8, 12, 8191, std::int32_t{1} << 30}) {
    const std::int64_t before = allocation_seam::AllocationCount();
    EXPECT_FALSE(RealFft::Create(size)) << size;
    EXPECT_EQ(allocation_seam::AllocationCount(), before) << size;
  }
}

TEST(RealFftCreate, HoldsZeroedTableOfTwoNAndWorkOfRootNPlusTwo) {
  const std::int64_t before = allocation_seam::BytesInUse();
  Owned<RealFft> fft = RealFft::Create(8192);
  ASSERT_TRUE(fft);
  EXPECT_EQ(fft->Size(), 8192);
  // The difference must match exactly: the object, 16384 floats of table and 92 integers of work,
  // with nothing else held.
  EXPECT_EQ(allocation_seam::BytesInUse() - before,
            static_cast<std::int64_t>(sizeof(RealFft) + 2 * 8192 * sizeof(float) +
                                      92 * sizeof(std::int32_t)));
  for (std::int32_t i = 0; i < 2 * 8192; ++i) {
    ASSERT_EQ(fft->Table()[i], 0.0f) << i;
  }
  for (std::int32_t i = 0; i < 92; ++i) {
    ASSERT_EQ(fft->Work()[i], 0) << i;
  }
  // Releases the context here, since its destructor at the end of the test would run after the
  // check.
  fft.reset();
  EXPECT_EQ(allocation_seam::BytesInUse(), before);
}

// Failing each allocation of the set-up in turn leaves nothing behind; once the failure no
// longer fires, the context is complete.
TEST(RealFftCreate, AnyFailedAllocationGivesAnEmptyResultAndLeaksNothing) {
  const std::int64_t before = allocation_seam::BytesInUse();
  // Each round arms the failure of allocation k. If it is still pending after Create, fewer than k
  // allocations were made and the set-up ran to its end.
  for (std::int64_t k = 1;; ++k) {
    ASSERT_LE(k, 10) << "set-up never completed";
    allocation_seam::FailAllocation(k);
    Owned<RealFft> fft = RealFft::Create(8192);
    if (allocation_seam::FailurePending()) {
      // Disarms the failure before anything else allocates, or it could strike the data made
      // below.
      allocation_seam::FailAllocation(0);
      ASSERT_TRUE(fft);
      // Reaching k = 4 means at least three allocations were made, and each of them has failed
      // once in an earlier round.
      EXPECT_GE(k, 4);
      std::vector<float> data = reference::Noise(8192, 7);
      fft->Forward(data.data());
      EXPECT_EQ(fft->Work()[0], 2048);
      break;
    }
    EXPECT_FALSE(fft) << k;
    EXPECT_EQ(allocation_seam::BytesInUse(), before) << k;
  }
  // The break leaves the loop body, which destroys the completed context, so the balance must be
  // back at its start here too.
  EXPECT_EQ(allocation_seam::BytesInUse(), before);
}

}  // namespace
}  // namespace earstage
