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

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "command_test.h"
#include "impulse_response_bank.h"
#include "noise.h"

namespace {

namespace fs = std::filesystem;
using namespace earstage::cli_test;

constexpr const char* kKemar = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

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

class CliResponses : public CommandTest {
 protected:
  CliResponses() : CommandTest("earstage-responses-cli") {}
  // As text: these tests build option values and messages from paths.
  std::string Path(const std::string& name) const { return CommandTest::Path(name).string(); }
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

// A stereo file per loudspeaker named by the aliases --layout takes (RL RR for BL BR, C for FC, in
// any case) renders as the room itself, like the printed names do.
TEST_F(CliResponses, PositionsTakeTheAliasesOfLayout) {
  ASSERT_EQ(Run({"ir", "export", "--rate", "48000", "-q", Path("room")}).status, 0);
  const auto file = [&](const std::string& name) { return Path("room/" + name + ".wav"); };
  const std::string fronts = "FL=" + file("front-left") + ",FR=" + file("front-right");
  const struct {
    int channels;  // in the conventional order: 3 FL FR FC, 4 FL FR BL BR
    std::string responses;
  } cases[] = {
      {4, fronts + ",RL=" + file("surround-left") + ",RR=" + file("surround-right")},
      {3, fronts + ",c=" + file("center")},
  };
  for (const auto& c : cases) {
    const std::string input = Path(std::to_string(c.channels) + ".wav");
    WriteSound(input, earstage::reference::Noise(static_cast<std::size_t>(c.channels) * 9000, 9),
               c.channels, 48000);
    ASSERT_EQ(Run({"render", "-q", input, Path("room.wav")}).status, 0);
    const Result r = Run({"render", "-q", "--responses", c.responses, input, Path("out.wav")});
    ASSERT_EQ(r.status, 0) << c.responses << ": " << r.err;
    EXPECT_LT(
        RelativeDifference(ReadSound(Path("out.wav")).samples, ReadSound(Path("room.wav")).samples),
        1e-5)
        << c.responses;
  }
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
  const Result r =
      Run({"render", "--responses", kKemar, "--keep-level", Path("impulse.wav"), Path("out.wav")});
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
  // In a batch the file is refused once, before any job starts.
  const Result batch = Run({"render", "--responses", Path("text.wav"), "-o", Path("out"),
                            Path("in.wav"), Path("pair.wav")});
  EXPECT_EQ(batch.status, 1);
  EXPECT_EQ(batch.err.rfind("earstage: " + Path("text.wav") + ": not a sound file", 0), 0u)
      << batch.err;
  EXPECT_EQ(std::count(batch.err.begin(), batch.err.end(), '\n'), 1) << batch.err;
  EXPECT_FALSE(fs::exists(Path("out")));
  const Result alone = Run({"render", "--keep-level", Path("in.wav"), Path("out.wav")});
  EXPECT_EQ(alone.status, 2);
  EXPECT_NE(alone.err.find("--keep-level applies to --responses only"), std::string::npos);
  const Result stream =
      Run({"stream", "--rate", "48000", "--responses", Path("text.wav")}, Path("in.wav"));
  EXPECT_EQ(stream.status, 1);
  EXPECT_NE(stream.err.find(Path("text.wav") + ": not a sound file"), std::string::npos);
  EXPECT_TRUE(stream.out.empty());
}

namespace plot {

// One panel of the plot: its pixel box and data ranges, and its curves by ear.
struct Panel {
  double left = 0, top = 0, width = 0, height = 0, xMin = 0, xMax = 0, yMin = 0, yMax = 0;
  bool logX = false;
  std::map<std::string, std::vector<std::pair<double, double>>> curves;  // ear -> pixels

