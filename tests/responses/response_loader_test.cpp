// Loading response files for a layout: which file channel or measurement each loudspeaker gets,
// the level rule, resampling, and the errors of bad files.
#include "response_loader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "band_energy.h"
#include "impulse_response_bank.h"
#include "loudspeaker.h"
#include "loudspeaker_weight.h"
#include "response_analysis.h"
#include "response_error.h"
#include "response_test_files.h"

namespace earstage {
namespace {

using L = Loudspeaker;
using testing::TempFolder;
using testing::WriteWav;

SpeakerLayout Layout(std::int32_t count) {
  SpeakerLayout layout;
  EXPECT_TRUE(ConventionalLayout(count, &layout));
  return layout;
}

std::int32_t ChannelOf(const SpeakerLayout& layout, L speaker) {
  for (std::int32_t c = 0; c < layout.count; ++c) {
    if (layout.channels[c] == speaker) return c;
  }
  return -1;
}

// The message of the ResponseError f throws, or "" (a failure) when it throws none.
template <typename F>
std::string ErrorOf(F f) {
  try {
    f();
  } catch (const ResponseError& e) {
    return e.what();
  }
  ADD_FAILURE() << "no ResponseError";
  return "";
}

// A 14-channel file whose channel c is an impulse of height (c + 1) / 16 at frame 3 + c, so that
// every array read back names the channel it came from.
std::vector<std::vector<float>> MarkedChannels(std::int32_t count, std::int32_t frames) {
  std::vector<std::vector<float>> channels(static_cast<std::size_t>(count),
                                           std::vector<float>(static_cast<std::size_t>(frames)));
  for (std::int32_t c = 0; c < count; ++c) {
    channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(3 + c)] = (c + 1) / 16.0f;
  }
  return channels;
}

// The file channel a marked array came from, or -1.
std::int32_t MarkOf(const std::vector<float>& v) {
  for (std::int32_t c = 0; c < 14; ++c) {
    if (v.size() > static_cast<std::size_t>(3 + c) &&
        v[static_cast<std::size_t>(3 + c)] == (c + 1) / 16.0f) {
      return c;
    }
  }
  return -1;
}

// The channel assignments of PipeWire's HeSuVi virtual-surround example, written out on their own:
// convolver FL_L reads channel 0, and so on; its LFE convolvers read the centre's 6 and 13.
struct HesuviCase {
  std::int32_t layout;
  L speaker;
  std::int32_t left;
  std::int32_t right;
};
const HesuviCase kHesuviCases[] = {
    {2, L::kFrontLeft, 0, 1},
    {2, L::kFrontRight, 8, 7},
    {6, L::kFrontCenter, 6, 13},
    {6, L::kLowFrequency, 6, 13},
    // 5.1's surrounds play through the file's sides.
    {6, L::kBackLeft, 2, 3},
    {6, L::kBackRight, 10, 9},
    {8, L::kSideLeft, 2, 3},
    {8, L::kSideRight, 10, 9},
    {8, L::kBackLeft, 4, 5},
    {8, L::kBackRight, 12, 11},
    {8, L::kFrontRight, 8, 7},
    {8, L::kLowFrequency, 6, 13},
};

TEST(HesuviFile, EveryLoudspeakerReadsItsChannels) {
  TempFolder folder;
  const std::string path = folder / "set.wav";
  WriteWav(path, MarkedChannels(14, 64), 48000);
  ResponseOptions options;
  options.keepLevel = true;
  for (const HesuviCase& c : kHesuviCases) {
    const SpeakerLayout layout = Layout(c.layout);
    const ResponseSet set = LoadResponseFile(path, layout, options);
    const std::int32_t channel = ChannelOf(layout, c.speaker);
    ASSERT_GE(channel, 0);
    EXPECT_EQ(MarkOf(set.left[channel]), c.left) << c.layout << " " << LoudspeakerName(c.speaker);
    EXPECT_EQ(MarkOf(set.right[channel]), c.right) << c.layout << " " << LoudspeakerName(c.speaker);
    EXPECT_FLOAT_EQ(set.gains[channel], LoudspeakerWeight(c.speaker));
    EXPECT_EQ(set.length, 64);
  }
}

// Resampled once to the stream rate, a response keeps its frequency response: the band energy of
// an impulse is the same at both rates (the from / to scale), even for an onset at the first
// frame, and the length follows the duration (after the converter's lead).
TEST(HesuviFile, ResamplingKeepsTheResponse) {
  TempFolder folder;
  const std::string path = folder / "set.wav";
  auto channels = MarkedChannels(14, 4410);
  channels[0][3] = 0.0f;
  channels[0][0] = 1.0f;
  WriteWav(path, channels, 44100);
  ResponseOptions options;
  options.keepLevel = true;
  options.longestSeconds = 0.1;  // the file's length: the converter's lead does not count
  for (std::int32_t rate : {48000, 96000, 192000}) {
    options.rate = rate;
    const ResponseSet set = LoadResponseFile(path, Layout(2), options);
    EXPECT_EQ(set.length, std::lround((4410 + 64) * rate / 44100.0));
    const double before =
        testing::DirectBandEnergy(channels[0], 44100, kLevelBandLow, kLevelBandHigh);
    const double after =
        testing::DirectBandEnergy(set.left[0], rate, kLevelBandLow, kLevelBandHigh);
    EXPECT_NEAR(10.0 * std::log10(after / before), 0.0, 0.01) << rate;
  }
}

TEST(PositionFiles, EachLoudspeakerGetsItsFile) {
  TempFolder folder;
  // File k: left ear marked k, right ear marked k + 7.
  std::vector<PositionFile> files;
  const L named[] = {L::kFrontLeft, L::kFrontRight, L::kFrontCenter, L::kSideLeft, L::kSideRight};
  for (std::int32_t k = 0; k < 5; ++k) {
    auto marks = MarkedChannels(14, 32);
    const std::string path = folder / (std::string(LoudspeakerName(named[k])) + ".wav");
    WriteWav(path, {marks[static_cast<std::size_t>(k)], marks[static_cast<std::size_t>(k + 7)]},
             48000);
    files.push_back({named[k], path});
  }
  ResponseOptions options;
  options.keepLevel = true;
  // 5.1 named with SL SR for its surrounds; its LFE takes the centre's file.
  const SpeakerLayout layout = Layout(6);
  const ResponseSet set = LoadPositionFiles(files, layout, options);
  const std::pair<L, std::int32_t> expected[] = {{L::kFrontLeft, 0},   {L::kFrontRight, 1},
                                                 {L::kFrontCenter, 2}, {L::kLowFrequency, 2},
                                                 {L::kBackLeft, 3},    {L::kBackRight, 4}};
  for (const auto& [speaker, k] : expected) {
    const std::int32_t c = ChannelOf(layout, speaker);
    EXPECT_EQ(MarkOf(set.left[c]), k) << LoudspeakerName(speaker);
    EXPECT_EQ(MarkOf(set.right[c]), k + 7) << LoudspeakerName(speaker);
  }

  // Usage the files cannot serve.
  std::vector<PositionFile> missing(files.begin(), files.end() - 1);
  EXPECT_NE(ErrorOf([&] {
              LoadPositionFiles(missing, layout, options);
            }).find("no response file for BR (-110 deg); name one as BR=FILE (or SR=FILE)"),
            std::string::npos);
  std::vector<PositionFile> twice = files;
  twice.push_back({L::kBackLeft, files[3].path});
  EXPECT_NE(
      ErrorOf([&] { LoadPositionFiles(twice, layout, options); }).find("two response files for BL"),
      std::string::npos);
  EXPECT_NE(ErrorOf([&] { LoadPositionFiles(files, Layout(2), options); }).find("does not have"),
            std::string::npos);
}

// Every bad file is refused with its name and the problem, before anything is rendered.
TEST(ResponseFiles, BadFilesAreRefusedByName) {
  TempFolder folder;
  const auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary) << bytes;
    return folder / name;
  };
  auto marked = MarkedChannels(14, 64);
  auto withSample = [&](const std::string& name, float value) {
    auto channels = marked;
    channels[5][20] = value;
    WriteWav(folder / name, channels, 48000);
    return folder / name;
  };
  auto silentFront = marked;
  silentFront[0].assign(64, 0.0f);
  silentFront[1].assign(64, 0.0f);
  WriteWav(folder / "silent.wav", silentFront, 48000);
  WriteWav(folder / "stereo.wav", {marked[0], marked[1]}, 48000);
  WriteWav(folder / "long.wav", MarkedChannels(14, 48000), 48000);  // 1 s; the limit is set to 0.5
  WriteWav(folder / "none.wav", std::vector<std::vector<float>>(14), 48000);
  const struct {
    std::string path;
    std::string problem;
  } cases[] = {
      {folder / "missing.wav", "cannot be opened"},
      {write("empty.wav", ""), "empty"},
      {write("text.wav", "these are not samples\n"), "not a sound file"},
      {write("text.sofa", "these are not samples\n"), "not a SOFA file"},
      {folder / "stereo.wav", "2 channels; a HeSuVi response set (or a SOFA file) has 14"},
      {folder / "none.wav", "holds no samples"},
      {folder / "long.wav", "48000 frames (1 s); a response may last at most 0.5 s"},
      {withSample("nan.wav", std::nanf("")), "channel 6 holds a NaN sample at frame 20"},
      {withSample("inf.wav", INFINITY), "channel 6 holds a infinite sample at frame 20"},
      {folder / "silent.wav", "the responses of FL (+30 deg) are silent"},
  };
  ResponseOptions options;
  options.longestSeconds = 0.5;
  for (const auto& c : cases) {
    const std::string message = ErrorOf([&] { LoadResponseFile(c.path, Layout(2), options); });
    EXPECT_EQ(message.rfind(c.path + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(c.problem), std::string::npos) << message;
  }
  // A loudspeaker's file must be stereo.
  const std::string message = ErrorOf([&] {
    LoadPositionFiles(
        {{L::kFrontLeft, folder / "silent.wav"}, {L::kFrontRight, folder / "stereo.wav"}},
        Layout(2), options);
  });
  EXPECT_NE(message.find("14 channels; a loudspeaker's response (left ear, right ear) has 2"),
            std::string::npos)
      << message;
}

