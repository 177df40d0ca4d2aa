// PluginCore: the host-independent part of the earstage plugins. It owns one renderer per mode
// and feeds both with the host's audio all the time, so that a mode change can fade. It renders
// in one of two forms, each with a constant latency whatever the host's call sizes:
// - zero latency: the zero-latency renderer renders every call's frames within the call;
// - one block: the block renderers (the library's virtualizer for stereo, the surround renderer
//   for 5.1 and 7.1) behind a delay line of one block.
#pragma once

#include <cstddef>
#include <cstdint>

#include "allocation.h"
#include "block.h"
#include "buffer.h"
#include "earstage/virtualizer.h"
#include "speaker_layout.h"
#include "surround_renderer.h"
#include "zero_latency_renderer.h"

namespace earstage {

// The channel layouts a plugin takes in; every plugin gives out the two ear signals.
enum class PluginLayout : std::int32_t {
  kStereo,         // in_left in_right
  kFivePointOne,   // FL FR FC LFE BL BR
  kSevenPointOne,  // FL FR FC LFE BL BR SL SR
};

// The two forms. Each plugin binary offers every layout in both, under names of their own: a
// latency is part of what a host plans a graph around, so it stays fixed for an instance's life.
enum class PluginLatency : std::int32_t {
  kZero,
  kBlock,
};

constexpr std::int32_t kMaxPluginInputs = SurroundRenderer::kMaxChannels;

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
struct PluginResponses {
  const float* const* left = nullptr;
  const float* const* right = nullptr;
  std::int32_t length = 0;
  const float* gains = nullptr;
};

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
  // be obtained. With responses, both modes render those instead of the rooms (the mode control
  // then changes nothing audible; the fade machinery stays as it is). Allocates; not for a
  // real-time thread.
  static Owned<PluginCore> Create(double sampleRate, PluginLayout layout = PluginLayout::kStereo,
                                  PluginLatency latency = PluginLatency::kBlock,
                                  const PluginResponses* responses = nullptr) noexcept;

  PluginCore() noexcept = default;
  PluginCore(const PluginCore&) = delete;
  PluginCore& operator=(const PluginCore&) = delete;
  ~PluginCore() { Free(); }

  // Releases both renderers and every buffer; harmless when repeated.
  void Free() noexcept;

  // Starts the stream again: silence in the delay line, no history in either renderer, no fade
  // in progress, and the next Run takes its mode at once instead of fading to it. Allocates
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
    return latency_ == PluginLatency::kZero ? 0 : kLatencyFrames;
  }

  static std::int32_t ModeFromControl(float value, std::int32_t current) noexcept;

 private:
  bool SetUp(std::int32_t sampleRate, PluginLayout layout, PluginLatency latency,
             const PluginResponses* responses) noexcept;
  void RunBlockForm(const float* const* inputs, float* outLeft, float* outRight,
                    std::size_t frames) noexcept;
  void RunZeroLatency(const float* const* inputs, float* outLeft, float* outRight,
                      std::size_t frames) noexcept;
  // Renders the block held in input_ in the mode into out (interleaved stereo, one block);
  // silence should the renderer not return it whole.
  void RenderMode(std::int32_t mode, float* out) noexcept;
  void RenderBlock() noexcept;

  // One renderer per mode, index mode - kFirstMode: in the block form the library's virtualizer
  // for stereo, a surround renderer for the other layouts; in the zero-latency form a
  // zero-latency renderer for every layout.
  IVirtualizer* virtualizers_[kLastMode - kFirstMode + 1] = {};
  Owned<SurroundRenderer> surrounds_[kLastMode - kFirstMode + 1];
  Owned<ZeroLatencyRenderer> zeroLatency_[kLastMode - kFirstMode + 1];
  std::int32_t inputs_ = 0;
  PluginLatency latency_ = PluginLatency::kBlock;
  // Block form, the delay line: input_ holds, interleaved, the frames of the block being filled
  // (slots before fill_); output_ holds the rendered stereo frames still to be delivered (slots
  // from fill_ on). Zero-latency form: input_ holds the frames of the call being rendered (up to
  // a block at a time), output_ their rendering in the mode on air.
  Buffer<float> input_;
  Buffer<float> output_;
  // Where the mode not on air renders its copy of the same frames.
  Buffer<float> work_;
  // Weight of the incoming mode over one block, rising smoothly from near 0 to near 1; the
  // outgoing mode's weight is the same table read backwards.
  Buffer<float> fadeIn_;
  std::int32_t fill_ = 0;
  // Zero-latency form: frames of the fade delivered so far, while fading_.
  std::int32_t fadeAt_ = 0;
  bool fading_ = false;
  std::int32_t activeMode_ = kFirstMode;
  std::int32_t requestedMode_ = kFirstMode;
  bool modeSettled_ = false;
};

}  // namespace earstage
