/*
 * Drives a stereo audio virtualizer through its public interface and compares what it delivers
 * with independent references: direct convolution, a bare render engine, a twin object, or its own
 * earlier run. Process works in place on interleaved left and right floats, so the tests copy a
 * buffer before the call whenever they need the input afterwards. SetFormat comes before
 * rendering; without a successful one, audio passes through unchanged. Frames are counted per left
 * and right pair, so buffers hold twice as many floats. Some tests also make chosen allocations
 * fail through the allocation seam, whose armed failure fires once.
 */
#include "virtualizer.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "allocation.h"
#include "direct_convolution.h"
#include "impulse_response_bank.h"
#include "noise.h"
#include "reference_dft.h"
#include "render_engine.h"

namespace earstage {
namespace {

constexpr std::int32_t kSpeakers[2] = {SpeakerFrontLeft, SpeakerFrontRight};
// Counted in frames, so one block fills 2 * 4096 = 8192 floats of a buffer.
constexpr std::int32_t kBlock = 4096;

struct Format {
  std::int32_t rate;
  std::int32_t mode;
  float gain;
};

// Tests pick rows by index (0, 1, 4, 5, 6 and 10), so reordering or inserting rows changes what
// they cover. Each rate has mode 1 at an even index and mode 2 right after it, and the gain
// depends on the rate alone.
const Format kFormats[] = {
    {44100, 1, 1.51f},  {44100, 2, 1.51f},  {48000, 1, 1.51f},  {48000, 2, 1.51f},
    {88200, 1, 0.89f},  {88200, 2, 0.89f},  {96000, 1, 0.89f},  {96000, 2, 0.89f},
    {176400, 1, 0.49f}, {176400, 2, 0.49f}, {192000, 1, 0.49f}, {192000, 2, 0.49f},
};

// A virtualizer made the way CreateVirtualizer makes it, destroyed with Release.
struct Handle {
  // The smart pointer gives up ownership here, which leaves the Release in the destructor as the
  // one that ends the object.
  Handle() : object(MakeOwned<Virtualizer>().release()) {}
  ~Handle() {
    if (object != nullptr) {
      object->Release();
    }
  }
  // A copy would hold the same pointer and release the object a second time.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  IVirtualizer* operator->() const { return object; }
  IVirtualizer* object;
};

// Feeds input in calls of the given sizes (cycled) and returns the delivered stream.
std::vector<float> Render(IVirtualizer* v, const std::vector<float>& input,
                          const std::vector<std::int32_t>& sizes,
                          std::vector<std::int32_t>* results = nullptr) {
  // Can end up shorter than the input, because calls that return 0 while a block is still filling
  // add nothing.
  std::vector<float> delivered;
  std::size_t position = 0;
  for (std::size_t i = 0; position < input.size(); ++i) {
    // The last call is cut to the frames that are left. The input must hold whole pairs and some
    // size must be positive, or the position would stop advancing and the loop would not end.
    const auto frames = static_cast<std::int32_t>(std::min<std::size_t>(
        static_cast<std::size_t>(sizes[i % sizes.size()]), (input.size() - position) / 2));
    std::vector<float> buffer(input.begin() + static_cast<std::ptrdiff_t>(position),
                              input.begin() + static_cast<std::ptrdiff_t>(position) + 2 * frames);
    const std::int32_t result = v->Process(buffer.data(), frames);
    if (results != nullptr) {
      results->push_back(result);
    }
    if (result > 0) {
      // The result counts the frames ready at the front of the buffer, which may differ from the
      // frames fed in.
      delivered.insert(delivered.end(), buffer.begin(), buffer.begin() + 2 * result);
    }
    position += 2 * static_cast<std::size_t>(frames);
  }
  return delivered;
}

TEST(Virtualizer, CreateVirtualizerGivesNullWhenMemoryIsShort) {
  allocation_seam::FailAllocation(1);
  EXPECT_EQ(CreateVirtualizer(), nullptr);
  // Succeeds without disarming anything, since the failure was spent on the first call.
  IVirtualizer* v = CreateVirtualizer();
  ASSERT_NE(v, nullptr);
  v->Release();
}

TEST(Virtualizer, NewObjectPassesAudioThroughUntouched) {
  Handle v;
  std::vector<float> buffer = reference::Noise(2 * 777, 1);
  const std::vector<float> copy = buffer;
  v->Reset();
  EXPECT_EQ(v->Process(buffer.data(), 777), 777);
  // An object with no format hands the count back as it came, even a negative one; a configured
  // object returns 0 instead.
  EXPECT_EQ(v->Process(buffer.data(), -3), -3);
  EXPECT_EQ(buffer, copy);
}

// For every format, many calls of odd sizes deliver the gain times the direct convolution of each
// channel with its ear pair, summed per ear. One test per format, so that they run side by side.
class VirtualizerFormat : public ::testing::TestWithParam<Format> {};

TEST_P(VirtualizerFormat, RendersAgainstDirectConvolution) {
  {
    const Format format = GetParam();
    SCOPED_TRACE(testing::Message() << format.rate << " Hz, mode " << format.mode);
    ImpulseResponseBank bank;
    // The bank and the engine take mode before rate, while SetFormat takes the rate first and the
    // mode last. All are integers, so a swap would still compile.
    ASSERT_TRUE(bank.Load(format.mode, format.rate));
    const auto length = static_cast<std::size_t>(bank.Length());
    // Indexed as 2 * pair + ear: entries 0 and 1 are the two ears of the first pair, 2 and 3 those
    // of the second.
    std::vector<std::vector<float>> ears(4, std::vector<float>(length));
    ASSERT_TRUE(bank.CopyPair(0, EarBuffers{ears[0].data(), ears[1].data()}));
    ASSERT_TRUE(bank.CopyPair(1, EarBuffers{ears[2].data(), ears[3].data()}));

    // Enough frames for the longest response to reach the output from every partition.
    const std::int32_t frames = static_cast<std::int32_t>(length) + 4 * kBlock + 321;
    const std::vector<float> input = reference::Noise(2 * static_cast<std::size_t>(frames), 17);
    std::vector<float> channel[2];
    for (std::int32_t j = 0; j < frames; ++j) {
      channel[0].push_back(input[static_cast<std::size_t>(2 * j)]);
      channel[1].push_back(input[static_cast<std::size_t>(2 * j + 1)]);
    }
    Handle v;
    ASSERT_TRUE(v->SetFormat(format.rate, 2, format.mode));
    // The sizes straddle block boundaries: 1000 + 4097 = 5097 frames end the first block inside
    // the second call and leave 1001 frames over.
    const std::vector<float> delivered = Render(v.object, input, {1000, 4097, 31, 2048, 4096});
    // Keeps the comparison from passing on a short or empty stream, as the loop below checks only
    // what was delivered.
    ASSERT_GT(delivered.size() / 2, length + kBlock);
    double worst = 0.0;
    for (std::int32_t ear = 0; ear < 2; ++ear) {
      const std::vector<double> a =
          reference::DirectConvolution(channel[0], ears[static_cast<std::size_t>(ear)]);
      const std::vector<double> b =
          reference::DirectConvolution(channel[1], ears[static_cast<std::size_t>(2 + ear)]);
      for (std::size_t j = 0; j < delivered.size() / 2; ++j) {
        const double expected = static_cast<double>(format.gain) * (a[j] + b[j]);
        worst =
            std::max(worst, std::abs(delivered[2 * j + static_cast<std::size_t>(ear)] - expected));
      }
    }
    EXPECT_LT(worst, 64 * 13 * reference::kFloatEpsilon);
    std::printf("%6d Hz mode %d: worst error %.3g over %zu frames\n", format.rate, format.mode,
                worst, delivered.size() / 2);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, VirtualizerFormat, ::testing::ValuesIn(kFormats));

// The delivered samples are the engine's mix times the gain of the rate, bit for bit, and a change
// of rate or of mode rebuilds the engine.
TEST(Virtualizer, AppliesTheGainOfTheRateToTheEnginesMix) {
  Handle v;
  const std::vector<float> input = reference::Noise(2 * 2 * kBlock, 3);
  // One object goes through all four formats: first the rate changes, then only the mode, then
  // both. The reference engine is new each time, so anything left from the previous format would
  // show.
  for (const Format& format : {kFormats[0], kFormats[4], kFormats[5], kFormats[10]}) {
    ASSERT_TRUE(v->SetFormat(format.rate, 2, format.mode));
    RenderEngine engine(format.mode, format.rate, kSpeakers);
    ASSERT_TRUE(engine.IsComplete());
    EXPECT_EQ(engine.Gain(), format.gain);
    // The second block also depends on the first through the responses' tails, so history is
    // compared too.
    for (std::int32_t block = 0; block < 2; ++block) {
      std::vector<float> mine(input.begin() + 2 * block * kBlock,
                              input.begin() + 2 * (block + 1) * kBlock);
      std::vector<float> mix = mine;
      ASSERT_EQ(v->Process(mine.data(), kBlock), kBlock);
      ASSERT_EQ(engine.Process(mix.data(), kBlock), kBlock);
      for (float& sample : mix) {
        sample *= format.gain;
      }
      EXPECT_EQ(mine, mix) << format.rate << " Hz, mode " << format.mode;
    }
  }
}

TEST(Virtualizer, SameFormatAgainReusesTheEngineAndRestartsTheStream) {
  Handle v;
  ASSERT_TRUE(v->SetFormat(48000, 2, 1));
  const std::vector<float> input = reference::Noise(2 * 3 * kBlock, 4);
  std::vector<std::int32_t> first;
  const std::vector<float> once = Render(v.object, input, {1024}, &first);
  // Read after rendering, so that the comparison below covers the SetFormat call alone.
  const std::int64_t allocations = allocation_seam::AllocationCount();
  ASSERT_TRUE(v->SetFormat(48000, 2, 1));
  EXPECT_EQ(allocation_seam::AllocationCount(), allocations) << "a reused engine is not rebuilt";
  std::vector<std::int32_t> second;
  EXPECT_EQ(Render(v.object, input, {1024}, &second), once);
  EXPECT_EQ(second, first);
  // Calls of 1024 frames fill a block at the fourth, 4 * 1024 = 4096, so the first three deliver
  // nothing.
  EXPECT_EQ(first[0], 0);
  EXPECT_EQ(first[2], 0);
  EXPECT_EQ(first[3], 1024);
  v->Reset();
  EXPECT_EQ(Render(v.object, input, {1024}), once);
}

TEST(Virtualizer, UnsupportedFormatUnconfiguresTheObject) {
  Handle v;
  for (const auto& bad : {std::array<std::int32_t, 3>{44100, 1, 1},
                          {44100, 2, 3},
                          {22050, 2, 1},
                          {44101, 2, 1},
                          {44100, 6, 2}}) {
    // Configures the object anew for each case, so that the rejected format has a working engine
    // to take away.
    ASSERT_TRUE(v->SetFormat(44100, 2, 1));
    EXPECT_FALSE(v->SetFormat(bad[0], bad[1], bad[2]));
    std::vector<float> buffer = reference::Noise(2 * kBlock, 5);
    const std::vector<float> copy = buffer;
    EXPECT_EQ(v->Process(buffer.data(), kBlock), kBlock);
    // The count alone proves little, since a configured object also returns 4096 for a full block;
    // the unchanged samples show the pass-through.
    EXPECT_EQ(buffer, copy);
  }
}

TEST(Virtualizer, NegativeOrZeroFramesOnAConfiguredObjectChangeNothing) {
  Handle v;
  // Never sees the empty calls, so equal output at the end shows that they left the stream's state
  // alone.
  Handle twin;
  ASSERT_TRUE(v->SetFormat(44100, 2, 2));
  ASSERT_TRUE(twin->SetFormat(44100, 2, 2));
  std::vector<float> buffer = reference::Noise(2 * kBlock, 6);
  const std::vector<float> copy = buffer;
  EXPECT_EQ(v->Process(buffer.data(), -1), 0);
  EXPECT_EQ(v->Process(buffer.data(), 0), 0);
  EXPECT_EQ(buffer, copy);
  std::vector<float> other = buffer;
  ASSERT_EQ(v->Process(buffer.data(), kBlock), kBlock);
  ASSERT_EQ(twin->Process(other.data(), kBlock), kBlock);
  EXPECT_EQ(buffer, other);
}

TEST(Virtualizer, EveryAllocationOfSetFormatMayFail) {
  const std::vector<float> input = reference::Noise(2 * kBlock, 7);
  for (const Format& format : {kFormats[1], kFormats[6]}) {
    std::int64_t k = 1;
    for (;; ++k) {
      // Created before the failure is armed, so that k counts only the allocations of SetFormat.
      Handle v;
      allocation_seam::FailAllocation(k);
      const bool configured = v->SetFormat(format.rate, 2, format.mode);
      // Still pending means SetFormat made fewer than k allocations, so each one has had its turn.
      // Disarming keeps the failure from hitting later code.
      if (allocation_seam::FailurePending()) {
        allocation_seam::FailAllocation(0);
        EXPECT_TRUE(configured);
        break;
      }
      EXPECT_FALSE(configured) << "allocation " << k;
      std::vector<float> buffer = input;
      EXPECT_EQ(v->Process(buffer.data(), kBlock), kBlock);
      EXPECT_EQ(buffer, input) << "an unconfigured object passes audio through";
      // Resampling makes a rebuild at the higher rates slow; once per k at the base rate shows it.
      if (format.rate == 44100) {
        EXPECT_TRUE(v->SetFormat(format.rate, 2, format.mode)) << "allocation " << k;
      }
    }
    // Guards against a loop that ends early because few allocations pass through the seam.
    EXPECT_GT(k, 20);
  }
}

// Distinct objects share nothing: rendering on several threads at once gives the bits of one
// thread alone.
TEST(VirtualizerThreads, DistinctObjectsRenderIndependently) {
  const std::vector<float> input = reference::Noise(2 * 5 * kBlock, 8);
  const std::vector<std::int32_t> sizes = {1000, 333, 4096};
  std::vector<float> alone;
  {
    Handle v;
    ASSERT_TRUE(v->SetFormat(96000, 2, 1));
    alone = Render(v.object, input, sizes);
  }
  // Sized before the threads start and not resized afterwards, so each thread's reference to its
  // own element stays valid.
  std::vector<std::vector<float>> outputs(4);
  std::vector<std::thread> threads;
  for (auto& output : outputs) {
    threads.emplace_back([&input, &sizes, &output] {
      Handle v;
      // On failure the output stays empty and the comparison after the joins reports it.
      if (v->SetFormat(96000, 2, 1)) {
        output = Render(v.object, input, sizes);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  for (const auto& output : outputs) {
    EXPECT_EQ(output, alone);
  }
}

}  // namespace
}  // namespace earstage
