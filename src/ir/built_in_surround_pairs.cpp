// The 7.1 table's pairs at a stream rate. A source file of its own, so that a program that never
// asks for them (the library's four exports do not) links none of that table.
#include <utility>

#include "built_in_surround_responses.h"
#include "impulse_response_bank.h"

namespace earstage {

bool LoadBuiltInSurroundPair(std::int32_t mode, std::int32_t sampleRate, std::int32_t pair,
                             Buffer<float>* left, Buffer<float>* right,
                             std::int32_t* length) noexcept {
  if (left == nullptr || right == nullptr || length == nullptr) {
    return false;
  }
  const std::int32_t family = sampleRate % 44100 == 0 ? 0 : 1;
  const std::int32_t baseRate = family == 0 ? 44100 : 48000;
  const std::int32_t multiple = sampleRate / baseRate;
  const std::int16_t* tables[2] = {BuiltInSurroundResponse(mode, family, 2 * pair),
                                   BuiltInSurroundResponse(mode, family, 2 * pair + 1)};
  if (tables[0] == nullptr || tables[1] == nullptr || sampleRate % baseRate != 0 ||
      (multiple != 1 && multiple != 2 && multiple != 4)) {
    return false;
  }
  Buffer<float> arrays[2];
  for (std::int32_t e = 0; e < 2; ++e) {
    if (!arrays[e].Allocate(ImpulseResponseBank::kBaseLength)) {
      return false;
    }
    ConvertTable(tables[e], arrays[e].Data());
  }
  if (multiple > 1 && !ResampleArrays(arrays, 2, multiple)) {
    return false;
  }
  *left = std::move(arrays[0]);
  *right = std::move(arrays[1]);
  *length = ImpulseResponseBank::kBaseLength * multiple;
  return true;
}

}  // namespace earstage
