// RenderEngine: renders a stream of interleaved stereo frames, in calls of any size, as the sum of
// two virtual loudspeakers heard by two ears, working in blocks of 4096 frames.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "block.h"
#include "block_queue.h"
#include "buffer.h"
#include "engine_forms.h"
#include "stereo_convolver.h"

namespace earstage {

class RenderEngine {
 public:
  static constexpr std::int32_t kBlockFrames = earstage::kBlockFrames;
  static constexpr std::int32_t kInputChannels = 2;

  // Builds the engine for a mode, a sample rate and one speaker position code per input channel
  // (two codes; null builds nothing). The result is complete or empty: check IsComplete().
  RenderEngine(std::int32_t mode, std::int32_t sampleRate,
               const std::int32_t* speakerPositions) noexcept;
  RenderEngine(const RenderEngine&) = delete;
  RenderEngine& operator=(const RenderEngine&) = delete;
  ~RenderEngine() { Free(); }

  bool IsComplete() const noexcept;

  // Requests up to this many frames never allocate: the queues are sized for them when the
  // engine is built.
  static constexpr std::int32_t kPlannedRequest = BlockQueue::kPlannedRequest;

  // Takes the frames in, renders every block they complete, and overwrites the buffer with the
  // oldest rendered frames if as many as asked for are rendered by the end of the call. Returns
  // frames then, else 0 with the buffer untouched. Time linear in frames. Allocates only for a
  // request of more than kPlannedRequest frames that leaves a longer backlog than any before; if
  // that fails, returns 0 having taken nothing in, as if the call had not been made. The only
  // gain applied is the output gain.
  std::int32_t Process(float* samples, std::int32_t frames) noexcept;

  // Drops queued audio and filter history; responses, gain and channel count stay.
  void Reset() noexcept;

  // Releases everything; harmless when repeated.
  void Free() noexcept;

  float Gain() const noexcept { return gain_; }
  // A factor applied to every rendered sample as it is mixed (1 when built). The virtualizer
  // sets its gain here, so that no pass of its own goes over the delivered frames.
  void SetOutputGain(float gain) noexcept { outputGain_ = gain; }
  std::int32_t ChannelCount() const noexcept { return channelCount_; }

  // Renders one whole block of a complete engine, as Process does when it completes one: 4096
  // interleaved stereo frames from frames into out (which may be frames), scaled by the output
  // gain. For forms that gather their own blocks; allocates nothing.
  void RenderBlock(const float* frames, float* out) noexcept;

 private:
  bool Build(std::int32_t mode, std::int32_t sampleRate,
             const std::int32_t* speakerPositions) noexcept;

  BlockQueue queue_;  // the frames of the block being gathered, and the rendered ones
  // One block's working set: each channel as a mono block, then each loudspeaker's two ear
  // signals.
  Buffer<float> blocks_;
  std::int32_t channelCount_ = 0;
  const detail::EngineForm* form_ = nullptr;
  float gain_ = 1.0f;
  float outputGain_ = 1.0f;
  // One transform for every loudspeaker's core: they run one after another inside a call.
  // Declared before the convolvers, which use it, so that it is destroyed after them.
  Owned<SplitFft> transform_;
  Buffer<Owned<StereoConvolver>> convolvers_;
};

}  // namespace earstage
