// Every width of a layer's kernel forms that this build and processor run, for the tests that hold
// each width to the bits of the statements the forms document.
#pragma once

#include <vector>

#include "simd_level.h"

namespace earstage::reference {

// formFor(level) for every available level, the scalar form first.
template <class Form>
std::vector<const Form*> EveryWidth(const Form& (*formFor)(SimdLevel)) {
  std::vector<const Form*> forms;
  for (const SimdLevel level : {SimdLevel::kScalar, SimdLevel::kFourWide, SimdLevel::kEightWide}) {
    if (SimdLevelAvailable(level)) {
      forms.push_back(&formFor(level));
    }
  }
  return forms;
}

}  // namespace earstage::reference
