// Measures the compiled built-in responses, the six pairs and the positions a 7.1 layout adds:
// the recorded starts, the interaural delays and levels, the shared tails, the sums, the fade, and
// how mode 2 differs from mode 1. Every figure is measured on the tables as the library holds them;
// `PrintsMeasuredFigures` lists them set by set.
#include "built_in_impulse_responses.h"
#include "built_in_surround_responses.h"

#include <gtest/gtest.h>
#include <samplerate.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace earstage {
namespace {

constexpr int kLength = kBuiltInTableLength;
constexpr int kFadeStart = kLength - 256;
// The stretch at the end of every array that stays within a unit of zero.
constexpr int kQuietEnd = 32;
// An onset is the first sample whose magnitude reaches this fraction of the array's peak.
constexpr double kOnsetFraction = 0.5;

struct Set {
  const char* name;
  int mode;    // 1 or 2
  int family;  // 0: 44.1 kHz, 1: 48 kHz
  double rate;
  std::array<int, 8> start;  // first eight samples of array 0
  int largest;  // of the six pairs
  int pair3Tolerance;
};

// clang-format off
const std::array<Set, 4> kSets = {{
    {"m1 44.1", 1, 0, 44100, {13148, -107, -198, 4560, -2148, -3074, -336, -790}, 13149, 1},
    {"m1 48", 1, 1, 48000, {12307, 1441, -1900, 4611, 128, -3204, -1627, 111}, 12963, 1},
    {"m2 44.1", 2, 0, 44100, {12054, -58, -142, 4220, -1917, -2772, -272, -689}, 12055, 1},
    {"m2 48", 2, 1, 48000, {11184, 1344, -1688, 4223, 162, -2866, -1442, 133}, 11780, 25},
}};
// clang-format on

// Mode 2's direct sound against mode 1's, by family.
constexpr std::array<double, 2> kMode2Scale = {0.917, 0.909};

// One of the two generated tables: the six pairs the bank renders, and the positions a 7.1 layout
// adds.
struct Bank {
  const char* name;
  int arrays;
  const std::int16_t* (*array)(int mode, int family, int array);
};
const Bank kSixPairs = {"six pairs", kBuiltInArrayCount, [](int mode, int family, int array) {
                          return &BuiltInImpulseResponses[mode - 1][family][array][0];
                        }};
const Bank kSurround = {"surround", kBuiltInSurroundArrayCount, BuiltInSurroundResponse};
const std::array<const Bank*, 2> kBanks = {&kSixPairs, &kSurround};

const std::int16_t* Table(const Set& set, int array, const Bank& bank = kSixPairs) {
  return bank.array(set.mode, set.family, array);
}
std::string Name(const Set& set, const Bank& bank, int array) {
  return std::string(set.name) + ", " + bank.name + ", array " + std::to_string(array);
}

int Samples(const Set& set, double ms) {
  return static_cast<int>(std::lround(set.rate * ms / 1000.0));
}

template <typename T>
double Energy(const T* x, int begin, int end) {
  double e = 0.0;
  for (int n = begin; n < end; ++n) e += static_cast<double>(x[n]) * static_cast<double>(x[n]);
  return e;
}

double Db(double energyRatio) { return 10.0 * std::log10(energyRatio); }

template <typename T>
int Onset(const T* x, int length) {
  double peak = 0.0;
  for (int n = 0; n < length; ++n) peak = std::max(peak, std::fabs(static_cast<double>(x[n])));
  for (int n = 0; n < length; ++n) {
    if (std::fabs(static_cast<double>(x[n])) >= kOnsetFraction * peak) return n;
  }
  return -1;
}

double Correlation(const std::int16_t* a, const std::int16_t* b, int begin, int end) {
  double ab = 0.0;
  for (int n = begin; n < end; ++n) ab += static_cast<double>(a[n]) * b[n];
  return ab / std::sqrt(Energy(a, begin, end) * Energy(b, begin, end));
}

double Sum(const std::int16_t* x) {
  double s = 0.0;
  for (int n = 0; n < kLength; ++n) s += x[n];
  return s / 32767.0;
}

// Least-squares line y = intercept + slope * x.
struct Line {
  double intercept, slope;
};
Line Fit(const std::vector<double>& x, const std::vector<double>& y) {
  const double n = static_cast<double>(x.size());
  double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    sx += x[i];
    sy += y[i];
    sxx += x[i] * x[i];
    sxy += x[i] * y[i];
  }
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  return {(sy - slope * sx) / n, slope};
}