// The interaural delay in seconds a plot shows (checked on its own against delays put in).
double Delay(const std::vector<float>& left, const std::vector<float>& right, std::int32_t rate) {
  return AnalysePair(left, right, rate).interauralDelaySeconds;
}

// A pair of files with a known delay between the ears, resampled to every rate: the delay in
// seconds stays what was put in, for either ear leading.
TEST(PositionFiles, ResamplingKeepsTheDelayPutIn) {
  TempFolder folder;
  constexpr std::int32_t kFileRate = 44100;
  constexpr double kDelay = 11.3;  // samples at the file's rate: 256 us
  const testing::EarPair front = testing::DelayedPulse(2048, 300.0, kDelay);
  WriteWav(folder / "left.wav", {front.left, front.right}, kFileRate);
  WriteWav(folder / "right.wav", {front.right, front.left}, kFileRate);
  ResponseOptions options;
  options.keepLevel = true;
  for (const std::int32_t rate : {44100, 48000, 96000, 192000}) {
    options.rate = rate;
    const ResponseSet set = LoadPositionFiles(
        {{L::kFrontLeft, folder / "left.wav"}, {L::kFrontRight, folder / "right.wav"}}, Layout(2),
        options);
    for (std::int32_t c = 0; c < 2; ++c) {
      const double expected = (c == 0 ? kDelay : -kDelay) / kFileRate;
      // A hundredth of the file's sample period: the conversion's filter delays both ears alike.
      EXPECT_NEAR(Delay(set.left[c], set.right[c], rate), expected, 0.01 / kFileRate)
          << rate << " Hz, channel " << c;
    }
  }
}

