// The plugins in real hosts from Debian's packages: the LV2 bundle through lv2_validate, lv2info
// and lv2apply, the LADSPA plugins through sox and through the PipeWire examples. Each host must
// deliver the rendering with the plugin's latency: the double-precision reference within the
// kernel's tolerance, and for the stereo block form exactly the library's rendering one block
// late. A host that is not installed skips its test, saying which.
//
// Sanitizer builds: the plugins are built with the sanitizers like everything else, and a host
// from the distribution cannot load such a plugin on its own. The tests therefore start each
// host with the sanitizer runtimes preloaded (SanitizerHostEnvironment), so the plugin is checked
// inside the real host as well; leak checking stays with the in-process tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "plugin_test_streams.h"

namespace earstage {
namespace {

namespace fs = std::filesystem;
using plugin_test::Environment;
using plugin_test::FindProgram;
using plugin_test::kBlock;
using plugin_test::kRate;
using plugin_test::ReadText;
using plugin_test::RunProgram;
using plugin_test::Stereo;

constexpr std::size_t kLatencyFrames = 4096;
constexpr std::size_t kFrames = 4 * kBlock + 3000;

// Skips the test unless every program is on PATH; gives their full paths.
#define REQUIRE_PROGRAMS(paths, ...)                                                  \
  std::vector<std::string> paths;                                                     \
  for (const char* name : {__VA_ARGS__}) {                                            \
    paths.push_back(FindProgram(name));                                               \
    if (paths.back().empty()) {                                                       \
      GTEST_SKIP() << name << " is not installed (scripts/install-deps installs it)"; \
    }                                                                                 \
  }

class ScratchDirectory {
 public:
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "earstage-plugin-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!path_.empty() && std::getenv("EARSTAGE_KEEP_TEST_FILES") == nullptr) {
      fs::remove_all(path_, ignored);
    }
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  std::string operator/(const std::string& name) const { return (fs::path(path_) / name).string(); }
  bool Made() const { return !path_.empty(); }

 private:
  std::string path_;
};

// A float WAV of planar channels. Six and eight channels are marked as 5.1 (FL FR FC LFE BL BR)
// and 7.1 (the same, then SL SR), the order of their channel mask.
bool WriteWav(const std::string& path, const plugin_test::Planar& channels) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = static_cast<int>(channels.size());
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    return false;
  }
  int map[] = {SF_CHANNEL_MAP_LEFT,      SF_CHANNEL_MAP_RIGHT,     SF_CHANNEL_MAP_CENTER,
               SF_CHANNEL_MAP_LFE,       SF_CHANNEL_MAP_REAR_LEFT, SF_CHANNEL_MAP_REAR_RIGHT,
               SF_CHANNEL_MAP_SIDE_LEFT, SF_CHANNEL_MAP_SIDE_RIGHT};
  bool mapped = true;
  if (channels.size() == 6 || channels.size() == 8) {
    mapped = sf_command(file, SFC_SET_CHANNEL_MAP_INFO, map,
                        static_cast<int>(sizeof(int) * channels.size())) == SF_TRUE;
  }
  const std::size_t frames = channels[0].size();
  std::vector<float> interleaved(channels.size() * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < channels.size(); ++c) {
      interleaved[channels.size() * i + c] = channels[c][i];
    }
  }
  const sf_count_t written =
      sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
  return sf_close(file) == 0 && mapped && written == static_cast<sf_count_t>(frames);
}

bool WriteWav(const std::string& path, const Stereo& s) {
  return WriteWav(path, plugin_test::Planar{s.left, s.right});
}

// The file's two channels; empty if it cannot be read or is not 2-channel audio at kRate.
Stereo ReadWav(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  Stereo s;
  if (file == nullptr) {
    return s;
  }
  if (info.channels == 2 && info.samplerate == kRate) {
    std::vector<float> frames(2 * static_cast<std::size_t>(info.frames));
    const sf_count_t read = sf_readf_float(file, frames.data(), info.frames);
    for (sf_count_t i = 0; i < read; ++i) {
      s.left.push_back(frames[2 * i]);
      s.right.push_back(frames[2 * i + 1]);
    }
  }
  sf_close(file);
  return s;
}