// Decay of an array's tail in dB per millisecond: a line through the levels of 256-sample
// windows from 25 ms to the start of the fade.
double DecayRate(const Set& set, const std::int16_t* x) {
  std::vector<double> t, level;
  for (int b = Samples(set, 25.0); b + 256 <= kFadeStart; b += 256) {
    t.push_back((b + 128) / set.rate * 1000.0);
    level.push_back(Db(Energy(x, b, b + 256)));
  }
  return -Fit(t, level).slope;
}

// Level of mode 2 against mode 1 for one array of one family: dB differences of 256-sample windows
// from 2.5 ms to the start of the fade, and the line through them.
struct LevelLine {
  double atStart;  // dB at 2.5 ms
  double per256;   // dB lost every 256 samples
  double zeroMs;   // where it crosses 0 dB
  double atEnd;    // dB at the end of the table
};
LevelLine ModeLevelLine(const Bank& bank, int family, int array) {
  const Set& set = kSets[family];
  const std::int16_t* m1 = bank.array(1, family, array);
  const std::int16_t* m2 = bank.array(2, family, array);
  std::vector<double> t, diff;
  for (int b = Samples(set, 2.5); b + 256 <= kFadeStart; b += 256) {
    t.push_back((b + 128) / set.rate * 1000.0);
    diff.push_back(Db(Energy(m2, b, b + 256) / Energy(m1, b, b + 256)));
  }
  const Line line = Fit(t, diff);
  const double endMs = kLength / set.rate * 1000.0;
  return {line.intercept + line.slope * 2.5, -line.slope * 256.0 / set.rate * 1000.0,
          -line.intercept / line.slope, line.intercept + line.slope * endMs};
}

// A loudspeaker off to one side: its near and far ear, where the far ear begins (samples after
// the near ear, by family), and by how much less energy it carries (dB). Left and right
// loudspeakers of one kind follow each other, the left first.
struct EarPair {
  const Bank* bank;
  const char* name;
  int near, far;
  std::array<int, 2> delay;
  double lessAtLeast, lessAtMost;
};
// clang-format off
const std::array<EarPair, 8> kLateralPairs = {{
    {&kSixPairs, "front left (pair 0)", 0, 1, {10, 11}, 7.6, 9.0},
    {&kSixPairs, "front right (pair 1)", 3, 2, {10, 11}, 7.6, 9.0},
    {&kSixPairs, "surround left (pair 4)", 8, 9, {21, 23}, 8.2, 12.4},
    {&kSixPairs, "surround right (pair 5)", 11, 10, {21, 23}, 8.2, 12.4},
    // The sphere's interaural delay peaks at the side (0.58 ms) and falls again behind it: the
    // backs at +-140 degrees lie as far off the ears' axis as a source at +-40 degrees in front.
    {&kSurround, "side left", 0, 1, {25, 28}, 8.8, 10.6},
    {&kSurround, "side right", 3, 2, {25, 28}, 8.8, 10.6},
    {&kSurround, "back left", 4, 5, {13, 14}, 7.6, 9.6},
    {&kSurround, "back right", 7, 6, {13, 14}, 7.6, 9.6},
}};
// clang-format on
std::string Name(const Set& set, const EarPair& p) { return std::string(set.name) + ", " + p.name; }

// Energy of the first 2.5 ms over the energy of the rest, in dB.
double EarlyToRest(const Set& set, const std::int16_t* x) {
  const int split = Samples(set, 2.5);
  return Db(Energy(x, 0, split) / Energy(x, split, kLength));
}

// Mode 2's first 2.5 ms against mode 1's: least-squares scale and normalised correlation.
struct Shape {
  double scale, correlation;
};
Shape DirectShape(const Bank& bank, int family, int array) {
  const int split = Samples(kSets[family], 2.5);
  const std::int16_t* m1 = bank.array(1, family, array);
  const std::int16_t* m2 = bank.array(2, family, array);
  double ab = 0.0;
  for (int n = 0; n < split; ++n) ab += static_cast<double>(m1[n]) * m2[n];
  return {ab / Energy(m1, 0, split), ab / std::sqrt(Energy(m1, 0, split) * Energy(m2, 0, split))};
}

