// PluginCore: the host-independent part of the earstage plugins. It holds one renderer per mode
// (one in all with a listener's responses) through the renderer contract, in one of its two
// forms, each with a constant latency whatever the host's call sizes: zero latency, or one block.
// Both modes' renderers take the host's audio all the time, so that a mode change can fade.
#pragma once

#include <cstddef>
#include <cstdint>

#include "allocation.h"
#include "block.h"
#include "buffer.h"
#include "earstage/virtualizer.h"
#include "renderer.h"

namespace earstage {

// The channel layouts a plugin takes in; every plugin gives out the two ear signals.
enum class PluginLayout : std::int32_t {
  kStereo,         // in_left in_right
  kFivePointOne,   // FL FR FC LFE BL BR
  kSevenPointOne,  // FL FR FC LFE BL BR SL SR
};

// The two forms. Each plugin binary offers every layout in both, under names of their own: a
// latency is part of what a host plans a graph around, so it stays fixed for an instance's life.
using PluginLatency = RenderLatency;

constexpr std::int32_t kMaxPluginInputs = Renderer::kMaxChannels;

// Audio inputs of a layout, and the name of input c (also its LV2 symbol and the LADSPA port name
// that PipeWire filter chains address it by); null for c out of range.
std::int32_t PluginInputCount(PluginLayout layout) noexcept;
const char* PluginInputName(PluginLayout layout, std::int32_t c) noexcept;

// The ports every plugin offers, in this order: its audio inputs, the two ear signals, the room
// and the reported latency. The stereo plugin's indices are thus 0 1, 2 3, 4 and 5.
struct PluginPorts {
  std::uint32_t inputs;
  constexpr std::uint32_t OutLeft() const noexcept { return inputs; }
  constexpr std::uint32_t OutRight() const noexcept { return inputs + 1; }
  constexpr std::uint32_t Mode() const noexcept { return inputs + 2; }
  constexpr std::uint32_t Latency() const noexcept { return inputs + 3; }
  constexpr std::uint32_t Count() const noexcept { return inputs + 4; }
};

constexpr std::uint32_t kMaxPluginPorts = PluginPorts{kMaxPluginInputs}.Count();

// A listener's responses in place of the built-in rooms: input c heard through left[c] and
// right[c] (length samples each, read only while the core is made) times gains[c], in the
// layout's port order.
using PluginResponses = RenderResponses;

class PluginCore {
 public:
  // The block renderers return a request of one whole block in the same call, so a delay line of
  // one block is all the latency the block form needs, whatever the host's call sizes.
  static constexpr std::int32_t kBlockFrames = earstage::kBlockFrames;
  static constexpr std::int32_t kLatencyFrames = kBlockFrames;
  static constexpr std::int32_t kFirstMode = 1;
  static constexpr std::int32_t kLastMode = 2;

  // A core for the layout in the form, set up for the rate, with both modes built and ready to
  // run; empty for a rate the library does not render (fractions included) or when memory cannot
  // be obtained. With responses, one renderer renders those instead of the rooms, and the mode
  // control changes nothing audible. Allocates; not for a real-time thread.
  static Owned<PluginCore> Create(double sampleRate, PluginLayout layout = PluginLayout::kStereo,
                                  PluginLatency latency = PluginLatency::kBlock,
                                  const PluginResponses* responses = nullptr) noexcept;

  PluginCore() noexcept = default;
  PluginCore(const PluginCore&) = delete;
  PluginCore& operator=(const PluginCore&) = delete;
  ~PluginCore() { Free(); }

  // Releases the renderers and every buffer; harmless when repeated.
  void Free() noexcept;

  // Starts the stream again: no history in the renderers (silence in the block form's line), no
  // fade in progress, and the next Run takes its mode at once instead of fading to it. Allocates
  // nothing.
  void Reset() noexcept;

  // Consumes frames from each of the Inputs() buffers of inputs and writes as many to the two
  // outputs, delayed by exactly LatencyFrames(). Any output may be the same buffer as any input.
  // Input samples that are NaN, infinite or beyond 65536 in magnitude are rendered as 0.
  // modeControl is the host's control value: below 1.5 selects mode 1, otherwise mode 2 (NaN
  // keeps the current mode). A change fades from one mode to the other over kBlockFrames frames:
  // in the block form over the next rendered block, in the zero-latency form from the first
  // frame of this call on (a change during a fade waits for its end). Allocates nothing, takes
  // no locks.
  void Run(const float* const* inputs, float* outLeft, float* outRight, std::size_t frames,
           float modeControl) noexcept;

  // The mode the output is rendered in (the target of a fade in progress).
  std::int32_t Mode() const noexcept { return requestedMode_; }
  std::int32_t Inputs() const noexcept { return inputs_; }
  // What the plugin reports on its latency port: 0, or kLatencyFrames for the block form.
  std::int32_t LatencyFrames() const noexcept {
    return renderers_[0] ? renderers_[0]->Latency() : 0;
  }

  static std::int32_t ModeFromControl(float value, std::int32_t current) noexcept;

 private:
  bool SetUp(std::int32_t sampleRate, PluginLayout layout, PluginLatency latency,
             const PluginResponses* responses) noexcept;
  // Starts a fade to the requested mode unless one is in progress or the mode is on air.
  void StartFadeIfRequested() noexcept;
  // Writes count frames from the two modes' renderings to the outputs: the mode on air's, or the
  // crossfade while one is in progress (whose end puts the other mode on air).
  void Mix(std::int32_t count, float* outLeft, float* outRight) noexcept;

  // Index mode - kFirstMode; with a listener's responses only the first.
  Owned<Renderer> renderers_[kLastMode - kFirstMode + 1];
  std::int32_t inputs_ = 0;
  // Each mode's rendering of the frames being mixed, per ear, up to a block of them: the mode on
  // air's, then the other's.
  Buffer<float> rendered_;
  // Weight of the incoming mode over one block; the outgoing mode's weight is the same table read
  // backwards.
  Buffer<float> fadeIn_;
  // Frames taken in since the last block boundary: the block form decides a fade there, for the
  // block rendered then.
  std::int32_t phase_ = 0;
  std::int32_t fadeAt_ = 0;  // frames of the fade delivered so far, while fading_
  bool fading_ = false;
  std::int32_t activeMode_ = kFirstMode;
  std::int32_t requestedMode_ = kFirstMode;
  bool modeSettled_ = false;
};

}  // namespace earstage
