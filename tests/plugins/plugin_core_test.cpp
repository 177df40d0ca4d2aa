// PluginCore in-process, every layout in both forms: constant latency (0 or one block) for every
// sequence of call sizes, buffers shared between inputs and outputs, the crossfade between modes,
// and no allocation while running.
#include "plugin_core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "allocation.h"
#include "plugin_test_streams.h"

namespace earstage {
namespace {

using plugin_test::Delayed;
using plugin_test::kBlock;
using plugin_test::kRate;
using plugin_test::LibraryRendering;
using plugin_test::Stereo;
using plugin_test::TestStream;

constexpr std::size_t kFrames = 5 * kBlock + 1000;

static_assert(PluginCore::kLatencyFrames == kBlock, "the plugins report one block of latency");

// Where the core writes its output relative to its input buffers.
enum class Layout { kSeparate, kInPlace, kCrossed };

// Runs the stream through the core in calls of the given sizes. modeAt gives the control value
// of the call that starts at a frame.
Stereo RunCore(PluginCore& core, const Stereo& input, const std::vector<std::size_t>& sizes,
               const std::function<float(std::size_t)>& modeAt, Layout layout = Layout::kSeparate) {
  const std::size_t frames = input.Frames();
  Stereo out;
  out.left.assign(frames, std::numeric_limits<float>::quiet_NaN());
  out.right.assign(frames, std::numeric_limits<float>::quiet_NaN());
  // Crossed: the right output goes over the left input and the left output over the right one.
  Stereo crossed = input;
  if (layout == Layout::kInPlace) {
    out = input;
  }
  std::size_t position = 0;
  for (std::size_t i = 0; position < frames; ++i) {
    const std::size_t size = std::min(sizes[i % sizes.size()], frames - position);
    const float mode = modeAt(position);
    switch (layout) {
      case Layout::kSeparate: {
        const float* in[] = {input.left.data() + position, input.right.data() + position};
        core.Run(in, out.left.data() + position, out.right.data() + position, size, mode);
        break;
      }
      case Layout::kInPlace: {
        const float* in[] = {out.left.data() + position, out.right.data() + position};
        core.Run(in, out.left.data() + position, out.right.data() + position, size, mode);
        break;
      }
      case Layout::kCrossed: {
        const float* in[] = {crossed.left.data() + position, crossed.right.data() + position};
        core.Run(in, crossed.right.data() + position, crossed.left.data() + position, size, mode);
        break;
      }
    }
    position += size;
  }
  if (layout == Layout::kCrossed) {
    out.left = crossed.right;
    out.right = crossed.left;
  }
  return out;
}

std::vector<std::size_t> Constant(std::size_t size) { return std::vector<std::size_t>{size}; }

std::function<float(std::size_t)> Steady(float mode) {
  return [mode](std::size_t) { return mode; };
}

// The library's rendering of the default stream, computed once per mode.
const Stereo& Reference(std::int32_t mode) {
  static std::map<std::int32_t, Stereo> cache;
  auto found = cache.find(mode);
  if (found == cache.end()) {
    found = cache.emplace(mode, LibraryRendering(TestStream(kFrames, 11), mode)).first;
  }
  return found->second;
}

void ExpectSameFrames(const Stereo& actual, const Stereo& expected, std::size_t begin,
                      std::size_t end, const std::string& what) {
  ASSERT_EQ(actual.Frames(), expected.Frames());
  std::size_t mismatches = 0;
  std::size_t first = end;
  for (std::size_t i = begin; i < end; ++i) {
    if (actual.left[i] != expected.left[i] || actual.right[i] != expected.right[i]) {
      first = std::min(first, i);
      ++mismatches;
    }
  }
  EXPECT_EQ(mismatches, 0u) << what << ": first differing frame " << first;
}

struct CallPattern {
  const char* name;
  std::vector<std::size_t> sizes;
  std::int32_t mode;
};

class PluginCoreLatency : public ::testing::TestWithParam<CallPattern> {};

// Whatever the call sizes, the output is silence for one block and then exactly the library's
// rendering in whole blocks: the latency is constant and the figure reported is the true one.
TEST_P(PluginCoreLatency, DeliversTheLibraryRenderingExactlyOneBlockLate) {
  const CallPattern& pattern = GetParam();
  const Stereo& rendering = Reference(pattern.mode);
  ASSERT_EQ(rendering.Frames(), kFrames);
  Owned<PluginCore> core = PluginCore::Create(kRate);
  ASSERT_TRUE(core);
  const Stereo out = RunCore(*core, TestStream(kFrames, 11), pattern.sizes,
                             Steady(static_cast<float>(pattern.mode)));
  ExpectSameFrames(out, Delayed(rendering, PluginCore::kLatencyFrames), 0, kFrames, pattern.name);
  EXPECT_EQ(core->Mode(), pattern.mode);
}

INSTANTIATE_TEST_SUITE_P(
    CallSizes, PluginCoreLatency,
    ::testing::Values(CallPattern{"WholeBlocks", Constant(4096), 1},
                      CallPattern{"OneFrame", Constant(1), 1},
                      CallPattern{"TwoBlocks", Constant(8192), 2},
                      CallPattern{"Thousand", Constant(1000), 2},
                      CallPattern{"BlockPlusOne", Constant(4097), 1},
                      CallPattern{"OddAndLarge", std::vector<std::size_t>{1, 8191, 0, 4095, 2}, 1},
                      CallPattern{"RandomMode1", plugin_test::RandomCallSizes(kFrames, 3), 1},
                      CallPattern{"RandomMode2", plugin_test::RandomCallSizes(kFrames, 4), 2}),
    [](const ::testing::TestParamInfo<CallPattern>& info) { return info.param.name; });

// Hosts may hand the same buffer as input and output, or even swap them across channels.
TEST(PluginCore, AnyOutputMayShareItsBufferWithAnyInput) {
  const std::vector<std::size_t> sizes = plugin_test::RandomCallSizes(kFrames, 5);
  const Stereo input = TestStream(kFrames, 11);
  const Stereo expected = Delayed(Reference(1), PluginCore::kLatencyFrames);
  for (Layout layout : {Layout::kInPlace, Layout::kCrossed}) {
    Owned<PluginCore> core = PluginCore::Create(kRate);
    ASSERT_TRUE(core);
    const Stereo out = RunCore(*core, input, sizes, Steady(1.0f), layout);
    ExpectSameFrames(out, expected, 0, kFrames,
                     layout == Layout::kInPlace ? "in place" : "crossed");
  }
}

// A smooth stream (two low sines): the rendering's own steps are small, so a switch without a
// fade, or a gap, would stand out as a jump.
Stereo SmoothStream(std::size_t frames) {
  Stereo s;
  s.left.resize(frames);
  s.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    s.left[i] = static_cast<float>(0.05 * std::sin(2.0 * 3.141592653589793 * 40.0 * t));
    s.right[i] = static_cast<float>(0.05 * std::sin(2.0 * 3.141592653589793 * 55.0 * t + 1.0));
  }
  return s;
}

// Least-squares weight w of b in y = (1 - w) a + w b over frames [begin, end).
double FadeWeight(const Stereo& y, const Stereo& a, const Stereo& b, std::size_t begin,
                  std::size_t end) {
  double num = 0.0;
  double den = 0.0;
  for (std::size_t i = begin; i < end; ++i) {
    const double dl = static_cast<double>(b.left[i]) - a.left[i];
    const double dr = static_cast<double>(b.right[i]) - a.right[i];
    num += (static_cast<double>(y.left[i]) - a.left[i]) * dl +
           (static_cast<double>(y.right[i]) - a.right[i]) * dr;
    den += dl * dl + dr * dr;
  }
  return num / den;
}

// Switching mode while running fades over one block from one rendering to the other. Both
// renderings continue untouched on either side of the fade, which shows that the mode faded in
// kept its history and that no frame was lost or repeated.
TEST(PluginCore, ModeSwitchFadesOverOneBlockWithoutClickOrGap) {
  constexpr std::size_t kLong = 8 * kBlock + 1000;
  const Stereo input = SmoothStream(kLong);
  const Stereo one = Delayed(LibraryRendering(input, 1), PluginCore::kLatencyFrames);
  const Stereo two = Delayed(LibraryRendering(input, 2), PluginCore::kLatencyFrames);
  ASSERT_EQ(one.Frames(), kLong);
  ASSERT_EQ(two.Frames(), kLong);

  // The mode is read at the start of each call: to 2 at the first call from 2.3 blocks on, back
  // to 1 at the first call from 4.6 blocks on.
  const std::vector<std::size_t> sizes = plugin_test::RandomCallSizes(kLong, 9);
  std::size_t toTwo = 0;
  std::size_t toOne = 0;
  for (std::size_t i = 0, position = 0; position < kLong; position += sizes[i++]) {
    if (toTwo == 0 && position >= 2 * kBlock + 1200) {
      toTwo = position;
    }
    if (toOne == 0 && position >= 4 * kBlock + 2500) {
      toOne = position;
    }
  }
  ASSERT_GT(toTwo, 0u);
  ASSERT_GT(toOne, 0u);
  // The block being filled when the control changes is the one that fades; it comes out one
  // block later.
  const std::size_t fadeToTwo = (toTwo / kBlock + 1) * kBlock;
  const std::size_t fadeToOne = (toOne / kBlock + 1) * kBlock;
  ASSERT_GT(fadeToOne, fadeToTwo + kBlock);
  ASSERT_LE(fadeToOne + 2 * kBlock, kLong);

  Owned<PluginCore> core = PluginCore::Create(kRate);
  ASSERT_TRUE(core);
  const Stereo out = RunCore(*core, input, sizes, [&](std::size_t frame) {
    return frame >= toOne ? 1.0f : frame >= toTwo ? 2.0f : 1.0f;
  });

  ExpectSameFrames(out, one, 0, fadeToTwo, "mode 1 before the switch");
  ExpectSameFrames(out, two, fadeToTwo + kBlock, fadeToOne, "mode 2 after the fade");
  ExpectSameFrames(out, one, fadeToOne + kBlock, kLong, "mode 1 after the fade back");

  for (const auto& [start, from, to] :
       {std::tuple{fadeToTwo, &one, &two}, std::tuple{fadeToOne, &two, &one}}) {
    // The two rooms differ here by far more than a step of either: a hard switch would jump.
    float difference = 0.0f;
    for (std::size_t i = start; i < start + 16; ++i) {
      difference = std::max(difference, std::fabs(from->left[i] - to->left[i]));
    }
    const float ownStep = std::max(plugin_test::LargestStep(*from, start - 1, start + kBlock + 1),
                                   plugin_test::LargestStep(*to, start - 1, start + kBlock + 1));
    ASSERT_GT(difference, 4.0f * ownStep) << "the test stream cannot show a click";
    EXPECT_LE(plugin_test::LargestStep(out, start - 1, start + kBlock + 1), ownStep)
        << "fade starting at frame " << start;
    // Every sample lies between the two renderings (up to the rounding of the weights).
    for (std::size_t i = start; i < start + kBlock; ++i) {
      for (auto channel : {&Stereo::left, &Stereo::right}) {
        const float a = ((*from).*channel)[i];
        const float b = ((*to).*channel)[i];
        const float slack = 4e-7f * std::max(std::fabs(a), std::fabs(b));
        ASSERT_GE((out.*channel)[i], std::min(a, b) - slack) << "frame " << i;
        ASSERT_LE((out.*channel)[i], std::max(a, b) + slack) << "frame " << i;
      }
    }
    // The weight of the incoming room rises steadily across exactly this block.
    double previous = -1.0;
    for (std::size_t part = 0; part < 8; ++part) {
      const double w =
          FadeWeight(out, *from, *to, start + part * kBlock / 8, start + (part + 1) * kBlock / 8);
      EXPECT_GT(w, previous) << "part " << part;
      previous = w;
    }
    EXPECT_LT(FadeWeight(out, *from, *to, start, start + 64), 0.01);
    EXPECT_GT(FadeWeight(out, *from, *to, start + kBlock - 64, start + kBlock), 0.99);
    EXPECT_NEAR(FadeWeight(out, *from, *to, start + kBlock / 2 - 32, start + kBlock / 2 + 32), 0.5,
                0.02);
  }
}

// A sample beyond 65536 in magnitude, like NaN and the infinities, enters as 0: the output is the
// rendering of the stream with zeros in their place. The bound itself is kept.
TEST(PluginCore, AbsurdSamplesEnterAsSilence) {
  const float inf = std::numeric_limits<float>::infinity();
  Stereo input = TestStream(kFrames, 11);
  Stereo admitted = input;
  for (const auto& [frame, value] : std::vector<std::pair<std::size_t, float>>{
           {100, 1e30f},
           {101, -1e20f},
           {5000, 70000.0f},
           {5001, -65536.01f},
           {9000, inf},
           {9001, -inf},
           {13000, std::numeric_limits<float>::quiet_NaN()}}) {
    input.left[frame] = value;
    input.right[frame + 7] = value;
    admitted.left[frame] = 0.0f;
    admitted.right[frame + 7] = 0.0f;
  }
  for (float bound : {65536.0f, -65536.0f}) {
    const std::size_t frame = bound > 0.0f ? 17000 : 17001;
    input.left[frame] = admitted.left[frame] = bound;
  }
  Owned<PluginCore> core = PluginCore::Create(kRate);
  ASSERT_TRUE(core);
  const Stereo out = RunCore(*core, input, plugin_test::RandomCallSizes(kFrames, 31), Steady(1.0f));
  ExpectSameFrames(out, Delayed(LibraryRendering(admitted, 1), PluginCore::kLatencyFrames), 0,
                   kFrames, "absurd samples");
}

TEST(PluginCore, ReadsTheModeControlByRounding) {
  struct Case {
    float control;
    std::int32_t current;
    std::int32_t mode;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {{1.0f, 2, 1}, {2.0f, 1, 2}, {1.49f, 2, 1}, {1.5f, 1, 2}, {0.0f, 2, 1},
                        {-inf, 2, 1}, {7.0f, 1, 2}, {inf, 1, 2},   {nan, 1, 1},  {nan, 2, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(PluginCore::ModeFromControl(c.control, c.current), c.mode)
        << c.control << " from mode " << c.current;
  }
}

// After a reset the core behaves as a new one: silence for a block, then the rendering of the
// new input alone, in the mode the control gives at once (nothing to fade from).
TEST(PluginCore, ResetStartsTheStreamAgain) {
  Owned<PluginCore> core = PluginCore::Create(kRate);
  ASSERT_TRUE(core);
  const Stereo noise = TestStream(3 * kBlock + 700, 99);
  RunCore(*core, noise, plugin_test::RandomCallSizes(noise.Frames(), 12), Steady(1.0f));
  core->Reset();
  const Stereo out = RunCore(*core, TestStream(kFrames, 11),
                             plugin_test::RandomCallSizes(kFrames, 13), Steady(2.0f));
  ExpectSameFrames(out, Delayed(Reference(2), PluginCore::kLatencyFrames), 0, kFrames,
                   "after reset");
}

// Both modes are built when the core is made; running, switching modes and resetting allocate
// nothing, in the core or in the library.
TEST(PluginCore, RunAllocatesNothing) {
  Owned<PluginCore> core = PluginCore::Create(kRate);
  ASSERT_TRUE(core);
  const Stereo input = TestStream(kFrames, 21);
  const std::vector<std::size_t> sizes = plugin_test::RandomCallSizes(kFrames, 22);
  Stereo out = input;
  const std::int64_t allocations = allocation_seam::AllocationCount();
  const std::int64_t bytes = allocation_seam::BytesInUse();
  for (int round = 0; round < 3; ++round) {
    std::size_t position = 0;
    for (std::size_t i = 0; position < kFrames; ++i) {
      const std::size_t size = std::min(sizes[i], kFrames - position);
      const float mode = (position / 5000) % 2 == 0 ? 1.0f : 2.0f;
      const float* in[] = {input.left.data() + position, input.right.data() + position};
      core->Run(in, out.left.data() + position, out.right.data() + position, size, mode);
      position += size;
    }
    core->Reset();
  }
  EXPECT_EQ(allocation_seam::AllocationCount(), allocations);
  EXPECT_EQ(allocation_seam::BytesInUse(), bytes);
}

TEST(PluginCore, RefusesRatesTheLibraryDoesNotRender) {
  const std::int64_t bytes = allocation_seam::BytesInUse();
  const double refused[] = {0.0,
                            -48000.0,
                            22050.0,
                            32000.0,
                            44100.5,
                            47999.0,
                            48001.0,
                            1.0e12,
                            std::numeric_limits<double>::quiet_NaN(),
                            std::numeric_limits<double>::infinity()};
  for (double rate : refused) {
    EXPECT_FALSE(PluginCore::Create(rate)) << rate;
  }
  EXPECT_EQ(allocation_seam::BytesInUse(), bytes);
  for (double rate : {44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0}) {
    EXPECT_TRUE(PluginCore::Create(rate)) << rate;
  }
}

// Every allocation of the set-up may fail. The result is then either no core, with nothing
// held, or (where the library lets a refused queue pass) a core that works in full: the right
// output and no allocation while running. The first attempt without a failure succeeds.
TEST(PluginCore, SetUpSurvivesEveryAllocationFailing) {
  const std::int64_t bytes = allocation_seam::BytesInUse();
  const Stereo input = TestStream(kFrames, 11);
  const Stereo expected = Delayed(Reference(1), PluginCore::kLatencyFrames);
  std::int64_t refused = 0;
  for (std::int64_t k = 1;; ++k) {
    allocation_seam::FailAllocation(k);
    Owned<PluginCore> core = PluginCore::Create(kRate);
    const bool failed = !allocation_seam::FailurePending();
    allocation_seam::FailAllocation(0);
    if (!failed) {
      ASSERT_TRUE(core) << "no failure injected, yet no core";
    }
    if (core) {
      const std::int64_t allocations = allocation_seam::AllocationCount();
      const Stereo out = RunCore(*core, input, Constant(777), Steady(1.0f));
      EXPECT_EQ(allocation_seam::AllocationCount(), allocations) << "allocation " << k;
      ExpectSameFrames(out, expected, 0, kFrames, "allocation " + std::to_string(k));
    } else {
      ++refused;
    }
    core.reset();
    ASSERT_EQ(allocation_seam::BytesInUse(), bytes) << "allocation " << k;
    if (!failed) {
      break;
    }
    ASSERT_LT(k, 100000) << "set-up never completes";
  }
  EXPECT_GT(refused, 0);
}

// Every layout against the double-precision reference, in both forms (the stereo block form is
// held to the library's own rendering above).

using plugin_test::Ears;
using plugin_test::Planar;

struct CoreCase {
  const char* name;
  PluginLayout layout;
  std::int32_t channels;
  PluginLatency latency;
};

const CoreCase kCoreCases[] = {
    {"StereoZero", PluginLayout::kStereo, 2, PluginLatency::kZero},
    {"FivePointOneZero", PluginLayout::kFivePointOne, 6, PluginLatency::kZero},
    {"SevenPointOneZero", PluginLayout::kSevenPointOne, 8, PluginLatency::kZero},
    {"FivePointOneBlock", PluginLayout::kFivePointOne, 6, PluginLatency::kBlock},
    {"SevenPointOneBlock", PluginLayout::kSevenPointOne, 8, PluginLatency::kBlock},
};

constexpr std::size_t kSurroundFrames = 3 * kBlock + 1000;

// Runs the channels through the core in calls of the given sizes, the mode control at each call
// given by modeAt. With outputsOverInputs the left ear is written over the last input and the
// right ear over the first, as a host that reuses buffers may do.
Stereo RunPlanar(PluginCore& core, const Planar& input, const std::vector<std::size_t>& sizes,
                 const std::function<float(std::size_t)>& modeAt, bool outputsOverInputs = false) {
  const std::size_t frames = input[0].size();
  Planar buffers = input;
  Stereo out;
  out.left.assign(frames, std::numeric_limits<float>::quiet_NaN());
  out.right.assign(frames, std::numeric_limits<float>::quiet_NaN());
  std::vector<const float*> in(input.size());
  std::size_t position = 0;
  for (std::size_t i = 0; position < frames; ++i) {
    const std::size_t size = std::min(sizes[i % sizes.size()], frames - position);
    for (std::size_t c = 0; c < input.size(); ++c) {
      in[c] = buffers[c].data() + position;
    }
    float* left = outputsOverInputs ? buffers.back().data() + position : out.left.data() + position;
    float* right =
        outputsOverInputs ? buffers.front().data() + position : out.right.data() + position;
    core.Run(in.data(), left, right, size, modeAt(position));
    position += size;
  }
  if (outputsOverInputs) {
    out.left = buffers.back();
    out.right = buffers.front();
  }
  return out;
}

class LayoutCore : public ::testing::TestWithParam<CoreCase> {};

// Every channel heard through its own pair at the level rule's weight, summed per ear, within the
// kernel's tolerance: at once in the zero-latency form, after exactly one block of silence in
// the block form; whatever the call sizes, in both rooms, at both families' rates, and with the
// ears written over two of the inputs.
TEST_P(LayoutCore, DeliversTheDirectConvolutionWithItsLatency) {
  const CoreCase& param = GetParam();
  const Planar input = plugin_test::SurroundStream(param.channels, kSurroundFrames, 41);
  struct Case {
    std::int32_t mode;
    std::int32_t rate;
    bool overInputs;
  };
  // 44.1 kHz takes the other family's responses.
  for (const auto& [mode, rate, overInputs] : {Case{1, kRate, false}, Case{2, kRate, false},
                                               Case{1, kRate, true}, Case{2, 44100, false}}) {
    const Ears reference = plugin_test::SurroundReference(input, mode, rate);
    ASSERT_EQ(reference.left.size(), kSurroundFrames);
    Owned<PluginCore> core = PluginCore::Create(rate, param.layout, param.latency);
    ASSERT_TRUE(core);
    EXPECT_EQ(core->Inputs(), param.channels);
    const std::size_t latency = param.latency == PluginLatency::kZero ? 0 : kBlock;
    EXPECT_EQ(core->LatencyFrames(), static_cast<std::int32_t>(latency));
    const Stereo out =
        RunPlanar(*core, input, plugin_test::RandomCallSizes(kSurroundFrames, 50 + mode),
                  Steady(static_cast<float>(mode)), overInputs);
    for (std::size_t i = 0; i < latency; ++i) {
      ASSERT_TRUE(out.left[i] == 0.0f && out.right[i] == 0.0f) << "frame " << i;
    }
    const double tolerance = plugin_test::SurroundTolerance(reference, param.channels);
    EXPECT_LT(plugin_test::LargestError(out, reference, latency, 0, kSurroundFrames - latency),
              tolerance)
        << "mode " << mode << " at " << rate << " Hz" << (overInputs ? ", ears over inputs" : "");
  }
}

// A mode change fades over one block: the steady renderings of either mode hold exactly outside
// the fade, and inside it the incoming room's weight rises from 0 to 1. The block form fades the
// block being filled when the control changes, as it comes out a block later; the zero-latency
// form fades from the first frame of the call that brings the change.
TEST_P(LayoutCore, ModeSwitchFadesOverOneBlock) {
  const CoreCase& param = GetParam();
  constexpr std::size_t kLong = 5 * kBlock + 300;
  const Planar input = plugin_test::SurroundStream(param.channels, kLong, 43);
  const std::vector<std::size_t> sizes = plugin_test::RandomCallSizes(kLong, 44);
  Stereo steady[2];
  for (std::int32_t mode = 1; mode <= 2; ++mode) {
    Owned<PluginCore> core = PluginCore::Create(kRate, param.layout, param.latency);
    ASSERT_TRUE(core);
    steady[mode - 1] = RunPlanar(*core, input, sizes, Steady(static_cast<float>(mode)));
  }
  // The control turns to 2 at the first call from frame 5000 on.
  std::size_t toTwo = 0;
  for (std::size_t i = 0, position = 0; toTwo == 0; position += sizes[i++]) {
    if (position >= 5000) {
      toTwo = position;
    }
  }
  const std::size_t fade =
      param.latency == PluginLatency::kZero ? toTwo : (toTwo / kBlock + 1) * kBlock;
  ASSERT_LE(fade + kBlock, kLong);
  Owned<PluginCore> core = PluginCore::Create(kRate, param.layout, param.latency);
  ASSERT_TRUE(core);
  const Stereo out = RunPlanar(*core, input, sizes,
                               [&](std::size_t frame) { return frame >= toTwo ? 2.0f : 1.0f; });
  EXPECT_EQ(core->Mode(), 2);
  ExpectSameFrames(out, steady[0], 0, fade, "mode 1 before the switch");
  ExpectSameFrames(out, steady[1], fade + kBlock, kLong, "mode 2 after the fade");
  double previous = -1.0;
  for (std::size_t part = 0; part < 8; ++part) {
    const double w = FadeWeight(out, steady[0], steady[1], fade + part * kBlock / 8,
                                fade + (part + 1) * kBlock / 8);
    EXPECT_GT(w, previous) << "part " << part;
    previous = w;
  }
  EXPECT_LT(FadeWeight(out, steady[0], steady[1], fade, fade + 64), 0.01);
  EXPECT_GT(FadeWeight(out, steady[0], steady[1], fade + kBlock - 64, fade + kBlock), 0.99);
}

// A control that turns to 2 and back to 1 within one block. The zero-latency form fades to 2 at
// once; the change back, coming while that fade runs, waits for its end and then fades on its
// own, so the output is exactly the steady rendering again once both are over. The block form
// reads the control when a block is rendered, by when it is 1 again: no fade at all.
TEST_P(LayoutCore, ChangeDuringAFadeWaitsForItsEnd) {
  const CoreCase& param = GetParam();
  constexpr std::size_t kLong = 6 * kBlock;
  const Planar input = plugin_test::SurroundStream(param.channels, kLong, 49);
  // Calls start at 0, 700, 701, 2749, ...: the control reads 2 at the calls from 5831 and 6164.
  const std::vector<std::size_t> sizes = {700, 1, 2048, 333};
  constexpr std::size_t kToTwo = 5831;
  Owned<PluginCore> steady = PluginCore::Create(kRate, param.layout, param.latency);
  Owned<PluginCore> core = PluginCore::Create(kRate, param.layout, param.latency);
  ASSERT_TRUE(steady && core);
  const Stereo one = RunPlanar(*steady, input, sizes, Steady(1.0f));
  const Stereo out = RunPlanar(*core, input, sizes, [](std::size_t frame) {
    return frame >= 5000 && frame < 6500 ? 2.0f : 1.0f;
  });
  EXPECT_EQ(core->Mode(), 1);
  if (param.latency == PluginLatency::kBlock) {
    ExpectSameFrames(out, one, 0, kLong, "a change undone within the block");
    return;
  }
  ExpectSameFrames(out, one, 0, kToTwo, "before the first change");
  ExpectSameFrames(out, one, kToTwo + 3 * kBlock, kLong, "after both fades");
  // Mode 2 is fully on air where the first fade ends: the second had to wait.
  double largest = 0.0;
  for (std::size_t i = kToTwo + kBlock - 16; i < kToTwo + kBlock; ++i) {
    largest = std::max(largest, static_cast<double>(std::fabs(out.left[i] - one.left[i])));
  }
  EXPECT_GT(largest, 1e-4) << "the room never changed";
}

// A sample beyond 65536 in magnitude, like NaN and the infinities, enters as 0 in every form.
TEST_P(LayoutCore, AbsurdSamplesEnterAsSilence) {
  const CoreCase& param = GetParam();
  Planar input = plugin_test::SurroundStream(param.channels, kSurroundFrames, 51);
  Planar admitted = input;
  const float absurd[] = {1e30f, -70000.0f, std::numeric_limits<float>::infinity(),
                          std::numeric_limits<float>::quiet_NaN()};
  for (std::size_t k = 0; k < 40; ++k) {
    const std::size_t c = k % input.size();
    const std::size_t frame = 97 + 311 * k;
    input[c][frame] = absurd[k % 4];
    admitted[c][frame] = 0.0f;
  }
  const std::vector<std::size_t> sizes = plugin_test::RandomCallSizes(kSurroundFrames, 52);
  Owned<PluginCore> core = PluginCore::Create(kRate, param.layout, param.latency);
  Owned<PluginCore> clean = PluginCore::Create(kRate, param.layout, param.latency);
  ASSERT_TRUE(core && clean);
  ExpectSameFrames(RunPlanar(*core, input, sizes, Steady(1.0f)),
                   RunPlanar(*clean, admitted, sizes, Steady(1.0f)), 0, kSurroundFrames,
                   "absurd samples");
}

// Running, switching modes and resetting allocate nothing, calls of 8192 frames included; after
// a reset the core delivers what a fresh one does.
TEST_P(LayoutCore, ResetEqualsFreshAndRunAllocatesNothing) {
  const CoreCase& param = GetParam();
  const Planar input = plugin_test::SurroundStream(param.channels, kSurroundFrames, 45);
  const std::vector<std::size_t> sizes = plugin_test::RandomCallSizes(kSurroundFrames, 46);
  Owned<PluginCore> fresh = PluginCore::Create(kRate, param.layout, param.latency);
  Owned<PluginCore> core = PluginCore::Create(kRate, param.layout, param.latency);
  ASSERT_TRUE(fresh && core);
  const Stereo expected = RunPlanar(*fresh, input, sizes, Steady(2.0f));
  const std::int64_t allocations = allocation_seam::AllocationCount();
  RunPlanar(*core, plugin_test::SurroundStream(param.channels, 2 * kBlock + 5, 47), {8192, 1, 64},
            [](std::size_t frame) { return frame < 3000 ? 1.0f : 2.0f; });
  RunPlanar(*core, plugin_test::SurroundStream(param.channels, 3 * kBlock, 48), sizes,
            [](std::size_t frame) { return frame < 7000 ? 1.0f : 2.0f; });
  core->Reset();
  EXPECT_EQ(allocation_seam::AllocationCount(), allocations);
  ExpectSameFrames(RunPlanar(*core, input, sizes, Steady(2.0f)), expected, 0, kSurroundFrames,
                   "after reset");
}

// Every allocation of the set-up may fail; the core is then absent with nothing held, and the
// first attempt without a failure gives a working one. Rates the library does not render are
// refused.
TEST_P(LayoutCore, SetUpSurvivesEveryAllocationFailingAndRefusesOtherRates) {
  const CoreCase& param = GetParam();
  const std::int64_t bytes = allocation_seam::BytesInUse();
  for (double rate : {0.0, 22050.0, 48000.5, 384000.0}) {
    EXPECT_FALSE(PluginCore::Create(rate, param.layout, param.latency)) << rate;
  }
  EXPECT_EQ(allocation_seam::BytesInUse(), bytes);
  for (std::int64_t k = 1;; ++k) {
    allocation_seam::FailAllocation(k);
    Owned<PluginCore> core = PluginCore::Create(kRate, param.layout, param.latency);
    const bool failed = !allocation_seam::FailurePending();
    allocation_seam::FailAllocation(0);
    if (!failed) {
      ASSERT_TRUE(core) << "no failure injected, yet no core";
      EXPECT_GT(k, 10);
      break;
    }
    EXPECT_FALSE(core) << "allocation " << k;
    core.reset();
    ASSERT_EQ(allocation_seam::BytesInUse(), bytes) << "allocation " << k;
    ASSERT_LT(k, 100000) << "set-up never completes";
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, LayoutCore, ::testing::ValuesIn(kCoreCases),
                         [](const ::testing::TestParamInfo<CoreCase>& info) {
                           return info.param.name;
                         });

// The zero-latency form is the block form advanced by one block: the two renderings of the same
// stream agree, frame for frame, within twice the kernel's tolerance (each is within it of the
// exact rendering; the partitions differ, so the bits cannot agree), for call sizes from 1 to
// 8192 frames, changing from call to call or not, at every rate.
TEST(PluginCoreForms, ZeroLatencyIsTheBlockFormAdvancedByOneBlock) {
  struct Pattern {
    const char* name;
    std::vector<std::size_t> sizes;
  };
  const Pattern patterns[] = {{"random", plugin_test::RandomCallSizes(kSurroundFrames, 71)},
                              {"1", {1}},
                              {"64", {64}},
                              {"8192", {8192}},
                              {"odd", {4097, 3, 127, 8191, 1000}}};
  const std::pair<PluginLayout, std::int32_t> layouts[] = {{PluginLayout::kStereo, 2},
                                                           {PluginLayout::kFivePointOne, 6},
                                                           {PluginLayout::kSevenPointOne, 8}};
  for (const std::int32_t rate : {44100, 48000, 88200, 96000, 176400, 192000}) {
    for (const auto& [layout, channels] : layouts) {
      const Planar input = plugin_test::SurroundStream(channels, kSurroundFrames, 72);
      Owned<PluginCore> block = PluginCore::Create(rate, layout, PluginLatency::kBlock);
      ASSERT_TRUE(block);
      const Stereo late = RunPlanar(*block, input, {4096}, Steady(1.0f));
      Ears advanced;
      for (std::size_t i = kBlock; i < kSurroundFrames; ++i) {
        advanced.left.push_back(late.left[i]);
        advanced.right.push_back(late.right[i]);
      }
      const double tolerance = 2.0 * plugin_test::SurroundTolerance(advanced, channels);
      // Every pattern at 48 kHz; elsewhere, the changing sizes alone.
      for (const Pattern& pattern : patterns) {
        if (rate != kRate && std::string(pattern.name) != "random") {
          continue;
        }
        Owned<PluginCore> zero = PluginCore::Create(rate, layout, PluginLatency::kZero);
        ASSERT_TRUE(zero);
        const Stereo out = RunPlanar(*zero, input, pattern.sizes, Steady(1.0f));
        EXPECT_LT(plugin_test::LargestError(out, advanced, 0, 0, advanced.left.size()), tolerance)
            << channels << " channels at " << rate << " Hz, calls of " << pattern.name;
      }
    }
  }
}

TEST(PluginLayouts, NameTheirInputsAndPorts) {
  const std::vector<std::string> surround = {"in_fl", "in_fr", "in_fc", "in_lfe",
                                             "in_bl", "in_br", "in_sl", "in_sr"};
  for (const auto& [layout, names] :
       {std::pair{PluginLayout::kStereo, std::vector<std::string>{"in_left", "in_right"}},
        std::pair{PluginLayout::kFivePointOne,
                  std::vector<std::string>(surround.begin(), surround.begin() + 6)},
        std::pair{PluginLayout::kSevenPointOne, surround}}) {
    const auto count = static_cast<std::int32_t>(names.size());
    ASSERT_EQ(PluginInputCount(layout), count);
    for (std::int32_t c = 0; c < count; ++c) {
      EXPECT_EQ(PluginInputName(layout, c), names[static_cast<std::size_t>(c)]);
    }
    EXPECT_EQ(PluginInputName(layout, count), nullptr);
    EXPECT_EQ(PluginInputName(layout, -1), nullptr);
    const PluginPorts ports{static_cast<std::uint32_t>(count)};
    EXPECT_EQ(ports.Latency() + 1, ports.Count());
  }
}

}  // namespace
}  // namespace earstage