// One array resampled by libsamplerate's best sinc converter, the whole table in one call.
std::vector<float> Resample(const std::int16_t* table, int ratio, bool* ok) {
  std::vector<float> in(kLength);
  for (int n = 0; n < kLength; ++n) in[n] = static_cast<float>(table[n]) / 32767.0f;
  std::vector<float> out(static_cast<std::size_t>(kLength * ratio + 256), 0.0f);
  SRC_DATA data{};
  data.data_in = in.data();
  data.data_out = out.data();
  data.input_frames = kLength;
  data.output_frames = static_cast<long>(out.size());
  data.end_of_input = 1;
  data.src_ratio = ratio;
  int error = 0;
  SRC_STATE* state = src_new(SRC_SINC_BEST_QUALITY, 1, &error);
  *ok = state != nullptr && src_process(state, &data) == 0;
  if (state != nullptr) src_delete(state);
  out.resize(static_cast<std::size_t>(kLength * ratio));
  return out;
}

// Energy spectra of two arrays, zero-padded to kSpectrumSize points, from one complex FFT of
// a + i b (an iterative radix-2 transform in double; the twiddles are evaluated directly).
constexpr int kSpectrumSize = 65536;
struct PairSpectrum {
  std::vector<double> a, b;  // |A[k]|^2 and |B[k]|^2 for k = 0..kSpectrumSize/2
};
PairSpectrum EnergySpectra(const std::int16_t* a, const std::int16_t* b) {
  constexpr int n = kSpectrumSize;
  std::vector<double> re(n, 0.0), im(n, 0.0);
  for (int i = 0; i < kLength; ++i) {
    re[i] = a[i];
    im[i] = b[i];
  }
  for (int i = 1, j = 0; i < n; ++i) {
    int bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  constexpr double kTwoPi = 6.283185307179586476925;
  for (int len = 2; len <= n; len <<= 1) {
    const int half = len / 2;
    for (int k = 0; k < half; ++k) {
      const double wr = std::cos(kTwoPi * k / len), wi = -std::sin(kTwoPi * k / len);
      for (int start = 0; start < n; start += len) {
        const int p = start + k, q = p + half;
        const double tr = re[q] * wr - im[q] * wi, ti = re[q] * wi + im[q] * wr;
        re[q] = re[p] - tr;
        im[q] = im[p] - ti;
        re[p] += tr;
        im[p] += ti;
      }
    }
  }
  PairSpectrum s{std::vector<double>(n / 2 + 1), std::vector<double>(n / 2 + 1)};
  for (int k = 0; k <= n / 2; ++k) {
    const int m = (n - k) % n;
    // A = (Z[k] + conj Z[n-k]) / 2, B = (Z[k] - conj Z[n-k]) / 2i.
    const double ar = 0.5 * (re[k] + re[m]), ai = 0.5 * (im[k] - im[m]);
    const double br = 0.5 * (im[k] + im[m]), bi = -0.5 * (re[k] - re[m]);
    s.a[k] = ar * ar + ai * ai;
    s.b[k] = br * br + bi * bi;
  }
  return s;
}

// Third-octave bands from 40 Hz: band i spans 40 * 2^(i/3) to 40 * 2^((i+1)/3) Hz; the last one
// starts at 16 kHz and ends at 20 kHz.
constexpr int kBandCount = 27;
double BandStart(int band) { return 40.0 * std::pow(2.0, band / 3.0); }

// Near-ear level over far-ear level (dB) in every third-octave band.
std::array<double, kBandCount> NearOverFarByBand(const Set& set, const EarPair& p) {
  const PairSpectrum s = EnergySpectra(Table(set, p.near, *p.bank), Table(set, p.far, *p.bank));
  std::array<double, kBandCount> db{};
  for (int band = 0; band < kBandCount; ++band) {
    double nearEnergy = 0.0, farEnergy = 0.0;
    for (int k = 0; k <= kSpectrumSize / 2; ++k) {
      const double f = k * set.rate / kSpectrumSize;
      if (f < BandStart(band) || f >= BandStart(band + 1)) continue;
      nearEnergy += s.a[k];
      farEnergy += s.b[k];
    }
    db[band] = Db(nearEnergy / farEnergy);
  }
  return db;
}

TEST(BuiltInImpulseResponsesTest, RecordedStartsAndLargestValues) {
  for (const Set& set : kSets) {
    SCOPED_TRACE(set.name);
    for (int n = 0; n < 8; ++n) EXPECT_EQ(Table(set, 0)[n], set.start[n]) << "sample " << n;
    int largest = -32768;
    for (int a = 0; a < kBuiltInArrayCount; ++a)
      for (int n = 0; n < kLength; ++n) largest = std::max<int>(largest, Table(set, a)[n]);
    EXPECT_EQ(largest, set.largest);
  }
}

TEST(BuiltInImpulseResponsesTest, NearEarsBeginAtSampleZeroWithTheirLargestValue) {
  // Every lateral loudspeaker's near ear, and both ears of pairs 2 and 3.
  std::vector<std::pair<const Bank*, int>> nearArrays = {
      {&kSixPairs, 4}, {&kSixPairs, 5}, {&kSixPairs, 6}, {&kSixPairs, 7}};
  for (const EarPair& p : kLateralPairs) nearArrays.emplace_back(p.bank, p.near);
  for (const Set& set : kSets) {
    for (const auto& [bank, a] : nearArrays) {
      SCOPED_TRACE(Name(set, *bank, a));
      const std::int16_t* x = Table(set, a, *bank);
      EXPECT_EQ(*std::max_element(x, x + kLength), x[0]);
      EXPECT_GT(x[0], -*std::min_element(x, x + kLength));
      EXPECT_EQ(Onset(x, kLength), 0);
    }
  }
}

TEST(BuiltInImpulseResponsesTest, FarEarsBeginLaterAndCarryLessEnergy) {
  for (const Set& set : kSets) {
    for (const EarPair& p : kLateralPairs) {
      SCOPED_TRACE(Name(set, p));
      const std::int16_t* near = Table(set, p.near, *p.bank);
      const std::int16_t* far = Table(set, p.far, *p.bank);
      EXPECT_EQ(Onset(far, kLength) - Onset(near, kLength), p.delay[set.family]);
      const double less = Db(Energy(near, 0, kLength) / Energy(far, 0, kLength));
      EXPECT_GE(less, p.lessAtLeast);
      EXPECT_LE(less, p.lessAtMost);
    }
  }
}

// Read literally: nothing at all reaches a far ear before its delay, and something does at it.
TEST(BuiltInImpulseResponsesTest, FarEarsAreSilentUntilTheirDelay) {
  for (const Set& set : kSets) {
    for (const EarPair& p : kLateralPairs) {
      SCOPED_TRACE(Name(set, p));
      const std::int16_t* far = Table(set, p.far, *p.bank);
      const int delay = p.delay[set.family];
      for (int n = 0; n < delay; ++n) EXPECT_EQ(far[n], 0) << "sample " << n;
      EXPECT_NE(far[delay], 0);
    }
  }
}

// A left loudspeaker and its right twin begin alike, ear for mirrored ear: the same shape over the
// first 2.5 ms and nearly the same energy (the right loudspeakers' first sample is stronger: by a
// unit at 44.1 kHz, by 0.45 dB, 12963 against 12307, at 48 kHz).
TEST(BuiltInImpulseResponsesTest, MirroredLoudspeakersBeginAlike) {
  for (const Set& set : kSets) {
    const int split = Samples(set, 2.5);
    for (std::size_t i = 0; i < kLateralPairs.size(); i += 2) {
      const EarPair& left = kLateralPairs[i];
      const EarPair& right = kLateralPairs[i + 1];
      for (const auto& [a, b] :
           {std::pair(left.near, right.near), std::pair(left.far, right.far)}) {
        SCOPED_TRACE(Name(set, left) + ", array " + std::to_string(a) + " against " +
                     std::to_string(b));
        const std::int16_t* x = Table(set, a, *left.bank);
        const std::int16_t* y = Table(set, b, *right.bank);
        EXPECT_GE(Correlation(x, y, 0, split), 0.999);
        EXPECT_LT(std::fabs(Db(Energy(x, 0, split) / Energy(y, 0, split))), 0.5);
      }
    }
  }
}

TEST(BuiltInImpulseResponsesTest, CentrePairHasTwoAlikeEars) {
  for (const Set& set : kSets) {
    SCOPED_TRACE(set.name);
    const std::int16_t* left = Table(set, 4);
    const std::int16_t* right = Table(set, 5);
    for (int n = 0; n < Samples(set, 2.5); ++n) ASSERT_EQ(left[n], right[n]) << "sample " << n;
    EXPECT_LT(std::fabs(Db(Energy(left, 0, kLength) / Energy(right, 0, kLength))), 0.1);
  }
}

TEST(BuiltInImpulseResponsesTest, Pair3IsTheSumOfPairs0And1) {
  for (const Set& set : kSets) {
    SCOPED_TRACE(set.name);
    for (int ear = 0; ear < 2; ++ear) {
      int worst = 0;
      for (int n = 0; n < kLength; ++n) {
        const int sum = Table(set, ear)[n] + Table(set, 2 + ear)[n];
        worst = std::max(worst, std::abs(Table(set, 6 + ear)[n] - sum));
      }
      EXPECT_LE(worst, set.pair3Tolerance) << "ear " << ear;
    }
  }
}

// One tail for every left ear and another for every right ear, in both tables: each array is
// measured against the front left pair's ear on its side.
TEST(BuiltInImpulseResponsesTest, LeftAndRightEarsShareTheirOwnTails) {
  for (const Set& set : kSets) {
    const int from = Samples(set, 25.0);
    for (const Bank* bank : kBanks) {
      for (int a = 0; a < bank->arrays; ++a) {
        SCOPED_TRACE(Name(set, *bank, a));
        const std::int16_t* x = Table(set, a, *bank);
        const std::int16_t* reference = Table(set, a % 2);
        const bool sum = bank == &kSixPairs && a / 2 == 3;
        const double level = Db(Energy(x, from, kLength) / Energy(reference, from, kLength));
        EXPECT_GE(Correlation(x, reference, from, kLength), 0.99);
        EXPECT_NEAR(level, sum ? 20.0 * std::log10(2.0) : 0.0, 0.5);
      }
      SCOPED_TRACE(std::string(set.name) + ", " + bank->name);
      EXPECT_LT(std::fabs(Correlation(Table(set, 0, *bank), Table(set, 1, *bank), from, kLength)),
                0.1);
    }
  }
}

TEST(BuiltInImpulseResponsesTest, ArraySumsGiveTheLowFrequencyGain) {
  for (const Set& set : kSets) {
    for (const Bank* bank : kBanks) {
      for (int a = 0; a < bank->arrays; ++a) {
        SCOPED_TRACE(Name(set, *bank, a));
        const bool sum = bank == &kSixPairs && a / 2 == 3;
        EXPECT_GE(Sum(Table(set, a, *bank)), sum ? 0.70 : 0.35);
        EXPECT_LE(Sum(Table(set, a, *bank)), sum ? 0.74 : 0.37);
      }
    }
  }
}

TEST(BuiltInImpulseResponsesTest, TablesFadeToZeroAndStayInRange) {
  for (const Set& set : kSets) {
    for (const Bank* bank : kBanks) {
      for (int a = 0; a < bank->arrays; ++a) {
        SCOPED_TRACE(Name(set, *bank, a));
        const std::int16_t* x = Table(set, a, *bank);
        EXPECT_EQ(x[kLength - 1], 0);
        for (int n = kLength - kQuietEnd; n < kLength; ++n)
          EXPECT_LE(std::abs(x[n]), 1) << "sample " << n;
        // The fade: the last 256 samples lie well below the 256 before them.
        EXPECT_LT(Energy(x, kFadeStart, kLength), 0.5 * Energy(x, kFadeStart - 256, kFadeStart));
        EXPECT_GT(*std::min_element(x, x + kLength), -3300);
      }
    }
  }
}

TEST(BuiltInImpulseResponsesTest, Mode2DirectSoundIsMode1Scaled) {
  for (int family = 0; family < 2; ++family) {
    for (const Bank* bank : kBanks) {
      for (int a = 0; a < bank->arrays; ++a) {
        SCOPED_TRACE("family " + std::to_string(family) + ", " + bank->name + ", array " +
                     std::to_string(a));
        const Shape shape = DirectShape(*bank, family, a);
        EXPECT_NEAR(shape.scale, kMode2Scale[family], 0.003);
        EXPECT_GE(shape.correlation, 0.999);
      }
    }
  }
}

TEST(BuiltInImpulseResponsesTest, Mode2RoomStartsLouderAndEndsQuieter) {
  for (int family = 0; family < 2; ++family) {
    for (const Bank* bank : kBanks) {
      for (int a = 0; a < bank->arrays; ++a) {
        SCOPED_TRACE("family " + std::to_string(family) + ", " + bank->name + ", array " +
                     std::to_string(a));
        const LevelLine line = ModeLevelLine(*bank, family, a);
        EXPECT_NEAR(line.atStart, 6.0, 0.75);
        EXPECT_NEAR(line.per256, 0.75, 0.1);
        EXPECT_NEAR(line.zeroMs, 50.0, 5.0);
        EXPECT_GE(line.atEnd, -5.0);
        EXPECT_LE(line.atEnd, -4.0);
      }
    }
  }
}

TEST(BuiltInImpulseResponsesTest, TailsDecayAtTheirRates) {
  for (const Set& set : kSets) {
    for (const Bank* bank : kBanks) {
      for (int a = 0; a < bank->arrays; ++a) {
        SCOPED_TRACE(Name(set, *bank, a));
        EXPECT_NEAR(DecayRate(set, Table(set, a, *bank)), set.mode == 1 ? 0.19 : 0.32, 0.015);
      }
    }
  }
}

// The direct sound against what follows it, at the near ear. The backs' loudspeakers stand 50
// degrees off their near ear's axis (the sides' on it), so that ear hears them duller and weaker.
TEST(BuiltInImpulseResponsesTest, EarlySoundAgainstTheRestAtTheNearEar) {
  struct Case {
    const Bank* bank;
    int array;
    std::array<double, 2> atLeast, atMost;  // dB, by mode
  };
  const std::array<Case, 6> cases = {{
      {&kSixPairs, 0, {12.0, 6.0}, {13.0, 8.0}},  // front left
      {&kSixPairs, 3, {12.0, 6.0}, {13.0, 8.0}},  // front right
      {&kSurround, 0, {12.0, 6.0}, {13.0, 8.0}},  // side left
      {&kSurround, 3, {12.0, 6.0}, {13.0, 8.0}},  // side right
      {&kSurround, 4, {11.0, 5.5}, {12.0, 7.0}},  // back left
      {&kSurround, 7, {11.0, 5.5}, {12.0, 7.0}},  // back right
  }};
  for (const Set& set : kSets) {
    for (const Case& c : cases) {
      SCOPED_TRACE(Name(set, *c.bank, c.array));
      const double ratio = EarlyToRest(set, Table(set, c.array, *c.bank));
      EXPECT_GE(ratio, c.atLeast[set.mode - 1]);
      EXPECT_LE(ratio, c.atMost[set.mode - 1]);
    }
  }
}

// Resampled to twice and four times the rate, every delay becomes that many times as long.
TEST(BuiltInImpulseResponsesTest, FarEarOnsetSurvivesResampling) {
  for (const Set& set : kSets) {
    for (const EarPair& p : kLateralPairs) {
      for (int ratio : {2, 4}) {
        SCOPED_TRACE(Name(set, p) + ", ratio " + std::to_string(ratio));
        bool nearOk = false, farOk = false;
        const std::vector<float> near = Resample(Table(set, p.near, *p.bank), ratio, &nearOk);
        const std::vector<float> far = Resample(Table(set, p.far, *p.bank), ratio, &farOk);
        ASSERT_TRUE(nearOk && farOk);
        const int length = kLength * ratio;
        EXPECT_EQ(Onset(near.data(), length), 0);
        EXPECT_NEAR(Onset(far.data(), length) - Onset(near.data(), length),
                    p.delay[set.family] * ratio, 1);
      }
    }
  }
}

// A source off to one side is nowhere quieter at its near ear than at its far ear. At low
// frequencies the ears, 17 cm apart, sit in practically the same field (direct sound and room
// alike), so the two levels meet; the head shadows the far ear more and more from about 1 kHz.
TEST(BuiltInImpulseResponsesTest, NearEarIsNeverQuieterThanTheFarEar) {
  constexpr double kQuieterAtMost = 0.5;  // dB, any band
  constexpr double kLowBandsEnd = 150.0;  // Hz: bands starting below it stay together
  constexpr double kLowBandsApart = 1.0;  // dB
  constexpr double kShadowFrom = 1000.0;  // Hz: bands starting at or above it are shadowed
  constexpr double kShadowAtLeast = 2.0;  // dB
  std::printf("near-minus-far level (dB) by third-octave band, from the band's start (Hz)\n");
  std::printf("%-22s", "set, loudspeaker");
  for (int band = 0; band < kBandCount; ++band) std::printf(" %5.0f", BandStart(band));
  std::printf("\n");
  // The whole table first, so that it reads as one; then the checks.
  std::array<std::array<std::array<double, kBandCount>, kLateralPairs.size()>, kSets.size()> db{};
  for (std::size_t s = 0; s < kSets.size(); ++s) {
    for (std::size_t i = 0; i < kLateralPairs.size(); ++i) {
      db[s][i] = NearOverFarByBand(kSets[s], kLateralPairs[i]);
      std::printf("%-7s %-14.14s", kSets[s].name, kLateralPairs[i].name);
      for (double v : db[s][i]) std::printf(" %+5.1f", v);
      std::printf("\n");
    }
  }
  for (std::size_t s = 0; s < kSets.size(); ++s) {
    for (std::size_t i = 0; i < kLateralPairs.size(); ++i) {
      for (int band = 0; band < kBandCount; ++band) {
        SCOPED_TRACE(Name(kSets[s], kLateralPairs[i]) + ", band from " +
                     std::to_string(static_cast<int>(BandStart(band))) + " Hz");
        const double v = db[s][i][band];
        EXPECT_GE(v, -kQuieterAtMost);
        if (BandStart(band) < kLowBandsEnd) {
          EXPECT_LE(std::fabs(v), kLowBandsApart);
        }
        if (BandStart(band) >= kShadowFrom) {
          EXPECT_GE(v, kShadowAtLeast);
        }
      }
    }
  }
}

// The figures above, set by set, for the record.
TEST(BuiltInImpulseResponsesTest, PrintsMeasuredFigures) {
  auto row = [](const char* label, auto figure) {
    std::printf("%-44s", label);
    for (const Set& set : kSets) std::printf(" %10s", figure(set).c_str());
    std::printf("\n");
  };
  auto fmt = [](const char* format, double v) {
    char text[32];
    std::snprintf(text, sizeof text, format, v);
    return std::string(text);
  };
  std::printf("%-44s", "figure");
  for (const Set& set : kSets) std::printf(" %10s", set.name);
  std::printf("\n");
  for (const EarPair& p : kLateralPairs) {
    const std::string pair = p.name;
    const auto onset = [&](const Set& s) {
      return Onset(Table(s, p.far, *p.bank), kLength) - Onset(Table(s, p.near, *p.bank), kLength);
    };
    row((pair + " far-ear onset (samples)").c_str(),
        [&](const Set& s) { return std::to_string(onset(s)); });
    row((pair + " far-ear onset (ms)").c_str(),
        [&](const Set& s) { return fmt("%.3f", onset(s) / s.rate * 1000.0); });
    for (int ratio : {2, 4}) {
      row((pair + " far-ear onset x" + std::to_string(ratio)).c_str(), [&](const Set& s) {
        bool ok = false;
        const std::vector<float> near = Resample(Table(s, p.near, *p.bank), ratio, &ok);
        const std::vector<float> far = Resample(Table(s, p.far, *p.bank), ratio, &ok);
        return std::to_string(Onset(far.data(), kLength * ratio) -
                              Onset(near.data(), kLength * ratio));
      });
    }
    row((pair + " near/far energy (dB)").c_str(), [&](const Set& s) {
      return fmt("%.2f", Db(Energy(Table(s, p.near, *p.bank), 0, kLength) /
                            Energy(Table(s, p.far, *p.bank), 0, kLength)));
    });
    row((pair + " near-ear first sample").c_str(),
        [&](const Set& s) { return std::to_string(Table(s, p.near, *p.bank)[0]); });
    row((pair + " early/rest, near ear (dB)").c_str(),
        [&](const Set& s) { return fmt("%.2f", EarlyToRest(s, Table(s, p.near, *p.bank))); });
  }
  row("pair 2 left/right energy (dB)", [&](const Set& s) {
    return fmt("%.3f", Db(Energy(Table(s, 4), 0, kLength) / Energy(Table(s, 5), 0, kLength)));
  });
  for (int a : {0, 3, 4, 8}) {
    row(("early/rest, array " + std::to_string(a) + " (dB)").c_str(),
        [&](const Set& s) { return fmt("%.2f", EarlyToRest(s, Table(s, a))); });
  }
  for (int a : {0, 1}) {
    row(("decay from 25 ms, array " + std::to_string(a) + " (dB/ms)").c_str(),
        [&](const Set& s) { return fmt("%.4f", DecayRate(s, Table(s, a))); });
  }
  row("tail corr. min, both tables, from 25 ms", [&](const Set& s) {
    double worst = 1.0;
    for (const Bank* bank : kBanks)
      for (int a = 0; a < bank->arrays; ++a)
        worst = std::min(worst, Correlation(Table(s, a, *bank), Table(s, a % 2), Samples(s, 25.0),
                                            kLength));
    return fmt("%.4f", worst);
  });
  row("tail corr. left vs right from 25 ms", [&](const Set& s) {
    return fmt("%.4f", Correlation(Table(s, 0), Table(s, 1), Samples(s, 25.0), kLength));
  });
  row("pair 3 tail level over pair 0 (dB)", [&](const Set& s) {
    const int from = Samples(s, 25.0);
    return fmt("%.2f", Db(Energy(Table(s, 6), from, kLength) / Energy(Table(s, 0), from, kLength)));
  });
  for (int a : {0, 1, 4, 6, 8, 9}) {
    row(("sum of array " + std::to_string(a) + " (full scale)").c_str(),
        [&](const Set& s) { return fmt("%.4f", Sum(Table(s, a))); });
  }
  row("sum range, arrays other than pair 3", [&](const Set& s) {
    double lo = 1e9, hi = -1e9;
    for (int a = 0; a < kBuiltInArrayCount; ++a) {
      if (a / 2 == 3) continue;
      lo = std::min(lo, Sum(Table(s, a)));
      hi = std::max(hi, Sum(Table(s, a)));
    }
    return fmt("%.4f", lo) + "-" + fmt("%.4f", hi).substr(2);
  });
  row("sum range, surround table", [&](const Set& s) {
    double lo = 1e9, hi = -1e9;
    for (int a = 0; a < kSurround.arrays; ++a) {
      lo = std::min(lo, Sum(Table(s, a, kSurround)));
      hi = std::max(hi, Sum(Table(s, a, kSurround)));
    }
    return fmt("%.4f", lo) + "-" + fmt("%.4f", hi).substr(2);
  });
  row("largest value", [&](const Set& s) {
    int v = -32768;
    for (int a = 0; a < kBuiltInArrayCount; ++a)
      v = std::max<int>(v, *std::max_element(Table(s, a), Table(s, a) + kLength));
    return std::to_string(v);
  });
  row("smallest value", [&](const Set& s) {
    int v = 32767;
    for (int a = 0; a < kBuiltInArrayCount; ++a)
      v = std::min<int>(v, *std::min_element(Table(s, a), Table(s, a) + kLength));
    return std::to_string(v);
  });
  row("largest value, surround table", [&](const Set& s) {
    int v = -32768;
    for (int a = 0; a < kSurround.arrays; ++a) {
      const std::int16_t* x = Table(s, a, kSurround);
      v = std::max<int>(v, *std::max_element(x, x + kLength));
    }
    return std::to_string(v);
  });
  row("largest |value| in the last 32 samples", [&](const Set& s) {
    int v = 0;
    for (const Bank* bank : kBanks)
      for (int a = 0; a < bank->arrays; ++a)
        for (int n = kLength - kQuietEnd; n < kLength; ++n)
          v = std::max(v, std::abs(Table(s, a, *bank)[n]));
    return std::to_string(v);
  });
  row("mode 2 scale of first 2.5 ms, array 0/1", [&](const Set& s) {
    return fmt("%.4f", DirectShape(kSixPairs, s.family, 0).scale) + "/" +
           fmt("%.4f", DirectShape(kSixPairs, s.family, 1).scale).substr(1);
  });
  row("mode 2 shape correlation, worst array", [&](const Set& s) {
    double worst = 1.0;
    for (const Bank* bank : kBanks)
      for (int a = 0; a < bank->arrays; ++a)
        worst = std::min(worst, DirectShape(*bank, s.family, a).correlation);
    return fmt("%.5f", worst);
  });
  row("m2-m1 level at 2.5 ms, array 0 (dB)",
      [&](const Set& s) { return fmt("%.2f", ModeLevelLine(kSixPairs, s.family, 0).atStart); });
  row("m2-m1 level change per 256 samples (dB)",
      [&](const Set& s) { return fmt("%.3f", ModeLevelLine(kSixPairs, s.family, 0).per256); });
  row("m2-m1 level zero crossing (ms)",
      [&](const Set& s) { return fmt("%.1f", ModeLevelLine(kSixPairs, s.family, 0).zeroMs); });
  row("m2-m1 level at the end (dB)",
      [&](const Set& s) { return fmt("%.2f", ModeLevelLine(kSixPairs, s.family, 0).atEnd); });
}

}  // namespace
}  // namespace earstage
