// What `earstage render` costs beside the rendering, for a long 48 kHz stereo 16-bit WAV made here
// from seeded noise (10 minutes unless told). Each repetition measures, in turn:
//   process  the library's Process over that audio, decoded beforehand, in 4096-frame calls: the
//            blocks the command renders, the reverberant tail's included
//   io       the file work alone: libsndfile decodes the input and encodes what the command writes
//            (WAV, 32-bit float, the input's length plus the tail), with nothing between
//   render   `earstage render -q` on the file as a child process: wall time, CPU time (user and
//            system) and voluntary context switches, all threads of it counted
// Repetitions are interleaved, so that a machine whose speed drifts still compares like with like;
// figures are medians, ratios medians of per-repetition ratios. Several commands (an older build
// beside the current one) can be raced in the same run; -v prints every repetition, to show how
// noisy the machine was.
//   render_pipeline [-n REPETITIONS] [-m MINUTES] [-v] [COMMAND ...]
#include <fcntl.h>
#include <sndfile.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "earstage/virtualizer.h"
#include "noise.h"

extern char** environ;

namespace {

constexpr int kRate = 48000;
constexpr std::int32_t kBlock = 4096;
constexpr std::int64_t kTail = 4096;  // the response length at 48 kHz, which the command appends
constexpr std::int64_t kIoFrames = 65536;

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The folder of the files made here, removed however the program ends.
std::string folder;

void RemoveFolder() {
  for (const char* name : {"/in.wav", "/out.wav", "/messages"}) unlink((folder + name).c_str());
  rmdir(folder.c_str());
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "render_pipeline: %s\n", what.c_str());
  std::exit(1);
}

SNDFILE* Open(const std::string& path, int mode, SF_INFO& info) {
  SNDFILE* file = sf_open(path.c_str(), mode, &info);
  if (file == nullptr) Fail(path + ": " + sf_strerror(nullptr));
  return file;
}

void MakeInput(const std::string& path, std::int64_t frames) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = Open(path, SFM_WRITE, info);
  for (std::int64_t done = 0; done < frames; done += kIoFrames) {
    const std::int64_t n = std::min(kIoFrames, frames - done);
    const std::vector<float> chunk = earstage::reference::Noise(
        2 * static_cast<std::size_t>(n), static_cast<std::uint64_t>(done / kIoFrames), 0.25f);
    if (sf_writef_float(file, chunk.data(), n) != n) Fail(path + ": write failed");
  }
  sf_close(file);
}

// The input as the command renders it: stereo floats, then zeros to the end of the last block
// that holds the tail.
std::vector<float> Decode(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = Open(path, SFM_READ, info);
  const std::int64_t blocks = (info.frames + kTail + kBlock - 1) / kBlock;
  std::vector<float> samples(static_cast<std::size_t>(2 * blocks * kBlock), 0.0f);
  if (sf_readf_float(file, samples.data(), info.frames) != info.frames) Fail(path + ": short read");
  sf_close(file);
  return samples;
}

double TimeProcess(IVirtualizer& virtualizer, const std::vector<float>& input,
                   std::vector<float>& work) {
  std::copy(input.begin(), input.end(), work.begin());
  virtualizer.Reset();
  const auto start = Clock::now();
  for (std::size_t at = 0; at < work.size(); at += 2 * kBlock) {
    if (virtualizer.Process(work.data() + at, kBlock) != kBlock) Fail("Process fell short");
  }
  return SecondsSince(start);
}

double TimeIo(const std::string& input, const std::string& output) {
  const auto start = Clock::now();
  SF_INFO in{};
  SNDFILE* from = Open(input, SFM_READ, in);
  SF_INFO out{};
  out.samplerate = in.samplerate;
  out.channels = 2;
  out.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* to = Open(output, SFM_WRITE, out);
  std::vector<float> chunk(2 * kIoFrames);
  for (sf_count_t got; (got = sf_readf_float(from, chunk.data(), kIoFrames)) > 0;) {
    if (sf_writef_float(to, chunk.data(), got) != got) Fail(output + ": write failed");
  }
  std::fill(chunk.begin(), chunk.end(), 0.0f);
  if (sf_writef_float(to, chunk.data(), kTail) != kTail) Fail(output + ": write failed");
  sf_close(from);
  sf_close(to);
  const double seconds = SecondsSince(start);
  unlink(output.c_str());
  return seconds;
}

