/*
 * Exercises a queue of interleaved stereo frames through its write, read, growth and clear
 * operations. Writing takes two steps: WriteSpace hands out room in one piece, and Commit queues
 * what was copied there. The test frames carry their own number, so a lost, repeated or reordered
 * frame is visible in the values. Allocation counts and forced failures check when storage may
 * change and that a refused request changes nothing.
 */
#include "sample_fifo.h"

#include <gtest/gtest.h>

#include <algorithm>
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
  // Rounded up to a whole granule, this would no longer fit in an int32_t, so it has to be
  // refused.
  EXPECT_FALSE(SampleFifo::Create(INT32_MAX));
  const std::int64_t bytes = allocation_seam::BytesInUse();
  // Fails the first and then the second allocation of Create. A cleared pending flag proves that
  // the failure was hit, and the byte count shows that anything allocated before it was given
  // back.
  for (std::int64_t k = 1; k <= 2; ++k) {
    allocation_seam::FailAllocation(k);
    EXPECT_FALSE(SampleFifo::Create()) << "failing allocation " << k;
    EXPECT_FALSE(allocation_seam::FailurePending());
    EXPECT_EQ(allocation_seam::BytesInUse(), bytes);
  }
  allocation_seam::FailAllocation(0);
}

// Queues one granule of the test stream from frame first, the way the delivery rule fills the
// queue: into the room WriteSpace gives, then committed.
void PushGranule(SampleFifo& fifo, std::int32_t first) {
  float* space = fifo.WriteSpace(kGranule);
  // A fatal assertion leaves only this function, so callers wrap the call in
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  ASSERT_NE(space, nullptr) << "no room in one piece at frame " << first;
  const std::vector<float> frames = Frames(first, kGranule);
  std::copy(frames.begin(), frames.end(), space);
  fifo.Commit(kGranule);
}

// Granule writes (growing when the room is short, as the delivery rule does), reservations and
// reads of many sizes, across the end of the ring and through growth, against a plain queue:
// every frame comes out once, in order; a granule's room is in one piece at the end whenever the
// queue has the room; nothing within the capacity allocates.
TEST(SampleFifo, KeepsOrderAcrossTheRingsEndAndGrowthAgainstAPlainQueue) {
  Owned<SampleFifo> fifo = SampleFifo::Create(kGranule);
  ASSERT_TRUE(fifo);
  // Holds single floats, two for each queued frame, hence the factors of 2 in the comparisons.
  std::deque<float> model;
  std::int32_t next = 0;
  std::uint32_t state = 7;
  const auto random = [&state](std::int32_t below) {
    // Unsigned arithmetic wraps, and the fixed start value makes each run repeat the same steps.
    // The low 8 bits are dropped because they have short periods in a generator of this kind.
    state = state * 1664525u + 1013904223u;
    return static_cast<std::int32_t>((state >> 8) % static_cast<std::uint32_t>(below));
  };
  for (int step = 0; step < 3000; ++step) {
    const std::int64_t allocations = allocation_seam::AllocationCount();
    const std::int32_t capacity = fifo->CapacityFrames();
    const std::int32_t room = capacity - fifo->QueuedFrames();
    switch (random(8)) {
      case 0: {
        if (room < kGranule) {
          EXPECT_EQ(fifo->WriteSpace(kGranule), nullptr);
          ASSERT_TRUE(fifo->Reserve(fifo->QueuedFrames() + kGranule));
          // Growth at least doubles. With a capacity of 2 granules and 1.5 queued, 2.5 are asked
          // for and at least 4 must result.
          EXPECT_GE(fifo->CapacityFrames(), 2 * capacity);
        }
        ASSERT_NO_FATAL_FAILURE(PushGranule(*fifo, next));
        const std::vector<float> frames = Frames(next, kGranule);
        model.insert(model.end(), frames.begin(), frames.end());
        next += kGranule;
        // room was taken before any growth, so this covers only the steps that had no need to
        // reserve.
        if (room >= kGranule) {
          EXPECT_EQ(allocation_seam::AllocationCount(), allocations);
        }
        break;
      }
      case 1: {
        const std::int32_t wanted = fifo->QueuedFrames() + random(2 * kGranule);
        ASSERT_TRUE(fifo->Reserve(wanted));
        EXPECT_GE(fifo->CapacityFrames(), wanted);
        if (wanted <= capacity) {
          EXPECT_EQ(fifo->CapacityFrames(), capacity);
          EXPECT_EQ(allocation_seam::AllocationCount(), allocations);
        }
        break;
      }
      default: {
        const std::int32_t count = random(step < 2000 ? 1500 : 9000);
        // The extra float is a guard: it must still be 99 after the call, whether the read was
        // served or refused.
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
        EXPECT_EQ(allocation_seam::AllocationCount(), allocations);
        break;
      }
    }
    ASSERT_EQ(static_cast<std::size_t>(fifo->QueuedFrames()) * 2, model.size());
  }
}

