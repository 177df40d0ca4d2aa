// Comparison of a filtered stream with the direct convolution in double.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "direct_convolution.h"
#include "reference_dft.h"

namespace earstage::testing {

// The one tolerance of every filtering test. Each output sample passes through a forward and an
// inverse single-precision transform of size 2N, whose rounding grows with log2(2N) in units of
// float epsilon, relative to the level of the signal; a few such errors add per partition.
// The bound is on the largest error over the stream, relative to the RMS of the exact output.
constexpr double kToleranceFactor = 4.0;

inline double Tolerance(double referenceRms, std::int32_t transformSize) {
  return kToleranceFactor * reference::kFloatEpsilon * std::log2(transformSize) * referenceRms;
}

// Largest |actual - reference| over the first actual.size() samples.
inline double MaxError(const std::vector<float>& actual, const std::vector<double>& exact) {
  double worst = 0;
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const double want = i < exact.size() ? exact[i] : 0.0;
    worst = std::max(worst, std::abs(static_cast<double>(actual[i]) - want));
  }
  return worst;
}

// The first actual.size() samples of the full convolution of input with response. A silent
// reference demands exact silence.
inline ::testing::AssertionResult MatchesConvolution(const std::vector<float>& actual,
                                                     const std::vector<float>& input,
                                                     const std::vector<float>& response,
                                                     std::int32_t transformSize) {
  std::vector<double> exact = reference::DirectConvolution(input, response);
  exact.resize(actual.size(), 0.0);
  const double rms = reference::Rms(exact);
  const double error = MaxError(actual, exact);
  const double allowed = Tolerance(rms, transformSize);
  if (error <= allowed) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "largest error " << error << ", allowed " << allowed
                                       << " (reference RMS " << rms << ")";
}

}  // namespace earstage::testing
