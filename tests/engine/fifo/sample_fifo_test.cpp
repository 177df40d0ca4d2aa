#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "allocation.h"
#include "sample_fifo.h"

namespace earstage {
namespace {

// Frame f of a test stream: (f, -f), so every sample says where it came from.
std::vector<float> Frames(std::int32_t first, std::int32_t count) {
  std::vector<float> out;
  for (std::int32_t f = first; f < first + count; ++f) {
    out.push_back(static_cast<float>(f));
    out.push_back(static_cast<float>(-f));
  }
  return out;
}

std::vector<float> Queued(const SampleFifo& fifo) {
  return std::vector<float>(fifo.Data(), fifo.Data() + fifo.Fill());
}

class SampleFifoTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(fifo_); }
  Owned<SampleFifo> fifo_ = SampleFifo::Create();
};

TEST_F(SampleFifoTest, StartsEmptyWithRoomForAThousandAndTwentyFourFrames) {
  EXPECT_EQ(fifo_->Channels(), 2);
  EXPECT_EQ(fifo_->Capacity(), 2048);
  EXPECT_EQ(fifo_->Fill(), 0);
  EXPECT_EQ(fifo_->QueuedFrames(), 0);
  ASSERT_NE(fifo_->Data(), nullptr);
}

TEST_F(SampleFifoTest, GrowsOnlyPastTheCapacityAndThenToTheExactSize) {
  const std::vector<float> first = Frames(0, 1024);
  const std::int64_t before = allocation_seam::AllocationCount();
  ASSERT_TRUE(fifo_->Write(first.data(), 1024));
  EXPECT_EQ(allocation_seam::AllocationCount(), before);
  EXPECT_EQ(fifo_->Capacity(), 2048);

  const std::vector<float> one = Frames(1024, 1);
  ASSERT_TRUE(fifo_->Write(one.data(), 1));
  EXPECT_EQ(allocation_seam::AllocationCount(), before + 1);
  EXPECT_EQ(fifo_->Capacity(), 2050);
  EXPECT_EQ(fifo_->Fill(), 2050);
  EXPECT_EQ(Queued(*fifo_), Frames(0, 1025));
}

TEST_F(SampleFifoTest, ZeroFramesAlwaysFitAndChangeNothing) {
  const std::vector<float> full = Frames(0, 1024);
  ASSERT_TRUE(fifo_->Write(full.data(), 1024));
  const std::int64_t before = allocation_seam::AllocationCount();
  EXPECT_TRUE(fifo_->Write(nullptr, 0));
  EXPECT_EQ(allocation_seam::AllocationCount(), before);
  EXPECT_EQ(fifo_->Capacity(), 2048);
  EXPECT_EQ(Queued(*fifo_), full);
}

TEST_F(SampleFifoTest, ReadTakesTheOldestFramesAndMovesTheRestToTheFront) {
  const std::vector<float> abc = Frames(1, 3);
  ASSERT_TRUE(fifo_->Write(abc.data(), 3));
  float destination[5] = {9, 9, 9, 9, 9};
  EXPECT_EQ(fifo_->Read(destination, 2), 2);
  EXPECT_EQ(std::vector<float>(destination, destination + 4), Frames(1, 2));
  EXPECT_EQ(destination[4], 9.0f);
  EXPECT_EQ(fifo_->Fill(), 2);
  EXPECT_EQ(Queued(*fifo_), Frames(3, 1));
}

TEST_F(SampleFifoTest, ReadIsAllOrNothing) {
  const std::vector<float> three = Frames(1, 3);
  ASSERT_TRUE(fifo_->Write(three.data(), 3));
  std::vector<float> destination(8, 7.0f);
  EXPECT_EQ(fifo_->Read(destination.data(), 4), 0);
  EXPECT_EQ(destination, std::vector<float>(8, 7.0f));
  EXPECT_EQ(Queued(*fifo_), three);

  EXPECT_EQ(fifo_->Read(destination.data(), 3), 3);
  EXPECT_EQ(std::vector<float>(destination.begin(), destination.begin() + 6), three);
  EXPECT_EQ(fifo_->Fill(), 0);
  EXPECT_EQ(fifo_->Read(destination.data(), 1), 0);
}

