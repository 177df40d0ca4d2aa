// BlockForm: the renderer with one block of latency. The frames of a call gather into a block;
// when the block is complete its kernel renders it whole, and the rendering goes out while the
// next block gathers. Every call takes and gives as many frames as it is handed, whatever the
// history of call sizes, so nothing ever grows after set-up.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "buffer.h"
#include "renderer.h"

namespace earstage {

// What renders a block form's blocks.
class BlockKernel {
 public:
  virtual ~BlockKernel() = default;
  // Renders kBlockFrames frames of the form's channels, interleaved and cleaned, from block into
  // ears (2 kBlockFrames floats, left ear first, not overlapping block). Allocates nothing.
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
  // Runs frames frames through the line: take(j, frame) puts call frame j, cleaned, into the block
  // at frame; give(j, ears) hands out the rendered frame for call frame j. Frame j is taken
  // before it is given, so the output may share the input's buffers.
  template <typename Take, typename Give>
  void Run(std::int32_t frames, Take take, Give give) noexcept;

  Owned<BlockKernel> kernel_;
  Buffer<float> block_;  // the block being gathered: Channels() interleaved channels
  Buffer<float> ears_;   // the previous block's rendering, 2 floats a frame
  std::int32_t fill_ = 0;
};

}  // namespace earstage
