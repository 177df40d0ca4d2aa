// The level measure of response files: a response's energy in a frequency band, the mean of its
// squared magnitude over the band as a zero-padded transform samples it (a power gain, the same
// for one frequency response at every rate). Between 500 Hz and
// 4 kHz it is where hearing is most even and most sensitive, below the pinna's notches and above
// the room modes, so two sets that match there sound equally loud on broadband programme.
#pragma once

#include <cstdint>

namespace earstage {

constexpr double kLevelBandLow = 500.0;
constexpr double kLevelBandHigh = 4000.0;

// The mean of |H(f)|^2 of samples (count of them, at rate) between low and high Hz: 1 for a unit
// impulse. Summed in double.
double BandEnergy(const float* samples, std::int32_t count, std::int32_t rate, double low,
                  double high);

}  // namespace earstage