// The measured KEMAR set: each loudspeaker gets the file's measurement at its position, which keeps
// its interaural delay and level through the resampling to every rate.
struct KemarCase {
  std::int32_t layout;
  L speaker;
  double azimuth;
};
const KemarCase kKemarCases[] = {
    {2, L::kFrontLeft, 30.0},  {2, L::kFrontRight, -30.0}, {6, L::kFrontCenter, 0.0},
    {6, L::kBackLeft, 110.0},  {6, L::kBackRight, -110.0}, {8, L::kSideLeft, 90.0},
    {8, L::kSideRight, -90.0}, {8, L::kBackLeft, 140.0},   {8, L::kBackRight, -140.0},
};

TEST(KemarSet, LoudspeakersKeepTheMeasuredDelayAndLevel) {
  if (!testing::HaveKemar()) GTEST_SKIP() << testing::kKemar << " is missing (Debian's libmysofa1)";
  ResponseOptions options;
  options.keepLevel = true;
  for (std::int32_t rate : {44100, 48000, 96000}) {
    options.rate = rate;
    for (const KemarCase& c : kKemarCases) {
      const SpeakerLayout layout = Layout(c.layout);
      const ResponseSet set = LoadResponseFile(testing::kKemar, layout, options);
      const std::int32_t channel = ChannelOf(layout, c.speaker);
      const testing::Measurement m = testing::KemarAt(c.azimuth);
      ASSERT_FALSE(m.left.empty()) << c.azimuth;
      const std::string what = std::to_string(rate) + " Hz, " + LoudspeakerName(c.speaker);
      if (rate == m.rate) {
        // At the file's own rate the measurement itself, sample for sample.
        ASSERT_EQ(set.length, static_cast<std::int32_t>(m.left.size()));
        for (std::size_t i = 0; i < m.left.size(); ++i) {
          ASSERT_EQ(set.left[channel][i], static_cast<float>(m.left[i])) << what << " at " << i;
          ASSERT_EQ(set.right[channel][i], static_cast<float>(m.right[i])) << what << " at " << i;
        }
      }
      const double itdFile = Delay(std::vector<float>(m.left.begin(), m.left.end()),
                                   std::vector<float>(m.right.begin(), m.right.end()), m.rate);
      const double itd = Delay(set.left[channel], set.right[channel], rate);
      const double ildFile = testing::InterauralLevel(m.left, m.right);
      const double ild = testing::InterauralLevel(set.left[channel], set.right[channel]);
      // Within a quarter of the file's sample period (the parabola through the correlation's peak
      // is biased differently at each rate where the peak is broad, as at +-110), and 0.1 dB (the
      // band above 0.95 of 22 kHz is all the resampling may lose).
      EXPECT_NEAR(itd, itdFile, 0.25 / m.rate) << what;
      EXPECT_NEAR(ild, ildFile, 0.1) << what;
      // The side the loudspeaker stands on leads and is louder.
      if (c.azimuth != 0.0) {
        EXPECT_GT(itd * c.azimuth, 0.0) << what;
        EXPECT_GT(ild * c.azimuth, 0.0) << what;
      }
      if (rate == 48000 && (std::fabs(c.azimuth) == 30.0 || std::fabs(c.azimuth) == 110.0)) {
        std::printf("KEMAR %+4.0f deg: ITD %+6.1f us (file %+6.1f), ILD %+5.2f dB (file %+5.2f)\n",
                    c.azimuth, itd * 1e6, itdFile * 1e6, ild, ildFile);
      }
    }
  }
}

