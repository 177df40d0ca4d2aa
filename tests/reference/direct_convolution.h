// Direct convolution in double precision: the reference for every filtering test.
#pragma once

#include <cstdint>
#include <vector>

namespace earstage::reference {

// Full linear convolution of x with h: x.size() + h.size() - 1 samples (empty if either is).
std::vector<double> DirectConvolution(const std::vector<float>& x, const std::vector<float>& h);

}  // namespace earstage::reference
