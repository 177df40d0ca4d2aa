/*
 * Queued samples sit at the front of one array and fill_ marks where the next write lands. Reading
 * or discarding shifts the remainder down to index 0, so a removal costs time linear in what stays
 * queued. Sizes are checked before any state changes, so a refused call leaves the queue as it
 * was.
 */
#include "sample_fifo.h"

#include <cstring>
#include <limits>

namespace earstage {

Owned<SampleFifo> SampleFifo::Create() noexcept {
  Owned<SampleFifo> fifo = MakeOwned<SampleFifo>();
  if (!fifo || !fifo->buffer_.Allocate(kInitialCapacity)) {
    return Owned<SampleFifo>();
  }
  fifo->capacity_ = kInitialCapacity;
  fifo->channels_ = kChannels;
  return fifo;
}

// Without the channel check, zero channels would make SamplesFor return 0, so Write would report
// success having stored nothing.
bool SampleFifo::Usable() const noexcept {
  return buffer_ && capacity_ > 0 && channels_ > 0;
}

std::int64_t SampleFifo::SamplesFor(std::int32_t frames) const noexcept {
  if (frames < 0) {
    return -1;
  }
  // Widened before multiplying: 1073741824 stereo frames give 2147483648, one past the 32-bit
  // limit, and so -1 instead of a wrapped count.
  const std::int64_t samples = static_cast<std::int64_t>(channels_) * frames;
  return samples > std::numeric_limits<std::int32_t>::max() ? -1 : samples;
}

void SampleFifo::RemoveFront(std::int32_t count) noexcept {
  fill_ -= count;
  if (fill_ > 0 && count > 0) {
    // The ranges may overlap, hence memmove: with 10 queued and 4 removed, samples 4 to 9 move to
    // 0 to 5.
    std::memmove(buffer_.Data(), buffer_.Data() + count,
                 static_cast<std::size_t>(fill_) * sizeof(float));
  }
}

bool SampleFifo::Write(const float* source, std::int32_t frames) noexcept {
  if (!Usable()) {
    return false;
  }
  const std::int64_t needed = SamplesFor(frames);
  if (needed < 0) {
    return false;
  }
  if (needed == 0) {
    return true;
  }
  const std::int64_t total = fill_ + needed;
  if (total > std::numeric_limits<std::int32_t>::max()) {
    return false;
  }
  if (total > capacity_) {
    // Exact fit, no headroom: the owners' call patterns settle on one size and stay there.
    Buffer<float> grown;
    if (!grown.Allocate(static_cast<std::int32_t>(total))) {
      return false;
    }
    if (fill_ > 0) {
      std::memcpy(grown.Data(), buffer_.Data(), static_cast<std::size_t>(fill_) * sizeof(float));
    }
    // Replaced only after the copy, so a failed allocation above loses nothing.
    buffer_ = std::move(grown);
    capacity_ = static_cast<std::int32_t>(total);
  }
  std::memcpy(buffer_.Data() + fill_, source, static_cast<std::size_t>(needed) * sizeof(float));
  fill_ = static_cast<std::int32_t>(total);
  return true;
}

std::int32_t SampleFifo::Read(float* destination, std::int32_t frames) noexcept {
  if (!Usable()) {
    return 0;
  }
  const std::int64_t count = SamplesFor(frames);
  if (count < 0 || count > fill_) {
    return 0;
  }
  if (count > 0) {
    std::memcpy(destination, buffer_.Data(), static_cast<std::size_t>(count) * sizeof(float));
  }
  RemoveFront(static_cast<std::int32_t>(count));
  return frames;
}

std::int32_t SampleFifo::Discard(std::int32_t frames, bool dropAllIfShort) noexcept {
  if (!Usable() || frames < 0) {
    return 0;
  }
  const std::int64_t count = SamplesFor(frames);
  if (count >= 0 && count <= fill_) {
    RemoveFront(static_cast<std::int32_t>(count));
    return frames;
  }
  // A count of -1 also lands here: too many frames for 32 bits is more than can be queued.
  if (!dropAllIfShort) {
    return 0;
  }
  const std::int32_t queued = fill_ / channels_;
  fill_ = 0;
  return queued;
}

void SampleFifo::Clear() noexcept { fill_ = 0; }

}  // namespace earstage
