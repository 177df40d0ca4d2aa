/*
 * Exercises a ring queue of stereo float frames that grows on demand, checking its contents and
 * its allocations together. The test streams carry their own frame index, so lost, repeated or
 * reordered frames show up as plain mismatches. The allocation_seam counters and its armed failure
 * are shared state: FailAllocation(k) makes the k-th coming allocation fail, and FailAllocation(0)
 * disarms it, which a test that arms one does before it ends.
 */
#include "sample_fifo.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <vector>

#include "allocation.h"

namespace earstage {
namespace {

constexpr std::int32_t kGranule = SampleFifo::kGranule;

// Frame f of a test stream: (f, -f), so every sample says where it came from.
std::vector<float> Frames(std::int32_t first, std::int32_t count) {
  std::vector<float> out;
  for (std::int32_t f = first; f < first + count; ++f) {
    // A float holds whole numbers exactly up to 2^24 = 16777216. The random test writes at most
    // 2000 * 1499 + 1000 * 8999 = 11997000 frames, so no two of its frames share a value.
    out.push_back(static_cast<float>(f));
    out.push_back(static_cast<float>(-f));
  }
  return out;
}

TEST(SampleFifoCreate, RoundsToWholeGranulesAndFailsWhole) {
  const std::pair<std::int32_t, std::int32_t> sizes[] = {
      {0, kGranule}, {1, kGranule}, {kGranule, kGranule}, {kGranule + 1, 2 * kGranule}};
  for (const auto& [asked, got] : sizes) {
    Owned<SampleFifo> fifo = SampleFifo::Create(asked);
    ASSERT_TRUE(fifo);
    EXPECT_EQ(fifo->CapacityFrames(), got) << asked;
    EXPECT_EQ(fifo->QueuedFrames(), 0);
    EXPECT_EQ(fifo->Channels(), 2);
  }
  // Rounded up to whole granules this would pass the int32_t range, so the result must be empty.
  EXPECT_FALSE(SampleFifo::Create(INT32_MAX));
  const std::int64_t bytes = allocation_seam::BytesInUse();
  for (std::int64_t k = 1; k <= 2; ++k) {
    // FailurePending turning false proves that Create reached its k-th allocation, and the byte
    // count that whatever it had obtained before was given back.
    allocation_seam::FailAllocation(k);
    EXPECT_FALSE(SampleFifo::Create()) << "failing allocation " << k;
    EXPECT_FALSE(allocation_seam::FailurePending());
    EXPECT_EQ(allocation_seam::BytesInUse(), bytes);
  }
  allocation_seam::FailAllocation(0);
}

// Writes, reads, discards and reservations of many sizes, across the end of the ring and through
// growth, against a plain queue: every frame comes out once, in order, and no operation within
// the capacity allocates.
TEST(SampleFifo, KeepsOrderAcrossTheRingsEndAndGrowthAgainstAPlainQueue) {
  Owned<SampleFifo> fifo = SampleFifo::Create(kGranule);
  ASSERT_TRUE(fifo);
  std::deque<float> model;
  std::int32_t next = 0;
  std::uint32_t state = 7;
  const auto random = [&state](std::int32_t below) {
    // A linear congruential step, wrapping modulo 2^32, gives the same run every time. The shift
    // drops the low bits, which repeat soonest. From state 7 the first step gives 1025555898,
    // shifted 4006077, so the first count below 1500 is 1077.
    state = state * 1664525u + 1013904223u;
    return static_cast<std::int32_t>((state >> 8) % static_cast<std::uint32_t>(below));
  };
  for (int step = 0; step < 3000; ++step) {
    const std::int32_t count = random(step < 2000 ? 1500 : 9000);
    const std::int64_t allocations = allocation_seam::AllocationCount();
    const std::int32_t capacity = fifo->CapacityFrames();
    switch (random(4)) {
      case 0:
      case 1: {
        const std::vector<float> frames = Frames(next, count);
        ASSERT_TRUE(fifo->Write(frames.data(), count));
        model.insert(model.end(), frames.begin(), frames.end());
        next += count;
        // The model counts floats, two a frame, and already includes this write, while capacity is
        // from before it. A write that did not fit must at least double the ring.
        if (static_cast<std::int64_t>(model.size()) / 2 <= capacity) {
          EXPECT_EQ(allocation_seam::AllocationCount(), allocations);
        } else {
          EXPECT_GE(fifo->CapacityFrames(), 2 * capacity);
        }
        break;
      }
      case 2: {
        // The extra float stays 99 unless Read runs past its count, and it keeps the buffer
        // non-empty when count is 0.
        std::vector<float> out(2 * static_cast<std::size_t>(count) + 1, 99.0f);
        const bool enough = static_cast<std::size_t>(count) * 2 <= model.size();
        ASSERT_EQ(fifo->Read(out.data(), count), enough ? count : 0);
        if (enough) {
          for (std::int32_t i = 0; i < 2 * count; ++i) {
            ASSERT_EQ(out[static_cast<std::size_t>(i)], model.front()) << "step " << step;
            model.pop_front();
          }
        }
        EXPECT_EQ(out.back(), 99.0f);
        break;
      }
      default: {
        const bool enough = static_cast<std::size_t>(count) * 2 <= model.size();
        ASSERT_EQ(fifo->Discard(count, false), enough ? count : 0);
        if (enough) {
          model.erase(model.begin(), model.begin() + 2 * count);
        }
        break;
      }
    }
    ASSERT_EQ(static_cast<std::size_t>(fifo->QueuedFrames()) * 2, model.size());
  }
}

TEST(SampleFifo, ReadAndDiscardAreAllOrNothingAndRefuseNegativeCounts) {
  Owned<SampleFifo> fifo = SampleFifo::Create();
  ASSERT_TRUE(fifo);
  const std::vector<float> frames = Frames(0, 10);
  ASSERT_TRUE(fifo->Write(frames.data(), 10));
  EXPECT_TRUE(fifo->Write(nullptr, 0));
  EXPECT_FALSE(fifo->Write(frames.data(), -1));
  // Room for 11 frames, so that even a partial copy by the refused read of 11 would show.
  std::vector<float> out(22, 5.0f);
  EXPECT_EQ(fifo->Read(out.data(), 11), 0);
  EXPECT_EQ(fifo->Read(out.data(), -1), 0);
  EXPECT_EQ(fifo->Discard(11, false), 0);
  EXPECT_EQ(fifo->Discard(-1, true), 0);
  EXPECT_EQ(out, std::vector<float>(22, 5.0f));
  EXPECT_EQ(fifo->QueuedFrames(), 10);
  EXPECT_EQ(fifo->Discard(3, false), 3);
  EXPECT_EQ(fifo->Read(out.data(), 2), 2);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 4), Frames(3, 2));
  // With true the discard takes what there is: of 10 frames, 3 were discarded and 2 read, so 5 go.
  EXPECT_EQ(fifo->Discard(100, true), 5);
  EXPECT_EQ(fifo->QueuedFrames(), 0);
}

