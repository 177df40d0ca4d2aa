#include "zero_latency_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "allocation.h"
#include "built_in_room.h"
#include "direct_convolution.h"
#include "noise.h"
#include "partition_plan.h"
#include "reference_dft.h"
#include "same_bits.h"
#include "simd_level.h"
#include "surround_renderer.h"
#include "test_room.h"
#include "virtualizer.h"

namespace earstage {
namespace {

constexpr std::int32_t kBlock = SurroundRenderer::kBlockFrames;
constexpr std::int32_t kHead = ZeroLatencyRenderer::kHeadFrames;
constexpr std::int32_t kRates[] = {44100, 48000, 88200, 96000, 176400, 192000};

// The tolerance against a reference, relative to the reference's RMS: the block form's stated
// bound, four epsilons per pass of the largest transform (13 passes at 8192 points) for each
// channel, since every level's transform is at most that large and the levels split one
// channel's products between them. Against the block form, which has the same bound, twice it.
double Allowed(double rms, std::int32_t channels, double bounds) {
  return bounds * 4.0 * reference::kFloatEpsilon * 13.0 * rms * channels;
}

// Call sizes from 1 to 8192, a different one each call, seeded; many small ones among them.
std::vector<std::int32_t> CallSizes(std::uint32_t seed, std::int32_t count) {
  std::vector<std::int32_t> sizes;
  std::uint32_t state = seed;
  for (std::int32_t i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    const std::uint32_t r = state >> 8;
    switch (r % 4) {
      case 0:
        sizes.push_back(1 + static_cast<std::int32_t>(r / 4 % 8192));
        break;
      case 1:
        sizes.push_back(1 + static_cast<std::int32_t>(r / 4 % 200));
        break;
      case 2:
        sizes.push_back(1 + static_cast<std::int32_t>(r / 4 % 3));
        break;
      default:
        sizes.push_back(64 << (r / 4 % 5));
        break;
    }
  }
  return sizes;
}

// The stream rendered in calls of the given sizes (cycled): 2 frames floats.
std::vector<float> Render(ZeroLatencyRenderer& renderer, const std::vector<float>& input,
                          const std::vector<std::int32_t>& sizes) {
  const std::int32_t channels = renderer.Channels();
  const auto total = static_cast<std::int32_t>(input.size() / static_cast<std::size_t>(channels));
  std::vector<float> output(2 * static_cast<std::size_t>(total));
  for (std::int32_t at = 0, i = 0; at < total; ++i) {
    const std::int32_t frames =
        std::min(sizes[static_cast<std::size_t>(i) % sizes.size()], total - at);
    renderer.Process(input.data() + static_cast<std::ptrdiff_t>(at) * channels, frames,
                     output.data() + 2 * static_cast<std::ptrdiff_t>(at));
    at += frames;
  }
  return output;
}

double Rms(const std::vector<float>& v) {
  return reference::Rms(std::vector<double>(v.begin(), v.end()));
}

double WorstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  double worst = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
  }
  return worst;
}

// Responses and gains for channels loudspeakers: decaying noise, a different one per ear.
struct Room : TestRoom {
  Room(std::int32_t channels, std::int32_t length) : TestRoom(channels, length, 300) {}
  Owned<ZeroLatencyRenderer> Renderer() const { return Create<ZeroLatencyRenderer>(); }
};

