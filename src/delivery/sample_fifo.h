// SampleFifo: a queue of interleaved float frames in a ring, so that taking frames out never
// moves the rest: every operation costs time linear in the frames it moves. Frames go in by
// filling the room WriteSpace gives and committing it; the storage is sized when the queue is
// made and grows only when Reserve asks for more.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "block.h"
#include "buffer.h"

namespace earstage {

class SampleFifo {
 public:
  static constexpr std::int32_t kChannels = 2;
  // Capacities are whole numbers of this many frames, so that a queue written only in such
  // blocks always has a block's room in one piece at its end (see WriteSpace).
  static constexpr std::int32_t kGranule = kBlockFrames;

  // Room for capacityFrames frames (rounded up to whole granules, at least one), obtained at
  // once and left uninitialised. Empty when the record or its storage cannot be obtained, or
  // the size is out of range; nothing stays allocated then.
  static Owned<SampleFifo> Create(std::int32_t capacityFrames = kGranule) noexcept;

  // A FIFO without storage: every operation refuses it.
  SampleFifo() noexcept = default;
  SampleFifo(const SampleFifo&) = delete;
  SampleFifo& operator=(const SampleFifo&) = delete;

  // All or nothing: copies the oldest frames frames to destination and removes them, returning
  // frames; returns 0 and touches nothing when fewer are queued (or frames is negative).
  std::int32_t Read(float* destination, std::int32_t frames) noexcept;
  // Empties the queue; the storage stays, so refilling up to the capacity allocates nothing.
  void Clear() noexcept;
  // Makes room for at least capacityFrames frames in all, keeping what is queued. False, with
  // the FIFO unchanged, when the storage cannot grow.
  bool Reserve(std::int32_t capacityFrames) noexcept;

  // Room for frames frames in one piece after the newest queued frame, to be filled and then
  // queued with Commit; null when the room there is shorter. A queue written only in whole
  // granules (and emptied only by Read and Clear) always has it while it has the room.
  float* WriteSpace(std::int32_t frames) noexcept;
  void Commit(std::int32_t frames) noexcept;

  std::int32_t QueuedFrames() const noexcept { return fill_; }
  std::int32_t CapacityFrames() const noexcept { return capacity_; }
  std::int32_t Channels() const noexcept { return buffer_ ? kChannels : 0; }

 private:
  bool Usable() const noexcept { return buffer_ && capacity_ > 0; }
  // Copies count frames from the ring, from frame index at, to a linear array.
  void CopyOut(std::int32_t at, float* destination, std::int32_t count) const noexcept;

  Buffer<float> buffer_;
  std::int32_t capacity_ = 0;  // frames the storage holds
  std::int32_t read_ = 0;      // frame index of the oldest queued frame
  std::int32_t fill_ = 0;      // frames queued
};

}  // namespace earstage