TEST(SampleFifo, FailedGrowthLeavesTheFifoExactlyAsItWas) {
  Owned<SampleFifo> fifo = SampleFifo::Create();
  ASSERT_TRUE(fifo);
  const std::vector<float> first = Frames(0, kGranule);
  ASSERT_TRUE(fifo->Write(first.data(), kGranule));
  // The queue now holds kGranule - 1000 frames, so writing 2000 more needs 1000 beyond the
  // capacity and must grow.
  ASSERT_EQ(fifo->Discard(1000, false), 1000);
  const std::vector<float> more = Frames(kGranule, 2000);
  allocation_seam::FailAllocation(1);
  EXPECT_FALSE(fifo->Write(more.data(), 2000));
  allocation_seam::FailAllocation(1);
  EXPECT_FALSE(fifo->Reserve(3 * kGranule));
  allocation_seam::FailAllocation(0);
  EXPECT_EQ(fifo->CapacityFrames(), kGranule);
  std::vector<float> out(2 * (kGranule - 1000));
  ASSERT_EQ(fifo->Read(out.data(), kGranule - 1000), kGranule - 1000);
  EXPECT_EQ(out, Frames(1000, kGranule - 1000));
}

// A queue filled only in whole granules has a granule's room in one piece at its end whenever it
// has the room, whatever was read in between, and after growing too.
TEST(SampleFifo, GranuleWritesAlwaysFindTheirRoomInOnePiece) {
  Owned<SampleFifo> fifo = SampleFifo::Create(3 * kGranule);
  ASSERT_TRUE(fifo);
  std::int32_t next = 0;
  std::int32_t expected = 0;
  const std::int32_t reads[] = {1, 4095, 3000, 7000, 17, 4096, 5000};
  for (int round = 0; round < 20; ++round) {
    // Growth comes between a read and the next fill, when the oldest frame need not sit on a
    // granule boundary.
    if (round == 10) {
      ASSERT_TRUE(fifo->Reserve(7 * kGranule));
    }
    while (fifo->CapacityFrames() - fifo->QueuedFrames() >= kGranule) {
      float* space = fifo->WriteSpace(kGranule);
      ASSERT_NE(space, nullptr) << "round " << round;
      const std::vector<float> frames = Frames(next, kGranule);
      std::copy(frames.begin(), frames.end(), space);
      // Only Commit queues the frames copied into space; without it QueuedFrames would not rise
      // and this loop would not end.
      fifo->Commit(kGranule);
      next += kGranule;
    }
    EXPECT_EQ(fifo->WriteSpace(kGranule), nullptr);
    const std::int32_t count = std::min(reads[round % 7], fifo->QueuedFrames());
    std::vector<float> out(2 * static_cast<std::size_t>(count));
    ASSERT_EQ(fifo->Read(out.data(), count), count);
    ASSERT_EQ(out, Frames(expected, count));
    expected += count;
  }
}

TEST(SampleFifoWithoutStorage, RefusesEveryOperation) {
  SampleFifo fifo;
  const float frame[2] = {1, 2};
  float destination[2] = {3, 3};
  EXPECT_FALSE(fifo.Write(frame, 1));
  // Without storage even an empty write is refused, whereas a fifo with storage accepts one.
  EXPECT_FALSE(fifo.Write(frame, 0));
  EXPECT_FALSE(fifo.Reserve(10));
  EXPECT_EQ(fifo.Read(destination, 0), 0);
  EXPECT_EQ(fifo.Discard(1, true), 0);
  EXPECT_EQ(fifo.WriteSpace(1), nullptr);
  EXPECT_EQ(fifo.QueuedFrames(), 0);
  EXPECT_EQ(destination[0], 3.0f);
}

}  // namespace
}  // namespace earstage
