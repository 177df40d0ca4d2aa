// The command line: dispatch, help, and the small commands (stream, ir export, formats, check).
#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "arguments.h"
#include "hesuvi_layout.h"
#include "impulse_response_bank.h"
#include "render_file.h"
#include "responses_option.h"
#include "sound_file.h"
#include "speaker_layout.h"

namespace earstage::cli {
namespace {

void WriteFully(int fd, const char* data, std::size_t count) {
  while (count > 0) {
    ssize_t n = write(fd, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw JobError(std::string("standard output: ") + std::strerror(errno));
    }
    data += n;
    count -= static_cast<std::size_t>(n);
  }
}

int RequiredRate(const Arguments& arguments, int mode) {
  if (!arguments.Has("rate")) throw UsageError("--rate R is required");
  return RateOption(arguments, mode);
}

// -h, --help, or a beginning of it, as other options may be abbreviated (no option of a command
// begins with "h").
bool IsHelpOption(const std::string& arg) {
  return arg == "-h" || (arg.size() >= 3 && std::string("--help").compare(0, arg.size(), arg) == 0);
}

void NoPositional(const Arguments& arguments) {
  if (!arguments.Positional().empty()) {
    throw UsageError("unexpected argument '" + arguments.Positional().front() + "'");
  }
}

// Renders standard input to standard output: every read's whole frames at once, so that the
// output lags the input by no more than a read and the renderer's latency; the output starts with
// the input's first frame (the latency's frames are dropped at the start and made up at the end),
// and tail frames of silence follow the end of the input.
int Stream(Renderer& renderer, std::int64_t tail) {
  constexpr std::size_t kFrameBytes = 2 * sizeof(float);
  constexpr std::size_t kReadFrames = 1024;
  std::vector<float> input(2 * kReadFrames + 2);
  std::vector<float> output(2 * kReadFrames);
  std::int64_t skip = renderer.Latency();
  const auto render = [&](std::size_t frames) {
    renderer.Process(input.data(), static_cast<std::int32_t>(frames), output.data());
    const auto dropped = static_cast<std::size_t>(std::min<std::int64_t>(skip, frames));
    skip -= static_cast<std::int64_t>(dropped);
    WriteFully(STDOUT_FILENO, reinterpret_cast<const char*>(output.data() + 2 * dropped),
               (frames - dropped) * kFrameBytes);
  };
  char* bytes = reinterpret_cast<char*>(input.data());
  std::size_t held = 0;  // bytes of a frame not yet complete
  for (;;) {
    const ssize_t n = read(STDIN_FILENO, bytes + held, kReadFrames * kFrameBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw JobError(std::string("standard input: ") + std::strerror(errno));
    }
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
    const std::size_t frames = held / kFrameBytes;
    // The stray bytes are moved out of the way first: the output may be written over the input.
    char partial[kFrameBytes];
    held -= frames * kFrameBytes;
    std::memcpy(partial, bytes + frames * kFrameBytes, held);
    render(frames);
    std::memcpy(bytes, partial, held);
  }
  std::fill(input.begin(), input.end(), 0.0f);
  for (std::int64_t left = tail + renderer.Latency(); left > 0;) {
    const auto frames = static_cast<std::size_t>(std::min<std::int64_t>(left, kReadFrames));
    render(frames);
    left -= static_cast<std::int64_t>(frames);
  }
  if (held != 0) {
    throw JobError("standard input: ended inside a frame; the last " + std::to_string(held) +
                   " bytes were dropped");
  }
  return 0;
}

}  // namespace

std::vector<int> RenderingRates(int mode) {
  std::vector<int> rates;
  for (int rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 176400,
                   192000, 352800, 384000}) {
    if (VirtualizerCheckFormat(rate, 2, mode) == 1) rates.push_back(rate);
  }
  return rates;
}

int RateOption(const Arguments& arguments, int mode) {
  const auto rate = static_cast<int>(arguments.Integer("rate", 0, 1, 100000000));
  if (rate != 0 && VirtualizerCheckFormat(rate, 2, mode) != 1) {
    std::string rates;
    for (const int r : RenderingRates(mode))
      rates += (rates.empty() ? "" : ", ") + std::to_string(r);
    throw UsageError("--rate " + std::to_string(rate) + " is not a rendering rate; the rates are " +
                     rates);
  }
  return rate;
}

