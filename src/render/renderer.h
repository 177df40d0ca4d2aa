// Renderer: what every form of rendering offers the programs that hold one (the command, the
// plugins, the benchmarks): a layout of 1 to 8 loudspeakers in, the two ears out, with a latency
// fixed for the renderer's life. The forms behind it are configurations of the same arithmetic:
// the stereo engine of the library, the surround block form and the zero-latency form.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "block.h"
#include "render_forms.h"
#include "speaker_layout.h"

namespace earstage {

// The two latencies a renderer can have: none, every call's frames rendered within the call; or
// one block, the frames of a block rendered together once it is complete.
enum class RenderLatency : std::int32_t {
  kZero,
  kBlock,
};

// A listener's responses: channel c heard through left[c] and right[c] (length samples each, only
// read while the renderer is made) scaled by gains[c].
struct RenderResponses {
  const float* const* left = nullptr;
  const float* const* right = nullptr;
  std::int32_t length = 0;
  const float* gains = nullptr;
};

class Renderer {
 public:
  static constexpr std::int32_t kMaxChannels = kMaxLoudspeakers;
  static constexpr std::int32_t kBlockFrames = earstage::kBlockFrames;
  // Samples beyond this magnitude render as 0.
  static constexpr float kLargestSample = detail::kLargestSample;

  // The built-in room of mode (1 or 2) at sampleRate (one of the six rendering rates) for the
  // layout's loudspeakers, rendered with the latency. A stereo layout (FL FR) in the block form is
  // the library's own stereo engine, bit for bit. Empty when an argument is out of range or memory
  // is short; nothing stays allocated then. Allocates; not for a real-time thread.
  static Owned<Renderer> ForRoom(std::int32_t mode, std::int32_t sampleRate,
                                 const SpeakerLayout& layout, RenderLatency latency) noexcept;
  // A listener's responses for channels loudspeakers, rendered with the latency. Empty as above.
  static Owned<Renderer> ForResponses(std::int32_t channels, const RenderResponses& responses,
                                      RenderLatency latency) noexcept;

  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;
  virtual ~Renderer() = default;

  std::int32_t Channels() const noexcept { return channels_; }
  // Frames from an input frame to its rendering in the output: 0 or kBlockFrames.
  std::int32_t Latency() const noexcept { return latency_; }

  // Renders frames frames of Channels() interleaved channels from input into output (2 frames
  // floats, left ear first). Output frame j is the rendering of input frame j - Latency(),
  // counting frames since creation or Reset; silence before the first. Any count, 0 included.
  // Samples that are NaN, infinite, subnormal or beyond kLargestSample in magnitude render as 0.
  // With 2 or more channels the output may overlap the input where it starts at or before the
  // input's first float (each frame is read before the ears' frame in its place is written);
  // otherwise they must not overlap. Allocates nothing, takes no locks.
  virtual void Process(const float* input, std::int32_t frames, float* output) noexcept = 0;
  // The same with one buffer per channel and per ear (inputs[c], left, right: frames floats
  // each). Either output may be any input buffer.
  virtual void ProcessPlanar(const float* const* inputs, std::int32_t frames, float* left,
                             float* right) noexcept = 0;
  // Drops every frame taken in; the next renders as the first after creation. The responses stay.
  virtual void Reset() noexcept = 0;

 protected:
  Renderer(std::int32_t channels, std::int32_t latency) noexcept
      : channels_(channels), latency_(latency) {}

 private:
  std::int32_t channels_;
  std::int32_t latency_;
};

}  // namespace earstage
