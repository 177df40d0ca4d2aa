// Measures of the compiled built-in responses, the six pairs and the positions a 7.1 layout adds,
// as the tables' tests check them and tools/ir_table_figures prints them: onsets, energies,
// decays, the levels of mode 2 against mode 1, spectra by band.
#pragma once

#include <samplerate.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "built_in_impulse_responses.h"
#include "built_in_surround_responses.h"

namespace earstage::table_measures {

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
  int largest;               // of the six pairs
  int pair3Tolerance;
};

// clang-format off
inline const std::array<Set, 4> kSets = {{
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
inline const Bank kSixPairs = {"six pairs", kBuiltInArrayCount,
                               [](int mode, int family, int array) {
                                 return &BuiltInImpulseResponses[mode - 1][family][array][0];
                               }};
inline const Bank kSurround = {"surround", kBuiltInSurroundArrayCount, BuiltInSurroundResponse};
inline const std::array<const Bank*, 2> kBanks = {&kSixPairs, &kSurround};

inline const std::int16_t* Table(const Set& set, int array, const Bank& bank = kSixPairs) {
  return bank.array(set.mode, set.family, array);
}
inline std::string Name(const Set& set, const Bank& bank, int array) {
  return std::string(set.name) + ", " + bank.name + ", array " + std::to_string(array);
}

inline int Samples(const Set& set, double ms) {
  return static_cast<int>(std::lround(set.rate * ms / 1000.0));
}

template <typename T>
double Energy(const T* x, int begin, int end) {
  double e = 0.0;
  for (int n = begin; n < end; ++n) e += static_cast<double>(x[n]) * static_cast<double>(x[n]);
  return e;
}

inline double Db(double energyRatio) { return 10.0 * std::log10(energyRatio); }

template <typename T>
int Onset(const T* x, int length) {
  double peak = 0.0;
  for (int n = 0; n < length; ++n) peak = std::max(peak, std::fabs(static_cast<double>(x[n])));
  for (int n = 0; n < length; ++n) {
    if (std::fabs(static_cast<double>(x[n])) >= kOnsetFraction * peak) return n;
  }
  return -1;
}

inline double Correlation(const std::int16_t* a, const std::int16_t* b, int begin, int end) {
  double ab = 0.0;
  for (int n = begin; n < end; ++n) ab += static_cast<double>(a[n]) * b[n];
  return ab / std::sqrt(Energy(a, begin, end) * Energy(b, begin, end));
}

inline double Sum(const std::int16_t* x) {
  double s = 0.0;
  for (int n = 0; n < kLength; ++n) s += x[n];
  return s / 32767.0;
}

// Least-squares line y = intercept + slope * x.
struct Line {
  double intercept, slope;
};
inline Line Fit(const std::vector<double>& x, const std::vector<double>& y) {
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
inline double DecayRate(const Set& set, const std::int16_t* x) {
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
inline LevelLine ModeLevelLine(const Bank& bank, int family, int array) {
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
inline const std::array<EarPair, 8> kLateralPairs = {{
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
inline std::string Name(const Set& set, const EarPair& p) {
  return std::string(set.name) + ", " + p.name;
}

// Energy of the first 2.5 ms over the energy of the rest, in dB.
inline double EarlyToRest(const Set& set, const std::int16_t* x) {
  const int split = Samples(set, 2.5);
  return Db(Energy(x, 0, split) / Energy(x, split, kLength));
}

// Mode 2's first 2.5 ms against mode 1's: least-squares scale and normalised correlation.
struct Shape {
  double scale, correlation;
};
inline Shape DirectShape(const Bank& bank, int family, int array) {
  const int split = Samples(kSets[family], 2.5);
  const std::int16_t* m1 = bank.array(1, family, array);
  const std::int16_t* m2 = bank.array(2, family, array);
  double ab = 0.0;
  for (int n = 0; n < split; ++n) ab += static_cast<double>(m1[n]) * m2[n];
  return {ab / Energy(m1, 0, split), ab / std::sqrt(Energy(m1, 0, split) * Energy(m2, 0, split))};
}

// One array resampled by libsamplerate's best sinc converter, the whole table in one call.
inline std::vector<float> Resample(const std::int16_t* table, int ratio, bool* ok) {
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
inline PairSpectrum EnergySpectra(const std::int16_t* a, const std::int16_t* b) {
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
inline double BandStart(int band) { return 40.0 * std::pow(2.0, band / 3.0); }

// Near-ear level over far-ear level (dB) in every third-octave band.
inline std::array<double, kBandCount> NearOverFarByBand(const Set& set, const EarPair& p) {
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

}  // namespace earstage::table_measures
