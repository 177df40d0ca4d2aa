// The two plugin binaries loaded as hosts load them (dlopen and the descriptor function): the
// descriptions hosts read, the refusal of unsupported rates, the latency they report, and output
// equal to the double-precision rendering with that latency (the stereo block form: to the
// library's own rendering one block late). Each binary holds its own copy of the library, so
// these runs meet the test's copy only through the output they produce.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "plugin_test_streams.h"

namespace earstage {
namespace {

using plugin_test::kBlock;
using plugin_test::kRate;
using plugin_test::Stereo;

// Three blocks plus 555 more frames, so the stream runs past several block borders and goes on
// after the last of them.
constexpr std::size_t kFrames = 3 * kBlock + 555;
// Used in two ways: as the number of frames the expected stereo output is shifted by, and as the
// value the block forms must write to their latency port.
constexpr unsigned long kLatencyFrames = 4096;

// Owns one dlopen handle. Descriptors and function pointers obtained through it point into the
// loaded binary, so the object must outlive them; the tests declare it first and clean up their
// instances before it goes out of scope.
class Library {
 public:
  // RTLD_NOW resolves the symbols at load time, so an unresolved one fails here and not in the
  // middle of a run. RTLD_LOCAL keeps the binary's symbols out of the lookup of libraries loaded
  // later.
  explicit Library(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_ != nullptr) {
      dlclose(handle_);
    }
  }
  // A copy would close the same handle a second time.
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  // Null means either that the binary did not load or that it lacks the name. The checks that a
  // symbol is absent therefore assert Loaded() first; otherwise they would pass without a binary.
  void* Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
  bool Loaded() const { return handle_ != nullptr; }

 private:
  void* handle_;
};

// Drives one instance through a run function with the given call sizes; ports are connected
// afresh for every call, as sox and PipeWire do.
template <typename Connect, typename Run>
Stereo Drive(const Stereo& input, const std::vector<std::size_t>& sizes, Connect connect, Run run) {
  Stereo out;
  // Sized in advance because each call's result is copied to its own position rather than
  // appended.
  out.left.assign(input.Frames(), 0.0f);
  out.right.assign(input.Frames(), 0.0f);
  // Each call size must fit these 8192 frames. The sizes must also be a non-empty list with at
  // least one value above zero, or the loop below divides by zero or does not advance.
  std::vector<float> inLeft(8192), inRight(8192), outLeft(8192), outRight(8192);
  std::size_t position = 0;
  for (std::size_t i = 0; position < input.Frames(); ++i) {
    // The sizes are used in rotation and the last call is cut to what is left: 2500 frames with
    // sizes {1000} give calls of 1000, 1000 and 500.
    const std::size_t size = std::min(sizes[i % sizes.size()], input.Frames() - position);
    std::copy_n(input.left.begin() + static_cast<std::ptrdiff_t>(position), size, inLeft.begin());
    std::copy_n(input.right.begin() + static_cast<std::ptrdiff_t>(position), size, inRight.begin());
    connect(inLeft.data(), inRight.data(), outLeft.data(), outRight.data());
    run(size);
    std::copy_n(outLeft.begin(), size, out.left.begin() + static_cast<std::ptrdiff_t>(position));
    std::copy_n(outRight.begin(), size, out.right.begin() + static_cast<std::ptrdiff_t>(position));
    position += size;
  }
  return out;
}

// Rebuilds the input itself from TestStream(kFrames, 5), so a caller must have driven the plugin
// with exactly that stream. The comparison is exact, without a tolerance.
void ExpectRendering(const Stereo& out, std::int32_t mode, const char* what) {
  const Stereo expected = plugin_test::Delayed(
      plugin_test::LibraryRendering(plugin_test::TestStream(kFrames, 5), mode), kLatencyFrames);
  // Stops this function before the loop can index past the shorter stream; the calling test goes
  // on.
  ASSERT_EQ(expected.Frames(), out.Frames());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < out.Frames(); ++i) {
    // A frame counts once even when both ears differ, and the total is checked after the loop, so
    // a broken rendering gives one failure and not thousands.
    mismatches += out.left[i] != expected.left[i] || out.right[i] != expected.right[i];
  }
  EXPECT_EQ(mismatches, 0u) << what << ", mode " << mode;
}