// The largest difference between a host's output and the expected stream, over frames [0, count).
float LargestDifference(const Stereo& out, const Stereo& expected, std::size_t offset,
                        std::size_t count) {
  float largest = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    largest = std::max(largest, std::fabs(out.left[offset + i] - expected.left[i]));
    largest = std::max(largest, std::fabs(out.right[offset + i] - expected.right[i]));
  }
  return largest;
}

Environment WithSanitizers(Environment env) {
  for (auto& entry : plugin_test::SanitizerHostEnvironment()) {
    env.push_back(entry);
  }
  return env;
}

// The host's output must be the library's rendering delayed by the latency, from frame 0 on:
// silence for the first block, then the rendering, within `tolerance`.
void ExpectRenderingOneBlockLate(const Stereo& out, std::int32_t mode, float tolerance,
                                 const std::string& host) {
  const Stereo input = plugin_test::TestStream(kFrames, 77);
  const Stereo expected =
      plugin_test::Delayed(plugin_test::LibraryRendering(input, mode), kLatencyFrames);
  ASSERT_EQ(out.Frames(), kFrames) << host;
  float peak = 0.0f;
  for (std::size_t i = kLatencyFrames; i < kFrames; ++i) {
    peak = std::max({peak, std::fabs(expected.left[i]), std::fabs(expected.right[i])});
  }
  // Preconditions: a rendering to compare with, inside full scale (hosts may clip beyond it).
  ASSERT_GT(peak, 1e-3f);
  ASSERT_LT(peak, 1.0f);
  EXPECT_LE(LargestDifference(out, expected, 0, kFrames), tolerance) << host << ", mode " << mode;
  for (std::size_t i = 0; i < kLatencyFrames; ++i) {
    ASSERT_EQ(out.left[i], 0.0f) << host << ": frame " << i << " comes before the latency";
    ASSERT_EQ(out.right[i], 0.0f) << host << ": frame " << i << " comes before the latency";
  }
}

TEST(Lv2Host, BundlePassesTheValidator) {
  REQUIRE_PROGRAMS(tools, "lv2_validate", "sord_validate");
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  std::vector<std::string> command = {tools[0]};
  for (const auto& entry : fs::directory_iterator(EARSTAGE_LV2_BUNDLE_PARENT "/earstage.lv2")) {
    if (entry.path().extension() == ".ttl") {
      command.push_back(entry.path().string());
    }
  }
  ASSERT_EQ(command.size(), 6u)
      << "the manifest, the stereo and the surround descriptions in both forms";
  const int status = RunProgram(command, {}, dir / "validate.log", 60.0);
  const std::string log = ReadText(dir / "validate.log");
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("Found 0 errors"), std::string::npos) << log;
}

