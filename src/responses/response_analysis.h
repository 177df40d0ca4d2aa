// What a plot of a pair of ear responses shows, computed in double: each ear's magnitude response
// in third-octave smoothing, the interaural level difference over frequency, the interaural delay,
// and each ear's energy decay.
#pragma once

#include <cstdint>
#include <vector>

namespace earstage {

// Points per octave of the smoothed curves, from kAnalysisLowHz to kAnalysisHighHz (or to 0.95 of
// Nyquist, whichever is lower).
constexpr std::int32_t kAnalysisPointsPerOctave = 24;
constexpr double kAnalysisLowHz = 20.0;
constexpr double kAnalysisHighHz = 20000.0;
// The decay curves stop here: the floor of single-precision responses lies not far below.
constexpr double kDecayFloorDb = -120.0;

struct PairAnalysis {
  // Third-octave smoothing: at each frequency f, the mean of |H|^2 over the transform's bins from
  // f / 2^(1/6) to f * 2^(1/6) (the nearest bin when none falls inside), in dB.
  std::vector<double> frequencies;
  std::vector<double> leftDb;
  std::vector<double> rightDb;
  std::vector<double> levelDifferenceDb;  // left minus right
  // Positive when the left ear leads: the lag of the largest cross-correlation of the two ears
  // within +-1 ms, refined by a parabola through its neighbours, over the direct sound (from 1 ms
  // before the first sample within 20 dB of the pair's peak to 4 ms after it).
  double interauralDelaySeconds = 0.0;
  // Schroeder's backward integration of each ear's energy, in dB of the ear's total, at
  // decayTimes (seconds; samples evenly spaced over the response), ending where it reaches
  // kDecayFloorDb.
  std::vector<double> decayTimes;
  std::vector<double> leftDecayDb;
  std::vector<double> rightDecayDb;
};

// left and right of equal length (at least 1), at rate.
PairAnalysis AnalysePair(const std::vector<float>& left, const std::vector<float>& right,
                         std::int32_t rate);

}  // namespace earstage