  double X(double px) const {
    const double t = (px - left) / width;
    return logX ? xMin * std::pow(xMax / xMin, t) : xMin + t * (xMax - xMin);
  }
  double Y(double py) const { return yMin + (1.0 - (py - top) / height) * (yMax - yMin); }
};

double Attribute(const std::string& tag, const std::string& name) {
  const std::size_t at = tag.find(" " + name + "=\"");
  if (at == std::string::npos) return NAN;
  return std::stod(tag.substr(at + name.size() + 3));
}

// The panel of quantity for speaker in svg; an empty one (width 0) when there is none.
Panel Find(const std::string& svg, const std::string& quantity, const std::string& speaker) {
  Panel p;
  const std::string key = "data-quantity=\"" + quantity + "\" data-speaker=\"" + speaker + "\"";
  const std::size_t at = svg.find(key);
  if (at == std::string::npos) return p;
  const std::string tag = svg.substr(at, svg.find('>', at) - at);
  p.left = Attribute(tag, "data-left");
  p.top = Attribute(tag, "data-top");
  p.width = Attribute(tag, "data-width");
  p.height = Attribute(tag, "data-height");
  p.xMin = Attribute(tag, "data-x-min");
  p.xMax = Attribute(tag, "data-x-max");
  p.yMin = Attribute(tag, "data-y-min");
  p.yMax = Attribute(tag, "data-y-max");
  p.logX = Attribute(tag, "data-x-log") == 1.0;
  const std::string group = svg.substr(at, svg.find("</g>", at) - at);
  // Each <path ... data-ear="E" d="M x,y L x,y ..."/>: the ear, then the points.
  for (std::size_t from = group.find("<path"); from != std::string::npos;
       from = group.find("<path", from + 1)) {
    const std::size_t ear = group.find("data-ear=\"", from) + 10;
    const std::size_t d0 = group.find(" d=\"", from) + 4;
    std::vector<std::pair<double, double>>& points =
        p.curves[group.substr(ear, group.find('"', ear) - ear)];
    std::istringstream d(group.substr(d0, group.find('"', d0) - d0));
    std::string step;
    while (d >> step) {
      if (step == "L") continue;
      if (step[0] == 'M' || step[0] == 'L') step = step.substr(1);
      const std::size_t comma = step.find(',');
      points.emplace_back(std::stod(step.substr(0, comma)), std::stod(step.substr(comma + 1)));
    }
  }
  return p;
}

// Third-octave smoothing as defined on its own: the mean of |H(f')|^2 over 256 frequencies evenly
// spread from f / 2^(1/6) to f * 2^(1/6), by a direct transform in double.
double SmoothedDb(const std::vector<float>& h, int rate, double f) {
  const double low = f / std::pow(2.0, 1.0 / 6.0);
  const double high = f * std::pow(2.0, 1.0 / 6.0);
  double sum = 0.0;
  for (int k = 0; k < 256; ++k) {
    const double w = 2.0 * std::numbers::pi * (low + (high - low) * k / 255.0) / rate;
    double re = 0.0;
    double im = 0.0;
    for (std::size_t i = 0; i < h.size(); ++i) {
      re += h[i] * std::cos(w * static_cast<double>(i));
      im += h[i] * std::sin(w * static_cast<double>(i));
    }
    sum += re * re + im * im;
  }
  return 10.0 * std::log10(sum / 256.0);
}

double DecayDb(const std::vector<float>& h, std::size_t from) {
  double all = 0.0;
  double rest = 0.0;
  for (std::size_t i = 0; i < h.size(); ++i) {
    all += static_cast<double>(h[i]) * h[i];
    if (i >= from) rest += static_cast<double>(h[i]) * h[i];
  }
  return 10.0 * std::log10(rest / all);
}

}  // namespace plot

// The plot of a room and of files: valid XML as SVG and as a page, and every curve drawn where the
// numbers computed here on their own put it, for the front pair (whose responses the test knows:
// the room's tables times its output gain, the KEMAR set's measurements, a pair of impulses). The
// impulses' interaural delay is the one put in.
TEST_F(CliResponses, PlotCurvesAreTheResponsesNumbers) {
  const bool haveKemar = fs::exists(kKemar);
  std::vector<float> kemar[2];
  if (haveKemar) {
    int error = 0;
    MYSOFA_HRTF* h = mysofa_load(kKemar, &error);
    ASSERT_NE(h, nullptr);
    for (unsigned i = 0; i < h->M; ++i) {
      const float* p = h->SourcePosition.values + 3 * i;
      if (p[0] == 30.0f && p[1] == 0.0f) {
        kemar[0].assign(h->DataIR.values + 2 * i * h->N, h->DataIR.values + (2 * i + 1) * h->N);
        kemar[1].assign(h->DataIR.values + (2 * i + 1) * h->N,
                        h->DataIR.values + (2 * i + 2) * h->N);
      }
    }
    mysofa_free(h);
  }
  earstage::ImpulseResponseBank bank;
  ASSERT_TRUE(bank.Load(1, 48000));
  std::vector<float> room[2] = {std::vector<float>(static_cast<std::size_t>(bank.Length())),
                                std::vector<float>(static_cast<std::size_t>(bank.Length()))};
  ASSERT_TRUE(bank.CopyPair(0, earstage::EarBuffers{room[0].data(), room[1].data()}));
  for (auto& ear : room) {
    for (float& v : ear) v *= bank.Gain();
  }

  // Impulses 12 samples apart at 48 kHz, the left ear's first and louder: 250 us. The right
  // loudspeaker's file is the mirror image.
  constexpr int kDelay = 12;
  std::vector<float> impulses[2] = {std::vector<float>(1024), std::vector<float>(1024)};
  impulses[0][200] = 0.9f;
  impulses[1][200 + kDelay] = 0.5f;
  std::vector<float> front(2 * 1024), mirrored(2 * 1024);
  for (std::size_t i = 0; i < 1024; ++i) {
    front[2 * i] = mirrored[2 * i + 1] = impulses[0][i];
    front[2 * i + 1] = mirrored[2 * i] = impulses[1][i];
  }
  WriteSound(Path("front-left.wav"), front, 2, 48000);
  WriteSound(Path("front-right.wav"), mirrored, 2, 48000);
  const std::string pair = "FL=" + Path("front-left.wav") + ",FR=" + Path("front-right.wav");

  struct Case {
    std::vector<std::string> args;
    int rate;
    const std::vector<float>* ears;
    double itdUs;  // the delay put between the ears, or NaN where the test knows none
  };
  const double unknown = std::nan("");
  std::vector<Case> cases = {
      {{"--mode", "1"}, 48000, room, unknown},
      {{"--responses", pair, "--keep-level"}, 48000, impulses, 1e6 * kDelay / 48000.0}};
  if (haveKemar) {
    cases.push_back(
        {{"--responses", kKemar, "--keep-level", "--rate", "44100"}, 44100, kemar, unknown});
  }
  for (const Case& c : cases) {
    std::vector<std::string> args = {"ir", "plot", "-q"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back(Path("plot.svg"));
    const Result r = Run(args);
    ASSERT_EQ(r.status, 0) << r.err;
    if (fs::exists("/usr/bin/xmllint")) {
      for (const char* name : {"plot.svg", "plot.html"}) {
        const std::string command = "/usr/bin/xmllint --noout '" + Path(name) + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << name;
      }
    } else {
      ADD_FAILURE() << "xmllint is missing (Debian's libxml2-utils; scripts/install-deps)";
    }
    const std::string svg = ReadText(Path("plot.svg"));
    EXPECT_NE(ReadText(Path("plot.html")).find(svg.substr(svg.find("<svg"))), std::string::npos);
    const std::vector<float>& left = c.ears[0];
    const std::vector<float>& right = c.ears[1];

    const plot::Panel magnitude = plot::Find(svg, "magnitude", "FL");
    const plot::Panel level = plot::Find(svg, "level-difference", "FL");
    const plot::Panel decay = plot::Find(svg, "decay", "FL");
    ASSERT_GT(magnitude.width, 0.0);
    ASSERT_EQ(magnitude.curves.at("left").size(), level.curves.at("both").size());
    int checked = 0;
    for (std::size_t k = 0; k < magnitude.curves.at("left").size(); k += 11) {
      const double f = magnitude.X(magnitude.curves.at("left")[k].first);
      if (f < 150.0 || f > 12000.0) continue;  // enough bins in every band, on either side
      const double l = plot::SmoothedDb(left, c.rate, f);
      const double rr = plot::SmoothedDb(right, c.rate, f);
      EXPECT_NEAR(magnitude.Y(magnitude.curves.at("left")[k].second), l, 0.15) << f << " Hz";
      EXPECT_NEAR(magnitude.Y(magnitude.curves.at("right")[k].second), rr, 0.15) << f << " Hz";
      EXPECT_NEAR(level.X(level.curves.at("both")[k].first), f, f * 5e-4);  // 0.01 px
      EXPECT_NEAR(level.Y(level.curves.at("both")[k].second), l - rr, 0.2) << f << " Hz";
      ++checked;
    }
    EXPECT_GE(checked, 8);
    for (std::size_t k = 0; k < decay.curves.at("left").size(); k += 37) {
      const auto [px, py] = decay.curves.at("left")[k];
      const auto sample = static_cast<std::size_t>(std::lround(decay.X(px) / 1000.0 * c.rate));
      const double expected = plot::DecayDb(left, sample);
      if (expected < decay.yMin + 1.0) continue;
      EXPECT_NEAR(decay.Y(py), expected, 0.05) << sample;
    }
    if (!std::isnan(c.itdUs)) {
      const std::string key = "data-speaker=\"FL\" data-itd-us=\"";
      const std::size_t at = svg.find(key);
      ASSERT_NE(at, std::string::npos);
      EXPECT_NEAR(std::stod(svg.substr(at + key.size())), c.itdUs, 0.001);  // as written: %.3f
    }
  }
}

}  // namespace
