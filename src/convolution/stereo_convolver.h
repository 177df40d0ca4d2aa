// StereoConvolver: one loudspeaker heard by two ears, in blocks of 4096 frames. Its core holds one
// input channel and both ears' responses, so a block costs one forward transform and one pass of
// products for both ears; each ear then has its own inverse (ChannelConvolver).
#pragma once

#include <cstdint>

#include "allocation.h"
#include "block.h"
#include "channel_convolver.h"
#include "partitioned_convolver.h"

namespace earstage {

class StereoConvolver {
 public:
  static constexpr std::int32_t kBlockFrames = earstage::kBlockFrames;

  // A convolver without responses; empty when memory is short.
  static Owned<StereoConvolver> Create() noexcept;

  StereoConvolver() noexcept = default;
  StereoConvolver(const StereoConvolver&) = delete;
  StereoConvolver& operator=(const StereoConvolver&) = delete;
  ~StereoConvolver() { Free(); }

  // Loads left into the left ear and right into the right ear, length samples each; the arrays
  // are only read during the call. A missing array or a length below 1 returns false and keeps
  // the previous responses. Any later failure returns false with neither ear ready: the pair is
  // loaded into both ears or into neither. The history starts from silence.
  // A shared transform of size 8192 serves in place of the core's own (see
  // PartitionedConvolver::SetResponses).
  bool SetImpulseResponses(const float* left, const float* right, std::int32_t length,
                           SplitFft* shared = nullptr) noexcept;

  // Renders 4096 mono samples for both ears: left and right (4096 floats each, not overlapping
  // mono) take the two ear signals. An instance that cannot filter copies mono to both.
  // Allocates nothing.
  void ProcessMono(const float* mono, float* left, float* right) noexcept;

  // Drops the filter history; the responses stay.
  void Reset() noexcept;
  // Releases the responses and the history; harmless when repeated.
  void Free() noexcept;

  bool IsReady() const noexcept;

 private:
  PartitionedConvolver core_;
  ChannelConvolver ears_[PartitionedConvolver::kEars];  // left, right
};

}  // namespace earstage
