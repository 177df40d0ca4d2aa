#include "band_energy.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "real_fft.h"

namespace earstage {

double BandEnergy(const float* samples, std::int32_t count, std::int32_t rate, double low,
                  double high) {
  // Padded to at least 8192 points, so that even a short head-related response has tens of bins
  // in the band.
  std::int32_t size = 8192;
  while (size < count) size *= 2;
  Owned<RealFft> fft = RealFft::Create(size);
  if (!fft) throw std::bad_alloc();
  std::vector<float> data(static_cast<std::size_t>(size), 0.0f);
  std::copy(samples, samples + count, data.begin());
  fft->Forward(data.data());
  double sum = 0.0;
  std::int32_t bins = 0;
  const double binHz = static_cast<double>(rate) / size;
  for (std::int32_t k = 1; k < size / 2; ++k) {
    const double f = k * binHz;
    if (f < low || f > high) continue;
    const double re = data[2 * static_cast<std::size_t>(k)];
    const double im = data[2 * static_cast<std::size_t>(k) + 1];
    sum += re * re + im * im;
    ++bins;
  }
  return bins > 0 ? sum / bins : 0.0;
}

}  // namespace earstage
