// BlockForm: the renderer with one block of latency: a kernel that renders whole blocks behind
// the delivery of a BlockLine.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "block_line.h"
#include "renderer.h"

namespace earstage {

// What renders a block form's blocks.
class BlockKernel {
 public:
  virtual ~BlockKernel() = default;
  // Renders kBlockFrames frames of the form's channels, interleaved as they came in, from block
  // into ears (2 kBlockFrames floats, left ear first, not overlapping block), taking the samples
  // in by the contract's rule (RenderForm::takeSamples). Allocates nothing.
  virtual void RenderBlock(const float* block, float* ears) noexcept = 0;
  // Drops the history; the responses stay.
  virtual void Reset() noexcept = 0;
};

class BlockForm final : public Renderer {
 public:
  // channels loudspeakers rendered by kernel; empty when kernel is or memory is short.
  static Owned<Renderer> Create(std::int32_t channels, Owned<BlockKernel> kernel) noexcept;

  explicit BlockForm(std::int32_t channels) noexcept : Renderer(channels, kBlockFrames) {}

  void Process(const float* input, std::int32_t frames, float* output) noexcept override;
  void ProcessPlanar(const float* const* inputs, std::int32_t frames, float* left,
                     float* right) noexcept override;
  void Reset() noexcept override;

 private:
  Owned<BlockKernel> kernel_;
  BlockLine line_;
};

}  // namespace earstage