TEST(Lv2Host, LilvReadsThePortsAndTheLatency) {
  REQUIRE_PROGRAMS(tools, "lv2info");
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  const std::vector<std::string> common = {"1 = \"dry room\"",
                                           "2 = \"live room\"",
                                           "Symbol:      out_left",
                                           "Symbol:      out_right",
                                           "Symbol:      mode",
                                           "Symbol:      latency",
                                           "http://lv2plug.in/ns/lv2core#hardRTCapable",
                                           "http://lv2plug.in/ns/lv2core#enumeration",
                                           "http://lv2plug.in/ns/lv2core#integer"};
  // The response-file parameter's ports and what it asks of a host.
  const std::vector<std::string> parameter = {"Symbol:      control",
                                              "Symbol:      notify",
                                              "http://lv2plug.in/ns/ext/urid#map",
                                              "http://lv2plug.in/ns/ext/worker#schedule",
                                              "http://lv2plug.in/ns/ext/worker#interface",
                                              "http://lv2plug.in/ns/ext/state#interface"};
  const std::vector<std::string> surround = {
      "Symbol:      in_fl",   "Symbol:      in_fr",
      "Symbol:      in_fc",   "Symbol:      in_lfe",
      "Symbol:      in_bl",   "Symbol:      in_br",
      "port-groups#left",     "port-groups#right",
      "port-groups#center",   "port-groups#lowFrequencyEffects",
      "port-groups#rearLeft", "port-groups#rearRight"};
  struct Plugin {
    std::string uri;
    std::vector<std::string> expected;
  };
  std::vector<Plugin> plugins;
  // Both forms of each layout describe the same ports; the latency port is there in both.
  for (const std::string form : {"", "-block"}) {
    std::vector<std::string> sevenOne = surround;
    sevenOne.insert(sevenOne.end(),
                    {"Symbol:      in_sl", "Symbol:      in_sr", "port-groups#sideLeft",
                     "port-groups#sideRight", "Has latency:       yes, reported by port 11",
                     "Group:       urn:earstage:surround-7.1" + form + "#in"});
    std::vector<std::string> fiveOne = surround;
    fiveOne.insert(fiveOne.end(), {"Has latency:       yes, reported by port 9",
                                   "Group:       urn:earstage:surround-5.1" + form + "#in"});
    plugins.push_back({"urn:earstage:virtualizer" + form,
                       {"Has latency:       yes, reported by port 5", "Symbol:      in_left",
                        "Symbol:      in_right"}});
    plugins.push_back({"urn:earstage:surround-5.1" + form, fiveOne});
    plugins.push_back({"urn:earstage:surround-7.1" + form, sevenOne});
  }
  for (const Plugin& plugin : plugins) {
    // A log of its own for each: the runner appends to an existing one.
    const std::string log = dir / ("info-" + std::to_string(&plugin - plugins.data()) + ".log");
    const int status =
        RunProgram({tools[0], plugin.uri}, {{"LV2_PATH", EARSTAGE_LV2_BUNDLE_PARENT}}, log, 60.0);
    const std::string info = ReadText(log);
    ASSERT_EQ(status, 0) << info;
    std::vector<std::string> expected = common;
    expected.insert(expected.end(), parameter.begin(), parameter.end());
    expected.insert(expected.end(), plugin.expected.begin(), plugin.expected.end());
    for (const std::string& line : expected) {
      EXPECT_NE(info.find(line), std::string::npos) << plugin.uri << ": " << line << "\n" << info;
    }
    // 5.1 has no sides.
    if (plugin.uri.find("5.1") != std::string::npos) {
      EXPECT_EQ(info.find("in_sl"), std::string::npos) << info;
    }
  }
}

// lv2apply hands a file's channels to the plugin's inputs in order and writes the two ears: for
// every plugin, the double reference within the kernel's tolerance, at once or one block late.
TEST(Lv2Host, Lv2applyRendersEveryPlugin) {
  REQUIRE_PROGRAMS(tools, "lv2apply");
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  struct Plugin {
    const char* uri;
    std::int32_t channels;
    std::size_t latency;
  };
  for (const Plugin& plugin :
       {Plugin{"urn:earstage:virtualizer", 2, 0}, Plugin{"urn:earstage:surround-5.1", 6, 0},
        Plugin{"urn:earstage:surround-7.1", 8, 0},
        Plugin{"urn:earstage:surround-5.1-block", 6, kLatencyFrames},
        Plugin{"urn:earstage:surround-7.1-block", 8, kLatencyFrames}}) {
    const plugin_test::Planar input = plugin_test::SurroundStream(plugin.channels, kFrames, 81);
    ASSERT_TRUE(WriteWav(dir / "in.wav", input));
    const int status = RunProgram(
        {tools[0], "-i", dir / "in.wav", "-o", dir / "out.wav", "-c", "mode", "2", plugin.uri},
        WithSanitizers({{"LV2_PATH", EARSTAGE_LV2_BUNDLE_PARENT}}), dir / "lv2apply.log", 120.0);
    ASSERT_EQ(status, 0) << ReadText(dir / "lv2apply.log");
    const Stereo out = ReadWav(dir / "out.wav");
    ASSERT_EQ(out.Frames(), kFrames) << plugin.uri;
    for (std::size_t i = 0; i < plugin.latency; ++i) {
      ASSERT_TRUE(out.left[i] == 0.0f && out.right[i] == 0.0f) << plugin.uri << ": frame " << i;
    }
    const plugin_test::Ears reference = plugin_test::SurroundReference(input, 2);
    EXPECT_LT(
        plugin_test::LargestError(out, reference, plugin.latency, 0, kFrames - plugin.latency),
        plugin_test::SurroundTolerance(reference, plugin.channels))
        << plugin.uri;
  }
}

