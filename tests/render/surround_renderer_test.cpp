#include "surround_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "allocation.h"
#include "direct_convolution.h"
#include "impulse_response_bank.h"
#include "noise.h"
#include "reference_dft.h"
#include "render_engine.h"
#include "test_room.h"

namespace earstage {
namespace {

constexpr std::int32_t kBlock = SurroundRenderer::kBlockFrames;

// Responses and gains for channels loudspeakers: decaying noise, a different one per ear.
struct Room : TestRoom {
  Room(std::int32_t channels, std::int32_t length) : TestRoom(channels, length, 100) {}
  Owned<SurroundRenderer> Renderer() const { return Create<SurroundRenderer>(); }
};

struct Stream {
  std::vector<std::int32_t> results;
  std::vector<float> delivered;  // interleaved left, right
};

// Feeds input (channels interleaved) in calls of the given sizes, cycled.
Stream Feed(SurroundRenderer& renderer, const std::vector<float>& input, std::int32_t channels,
            const std::vector<std::int32_t>& sizes) {
  Stream run;
  const auto total = static_cast<std::int32_t>(input.size() / static_cast<std::size_t>(channels));
  std::vector<float> output;
  for (std::int32_t at = 0, i = 0; at < total; ++i) {
    const std::int32_t frames =
        std::min(sizes[static_cast<std::size_t>(i) % sizes.size()], total - at);
    output.assign(2 * static_cast<std::size_t>(frames), 7.0f);
    const std::int32_t result = renderer.Process(
        input.data() + static_cast<std::ptrdiff_t>(at) * channels, frames, output.data());
    run.results.push_back(result);
    if (result > 0) {
      run.delivered.insert(run.delivered.end(), output.begin(), output.end());
    } else {
      EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](float x) { return x == 7.0f; }))
          << "a call that delivers nothing leaves the output alone";
    }
    at += frames;
  }
  return run;
}

// Each ear is the sum over channels of the gain times the direct convolution of the channel with
// its response, in double, within the kernel's tolerance for a sum of that many spectra.
TEST(SurroundRenderer, EveryEarIsTheGainWeightedSumOfDirectConvolutions) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {
      {1, 1}, {2, kBlock}, {3, kBlock + 1}, {8, 2 * kBlock}, {4, 4 * kBlock}, {8, 100}};
  for (const auto& [channels, length] : cases) {
    const Room room(channels, length);
    Owned<SurroundRenderer> renderer = room.Renderer();
    ASSERT_TRUE(renderer);
    EXPECT_EQ(renderer->PartitionCount(), (length + kBlock - 1) / kBlock);
    const std::int32_t frames = length + 3 * kBlock + 77;
    const std::vector<float> input =
        reference::Noise(static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels), 7);
    const Stream run = Feed(*renderer, input, channels, {1000, 4097, 31, 9000, 4096});
    const std::size_t delivered = run.delivered.size() / 2;
    ASSERT_GT(delivered, static_cast<std::size_t>(length));
    for (std::int32_t e = 0; e < 2; ++e) {
      std::vector<double> exact(delivered, 0.0);
      for (std::int32_t c = 0; c < channels; ++c) {
        std::vector<float> x;
        for (std::int32_t j = 0; j < frames; ++j) {
          x.push_back(input[static_cast<std::size_t>(j * channels + c)]);
        }
        const auto& h = (e == 0 ? room.left : room.right)[static_cast<std::size_t>(c)];
        const std::vector<double> y = reference::DirectConvolution(x, h);
        for (std::size_t j = 0; j < delivered; ++j) {
          exact[j] += static_cast<double>(room.gains[static_cast<std::size_t>(c)]) * y[j];
        }
      }
      double worst = 0.0;
      for (std::size_t j = 0; j < delivered; ++j) {
        worst = std::max(worst,
                         std::abs(run.delivered[2 * j + static_cast<std::size_t>(e)] - exact[j]));
      }
      // Per channel the stereo kernel's bound (a few epsilons per pass of the 8192-point
      // transform, relative to the RMS), the channels' errors adding.
      const double allowed =
          4.0 * reference::kFloatEpsilon * 13.0 * reference::Rms(exact) * channels;
      EXPECT_LT(worst, allowed) << channels << " channels, length " << length << ", ear " << e;
    }
  }
}

