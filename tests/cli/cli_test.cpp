// The earstage command, run as a program on files made here. Its rendering is checked against the
// library driven directly through CreateVirtualizer and Process in whole blocks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "built_in_impulse_responses.h"
#include "built_in_surround_responses.h"
#include "command_test.h"
#include "direct_convolution.h"
#include "earstage/virtualizer.h"
#include "library_rendering.h"
#include "noise.h"
#include "reference_dft.h"

namespace {

namespace fs = std::filesystem;
using namespace earstage::cli_test;
using earstage::reference::Noise;

constexpr std::int64_t kBlock = 4096;

// The frames libsndfile delivers from a file read to its end, whatever its header claims.
std::int64_t FramesHeld(const fs::path& path, std::vector<float>* samples = nullptr) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return -1;
  }
  std::vector<float> chunk(static_cast<std::size_t>(4096 * info.channels));
  std::int64_t frames = 0;
  for (sf_count_t got; (got = sf_readf_float(file, chunk.data(), 4096)) > 0; frames += got) {
    if (samples != nullptr) {
      samples->insert(samples->end(), chunk.begin(), chunk.begin() + got * info.channels);
    }
  }
  sf_close(file);
  return frames;
}

using earstage::reference::LibraryRender;

std::vector<float> Stereo(std::int64_t frames, std::uint64_t seed, float level = 0.5f) {
  std::vector<float> x = Noise(static_cast<std::size_t>(2 * frames), seed);
  for (float& v : x) v *= level;
  return x;
}

// Index of the first sample where a and b differ, or -1.
std::int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return static_cast<std::int64_t>(std::min(a.size(), b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0) return static_cast<std::int64_t>(i);
  }
  return -1;
}

class Cli : public CommandTest {
 protected:
  Cli() : CommandTest("earstage-cli") {}
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir_ / "locked", fs::perms::owner_all, ignored);
    CommandTest::TearDown();
  }

  // Files in folder other than the captured streams: no output and no temporary file must remain.
  static std::vector<std::string> Entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      if (name != ".stdout" && name != ".stderr") names.push_back(name);
    }
    return names;
  }
};

// --- render: the rendering itself ---

struct RenderCase {
  int rate;
  int mode;
  std::int64_t frames;
  std::int64_t tail;
};

void PrintTo(const RenderCase& c, std::ostream* os) {
  *os << c.rate << " Hz, mode " << c.mode << ", " << c.frames << " frames";
}