// sox runs the zero-latency stereo plugin by its plain label: the rendering at once, within the
// kernel's tolerance plus sox's rounding to its 2^-24 grid.
TEST(SoxHost, ZeroLatencyPluginRendersAtOnce) {
  REQUIRE_PROGRAMS(tools, "sox");
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  const Stereo input = plugin_test::TestStream(kFrames, 77);
  ASSERT_TRUE(WriteWav(dir / "in.wav", input));
  const int status =
      RunProgram({tools[0], "-D", dir / "in.wav", "-e", "floating-point", "-b", "32",
                  dir / "out.wav", "ladspa", "earstage_ladspa", "earstage", "2"},
                 WithSanitizers({{"LADSPA_PATH", EARSTAGE_LADSPA_DIR}}), dir / "sox.log", 120.0);
  ASSERT_EQ(status, 0) << ReadText(dir / "sox.log");
  const Stereo out = ReadWav(dir / "out.wav");
  ASSERT_EQ(out.Frames(), kFrames);
  const plugin_test::Ears reference = plugin_test::SurroundReference({input.left, input.right}, 2);
  EXPECT_LT(plugin_test::LargestError(out, reference, 0, 0, kFrames),
            plugin_test::SurroundTolerance(reference, 2) + 1.0 / 16777216.0);
}

class HostRendering : public ::testing::TestWithParam<std::int32_t> {};

// The block forms. lv2apply reads and writes float files through libsndfile, so nothing rounds:
// the output is bit for bit the rendering.
TEST_P(HostRendering, Lv2applyDeliversTheRenderingOneBlockLate) {
  REQUIRE_PROGRAMS(tools, "lv2apply");
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  ASSERT_TRUE(WriteWav(dir / "in.wav", plugin_test::TestStream(kFrames, 77)));
  const std::int32_t mode = GetParam();
  const int status = RunProgram({tools[0], "-i", dir / "in.wav", "-o", dir / "out.wav", "-c",
                                 "mode", std::to_string(mode), "urn:earstage:virtualizer-block"},
                                WithSanitizers({{"LV2_PATH", EARSTAGE_LV2_BUNDLE_PARENT}}),
                                dir / "lv2apply.log", 120.0);
  ASSERT_EQ(status, 0) << ReadText(dir / "lv2apply.log");
  ExpectRenderingOneBlockLate(ReadWav(dir / "out.wav"), mode, 0.0f, "lv2apply");
}

// sox carries samples as 32-bit integers and hands a LADSPA plugin floats on a 2^-24 grid; the
// input is on that grid, so it arrives exactly, and each output sample is rounded to the grid
// on the way back: at most half a step from the rendering, plus the integer rounding.
TEST_P(HostRendering, SoxDeliversTheRenderingOneBlockLate) {
  REQUIRE_PROGRAMS(tools, "sox");
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  ASSERT_TRUE(WriteWav(dir / "in.wav", plugin_test::TestStream(kFrames, 77)));
  const std::int32_t mode = GetParam();
  const int status = RunProgram(
      {tools[0], "-D", dir / "in.wav", "-e", "floating-point", "-b", "32", dir / "out.wav",
       "ladspa", "earstage_ladspa", "earstage_block", std::to_string(mode)},
      WithSanitizers({{"LADSPA_PATH", EARSTAGE_LADSPA_DIR}}), dir / "sox.log", 120.0);
  ASSERT_EQ(status, 0) << ReadText(dir / "sox.log");
  ExpectRenderingOneBlockLate(ReadWav(dir / "out.wav"), mode, 1.0f / 16777216.0f, "sox");
}