TEST_F(SampleFifoTest, DiscardDropsWholeRequestsOrWithDropAllEverything) {
  const std::vector<float> five = Frames(0, 5);
  ASSERT_TRUE(fifo_->Write(five.data(), 5));
  EXPECT_EQ(fifo_->Discard(2, false), 2);
  EXPECT_EQ(Queued(*fifo_), Frames(2, 3));

  EXPECT_EQ(fifo_->Discard(4, false), 0);
  EXPECT_EQ(Queued(*fifo_), Frames(2, 3));

  EXPECT_EQ(fifo_->Discard(3, true), 3);  // exactly the queue: an ordinary discard
  EXPECT_EQ(fifo_->Fill(), 0);

  ASSERT_TRUE(fifo_->Write(five.data(), 5));
  EXPECT_EQ(fifo_->Discard(6, true), 5);
  EXPECT_EQ(fifo_->Fill(), 0);
  EXPECT_EQ(fifo_->Capacity(), 2048);
}

TEST_F(SampleFifoTest, ClearKeepsTheCapacityAndRefillingAllocatesNothing) {
  const std::vector<float> block = Frames(0, 4096);
  ASSERT_TRUE(fifo_->Write(block.data(), 4096));
  ASSERT_EQ(fifo_->Capacity(), 8192);
  fifo_->Clear();
  EXPECT_EQ(fifo_->Fill(), 0);
  EXPECT_EQ(fifo_->Capacity(), 8192);

  const std::int64_t before = allocation_seam::AllocationCount();
  ASSERT_TRUE(fifo_->Write(block.data(), 4096));
  EXPECT_EQ(allocation_seam::AllocationCount(), before);
  EXPECT_EQ(Queued(*fifo_), block);
}

TEST_F(SampleFifoTest, NegativeCountsAreRefusedAndChangeNothing) {
  const std::vector<float> two = Frames(0, 2);
  ASSERT_TRUE(fifo_->Write(two.data(), 2));
  float destination[4] = {5, 5, 5, 5};
  EXPECT_FALSE(fifo_->Write(two.data(), -1));
  EXPECT_EQ(fifo_->Read(destination, -1), 0);
  EXPECT_EQ(fifo_->Discard(-1, false), 0);
  EXPECT_EQ(fifo_->Discard(-1, true), 0);
  EXPECT_EQ(destination[0], 5.0f);
  EXPECT_EQ(Queued(*fifo_), two);
  EXPECT_EQ(fifo_->Capacity(), 2048);
}

TEST_F(SampleFifoTest, FailedGrowthLeavesTheFifoExactlyAsItWas) {
  const std::vector<float> queued = Frames(0, 1000);
  ASSERT_TRUE(fifo_->Write(queued.data(), 1000));
  const float* storage = fifo_->Data();
  const std::vector<float> more = Frames(1000, 100);
  allocation_seam::FailAllocation(1);
  EXPECT_FALSE(fifo_->Write(more.data(), 100));
  EXPECT_FALSE(allocation_seam::FailurePending());
  EXPECT_EQ(fifo_->Data(), storage);
  EXPECT_EQ(fifo_->Capacity(), 2048);
  EXPECT_EQ(Queued(*fifo_), queued);

  // A write that fits needs no allocation and goes through untouched by the failure.
  EXPECT_TRUE(fifo_->Write(more.data(), 24));
  EXPECT_TRUE(fifo_->Write(more.data() + 48, 76));
  EXPECT_EQ(Queued(*fifo_), Frames(0, 1100));
}

TEST(SampleFifoWithoutStorage, RefusesEveryOperation) {
  SampleFifo fifo;
  const float frame[2] = {1, 2};
  float destination[2] = {3, 3};
  EXPECT_FALSE(fifo.Write(frame, 1));
  EXPECT_FALSE(fifo.Write(frame, 0));
  EXPECT_EQ(fifo.Read(destination, 0), 0);
  EXPECT_EQ(fifo.Discard(1, true), 0);
  EXPECT_EQ(fifo.QueuedFrames(), 0);
  EXPECT_EQ(destination[0], 3.0f);
}

TEST(SampleFifoCreate, FailsWholeWhenTheRecordOrTheStorageIsShort) {
  const std::int64_t bytes = allocation_seam::BytesInUse();
  for (std::int64_t k = 1; k <= 2; ++k) {
    allocation_seam::FailAllocation(k);
    EXPECT_FALSE(SampleFifo::Create()) << "failing allocation " << k;
    EXPECT_FALSE(allocation_seam::FailurePending());
    EXPECT_EQ(allocation_seam::BytesInUse(), bytes);
  }
  allocation_seam::FailAllocation(3);
  EXPECT_TRUE(SampleFifo::Create());
  EXPECT_TRUE(allocation_seam::FailurePending());
  allocation_seam::FailAllocation(0);
  EXPECT_EQ(allocation_seam::BytesInUse(), bytes);
}

}  // namespace
}  // namespace earstage