void CreateFolders(const std::string& folder) {
  // Each prefix that ends before a slash, then the whole path; the leading slash of an absolute
  // path starts no prefix.
  for (std::size_t end = 0; end != std::string::npos;) {
    end = folder.find('/', end + 1);
    const std::string part = folder.substr(0, end);
    if (mkdir(part.c_str(), 0777) == 0) continue;
    const int error = errno;
    struct stat st {};
    if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      throw JobError(folder + ": cannot create the folder: " +
                     std::strerror(error == EEXIST ? ENOTDIR : error));
    }
  }
}

int StreamCommand(const std::vector<std::string>& args) {
  const Arguments arguments(args, {{"rate", 0, true},
                                   {"mode", 0, true},
                                   {"responses", 0, true},
                                   {"keep-level", 0, false},
                                   {"quiet", 'q', false},
                                   {"low-latency", 0, false}});
  NoPositional(arguments);
  const auto mode = static_cast<int>(arguments.Integer("mode", 1, 1, 2));
  const int rate = RequiredRate(arguments, mode);
  const ResponseChoice choice = ParseResponseChoice(arguments);
  if (isatty(STDIN_FILENO) == 1) throw UsageError("standard input is a terminal; pipe audio in");
  if (isatty(STDOUT_FILENO) == 1) throw UsageError("standard output is a terminal; pipe it on");

  // Mono and stereo play on the front pair; the listener's responses' tail is as long as they
  // are.
  const RenderLatency latency =
      arguments.Has("low-latency") ? RenderLatency::kZero : RenderLatency::kBlock;
  SpeakerLayout stereo;
  ConventionalLayout(2, &stereo);
  Owned<Renderer> renderer;
  std::int64_t tail = TailFrames(rate);
  std::string what = "mode " + std::to_string(mode) + " at " + std::to_string(rate) + " Hz";
  if (choice.Given()) {
    const ResponseSet set = LoadResponseChoice(choice, stereo, rate, mode);
    if (!arguments.Has("quiet")) {
      std::fprintf(stderr, "earstage: %s\n", DescribeResponses(choice, set).c_str());
    }
    renderer = set.CreateRenderer(latency);
    tail = set.length;
    what = "the responses";
  } else {
    renderer = Renderer::ForRoom(mode, rate, stereo, latency);
  }
  if (!renderer) throw JobError("stream: out of memory for the renderer of " + what);
  return Stream(*renderer, tail);
}

