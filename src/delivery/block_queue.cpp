/*
 * Sets up, grows and empties the storage Process works on; after a failed Allocate the queue holds
 * nothing and Process returns 0.
 */
#include "block_queue.h"

#include <limits>

namespace earstage {

bool BlockQueue::Allocate(std::int32_t channels) noexcept {
  Free();
  if (channels < 1 || channels > 64) {
    return false;
  }
  output_ = SampleFifo::Create(kPlannedRequest + 2 * kBlockFrames);
  if (!output_ || !stage_.Allocate(channels * kBlockFrames)) {
    Free();
    return false;
  }
  channels_ = channels;
  return true;
}

bool BlockQueue::Grow(std::int64_t frames) noexcept {
  // Halved because a frame is two samples; tested first, so the cast below cannot truncate.
  return frames <= std::numeric_limits<std::int32_t>::max() / 2 &&
         output_->Reserve(static_cast<std::int32_t>(frames));
}

void BlockQueue::Clear() noexcept {
  staged_ = 0;
  if (output_) {
    output_->Clear();
  }
}

void BlockQueue::Free() noexcept {
  output_.reset();
  stage_.Free();
  channels_ = 0;
  staged_ = 0;
}

}  // namespace earstage
