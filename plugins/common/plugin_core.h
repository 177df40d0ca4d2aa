// PluginCore: the host-independent part of the earstage plugins. It owns one virtualizer per
// mode, feeds both with the host's audio all the time, and delivers through a delay line of one
// block, so that any sequence of call sizes meets the same, constant latency.
#pragma once

#include <cstddef>
#include <cstdint>

#include "allocation.h"
#include "buffer.h"
#include "earstage/virtualizer.h"

namespace earstage {

// The ports both plugins offer, in this order: two audio inputs, the two ear signals, the room
// and the reported latency.
enum PluginPort : std::uint32_t {
  kInLeft = 0,
  kInRight = 1,
  kOutLeft = 2,
  kOutRight = 3,
  kMode = 4,
  kLatency = 5,
  kPortCount = 6,
};

class PluginCore {
 public:
  // The virtualizer renders a request of one whole block in the same call, so a delay line of
  // one block is all the latency the plugin needs, whatever the host's call sizes.
  static constexpr std::int32_t kBlockFrames = 4096;
  static constexpr std::int32_t kLatencyFrames = kBlockFrames;
  static constexpr std::int32_t kFirstMode = 1;
  static constexpr std::int32_t kLastMode = 2;

  // A core set up for the rate, with both modes built and ready to run; empty for a rate the
  // virtualizer does not support (fractions included) or when memory cannot be obtained.
  // Allocates; not for a real-time thread.
  static Owned<PluginCore> Create(double sampleRate) noexcept;

  PluginCore() noexcept = default;
  PluginCore(const PluginCore&) = delete;
  PluginCore& operator=(const PluginCore&) = delete;
  ~PluginCore() { Free(); }

  // Releases both virtualizers and every buffer; harmless when repeated.
  void Free() noexcept;

  // Starts the stream again: silence in the delay line, no history in either virtualizer, and the
  // next Run takes its mode at once instead of fading to it. Allocates nothing.
  void Reset() noexcept;

  // Consumes frames from the two inputs and writes as many to the two outputs, delayed by exactly
  // kLatencyFrames. Any output may be the same buffer as any input. Input samples that are NaN,
  // infinite or beyond 65536 in magnitude are rendered as 0. modeControl is the host's control
  // value: below 1.5 selects mode 1, otherwise mode 2 (NaN keeps the current mode); a change fades
  // from one mode to the other over the next rendered block. Allocates nothing, takes no locks.
  void Run(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
           std::size_t frames, float modeControl) noexcept;

  // The mode the output is rendered in (the target of a fade in progress).
  std::int32_t Mode() const noexcept { return requestedMode_; }

  static std::int32_t ModeFromControl(float value, std::int32_t current) noexcept;

 private:
  bool SetUp(std::int32_t sampleRate) noexcept;
  void RenderBlock() noexcept;

  // One virtualizer object per mode, index mode - kFirstMode.
  IVirtualizer* virtualizers_[kLastMode - kFirstMode + 1] = {};
  // The delay line: interleaved stereo, kBlockFrames frames. Slots before fill_ hold input still
  // to be rendered; slots from fill_ on hold rendered frames still to be delivered.
  Buffer<float> line_;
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
