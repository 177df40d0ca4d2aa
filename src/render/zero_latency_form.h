// ZeroLatencyForm: the renderer without latency, the zero-latency renderer behind the contract.
// A call's frames are cleaned into a staging block, a block at a time, and rendered from there.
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
  Buffer<float> input_;   // up to kBlockFrames frames of the call, cleaned and interleaved
  Buffer<float> output_;  // their rendering, for planar output
};

}  // namespace earstage