// What a host reads of each plugin: its identity and its ports, in index order.
struct PluginDescription {
  unsigned long ladspaId;
  const char* ladspaLabel;
  const char* lv2Uri;
  // The length also fixes the later port indices: the outputs follow the inputs, then mode, then
  // latency.
  std::vector<std::string> inputs;
  // In frames; 0 for a form that answers at once.
  unsigned long latency;
};

// The order is the port order, and the first six names double as the 5.1 layout below.
const std::vector<std::string> kSurroundInputs = {"in_fl", "in_fr", "in_fc", "in_lfe",
                                                  "in_bl", "in_br", "in_sl", "in_sr"};

const std::vector<std::string> kStereoInputs = {"in_left", "in_right"};
// Copies in_fl to in_br. This needs kSurroundInputs to be constructed already, which its earlier
// place in the same file ensures.
const std::vector<std::string> kFivePointOneInputs(kSurroundInputs.begin(),
                                                   kSurroundInputs.begin() + 6);

// The zero-latency forms under the plain names, then the block forms.
const PluginDescription kPlugins[] = {
    {0x4A5E01, "earstage", "urn:earstage:virtualizer", kStereoInputs, 0},
    {0x4A5E02, "earstage_51", "urn:earstage:surround-5.1", kFivePointOneInputs, 0},
    {0x4A5E03, "earstage_71", "urn:earstage:surround-7.1", kSurroundInputs, 0},
    {0x4A5E04, "earstage_block", "urn:earstage:virtualizer-block", kStereoInputs, kLatencyFrames},
    {0x4A5E05, "earstage_51_block", "urn:earstage:surround-5.1-block", kFivePointOneInputs,
     kLatencyFrames},
    {0x4A5E06, "earstage_71_block", "urn:earstage:surround-7.1-block", kSurroundInputs,
     kLatencyFrames},
};
// Index of the "earstage_block" row in kPlugins, and of the same plugin's descriptor in both
// binaries.
constexpr std::uint32_t kStereoBlockIndex = 3;

TEST(LadspaPlugin, DescribesSixHardRealTimePlugins) {
  Library library(EARSTAGE_LADSPA_BINARY);
  ASSERT_TRUE(library.Loaded()) << dlerror();
  auto descriptorFunction =
      reinterpret_cast<LADSPA_Descriptor_Function>(library.Symbol("ladspa_descriptor"));
  ASSERT_NE(descriptorFunction, nullptr);
  // The library inside is hidden: a host sees the descriptor function and nothing else.
  EXPECT_EQ(library.Symbol("CreateVirtualizer"), nullptr);
  // Index 6 is one past the last plugin; null there is how a host that counts upwards knows where
  // to stop.
  EXPECT_EQ(descriptorFunction(std::size(kPlugins)), nullptr);
  for (unsigned long index = 0; index < std::size(kPlugins); ++index) {
    const PluginDescription& plugin = kPlugins[index];
    const LADSPA_Descriptor* d = descriptorFunction(index);
    ASSERT_NE(d, nullptr) << index;
    EXPECT_STREQ(d->Label, plugin.ladspaLabel);
    // IDs are unique across the plugins and inside the 24-bit range LADSPA IDs live in.
    EXPECT_EQ(d->UniqueID, plugin.ladspaId);
    EXPECT_LT(d->UniqueID, 0x1000000u);
    EXPECT_TRUE(LADSPA_IS_HARD_RT_CAPABLE(d->Properties));
    // With this property unset, a host may pass the same buffer as input and output.
    EXPECT_FALSE(LADSPA_IS_INPLACE_BROKEN(d->Properties));

    // Expected ports in index order. Stereo has 2 + 4 = 6, with mode at 4 and latency at 5; 7.1
    // has 8 + 4 = 12, with mode at 10 and latency at 11.
    std::vector<std::pair<std::string, LADSPA_PortDescriptor>> ports;
    for (const std::string& input : plugin.inputs) {
      ports.emplace_back(input, LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO);
    }
    ports.emplace_back("out_left", LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO);
    ports.emplace_back("out_right", LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO);
    ports.emplace_back("mode", LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL);
    ports.emplace_back("latency", LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL);
    // Fatal, because the loop below indexes the expected list by the plugin's own port count.
    ASSERT_EQ(d->PortCount, ports.size()) << plugin.ladspaLabel;
    for (unsigned long p = 0; p < d->PortCount; ++p) {
      EXPECT_EQ(d->PortNames[p], ports[p].first) << plugin.ladspaLabel;
      EXPECT_EQ(d->PortDescriptors[p], ports[p].second) << ports[p].first;
    }
    // The two outputs lie between the inputs and the mode port, hence the 2.
    const LADSPA_PortRangeHint& mode = d->PortRangeHints[plugin.inputs.size() + 2];
    EXPECT_TRUE(LADSPA_IS_HINT_BOUNDED_BELOW(mode.HintDescriptor));
    EXPECT_TRUE(LADSPA_IS_HINT_BOUNDED_ABOVE(mode.HintDescriptor));
    EXPECT_TRUE(LADSPA_IS_HINT_INTEGER(mode.HintDescriptor));
    // The default is the lower bound, so a host that sets nothing starts in mode 1.
    EXPECT_TRUE(LADSPA_IS_HINT_DEFAULT_MINIMUM(mode.HintDescriptor));
    EXPECT_EQ(mode.LowerBound, 1.0f);
    EXPECT_EQ(mode.UpperBound, 2.0f);
  }
}

