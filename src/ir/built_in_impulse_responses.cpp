// Placeholder until the generator's output lands: silent tables.
#include "built_in_impulse_responses.h"

namespace earstage {
const std::int16_t BuiltInImpulseResponses[2][2][kBuiltInArrayCount][kBuiltInTableLength] = {};
}  // namespace earstage