TEST(SampleFifo, ReadIsAllOrNothingAndClearKeepsTheStorage) {
  Owned<SampleFifo> fifo = SampleFifo::Create();
  ASSERT_TRUE(fifo);
  ASSERT_NO_FATAL_FAILURE(PushGranule(*fifo, 0));
  std::vector<float> out(2 * (kGranule + 1), 5.0f);
  // One frame more than is queued: nothing may be copied or consumed, though a whole granule is
  // there.
  EXPECT_EQ(fifo->Read(out.data(), kGranule + 1), 0);
  EXPECT_EQ(fifo->Read(out.data(), -1), 0);
  EXPECT_EQ(fifo->WriteSpace(-1), nullptr);
  EXPECT_EQ(out, std::vector<float>(out.size(), 5.0f));
  EXPECT_EQ(fifo->QueuedFrames(), kGranule);
  EXPECT_EQ(fifo->Read(out.data(), 0), 0);
  // Moves the read position off the start, so the granule pushed after Clear also checks that the
  // full room is in one piece again.
  EXPECT_EQ(fifo->Read(out.data(), 3), 3);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 6), Frames(0, 3));
  const std::int64_t allocations = allocation_seam::AllocationCount();
  fifo->Clear();
  EXPECT_EQ(fifo->QueuedFrames(), 0);
  EXPECT_EQ(fifo->CapacityFrames(), kGranule);
  ASSERT_NO_FATAL_FAILURE(PushGranule(*fifo, 7));
  EXPECT_EQ(allocation_seam::AllocationCount(), allocations);
  ASSERT_EQ(fifo->Read(out.data(), kGranule), kGranule);
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 2 * kGranule), Frames(7, kGranule));
}

TEST(SampleFifo, FailedGrowthLeavesTheFifoExactlyAsItWas) {
  Owned<SampleFifo> fifo = SampleFifo::Create();
  ASSERT_TRUE(fifo);
  ASSERT_NO_FATAL_FAILURE(PushGranule(*fifo, 0));
  std::vector<float> out(2 * kGranule);
  // Leaves kGranule - 1000 frames queued, starting at frame 1000, so the failed growth has a
  // partly read queue to preserve.
  ASSERT_EQ(fifo->Read(out.data(), 1000), 1000);
  allocation_seam::FailAllocation(1);
  EXPECT_FALSE(fifo->Reserve(3 * kGranule));
  allocation_seam::FailAllocation(0);
  EXPECT_FALSE(fifo->Reserve(INT32_MAX));
  EXPECT_EQ(fifo->CapacityFrames(), kGranule);
  ASSERT_EQ(fifo->Read(out.data(), kGranule - 1000), kGranule - 1000);
  out.resize(2 * (kGranule - 1000));
  EXPECT_EQ(out, Frames(1000, kGranule - 1000));
}

TEST(SampleFifoWithoutStorage, RefusesEveryOperation) {
  SampleFifo fifo;
  float destination[2] = {3, 3};
  EXPECT_FALSE(fifo.Reserve(10));
  // Even requests for zero frames get 0 or a null pointer, since there is no storage to point
  // into.
  EXPECT_EQ(fifo.Read(destination, 0), 0);
  EXPECT_EQ(fifo.Read(destination, 1), 0);
  EXPECT_EQ(fifo.WriteSpace(0), nullptr);
  EXPECT_EQ(fifo.WriteSpace(1), nullptr);
  EXPECT_EQ(fifo.QueuedFrames(), 0);
  EXPECT_EQ(destination[0], 3.0f);
}

}  // namespace
}  // namespace earstage