TEST(LadspaPlugin, StereoBlockFormRendersOneBlockLateAndReportsIt) {
  Library library(EARSTAGE_LADSPA_BINARY);
  ASSERT_TRUE(library.Loaded()) << dlerror();
  const LADSPA_Descriptor* d = reinterpret_cast<LADSPA_Descriptor_Function>(
      library.Symbol("ladspa_descriptor"))(kStereoBlockIndex);
  ASSERT_NE(d, nullptr);
  // 44101 is one off a common rate, so a plugin that accepted nearby rates would fail here. A
  // refused rate yields no instance, so there is nothing to clean up.
  for (unsigned long rate : {0ul, 22050ul, 44101ul, 384000ul}) {
    EXPECT_EQ(d->instantiate(d, rate), nullptr) << rate;
  }
  const Stereo input = plugin_test::TestStream(kFrames, 5);
  for (float mode : {1.0f, 2.0f}) {
    LADSPA_Handle h = d->instantiate(d, kRate);
    ASSERT_NE(h, nullptr);
    // The plugin is given the addresses of these two floats, so they must stay alive until
    // cleanup.
    float modeControl = mode;
    // Starts at a value no latency can have, so the later check passes only if the plugin wrote
    // the port.
    float latency = -1.0f;
    // Ports 4 and 5 follow two inputs and two outputs. They are connected once here, while Drive
    // reconnects the audio ports for each call.
    d->connect_port(h, 4, &modeControl);
    d->connect_port(h, 5, &latency);
    auto connect = [&](float* il, float* ir, float* ol, float* orr) {
      d->connect_port(h, 0, il);
      d->connect_port(h, 1, ir);
      d->connect_port(h, 2, ol);
      d->connect_port(h, 3, orr);
    };
    auto run = [&](std::size_t frames) { d->run(h, frames); };
    d->activate(h);
    // A host may call with no frames only to read the latency.
    connect(nullptr, nullptr, nullptr, nullptr);
    // The audio ports are null at this point, so the plugin must not touch them when the frame
    // count is 0, yet must still write the latency.
    d->run(h, 0);
    EXPECT_EQ(latency, static_cast<float>(kLatencyFrames));
    ExpectRendering(Drive(input, plugin_test::RandomCallSizes(kFrames, 31), connect, run),
                    static_cast<std::int32_t>(mode), "first activation");
    // Deactivation and a new activation start the stream again.
    d->deactivate(h);
    d->activate(h);
    // The same input must give the same output again, so audio left over from the first run would
    // show as mismatches. Calls of 1024 frames spread the 4096 frames of latency over four calls.
    ExpectRendering(Drive(input, {1024}, connect, run), static_cast<std::int32_t>(mode),
                    "second activation");
    EXPECT_EQ(latency, static_cast<float>(kLatencyFrames));
    d->deactivate(h);
    d->cleanup(h);
  }
}

