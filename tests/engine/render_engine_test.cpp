#include "render_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "allocation.h"
#include "direct_convolution.h"
#include "impulse_response_bank.h"
#include "noise.h"
#include "reference_dft.h"
#include "stereo_convolver.h"

namespace earstage {
namespace {

constexpr std::int32_t kSpeakers[2] = {SpeakerFrontLeft, SpeakerFrontRight};
constexpr std::int32_t kBlock = RenderEngine::kBlockFrames;

std::vector<float> StereoNoise(std::int32_t frames, std::uint64_t seed) {
  return reference::Noise(static_cast<std::size_t>(frames) * 2, seed);
}

// Feeds the input in calls of the given sizes (cycled); returns the results and the delivered
// stream.
struct FeedResult {
  std::vector<std::int32_t> results;
  std::vector<float> delivered;
};

FeedResult Feed(RenderEngine& engine, const std::vector<float>& input,
                const std::vector<std::int32_t>& sizes) {
  FeedResult run;
  std::size_t position = 0;
  for (std::size_t i = 0; position < input.size(); ++i) {
    const auto frames = static_cast<std::int32_t>(std::min<std::size_t>(
        static_cast<std::size_t>(sizes[i % sizes.size()]), (input.size() - position) / 2));
    std::vector<float> buffer(input.begin() + static_cast<std::ptrdiff_t>(position),
                              input.begin() + static_cast<std::ptrdiff_t>(position + 2 * frames));
    const std::vector<float> original = buffer;
    const std::int32_t result = engine.Process(buffer.data(), frames);
    run.results.push_back(result);
    if (result > 0) {
      run.delivered.insert(run.delivered.end(), buffer.begin(), buffer.end());
    } else {
      EXPECT_EQ(buffer, original) << "an empty call must leave the buffer as it was";
    }
    position += 2 * static_cast<std::size_t>(frames);
  }
  return run;
}

TEST(RenderEngine, IsCompleteOnlyForABuiltEngine) {
  RenderEngine engine(1, 44100, kSpeakers);
  EXPECT_TRUE(engine.IsComplete());
  EXPECT_EQ(engine.ChannelCount(), 2);
  EXPECT_FLOAT_EQ(engine.Gain(), 1.51f);

  RenderEngine noSpeakers(1, 44100, nullptr);
  RenderEngine badRate(1, 22050, kSpeakers);
  RenderEngine badMode(3, 44100, kSpeakers);
  for (RenderEngine* empty : {&noSpeakers, &badRate, &badMode}) {
    EXPECT_FALSE(empty->IsComplete());
    EXPECT_EQ(empty->ChannelCount(), 0);
    EXPECT_EQ(empty->Gain(), 1.0f);
    float frame[2] = {0.5f, -0.5f};
    EXPECT_EQ(empty->Process(frame, 1), 0);
  }
}

// The mix of a signal on one channel only is that channel's convolver output, bit for bit: the
// silent channel adds exact zeros.
TEST(RenderEngine, OneChannelAloneGivesExactlyItsConvolverOutput) {
  ImpulseResponseBank bank;
  ASSERT_TRUE(bank.Load(1, 48000));
  for (std::int32_t channel = 0; channel < 2; ++channel) {
    std::vector<float> left(static_cast<std::size_t>(bank.Length()));
    std::vector<float> right(left.size());
    ASSERT_TRUE(
        bank.CopyPair(static_cast<std::uint32_t>(channel), EarBuffers{left.data(), right.data()}));
    Owned<StereoConvolver> convolver = StereoConvolver::Create();
    ASSERT_TRUE(convolver);
    ASSERT_TRUE(convolver->SetImpulseResponses(left.data(), right.data(), bank.Length()));

    RenderEngine engine(1, 48000, kSpeakers);
    ASSERT_TRUE(engine.IsComplete());
    for (int block = 0; block < 3; ++block) {
      std::vector<float> input = StereoNoise(kBlock, 10 + static_cast<std::uint64_t>(block));
      std::vector<float> mono(kBlock), leftEar(kBlock), rightEar(kBlock), ears(input.size());
      for (std::int32_t j = 0; j < kBlock; ++j) {
        input[static_cast<std::size_t>(2 * j + 1 - channel)] = 0.0f;
        mono[static_cast<std::size_t>(j)] = input[static_cast<std::size_t>(2 * j + channel)];
      }
      convolver->ProcessMono(mono.data(), leftEar.data(), rightEar.data());
      for (std::int32_t j = 0; j < kBlock; ++j) {
        ears[static_cast<std::size_t>(2 * j)] = leftEar[static_cast<std::size_t>(j)];
        ears[static_cast<std::size_t>(2 * j + 1)] = rightEar[static_cast<std::size_t>(j)];
      }
      ASSERT_EQ(engine.Process(input.data(), kBlock), kBlock);
      // Values, not bits: the mix starts from +0, so a -0 from the convolver comes out as +0.
      ASSERT_EQ(input, ears) << "channel " << channel << ", block " << block;
    }
  }
}

// Any call pattern delivers one continuous stream: the mix of both channels, each convolved
// with its ear pair, from the first frame on.
TEST(RenderEngine, DeliversTheMixOfBothLoudspeakersAgainstDirectConvolution) {
  ImpulseResponseBank bank;
  ASSERT_TRUE(bank.Load(2, 88200));
  const auto length = static_cast<std::size_t>(bank.Length());
  std::vector<std::vector<float>> ears(4, std::vector<float>(length));
  ASSERT_TRUE(bank.CopyPair(0, EarBuffers{ears[0].data(), ears[1].data()}));
  ASSERT_TRUE(bank.CopyPair(1, EarBuffers{ears[2].data(), ears[3].data()}));

  const std::int32_t frames = 5 * kBlock + 777;
  const std::vector<float> input = StereoNoise(frames, 99);
  std::vector<float> channel[2];
  for (std::int32_t c = 0; c < 2; ++c) {
    for (std::int32_t j = 0; j < frames; ++j) {
      channel[c].push_back(input[static_cast<std::size_t>(2 * j + c)]);
    }
  }
  std::vector<double> expected[2];
  for (std::int32_t ear = 0; ear < 2; ++ear) {
    const std::vector<double> a =
        reference::DirectConvolution(channel[0], ears[static_cast<std::size_t>(ear)]);
    const std::vector<double> b =
        reference::DirectConvolution(channel[1], ears[static_cast<std::size_t>(2 + ear)]);
    for (std::size_t k = 0; k < a.size(); ++k) {
      expected[ear].push_back(a[k] + b[k]);
    }
  }

  RenderEngine engine(2, 88200, kSpeakers);
  ASSERT_TRUE(engine.IsComplete());
  const FeedResult run = Feed(engine, input, {1000, 37, 4096, 513, 2999, 1, 8192});
  ASSERT_GT(run.delivered.size(), 2u * 4 * kBlock);
  double worst = 0.0;
  for (std::size_t j = 0; j < run.delivered.size() / 2; ++j) {
    for (std::int32_t ear = 0; ear < 2; ++ear) {
      const double error =
          std::abs(run.delivered[2 * j + static_cast<std::size_t>(ear)] - expected[ear][j]);
      worst = std::max(worst, error);
    }
  }
  // The ear signals are of order 1; a few float roundings of the transform's size.
  EXPECT_LT(worst, 64 * 13 * reference::kFloatEpsilon);
  std::printf("worst error against direct convolution: %.3g\n", worst);
}

TEST(RenderEngine, ResetReplaysExactlyWhatFollowedSetUp) {
  RenderEngine engine(1, 44100, kSpeakers);
  ASSERT_TRUE(engine.IsComplete());
  const std::vector<float> input = StereoNoise(3 * kBlock + 100, 5);
  const FeedResult first = Feed(engine, input, {1000});
  engine.Reset();
  const FeedResult again = Feed(engine, input, {1000});
  EXPECT_EQ(first.results, again.results);
  EXPECT_EQ(first.delivered, again.delivered);
}

TEST(RenderEngine, ZeroFramesQueueNothing) {
  RenderEngine engine(1, 44100, kSpeakers);
  std::vector<float> input = StereoNoise(kBlock, 6);
  std::vector<float> copy = input;
  EXPECT_EQ(engine.Process(input.data(), 0), 0);
  EXPECT_EQ(engine.Process(input.data(), -5), 0);
  EXPECT_EQ(input, copy);
  // The block that follows is rendered exactly as on a fresh engine.
  RenderEngine fresh(1, 44100, kSpeakers);
  ASSERT_EQ(engine.Process(input.data(), kBlock), kBlock);
  ASSERT_EQ(fresh.Process(copy.data(), kBlock), kBlock);
  EXPECT_EQ(input, copy);
}

// A request so large that its backlog outgrows the planned room, when the room cannot be
// obtained, is dropped whole: 0, the buffer untouched, and the stream goes on exactly as if the
// call had not been made.
TEST(RenderEngine, ARequestThatCannotBeQueuedIsDroppedWhole) {
  RenderEngine engine(1, 44100, kSpeakers);
  RenderEngine twin(1, 44100, kSpeakers);
  std::vector<float> waiting = StereoNoise(500, 7);
  std::vector<float> twinWaiting = waiting;
  ASSERT_EQ(engine.Process(waiting.data(), 500), 0);
  ASSERT_EQ(twin.Process(twinWaiting.data(), 500), 0);
  // 24000 frames more complete five blocks, too few to deliver them: all five wait.
  std::vector<float> more = StereoNoise(24000, 8);
  const std::vector<float> untouched = more;
  allocation_seam::FailAllocation(1);
  EXPECT_EQ(engine.Process(more.data(), 24000), 0);
  EXPECT_FALSE(allocation_seam::FailurePending());
  allocation_seam::FailAllocation(0);
  EXPECT_EQ(more, untouched);
  const std::vector<float> input = StereoNoise(5 * kBlock, 9);
  const FeedResult after = Feed(engine, input, {kBlock, 100, 7000});
  const FeedResult twinAfter = Feed(twin, input, {kBlock, 100, 7000});
  EXPECT_EQ(after.results, twinAfter.results);
  EXPECT_EQ(after.delivered, twinAfter.delivered);
  // With the room to grow, the same call is taken in: the queue grows (this once) and the
  // next call hands its blocks back.
  RenderEngine grown(1, 44100, kSpeakers);
  std::vector<float> first = StereoNoise(500, 7);
  ASSERT_EQ(grown.Process(first.data(), 500), 0);
  const std::int64_t allocations = allocation_seam::AllocationCount();
  EXPECT_EQ(grown.Process(more.data(), 24000), 0);
  EXPECT_EQ(more, untouched);
  EXPECT_GT(allocation_seam::AllocationCount(), allocations);
  std::vector<float> next = StereoNoise(kBlock, 11);
  EXPECT_EQ(grown.Process(next.data(), kBlock), kBlock);
}

// However the stream is cut into calls (a single call of many blocks, ragged sizes, blocks), the
// frames delivered are the same stream, each call's share delivered in one piece.
TEST(RenderEngine, LargeAndRaggedCallsDeliverTheStreamOfBlockCalls) {
  const std::vector<float> input = StereoNoise(60 * kBlock + 123, 10);
  RenderEngine reference(1, 48000, kSpeakers);
  const FeedResult blocks = Feed(reference, input, {kBlock});
  const std::vector<std::vector<std::int32_t>> cuts = {
      {40 * kBlock + 100}, {9000, 1, 8192, 30000, 4095}, {100000}, {3, 8191, 12288}};
  for (const auto& sizes : cuts) {
    RenderEngine engine(1, 48000, kSpeakers);
    const FeedResult run = Feed(engine, input, sizes);
    ASSERT_GT(run.delivered.size(), 0u);
    const std::size_t common = std::min(run.delivered.size(), blocks.delivered.size());
    EXPECT_TRUE(std::equal(run.delivered.begin(),
                           run.delivered.begin() + static_cast<std::ptrdiff_t>(common),
                           blocks.delivered.begin()))
        << "first call of " << sizes[0] << " frames";
  }
}

// Requests of up to 8192 frames, in any order, never allocate: the queues are sized for them
// when the engine is built, the call that completes the first block included.
TEST(RenderEngine, RequestsUpToTheLargestPeriodNeverAllocate) {
  RenderEngine engine(1, 96000, kSpeakers);
  ASSERT_TRUE(engine.IsComplete());
  std::vector<float> buffer = StereoNoise(RenderEngine::kPlannedRequest, 12);
  const std::int64_t before = allocation_seam::AllocationCount();
  std::uint32_t state = 3;
  for (int call = 0; call < 3000; ++call) {
    state = state * 1664525u + 1013904223u;
    const auto frames = static_cast<std::int32_t>(1 + (state >> 8) % RenderEngine::kPlannedRequest);
    engine.Process(buffer.data(), call % 500 == 0 ? RenderEngine::kPlannedRequest : frames);
  }
  EXPECT_EQ(allocation_seam::AllocationCount(), before);
}

// A non-finite or subnormal sample never reaches the history: the stream renders as if it
// were 0, bit for bit, and every output sample stays finite.
TEST(RenderEngine, NonFiniteAndSubnormalInputRendersAsZero) {
  for (const std::int32_t rate : {48000, 192000}) {
    std::vector<float> input = StereoNoise(8 * kBlock, 13);
    std::vector<float> cleaned = input;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity(), 1e-40f, -1e-42f};
    for (std::size_t i = 0; i < 40; ++i) {
      const std::size_t at = 2 * kBlock + 37 * i;
      input[at] = bad[i % std::size(bad)];
      cleaned[at] = 0.0f;
    }
    RenderEngine engine(1, rate, kSpeakers);
    RenderEngine twin(1, rate, kSpeakers);
    const FeedResult run = Feed(engine, input, {1000, kBlock});
    const FeedResult clean = Feed(twin, cleaned, {1000, kBlock});
    EXPECT_EQ(run.results, clean.results);
    ASSERT_EQ(run.delivered.size(), clean.delivered.size());
    EXPECT_EQ(std::memcmp(run.delivered.data(), clean.delivered.data(),
                          run.delivered.size() * sizeof(float)),
              0)
        << rate << " Hz";
    EXPECT_TRUE(std::all_of(run.delivered.begin(), run.delivered.end(),
                            [](float x) { return std::isfinite(x); }));
  }
}

TEST(RenderEngine, EveryAllocationOfSetUpMayFail) {
  std::int64_t k = 1;
  for (;; ++k) {
    allocation_seam::FailAllocation(k);
    const std::int64_t held = allocation_seam::BytesInUse();
    {
      RenderEngine engine(1, 44100, kSpeakers);
      if (!allocation_seam::FailurePending()) {
        EXPECT_FALSE(engine.IsComplete()) << "allocation " << k;
        EXPECT_EQ(engine.ChannelCount(), 0);
        EXPECT_EQ(engine.Gain(), 1.0f);
      } else {
        EXPECT_TRUE(engine.IsComplete());
        allocation_seam::FailAllocation(0);
        break;
      }
    }
    EXPECT_EQ(allocation_seam::BytesInUse(), held) << "allocation " << k;
  }
  EXPECT_GT(k, 10);
}

TEST(RenderEngine, SteadyStateAllocatesNothing) {
  RenderEngine engine(1, 44100, kSpeakers);
  std::vector<float> buffer = StereoNoise(1000, 11);
  const std::int64_t before = allocation_seam::AllocationCount();
  for (int call = 0; call < 1024; ++call) {
    engine.Process(buffer.data(), 1000);
  }
  EXPECT_EQ(allocation_seam::AllocationCount(), before);
}

}  // namespace
}  // namespace earstage
