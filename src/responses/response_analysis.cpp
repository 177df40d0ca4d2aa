/*
 * Computes the curves and the delay for a plot of two ear responses. AnalysePair builds one list
 * of frequencies and passes it with each ear's power spectrum to Smoothed, so both curves and
 * their difference share an index. The delay comes from a time-domain correlation of the two ears,
 * and the decay curves from energy summed backwards at shared sample positions.
 */
#include "response_analysis.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "real_fft.h"

namespace earstage {
namespace {

constexpr std::int32_t kDecayPoints = 400;

// |X_k|^2 of x zero-padded to size, for k = 0 to size / 2.
std::vector<double> PowerSpectrum(const std::vector<float>& x, std::int32_t size) {
  Owned<RealFft> fft = RealFft::Create(size);
  if (!fft) throw std::bad_alloc();
  std::vector<float> data(static_cast<std::size_t>(size), 0.0f);
  std::copy(x.begin(), x.end(), data.begin());
  fft->Forward(data.data());
  std::vector<double> power(static_cast<std::size_t>(size / 2 + 1));
  // The transform packs two real values into the first pair: bin 0 in data[0] and bin size / 2 in
  // data[1]. The loop below therefore starts at bin 1, where real and imaginary parts alternate.
  power[0] = static_cast<double>(data[0]) * data[0];
  power[static_cast<std::size_t>(size / 2)] = static_cast<double>(data[1]) * data[1];
  for (std::int32_t k = 1; k < size / 2; ++k) {
    const double re = data[2 * static_cast<std::size_t>(k)];
    const double im = data[2 * static_cast<std::size_t>(k) + 1];
    power[static_cast<std::size_t>(k)] = re * re + im * im;
  }
  return power;
}

// Zero power is raised to 1e-30, so silence gives -300 dB instead of minus infinity.
double Decibels(double power) { return 10.0 * std::log10(std::max(power, 1e-30)); }

// Third-octave means of power (bins of binHz) at every frequency, from prefix sums.
std::vector<double> Smoothed(const std::vector<double>& power, double binHz,
                             const std::vector<double>& frequencies) {
  // prefix[k] is the sum of the bins before k, so the sum of first ... last is prefix[last + 1] -
  // prefix[first], whatever the width of the band.
  std::vector<double> prefix(power.size() + 1, 0.0);
  for (std::size_t k = 0; k < power.size(); ++k) prefix[k + 1] = prefix[k] + power[k];
  std::vector<double> out;
  const double half = std::pow(2.0, 1.0 / 6.0);
  for (double f : frequencies) {
    auto first = static_cast<std::size_t>(std::ceil(f / half / binHz));
    auto last = static_cast<std::size_t>(std::floor(f * half / binHz));
    // The top band can reach past Nyquist: 0.95 of Nyquist times 2^(1/6) is about 1.07 of it.
    last = std::min(last, power.size() - 1);
    if (first > last) {
      first = last = std::min(static_cast<std::size_t>(std::lround(f / binHz)), power.size() - 1);
    }
    out.push_back(
        Decibels((prefix[last + 1] - prefix[first]) / static_cast<double>(last - first + 1)));
  }
  return out;
}

// A positive lag pairs left sample i with the later right sample i + lag, so a peak there means
// that the sound reached the left ear first.
double InterauralDelay(const std::vector<float>& left, const std::vector<float>& right,
                       std::int32_t rate) {
  const auto n = static_cast<std::int64_t>(left.size());
  float peak = 0.0f;
  for (std::int64_t i = 0; i < n; ++i) {
    peak = std::max({peak, std::fabs(left[static_cast<std::size_t>(i)]),
                     std::fabs(right[static_cast<std::size_t>(i)])});
  }
  // The onset is the first sample where either ear reaches a tenth of the common peak. For two
  // silent ears the peak is 0, the comparison fails at once and the onset stays 0.
  std::int64_t onset = 0;
  while (onset < n && std::fabs(left[static_cast<std::size_t>(onset)]) < 0.1f * peak &&
         std::fabs(right[static_cast<std::size_t>(onset)]) < 0.1f * peak) {
    ++onset;
  }
  const std::int64_t begin = std::max<std::int64_t>(0, onset - rate / 1000);
  const std::int64_t end = std::min<std::int64_t>(n, onset + 4 * rate / 1000);
  const std::int64_t maxLag = rate / 1000;
  std::vector<double> c(static_cast<std::size_t>(2 * maxLag + 1), 0.0);
  for (std::int64_t lag = -maxLag; lag <= maxLag; ++lag) {
    double sum = 0.0;
    for (std::int64_t i = begin; i < end; ++i) {
      const std::int64_t j = i + lag;
      if (j >= 0 && j < n) {
        sum += static_cast<double>(left[static_cast<std::size_t>(i)]) *
               right[static_cast<std::size_t>(j)];
      }
    }
    c[static_cast<std::size_t>(lag + maxLag)] = sum;
  }
  // The search leaves out both end lags so that the peak has a neighbour on each side for the
  // parabola.
  std::size_t best = 1;
  for (std::size_t k = 1; k + 1 < c.size(); ++k) {
    if (c[k] > c[best]) best = k;
  }
  const double a = c[best - 1];
  const double b = c[best];
  const double d = c[best + 1];
  const double curvature = a - 2.0 * b + d;
  // The shift is a fraction of a sample towards the larger neighbour: for 1, 3, 2 the curvature is
  // -3 and the shift (1 - 2) / -6, about +0.17. A flat top has no vertex and keeps the whole lag.
  const double shift = curvature < 0.0 ? (a - d) / (2.0 * curvature) : 0.0;
  return (static_cast<double>(best) - static_cast<double>(maxLag) + shift) / rate;
}

// The decay of x at the sample indices given, in dB of its total energy.
std::vector<double> Decay(const std::vector<float>& x, const std::vector<std::size_t>& at) {
  // remaining[i] is the energy from sample i to the end. For samples 2, 1 it holds 5, 1, 0, so
  // index 1 gives 10 log10(1 / 5), about -7 dB.
  std::vector<double> remaining(x.size() + 1, 0.0);
  for (std::size_t i = x.size(); i-- > 0;) {
    remaining[i] = remaining[i + 1] + static_cast<double>(x[i]) * x[i];
  }
  std::vector<double> out;
  for (std::size_t i : at) out.push_back(Decibels(remaining[i] / std::max(remaining[0], 1e-30)));
  return out;
}

}  // namespace

PairAnalysis AnalysePair(const std::vector<float>& left, const std::vector<float>& right,
                         std::int32_t rate) {
  PairAnalysis a;
  // At least a second of padding: bins of 1 Hz or finer keep a few in the lowest third-octave.
  std::int32_t size = 2;
  while (size < static_cast<std::int32_t>(left.size()) || size < rate) size *= 2;
  const double binHz = static_cast<double>(rate) / size;
  const double top = std::min(kAnalysisHighHz, 0.95 * rate / 2.0);
  for (std::int32_t i = 0;; ++i) {
    const double f =
        kAnalysisLowHz * std::pow(2.0, static_cast<double>(i) / kAnalysisPointsPerOctave);
    if (f > top) break;
    a.frequencies.push_back(f);
  }
  a.leftDb = Smoothed(PowerSpectrum(left, size), binHz, a.frequencies);
  a.rightDb = Smoothed(PowerSpectrum(right, size), binHz, a.frequencies);
  for (std::size_t k = 0; k < a.frequencies.size(); ++k) {
    a.levelDifferenceDb.push_back(a.leftDb[k] - a.rightDb[k]);
  }
  a.interauralDelaySeconds = InterauralDelay(left, right, rate);

  std::vector<std::size_t> at;
  for (std::int32_t p = 0; p < kDecayPoints; ++p) {
    // Positions stay below the length because p stays below kDecayPoints. A response shorter than
    // 400 samples repeats some: with 100 samples, p = 0 to 3 all give index 0.
    at.push_back(static_cast<std::size_t>(static_cast<double>(p) *
                                          static_cast<double>(left.size()) / kDecayPoints));
  }
  std::vector<double> l = Decay(left, at);
  std::vector<double> r = Decay(right, at);
  for (std::size_t p = 0; p < at.size(); ++p) {
    // Stops only once both ears are below the floor. An ear that gets there first is held at the
    // floor, which keeps the two curves and the times equally long.
    if (l[p] < kDecayFloorDb && r[p] < kDecayFloorDb) break;
    a.decayTimes.push_back(static_cast<double>(at[p]) / rate);
    a.leftDecayDb.push_back(std::max(l[p], kDecayFloorDb));
    a.rightDecayDb.push_back(std::max(r[p], kDecayFloorDb));
  }
  return a;
}

}  // namespace earstage