TEST(Lv2Plugin, DescribesSixUris) {
  Library library(EARSTAGE_LV2_BINARY);
  ASSERT_TRUE(library.Loaded()) << dlerror();
  auto descriptorFunction =
      reinterpret_cast<LV2_Descriptor_Function>(library.Symbol("lv2_descriptor"));
  ASSERT_NE(descriptorFunction, nullptr);
  EXPECT_EQ(library.Symbol("CreateVirtualizer"), nullptr);
  // The LV2 binary must not export the LADSPA entry point as well.
  EXPECT_EQ(library.Symbol("ladspa_descriptor"), nullptr);
  EXPECT_EQ(descriptorFunction(std::size(kPlugins)), nullptr);
  for (std::uint32_t index = 0; index < std::size(kPlugins); ++index) {
    const LV2_Descriptor* d = descriptorFunction(index);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->URI, kPlugins[index].lv2Uri);
    // Latency is reported through a port, so asking for it as an extension must yield null.
    EXPECT_EQ(d->extension_data(LV2_CORE__latency), nullptr);
  }
}

TEST(Lv2Plugin, StereoBlockFormRendersOneBlockLateAndReportsIt) {
  Library library(EARSTAGE_LV2_BINARY);
  ASSERT_TRUE(library.Loaded()) << dlerror();
  const LV2_Descriptor* d = reinterpret_cast<LV2_Descriptor_Function>(
      library.Symbol("lv2_descriptor"))(kStereoBlockIndex);
  ASSERT_NE(d, nullptr);
  // An empty list, ended by null as LV2 requires: the plugin has to instantiate without any host
  // feature.
  const LV2_Feature* const features[] = {nullptr};
  // LV2 passes the rate as a double, so a fractional one is possible. Cutting 48000.5 to an
  // integer would turn it into 48000; the plugin must refuse it instead.
  for (double rate : {0.0, 22050.0, 48000.5, 384000.0}) {
    EXPECT_EQ(d->instantiate(d, rate, EARSTAGE_LV2_BUNDLE, features), nullptr) << rate;
  }
  const Stereo input = plugin_test::TestStream(kFrames, 5);
  for (float mode : {1.0f, 2.0f}) {
    LV2_Handle h = d->instantiate(d, kRate, EARSTAGE_LV2_BUNDLE, features);
    ASSERT_NE(h, nullptr);
    float modeControl = mode;
    float latency = -1.0f;
    d->connect_port(h, 4, &modeControl);
    d->connect_port(h, 5, &latency);
    auto connect = [&](float* il, float* ir, float* ol, float* orr) {
      d->connect_port(h, 0, il);
      d->connect_port(h, 1, ir);
      d->connect_port(h, 2, ol);
      d->connect_port(h, 3, orr);
    };
    // LV2 counts frames in 32 bits, hence the cast that the LADSPA test does without.
    auto run = [&](std::size_t frames) { d->run(h, static_cast<std::uint32_t>(frames)); };
    d->activate(h);
    ExpectRendering(Drive(input, plugin_test::RandomCallSizes(kFrames, 32), connect, run),
                    static_cast<std::int32_t>(mode), "first activation");
    EXPECT_EQ(latency, static_cast<float>(kLatencyFrames));
    d->deactivate(h);
    d->activate(h);
    // Here the call size equals the latency, in contrast to the varied sizes of the first
    // activation.
    ExpectRendering(Drive(input, {4096}, connect, run), static_cast<std::int32_t>(mode),
                    "second activation");
    d->deactivate(h);
    d->cleanup(h);
  }
}

// Every plugin of both binaries, driven as a host drives them: each ear is the sum of the
// channels' direct convolutions with their pairs at the level rule's weight, at once or one block
// late as the plugin's latency port says.
struct PluginBinary {
  // Becomes the suffix of the test's name, so it must be unique and made of characters googletest
  // accepts there.
  const char* name;
  bool lv2;
  std::uint32_t index;  // of the descriptor, and into kPlugins
};

class PluginRendering : public ::testing::TestWithParam<PluginBinary> {};

