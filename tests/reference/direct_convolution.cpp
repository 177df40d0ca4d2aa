/*
 * Adds up one scaled, shifted copy of the input per response sample, all in double.
 */
#include "direct_convolution.h"

namespace earstage::reference {

std::vector<double> DirectConvolution(const std::vector<float>& x, const std::vector<float>& h) {
  if (x.empty() || h.empty()) {
    return {};
  }
  // Empty inputs have returned by now, so the unsigned size cannot wrap.
  std::vector<double> y(x.size() + h.size() - 1, 0.0);
  for (std::size_t j = 0; j < h.size(); ++j) {
    const double hj = h[j];
    if (hj == 0.0) {
      continue;
    }
    double* out = y.data() + j;
    for (std::size_t i = 0; i < x.size(); ++i) {
      out[i] += hj * static_cast<double>(x[i]);
    }
  }
  return y;
}

}  // namespace earstage::reference
