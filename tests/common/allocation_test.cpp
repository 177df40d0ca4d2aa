/*
 * Checks that an allocation failure armed by count strikes once and then disarms, that byte counts
 * return to where they began, and that Buffer and Owned come out empty when memory is short. The
 * armed count is shared state, so each test that arms a failure uses it up before ending.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "allocation.h"
#include "buffer.h"

namespace earstage {
namespace {

TEST(Allocation, InjectedFailureHitsExactlyTheChosenAllocation) {
  allocation_seam::FailAllocation(3);
  void* first = AllocateBytes(16);
  void* second = AllocateBytes(16);
  EXPECT_TRUE(allocation_seam::FailurePending());
  void* third = AllocateBytes(16);
  void* fourth = AllocateBytes(16);
  EXPECT_NE(first, nullptr);
  EXPECT_NE(second, nullptr);
  EXPECT_EQ(third, nullptr);
  EXPECT_NE(fourth, nullptr);
  EXPECT_FALSE(allocation_seam::FailurePending());
  for (void* p : {first, second, fourth}) {
    ReleaseBytes(p);
  }
}

TEST(Allocation, BlocksAreAlignedAndCounted) {
  // Later counts are compared with this starting value, since blocks held elsewhere may already be
  // included in it.
  const std::int64_t before = allocation_seam::BytesInUse();
  void* block = AllocateBytes(1000);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
  EXPECT_EQ(allocation_seam::BytesInUse(), before + 1000);
  ReleaseBytes(block);
  EXPECT_EQ(allocation_seam::BytesInUse(), before);
}

TEST(Buffer, FailedAllocationLeavesItEmptyAndListsStartEmpty) {
  Buffer<Buffer<float>> list;
  ASSERT_TRUE(list.Allocate(3));
  for (std::int32_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(list[i]);
  }
  ASSERT_TRUE(list[1].AllocateZeroed(5));
  EXPECT_EQ(list[1][4], 0.0f);
  // The countdown starts here, so 1 means the very next allocation. The five floats held before
  // must not survive the failed request for seven.
  allocation_seam::FailAllocation(1);
  EXPECT_FALSE(list[1].Allocate(7));
  EXPECT_FALSE(list[1]);
  EXPECT_EQ(list[1].Size(), 0);
  list.Free();
  list.Free();
  EXPECT_FALSE(list);
}

TEST(Owned, EmptyWhenMemoryIsShort) {
  allocation_seam::FailAllocation(1);
  Owned<int> none = MakeOwned<int>(5);
  EXPECT_FALSE(none);
  Owned<int> some = MakeOwned<int>(5);
  ASSERT_TRUE(some);
  EXPECT_EQ(*some, 5);
}

}  // namespace
}  // namespace earstage
