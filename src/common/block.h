// The block: 4096 frames, the unit of all rendering and convolution work. Every renderer,
// convolver and queue takes its block size from here.
#pragma once

#include <cstdint>

namespace earstage {

inline constexpr std::int32_t kBlockFrames = 4096;

}  // namespace earstage