// The delivery rule is the stereo engine's, call for call, for any sizes.
TEST(SurroundRenderer, DeliversWhenTheStereoEngineWould) {
  const Room room(6, kBlock);
  Owned<SurroundRenderer> renderer = room.Renderer();
  ASSERT_TRUE(renderer);
  constexpr std::int32_t kSpeakers[2] = {SpeakerFrontLeft, SpeakerFrontRight};
  RenderEngine engine(1, 48000, kSpeakers);
  const std::int32_t sizes[] = {1, 4095, 1000, 8192, 30000, 31, 4096, 2, 7000, 4097};
  std::vector<float> in(6 * 30000, 0.1f), out(2 * 30000), stereo(2 * 30000, 0.1f);
  for (int round = 0; round < 3; ++round) {
    for (const std::int32_t frames : sizes) {
      EXPECT_EQ(renderer->Process(in.data(), frames, out.data()),
                engine.Process(stereo.data(), frames))
          << frames << " frames";
    }
  }
}

TEST(SurroundRenderer, ResetEqualsFreshAndBadInputRendersAsZero) {
  const Room room(8, 2 * kBlock);
  std::vector<float> input = reference::Noise(8 * 6 * kBlock, 9);
  std::vector<float> cleaned = input;
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(), 1e-41f};
  for (std::size_t i = 0; i < 30; ++i) {
    input[8 * kBlock + 101 * i] = bad[i % 3];
    cleaned[8 * kBlock + 101 * i] = 0.0f;
  }
  Owned<SurroundRenderer> renderer = room.Renderer();
  Owned<SurroundRenderer> fresh = room.Renderer();
  ASSERT_TRUE(renderer && fresh);
  Feed(*renderer, reference::Noise(8 * 3000, 3), 8, {3000});
  renderer->Reset();
  const Stream a = Feed(*renderer, input, 8, {2000, kBlock});
  const Stream b = Feed(*fresh, cleaned, 8, {2000, kBlock});
  EXPECT_EQ(a.results, b.results);
  ASSERT_EQ(a.delivered.size(), b.delivered.size());
  EXPECT_EQ(std::memcmp(a.delivered.data(), b.delivered.data(), a.delivered.size() * sizeof(float)),
            0);
  EXPECT_TRUE(std::all_of(a.delivered.begin(), a.delivered.end(),
                          [](float x) { return std::isfinite(x); }));
}

TEST(SurroundRenderer, RequestsUpToTheLargestPeriodNeverAllocate) {
  const Room room(8, 4 * kBlock);
  Owned<SurroundRenderer> renderer = room.Renderer();
  ASSERT_TRUE(renderer);
  std::vector<float> in(8 * SurroundRenderer::kPlannedRequest, 0.25f);
  std::vector<float> out(2 * SurroundRenderer::kPlannedRequest);
  const std::int64_t before = allocation_seam::AllocationCount();
  std::uint32_t state = 1;
  for (int call = 0; call < 2000; ++call) {
    state = state * 1664525u + 1013904223u;
    renderer->Process(in.data(), 1 + static_cast<std::int32_t>((state >> 8) % 8192), out.data());
  }
  EXPECT_EQ(allocation_seam::AllocationCount(), before);
}

TEST(SurroundRenderer, RefusesBadArgumentsAndSurvivesEveryAllocationFailing) {
  const Room room(2, 10);
  const float* none[2] = {room.leftPointers[0], nullptr};
  const float gains[2] = {1, 1};
  EXPECT_FALSE(
      SurroundRenderer::Create(0, room.leftPointers.data(), room.rightPointers.data(), 10, gains));
  EXPECT_FALSE(
      SurroundRenderer::Create(9, room.leftPointers.data(), room.rightPointers.data(), 10, gains));
  EXPECT_FALSE(SurroundRenderer::Create(2, none, room.rightPointers.data(), 10, gains));
  EXPECT_FALSE(
      SurroundRenderer::Create(2, room.leftPointers.data(), room.rightPointers.data(), 0, gains));
  const std::int64_t bytes = allocation_seam::BytesInUse();
  for (std::int64_t k = 1;; ++k) {
    allocation_seam::FailAllocation(k);
    Owned<SurroundRenderer> renderer = room.Renderer();
    const bool fired = !allocation_seam::FailurePending();
    allocation_seam::FailAllocation(0);
    if (!fired) {
      ASSERT_TRUE(renderer);
      EXPECT_GT(k, 10);
      break;
    }
    EXPECT_FALSE(renderer) << "failing allocation " << k;
    EXPECT_EQ(allocation_seam::BytesInUse(), bytes) << "failing allocation " << k;
  }
}

}  // namespace
}  // namespace earstage