INSTANTIATE_TEST_SUITE_P(Modes, HostRendering, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<std::int32_t>& info) {
                           return "Mode" + std::to_string(info.param);
                         });

// A shipped example configuration (share/pipewire/<name>.conf.in) with the plugin path of this
// build.
std::string ExampleFilterChain(const std::string& name) {
  std::string text = ReadText(EARSTAGE_PIPEWIRE_EXAMPLES "/" + name + ".conf.in");
  const std::string placeholder = "@EARSTAGE_LADSPA_PLUGIN@";
  const std::size_t at = text.find(placeholder);
  if (at != std::string::npos) {
    text.replace(at, placeholder.size(), EARSTAGE_LADSPA_BINARY);
  }
  return text;
}

// A PipeWire daemon of the test's own: a driver and a null sink, nothing else, on a socket in
// the scratch folder. The example filter chain is installed beside it as a drop-in fragment, the
// way a user installs it.
std::string DaemonConfiguration(const std::string& coreName) {
  return R"(context.properties = {
    core.daemon = true
    core.name = )" +
         coreName + R"(
    default.clock.rate = 48000
    default.clock.allowed-rates = [ 48000 ]
    default.clock.quantum = 1000
    default.clock.min-quantum = 16
    default.clock.max-quantum = 8192
    support.dbus = false
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-session-manager }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-access args = { } }
]
context.objects = [
    { factory = spa-node-factory
        args = {
            factory.name    = support.node.driver
            node.name       = Dummy-Driver
            priority.driver = 20000
        }
    }
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = earstage-test-null
            media.class      = Audio/Sink
            audio.position   = [ FL FR ]
            object.linger    = true
            priority.session = 5000
            priority.driver  = 5000
            monitor.channel-volumes = false
            adapter.auto-port-config = { mode = dsp monitor = true control = false position = preserve }
        }
    }
]
)";
}

