// BlockLine: the delivery of the forms with one block of latency. The frames of a call gather
// into a block; when the block is complete it is rendered whole, and its rendering goes out while
// the next block gathers. Every call takes and gives as many frames as it is handed, whatever the
// history of call sizes, so nothing grows after set-up: output frame j is the rendering of input
// frame j - kBlockFrames (silence before the first).
#pragma once

#include <cstdint>

#include "allocation.h"
#include "block.h"
#include "buffer.h"

namespace earstage {

class BlockLine {
 public:
  static constexpr std::int32_t kBlockFrames = earstage::kBlockFrames;

  // Room for a block of channels-channel frames and its stereo rendering. False, holding
  // nothing, when memory is short.
  bool Allocate(std::int32_t channels) noexcept {
    channels_ = channels;
    fill_ = 0;
    if (!block_.AllocateZeroed(channels * kBlockFrames) ||
        !ears_.AllocateZeroed(2 * kBlockFrames)) {
      Free();
      return false;
    }
    return true;
  }
  // Silence in the line, as after Allocate.
  void Clear() noexcept {
    block_.Zero();
    ears_.Zero();
    fill_ = 0;
  }
  void Free() noexcept {
    block_.Free();
    ears_.Free();
    channels_ = 0;
    fill_ = 0;
  }

  // One call of frames frames, in runs that end where a block does: take(from, count, to) puts
  // call frames from ... from + count - 1 into to (channels interleaved); give(from, count,
  // rendered) hands out their renderings (stereo frames); render(block, ears) renders a complete
  // block of frames into the 4096 stereo frames given out over the next block. A run is taken
  // before it is given, so the output may share the input's buffers.
  template <typename Take, typename Give, typename Render>
  void Run(std::int32_t frames, Take take, Give give, Render render) noexcept {
    std::int32_t done = 0;
    while (done < frames) {
      const std::int32_t count =
          frames - done < kBlockFrames - fill_ ? frames - done : kBlockFrames - fill_;
      take(done, count, block_.Data() + channels_ * fill_);
      give(done, count, static_cast<const float*>(ears_.Data() + 2 * fill_));
      done += count;
      fill_ += count;
      if (fill_ == kBlockFrames) {
        render(static_cast<const float*>(block_.Data()), ears_.Data());
        fill_ = 0;
      }
    }
  }

 private:
  std::int32_t channels_ = 0;
  std::int32_t fill_ = 0;  // frames of the block gathered
  Buffer<float> block_;    // the block being gathered
  Buffer<float> ears_;     // the previous block's rendering
};

}  // namespace earstage
