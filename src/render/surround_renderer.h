// SurroundRenderer: 1 to 8 loudspeakers heard by two ears. One uniform core (PartitionedConvolver)
// holds every channel's input spectra for as many blocks of 4096 frames as the responses have
// partitions; each ear's block is the sum, in the frequency domain, of every channel's spectra
// times that channel's partitions for the ear, so a block costs one forward transform per channel
// and one inverse transform per ear. It renders whole blocks; the block form of the renderer
// contract (BlockForm) delivers them.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "block.h"
#include "buffer.h"
#include "channel_convolver.h"
#include "partitioned_convolver.h"
#include "render_forms.h"
#include "speaker_layout.h"

namespace earstage {

class SurroundRenderer {
 public:
  static constexpr std::int32_t kBlockFrames = earstage::kBlockFrames;
  static constexpr std::int32_t kMaxChannels = kMaxLoudspeakers;
  // channels loudspeakers; channel c heard through left[c] and right[c] (length samples each,
  // only read during the call) scaled by gains[c]. Empty when an argument is out of range or
  // memory is short; nothing stays allocated then.
  static Owned<SurroundRenderer> Create(std::int32_t channels, const float* const* left,
                                        const float* const* right, std::int32_t length,
                                        const float* gains) noexcept;

  SurroundRenderer() noexcept = default;
  SurroundRenderer(const SurroundRenderer&) = delete;
  SurroundRenderer& operator=(const SurroundRenderer&) = delete;
  ~SurroundRenderer() { Free(); }

  // Drops the history; the responses stay.
  void Reset() noexcept;
  // Releases everything; harmless when repeated.
  void Free() noexcept;

  // Renders one block: kBlockFrames frames of Channels() interleaved channels from frames into
  // out (2 kBlockFrames floats, left ear first; out may be frames). Samples that are infinite,
  // NaN, subnormal or beyond 65536 in magnitude render as 0. Allocates nothing.
  void RenderBlock(const float* frames, float* out) noexcept;

  std::int32_t Channels() const noexcept { return channels_; }
  std::int32_t PartitionCount() const noexcept { return core_.PartitionCount(); }

 private:
  bool Build(const float* const* left, const float* const* right, std::int32_t length,
             const float* gains) noexcept;

  std::int32_t channels_ = 0;
  PartitionedConvolver core_;
  ChannelConvolver ears_[PartitionedConvolver::kEars];  // left, right
  Buffer<float> work_;  // the block taken in (channels x 4096), then the two ears' blocks
  const detail::RenderForm* form_ = nullptr;
};

}  // namespace earstage