// Polls until `done` holds or the time is up.
template <typename Condition>
bool WaitFor(Condition done, double seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// Where the rendering starts: the first frame clearly above the faint noise (about 1e-9) that
// PipeWire's converters leave on a silent stream.
std::size_t FirstSound(const std::vector<float>& left, const std::vector<float>& right,
                       std::size_t from = 0) {
  for (std::size_t i = from; i < left.size(); ++i) {
    if (std::fabs(left[i]) > 1e-4f || std::fabs(right[i]) > 1e-4f) {
      return i;
    }
  }
  return left.size();
}

// One example filter chain in a headless PipeWire, installed as a drop-in fragment the way a user
// installs it: pw-cat plays a file into the example's sink, the session manager links the
// filter's output to a null sink, and pw-cat records that sink's monitor. The recording starts at
// no particular frame; the caller looks for the rendering in it.
struct ExamplePlayback {
  std::string example;     // the file name in share/pipewire, without .conf.in
  std::string sink;        // node.name of the filter's sink
  std::string output;      // node.name of the filter's output stream
  std::string channelMap;  // of the file, as pw-cat takes it
  int mode = 0;            // if not 0, set with pw-cli before the file plays, as README.md says
};

void PlayThroughExample(const ExamplePlayback& playback, const plugin_test::Planar& file,
                        Stereo* recorded) {
  REQUIRE_PROGRAMS(tools, "pipewire", "wireplumber", "dbus-daemon", "pw-cat", "pw-link", "pw-cli");
  const std::string& pipewire = tools[0];
  const std::string& wireplumber = tools[1];
  const std::string& dbus = tools[2];
  const std::string& pwCat = tools[3];
  const std::string& pwLink = tools[4];
  const std::string& pwCli = tools[5];
  ScratchDirectory dir;
  ASSERT_TRUE(dir.Made());
  for (const char* sub : {"run", "conf", "conf/daemon.conf.d", "config", "config/wireplumber",
                          "config/wireplumber/bluetooth.lua.d", "state"}) {
    ASSERT_EQ(mkdir((dir / sub).c_str(), 0700), 0) << sub;
  }
  const std::string coreName = "earstage-test-" + std::to_string(getpid());
  {
    std::ofstream(dir / "conf/daemon.conf") << DaemonConfiguration(coreName);
    std::ofstream(dir / ("conf/daemon.conf.d/" + playback.example + ".conf"))
        << ExampleFilterChain(playback.example);
    // The session has no Bluetooth. WirePlumber 0.4 would still load its logind module for it,
    // and that module ends the session manager where /run/systemd/users is missing (a machine
    // or container without the systemd package).
    std::ofstream(dir / "config/wireplumber/bluetooth.lua.d/80-no-bluetooth.lua")
        << "bluez_monitor.enabled = false\n";
  }
  const Environment session = {{"XDG_RUNTIME_DIR", dir / "run"},
                               {"PIPEWIRE_RUNTIME_DIR", dir / "run"},
                               {"PIPEWIRE_REMOTE", coreName},
                               {"XDG_CONFIG_HOME", dir / "config"},
                               {"XDG_STATE_HOME", dir / "state"},
                               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir / "run/bus"},
                               {"PIPEWIRE_LOG_SYSTEMD", "false"},
                               {"DISPLAY", ""}};
  const auto linked = [&](const std::string& needle) {
    return [&, needle] {
      RunProgram({pwLink, "-l"}, session, dir / "links.txt", 10.0);
      const std::string links = ReadText(dir / "links.txt");
      fs::remove(dir / "links.txt");
      return links.find(needle) != std::string::npos;
    };
  };

  // The session manager wants a session bus; a private one serves.
  plugin_test::HostProcess bus(
      {dbus, "--session", "--nofork", "--address=unix:path=" + dir / "run/bus"}, session,
      dir / "dbus.log");
  ASSERT_TRUE(bus.Started());
  ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "run/bus"); }, 10.0))
      << ReadText(dir / "dbus.log");
  // The plugin runs inside the daemon. Only the daemon reads the scratch configuration; the
  // clients keep the installed client configuration.
  Environment daemonEnvironment = WithSanitizers(session);
  daemonEnvironment.emplace_back("PIPEWIRE_CONFIG_DIR", dir / "conf");
  plugin_test::HostProcess daemon({pipewire, "-c", "daemon.conf"}, daemonEnvironment,
                                  dir / "pipewire.log");
  ASSERT_TRUE(daemon.Started());
  ASSERT_TRUE(
      WaitFor([&] { return fs::exists(dir / ("run/" + coreName)) || !daemon.Running(); }, 10.0));
  ASSERT_TRUE(daemon.Running()) << ReadText(dir / "pipewire.log");
  plugin_test::HostProcess manager({wireplumber}, session, dir / "wireplumber.log");
  ASSERT_TRUE(manager.Started());
  const auto filterLinked = linked(playback.output + ":output_FR");
  const bool filterWasLinked = WaitFor([&] { return filterLinked() || !manager.Running(); }, 20.0);
  ASSERT_TRUE(manager.Running()) << "the session manager ended\n"
                                 << ReadText(dir / "wireplumber.log");
  ASSERT_TRUE(filterWasLinked) << "the filter's output was never linked\n"
                               << ReadText(dir / "pipewire.log")
                               << ReadText(dir / "wireplumber.log");

  if (playback.mode != 0) {
    // The sink's node takes the filter's controls as its Props, named node:control.
    const int set =
        RunProgram({pwCli, "set-param", playback.sink, "Props",
                    "{ params = [ \"earstage:mode\" " + std::to_string(playback.mode) + " ] }"},
                   session, dir / "set-param.log", 10.0);
    ASSERT_EQ(set, 0) << ReadText(dir / "set-param.log");
    RunProgram({pwCli, "enum-params", playback.sink, "Props"}, session, dir / "props.log", 10.0);
    ASSERT_NE(ReadText(dir / "props.log").find("earstage:mode"), std::string::npos)
        << ReadText(dir / "set-param.log") << ReadText(dir / "props.log");
  }
  ASSERT_TRUE(WriteWav(dir / "in.wav", file));
  plugin_test::HostProcess recorder(
      {pwCat, "--record", "--target", "earstage-test-null", "-P", "stream.capture.sink=true",
       "--format", "f32", "--rate", "48000", "--channels", "2", dir / "recorded.wav"},
      session, dir / "record.log");
  ASSERT_TRUE(recorder.Started());
  ASSERT_TRUE(WaitFor(linked("pw-cat:input_FR"), 20.0)) << ReadText(dir / "record.log");
  const int played = RunProgram(
      {pwCat, "--playback", "--target", playback.sink, "--channels", std::to_string(file.size()),
       "--channel-map", playback.channelMap, dir / "in.wav"},
      session, dir / "play.log", 60.0);
  ASSERT_EQ(played, 0) << ReadText(dir / "play.log");
  // The last block comes out one block after the file ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // pw-cat finishes the file on SIGINT (and reports the interruption in its status).
  ASSERT_NE(recorder.Stop(SIGINT, 10.0), -1) << ReadText(dir / "record.log");
  EXPECT_TRUE(daemon.Running()) << ReadText(dir / "pipewire.log");
  *recorded = ReadWav(dir / "recorded.wav");
  ASSERT_GT(recorded->Frames(), 0u) << ReadText(dir / "record.log");
}

