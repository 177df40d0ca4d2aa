/*
 * Computes forward and inverse real transforms straight from their defining sums, plus the RMS
 * used to scale tolerances. Both directions read their phases from one period of cosines and
 * sines, and share a packed layout in which the two purely real bins occupy the first two slots.
 * Neither direction normalises: forward then inverse returns the input times n/2.
 */
#include "reference_dft.h"

#include <cmath>
#include <numbers>

namespace earstage::reference {
namespace {

std::vector<double> CosTable(std::int64_t n, std::vector<double>* sines) {
  std::vector<double> cosines(static_cast<std::size_t>(n));
  sines->resize(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) {
    const double phase = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n);
    cosines[static_cast<std::size_t>(i)] = std::cos(phase);
    (*sines)[static_cast<std::size_t>(i)] = std::sin(phase);
  }
  return cosines;
}

}  // namespace

std::vector<double> PackedDft(const std::vector<double>& x) {
  const auto n = static_cast<std::int64_t>(x.size());
  std::vector<double> sines;
  const std::vector<double> cosines = CosTable(n, &sines);
  std::vector<double> re(static_cast<std::size_t>(n / 2 + 1)), im(re.size());
  for (std::int64_t k = 0; k <= n / 2; ++k) {
    double sr = 0, si = 0;
    for (std::int64_t j = 0; j < n; ++j) {
      // Reducing j * k modulo n keeps the index inside the one-period table: n = 8, j = 5, k = 3
      // gives 15 mod 8 = 7, seven eighths of a turn.
      const auto phase = static_cast<std::size_t>((j * k) % n);
      sr += x[static_cast<std::size_t>(j)] * cosines[phase];
      si += x[static_cast<std::size_t>(j)] * sines[phase];
    }
    re[static_cast<std::size_t>(k)] = sr;
    im[static_cast<std::size_t>(k)] = si;
  }
  std::vector<double> packed(static_cast<std::size_t>(n));
  packed[0] = re[0];
  if (n > 1) {
    // The sine sums of bins 0 and n/2 are zero in theory, so slot 1 is free to carry R[n/2]. A
    // single sample has no such slot, hence the guard.
    packed[1] = re[static_cast<std::size_t>(n / 2)];
  }
  for (std::int64_t k = 1; k < n / 2; ++k) {
    packed[static_cast<std::size_t>(2 * k)] = re[static_cast<std::size_t>(k)];
    packed[static_cast<std::size_t>(2 * k + 1)] = im[static_cast<std::size_t>(k)];
  }
  return packed;
}

std::vector<double> PackedInverseDft(const std::vector<double>& packed) {
  const auto n = static_cast<std::int64_t>(packed.size());
  std::vector<double> sines;
  const std::vector<double> cosines = CosTable(n, &sines);
  std::vector<double> y(static_cast<std::size_t>(n));
  for (std::int64_t k = 0; k < n; ++k) {
    // Bins 0 and n/2 count half because each other bin also stands for its mirror image. Both
    // slots are read unconditionally, so packed needs at least two values.
    double sum = 0.5 * (packed[0] + packed[1] * ((k % 2 == 0) ? 1.0 : -1.0));
    for (std::int64_t j = 1; j < n / 2; ++j) {
      const auto phase = static_cast<std::size_t>((j * k) % n);
      sum += packed[static_cast<std::size_t>(2 * j)] * cosines[phase] +
             packed[static_cast<std::size_t>(2 * j + 1)] * sines[phase];
    }
    y[static_cast<std::size_t>(k)] = sum;
  }
  return y;
}

double Rms(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) {
    sum += x * x;
  }
  // An empty vector gives 0 instead of dividing by zero.
  return v.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(v.size()));
}

}  // namespace earstage::reference