// Normalised, the file's front pair is as loud as the built-in front pair of the room chosen, by
// the stated measure computed here on its own; every other loudspeaker keeps the level rule and
// the file's own balance.
TEST(KemarSet, FrontPairMatchesTheBuiltInLevel) {
  if (!testing::HaveKemar()) GTEST_SKIP() << testing::kKemar << " is missing (Debian's libmysofa1)";
  for (std::int32_t mode : {1, 2}) {
    for (std::int32_t rate : {48000, 96000}) {
      ResponseOptions options;
      options.mode = mode;
      options.rate = rate;
      const SpeakerLayout layout = Layout(6);
      const ResponseSet set = LoadResponseFile(testing::kKemar, layout, options);
      options.keepLevel = true;
      const ResponseSet own = LoadResponseFile(testing::kKemar, layout, options);

      ImpulseResponseBank bank;
      ASSERT_TRUE(bank.Load(mode, rate));
      std::vector<float> l(static_cast<std::size_t>(bank.Length()));
      std::vector<float> r(l.size());
      double builtIn = 0.0;
      double file = 0.0;
      for (std::uint32_t pair : {0u, 1u}) {
        ASSERT_TRUE(bank.CopyPair(pair, EarBuffers{l.data(), r.data()}));
        const double g = bank.Gain();
        builtIn += g * g *
                   (testing::DirectBandEnergy(l, rate, kLevelBandLow, kLevelBandHigh) +
                    testing::DirectBandEnergy(r, rate, kLevelBandLow, kLevelBandHigh));
        const double f = set.gains[pair];
        file += f * f *
                (testing::DirectBandEnergy(set.left[pair], rate, kLevelBandLow, kLevelBandHigh) +
                 testing::DirectBandEnergy(set.right[pair], rate, kLevelBandLow, kLevelBandHigh));
      }
      const double differenceDb = 10.0 * std::log10(file / builtIn);
      EXPECT_NEAR(differenceDb, 0.0, 0.05) << "mode " << mode << ", " << rate << " Hz";
      if (rate == 48000) {
        std::printf("mode %d: KEMAR raised by %+.2f dB; front pair %+.3f dB from the built-in\n",
                    mode, set.levelDb, differenceDb);
      }
      const float factor = set.gains[0];
      for (std::int32_t c = 0; c < layout.count; ++c) {
        EXPECT_FLOAT_EQ(set.gains[c], factor * LoudspeakerWeight(layout.channels[c]));
        EXPECT_EQ(set.left[c], own.left[c]);
        EXPECT_EQ(set.right[c], own.right[c]);
        EXPECT_FLOAT_EQ(own.gains[c], LoudspeakerWeight(layout.channels[c]));
      }
      EXPECT_NEAR(set.levelDb, 20.0 * std::log10(factor), 1e-4);
    }
  }
}

