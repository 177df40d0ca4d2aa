// earstage render and stream with --responses, run as a program on files made here: the room the
// command exports, read back as a listener's file, renders as the room does; the measured KEMAR
// set renders its own measurements; bad files stop the job before anything is written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <mysofa.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "direct_convolution.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr const char* kKemar = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

struct Sound {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;  // interleaved
};

std::string ReadText(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void WriteSound(const fs::path& path, const std::vector<float>& samples, int channels, int rate) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  const auto frames = static_cast<sf_count_t>(samples.size()) / channels;
  ASSERT_EQ(sf_writef_float(file, samples.data(), frames), frames);
  sf_close(file);
}

Sound ReadSound(const fs::path& path) {
  Sound sound;
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
    return sound;
  }
  sound.channels = info.channels;
  sound.rate = info.samplerate;
  sound.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(file, sound.samples.data(), info.frames);
  sf_close(file);
  return sound;
}

// The largest difference between a and b relative to b's peak; 1 when their lengths differ.
double RelativeDifference(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 1.0;
  double peak = 0.0;
  double worst = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    peak = std::max(peak, std::fabs(static_cast<double>(b[i])));
    worst = std::max(worst, std::fabs(static_cast<double>(a[i]) - b[i]));
  }
  return worst / peak;
}

double Rms(const std::vector<float>& v) {
  double sum = 0.0;
  for (float x : v) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(v.size()));
}

class CliResponses : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "earstage-responses-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  Result Run(const std::vector<std::string>& args, const std::string& stdinPath = "/dev/null") {
    std::vector<std::string> all = {EARSTAGE_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, Path(".stdout").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, Path(".stderr").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, all[0].c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    Result result;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = ReadText(Path(".stdout"));
    result.err = ReadText(Path(".stderr"));
    return result;
  }

  fs::path dir_;
};

