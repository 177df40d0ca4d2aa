// StereoConvolver: renders one input channel for the two ears. It takes 4096-frame blocks of
// interleaved 2-channel audio and filters channel 0 with the left-ear response and channel 1 with
// the right-ear response, handing the block back in the same call; or it takes a mono block and
// renders it for both ears with one forward transform.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "block.h"
#include "channel_convolver.h"

namespace earstage {

class StereoConvolver {
 public:
  static constexpr std::int32_t kBlockFrames = earstage::kBlockFrames;

  // Both ears, without responses. Empty, with nothing left allocated, when an ear record cannot
  // be obtained. An ear whose own buffers could not be obtained stays
  // unbuilt, and SetImpulseResponses reports it.
  static Owned<StereoConvolver> Create() noexcept;

  // An instance with no parts: it never filters.
  StereoConvolver() noexcept = default;
  StereoConvolver(const StereoConvolver&) = delete;
  StereoConvolver& operator=(const StereoConvolver&) = delete;
  ~StereoConvolver() { Free(); }

  // Loads left into the left ear and right into the right ear, length samples each; the arrays
  // are only read during the call. A missing array, a length below 1 or a missing ear returns
  // false and keeps the previous responses. Any later failure returns false with neither ear
  // ready: the pair is loaded into both ears or into neither.
  // A shared transform serves both ears in place of their own (see ChannelConvolver).
  bool SetImpulseResponses(const float* left, const float* right, std::int32_t length,
                           SplitFft* shared = nullptr) noexcept;

  // Filters 4096 interleaved frames from input into output (which may be input) and returns
  // 4096. An instance that cannot filter returns 4096 and writes nothing. Allocates nothing.
  std::int32_t Process(const float* input, float* output) noexcept;

  // Renders 4096 mono samples for both ears: left and right (4096 floats each, not overlapping
  // mono) take the two ear signals. An instance that cannot filter copies mono to both.
  void ProcessMono(const float* mono, float* left, float* right) noexcept;

  // Drops the filter history; the responses stay.
  void Reset() noexcept;
  // Releases both ears; harmless when repeated.
  void Free() noexcept;

  bool IsReady() const noexcept;

 private:
  bool CanFilter() const noexcept;

  Owned<ChannelConvolver> leftEar_;   // channel 0
  Owned<ChannelConvolver> rightEar_;  // channel 1
  std::int32_t blockSize_ = 0;        // frames handed to the ears at a time
};

}  // namespace earstage