// Computes the reference once per channel count and mode. Twelve plugins in two modes need only
// six references, each shared by both interfaces and by the zero-latency and block forms. Later
// insertions into a std::map leave the returned reference valid.
const plugin_test::Ears& SurroundReference(std::int32_t channels, std::int32_t mode) {
  static std::map<std::pair<std::int32_t, std::int32_t>, plugin_test::Ears> cache;
  auto found = cache.find({channels, mode});
  if (found == cache.end()) {
    // Must be the same stream as the one the test feeds to the plugin, with the same last
    // argument.
    const plugin_test::Planar input = plugin_test::SurroundStream(channels, kFrames, 61);
    found =
        cache.emplace(std::pair{channels, mode}, plugin_test::SurroundReference(input, mode)).first;
  }
  return found->second;
}

TEST_P(PluginRendering, RendersEveryChannelThroughItsPairWithItsLatency) {
  const PluginBinary& param = GetParam();
  const PluginDescription& plugin = kPlugins[param.index];
  const auto channels = static_cast<std::int32_t>(plugin.inputs.size());
  // The first output port comes right after the inputs. For 5.1 that is port 6, with the right ear
  // at 7, mode at 8 and latency at 9.
  const std::uint32_t outLeft = static_cast<std::uint32_t>(channels);
  Library library(param.lv2 ? EARSTAGE_LV2_BINARY : EARSTAGE_LADSPA_BINARY);
  ASSERT_TRUE(library.Loaded()) << dlerror();
  // The two interfaces behind one set of calls.
  const LADSPA_Descriptor* ladspa = nullptr;
  const LV2_Descriptor* lv2 = nullptr;
  const LV2_Feature* const features[] = {nullptr};
  // Filled by one of the two branches below. Both handle types are void pointers, so the rest of
  // the test need not know which interface it drives.
  std::function<void*(double)> instantiate;
  if (param.lv2) {
    lv2 = reinterpret_cast<LV2_Descriptor_Function>(library.Symbol("lv2_descriptor"))(param.index);
    ASSERT_NE(lv2, nullptr);
    ASSERT_STREQ(lv2->URI, plugin.lv2Uri);
    instantiate = [&](double rate) {
      return lv2->instantiate(lv2, rate, EARSTAGE_LV2_BUNDLE, features);
    };
  } else {
    ladspa = reinterpret_cast<LADSPA_Descriptor_Function>(library.Symbol("ladspa_descriptor"))(
        param.index);
    ASSERT_NE(ladspa, nullptr);
    ASSERT_STREQ(ladspa->Label, plugin.ladspaLabel);
    // LADSPA takes whole rates, so a fraction would be lost in this cast; the refused rates below
    // are therefore whole numbers.
    instantiate = [&](double rate) {
      return ladspa->instantiate(ladspa, static_cast<unsigned long>(rate));
    };
  }
  // Exactly one of the two descriptors is set by now, and this and the following helpers choose
  // the interface by it.
  const auto connect = [&](void* h, std::uint32_t port, float* data) {
    lv2 ? lv2->connect_port(h, port, data) : ladspa->connect_port(h, port, data);
  };
  const auto run = [&](void* h, std::size_t frames) {
    lv2 ? lv2->run(h, static_cast<std::uint32_t>(frames)) : ladspa->run(h, frames);
  };
  const auto activate = [&](void* h) { lv2 ? lv2->activate(h) : ladspa->activate(h); };
  const auto deactivate = [&](void* h) { lv2 ? lv2->deactivate(h) : ladspa->deactivate(h); };
  for (double rate : {0.0, 22050.0, 44101.0, 384000.0}) {
    EXPECT_EQ(instantiate(rate), nullptr) << rate;
  }

  const plugin_test::Planar input = plugin_test::SurroundStream(channels, kFrames, 61);
  void* h = instantiate(kRate);
  ASSERT_NE(h, nullptr);
  float modeControl = 1.0f;
  float latency = -1.0f;
  connect(h, outLeft + 2, &modeControl);
  connect(h, outLeft + 3, &latency);
  activate(h);
  // A host may call with no frames only to read the latency.
  for (std::uint32_t port = 0; port < outLeft + 2; ++port) {
    connect(h, port, nullptr);
  }
  run(h, 0);
  EXPECT_EQ(latency, static_cast<float>(plugin.latency));
  // One instance serves both passes: mode 1 with varied call sizes, then mode 2 with calls of 1000
  // frames.
  for (const auto& [mode, sizes] : {std::pair{1, plugin_test::RandomCallSizes(kFrames, 62)},
                                    std::pair{2, std::vector<std::size_t>{1000}}}) {
    // In the second pass this comes after activate() but before the first run(), so the plugin
    // must take the mode from the port when it runs. One that fixed it during activation would
    // still render mode 1.
    modeControl = static_cast<float>(mode);
    // Scratch buffers of the host's own, connected afresh for every call.
    std::vector<std::vector<float>> in(static_cast<std::size_t>(channels),
                                       std::vector<float>(8192));
    std::vector<float> left(8192), right(8192);
    Stereo out;
    for (std::size_t i = 0, position = 0; position < kFrames; ++i) {
      const std::size_t size = std::min(sizes[i % sizes.size()], kFrames - position);
      for (std::int32_t c = 0; c < channels; ++c) {
        const auto& source = input[static_cast<std::size_t>(c)];
        std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(position), size,
                    in[static_cast<std::size_t>(c)].begin());
        connect(h, static_cast<std::uint32_t>(c), in[static_cast<std::size_t>(c)].data());
      }
      connect(h, outLeft, left.data());
      connect(h, outLeft + 1, right.data());
      run(h, size);
      // Only the first size frames are fresh; the rest of the scratch buffer is left from earlier
      // calls or still zero.
      out.left.insert(out.left.end(), left.begin(),
                      left.begin() + static_cast<std::ptrdiff_t>(size));
      out.right.insert(out.right.end(), right.begin(),
                       right.begin() + static_cast<std::ptrdiff_t>(size));
      position += size;
    }
    EXPECT_EQ(latency, static_cast<float>(plugin.latency));
    // A block form must give exact silence until its latency has passed; with latency 0 the loop
    // does nothing.
    for (std::size_t i = 0; i < plugin.latency; ++i) {
      ASSERT_TRUE(out.left[i] == 0.0f && out.right[i] == 0.0f)
          << "frame " << i << ", mode " << mode;
    }
    const plugin_test::Ears& reference = SurroundReference(channels, mode);
    // The output is compared from the latency onwards with the reference from its start. Only
    // kFrames minus the latency is compared, because the tail of a late rendering has not come out
    // when the input ends. A tolerance applies here, unlike the exact match in ExpectRendering.
    EXPECT_LT(
        plugin_test::LargestError(out, reference, plugin.latency, 0, kFrames - plugin.latency),
        plugin_test::SurroundTolerance(reference, channels))
        << "mode " << mode;
    // A new activation starts the stream again, in the mode the control then gives.
    deactivate(h);
    activate(h);
  }
  // Pairs with the activate() at the end of the last pass, after which nothing was run.
  deactivate(h);
  lv2 ? lv2->cleanup(h) : ladspa->cleanup(h);
}

// Each index appears once per binary and must match the row order of kPlugins. A plugin added
// there needs two entries here to have its rendering tested.
INSTANTIATE_TEST_SUITE_P(
    Binaries, PluginRendering,
    ::testing::Values(PluginBinary{"LadspaStereo", false, 0}, PluginBinary{"Ladspa51", false, 1},
                      PluginBinary{"Ladspa71", false, 2},
                      PluginBinary{"LadspaStereoBlock", false, 3},
                      PluginBinary{"Ladspa51Block", false, 4},
                      PluginBinary{"Ladspa71Block", false, 5}, PluginBinary{"Lv2Stereo", true, 0},
                      PluginBinary{"Lv251", true, 1}, PluginBinary{"Lv271", true, 2},
                      PluginBinary{"Lv2StereoBlock", true, 3}, PluginBinary{"Lv251Block", true, 4},
                      PluginBinary{"Lv271Block", true, 5}),
    [](const ::testing::TestParamInfo<PluginBinary>& info) { return info.param.name; });

}  // namespace
}  // namespace earstage