// The "Headphones (earstage)" sink: a stereo file played into it comes out as the library's
// rendering. Once found in the recording, every frame of it must match.
TEST(PipeWireHost, HeadphonesSinkRendersAFilePlayedIntoIt) {
  // pw-cat may stop before the graph has taken its last buffer: the file ends in a second of
  // silence, so that whatever is cut off is silence and the rendering of the signal, tail
  // included, goes through whole.
  Stereo input = plugin_test::TestStream(kFrames, 77);
  input.left.resize(kFrames + kRate, 0.0f);
  input.right.resize(kFrames + kRate, 0.0f);
  Stereo recorded;
  PlayThroughExample(
      {"earstage-headphones", "effect_input.earstage", "effect_output.earstage", "FL,FR"},
      {input.left, input.right}, &recorded);
  if (HasFatalFailure() || IsSkipped()) {
    return;
  }
  const std::size_t compared = kFrames + kBlock;
  const plugin_test::Ears rendering = plugin_test::SurroundReference({input.left, input.right}, 1);
  ASSERT_EQ(rendering.left.size(), input.Frames());
  const auto firstSound = [](const plugin_test::Ears& ears) {
    for (std::size_t i = 0; i < ears.left.size(); ++i) {
      if (std::abs(ears.left[i]) > 1e-4 || std::abs(ears.right[i]) > 1e-4) {
        return i;
      }
    }
    return ears.left.size();
  };
  const std::size_t renderingStart = firstSound(rendering);
  const std::size_t recordedStart = FirstSound(recorded.left, recorded.right);
  ASSERT_LT(renderingStart, kBlock);
  ASSERT_LT(recordedStart, recorded.Frames()) << "the recording is silent";
  ASSERT_GE(recordedStart, renderingStart);
  const std::size_t offset = recordedStart - renderingStart;
  ASSERT_GE(recorded.Frames(), offset + compared) << "the recording ends before the rendering";
  // Beyond the kernel's tolerance, PipeWire's converters may add their faint noise; a lost,
  // repeated or misplaced frame, or the other room, would differ by the signal itself (around
  // 1e-2).
  EXPECT_LT(plugin_test::LargestError(recorded, rendering, offset, 0, compared),
            plugin_test::SurroundTolerance(rendering, 2) + 1e-7)
      << "rendering found at frame " << offset << " of the recording";
}