// The room exported as a HeSuVi preset and as per-loudspeaker files, then read back: levelled, it
// renders as the room itself (stereo through the virtualizer, 7.1 through the surround renderer);
// with its own level kept it lacks the output gain the export leaves out.
TEST_F(CliResponses, TheExportedRoomRendersAsTheRoom) {
  ASSERT_EQ(Run({"ir", "export", "--rate", "48000", "-q", Path("room")}).status, 0);
  const std::vector<float> stereo = earstage::reference::Noise(2 * 20000, 5);
  WriteSound(Path("stereo.wav"), stereo, 2, 48000);
  // The LFE channel silent: the room has a low-frequency pair of its own, which HeSuVi's format
  // has no channel for (its readers play LFE through the centre's).
  std::vector<float> surround = earstage::reference::Noise(8 * 9000, 6);
  for (std::size_t i = 3; i < surround.size(); i += 8) surround[i] = 0.0f;
  WriteSound(Path("surround.wav"), surround, 8, 48000);

  ASSERT_EQ(Run({"render", "-q", Path("stereo.wav"), Path("room.wav")}).status, 0);
  ASSERT_EQ(Run({"render", "-q", Path("surround.wav"), Path("room-7.1.wav")}).status, 0);
  const Sound room = ReadSound(Path("room.wav"));
  const Sound room71 = ReadSound(Path("room-7.1.wav"));
  const std::string hesuvi = Path("room/hesuvi.wav");
  const std::string positions =
      "FL=" + Path("room/front-left.wav") + ",FR=" + Path("room/front-right.wav");
  const struct {
    std::string responses;
    std::string input;
    const Sound& expected;
  } cases[] = {
      {hesuvi, "stereo.wav", room},
      {positions, "stereo.wav", room},
      {hesuvi, "surround.wav", room71},
  };
  for (const auto& c : cases) {
    const Result r = Run({"render", "--responses", c.responses, Path(c.input), Path("out.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("+3.6 dB to match the built-in front pair"), std::string::npos) << r.err;
    // The gain found by the level measure is the room's own output gain, to float rounding.
    EXPECT_LT(RelativeDifference(ReadSound(Path("out.wav")).samples, c.expected.samples), 1e-5)
        << c.responses << " " << c.input;
  }
  ASSERT_EQ(Run({"render", "-q", "--responses", hesuvi, "--keep-level", Path("stereo.wav"),
                 Path("own.wav")})
                .status,
            0);
  const Sound own = ReadSound(Path("own.wav"));
  EXPECT_NEAR(20.0 * std::log10(Rms(own.samples) / Rms(room.samples)), -20.0 * std::log10(1.51),
              0.01);
}

// An impulse on the left channel comes out as the KEMAR set's measurement at +30 degrees, sample
// for sample at the set's own rate and aligned with the input, in render and in stream; the tail is
// the measurement's length.
TEST_F(CliResponses, TheKemarSetRendersItsOwnMeasurement) {
  if (!fs::exists(kKemar)) GTEST_SKIP() << kKemar << " is missing (Debian's libmysofa1)";
  int error = 0;
  MYSOFA_HRTF* h = mysofa_load(kKemar, &error);
  ASSERT_NE(h, nullptr);
  std::vector<float> left;
  std::vector<float> right;
  for (unsigned i = 0; i < h->M; ++i) {
    const float* p = h->SourcePosition.values + 3 * i;
    if (p[0] == 30.0f && p[1] == 0.0f) {
      left.assign(h->DataIR.values + 2 * i * h->N, h->DataIR.values + (2 * i + 1) * h->N);
      right.assign(h->DataIR.values + (2 * i + 1) * h->N, h->DataIR.values + (2 * i + 2) * h->N);
    }
  }
  const auto n = static_cast<std::size_t>(h->N);
  mysofa_free(h);
  ASSERT_EQ(left.size(), n);

  const std::size_t frames = 1000;
  std::vector<float> impulse(2 * frames, 0.0f);
  impulse[0] = 1.0f;
  WriteSound(Path("impulse.wav"), impulse, 2, 44100);
  const Result r = Run({"render", "--responses", kKemar, "--keep-level", Path("impulse.wav"),
                        Path("out.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("FL measurement 266 at +30.0, +0.0 deg"), std::string::npos) << r.err;
  const Sound out = ReadSound(Path("out.wav"));
  ASSERT_EQ(out.samples.size(), 2 * (frames + n));
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_NEAR(out.samples[2 * i], left[i], 1e-6f) << i;
    ASSERT_NEAR(out.samples[2 * i + 1], right[i], 1e-6f) << i;
  }

  {
    std::ofstream raw(Path("impulse.raw"), std::ios::binary);
    raw.write(reinterpret_cast<const char*>(impulse.data()),
              static_cast<std::streamsize>(impulse.size() * sizeof(float)));
  }
  const Result s = Run({"stream", "--rate", "44100", "-q", "--responses", kKemar, "--keep-level"},
                       Path("impulse.raw"));
  ASSERT_EQ(s.status, 0) << s.err;
  ASSERT_EQ(s.out.size(), 2 * (frames + n) * sizeof(float));
  std::vector<float> streamed(2 * (frames + n));
  std::memcpy(streamed.data(), s.out.data(), s.out.size());
  for (std::size_t i = 0; i < n; ++i) {
    ASSERT_NEAR(streamed[2 * i], left[i], 1e-6f) << i;
    ASSERT_NEAR(streamed[2 * i + 1], right[i], 1e-6f) << i;
  }
}

// A file the responses cannot come from fails the job (status 1) with its name and the problem,
// and leaves no output; a malformed option is bad usage (status 2).
TEST_F(CliResponses, BadResponseFilesFailTheJobBeforeAnythingIsWritten) {
  WriteSound(Path("in.wav"), earstage::reference::Noise(2 * 5000, 7), 2, 48000);
  std::ofstream(Path("text.wav")) << "not audio\n";
  WriteSound(Path("pair.wav"), earstage::reference::Noise(2 * 100, 8), 2, 48000);
  const struct {
    std::string responses;
    int status;
    std::string message;
  } cases[] = {
      {Path("text.wav"), 1, Path("text.wav") + ": not a sound file"},
      {Path("pair.wav"), 1, Path("pair.wav") + ": 2 channels; a HeSuVi response set"},
      {Path("text.sofa"), 1, Path("text.sofa") + ": cannot be opened"},
      {"FL=" + Path("pair.wav"), 1, "no response file for FR (-30 deg)"},
      {"FL=" + Path("pair.wav") + ",XX=" + Path("pair.wav"), 2, "is not POSITION=FILE"},
      {"FL=", 2, "names no file"},
  };
  for (const auto& c : cases) {
    const Result r = Run({"render", "--responses", c.responses, Path("in.wav"), Path("out.wav")});
    EXPECT_EQ(r.status, c.status) << c.responses << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Path("out.wav"))) << c.responses;
  }
  const Result alone = Run({"render", "--keep-level", Path("in.wav"), Path("out.wav")});
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("--keep-level applies to --responses only"), std::string::npos);
  const Result stream = Run({"stream", "--rate", "48000", "--responses", Path("text.wav")},
                            Path("in.wav"));
  EXPECT_EQ(stream.status, 1);
  EXPECT_NE(stream.err.find(Path("text.wav") + ": not a sound file"), std::string::npos);
  EXPECT_TRUE(stream.out.empty());
}

}  // namespace