int IrExportCommand(const std::vector<std::string>& args) {
  const Arguments arguments(args, {{"mode", 0, true}, {"rate", 0, true}, {"quiet", 'q', false}});
  if (arguments.Positional().size() != 1) throw UsageError("ir export needs one DIR");
  const std::string folder = arguments.Positional().front();
  const auto mode = static_cast<int>(arguments.Integer("mode", 1, 1, 2));
  const int rate = RequiredRate(arguments, mode);

  CreateFolders(folder);
  ImpulseResponseBank bank;
  if (!bank.Load(mode, rate)) {
    throw JobError(folder + ": the responses of mode " + std::to_string(mode) + " at " +
                   std::to_string(rate) + " Hz could not be prepared");
  }
  static const char* const kPositions[ImpulseResponseBank::kPairCount] = {
      "front-left", "front-right", "center", "low-frequency", "surround-left", "surround-right"};
  const std::int32_t length = bank.Length();
  std::vector<float> left(static_cast<std::size_t>(length));
  std::vector<float> right(static_cast<std::size_t>(length));
  std::vector<float> pair(2 * static_cast<std::size_t>(length));
  const OutputFormat mono{SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, "WAV, 32-bit float", "wav"};
  auto save = [&](const std::string& name, const float* samples, int channels) {
    SoundWriter writer(folder + "/" + name, mono, rate, channels);
    writer.Write(samples, length);
    writer.Commit();
  };
  for (std::uint32_t k = 0; k < ImpulseResponseBank::kPairCount; ++k) {
    if (!bank.CopyPair(k, EarBuffers{left.data(), right.data()})) {
      throw JobError(folder + ": pair " + std::to_string(k) + " could not be copied");
    }
    for (std::int32_t i = 0; i < length; ++i) {
      pair[2 * static_cast<std::size_t>(i)] = left[static_cast<std::size_t>(i)];
      pair[2 * static_cast<std::size_t>(i) + 1] = right[static_cast<std::size_t>(i)];
    }
    const std::string position = kPositions[k];
    save(position + "_left-ear.wav", left.data(), 1);
    save(position + "_right-ear.wav", right.data(), 1);
    save(position + ".wav", pair.data(), 2);
  }

  // The room as a HeSuVi preset: 7.1's loudspeakers (its sides and backs from the 7.1 table)
  // in 14 channels, each an ear of one loudspeaker, in HeSuVi's order, which lists the left
  // loudspeakers' ears near ear first and the right ones' likewise.
  Buffer<float> surroundEars[2 * 4];
  for (std::int32_t k = 0; k < 4; ++k) {
    std::int32_t surroundLength = 0;
    if (!LoadBuiltInSurroundPair(mode, rate, k, &surroundEars[2 * k], &surroundEars[2 * k + 1],
                                 &surroundLength) ||
        surroundLength != length) {
      throw JobError(folder + ": the 7.1 responses of mode " + std::to_string(mode) + " at " +
                     std::to_string(rate) + " Hz could not be prepared");
    }
  }
  std::vector<float> bankEars(6 * static_cast<std::size_t>(length));  // pairs 0 to 2, both ears
  for (std::uint32_t k = 0; k < 3; ++k) {
    float* at = bankEars.data() + 2 * k * static_cast<std::size_t>(length);
    if (!bank.CopyPair(k, EarBuffers{at, at + length})) {
      throw JobError(folder + ": pair " + std::to_string(k) + " could not be copied");
    }
  }
  // The format's order is the one the response reader takes (hesuvi_layout.h).
  auto ear = [&](const HesuviChannel& channel) -> const float* {
    const auto e = static_cast<std::size_t>(channel.ear);
    switch (channel.speaker) {
      case Loudspeaker::kFrontLeft:
      case Loudspeaker::kFrontRight:
      case Loudspeaker::kFrontCenter: {
        const auto pair = static_cast<std::size_t>(channel.speaker);  // pairs 0, 1, 2
        return bankEars.data() + (2 * pair + e) * static_cast<std::size_t>(length);
      }
      case Loudspeaker::kSideLeft:
        return surroundEars[0 + e].Data();
      case Loudspeaker::kSideRight:
        return surroundEars[2 + e].Data();
      case Loudspeaker::kBackLeft:
        return surroundEars[4 + e].Data();
      default:
        return surroundEars[6 + e].Data();
    }
  };
  constexpr auto kChannels = static_cast<std::size_t>(kHesuviChannelCount);
  std::vector<float> hesuvi(kChannels * static_cast<std::size_t>(length));
  for (std::size_t c = 0; c < kChannels; ++c) {
    const float* from = ear(kHesuviOrder[c]);
    for (std::int32_t i = 0; i < length; ++i)
      hesuvi[kChannels * static_cast<std::size_t>(i) + c] = from[i];
  }
  save("hesuvi.wav", hesuvi.data(), kHesuviChannelCount);

  if (!arguments.Has("quiet")) {
    std::fprintf(stderr,
                 "earstage: wrote 19 files to %s: 6 ear pairs of mode %d and the 7.1 room as a "
                 "HeSuVi preset (hesuvi.wav), %d samples at %d Hz, without the output gain (x%.2f "
                 "at this rate)\n",
                 folder.c_str(), mode, length, rate, static_cast<double>(bank.Gain()));
  }
  return 0;
}

int FormatsCommand(const std::vector<std::string>& args) {
  NoPositional(Arguments(args, {}));
  std::string rates;
  for (const int rate : RenderingRates(1)) rates += " " + std::to_string(rate);
  std::printf(
      "Rendering (the library's formats; 'earstage check' tests one):\n"
      "  rates (Hz):%s\n"
      "  channels:   2 (render also takes mono, played on both loudspeakers, and 3 to 8\n"
      "              channels, each on its own loudspeaker: 'earstage help render')\n"
      "  modes:      1 (dry room, long faint tail), 2 (live room, shorter decay)\n"
      "  render resamples other rates: multiples of 11025 Hz to the 44100 Hz family, the\n"
      "  rest to the 48000 Hz family\n\n"
      "Output files, chosen by the output name's extension or by --format (sample formats\n"
      "for --bits):\n",
      rates.c_str());
  for (const std::string& line : WritableFormats()) std::printf("  %s\n", line.c_str());
  std::printf("\nInput files: everything libsndfile reads:\n");
  for (const std::string& line : ReadableFormats()) std::printf("  %s\n", line.c_str());
  return 0;
}