// A renderer made from a loaded set renders an impulse on a channel as that channel's responses
// times its gain.
TEST(KemarSet, RendersThroughARendererInEitherForm) {
  if (!testing::HaveKemar()) GTEST_SKIP() << testing::kKemar << " is missing (Debian's libmysofa1)";
  ResponseOptions options;
  const SpeakerLayout layout = Layout(6);
  const ResponseSet set = LoadResponseFile(testing::kKemar, layout, options);
  for (const RenderLatency form : {RenderLatency::kBlock, RenderLatency::kZero}) {
    Owned<Renderer> renderer = set.CreateRenderer(form);
    ASSERT_TRUE(renderer);
    const std::int32_t latency = renderer->Latency();
    const std::int32_t frames = set.length + latency;
    std::vector<float> input(6 * static_cast<std::size_t>(frames), 0.0f);
    input[4] = 1.0f;  // channel 4 (the left surround), frame 0
    std::vector<float> output(2 * static_cast<std::size_t>(frames));
    renderer->Process(input.data(), frames, output.data());
    for (std::int32_t i = 0; i < set.length; ++i) {
      const auto at = 2 * static_cast<std::size_t>(i + latency);
      EXPECT_NEAR(output[at], set.gains[4] * set.left[4][i], 1e-6f);
      EXPECT_NEAR(output[at + 1], set.gains[4] * set.right[4][i], 1e-6f);
    }
  }
}

}  // namespace
}  // namespace earstage
