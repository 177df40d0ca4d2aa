// BlockQueue: the delivery rule of every renderer, written once. A renderer works in blocks of
// 4096 frames; the caller hands it frames in calls of any size. Each call takes all its frames
// in, renders every block they complete, and hands back as many rendered frames as it took in
// once that many are rendered by the end of the call; otherwise it hands back nothing and the
// rendered frames wait. The rendered frames are stereo; the frames taken in have any number of
// channels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "allocation.h"
#include "buffer.h"
#include "sample_fifo.h"

namespace earstage {

class BlockQueue {
 public:
  static constexpr std::int32_t kBlockFrames = earstage::kBlockFrames;
  // Requests up to this many frames never allocate: the queue is sized for them.
  static constexpr std::int32_t kPlannedRequest = 8192;

  BlockQueue() noexcept = default;
  BlockQueue(const BlockQueue&) = delete;
  BlockQueue& operator=(const BlockQueue&) = delete;

  // Room for a block of channels-channel frames being gathered and for the rendered backlog of
  // any request up to kPlannedRequest frames. False, holding nothing, when memory is short.
  bool Allocate(std::int32_t channels) noexcept;
  bool IsAllocated() const noexcept { return output_ && stage_; }
  // Drops the gathered frames and the rendered backlog.
  void Clear() noexcept;
  void Free() noexcept;

  // One call of frames frames from input. render(block, out) renders one block of frames (4096
  // of them, channels interleaved) into out (4096 stereo frames). Returns frames with the output
  // (2 frames floats) written, or 0 with it untouched. The output may be the input: only frames
  // already taken in are overwritten. Time linear in frames. Allocates only for a request of
  // more than kPlannedRequest frames that leaves a longer backlog than any before; if that
  // fails, returns 0 having taken nothing in, as if the call had not been made.
  template <class Render>
  std::int32_t Process(const float* input, std::int32_t frames, float* output,
                       Render&& render) noexcept {
    if (!IsAllocated() || frames <= 0) {
      return 0;
    }
    // Whether this call delivers is known before it starts: the backlog plus every block the
    // new frames complete.
    const std::int64_t backlog = output_->QueuedFrames();
    const std::int64_t blocks = (static_cast<std::int64_t>(staged_) + frames) / kBlockFrames;
    const bool delivers = backlog + blocks * kBlockFrames >= frames;
    // The most the rendered queue holds during the call: handing frames back as far as the
    // input has been read, never more than the stream's lag (backlog and gathered frames) and a
    // block; a call that delivers nothing keeps all it renders.
    const std::int64_t peak =
        delivers ? backlog + staged_ + kBlockFrames : backlog + blocks * kBlockFrames;
    if (peak > output_->CapacityFrames() && !Grow(peak)) {
      return 0;
    }
    const std::ptrdiff_t width = channels_;
    std::int32_t read = 0;     // frames taken in
    std::int32_t written = 0;  // frames handed back
    while (read < frames) {
      if (staged_ == 0 && frames - read >= kBlockFrames) {
        // A whole block in the caller's buffer renders from there.
        RenderInto(render, input + read * width);
        read += kBlockFrames;
      } else {
        const std::int32_t take = std::min(kBlockFrames - staged_, frames - read);
        std::memcpy(
            stage_.Data() + staged_ * width, input + read * width,
            static_cast<std::size_t>(take) * static_cast<std::size_t>(width) * sizeof(float));
        staged_ += take;
        read += take;
        if (staged_ < kBlockFrames) {
          break;
        }
        RenderInto(render, stage_.Data());
        staged_ = 0;
      }
      if (delivers) {
        const std::int32_t count = std::min(read, written + output_->QueuedFrames()) - written;
        output_->Read(output + 2 * static_cast<std::ptrdiff_t>(written), count);
        written += count;
      }
    }
    if (!delivers) {
      return 0;
    }
    output_->Read(output + 2 * static_cast<std::ptrdiff_t>(written), frames - written);
    return frames;
  }

 private:
  bool Grow(std::int64_t frames) noexcept;
  template <class Render>
  void RenderInto(Render& render, const float* block) noexcept {
    // Grow and the planned size keep a block's room in one piece at the queue's end.
    render(block, output_->WriteSpace(kBlockFrames));
    output_->Commit(kBlockFrames);
  }

  std::int32_t channels_ = 0;
  std::int32_t staged_ = 0;   // frames of the block being gathered
  Buffer<float> stage_;       // kBlockFrames frames of channels_ samples
  Owned<SampleFifo> output_;  // rendered stereo frames not yet handed back
};

}  // namespace earstage