// The "Virtual Surround 7.1 (earstage)" sink, switched to the live room with pw-cli as README.md
// says: a burst of noise on each of its eight channels in turn, FL first, comes out as that
// channel's pair in that room at the level rule's weight (RL RR heard as the backs, SL SR as the
// sides), each burst where the file puts it.
TEST(PipeWireHost, SurroundSinkRendersEachChannelThroughItsPair) {
  constexpr std::int32_t kChannels = 8;
  const char* const names[kChannels] = {"FL", "FR", "FC", "LFE", "RL", "RR", "SL", "SR"};
  // Each burst's rendering, tail included, ends before the next burst begins.
  constexpr std::size_t kBurst = 3000;
  constexpr std::size_t kSlot = kBurst + 4096 + 500;
  const std::size_t frames = kChannels * kSlot + kRate;
  plugin_test::Planar file(kChannels, std::vector<float>(frames, 0.0f));
  std::vector<plugin_test::Ears> shares;
  for (std::int32_t c = 0; c < kChannels; ++c) {
    const std::vector<float> burst =
        plugin_test::SurroundStream(1, kBurst, 90 + static_cast<std::uint64_t>(c))[0];
    std::copy(burst.begin(), burst.end(),
              file[static_cast<std::size_t>(c)].begin() + static_cast<std::ptrdiff_t>(c * kSlot));
    std::vector<float> padded = burst;
    padded.resize(kSlot, 0.0f);
    shares.push_back(plugin_test::ChannelReference(kChannels, c, padded, 2));
    ASSERT_EQ(shares.back().left.size(), kSlot);
  }
  Stereo recorded;
  PlayThroughExample({"earstage-surround-7.1", "effect_input.earstage_surround",
                      "effect_output.earstage_surround", "FL,FR,FC,LFE,RL,RR,SL,SR", 2},
                     file, &recorded);
  if (HasFatalFailure() || IsSkipped()) {
    return;
  }
  // Each burst is looked for on its own, near where the first one's place puts it: a cycle that
  // PipeWire drops or repeats under load in the silence between bursts moves the later ones,
  // which says nothing of the plugin, but within a burst or its tail every frame must match.
  constexpr std::size_t kSearch = 250;
  std::size_t expected = 0;
  for (std::int32_t c = 0; c < kChannels; ++c) {
    const plugin_test::Ears& share = shares[static_cast<std::size_t>(c)];
    const std::vector<float> left(share.left.begin(), share.left.end());
    const std::vector<float> right(share.right.begin(), share.right.end());
    const std::size_t renderingStart = FirstSound(left, right);
    ASSERT_LT(renderingStart, kBurst) << names[c];
    const std::size_t recordedStart =
        FirstSound(recorded.left, recorded.right, c == 0 ? 0 : expected + renderingStart - kSearch);
    ASSERT_LT(recordedStart, recorded.Frames()) << names[c] << ": not in the recording";
    ASSERT_GE(recordedStart, renderingStart) << names[c];
    const std::size_t offset = recordedStart - renderingStart;
    if (c > 0) {
      ASSERT_LE(offset, expected + kSearch) << names[c] << ": not where the file puts it";
    }
    ASSERT_GE(recorded.Frames(), offset + kSlot) << "the recording ends before " << names[c];
    // Beyond the kernel's tolerance, PipeWire's converters may add their faint noise; a channel
    // heard through another's pair, at another level or in the other room would differ by the
    // signal itself (around 1e-3).
    const double tolerance = plugin_test::SurroundTolerance(share, kChannels) + 1e-7;
    EXPECT_LT(plugin_test::LargestError(recorded, share, offset, 0, kSlot), tolerance)
        << names[c] << ": rendering found at frame " << offset << " of the recording";
    expected = offset + kSlot;
  }
}

}  // namespace
}  // namespace earstage
