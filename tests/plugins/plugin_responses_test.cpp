// The LADSPA plugins with a listener's response file named by EARSTAGE_RESPONSES: loaded as a
// host loads them, an impulse on a channel comes out as that loudspeaker's responses from the
// file, as the command's loader gives them; a file that cannot be used fails the instantiation.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <ladspa.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "response_loader.h"
#include "speaker_layout.h"

namespace {

constexpr const char* kKemar = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

// Runs the plugin at index (stereo, 5.1 or 7.1 in either form) on an impulse at input channel,
// frames frames long; empty when it cannot be instantiated.
std::vector<float> RunImpulse(unsigned long index, std::int32_t channel, std::size_t frames,
                              unsigned long rate) {
  void* library = dlopen(EARSTAGE_LADSPA_BINARY, RTLD_NOW | RTLD_LOCAL);
  EXPECT_NE(library, nullptr) << dlerror();
  if (library == nullptr) return {};
  const auto describe =
      reinterpret_cast<LADSPA_Descriptor_Function>(dlsym(library, "ladspa_descriptor"));
  const LADSPA_Descriptor* d = describe(index);
  std::vector<float> out;
  LADSPA_Handle h = d->instantiate(d, rate);
  if (h != nullptr) {
    const unsigned long inputs = d->PortCount - 4;
    std::vector<std::vector<float>> in(inputs, std::vector<float>(frames, 0.0f));
    in[static_cast<std::size_t>(channel)][0] = 1.0f;
    std::vector<float> left(frames);
    std::vector<float> right(frames);
    float mode = 1.0f;
    float latency = -1.0f;
    for (unsigned long c = 0; c < inputs; ++c) d->connect_port(h, c, in[c].data());
    d->connect_port(h, inputs, left.data());
    d->connect_port(h, inputs + 1, right.data());
    d->connect_port(h, inputs + 2, &mode);
    d->connect_port(h, inputs + 3, &latency);
    d->activate(h);
    d->run(h, frames);
    d->cleanup(h);
    // The reported latency first, then the two ears.
    out.push_back(latency);
    out.insert(out.end(), left.begin(), left.end());
    out.insert(out.end(), right.begin(), right.end());
  }
  dlclose(library);
  return out;
}

TEST(LadspaResponses, AnImpulseComesOutAsTheFilesLoudspeaker) {
  if (!std::filesystem::exists(kKemar)) GTEST_SKIP() << kKemar << " is missing (libmysofa1)";
  ASSERT_EQ(setenv("EARSTAGE_RESPONSES", kKemar, 1), 0);
  const struct {
    unsigned long index;  // ladspa_descriptor's
    std::int32_t channels;
    std::int32_t channel;
  } cases[] = {{0, 2, 0}, {3, 2, 1}, {1, 6, 4}, {5, 8, 6}};
  for (const auto& c : cases) {
    earstage::SpeakerLayout layout;
    ASSERT_TRUE(earstage::ConventionalLayout(c.channels, &layout));
    earstage::ResponseOptions options;
    options.rate = 48000;
    const earstage::ResponseSet set = earstage::LoadResponseFile(kKemar, layout, options);
    const std::size_t frames = 3 * 4096;
    const std::vector<float> out = RunImpulse(c.index, c.channel, frames, 48000);
    ASSERT_EQ(out.size(), 1 + 2 * frames) << c.index;
    const auto latency = static_cast<std::size_t>(out[0]);
    const float* left = out.data() + 1;
    const float* right = left + frames;
    const float gain = set.gains[c.channel];
    for (std::size_t i = 0; i < frames; ++i) {
      const std::size_t k = i - latency;
      const bool inside = i >= latency && k < static_cast<std::size_t>(set.length);
      const float l = inside ? gain * set.left[c.channel][k] : 0.0f;
      const float r = inside ? gain * set.right[c.channel][k] : 0.0f;
      ASSERT_NEAR(left[i], l, 1e-6f) << c.index << " at " << i;
      ASSERT_NEAR(right[i], r, 1e-6f) << c.index << " at " << i;
    }
  }
  // A file that cannot be used: no instance, rather than the rooms in its place.
  const std::string bad = (std::filesystem::temp_directory_path() /
                           ("earstage-not-a-set-" + std::to_string(getpid()) + ".wav"))
                              .string();
  std::ofstream(bad) << "not audio\n";
  ASSERT_EQ(setenv("EARSTAGE_RESPONSES", bad.c_str(), 1), 0);
  EXPECT_TRUE(RunImpulse(0, 0, 4096, 48000).empty());
  std::filesystem::remove(bad);
  ASSERT_EQ(unsetenv("EARSTAGE_RESPONSES"), 0);
  EXPECT_FALSE(RunImpulse(0, 0, 4096, 48000).empty());
}

}  // namespace