// Each ear is the sum over channels of the gain times the direct convolution in double of the
// channel with its response, from the first frame on: no delay. Lengths around the head and
// the levels' edges, and call sizes down to single frames.
TEST(ZeroLatencyRenderer, EveryEarIsTheGainWeightedSumOfDirectConvolutions) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {1, 1},      {2, kHead},          {3, kHead + 1}, {1, 3 * kHead + 5},
      {2, kBlock}, {8, 2 * kBlock + 3}, {6, 300},       {1, 20000}};
  for (const auto& [channels, length] : cases) {
    const Room room(channels, length);
    Owned<ZeroLatencyRenderer> renderer = room.Renderer();
    ASSERT_TRUE(renderer);
    const std::int32_t frames = length + 2 * kBlock + 77;
    const std::vector<float> input =
        reference::Noise(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels), 17);
    const std::vector<float> got = Render(*renderer, input, CallSizes(5, 500));
    for (std::int32_t e = 0; e < 2; ++e) {
      std::vector<double> exact(static_cast<std::size_t>(frames), 0.0);
      for (std::int32_t c = 0; c < channels; ++c) {
        std::vector<float> x;
        for (std::int32_t j = 0; j < frames; ++j) {
          x.push_back(input[static_cast<std::size_t>(j * channels + c)]);
        }
        const auto& h = (e == 0 ? room.left : room.right)[static_cast<std::size_t>(c)];
        const std::vector<double> y = reference::DirectConvolution(x, h);
        for (std::size_t j = 0; j < exact.size(); ++j) {
          exact[j] += static_cast<double>(room.gains[static_cast<std::size_t>(c)]) * y[j];
        }
      }
      double worst = 0.0;
      for (std::size_t j = 0; j < exact.size(); ++j) {
        worst = std::max(worst, std::abs(got[2 * j + static_cast<std::size_t>(e)] - exact[j]));
      }
      EXPECT_LT(worst, Allowed(reference::Rms(exact), channels, 1.0))
          << channels << " channels, length " << length << ", ear " << e;
    }
  }
}

// The built-in rooms at every rate: the 7.1 renderer is the surround block form's output, and the
// front pair the stereo engine's (the virtualizer's, gain included), each without its delay: the
// block forms' delivered frames, concatenated, begin with the stream's first frame.
TEST(ZeroLatencyRenderer, BuiltInRoomsEqualTheBlockFormsWithoutTheirDelay) {
  const std::vector<std::int32_t> sizes = CallSizes(9, 400);
  for (const std::int32_t rate : kRates) {
    for (const std::int32_t mode : {1, 2}) {
      for (const std::int32_t count : {2, 8}) {
        SpeakerLayout layout;
        ASSERT_TRUE(ConventionalLayout(count, &layout));
        Owned<ZeroLatencyRenderer> live = CreateBuiltInZeroLatency(mode, rate, layout);
        ASSERT_TRUE(live) << rate << " Hz, mode " << mode << ", " << count << " channels";
        const std::int32_t frames = 10 * kBlock + 1000;
        const std::vector<float> input = reference::Noise(
            static_cast<std::size_t>(count) * static_cast<std::size_t>(frames), 23);
        const std::vector<float> got = Render(*live, input, sizes);
        std::vector<float> want;
        if (count == 2) {
          IVirtualizer* v = CreateVirtualizer();
          ASSERT_TRUE(v->SetFormat(rate, 2, mode));
          for (std::int32_t at = 0, i = 0; at < frames; ++i) {
            const std::int32_t n =
                std::min(sizes[static_cast<std::size_t>(i) % sizes.size()], frames - at);
            std::vector<float> buffer(input.begin() + 2 * at, input.begin() + 2 * (at + n));
            if (v->Process(buffer.data(), n) == n) {
              want.insert(want.end(), buffer.begin(), buffer.end());
            }
            at += n;
          }
          v->Release();
        } else {
          // Whole blocks, as the block form renders them.
          Owned<SurroundRenderer> block = CreateBuiltInSurround(mode, rate, layout);
          ASSERT_TRUE(block);
          want.resize(2 * static_cast<std::size_t>(frames / kBlock * kBlock));
          for (std::int32_t at = 0; at + kBlock <= frames; at += kBlock) {
            block->RenderBlock(input.data() + static_cast<std::ptrdiff_t>(at) * count,
                               want.data() + 2 * static_cast<std::ptrdiff_t>(at));
          }
        }
        ASSERT_GT(want.size(), 2u * 4 * kBlock);
        EXPECT_LT(WorstDifference(got, want), Allowed(Rms(want), count, 2.0))
            << rate << " Hz, mode " << mode << ", " << count << " channels";
      }
    }
  }
}

// Seeded noise with loud impulses and a stretch of negative zeros at the start, where a sum begun
// from +0 would show.
std::vector<float> DigestInput(std::int32_t channels, std::int32_t frames) {
  std::vector<float> v =
      reference::Noise(static_cast<std::size_t>(channels) * static_cast<std::size_t>(frames), 41);
  for (std::size_t i = 0; i < 300 * static_cast<std::size_t>(channels); ++i) {
    v[i] = -0.0f;
  }
  v[static_cast<std::size_t>(channels) * 5000] = 1.0f;
  v[static_cast<std::size_t>(channels) * 9001 + 1] = -1.0f;
  return v;
}

