/*
 * Takes a StereoConvolver through loading, rendering, resetting and freeing. Correct filtering is
 * judged within a tolerance against a direct convolution in double, while questions of state are
 * judged by bits: two convolvers, or one before and after a reset, must agree exactly. Render is
 * the common path, and it leaves history in the convolver, so the order of renders, loads and
 * resets within a test matters. Each test starts from a convolver newly created by the fixture,
 * with no responses loaded.
 */
#include "stereo_convolver.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "allocation.h"
#include "filter_check.h"
#include "noise.h"
#include "same_bits.h"

namespace earstage {
namespace {

constexpr std::int32_t kFrames = StereoConvolver::kBlockFrames;

using reference::SameBits;

std::vector<float> Impulse(std::size_t length, std::size_t at) {
  std::vector<float> out(length, 0.0f);
  out[at] = 1.0f;
  return out;
}

struct Ears {
  std::vector<float> left, right;
};

// Renders a mono stream (a whole number of blocks) block by block, as the engine does.
Ears Render(StereoConvolver& convolver, const std::vector<float>& mono) {
  Ears out{std::vector<float>(mono.size()), std::vector<float>(mono.size())};
  // Advances a full block at a time, so a length that is not a multiple of kFrames would make the
  // last call run past the end of the vectors.
  for (std::size_t at = 0; at < mono.size(); at += kFrames) {
    convolver.ProcessMono(mono.data() + at, out.left.data() + at, out.right.data() + at);
  }
  return out;
}

bool SameBits(const Ears& a, const Ears& b) {
  return reference::SameBits(a.left, b.left) && reference::SameBits(a.right, b.right);
}

void ExpectEarsFiltered(const Ears& out, const std::vector<float>& mono,
                        const std::vector<float>& left, const std::vector<float>& right) {
  EXPECT_TRUE(testing::MatchesConvolution(out.left, mono, left, 2 * kFrames)) << "left ear";
  EXPECT_TRUE(testing::MatchesConvolution(out.right, mono, right, 2 * kFrames)) << "right ear";
}

class StereoConvolverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(convolver_); }
  Owned<StereoConvolver> convolver_ = StereoConvolver::Create();
};

// Known delays put into each ear, within the block, at its end and past it (the response then
// spans two blocks), and noise responses of lengths around the partitions' edges: each ear is
// the direct convolution of the mono signal with its own response, from the first sample on.
TEST_F(StereoConvolverTest, EachEarIsTheDirectConvolutionWithItsResponse) {
  const std::size_t delays[][2] = {{0, 3}, {100, 4095}, {5000, 1}};
  const std::vector<float> mono = reference::Noise(4 * kFrames, 53);
  for (const auto& delay : delays) {
    const std::vector<float> left = Impulse(2 * kFrames, delay[0]);
    const std::vector<float> right = Impulse(2 * kFrames, delay[1]);
    // No reset comes between loads, yet the expected signal assumes silence before the first
    // sample, so a successful load has to drop the history of the render before it.
    ASSERT_TRUE(convolver_->SetImpulseResponses(left.data(), right.data(), 2 * kFrames));
    const Ears out = Render(*convolver_, mono);
    ExpectEarsFiltered(out, mono, left, right);
    // The samples ahead of the delayed signal get a fixed bound of their own, since the tolerance
    // above grows with the level of the whole output.
    for (std::size_t j = 0; j < delay[0]; ++j) {
      ASSERT_NEAR(out.left[j], 0.0f, 1e-6) << "left sample " << j;
    }
  }
  for (const std::int32_t length : {1, kFrames, kFrames + 1, 3 * kFrames - 7}) {
    const std::vector<float> left = reference::Noise(static_cast<std::size_t>(length), 54);
    const std::vector<float> right = reference::Noise(static_cast<std::size_t>(length), 55);
    ASSERT_TRUE(convolver_->SetImpulseResponses(left.data(), right.data(), length));
    EXPECT_TRUE(convolver_->IsReady());
    ExpectEarsFiltered(Render(*convolver_, mono), mono, left, right);
  }
}

// Long responses carry into the next block; a reset drops that history, and a shared transform
// changes no bit.
TEST_F(StereoConvolverTest, ResetAndASharedTransformGiveTheBitsOfAFreshConvolver) {
  const std::vector<float> left = reference::Noise(3 * kFrames, 60);
  const std::vector<float> right = reference::Noise(3 * kFrames, 61);
  const std::vector<float> mono = reference::Noise(4 * kFrames, 62);
  ASSERT_TRUE(convolver_->SetImpulseResponses(left.data(), right.data(), 3 * kFrames));
  const Ears first = Render(*convolver_, mono);
  // This output is discarded; the render leaves other input in the history, which would carry into
  // the next comparison if Reset kept it.
  Render(*convolver_, reference::Noise(2 * kFrames, 63));
  convolver_->Reset();
  EXPECT_TRUE(convolver_->IsReady());
  EXPECT_TRUE(SameBits(Render(*convolver_, mono), first));

  // Declared before the convolver that is given its pointer, so it is destroyed after it.
  Owned<SplitFft> shared = SplitFft::Create(2 * kFrames);
  Owned<StereoConvolver> sharing = StereoConvolver::Create();
  ASSERT_TRUE(shared && sharing);
  ASSERT_TRUE(sharing->SetImpulseResponses(left.data(), right.data(), 3 * kFrames, shared.get()));
  EXPECT_TRUE(SameBits(Render(*sharing, mono), first));
}

