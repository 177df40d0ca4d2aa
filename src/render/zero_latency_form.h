// ZeroLatencyForm: the renderer without latency, the zero-latency renderer behind the contract.
// Interleaved frames go to it as they come; planar ones are interleaved into a staging block, a
// block at a time, and rendered from there.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "buffer.h"
#include "renderer.h"
#include "zero_latency_renderer.h"

namespace earstage {

class ZeroLatencyForm final : public Renderer {
 public:
  // The form of renderer; empty when renderer is or memory is short.
  static Owned<Renderer> Create(Owned<ZeroLatencyRenderer> renderer) noexcept;

  explicit ZeroLatencyForm(std::int32_t channels) noexcept : Renderer(channels, 0) {}

  void Process(const float* input, std::int32_t frames, float* output) noexcept override;
  void ProcessPlanar(const float* const* inputs, std::int32_t frames, float* left,
                     float* right) noexcept override;
  void Reset() noexcept override;

 private:
  Owned<ZeroLatencyRenderer> renderer_;
  Buffer<float> input_;     // planar input: up to kBlockFrames frames of the call, interleaved
  Buffer<float> output_;    // their rendering
  std::int32_t phase_ = 0;  // frames of the renderer's head block gathered
};

}  // namespace earstage