TEST(ZeroLatencyRenderer, TheSameBitsAtEveryWidth) {
  const std::vector<std::int32_t> sizes = CallSizes(13, 300);
  for (const auto& [count, rate] :
       {std::pair{8, 48000}, std::pair{2, 192000}, std::pair{5, 96000}}) {
    SpeakerLayout layout;
    ASSERT_TRUE(ConventionalLayout(count, &layout));
    const std::vector<float> input = DigestInput(count, 30000);
    std::vector<float> scalar;
    for (const SimdLevel level :
         {SimdLevel::kScalar, SimdLevel::kFourWide, SimdLevel::kEightWide}) {
      if (!SimdLevelAvailable(level)) {
        continue;
      }
      simd_seam::LimitSimdLevel(level);
      Owned<ZeroLatencyRenderer> live = CreateBuiltInZeroLatency(2, rate, layout);
      simd_seam::LimitSimdLevel(SimdLevel::kEightWide);
      ASSERT_TRUE(live);
      const std::vector<float> got = Render(*live, input, sizes);
      if (level == SimdLevel::kScalar) {
        scalar = got;
      } else {
        EXPECT_TRUE(reference::SameBits(got, scalar))
            << count << " channels at " << rate << " Hz, level " << static_cast<int>(level);
      }
    }
  }
}

// A reset renders as a fresh renderer; infinite, NaN and subnormal input as 0; two or more
// channels may render in place; whole head blocks and the same frames cut otherwise agree.
TEST(ZeroLatencyRenderer, ResetBadInputInPlaceAndCallSizes) {
  const Room room(2, 3 * kBlock);
  std::vector<float> input = reference::Noise(2 * 6 * kBlock, 9);
  std::vector<float> cleaned = input;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 1e-41f};
  for (std::size_t i = 0; i < 40; ++i) {
    input[2 * kBlock + 101 * i] = bad[i % 4];
    cleaned[2 * kBlock + 101 * i] = 0.0f;
  }
  Owned<ZeroLatencyRenderer> renderer = room.Renderer();
  Owned<ZeroLatencyRenderer> fresh = room.Renderer();
  ASSERT_TRUE(renderer && fresh);
  Render(*renderer, reference::Noise(2 * 3000, 3), {77, 1000});
  renderer->Reset();
  const std::vector<std::int32_t> sizes = CallSizes(21, 200);
  const std::vector<float> a = Render(*renderer, input, sizes);
  const std::vector<float> b = Render(*fresh, cleaned, sizes);
  EXPECT_TRUE(reference::SameBits(a, b));
  EXPECT_TRUE(std::all_of(a.begin(), a.end(), [](float x) { return std::isfinite(x); }));

  fresh->Reset();
  std::vector<float> inPlace = cleaned;
  for (std::size_t at = 0, i = 0; at < inPlace.size() / 2; ++i) {
    const auto n = std::min<std::size_t>(static_cast<std::size_t>(sizes[i % sizes.size()]),
                                         inPlace.size() / 2 - at);
    fresh->Process(inPlace.data() + 2 * at, static_cast<std::int32_t>(n), inPlace.data() + 2 * at);
    at += n;
  }
  EXPECT_TRUE(reference::SameBits(inPlace, b));

  // Calls of whole head blocks hand every frame back from the transforms; other cuts from the
  // direct form in part: the same signal within rounding.
  fresh->Reset();
  const std::vector<float> blocks = Render(*fresh, cleaned, {kHead, 3 * kHead, 8192});
  EXPECT_LT(WorstDifference(blocks, b), Allowed(Rms(b), 2, 2.0));
}

TEST(ZeroLatencyRenderer, ProcessNeverAllocates) {
  SpeakerLayout layout;
  ASSERT_TRUE(ConventionalLayout(8, &layout));
  Owned<ZeroLatencyRenderer> live = CreateBuiltInZeroLatency(1, 192000, layout);
  ASSERT_TRUE(live);
  std::vector<float> in(8 * 30000, 0.25f), out(2 * 30000);
  const std::int64_t before = allocation_seam::AllocationCount();
  std::uint32_t state = 1;
  for (int call = 0; call < 200; ++call) {
    state = state * 1664525u + 1013904223u;
    live->Process(in.data(), static_cast<std::int32_t>((state >> 8) % 30001), out.data());
  }
  live->Reset();
  live->Process(in.data(), 0, out.data());
  EXPECT_EQ(allocation_seam::AllocationCount(), before);
}

