// PluginCore: the host-independent part of the earstage plugins. It owns one renderer per mode,
// feeds both with the host's audio all the time, and delivers through a delay line of one block,
// so that any sequence of call sizes meets the same, constant latency. The stereo plugin renders
// through the library's virtualizer, the 5.1 and 7.1 plugins through the surround renderer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "allocation.h"
#include "block.h"
#include "buffer.h"
#include "earstage/virtualizer.h"
#include "speaker_layout.h"
#include "surround_renderer.h"

namespace earstage {

// The channel layouts a plugin takes in; every plugin gives out the two ear signals.
enum class PluginLayout : std::int32_t {
  kStereo,         // in_left in_right
  kFivePointOne,   // FL FR FC LFE BL BR
  kSevenPointOne,  // FL FR FC LFE BL BR SL SR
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

class PluginCore {
 public:
  // The renderers return a request of one whole block in the same call, so a delay line of one
  // block is all the latency the plugin needs, whatever the host's call sizes.
  static constexpr std::int32_t kBlockFrames = earstage::kBlockFrames;
  static constexpr std::int32_t kLatencyFrames = kBlockFrames;
  static constexpr std::int32_t kFirstMode = 1;
  static constexpr std::int32_t kLastMode = 2;

  // A core for the layout set up for the rate, with both modes built and ready to run; empty for
  // a rate the library does not render (fractions included) or when memory cannot be obtained.
  // Allocates; not for a real-time thread.
  static Owned<PluginCore> Create(double sampleRate,
                                  PluginLayout layout = PluginLayout::kStereo) noexcept;

  PluginCore() noexcept = default;
  PluginCore(const PluginCore&) = delete;
  PluginCore& operator=(const PluginCore&) = delete;
  ~PluginCore() { Free(); }

  // Releases both renderers and every buffer; harmless when repeated.
  void Free() noexcept;

  // Starts the stream again: silence in the delay line, no history in either renderer, and the
  // next Run takes its mode at once instead of fading to it. Allocates nothing.
  void Reset() noexcept;

  // Consumes frames from each of the Inputs() buffers of inputs and writes as many to the two
  // outputs, delayed by exactly kLatencyFrames. Any output may be the same buffer as any input.
  // Input samples that are NaN, infinite or beyond 65536 in magnitude are rendered as 0.
  // modeControl is the host's control value: below 1.5 selects mode 1, otherwise mode 2 (NaN
  // keeps the current mode); a change fades from one mode to the other over the next rendered
  // block. Allocates nothing, takes no locks.
  void Run(const float* const* inputs, float* outLeft, float* outRight, std::size_t frames,
           float modeControl) noexcept;

  // The mode the output is rendered in (the target of a fade in progress).
  std::int32_t Mode() const noexcept { return requestedMode_; }
  std::int32_t Inputs() const noexcept { return inputs_; }

  static std::int32_t ModeFromControl(float value, std::int32_t current) noexcept;

 private:
  bool SetUp(std::int32_t sampleRate, PluginLayout layout) noexcept;
  // Renders the block held in input_ in the mode into out (interleaved stereo, one block);
  // silence should the renderer not return it whole.
  void RenderMode(std::int32_t mode, float* out) noexcept;
  void RenderBlock() noexcept;

  // One renderer per mode, index mode - kFirstMode: the library's virtualizer for stereo, a
  // surround renderer for the other layouts.
  IVirtualizer* virtualizers_[kLastMode - kFirstMode + 1] = {};
  Owned<SurroundRenderer> surrounds_[kLastMode - kFirstMode + 1];
  std::int32_t inputs_ = 0;
  // The delay line: input_ holds, interleaved, the frames of the block being filled (slots
  // before fill_); output_ holds the rendered stereo frames still to be delivered (slots from
  // fill_ on).
  Buffer<float> input_;
  Buffer<float> output_;
  // Where the mode not on air renders its copy of the block.
  Buffer<float> work_;
  // Weight of the incoming mode over one block, rising smoothly from near 0 to near 1; the
  // outgoing mode's weight is the same table read backwards.
  Buffer<float> fadeIn_;
  std::int32_t fill_ = 0;
  std::int32_t activeMode_ = kFirstMode;
  std::int32_t requestedMode_ = kFirstMode;
  bool modeSettled_ = false;
};

}  // namespace earstage
