// The two plugin binaries loaded as hosts load them (dlopen and the descriptor function): the
// descriptions hosts read, the refusal of unsupported rates, the latency they report, and output
// equal to the library's rendering one block late. Each binary holds its own copy of the
// library, so these runs meet the test's copy only through the output they produce.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "plugin_test_streams.h"

namespace earstage {
namespace {

using plugin_test::kBlock;
using plugin_test::kRate;
using plugin_test::Stereo;

constexpr std::size_t kFrames = 3 * kBlock + 555;
constexpr unsigned long kLatencyFrames = 4096;

class Library {
 public:
  explicit Library(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_ != nullptr) {
      dlclose(handle_);
    }
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  void* Symbol(const char* name) const { return handle_ ? dlsym(handle_, name) : nullptr; }
  bool Loaded() const { return handle_ != nullptr; }

 private:
  void* handle_;
};

// Drives one instance through a run function with the given call sizes; ports are connected
// afresh for every call, as sox and PipeWire do.
template <typename Connect, typename Run>
Stereo Drive(const Stereo& input, const std::vector<std::size_t>& sizes, Connect connect,
             Run run) {
  Stereo out;
  out.left.assign(input.Frames(), 0.0f);
  out.right.assign(input.Frames(), 0.0f);
  std::vector<float> inLeft(8192), inRight(8192), outLeft(8192), outRight(8192);
  std::size_t position = 0;
  for (std::size_t i = 0; position < input.Frames(); ++i) {
    const std::size_t size = std::min(sizes[i % sizes.size()], input.Frames() - position);
    std::copy_n(input.left.begin() + static_cast<std::ptrdiff_t>(position), size, inLeft.begin());
    std::copy_n(input.right.begin() + static_cast<std::ptrdiff_t>(position), size,
                inRight.begin());
    connect(inLeft.data(), inRight.data(), outLeft.data(), outRight.data());
    run(size);
    std::copy_n(outLeft.begin(), size, out.left.begin() + static_cast<std::ptrdiff_t>(position));
    std::copy_n(outRight.begin(), size, out.right.begin() + static_cast<std::ptrdiff_t>(position));
    position += size;
  }
  return out;
}

void ExpectRendering(const Stereo& out, std::int32_t mode, const char* what) {
  const Stereo expected =
      plugin_test::Delayed(plugin_test::LibraryRendering(plugin_test::TestStream(kFrames, 5), mode),
                           kLatencyFrames);
  ASSERT_EQ(expected.Frames(), out.Frames());
  std::size_t mismatches = 0;
  for (std::size_t i = 0; i < out.Frames(); ++i) {
    mismatches += out.left[i] != expected.left[i] || out.right[i] != expected.right[i];
  }
  EXPECT_EQ(mismatches, 0u) << what << ", mode " << mode;
}

TEST(LadspaPlugin, DescribesOneHardRealTimeStereoPlugin) {
  Library library(EARSTAGE_LADSPA_BINARY);
  ASSERT_TRUE(library.Loaded()) << dlerror();
  auto descriptorFunction =
      reinterpret_cast<LADSPA_Descriptor_Function>(library.Symbol("ladspa_descriptor"));
  ASSERT_NE(descriptorFunction, nullptr);
  // The library inside is hidden: a host sees the descriptor function and nothing else.
  EXPECT_EQ(library.Symbol("CreateVirtualizer"), nullptr);
  EXPECT_EQ(descriptorFunction(1), nullptr);
  const LADSPA_Descriptor* d = descriptorFunction(0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->Label, "earstage");
  EXPECT_GT(d->UniqueID, 0u);
  EXPECT_LT(d->UniqueID, 0x1000000u);
  EXPECT_TRUE(LADSPA_IS_HARD_RT_CAPABLE(d->Properties));
  EXPECT_FALSE(LADSPA_IS_INPLACE_BROKEN(d->Properties));

  struct Port {
    const char* name;
    LADSPA_PortDescriptor kind;
  };
  const Port ports[] = {
      {"in_left", LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO},
      {"in_right", LADSPA_PORT_INPUT | LADSPA_PORT_AUDIO},
      {"out_left", LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO},
      {"out_right", LADSPA_PORT_OUTPUT | LADSPA_PORT_AUDIO},
      {"mode", LADSPA_PORT_INPUT | LADSPA_PORT_CONTROL},
      {"latency", LADSPA_PORT_OUTPUT | LADSPA_PORT_CONTROL},
  };
  ASSERT_EQ(d->PortCount, std::size(ports));
  for (unsigned long p = 0; p < d->PortCount; ++p) {
    EXPECT_STREQ(d->PortNames[p], ports[p].name);
    EXPECT_EQ(d->PortDescriptors[p], ports[p].kind) << ports[p].name;
  }
  const LADSPA_PortRangeHint& mode = d->PortRangeHints[4];
  EXPECT_TRUE(LADSPA_IS_HINT_BOUNDED_BELOW(mode.HintDescriptor));
  EXPECT_TRUE(LADSPA_IS_HINT_BOUNDED_ABOVE(mode.HintDescriptor));
  EXPECT_TRUE(LADSPA_IS_HINT_INTEGER(mode.HintDescriptor));
  EXPECT_TRUE(LADSPA_IS_HINT_DEFAULT_MINIMUM(mode.HintDescriptor));
  EXPECT_EQ(mode.LowerBound, 1.0f);
  EXPECT_EQ(mode.UpperBound, 2.0f);
}

TEST(LadspaPlugin, RendersOneBlockLateAndReportsIt) {
  Library library(EARSTAGE_LADSPA_BINARY);
  ASSERT_TRUE(library.Loaded()) << dlerror();
  const LADSPA_Descriptor* d =
      reinterpret_cast<LADSPA_Descriptor_Function>(library.Symbol("ladspa_descriptor"))(0);
  ASSERT_NE(d, nullptr);
  for (unsigned long rate : {0ul, 22050ul, 44101ul, 384000ul}) {
    EXPECT_EQ(d->instantiate(d, rate), nullptr) << rate;
  }
  const Stereo input = plugin_test::TestStream(kFrames, 5);
  for (float mode : {1.0f, 2.0f}) {
    LADSPA_Handle h = d->instantiate(d, kRate);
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
    auto run = [&](std::size_t frames) { d->run(h, frames); };
    d->activate(h);
    // A host may call with no frames only to read the latency.
    connect(nullptr, nullptr, nullptr, nullptr);
    d->run(h, 0);
    EXPECT_EQ(latency, static_cast<float>(kLatencyFrames));
    ExpectRendering(Drive(input, plugin_test::RandomCallSizes(kFrames, 31), connect, run),
                    static_cast<std::int32_t>(mode), "first activation");
    // Deactivation and a new activation start the stream again.
    d->deactivate(h);
    d->activate(h);
    ExpectRendering(Drive(input, {1024}, connect, run), static_cast<std::int32_t>(mode),
                    "second activation");
    EXPECT_EQ(latency, static_cast<float>(kLatencyFrames));
    d->deactivate(h);
    d->cleanup(h);
  }
}

TEST(Lv2Plugin, DescribesTheVirtualizerUri) {
  Library library(EARSTAGE_LV2_BINARY);
  ASSERT_TRUE(library.Loaded()) << dlerror();
  auto descriptorFunction =
      reinterpret_cast<LV2_Descriptor_Function>(library.Symbol("lv2_descriptor"));
  ASSERT_NE(descriptorFunction, nullptr);
  EXPECT_EQ(library.Symbol("CreateVirtualizer"), nullptr);
  EXPECT_EQ(library.Symbol("ladspa_descriptor"), nullptr);
  EXPECT_EQ(descriptorFunction(1), nullptr);
  const LV2_Descriptor* d = descriptorFunction(0);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->URI, "urn:earstage:virtualizer");
  EXPECT_EQ(d->extension_data(LV2_CORE__latency), nullptr);
}

TEST(Lv2Plugin, RendersOneBlockLateAndReportsIt) {
  Library library(EARSTAGE_LV2_BINARY);
  ASSERT_TRUE(library.Loaded()) << dlerror();
  const LV2_Descriptor* d =
      reinterpret_cast<LV2_Descriptor_Function>(library.Symbol("lv2_descriptor"))(0);
  ASSERT_NE(d, nullptr);
  const LV2_Feature* const features[] = {nullptr};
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
    auto run = [&](std::size_t frames) { d->run(h, static_cast<std::uint32_t>(frames)); };
    d->activate(h);
    ExpectRendering(Drive(input, plugin_test::RandomCallSizes(kFrames, 32), connect, run),
                    static_cast<std::int32_t>(mode), "first activation");
    EXPECT_EQ(latency, static_cast<float>(kLatencyFrames));
    d->deactivate(h);
    d->activate(h);
    ExpectRendering(Drive(input, {4096}, connect, run), static_cast<std::int32_t>(mode),
                    "second activation");
    d->deactivate(h);
    d->cleanup(h);
  }
}

}  // namespace
}  // namespace earstage