struct CommandRun {
  double wall = 0.0;
  double cpu = 0.0;
  double switches = 0.0;  // voluntary
};

CommandRun TimeCommand(const std::string& command, const std::string& input,
                       const std::string& output, const std::string& log) {
  std::vector<std::string> args = {command, "render", "-q", input, output};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const auto start = Clock::now();
  pid_t pid = -1;
  if (posix_spawn(&pid, command.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
    Fail(command + ": cannot start it");
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) Fail(command + ": lost the child");
  CommandRun run;
  run.wall = SecondsSince(start);
  posix_spawn_file_actions_destroy(&actions);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::ifstream messages(log);
    std::cerr << messages.rdbuf();
    Fail(command + " failed");
  }
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  run.cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.switches = static_cast<double>(usage.ru_nvcsw);
  unlink(output.c_str());
  return run;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 7;
  double minutes = 10.0;
  bool verbose = false;
  std::vector<std::string> commands;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-n" && i + 1 < argc) {
      repetitions = std::atoi(argv[++i]);
    } else if (arg == "-m" && i + 1 < argc) {
      minutes = std::atof(argv[++i]);
    } else if (arg == "-v") {
      verbose = true;
    } else {
      commands.push_back(arg);
    }
  }
  if (commands.empty()) commands.push_back(EARSTAGE_CLI_PATH);
  if (repetitions < 1 || minutes <= 0.0)
    Fail("usage: render_pipeline [-n N] [-m MINUTES] [-v] [COMMAND ...]");

  const char* tmp = std::getenv("TMPDIR");
  folder = std::string(tmp != nullptr ? tmp : "/tmp") + "/render_pipeline-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) Fail("cannot make a folder in " + folder);
  std::atexit(RemoveFolder);
  const std::string input = folder + "/in.wav";
  const std::string output = folder + "/out.wav";
  const std::string log = folder + "/messages";
  const auto frames = static_cast<std::int64_t>(minutes * 60.0 * kRate);
  MakeInput(input, frames);
  const std::vector<float> decoded = Decode(input);
  std::vector<float> work(decoded.size());
  IVirtualizer* virtualizer = CreateVirtualizer();
  if (virtualizer == nullptr || !virtualizer->SetFormat(kRate, 2, 1)) Fail("no virtualizer");

  // One warm-up of everything brings the input into the page cache and the code into memory.
  TimeProcess(*virtualizer, decoded, work);
  TimeIo(input, output);
  for (const std::string& command : commands) TimeCommand(command, input, output, log);

  std::vector<double> process;
  std::vector<double> io;
  std::vector<double> ioRatio;
  std::vector<std::vector<CommandRun>> runs(commands.size());
  std::vector<std::vector<double>> wallRatio(commands.size());
  for (int r = 0; r < repetitions; ++r) {
    process.push_back(TimeProcess(*virtualizer, decoded, work));
    io.push_back(TimeIo(input, output));
    ioRatio.push_back(io.back() / process.back());
    // The commands take turns at going first, so that none always follows the file work.
    for (std::size_t k = 0; k < commands.size(); ++k) {
      const std::size_t c = (k + static_cast<std::size_t>(r)) % commands.size();
      runs[c].push_back(TimeCommand(commands[c], input, output, log));
      wallRatio[c].push_back(runs[c].back().wall / process.back());
    }
    if (verbose) {
      std::printf("repetition %2d  process %.3f s  io %.3f s  render", r + 1, process.back(),
                  io.back());
      for (const std::vector<CommandRun>& run : runs) std::printf(" %.3f s", run.back().wall);
      std::printf("\n");
    }
  }
  virtualizer->Release();

  std::printf(
      "%.1f min of %d Hz stereo 16-bit WAV in, WAV 32-bit float out; %d repetitions, "
      "medians\n",
      minutes, kRate, repetitions);
  std::printf("process  %7.3f s\n", Median(process));
  std::printf("io       %7.3f s  %5.2f x process\n", Median(io), Median(ioRatio));
  for (std::size_t c = 0; c < commands.size(); ++c) {
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> switches;
    for (const CommandRun& run : runs[c]) {
      wall.push_back(run.wall);
      cpu.push_back(run.cpu);
      switches.push_back(run.switches);
    }
    std::printf("render   %7.3f s  %5.2f x process  cpu %6.3f s  voluntary switches %6.0f  %s\n",
                Median(wall), Median(wallRatio[c]), Median(cpu), Median(switches),
                commands[c].c_str());
  }
  return 0;
}
