// The built-in binaural room responses: 2 modes x 2 rate families x 12 arrays of 4096 samples.
// A value v stands for v / 32767. Array 2k is the left ear of pair k, array 2k + 1 its right ear.
#pragma once

#include <cstdint>

namespace earstage {

constexpr std::int32_t kBuiltInTableLength = 4096;
constexpr std::int32_t kBuiltInArrayCount = 12;

// Index [mode - 1][family][array][sample]; family 0 is 44 100 Hz, family 1 is 48 000 Hz.
extern const std::int16_t BuiltInImpulseResponses[2][2][kBuiltInArrayCount][kBuiltInTableLength];

}  // namespace earstage