class CliRenderMatches : public Cli, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(CliRenderMatches, OutputEqualsTheLibraryWithTheWholeTail) {
  const RenderCase c = GetParam();
  const std::vector<float> input = Stereo(c.frames, 7 + c.rate);
  WriteSound(Path("in.wav"), input, 2, c.rate);
  const Result r =
      Run({"render", "--mode", std::to_string(c.mode), Path("in.wav"), Path("out.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  const Sound out = ReadSound(Path("out.wav"));
  EXPECT_EQ(out.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  EXPECT_EQ(out.rate, c.rate);
  ASSERT_EQ(out.channels, 2);
  ASSERT_EQ(out.frames, c.frames + c.tail);
  const std::vector<float> expected = LibraryRender(input, c.rate, c.mode, c.frames + c.tail);
  EXPECT_EQ(FirstDifference(out.samples, expected), -1);

  // --no-tail keeps the input's length: the same frames, cut.
  ASSERT_EQ(Run({"render", "--no-tail", "--mode", std::to_string(c.mode), Path("in.wav"),
                 Path("short.wav")})
                .status,
            0);
  const Sound cut = ReadSound(Path("short.wav"));
  ASSERT_EQ(cut.frames, c.frames);
  EXPECT_EQ(FirstDifference(cut.samples,
                            std::vector<float>(expected.begin(), expected.begin() + 2 * c.frames)),
            -1);
}

INSTANTIATE_TEST_SUITE_P(
    Rates, CliRenderMatches,
    ::testing::Values(RenderCase{48000, 1, 10000, 4096}, RenderCase{44100, 2, 2 * 4096, 4096},
                      RenderCase{96000, 1, 5000, 8192}, RenderCase{176400, 2, 100, 16384},
                      // The command's threads hand over 65536 frames at a time: an input of
                      // exactly one hand-over, and one over two whose tail runs into a third.
                      RenderCase{48000, 2, 65536, 4096},
                      RenderCase{192000, 1, 2 * 65536 - 1000, 16384}),
    [](const auto& info) {
      return "Rate" + std::to_string(info.param.rate) + "Mode" + std::to_string(info.param.mode);
    });

TEST_F(Cli, MonoIsPlayedOnBothLoudspeakers) {
  const std::int64_t frames = 6000;
  const std::vector<float> mono = Noise(frames, 11);
  WriteSound(Path("mono.wav"), mono, 1, 44100);
  const Result r = Run({"render", Path("mono.wav"), Path("out.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<float> stereo;
  for (float v : mono) stereo.insert(stereo.end(), {v, v});
  const Sound out = ReadSound(Path("out.wav"));
  ASSERT_EQ(out.channels, 2);
  EXPECT_EQ(FirstDifference(out.samples, LibraryRender(stereo, 44100, 1, frames + 4096)), -1);
}

// Goertzel power of one frequency in the left channel.
double PowerAt(const Sound& s, double hz) {
  const double w = 2.0 * M_PI * hz / s.rate;
  double s1 = 0.0;
  double s2 = 0.0;
  for (std::int64_t i = 0; i < s.frames; ++i) {
    const double s0 = s.samples[static_cast<std::size_t>(2 * i)] + 2.0 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  return s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
}

TEST_F(Cli, OtherRatesAreResampled) {
  // A 1 kHz tone at 22050 Hz must come out at 44100 Hz, twice as long, still at 1 kHz.
  const std::int64_t frames = 11025;
  std::vector<float> tone;
  for (std::int64_t i = 0; i < frames; ++i) {
    const float v = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 1000.0 * i / 22050.0));
    tone.insert(tone.end(), {v, v});
  }
  WriteSound(Path("low.wav"), tone, 2, 22050, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Result r = Run({"render", Path("low.wav"), Path("out.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("22050 Hz is not a rendering rate; resampled to 44100 Hz"),
            std::string::npos)
      << r.err;
  const Sound out = ReadSound(Path("out.wav"));
  EXPECT_EQ(out.rate, 44100);
  EXPECT_EQ(out.frames, 2 * frames + 4096);
  EXPECT_GT(PowerAt(out, 1000.0), 100.0 * PowerAt(out, 2000.0));
  EXPECT_GT(PowerAt(out, 1000.0), 100.0 * PowerAt(out, 500.0));

  // --rate chooses the rate instead, here across the families.
  WriteSound(Path("cd.wav"), Stereo(44100, 3), 2, 44100);
  r = Run({"render", "--rate", "48000", Path("cd.wav"), Path("dat.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("resampled to 48000 Hz"), std::string::npos) << r.err;
  const Sound dat = ReadSound(Path("dat.wav"));
  EXPECT_EQ(dat.rate, 48000);
  EXPECT_EQ(dat.frames, 48000 + 4096);
}

// --keep-rate writes an input that had to be resampled back at its own rate, as long as its
// duration and tail say, with the rendering's level.
TEST_F(Cli, KeepRateWritesAtTheInputsRate) {
  std::vector<float> tone;
  for (int i = 0; i < 8000; ++i) {
    const auto v = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 440.0 * i / 8000.0));
    tone.insert(tone.end(), {v, v});
  }
  WriteSound(Path("in.wav"), tone, 2, 8000);
  ASSERT_EQ(Run({"render", Path("in.wav"), Path("wide.wav")}).status, 0);
  Result r = Run({"render", "--keep-rate", Path("in.wav"), Path("kept.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("at 48000 Hz, written at 8000 Hz"), std::string::npos) << r.err;
  const Sound wide = ReadSound(Path("wide.wav"));
  const Sound kept = ReadSound(Path("kept.wav"));
  EXPECT_EQ(wide.rate, 48000);
  EXPECT_EQ(kept.rate, 8000);
  EXPECT_EQ(kept.frames, std::llround((48000 + 4096) / 6.0));
  const double keptLevel = PowerAt(kept, 440.0) / (static_cast<double>(kept.frames) * kept.frames);
  const double wideLevel = PowerAt(wide, 440.0) / (static_cast<double>(wide.frames) * wide.frames);
  EXPECT_NEAR(10.0 * std::log10(keptLevel / wideLevel), 0.0, 0.2);
  ASSERT_EQ(Run({"render", "--keep-rate", "--no-tail", Path("in.wav"), Path("short.wav")}).status,
            0);
  EXPECT_EQ(ReadSound(Path("short.wav")).frames, 8000);
  // An input at a rendering rate is written as it renders.
  WriteSound(Path("cd.wav"), Stereo(3000, 4), 2, 44100);
  ASSERT_EQ(Run({"render", "--keep-rate", Path("cd.wav"), Path("cd-out.wav")}).status, 0);
  EXPECT_EQ(ReadSound(Path("cd-out.wav")).frames, 3000 + 4096);
}

// A FLAC file may store 0 total samples, meaning "unknown"; its rendering must not depend on it.
TEST_F(Cli, AFlacOfUnknownLengthRendersLikeTheIntactFile) {
  const std::int64_t frames = 2 * kBlock;  // ends on a block boundary: --no-tail stops right there
  WriteSound(Path("intact.flac"), Stereo(frames, 31), 2, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  // STREAMINFO follows "fLaC" and its 4-byte block header; after its block and frame sizes
  // (bytes 8 to 17), 64 bits hold the rate, the channels, the sample size and, in the last 36, the
  // total: the low 4 bits of byte 21 and bytes 22 to 25.
  std::string bytes = ReadText(Path("intact.flac"));
  ASSERT_GT(bytes.size(), 26u);
  ASSERT_EQ(bytes.substr(0, 4), "fLaC");
  std::int64_t stored = static_cast<unsigned char>(bytes[21]) & 0x0f;
  for (int i = 22; i < 26; ++i) stored = stored << 8 | static_cast<unsigned char>(bytes[i]);
  ASSERT_EQ(stored, frames) << "the total-samples field is not where it was looked for";
  bytes[21] = static_cast<char>(bytes[21] & 0xf0);
  for (int i = 22; i < 26; ++i) bytes[i] = 0;
  std::ofstream(Path("unknown.flac"), std::ios::binary) << bytes;
  SF_INFO info{};
  SNDFILE* file = sf_open(Path("unknown.flac").c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  sf_close(file);
  EXPECT_NE(info.frames, frames) << "libsndfile should not know the length any more";

  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--no-tail"}, {"--rate", "96000"}, {"--normalize"}}) {
    std::vector<std::string> args = {"render", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> intact = args;
    intact.insert(intact.end(), {Path("intact.flac"), Path("intact.wav")});
    args.insert(args.end(), {Path("unknown.flac"), Path("unknown.wav")});
    const std::string what = options.empty() ? "no options" : options.front();
    Result r = Run(intact);
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    r = Run(args);
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    const Sound expected = ReadSound(Path("intact.wav"));
    const Sound out = ReadSound(Path("unknown.wav"));
    EXPECT_GE(expected.frames, frames) << what;
    EXPECT_EQ(out.frames, expected.frames) << what;
    EXPECT_EQ(FirstDifference(out.samples, expected.samples), -1) << what;
  }
}

// --- render: surround ---

// Loudspeakers of a surround file, and where the built-in responses of each come from: a pair of
// the six-pair tables (0 FL, 1 FR, 2 FC, 3 LFE, 4 and 5 the 5.1 surrounds at +-110 degrees) or
// one of the 7.1 table (0 SL, 1 SR, 2 BL, 3 BR), with the level rule's weight.
struct Speaker {
  int map;       // SF_CHANNEL_MAP_*
  bool table71;  // from the 7.1 table
  int pair;
  double weight;
};

constexpr double kMinus3dB = 0.70710678118654752;
// libsndfile's WAVE masks name the front loudspeakers LEFT, RIGHT and CENTER.
constexpr Speaker kFL{SF_CHANNEL_MAP_LEFT, false, 0, 1.0};
constexpr Speaker kFR{SF_CHANNEL_MAP_RIGHT, false, 1, 1.0};
constexpr Speaker kFC{SF_CHANNEL_MAP_CENTER, false, 2, kMinus3dB};
constexpr Speaker kLFE{SF_CHANNEL_MAP_LFE, false, 3, 1.0};

// The stereo path's output gain at 44100 and 48000 Hz, which the front pair keeps.
constexpr double kSingleRateGain = 1.51;

struct SurroundCase {
  const char* name;
  int rate;
  int mode;
  std::vector<Speaker> speakers;
};

void PrintTo(const SurroundCase& c, std::ostream* os) { *os << c.name; }

// Each ear of a surround rendering, computed without the program: every channel convolved in
// double with its loudspeaker's response for that ear (the table's values / 32767), scaled by the
// output gain and the loudspeaker's weight, and summed.
std::vector<double> DirectSurround(const std::vector<float>& input, const SurroundCase& c, int ear,
                                   std::size_t frames) {
  const std::size_t channels = c.speakers.size();
  const int family = c.rate % 44100 == 0 ? 0 : 1;
  std::vector<double> sum(frames, 0.0);
  for (std::size_t k = 0; k < channels; ++k) {
    const Speaker& s = c.speakers[k];
    const std::int16_t* table =
        s.table71 ? earstage::BuiltInSurroundResponses[c.mode - 1][family][2 * s.pair + ear]
                  : earstage::BuiltInImpulseResponses[c.mode - 1][family][2 * s.pair + ear];
    std::vector<float> h(4096);
    for (int i = 0; i < 4096; ++i) h[static_cast<std::size_t>(i)] = table[i] / 32767.0f;
    std::vector<float> x;
    for (std::size_t j = 0; j < input.size() / channels; ++j) x.push_back(input[j * channels + k]);
    const std::vector<double> y = earstage::reference::DirectConvolution(x, h);
    for (std::size_t j = 0; j < frames && j < y.size(); ++j) {
      sum[j] += kSingleRateGain * s.weight * y[j];
    }
  }
  return sum;
}

class CliSurround : public Cli, public ::testing::WithParamInterface<SurroundCase> {};

// A WAVE_FORMAT_EXTENSIBLE file with its mask: every channel is heard through its loudspeaker's
// responses at its weight, tail included, as a direct convolution says.
TEST_P(CliSurround, EachChannelIsHeardThroughItsLoudspeaker) {
  const SurroundCase c = GetParam();
  const auto channels = static_cast<int>(c.speakers.size());
  constexpr std::int64_t kFrames = 6000;
  std::vector<float> input = Noise(static_cast<std::size_t>(kFrames * channels), 40 + channels);
  for (float& v : input) v *= 0.25f;
  std::vector<int> map;
  for (const Speaker& s : c.speakers) map.push_back(s.map);
  WriteSound(Path("in.wav"), input, channels, c.rate, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT, map);
  const Result r =
      Run({"render", "--mode", std::to_string(c.mode), Path("in.wav"), Path("out.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("(the file's channel map)"), std::string::npos) << r.err;
  const Sound out = ReadSound(Path("out.wav"));
  ASSERT_EQ(out.channels, 2);
  ASSERT_EQ(out.rate, c.rate);
  ASSERT_EQ(out.frames, kFrames + 4096);
  for (int ear = 0; ear < 2; ++ear) {
    const std::vector<double> exact =
        DirectSurround(input, c, ear, static_cast<std::size_t>(out.frames));
    double worst = 0.0;
    double power = 0.0;
    for (std::size_t j = 0; j < exact.size(); ++j) {
      worst =
          std::max(worst, std::abs(out.samples[2 * j + static_cast<std::size_t>(ear)] - exact[j]));
      power += exact[j] * exact[j];
    }
    // The renderer's bound: a few float epsilons per transform pass relative to the RMS, the
    // channels' errors adding. A weight off by 0.1 dB, or a wrong pair, is a thousand times more.
    const double rms = std::sqrt(power / static_cast<double>(exact.size()));
    EXPECT_LT(worst, 4.0 * earstage::reference::kFloatEpsilon * 13.0 * rms * channels)
        << "ear " << ear;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, CliSurround,
    ::testing::Values(
        // 5.1 with its surrounds named as sides: played at +-110 degrees, as with backs.
        SurroundCase{"FiveOneSides",
                     48000,
                     1,
                     {kFL,
                      kFR,
                      kFC,
                      kLFE,
                      {SF_CHANNEL_MAP_SIDE_LEFT, false, 4, kMinus3dB},
                      {SF_CHANNEL_MAP_SIDE_RIGHT, false, 5, kMinus3dB}}},
        SurroundCase{"SevenOne",
                     44100,
                     2,
                     {kFL,
                      kFR,
                      kFC,
                      kLFE,
                      {SF_CHANNEL_MAP_REAR_LEFT, true, 2, kMinus3dB},
                      {SF_CHANNEL_MAP_REAR_RIGHT, true, 3, kMinus3dB},
                      {SF_CHANNEL_MAP_SIDE_LEFT, true, 0, kMinus3dB},
                      {SF_CHANNEL_MAP_SIDE_RIGHT, true, 1, kMinus3dB}}},
        SurroundCase{"ThreeZero", 48000, 2, {kFL, kFR, kFC}}),
    [](const auto& info) { return std::string(info.param.name); });

// Where each file's layout comes from, and the files whose channels cannot all be placed: those
// fail naming the channel, unless --layout says where they go.
TEST_F(Cli, SurroundLayoutsComeFromTheFileItsFormatOrItsCount) {
  const std::vector<float> six = Stereo(3 * 3000, 8);
  const std::vector<float> seven = Noise(7 * 3000, 9);
  const std::vector<float> eight = Stereo(4 * 3000, 10);
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int status;
    const char* message;
  };
  WriteSound(Path("wav6.wav"), six, 6, 48000);
  WriteSound(Path("stereo.wav"), six, 2, 48000);
  WriteSound(Path("flac6.flac"), six, 6, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  // (libvorbisenc leaks its set-up for exactly 6 channels, which the sanitizers report.)
  WriteSound(Path("vorbis8.ogg"), eight, 8, 48000, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  WriteSound(Path("opus6.opus"), six, 6, 48000, SF_FORMAT_OGG | SF_FORMAT_OPUS);
  WriteSound(Path("vorbis3.ogg"), std::vector<float>(six.begin(), six.begin() + 9000), 3, 48000,
             SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  WriteSound(Path("wav7.wav"), seven, 7, 48000);
  WriteSound(Path("flac7.flac"), seven, 7, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  WriteSound(Path("flac8.flac"), eight, 8, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  // libsndfile's default mask for 8 channels is 7.1 "wide": front left and right of centre.
  WriteSound(Path("wide8.wav"), eight, 8, 48000, SF_FORMAT_WAVEX | SF_FORMAT_FLOAT);
  WriteSound(Path("top4.wav"), std::vector<float>(six.begin(), six.begin() + 12000), 4, 48000,
             SF_FORMAT_WAVEX | SF_FORMAT_FLOAT,
             {SF_CHANNEL_MAP_LEFT, SF_CHANNEL_MAP_RIGHT, SF_CHANNEL_MAP_CENTER,
              SF_CHANNEL_MAP_TOP_FRONT_LEFT});
  for (const Case& c : std::vector<Case>{
           {"wav6.wav", {}, 0, "6 channels as FL FR FC LFE BL BR (the conventional order)"},
           {"flac6.flac", {}, 0, "6 channels as FL FR FC LFE BL BR (the FLAC channel order)"},
           {"flac8.flac", {}, 0, "as FL FR FC LFE BL BR SL SR (the FLAC channel order)"},
           {"vorbis8.ogg", {}, 0, "as FL FC FR SL SR BL BR LFE (the Vorbis channel order)"},
           {"opus6.opus", {}, 0, "6 channels as FL FC FR BL BR LFE (the Opus channel order)"},
           {"vorbis3.ogg", {}, 0, "3 channels as FL FC FR (the Vorbis channel order)"},
           {"wav7.wav", {}, 1, "7 channels and no channel map: there is no conventional order"},
           {"flac7.flac", {}, 1, "channel 5 is back centre (BC) in the FLAC channel order"},
           {"wide8.wav",
            {},
            1,
            "channel 7 is front left of centre (FLC) in the file's channel map"},
           {"top4.wav", {}, 1, "channel 4 is top front left (TFL) in the file's channel map"},
           // --layout places what the file cannot, and overrides what it says.
           {"wav7.wav",
            {"--layout", "fl,fr,c,lfe,rl,sl,sr"},
            0,
            "as FL FR FC LFE BL SL SR (--layout)"},
           {"flac7.flac", {"--layout", "FL,FR,FC,LFE,BL,SL,SR"}, 0, "(--layout)"},
           {"wide8.wav", {"--layout", "7.1"}, 0, "as FL FR FC LFE BL BR SL SR (--layout)"},
           {"top4.wav", {"--layout", "quad"}, 0, "4 channels as FL FR BL BR (--layout)"},
           {"wav6.wav", {"--layout", "5.1-side"}, 0, "as FL FR FC LFE SL SR (--layout)"},
           {"wav6.wav", {"--layout", "7.1"}, 1, "6 channels, but --layout names 8"},
           {"stereo.wav", {"--layout", "5.1"}, 1, "2 channels, but --layout names 6"},
           {"wav6.wav", {"--layout", "FL,FR,FC,LFE,BL,FL"}, 2, "--layout names FL twice"},
           {"wav6.wav", {"--layout", "FL,FR,TFL"}, 2, "'TFL' is no loudspeaker"},
       }) {
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {Path(c.name), Path("out.wav")});
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    if (c.status == 0) {
      EXPECT_EQ(ReadSound(Path("out.wav")).channels, 2) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(Path("out.wav"))) << c.name;
    }
    fs::remove(Path("out.wav"));
  }
}

// The order is applied, not only named: in an Ogg Vorbis file the second channel is the centre,
// heard equally by both ears; in a WAV file of the same count it is the front right, louder in the
// right ear.
TEST_F(Cli, TheVorbisOrderPlacesTheSecondChannelInTheCentre) {
  std::vector<float> input(8 * 20000, 0.0f);
  const std::vector<float> noise = Noise(20000, 16);
  for (std::size_t j = 0; j < noise.size(); ++j) input[8 * j + 1] = 0.5f * noise[j];
  WriteSound(Path("in.ogg"), input, 8, 48000, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  WriteSound(Path("in.wav"), input, 8, 48000);
  auto balance = [&](const char* name) {  // right ear over left, in dB
    EXPECT_EQ(Run({"render", Path(name), Path("out.wav")}).status, 0) << name;
    const Sound out = ReadSound(Path("out.wav"));
    double ears[2] = {0.0, 0.0};
    for (std::size_t i = 0; i < out.samples.size(); ++i)
      ears[i % 2] += out.samples[i] * out.samples[i];
    return 10.0 * std::log10(ears[1] / ears[0]);
  };
  EXPECT_NEAR(balance("in.ogg"), 0.0, 1.0);
  EXPECT_GT(balance("in.wav"), 3.0);
}

// Surround files take every option stereo ones do: in a batch beside stereo files (which keep
// their bits), with --no-tail, --normalize and resampling from another rate.
TEST_F(Cli, SurroundRendersInBatchesWithTheStereoOptions) {
  const std::vector<float> stereo = Stereo(5000, 31);
  const std::vector<float> six = Stereo(3 * 7000, 32);
  WriteSound(Path("stereo.wav"), stereo, 2, 48000);
  WriteSound(Path("six.wav"), six, 6, 48000);
  WriteSound(Path("low.wav"), std::vector<float>(six.begin(), six.begin() + 6 * 2205), 6, 22050);
  WriteSound(Path("eight.wav"), Stereo(4 * 3000, 33), 8, 96000);
  // --layout applies in a batch to the inputs with as many channels; the others keep theirs.
  Result r = Run({"render", "--no-tail", "--layout", "5.1-side", "-o", Path("out"),
                  Path("stereo.wav"), Path("six.wav"), Path("low.wav"), Path("eight.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("6 channels as FL FR FC LFE SL SR (--layout)"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("8 channels as FL FR FC LFE BL BR SL SR (the conventional order)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("22050 Hz is not a rendering rate; resampled to 44100 Hz"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(FirstDifference(ReadSound(Path("out/stereo.wav")).samples,
                            LibraryRender(stereo, 48000, 1, 5000)),
            -1);
  const Sound six51 = ReadSound(Path("out/six.wav"));
  EXPECT_EQ(six51.frames, 7000);
  const Sound low = ReadSound(Path("out/low.wav"));
  EXPECT_EQ(low.rate, 44100);
  EXPECT_EQ(low.frames, 4410);
  const Sound eight = ReadSound(Path("out/eight.wav"));
  EXPECT_EQ(eight.rate, 96000);
  EXPECT_EQ(eight.frames, 3000);

  // --normalize: the peak at -1 dBFS, the rendering otherwise the same.
  r = Run({"render", "--normalize", "--no-tail", "--layout", "5.1-side", Path("six.wav"),
           Path("loud.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("peak -1.0 dBFS (normalized"), std::string::npos) << r.err;
  const Sound loud = ReadSound(Path("loud.wav"));
  ASSERT_EQ(loud.samples.size(), six51.samples.size());
  float peak = 0.0f;
  for (float v : loud.samples) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(20.0 * std::log10(peak), -1.0, 0.01);
  float before = 0.0f;
  for (float v : six51.samples) before = std::max(before, std::fabs(v));
  for (std::size_t i = 0; i < loud.samples.size(); i += 997) {
    EXPECT_NEAR(loud.samples[i], six51.samples[i] * (peak / before), 1e-5f) << i;
  }
}

// --- render: damaged inputs ---

// NaN, infinities and samples beyond 65536 in magnitude are no recording's: they render as 0 on
// every path in (resampled, twice for --normalize), and the command says how many and where.
TEST_F(Cli, AbsurdSamplesRenderAsSilenceWithAWarning) {
  const std::int64_t frames = 3 * kBlock;
  std::vector<float> clean = Stereo(frames, 41);
  // The bound itself is a sample like any other.
  clean[2 * 500] = 65536.0f;
  clean[2 * 501 + 1] = -65536.0f;
  std::vector<float> dirty = clean;
  const float inf = std::numeric_limits<float>::infinity();
  // Where the one holds absurd samples the other holds zeros. The first is on the right channel:
  // the position is a frame, not a sample.
  for (const auto& [at, value] : std::vector<std::pair<std::size_t, float>>{
           {2 * 1000 + 1, std::numeric_limits<float>::quiet_NaN()},
           {2 * 1200, inf},
           {2 * 1201 + 1, -inf},
           {2 * 5000, 1e30f},
           {2 * 9000 + 1, -70000.0f},
           {2 * 9001, 65536.01f}}) {
    clean[at] = 0.0f;
    dirty[at] = value;
  }
  WriteSound(Path("clean.wav"), clean, 2, 48000);
  WriteSound(Path("dirty.wav"), dirty, 2, 48000);
  const std::string warning =
      Path("dirty.wav").string() +
      ": 6 samples are NaN, infinite or beyond 65536 in magnitude, the first at frame 1000 "
      "(0.021 s); rendered as silence";

  for (const std::vector<std::string>& options :
       {std::vector<std::string>{}, {"--rate", "96000"}, {"--normalize"}}) {
    const std::string what = options.empty() ? "no options" : options.front();
    std::vector<std::string> args = {"render", "-q"};
    args.insert(args.end(), options.begin(), options.end());
    std::vector<std::string> cleanArgs = args;
    cleanArgs.insert(cleanArgs.end(), {Path("clean.wav"), Path("clean-out.wav")});
    args.insert(args.end(), {Path("dirty.wav"), Path("dirty-out.wav")});
    Result r = Run(cleanArgs);
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    EXPECT_EQ(r.err.find("NaN"), std::string::npos) << what << ": " << r.err;
    r = Run(args);
    ASSERT_EQ(r.status, 0) << what << ": " << r.err;
    const std::size_t found = r.err.find(warning);
    EXPECT_NE(found, std::string::npos) << what << ": " << r.err;
    EXPECT_EQ(r.err.find(warning, found + 1), std::string::npos) << what << ": told once";
    EXPECT_EQ(FirstDifference(ReadSound(Path("dirty-out.wav")).samples,
                              ReadSound(Path("clean-out.wav")).samples),
              -1)
        << what;
  }
}

struct CutCase {
  const char* name;
  const char* extension;
  int format;
  bool declaresLength;  // else an Ogg stream, which only marks its last page
  bool atAPage;         // cut where a page begins, else in the middle of the data
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CliCutShort : public Cli, public ::testing::WithParamInterface<CutCase> {};

// A file cut short renders as far as it goes, with exit status 0 and a warning that names it and
// both lengths; the intact file gets no warning.
TEST_P(CliCutShort, RendersWhatTheFileHoldsAndSaysSo) {
  const CutCase c = GetParam();
  const std::int64_t frames = 96000;
  const fs::path intact = Path(std::string("intact.") + c.extension);
  const fs::path cut = Path(std::string("cut.") + c.extension);
  WriteSound(intact, Stereo(frames, 51), 2, 48000, c.format);
  Result r = Run({"render", intact, Path("intact-out.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("cut short"), std::string::npos) << r.err;

  const std::string bytes = ReadText(intact);
  const std::size_t keep = c.atAPage ? bytes.rfind("OggS") : bytes.size() * 6 / 10;
  ASSERT_NE(keep, std::string::npos);
  std::ofstream(cut, std::ios::binary) << bytes.substr(0, keep);
  std::vector<float> held;
  const std::int64_t heldFrames = FramesHeld(cut, &held);
  ASSERT_GT(heldFrames, 0);
  ASSERT_LT(heldFrames, frames);

  r = Run({"render", cut, Path("cut-out.wav")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string heldText = std::to_string(heldFrames);
  if (c.declaresLength) {
    EXPECT_NE(r.err.find(cut.string() +
                         ": cut short: its header says 96000 frames (0:02.0), the "
                         "file holds " +
                         heldText + " ("),
              std::string::npos)
        << r.err;
  } else {
    EXPECT_NE(r.err.find(cut.string() +
                         ": cut short: the Ogg stream's last page is missing; "
                         "rendered the " +
                         heldText + " frames"),
              std::string::npos)
        << r.err;
  }
  const Sound out = ReadSound(Path("cut-out.wav"));
  EXPECT_EQ(out.frames, heldFrames + 4096);
  EXPECT_EQ(FirstDifference(out.samples, LibraryRender(held, 48000, 1, heldFrames + 4096)), -1);

  // Told once with --normalize, and despite --quiet.
  r = Run({"render", "-q", "--normalize", cut, Path("cut-out.wav")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Formats, CliCutShort,
    ::testing::Values(CutCase{"Wav16", "wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true, false},
                      // libsndfile puts a PEAK chunk before the data of float files.
                      CutCase{"WavFloat", "wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, false},
                      CutCase{"Flac", "flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true, false},
                      CutCase{"Ogg", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, false},
                      CutCase{"OggAtAPage", "ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- render: errors ---

struct ErrorCase {
  const char* name;
  const char* input;   // made by the test unless "missing.wav"
  const char* output;  // relative to the test folder
  int status;
  const char* message;
  bool namesOutput;  // the problem lies with the output, which the message must name
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class CliRenderErrors : public Cli, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(CliRenderErrors, NameTheFileAndLeaveNoPartialOutput) {
  const ErrorCase c = GetParam();
  WriteSound(Path("stereo.wav"), Stereo(1000, 5), 2, 48000);
  WriteSound(Path("nine.wav"), Stereo(4500, 5), 9, 48000);
  std::ofstream(Path("notes.wav")) << "not a sound file\n";
  fs::create_hard_link(Path("stereo.wav"), Path("linked.wav"));
  const std::string before = ReadText(Path("stereo.wav"));
  const auto entriesBefore = Entries(dir_);

  const Result r = Run({"render", Path(c.input), Path(c.output)});
  EXPECT_EQ(r.status, c.status) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  const std::string named = (c.namesOutput ? Path(c.output) : Path(c.input)).string();
  EXPECT_NE(r.err.find(named), std::string::npos)
      << "the message must name " << named << ": " << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(Entries(dir_), entriesBefore) << "nothing is left behind";
  EXPECT_EQ(ReadText(Path("stereo.wav")), before) << "the input is never written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CliRenderErrors,
    ::testing::Values(
        ErrorCase{"Missing", "missing.wav", "out.wav", 1, "no such file", false},
        ErrorCase{"NotAudio", "notes.wav", "out.wav", 1, "not a sound file", false},
        ErrorCase{"NineChannels", "nine.wav", "out.wav", 1, "9 channels; earstage renders 1 to 8",
                  false},
        // Read once for each pass, so a pipe is refused; here it is whatever stdin is, /dev/null.
        ErrorCase{"NotARegularFile", "/dev/stdin", "out.wav", 1, "is not a regular file", false},
        ErrorCase{"SameName", "stereo.wav", "stereo.wav", 1, "is the input file", true},
        ErrorCase{"HardLink", "stereo.wav", "linked.wav", 1, "is the input file", true},
        ErrorCase{"NoFolder", "stereo.wav", "nowhere/out.wav", 1, "cannot create a file in", true},
        ErrorCase{"UnknownFormat", "stereo.wav", "out.xyz", 2, "unknown output format", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Cli, AFolderThatCannotBeWrittenGetsNoFile) {
  WriteSound(Path("in.wav"), Stereo(1000, 5), 2, 48000);
  fs::path folder = Path("locked");
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
  if (access(folder.c_str(), W_OK) == 0) {
    // Root writes anywhere it has permission bits against it; sysfs refuses new files even to root.
    folder = "/sys";
    if (access("/sys", F_OK) != 0 || std::ofstream("/sys/earstage-probe").good()) {
      GTEST_SKIP() << "no folder this user cannot write to";
    }
  }
  const std::string out = (folder / "out.wav").string();
  const Result r = Run({"render", Path("in.wav"), out});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(out + ": cannot create a file in " + folder.string()), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Cli, AReplacedOutputKeepsItsPermissions) {
  WriteSound(Path("in.wav"), Stereo(1000, 5), 2, 48000);
  ASSERT_EQ(Run({"render", Path("in.wav"), Path("out.wav")}).status, 0);
  for (const fs::perms mode :
       {fs::perms::owner_read | fs::perms::owner_write,
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read}) {
    fs::permissions(Path("out.wav"), mode);
    const Result r = Run({"render", "--gain", "-3", Path("in.wav"), Path("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::status(Path("out.wav")).permissions(), mode);
  }
}

TEST_F(Cli, BadOptionsAreUsageErrors) {
  WriteSound(Path("in.wav"), Stereo(1000, 5), 2, 48000);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", Path("in.wav")},
        {"render", "--mode", "3", Path("in.wav"), Path("o.wav")},
        {"render", "--rate", "44101", Path("in.wav"), Path("o.wav")},
        {"render", "--bits", "12", Path("in.wav"), Path("o.wav")},
        {"render", "--gain", "x", Path("in.wav"), Path("o.wav")},
        {"render", "--gain", "1e9", Path("in.wav"), Path("o.wav")},
        {"render", "--gain", "-60.5", Path("in.wav"), Path("o.wav")},
        {"render", "--gain", "3", "--normalize", Path("in.wav"), Path("o.wav")},
        {"render", "--bits", "32f", Path("in.wav"), Path("o.flac")},
        {"render", "--frobnicate", Path("in.wav"), Path("o.wav")}}) {
    const Result r = Run(args);
    EXPECT_EQ(r.status, 2) << args[1] << ": " << r.err;
    EXPECT_NE(r.err.find("see 'earstage help render'"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("o.wav")));
  }
}

// Options as users of other tools type them: bundled and attached short options, "=" values,
// abbreviations, and "--" before names that begin with dashes.
TEST_F(Cli, OptionsParseAsTheyAreTyped) {
  WriteSound(Path("in.wav"), Stereo(1000, 5), 2, 48000);
  struct Case {
    std::vector<std::string> args;  // before the input and output names
    int status;
    const char* message;  // in standard error; "" when nothing is printed
  };
  for (const Case& c : std::vector<Case>{
           {{"-qj2", "-o", Path("dir")}, 0, ""},
           {{"-qj", "2", "-o" + Path("dir2").string()}, 0, ""},
           {{"--gain=-3", "--mo=2"}, 0, "peak"},
           {{"--norm", "--no-t"}, 0, "(normalized, gain"},
           {{"--quiet", "--", "--in.wav"}, 1, "--in.wav: no such file"},
           {{"--no"}, 2, "option --no is ambiguous: --normalize, --no-tail"},
           {{"--nromalize"}, 2, "unknown option --nromalize; did you mean --normalize?"},
           {{"-qx"}, 2, "unknown option -x (in -qx)"},
           {{"--quiet=yes"}, 2, "option --quiet takes no value"},
           {{"-j"}, 2, ""},
       }) {
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Batch renders take the input alone; the rest an input and an output.
    const bool batch = std::any_of(c.args.begin(), c.args.end(),
                                   [](const std::string& a) { return a.rfind("-o", 0) == 0; });
    if (c.args.back() != "--in.wav") args.push_back(Path("in.wav"));
    if (!batch) args.push_back(Path("out.wav"));
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << args[1] << ": " << r.err;
    if (*c.message == '\0' && c.status == 0) {
      EXPECT_EQ(r.err, "") << args[1];
    } else {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << args[1] << ": " << r.err;
    }
  }
  EXPECT_TRUE(fs::exists(Path("dir/in.wav")));
  EXPECT_TRUE(fs::exists(Path("dir2/in.wav")));
}

// --- render: output formats, pipes, tags, dither ---

// The text fields of a file, by SF_STR_* type.
std::map<int, std::string> Strings(const fs::path& path) {
  std::map<int, std::string> strings;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return strings;
  }
  for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type) {
    if (const char* text = sf_get_string(file, type)) strings[type] = text;
  }
  sf_close(file);
  return strings;
}

// --format (-t) chooses the container and the encoding whatever the name says; in a batch it
// renames the outputs, and without it each output keeps its input's container, or becomes WAV
// where that cannot be written.
TEST_F(Cli, FormatChoosesTheContainerAndTheEncoding) {
  const std::vector<float> input = Stereo(3000, 12);
  WriteSound(Path("in.wav"), input, 2, 44100);
  WriteSound(Path("in.voc"), input, 2, 44100, SF_FORMAT_VOC | SF_FORMAT_PCM_16);
  WriteSound(Path("noname"), input, 2, 44100);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, int>> outputs;  // file and format
  };
  for (const Case& c : std::vector<Case>{
           {{"-t", "flac:16", Path("in.wav"), Path("out.dat")},
            {{"out.dat", SF_FORMAT_FLAC | SF_FORMAT_PCM_16}}},
           {{"--format=wav:8", Path("in.wav"), Path("out.wav")},
            {{"out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8}}},
           {{"--type", "aiff", "--bits", "24", Path("in.voc"), Path("out.x")},
            {{"out.x", SF_FORMAT_AIFF | SF_FORMAT_PCM_24}}},
           {{"-qt", "flac", "-o", Path("a"), Path("in.voc")},
            {{"a/in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24}}},
           {{"-o", Path("b"), Path("in.voc"), Path("noname"), Path("in.wav")},
            {{"b/in.voc", SF_FORMAT_VOC | SF_FORMAT_PCM_16},
             {"b/noname.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT},
             {"b/in.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT}}},
       }) {
    std::vector<std::string> args = {"render"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << c.args[0] << ": " << r.err;
    for (const auto& [name, format] : c.outputs) {
      const Sound out = ReadSound(Path(name));
      EXPECT_EQ(out.format, format) << name;
      EXPECT_EQ(out.frames, 3000 + 4096) << name;
    }
  }
  // Two inputs that one type would write to one name are refused before anything is rendered.
  EXPECT_EQ(Run({"render", "-t", "wav", "-o", Path("c"), Path("in.wav"), Path("in.voc")}).status,
            2);
  const Result unknown = Run({"render", "-t", "xyz", Path("in.wav"), Path("out.wav")});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("unknown output format '.xyz'"), std::string::npos) << unknown.err;
  EXPECT_EQ(Run({"render", "-t", "wav:16", "--bits", "24", Path("in.wav"), Path("o.wav")}).status,
            2);

  // --quality sets the lossy encoders' trade: less of it, a smaller file.
  ASSERT_EQ(Run({"render", "--quality", "0", Path("in.wav"), Path("low.ogg")}).status, 0);
  ASSERT_EQ(Run({"render", "--quality", "1", Path("in.wav"), Path("high.ogg")}).status, 0);
  EXPECT_LT(fs::file_size(Path("low.ogg")) * 2, fs::file_size(Path("high.ogg")));
  EXPECT_EQ(Run({"render", "--quality", "0.5", Path("in.wav"), Path("o.wav")}).status, 2);
  EXPECT_EQ(Run({"render", "--quality", "2", Path("in.wav"), Path("o.ogg")}).status, 2);
}

// "-" reads standard input and writes standard output, in the format --format names.
TEST_F(Cli, RendersFromStandardInputToStandardOutput) {
  const std::vector<float> input = Stereo(5000, 13);
  WriteSound(Path("in.flac"), input, 2, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  std::vector<float> decoded;
  FramesHeld(Path("in.flac"), &decoded);
  Result r = Run({"render", "--normalize", "-t", "wav", "-", "-"}, Path("in.flac"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("standard input -> standard output"), std::string::npos) << r.err;
  const Sound piped = ReadSound(Path(".stdout"));
  EXPECT_EQ(piped.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
  ASSERT_EQ(Run({"render", "--normalize", Path("in.flac"), Path("named.wav")}).status, 0);
  EXPECT_EQ(FirstDifference(piped.samples, ReadSound(Path("named.wav")).samples), -1);

  r = Run({"render", "-", Path("out.wav")}, Path("in.flac"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(FirstDifference(ReadSound(Path("out.wav")).samples,
                            LibraryRender(decoded, 48000, 1, 5000 + 4096)),
            -1);
  r = Run({"render", Path("in.flac"), "-"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("give --format (-t)"), std::string::npos) << r.err;
  EXPECT_EQ(Run({"render", "-o", Path("d"), "-"}, Path("in.flac")).status, 2);
  EXPECT_TRUE(Entries(dir_).size() == 3u) << "no temporary copy is left";
}

// The input's tags reach the output, in every container that holds them, batch renders too.
TEST_F(Cli, TagsAreCopied) {
  const std::map<int, std::string> tags = {
      {SF_STR_TITLE, "Title of it"}, {SF_STR_ARTIST, "The Artist"},    {SF_STR_ALBUM, "An Album"},
      {SF_STR_DATE, "1999"},         {SF_STR_COMMENT, "a comment"},    {SF_STR_TRACKNUMBER, "7"},
      {SF_STR_GENRE, "Genre"},       {SF_STR_COPYRIGHT, "(c) someone"}};
  {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 44100;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(Path("tagged.flac").c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    for (const auto& [type, text] : tags) sf_set_string(file, type, text.c_str());
    const std::vector<float> x = Stereo(2000, 14);
    sf_writef_float(file, x.data(), 2000);
    sf_close(file);
  }
  ASSERT_EQ(Run({"render", Path("tagged.flac"), Path("out.ogg")}).status, 0);
  ASSERT_EQ(Run({"render", "-q", "-o", Path("album"), Path("tagged.flac")}).status, 0);
  for (const char* name : {"out.ogg", "album/tagged.flac"}) {
    std::map<int, std::string> got = Strings(Path(name));
    EXPECT_EQ(got[SF_STR_SOFTWARE].rfind("earstage ", 0), 0u) << name;
    got.erase(SF_STR_SOFTWARE);
    EXPECT_EQ(got, tags) << name;
  }
  // WAV's INFO chunk holds some of them; those it holds arrive.
  ASSERT_EQ(Run({"render", Path("tagged.flac"), Path("out.wav")}).status, 0);
  const std::map<int, std::string> wav = Strings(Path("out.wav"));
  for (int type : {SF_STR_TITLE, SF_STR_ARTIST, SF_STR_COMMENT}) {
    EXPECT_EQ(wav.count(type) ? wav.at(type) : "", tags.at(type)) << type;
  }
}

// 16- and 8-bit output is dithered (TPDF) unless --no-dither: against the float rendering, the
// error of a dithered file has zero mean, the variance of rounding plus a triangular variable of
// two steps (1/12 + 1/6 = 1/4 step^2), the same for quiet and loud samples, and stays within 1.5
// steps; without dither it is rounding, within half a step. The dither is seeded: the same input
// gives the same file.
TEST_F(Cli, SixteenAndEightBitOutputIsDithered) {
  const std::vector<float> input = Stereo(60000, 15, 0.2f);
  WriteSound(Path("in.wav"), input, 2, 48000);
  ASSERT_EQ(Run({"render", "--no-tail", Path("in.wav"), Path("float.wav")}).status, 0);
  const Sound exact = ReadSound(Path("float.wav"));
  struct Case {
    const char* bits;
    bool dither;
  };
  for (const Case& c : {Case{"16", true}, Case{"16", false}, Case{"8", true}, Case{"8", false}}) {
    std::vector<std::string> args = {"render", "--no-tail", "--bits", c.bits};
    if (!c.dither) args.push_back("--no-dither");
    args.insert(args.end(), {Path("in.wav"), Path("q.wav")});
    ASSERT_EQ(Run(args).status, 0);
    const Sound q = ReadSound(Path("q.wav"));
    ASSERT_EQ(q.samples.size(), exact.samples.size());
    const double step = std::ldexp(1.0, -(std::atoi(c.bits) - 1));
    double sum = 0.0;
    double worst = 0.0;
    double squares[2] = {0.0, 0.0};  // quiet and loud samples
    double counts[2] = {0.0, 0.0};
    for (std::size_t i = 0; i < q.samples.size(); ++i) {
      const double e = (q.samples[i] - static_cast<double>(exact.samples[i])) / step;
      const int loud = std::fabs(exact.samples[i]) > 0.05 ? 1 : 0;
      sum += e;
      worst = std::max(worst, std::fabs(e));
      squares[loud] += e * e;
      counts[loud] += 1.0;
    }
    const double n = static_cast<double>(q.samples.size());
    EXPECT_LT(std::fabs(sum / n), 0.01) << c.bits << " bits, dither " << c.dither;
    const double expected = c.dither ? 0.25 : 1.0 / 12.0;
    for (int loud : {0, 1}) {
      ASSERT_GT(counts[loud], 10000.0);
      EXPECT_NEAR(squares[loud] / counts[loud], expected, 0.1 * expected)
          << c.bits << " bits, dither " << c.dither << (loud ? ", loud" : ", quiet");
    }
    EXPECT_LE(worst, c.dither ? 1.5 : 0.5 + 1e-6) << c.bits << " bits, dither " << c.dither;
    if (c.dither) {
      ASSERT_EQ(
          Run({"render", "--no-tail", "--bits", c.bits, Path("in.wav"), Path("again.wav")}).status,
          0);
      EXPECT_EQ(ReadText(Path("again.wav")), ReadText(Path("q.wav"))) << c.bits;
    }
  }
}

// --- render: levels ---

TEST_F(Cli, ClippingIsCountedAndAFixSuggested) {
  // Full-scale square waves, the same on both channels: far above full scale once rendered.
  std::vector<float> loud;
  for (int i = 0; i < 20000; ++i) {
    const float v = (i / 50) % 2 == 0 ? 1.0f : -1.0f;
    loud.insert(loud.end(), {v, v});
  }
  WriteSound(Path("loud.wav"), loud, 2, 48000);
  Result r = Run({"render", "--bits", "16", Path("loud.wav"), Path("out.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("samples clipped at 16 bits"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--gain -"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--normalize"), std::string::npos) << r.err;
  EXPECT_EQ(ReadSound(Path("out.wav")).format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  // The warning survives --quiet: nothing is clipped silently.
  r = Run({"render", "-q", "--bits", "16", Path("loud.wav"), Path("out.wav")});
  EXPECT_NE(r.err.find("clipped"), std::string::npos) << r.err;

  // Float output keeps the peak; --normalize brings it to -1 dBFS without clipping.
  r = Run({"render", "--normalize", "--bits", "16", Path("loud.wav"), Path("norm.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("clipped"), std::string::npos) << r.err;
  const Sound norm = ReadSound(Path("norm.wav"));
  float peak = 0.0f;
  for (float v : norm.samples) peak = std::max(peak, std::fabs(v));
  EXPECT_NEAR(20.0 * std::log10(peak), -1.0, 0.01);
}

TEST_F(Cli, GainScalesTheRendering) {
  const std::vector<float> input = Stereo(3000, 9);
  WriteSound(Path("in.wav"), input, 2, 48000);
  ASSERT_EQ(Run({"render", "--gain", "-6", Path("in.wav"), Path("out.wav")}).status, 0);
  const std::vector<float> plain = LibraryRender(input, 48000, 1, 3000 + 4096);
  const Sound out = ReadSound(Path("out.wav"));
  const float factor = static_cast<float>(std::pow(10.0, -6.0 / 20.0));
  ASSERT_EQ(out.samples.size(), plain.size());
  for (std::size_t i = 0; i < plain.size(); ++i) ASSERT_EQ(out.samples[i], plain[i] * factor) << i;
}

// At 1e9 every sample was infinite; --gain takes what a level can sensibly change by.
TEST_F(Cli, GainIsLimitedToSixtyDecibelsEitherWay) {
  WriteSound(Path("in.wav"), Stereo(1000, 5), 2, 48000);
  Result r = Run({"render", "--gain", "61", Path("in.wav"), Path("o.wav")});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("--gain must be between -60 and 60 dB, not 61"), std::string::npos) << r.err;
  for (const char* gain : {"60", "-60"}) {
    r = Run({"render", "-q", "--gain", gain, Path("in.wav"), Path("o.wav")});
    EXPECT_EQ(r.status, 0) << gain << ": " << r.err;
  }
}

struct HintCase {
  const char* name;
  const char* output;
  std::vector<std::string> options;
  float level;            // of the square wave rendered
  const char* beyond;     // how the warning says the samples were beyond full scale
  bool symmetric;         // beyond is |x| > 1 (float, lossy), so a tenth of a dB more must clip
  bool gainFixes = true;  // else only --normalize lies within reach
};

void PrintTo(const HintCase& c, std::ostream* os) { *os << c.name; }

class CliClippingHint : public Cli, public ::testing::WithParamInterface<HintCase> {};

// Every output counts the samples beyond its full scale and names the --gain to use instead,
// whatever --gain was given: with it the render does not clip, a tenth of a dB more would.
TEST_P(CliClippingHint, NamesTheGainThatAvoidsClipping) {
  const HintCase c = GetParam();
  std::vector<float> loud;
  for (int i = 0; i < 20000; ++i) {
    const float v = (i / 50) % 2 == 0 ? c.level : -c.level;
    loud.insert(loud.end(), {v, v});
  }
  WriteSound(Path("loud.wav"), loud, 2, 48000);
  auto render = [&](const std::string& gain) {
    std::vector<std::string> args = {"render", "-q"};
    for (std::size_t i = 0; i < c.options.size(); ++i) {
      if (!gain.empty() && c.options[i] == "--gain") {
        ++i;  // replaced
      } else {
        args.push_back(c.options[i]);
      }
    }
    if (!gain.empty()) args.insert(args.end(), {"--gain", gain});
    args.insert(args.end(), {Path("loud.wav"), Path(c.output)});
    return Run(args);
  };
  Result r = render("");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string prefix = Path(c.output).string() + ": ";
  ASSERT_EQ(r.err.rfind("earstage: warning: " + prefix, 0), 0u) << r.err;
  EXPECT_NE(r.err.find(std::string(" samples ") + c.beyond + " (peak +"), std::string::npos)
      << r.err;
  if (!c.gainFixes) {
    EXPECT_NE(r.err.find("; use --normalize to avoid clipping\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("--gain"), std::string::npos) << r.err;
    EXPECT_EQ(render("60").err.find("--gain"), std::string::npos) << "nor after a --gain";
    return;
  }
  const std::string use = "; use --gain ";
  const std::size_t at = r.err.find(use);
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::size_t end = r.err.find(' ', at + use.size());
  const std::string gain = r.err.substr(at + use.size(), end - at - use.size());
  EXPECT_EQ(r.err.substr(end), " to avoid clipping, or --normalize\n") << r.err;

  r = render(gain);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "") << "--gain " << gain;
  if (c.symmetric) {
    char more[32];
    std::snprintf(more, sizeof more, "%.1f", std::stod(gain) + 0.1);
    r = render(more);
    EXPECT_NE(r.err.find("to avoid clipping"), std::string::npos) << "--gain " << more;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, CliClippingHint,
    ::testing::Values(
        HintCase{"Pcm16", "out.wav", {"--bits", "16"}, 1.0f, "clipped at 16 bits", false},
        HintCase{"Pcm24AfterAGain",
                 "out.wav",
                 {"--bits", "24", "--gain", "9.5"},
                 0.25f,
                 "clipped at 24 bits",
                 false},
        HintCase{"Float", "out.wav", {}, 1.0f, "above 0 dBFS", true},
        HintCase{"FloatAfterAGain", "out.caf", {"--gain", "-1.5"}, 1.0f, "above 0 dBFS", true},
        HintCase{"Flac", "out.flac", {"--gain", "20"}, 0.1f, "clipped at 24 bits", false},
        HintCase{"Ogg", "out.ogg", {}, 1.0f, "above 0 dBFS", true},
        HintCase{"Mp3", "out.mp3", {"--gain", "3"}, 1.0f, "above 0 dBFS", true},
        // Beyond what --gain may lower it by.
        HintCase{"OnlyNormalize",
                 "out.wav",
                 {"--bits", "16"},
                 60000.0f,
                 "clipped at 16 bits",
                 false,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

// --- render: many files ---

TEST_F(Cli, ABatchRendersEveryGoodFileDespiteABadOne) {
  const std::vector<float> a = Stereo(5000, 1);
  const std::vector<float> c = Stereo(9000, 3);
  WriteSound(Path("a.wav"), a, 2, 48000);
  std::ofstream(Path("b.wav")) << "RIFF but not really";
  WriteSound(Path("c.wav"), c, 2, 44100);
  const Result r = Run(
      {"render", "-o", Path("out"), "--jobs", "2", Path("a.wav"), Path("b.wav"), Path("c.wav")});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find(Path("b.wav").string() + ": not a sound file"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 of 3 files failed"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(Path("out/b.wav")));
  EXPECT_EQ(Entries(Path("out")).size(), 2u);
  EXPECT_EQ(FirstDifference(ReadSound(Path("out/a.wav")).samples,
                            LibraryRender(a, 48000, 1, 5000 + 4096)),
            -1);
  EXPECT_EQ(FirstDifference(ReadSound(Path("out/c.wav")).samples,
                            LibraryRender(c, 44100, 1, 9000 + 4096)),
            -1);

  // All good: exit status 0.
  EXPECT_EQ(Run({"render", "-q", "-o", Path("out2"), Path("a.wav"), Path("c.wav")}).status, 0);
}

TEST_F(Cli, OutputFoldersAreCreatedWithTheirParents) {
  WriteSound(Path("in.wav"), Stereo(1000, 5), 2, 48000);
  Result r = Run({"render", "-q", "-o", Path("renders/new/deep"), Path("in.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::is_regular_file(Path("renders/new/deep/in.wav")));
  r = Run({"ir", "export", "-q", "--rate", "48000", Path("renders/ir/mode1/")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Entries(Path("renders/ir/mode1")).size(), 19u);

  // A file in the way is not a folder.
  std::ofstream(Path("plain")) << "a file\n";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"render", "-o", Path("plain/sub"), Path("in.wav")},
        {"ir", "export", "--rate", "48000", Path("plain/sub")}}) {
    r = Run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_NE(r.err.find(Path("plain/sub").string() + ": cannot create the folder"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

// --- render: interrupts ---

// A square wave of seconds at rate, as 16-bit WAV: rendered twice (--normalize), one of 20 s at
// 192 kHz takes long enough to be caught while it runs.
void WriteLongInput(const fs::path& path, int rate, int seconds) {
  std::vector<float> input(2 * static_cast<std::size_t>(rate) * static_cast<std::size_t>(seconds));
  for (std::size_t i = 0; i < input.size(); ++i) input[i] = (i / 64) % 2 == 0 ? 0.25f : -0.25f;
  WriteSound(path, input, 2, rate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

class CliLongRender : public Cli {
 protected:
  // Starts rendering long.wav into out/ and returns once the temporary file is there.
  pid_t StartLongRender() {
    WriteLongInput(Path("long.wav"), 192000, 20);
    fs::create_directory(Path("out"));
    const pid_t pid = Start({"render", "--normalize", Path("long.wav"), Path("out/long.wav")});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Entries(Path("out")).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(Entries(Path("out")).empty()) << "the render never started";
    return pid;
  }
};

class CliInterrupt : public CliLongRender, public ::testing::WithParamInterface<int> {};

// A closed terminal (SIGHUP) and a reader of standard error that has gone (SIGPIPE) stop the
// render as an interrupt does.
TEST_P(CliInterrupt, RemovesThePartialOutput) {
  const int signal = GetParam();
  const pid_t pid = StartLongRender();
  kill(pid, signal);
  const Result r = Wait(pid);
  EXPECT_EQ(r.status, 128 + signal) << r.err;
  EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
  EXPECT_TRUE(Entries(Path("out")).empty()) << "no partial or temporary file remains";
}

INSTANTIATE_TEST_SUITE_P(Signals, CliInterrupt, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE),
                         [](const auto& info) {
                           switch (info.param) {
                             case SIGINT:
                               return "Sigint";
                             case SIGTERM:
                               return "Sigterm";
                             case SIGHUP:
                               return "Sighup";
                             default:
                               return "Sigpipe";
                           }
                         });

// Under nohup a hang-up is ignored, and stays so: the render finishes.
TEST_F(CliLongRender, AnIgnoredHangupLetsTheRenderFinish) {
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGHUP, &ignore, &previous);
  const pid_t pid = StartLongRender();  // the program inherits the disposition
  sigaction(SIGHUP, &previous, nullptr);
  kill(pid, SIGHUP);
  const Result r = Wait(pid);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Entries(Path("out")), std::vector<std::string>{"long.wav"});
}

// Standard error into a reader that has gone (`2>&1 | head -1`): the first message raises
// SIGPIPE, where there is nowhere to say anything, and the job still running is cleaned up. The
// short file is rendered and told of while the long one, whose set-up at 48 kHz is quicker, runs.
TEST_F(Cli, AReaderOfStandardErrorThatHasGoneStopsTheRenderCleanly) {
  WriteLongInput(Path("long.wav"), 48000, 100);
  WriteLongInput(Path("short.wav"), 192000, 1);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  close(ends[0]);
  const pid_t pid = Start(
      {"render", "--normalize", "-j", "2", "-o", Path("out"), Path("long.wav"), Path("short.wav")},
      "", ends[1]);
  close(ends[1]);
  const Result r = Wait(pid);
  EXPECT_EQ(r.status, 128 + SIGPIPE);
  EXPECT_EQ(Entries(Path("out")), std::vector<std::string>{"short.wav"})
      << "the finished file stays; no partial or temporary file remains";
}

// On a terminal the bar is drawn while the render runs and wiped before the summary line, which
// nothing follows: no bar is drawn again under it.
TEST_F(Cli, TheProgressBarIsGoneBeforeTheSummary) {
  WriteLongInput(Path("in.wav"), 192000, 20);
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  const int screen = open(ptsname(terminal), O_RDWR | O_NOCTTY);
  ASSERT_GE(screen, 0);
  const pid_t pid = Start({"render", "--normalize", Path("in.wav"), Path("out.wav")}, "", screen);
  close(screen);
  // Read while it runs: a full terminal would stop it.
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = read(terminal, chunk, sizeof chunk)) > 0;) text.append(chunk, got);
  close(terminal);
  EXPECT_EQ(Wait(pid).status, 0);
  const std::size_t summary = text.find(" -> ");
  ASSERT_NE(summary, std::string::npos) << text;
  EXPECT_NE(text.rfind("% in.wav", summary), std::string::npos) << "a bar was drawn: " << text;
  const std::string after = text.substr(summary);
  EXPECT_EQ(after.find('#'), std::string::npos) << after;
  EXPECT_EQ(after.find('['), std::string::npos) << after;
}

// --- ir export ---

TEST_F(Cli, IrExportGivesBackTheBuiltInTables) {
  static const char* const kPositions[6] = {"front-left",    "front-right",   "center",
                                            "low-frequency", "surround-left", "surround-right"};
  for (int mode : {1, 2}) {
    for (int family : {0, 1}) {
      const int rate = family == 0 ? 44100 : 48000;
      const fs::path folder = Path("ir" + std::to_string(mode) + std::to_string(rate));
      const Result r = Run(
          {"ir", "export", "--mode", std::to_string(mode), "--rate", std::to_string(rate), folder});
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("without the output gain"), std::string::npos) << r.err;
      EXPECT_EQ(Entries(folder).size(), 19u);
      for (int pair = 0; pair < 6; ++pair) {
        const Sound both = ReadSound(folder / (std::string(kPositions[pair]) + ".wav"));
        ASSERT_EQ(both.channels, 2);
        for (int ear = 0; ear < 2; ++ear) {
          const fs::path name = folder / (std::string(kPositions[pair]) +
                                          (ear == 0 ? "_left-ear.wav" : "_right-ear.wav"));
          const Sound s = ReadSound(name);
          ASSERT_EQ(s.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT) << name;
          ASSERT_EQ(s.channels, 1);
          ASSERT_EQ(s.rate, rate);
          ASSERT_EQ(s.frames, 4096) << name;
          const std::int16_t* table =
              earstage::BuiltInImpulseResponses[mode - 1][family][2 * pair + ear];
          for (int i = 0; i < 4096; ++i) {
            ASSERT_EQ(std::lround(s.samples[static_cast<std::size_t>(i)] * 32767.0), table[i])
                << name << " sample " << i;
            ASSERT_EQ(both.samples[static_cast<std::size_t>(2 * i + ear)],
                      s.samples[static_cast<std::size_t>(i)]);
          }
        }
      }
    }
  }
}

// PipeWire's filter-chain example for HeSuVi presets (sink-virtual-surround-7.1-hesuvi) reads
// one channel of the 14-channel file in each of its convolvers: this is its table, convolver by
// convolver. Its LFE convolvers read the centre's channels, 6 and 13.
struct HesuviConvolver {
  const char* name;
  int channel;
  const char* input;  // the loudspeaker it convolves
  int ear;            // 0 left (to mixL), 1 right (to mixR)
};
constexpr HesuviConvolver kHesuviConvolvers[] = {
    {"convFL_L", 0, "FL", 0},  {"convFL_R", 1, "FL", 1},  {"convSL_L", 2, "SL", 0},
    {"convSL_R", 3, "SL", 1},  {"convRL_L", 4, "RL", 0},  {"convRL_R", 5, "RL", 1},
    {"convFC_L", 6, "FC", 0},  {"convFR_R", 7, "FR", 1},  {"convFR_L", 8, "FR", 0},
    {"convSR_R", 9, "SR", 1},  {"convSR_L", 10, "SR", 0}, {"convRR_R", 11, "RR", 1},
    {"convRR_L", 12, "RR", 0}, {"convFC_R", 13, "FC", 1},
};

// The exported preset gives each of those convolvers the built-in array of its loudspeaker and
// ear: the fronts and centre from the six pairs, the sides (+-90) and backs (+-140) from the 7.1
// table.
TEST_F(Cli, IrExportWritesTheRoomAsAHesuviPreset) {
  struct Source {
    const char* input;
    bool table71;
    int pair;
  };
  constexpr Source kSources[] = {{"FL", false, 0}, {"FR", false, 1}, {"FC", false, 2},
                                 {"SL", true, 0},  {"SR", true, 1},  {"RL", true, 2},
                                 {"RR", true, 3}};
  for (int mode : {1, 2}) {
    for (int family : {0, 1}) {
      const int rate = family == 0 ? 44100 : 48000;
      const fs::path folder = Path("ir" + std::to_string(mode) + std::to_string(rate));
      ASSERT_EQ(Run({"ir", "export", "-q", "--mode", std::to_string(mode), "--rate",
                     std::to_string(rate), folder})
                    .status,
                0);
      const Sound preset = ReadSound(folder / "hesuvi.wav");
      ASSERT_EQ(preset.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
      ASSERT_EQ(preset.channels, 14);
      ASSERT_EQ(preset.rate, rate);
      ASSERT_EQ(preset.frames, 4096);
      bool read[14] = {};
      for (const HesuviConvolver& convolver : kHesuviConvolvers) {
        read[convolver.channel] = true;
        const Source* source = nullptr;
        for (const Source& s : kSources) {
          if (std::strcmp(s.input, convolver.input) == 0) source = &s;
        }
        ASSERT_NE(source, nullptr) << convolver.name;
        const std::int16_t* table =
            source->table71 ? earstage::BuiltInSurroundResponses[mode - 1][family]
                                                                [2 * source->pair + convolver.ear]
                            : earstage::BuiltInImpulseResponses[mode - 1][family]
                                                               [2 * source->pair + convolver.ear];
        for (int i = 0; i < 4096; ++i) {
          ASSERT_EQ(
              std::lround(preset.samples[static_cast<std::size_t>(14 * i + convolver.channel)] *
                          32767.0),
              table[i])
              << convolver.name << " (channel " << convolver.channel << ") sample " << i;
        }
      }
      EXPECT_EQ(std::count(std::begin(read), std::end(read), true), 14) << "every channel is read";
    }
  }
}

TEST_F(Cli, IrExportAtTheDoubleRateHolds8192Samples) {
  const Result r = Run({"ir", "export", "--rate", "96000", Path("ir")});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const auto& entry : fs::directory_iterator(Path("ir"))) {
    const Sound s = ReadSound(entry.path());
    EXPECT_EQ(s.rate, 96000);
    EXPECT_EQ(s.frames, 8192) << entry.path();
  }
  EXPECT_EQ(Run({"ir", "export", "--rate", "22050", Path("ir2")}).status, 2);
  EXPECT_EQ(Run({"ir", "export", "--rate", "48000"}).status, 2);
  EXPECT_FALSE(fs::exists(Path("ir2")));
}

// --- check, stream, help ---

TEST_F(Cli, CheckAnswersWithTheLibrarysExitStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  for (const Case& c : std::vector<Case>{{{"44100", "2", "1"}, 0},
                                         {{"192000", "2", "2"}, 0},
                                         {{"44101", "2", "1"}, 1},
                                         {{"22050", "2", "1"}, 1},
                                         {{"48000", "1", "1"}, 1},
                                         {{"48000", "6", "1"}, 1},
                                         {{"48000", "2", "3"}, 1},
                                         {{"48000", "2", "-1"}, 1},
                                         {{"abc", "2", "1"}, 2},
                                         {{"48000", "2"}, 2}}) {
    std::vector<std::string> args = {"check"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = Run(args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.out << r.err;
    if (c.status != 2) {
      EXPECT_NE(r.out.find(c.status == 0 ? "= 1: supported" : "= 0: not supported"),
                std::string::npos)
          << r.out;
    }
  }
}

TEST_F(Cli, StreamOutputEqualsTheLibrary) {
  const std::int64_t frames = 7000;
  const std::vector<float> input = Stereo(frames, 21);
  {
    std::ofstream raw(Path("in.raw"), std::ios::binary);
    raw.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size() * sizeof(float)));
  }
  Result r = Run({"stream", "--rate", "96000", "--mode", "2"}, Path("in.raw"));
  ASSERT_EQ(r.status, 0) << r.err;
  const std::int64_t total = frames + 8192;
  ASSERT_EQ(r.out.size(), static_cast<std::size_t>(total) * 2 * sizeof(float));
  std::vector<float> out(static_cast<std::size_t>(2 * total));
  std::memcpy(out.data(), r.out.data(), r.out.size());
  EXPECT_EQ(FirstDifference(out, LibraryRender(input, 96000, 2, total)), -1);

  // Input that ends inside a frame: the whole frames are still rendered, and the status says so.
  std::ofstream(Path("in.raw"), std::ios::app | std::ios::binary) << "abc";
  r = Run({"stream", "--rate", "96000", "--mode", "2"}, Path("in.raw"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("ended inside a frame"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.size(), static_cast<std::size_t>(total) * 2 * sizeof(float));

  EXPECT_EQ(Run({"stream"}, Path("in.raw")).status, 2);
  EXPECT_EQ(Run({"stream", "--rate", "22050"}, Path("in.raw")).status, 2);
}

// --low-latency renders every read at once: the same length and, within rounding, the same
// samples as the block form's stream, whose output already starts with the input's first frame.
// The bound: four epsilons per pass of an 8192-point transform per channel, relative to the RMS,
// for each of the two forms.
TEST_F(Cli, LowLatencyStreamIsTheStreamWithoutItsDelay) {
  const std::int64_t frames = 9000;
  const std::vector<float> input = Stereo(frames, 22);
  {
    std::ofstream raw(Path("in.raw"), std::ios::binary);
    raw.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size() * sizeof(float)));
  }
  const Result block = Run({"stream", "--rate", "44100", "--mode", "2"}, Path("in.raw"));
  const Result live =
      Run({"stream", "--low-latency", "--rate", "44100", "--mode", "2"}, Path("in.raw"));
  ASSERT_EQ(block.status, 0) << block.err;
  ASSERT_EQ(live.status, 0) << live.err;
  ASSERT_EQ(live.out.size(), block.out.size());
  std::vector<float> a(block.out.size() / sizeof(float)), b(a.size());
  std::memcpy(a.data(), block.out.data(), block.out.size());
  std::memcpy(b.data(), live.out.data(), live.out.size());
  double worst = 0.0, energy = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    worst = std::max(worst, std::abs(static_cast<double>(a[i]) - b[i]));
    energy += static_cast<double>(a[i]) * a[i];
  }
  const double rms = std::sqrt(energy / static_cast<double>(a.size()));
  EXPECT_GT(rms, 0.01);
  EXPECT_LT(worst, 2.0 * 4.0 * 1.1920929e-7 * 13.0 * 2.0 * rms);

  std::ofstream(Path("in.raw"), std::ios::app | std::ios::binary) << "abc";
  const Result cut = Run({"stream", "--low-latency", "--rate", "44100"}, Path("in.raw"));
  EXPECT_EQ(cut.status, 1);
  EXPECT_NE(cut.err.find("ended inside a frame"), std::string::npos) << cut.err;
  EXPECT_EQ(cut.out.size(), block.out.size());
}

TEST_F(Cli, EveryCommandHasHelp) {
  for (const std::vector<std::string>& command : {std::vector<std::string>{"render"},
                                                  {"stream"},
                                                  {"ir", "export"},
                                                  {"formats"},
                                                  {"check"},
                                                  {"help"}}) {
    std::vector<std::string> args = command;
    args.push_back("--help");
    const Result r = Run(args);
    EXPECT_EQ(r.status, 0) << command[0];
    for (const char* part : {"usage: earstage", "Options:", "Example", "Exit status"}) {
      EXPECT_NE(r.out.find(part), std::string::npos) << command[0] << " lacks " << part;
    }
    EXPECT_EQ(Run({"help", command[0]}).out, r.out);
    args.back() = "--he";
    EXPECT_EQ(Run(args).out, r.out) << "an abbreviation, as of any option";
  }
  const Result all = Run({"--help"});
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("Exit status"), std::string::npos);
  EXPECT_EQ(Run({"--version"}).out.rfind("earstage ", 0), 0u);
  EXPECT_EQ(Run({}).status, 2);
  EXPECT_EQ(Run({"frobnicate"}).status, 2);
  EXPECT_EQ(Run({"help", "frobnicate"}).status, 2);
  EXPECT_EQ(Run({"formats"}).status, 0);
  EXPECT_EQ(Run({"help", "render", "stream"}).status, 2);
}

// Each manual page is its command's help: every line of the help is in it, roff reads it without
// a warning, and the pages the build wrote are the ones the command prints.
TEST_F(Cli, ManualPagesAreTheHelpTexts) {
  const bool groff = fs::exists("/usr/bin/groff");
  for (const auto& [command, page] :
       std::vector<std::pair<std::string, std::string>>{{"", "earstage"},
                                                        {"render", "earstage-render"},
                                                        {"stream", "earstage-stream"},
                                                        {"ir", "earstage-ir"},
                                                        {"formats", "earstage-formats"},
                                                        {"check", "earstage-check"},
                                                        {"help", "earstage-help"}}) {
    const std::string help = Run({"help", command}).out;
    const Result r = Run(command.empty() ? std::vector<std::string>{"help", "--man"}
                                         : std::vector<std::string>{"help", "--man", command});
    ASSERT_EQ(r.status, 0) << command << r.err;
    std::string title = page;
    std::transform(title.begin(), title.end(), title.begin(), ::toupper);
    EXPECT_NE(r.out.find("\n.TH " + title + " 1 "), std::string::npos) << page;
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
      // As roff spells it: minus signs escaped, the usage without its label, indentation dropped.
      std::string text = line.substr(line.find_first_not_of(' ') == std::string::npos
                                         ? line.size()
                                         : line.find_first_not_of(' '));
      if (text.rfind("usage: ", 0) == 0) text = text.substr(7);
      if (text.rfind("Exit status: ", 0) == 0) text = text.substr(13);
      if (text.empty() || text.back() == ':') continue;
      std::string escaped;
      for (char c : text) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_NE(r.out.find(escaped), std::string::npos) << page << " lacks: " << line;
    }
    const fs::path built = fs::path(EARSTAGE_MAN_DIR) / (page + ".1");
    EXPECT_EQ(ReadText(built), r.out) << built;
    if (groff) {
      const std::string check = "groff -man -ww -z '" + built.string() + "' 2>&1";
      std::string warnings;
      if (std::FILE* pipe = popen(check.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) warnings += buffer;
        pclose(pipe);
      }
      EXPECT_EQ(warnings, "") << page;
    }
  }
  EXPECT_EQ(Run({"help", "--man", "frobnicate"}).status, 2);
}

// The bash completion offers what the installed command's help and formats list.
TEST_F(Cli, BashCompletesCommandsOptionsAndValues) {
  if (!fs::exists("/bin/bash")) GTEST_SKIP() << "no bash";
  struct Case {
    std::vector<std::string> words;  // after the program; the last is being completed
    std::vector<std::string> offered;
  };
  for (const Case& c : std::vector<Case>{
           {{""}, {"render", "stream", "ir", "formats", "check", "help"}},
           {{"ir", ""}, {"export"}},
           {{"render", "--la"}, {"--layout"}},
           {{"render", "--no-"}, {"--no-tail", "--no-dither"}},
           {{"render", "-"}, {"-o", "-j", "-q", "-t", "--keep-rate", "--quality"}},
           {{"render", "-t", "fl"}, {"flac"}},
           {{"render", "--mode", ""}, {"1", "2"}},
           {{"render", "--rate", "96"}, {"96000"}},
           {{"render", "--layout", "5"}, {"5.0", "5.1", "5.1-side"}},
           {{"stream", "--"}, {"--rate", "--mode"}},
           {{"help", "re"}, {"render"}},
       }) {
    std::string words = std::string("'") + EARSTAGE_CLI_PATH + "'";
    for (const std::string& w : c.words) words += " '" + w + "'";
    std::ofstream(Path("complete.sh"))
        << "source '" << EARSTAGE_COMPLETION << "'\n"
        << "COMP_WORDS=(" << words << ")\nCOMP_CWORD=" << c.words.size() << "\n"
        << "_earstage\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    std::string offered;
    const std::string run = "bash '" + Path("complete.sh").string() + "'";
    if (std::FILE* pipe = popen(run.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) offered += buffer;
      pclose(pipe);
    }
    for (const std::string& want : c.offered) {
      EXPECT_NE(("\n" + offered).find("\n" + want + "\n"), std::string::npos)
          << c.words.back() << " should offer " << want << "; offered:\n"
          << offered;
    }
  }
}

// Messages say what would work: the rates, what a header lacks, what the stream's delay is.
TEST_F(Cli, MessagesSayWhatWouldWork) {
  Result r = Run({"render", "--rate", "12345", "a.wav", "b.wav"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("the rates are 44100, 48000, 88200, 96000, 176400, 192000"),
            std::string::npos)
      << r.err;
  // A WAV header with a rate of 0, which libsndfile calls an incomplete SF_INFO struct.
  WriteSound(Path("in.wav"), Stereo(100, 3), 2, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  {
    std::fstream file(Path("in.wav"), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(24);
    file.write("\0\0\0\0", 4);
  }
  r = Run({"render", Path("in.wav"), Path("out.wav")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("its header gives no sample rate"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("SF_INFO"), std::string::npos) << r.err;
  const std::string stream = Run({"help", "stream"}).out;
  EXPECT_NE(stream.find("latency is 3072"), std::string::npos);
  EXPECT_EQ(stream.find("lags"), std::string::npos);
}

}  // namespace