TEST(ZeroLatencyRenderer, RefusesBadArgumentsAndSurvivesEveryAllocationFailing) {
  const Room room(2, 5000);
  const float* none[2] = {room.leftPointers[0], nullptr};
  const float gains[2] = {1, 1};
  EXPECT_FALSE(ZeroLatencyRenderer::Create(0, room.leftPointers.data(), room.rightPointers.data(),
                                           10, gains));
  EXPECT_FALSE(ZeroLatencyRenderer::Create(9, room.leftPointers.data(), room.rightPointers.data(),
                                           10, gains));
  EXPECT_FALSE(ZeroLatencyRenderer::Create(2, none, room.rightPointers.data(), 10, gains));
  EXPECT_FALSE(ZeroLatencyRenderer::Create(2, room.leftPointers.data(), nullptr, 10, gains));
  EXPECT_FALSE(ZeroLatencyRenderer::Create(2, room.leftPointers.data(), room.rightPointers.data(),
                                           0, gains));
  EXPECT_FALSE(ZeroLatencyRenderer::Create(2, room.leftPointers.data(), room.rightPointers.data(),
                                           10, nullptr));
  SpeakerLayout layout;
  ASSERT_TRUE(ConventionalLayout(8, &layout));
  const std::int64_t bytes = allocation_seam::BytesInUse();
  for (const bool builtIn : {false, true}) {
    for (std::int64_t k = 1;; ++k) {
      allocation_seam::FailAllocation(k);
      Owned<ZeroLatencyRenderer> renderer =
          builtIn ? CreateBuiltInZeroLatency(2, 48000, layout) : room.Renderer();
      const bool fired = !allocation_seam::FailurePending();
      allocation_seam::FailAllocation(0);
      if (!fired) {
        ASSERT_TRUE(renderer);
        EXPECT_GT(k, 20);
        break;
      }
      EXPECT_FALSE(renderer) << "failing allocation " << k;
      EXPECT_EQ(allocation_seam::BytesInUse(), bytes) << "failing allocation " << k;
    }
  }
}

// Every plan starts with the head at 0, covers the response with contiguous partitions of
// growing powers of two no larger than the largest, and starts each larger level where the
// work needing its block is done in time: spread over a quarter of its N / head calls (at least
// one), so N + (that many - 1) head samples in.
TEST(PartitionPlan, LevelsCoverTheResponseAndAreDoneInTime) {
  for (const std::int32_t channels : {1, 2, 8}) {
    for (const std::int32_t length : {1, 127, 128, 129, 4096, 8192, 16384, 100000}) {
      PartitionPlan plan;
      ASSERT_TRUE(plan.Make(channels, length, kHead, 4096));
      ASSERT_GE(plan.LevelCount(), 1);
      EXPECT_EQ(plan.Level(0).size, kHead);
      EXPECT_EQ(plan.Level(0).offset, 0);
      std::int64_t covered = 0;
      for (std::int32_t k = 0; k < plan.LevelCount(); ++k) {
        const PartitionLevel& level = plan.Level(k);
        EXPECT_EQ(level.offset, covered) << channels << " channels, length " << length;
        EXPECT_GE(level.partitions, 1);
        EXPECT_LE(level.size, 4096);
        EXPECT_EQ(level.size & (level.size - 1), 0);
        if (k > 0) {
          EXPECT_GT(level.size, plan.Level(k - 1).size);
          const std::int32_t urgent = std::max(1, level.size / kHead / 4);
          EXPECT_GE(level.offset, level.size + (urgent - 1) * kHead);
        }
        covered += static_cast<std::int64_t>(level.size) * level.partitions;
      }
      EXPECT_GE(covered, length);
      EXPECT_LT(covered - length, plan.Level(plan.LevelCount() - 1).size);
    }
  }
  PartitionPlan plan;
  EXPECT_FALSE(plan.Make(0, 100, kHead, 4096));
  EXPECT_FALSE(plan.Make(2, 0, kHead, 4096));
  EXPECT_FALSE(plan.Make(2, 100, 100, 4096));
  EXPECT_FALSE(plan.Make(2, 100, kHead, 64));
}

}  // namespace
}  // namespace earstage
