#include "sample_fifo.h"

#include <cstring>
#include <limits>

namespace earstage {
namespace {

// Whole granules of frames for at least frames frames, or -1 when the samples leave 32 bits.
std::int64_t RoundedCapacity(std::int64_t frames) noexcept {
  constexpr std::int64_t kGranule = SampleFifo::kGranule;
  const std::int64_t rounded =
      frames <= 0 ? kGranule : (frames + kGranule - 1) / kGranule * kGranule;
  constexpr std::int64_t kLargest =
      std::numeric_limits<std::int32_t>::max() / SampleFifo::kChannels;
  return rounded > kLargest ? -1 : rounded;
}

constexpr std::size_t kFrameBytes = SampleFifo::kChannels * sizeof(float);

}  // namespace

Owned<SampleFifo> SampleFifo::Create(std::int32_t capacityFrames) noexcept {
  const std::int64_t capacity = RoundedCapacity(capacityFrames);
  if (capacity < 0) {
    return Owned<SampleFifo>();
  }
  Owned<SampleFifo> fifo = MakeOwned<SampleFifo>();
  if (!fifo || !fifo->buffer_.Allocate(static_cast<std::int32_t>(capacity) * kChannels)) {
    return Owned<SampleFifo>();
  }
  fifo->capacity_ = static_cast<std::int32_t>(capacity);
  return fifo;
}

void SampleFifo::CopyOut(std::int32_t at, float* destination, std::int32_t count) const noexcept {
  const std::int32_t first = count < capacity_ - at ? count : capacity_ - at;
  if (first > 0) {
    std::memcpy(destination, buffer_.Data() + static_cast<std::ptrdiff_t>(at) * kChannels,
                static_cast<std::size_t>(first) * kFrameBytes);
  }
  if (count > first) {
    std::memcpy(destination + static_cast<std::ptrdiff_t>(first) * kChannels, buffer_.Data(),
                static_cast<std::size_t>(count - first) * kFrameBytes);
  }
}

bool SampleFifo::Reserve(std::int32_t capacityFrames) noexcept {
  if (!Usable()) {
    return false;
  }
  if (capacityFrames <= capacity_) {
    return true;
  }
  // At least double, so that a stream of ever larger writes costs linear time in all.
  const std::int64_t wanted = capacityFrames > 2 * static_cast<std::int64_t>(capacity_)
                                  ? capacityFrames
                                  : 2 * static_cast<std::int64_t>(capacity_);
  std::int64_t capacity = RoundedCapacity(wanted);
  if (capacity < 0) {
    capacity = RoundedCapacity(capacityFrames);
  }
  if (capacity < 0) {
    return false;
  }
  Buffer<float> grown;
  if (!grown.Allocate(static_cast<std::int32_t>(capacity) * kChannels)) {
    return false;
  }
  // The queued frames end at a granule boundary of the new ring (at its end), so that a queue
  // written in granules keeps its room for the next one in one piece.
  const auto newCapacity = static_cast<std::int32_t>(capacity);
  const std::int32_t newRead = newCapacity - fill_;
  CopyOut(read_, grown.Data() + static_cast<std::ptrdiff_t>(newRead) * kChannels, fill_);
  buffer_ = static_cast<Buffer<float>&&>(grown);
  capacity_ = newCapacity;
  read_ = newRead == newCapacity ? 0 : newRead;
  return true;
}

std::int32_t SampleFifo::Read(float* destination, std::int32_t frames) noexcept {
  if (!Usable() || frames < 0 || frames > fill_) {
    return 0;
  }
  CopyOut(read_, destination, frames);
  read_ = (read_ + frames) % capacity_;
  fill_ -= frames;
  return frames;
}

void SampleFifo::Clear() noexcept {
  read_ = 0;
  fill_ = 0;
}

float* SampleFifo::WriteSpace(std::int32_t frames) noexcept {
  if (!Usable() || frames < 0 || frames > capacity_ - fill_) {
    return nullptr;
  }
  const std::int32_t at = (read_ + fill_) % capacity_;
  if (frames > capacity_ - at) {
    return nullptr;
  }
  return buffer_.Data() + static_cast<std::ptrdiff_t>(at) * kChannels;
}

void SampleFifo::Commit(std::int32_t frames) noexcept { fill_ += frames; }

}  // namespace earstage