int CheckCommand(const std::vector<std::string>& args) {
  const Arguments arguments(args, {});
  const std::vector<std::string>& values = arguments.Positional();
  if (values.size() != 3) throw UsageError("check needs RATE CHANNELS MODE");
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
  const auto rate = static_cast<std::int32_t>(ParseInteger(values[0], "RATE", kLow, kHigh));
  const auto channels = static_cast<std::int32_t>(ParseInteger(values[1], "CHANNELS", kLow, kHigh));
  const auto mode = static_cast<std::int32_t>(ParseInteger(values[2], "MODE", kLow, kHigh));
  const std::int32_t result = VirtualizerCheckFormat(rate, channels, mode);
  std::printf("VirtualizerCheckFormat(%d, %d, %d) = %d: %s\n", rate, channels, mode, result,
              result == 1 ? "supported" : "not supported");
  return result == 1 ? 0 : 1;
}

int RunCommandLine(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::fputs("usage: earstage COMMAND [OPTIONS...]; see 'earstage --help'\n", stderr);
    return 2;
  }
  const std::string& first = args.front();
  if (first == "--help" || first == "-h") {
    std::fputs(HelpText(""), stdout);
    return 0;
  }
  if (first == "--version") {
    std::printf("earstage %s\n", EARSTAGE_VERSION);
    return 0;
  }
  if (first == "help" && args.size() > 1 && args[1] == "--man") {
    // earstage help --man [COMMAND]: the manual page; --man DIR writes them all into DIR.
    if (args.size() == 4 && args[2] == "--all") {
      for (const std::string& command : ManualPages()) {
        const std::string path = args[3] + "/" + ManualPageName(command) + ".1";
        std::FILE* file = std::fopen(path.c_str(), "w");
        const std::string page = ManualPage(command);
        if (file == nullptr || std::fputs(page.c_str(), file) < 0 || std::fclose(file) != 0) {
          std::fprintf(stderr, "earstage: %s: cannot write: %s\n", path.c_str(),
                       std::strerror(errno));
          return 1;
        }
      }
      return 0;
    }
    const std::string page = ManualPage(args.size() > 2 ? args[2] : "");
    if (page.empty() || args.size() > 3) {
      std::fprintf(stderr, "earstage help: no manual page for that; see 'earstage help help'\n");
      return 2;
    }
    std::fputs(page.c_str(), stdout);
    return 0;
  }
  if (first == "help") {
    if (args.size() > 2 && !(args[1] == "ir" && args.size() == 3 && args[2] == "export")) {
      std::fprintf(stderr, "earstage help: one COMMAND at most; see 'earstage help help'\n");
      return 2;
    }
    const bool itself = args.size() > 1 && IsHelpOption(args[1]);
    const char* text = HelpText(itself ? "help" : args.size() > 1 ? args[1] : "");
    if (text == nullptr) {
      std::fprintf(stderr, "earstage help: no command '%s'; see 'earstage --help'\n",
                   args[1].c_str());
      return 2;
    }
    std::fputs(text, stdout);
    return 0;
  }
  std::vector<std::string> rest(args.begin() + 1, args.end());
  std::string command = first;
  if (command == "ir" && !rest.empty() && (rest.front() == "export" || rest.front() == "plot")) {
    rest.erase(rest.begin());
  }
  for (const std::string& arg : rest) {
    if (arg == "--") break;
    if (IsHelpOption(arg) && HelpText(command) != nullptr) {
      std::fputs(HelpText(command), stdout);
      return 0;
    }
  }
  try {
    if (command == "render") return RenderCommand(rest);
    if (command == "stream") return StreamCommand(rest);
    if (command == "ir") {
      if (args.size() >= 2 && args[1] == "plot") return IrPlotCommand(rest);
      if (args.size() < 2 || args[1] != "export") {
        throw UsageError("the ir commands are 'ir export' and 'ir plot'");
      }
      return IrExportCommand(rest);
    }
    if (command == "formats") return FormatsCommand(rest);
    if (command == "check") return CheckCommand(rest);
    std::fprintf(stderr, "earstage: no command '%s'; see 'earstage --help'\n", command.c_str());
    return 2;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "earstage %s: %s (see 'earstage help %s')\n", command.c_str(), e.what(),
                 command.c_str());
    return 2;
  } catch (const JobError& e) {
    std::fprintf(stderr, "earstage: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "earstage %s: %s\n", command.c_str(), e.what());
    return 1;
  }
}

}  // namespace earstage::cli