// Without responses, or after refused ones, every block passes to both ears unchanged.
TEST_F(StereoConvolverTest, RefusedLoadsKeepThePreviousPairAndNoPairPassesMonoThrough) {
  const std::vector<float> mono = reference::Noise(2 * kFrames, 64);
  EXPECT_FALSE(convolver_->IsReady());
  const Ears through = Render(*convolver_, mono);
  EXPECT_TRUE(SameBits(through.left, mono) && SameBits(through.right, mono));

  const std::vector<float> left = reference::Noise(kFrames + 10, 65);
  const std::vector<float> right = reference::Noise(kFrames + 10, 66);
  // The twin gets the same load and the same input but none of the refused calls, so any history
  // those calls disturbed would show as a difference.
  Owned<StereoConvolver> twin = StereoConvolver::Create();
  ASSERT_TRUE(twin);
  ASSERT_TRUE(convolver_->SetImpulseResponses(left.data(), right.data(), kFrames + 10));
  ASSERT_TRUE(twin->SetImpulseResponses(left.data(), right.data(), kFrames + 10));
  Render(*convolver_, mono);
  Render(*twin, mono);
  EXPECT_FALSE(convolver_->SetImpulseResponses(nullptr, right.data(), kFrames));
  EXPECT_FALSE(convolver_->SetImpulseResponses(left.data(), nullptr, kFrames));
  EXPECT_FALSE(convolver_->SetImpulseResponses(left.data(), right.data(), 0));
  EXPECT_FALSE(convolver_->SetImpulseResponses(left.data(), right.data(), -1));
  // The history survives as well.
  EXPECT_TRUE(SameBits(Render(*convolver_, mono), Render(*twin, mono)));

  // Freeing twice and resetting with nothing loaded must both be harmless, and rendering goes back
  // to passing the input through.
  convolver_->Free();
  convolver_->Free();
  EXPECT_FALSE(convolver_->IsReady());
  convolver_->Reset();
  const Ears freed = Render(*convolver_, mono);
  EXPECT_TRUE(SameBits(freed.left, mono) && SameBits(freed.right, mono));
}

TEST_F(StereoConvolverTest, EveryFailingAllocationOfALoadLeavesNeitherEarReady) {
  const std::vector<float> first = Impulse(10, 2);
  const std::vector<float> left = reference::Noise(2 * kFrames, 68);
  const std::vector<float> right = reference::Noise(2 * kFrames, 69);
  const std::vector<float> mono = reference::Noise(kFrames, 70);
  const std::int64_t emptyBytes = allocation_seam::BytesInUse();
  bool loaded = false;
  std::int64_t k = 1;
  // Fails allocation 1, then 2, and so on, until the load completes before reaching the k-th. If a
  // load made 6 allocations, k = 1 to 6 would fail it and k = 7 would end the loop.
  for (; !loaded && k < 200; ++k) {
    // Reloaded on each pass so that the failing load has a pair to lose. emptyBytes was read
    // before any load, so matching it shows that this pair is released too.
    ASSERT_TRUE(convolver_->SetImpulseResponses(first.data(), first.data(), 10));
    allocation_seam::FailAllocation(k);
    const bool result = convolver_->SetImpulseResponses(left.data(), right.data(), 2 * kFrames);
    // Still pending means the armed failure was not reached. This has to be read before the next
    // line switches the failure off.
    loaded = allocation_seam::FailurePending();
    allocation_seam::FailAllocation(0);
    if (loaded) {
      ASSERT_TRUE(result);
      ExpectEarsFiltered(Render(*convolver_, mono), mono, left, right);
      break;
    }
    // Whichever part failed, the pair loaded before is gone, and blocks pass unchanged.
    ASSERT_FALSE(result) << "failing allocation " << k;
    EXPECT_FALSE(convolver_->IsReady());
    EXPECT_EQ(allocation_seam::BytesInUse(), emptyBytes) << "failing allocation " << k;
    const Ears through = Render(*convolver_, mono);
    EXPECT_TRUE(SameBits(through.left, mono) && SameBits(through.right, mono));
  }
  EXPECT_TRUE(loaded);
  // The break skips the increment, so k = 6 or more means that at least five failures were tried.
  EXPECT_GT(k, 5);
}

TEST_F(StereoConvolverTest, BlocksAllocateNothing) {
  const std::vector<float> left = reference::Noise(4 * kFrames, 72);
  const std::vector<float> right = reference::Noise(4 * kFrames, 73);
  ASSERT_TRUE(convolver_->SetImpulseResponses(left.data(), right.data(), 4 * kFrames));
  const std::vector<float> mono = reference::Noise(kFrames, 74);
  // Read after the load, whose allocations are allowed. Render builds its output vectors between
  // the two readings, so equality needs a count that leaves std::vector storage out.
  const std::int64_t before = allocation_seam::AllocationCount();
  for (int i = 0; i < 50; ++i) {
    Render(*convolver_, mono);
  }
  convolver_->Reset();
  Render(*convolver_, mono);
  EXPECT_EQ(allocation_seam::AllocationCount(), before);
}

}  // namespace
}  // namespace earstage
