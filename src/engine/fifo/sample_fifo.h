// SampleFifo: a linear, growable queue of interleaved float frames. The queued samples always
// start at index 0 of the storage, so owners read the oldest frames straight from Data().
#pragma once

#include <cstdint>

#include "allocation.h"
#include "buffer.h"

namespace earstage {

class SampleFifo {
 public:
  // Every FIFO of the system starts alike: 2 channels and room for 2048 samples (1024 frames),
  // the storage obtained at once and left uninitialised. Empty when the record or its storage
  // cannot be obtained; nothing stays allocated then.
  static Owned<SampleFifo> Create() noexcept;

  // A FIFO without storage: every operation refuses it.
  SampleFifo() noexcept = default;
  SampleFifo(const SampleFifo&) = delete;
  SampleFifo& operator=(const SampleFifo&) = delete;

  // Queues frames frames from source, growing the storage to exactly the queued size when the
  // room is short. False, with the FIFO unchanged, when the storage cannot grow, when frames is
  // negative, or when the FIFO has no storage. Zero frames always fit.
  bool Write(const float* source, std::int32_t frames) noexcept;
  // All or nothing: copies the oldest frames frames to destination and removes them, returning
  // frames; returns 0 and touches nothing when fewer are queued (or frames is negative).
  std::int32_t Read(float* destination, std::int32_t frames) noexcept;
  // Drops the oldest frames frames and returns frames. When fewer are queued, drops nothing and
  // returns 0, or with dropAllIfShort empties the queue and returns the frames it held.
  std::int32_t Discard(std::int32_t frames, bool dropAllIfShort) noexcept;
  // Empties the queue; storage and capacity stay, so refilling up to the capacity allocates
  // nothing.
  void Clear() noexcept;

  std::int32_t QueuedFrames() const noexcept { return channels_ > 0 ? fill_ / channels_ : 0; }
  // The oldest queued sample first.
  float* Data() noexcept { return buffer_.Data(); }
  const float* Data() const noexcept { return buffer_.Data(); }
  // In samples, not frames.
  std::int32_t Fill() const noexcept { return fill_; }
  std::int32_t Capacity() const noexcept { return capacity_; }
  std::int32_t Channels() const noexcept { return channels_; }

 private:
  static constexpr std::int32_t kChannels = 2;
  static constexpr std::int32_t kInitialCapacity = 2048;

  bool Usable() const noexcept;
  // Samples for frames frames, or -1 when frames is negative or the count leaves 32 bits.
  std::int64_t SamplesFor(std::int32_t frames) const noexcept;
  // Removes the first count queued samples and moves the rest to the front.
  void RemoveFront(std::int32_t count) noexcept;

  Buffer<float> buffer_;
  std::int32_t capacity_ = 0;  // samples the storage holds
  std::int32_t fill_ = 0;      // samples queued, a whole number of frames
  std::int32_t channels_ = 0;  // samples per frame
};

}  // namespace earstage
