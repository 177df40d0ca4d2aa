// The command line: dispatch, help, and the small commands (stream, ir export, formats, check).
#include "commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "arguments.h"
#include "built_in_source.h"
#include "hesuvi_order.h"
#include "hesuvi_writer.h"
#include "render_file.h"
#include "response_error.h"
#include "responses_option.h"
#include "room_responses.h"
#include "sound_file.h"
#include "speaker_layout.h"

namespace earstage::cli {
namespace {

// Turns the words after the program's name into one command's run and its exit status.
// RunCommandLine answers help and version requests itself, then hands the remaining words to a
// command function, which parses them with Arguments and reports trouble by throwing UsageError or
// JobError; RunCommandLine turns these into one line on standard error and status 2 or 1.
// StreamCommand builds a Renderer and lets Stream pump audio through it, with WriteFully finishing
// partial writes. IrExportCommand loads responses for two layouts and saves them through
// SaveFloats. RateOption needs the mode, so commands parse that first.
void WriteFully(int fd, const char* data, std::size_t count) {
  while (count > 0) {
    // A pipe may take fewer bytes than offered: of 8192, 5000 taken leave 3192 for the next turn.
    // With a count of 0 write is not called at all, which is what happens while Stream drops the
    // latency.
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
  // RateOption reports an absent rate as 0, not as an error, so presence is tested before the
  // value is used.
  if (!arguments.Has("rate")) throw UsageError("--rate R is required");
  return RateOption(arguments, mode);
}

// -h, --help, or a beginning of it, as other options may be abbreviated (no option of a command
// begins with "h").
bool IsHelpOption(const std::string& arg) {
  // At least three characters, so that "--", which ends the options, is no help request. "--he"
  // matches; "--helpx" does not, because its seven characters are compared with the six of
  // "--help".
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
  // Room for a full read behind as many as 7 held bytes: 7 + 8192 = 8199 of the 8200 bytes.
  // Without the two extra floats such a read would run past the end.
  std::vector<float> input(2 * kReadFrames + 2);
  std::vector<float> output(2 * kReadFrames);
  // Frames still to drop, counted down across the calls of render, in the reads and in the final
  // silence alike. With a latency of 3072, three full reads of 1024 write nothing and the fourth
  // is written whole.
  std::int64_t skip = renderer.Latency();
  const auto render = [&](std::size_t frames) {
    renderer.Process(input.data(), static_cast<std::int32_t>(frames), output.data());
    const auto dropped = static_cast<std::size_t>(std::min<std::int64_t>(skip, frames));
    skip -= static_cast<std::int64_t>(dropped);
    WriteFully(STDOUT_FILENO, reinterpret_cast<const char*>(output.data() + 2 * dropped),
               (frames - dropped) * kFrameBytes);
  };
  // A read may end anywhere, even inside a float, so the buffer is filled as bytes and rendered
  // only as far as whole frames reach.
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
    // With 20 bytes held, 2 frames are rendered and 4 bytes wait for the next read. The count
    // stays within 1024 even after a full read behind 7 held bytes (8199 / 8), so output is large
    // enough.
    const std::size_t frames = held / kFrameBytes;
    render(frames);
    held -= frames * kFrameBytes;
    // The next read continues right behind these bytes. When no whole frame was there, source and
    // destination are the same place, which memmove allows and memcpy does not.
    std::memmove(bytes, bytes + frames * kFrameBytes, held);
  }
  // From here on the renderer is fed silence. This also wipes the bytes of an unfinished frame;
  // held keeps their number for the error below.
  std::fill(input.begin(), input.end(), 0.0f);
  // The latency is added because render dropped as many frames at the start. For 10000 input
  // frames, a tail of 4096 and a latency of 3072, the renderer gets 17168 frames and 14096 are
  // written: input plus tail.
  for (std::int64_t left = tail + renderer.Latency(); left > 0;) {
    const auto frames = static_cast<std::size_t>(std::min<std::int64_t>(left, kReadFrames));
    render(frames);
    left -= static_cast<std::int64_t>(frames);
  }
  // Checked after the flush, so that the whole frames and their tail are already written when the
  // command fails.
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
    // The candidates ascend, and so does the result. A rate missing from the candidates is missing
    // from the lists shown to users, though RateOption would still accept it if the library does.
    if (VirtualizerCheckFormat(rate, 2, mode) == 1) rates.push_back(rate);
  }
  return rates;
}

int RateOption(const Arguments& arguments, int mode) {
  // The range starts at 1, so a typed 0 is refused and a result of 0 can only mean that the option
  // is absent.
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
    // For "/a/b" the parts are "/a" and "/a/b"; for "out/ir" they are "out" and "out/ir". At the
    // last part end becomes npos, which makes substr take the whole path and then ends the loop.
    end = folder.find('/', end + 1);
    const std::string part = folder.substr(0, end);
    if (mkdir(part.c_str(), 0777) == 0) continue;
    // Kept at once, because the stat below may overwrite errno.
    const int error = errno;
    struct stat st {};
    // A failed mkdir is accepted when the folder is there anyway, whatever the reason mkdir gave.
    // Trying mkdir first also copes with another process creating the folder at the same moment.
    if (stat(part.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      // EEXIST at this point means that the name is taken by something other than a folder; "File
      // exists" would mislead, so the message says that it is not a directory.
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
  // Tested after the options and before any response is loaded, so wrong options are reported
  // first and a terminal is refused without a wait.
  if (isatty(STDIN_FILENO) == 1) throw UsageError("standard input is a terminal; pipe audio in");
  if (isatty(STDOUT_FILENO) == 1) throw UsageError("standard output is a terminal; pipe it on");

  // Mono and stereo play on the front pair; the listener's responses' tail is as long as they
  // are.
  const RenderLatency latency =
      arguments.Has("low-latency") ? RenderLatency::kZero : RenderLatency::kBlock;
  SpeakerLayout stereo;
  ConventionalLayout(2, &stereo);
  Owned<Renderer> renderer;
  // The built-in room's tail; responses of the user's own replace it with their length below.
  std::int64_t tail = TailFrames(rate);
  std::string what = "mode " + std::to_string(mode) + " at " + std::to_string(rate) + " Hz";
  if (choice.Given()) {
    const ResponseSet set = LoadResponseChoice(choice, stereo, rate, mode);
    if (!arguments.Has("quiet")) {
      // Goes to standard error, since standard output carries the audio.
      std::fprintf(stderr, "earstage: %s\n", DescribeResponses(choice, set).c_str());
    }
    renderer = set.CreateRenderer(latency);
    tail = set.length;
    what = "the responses";
  } else {
    renderer = Renderer::ForRoom(mode, rate, stereo, latency);
  }
  // Both ways of making a renderer report failure as a null pointer, so one test serves them; what
  // only names the case in the message.
  if (!renderer) throw JobError("stream: out of memory for the renderer of " + what);
  return Stream(*renderer, tail);
}

// What `ir export` writes: a room at a rate into a folder.
struct ExportJob {
  std::string folder;
  int mode = 1;
  // Replaced by RequiredRate before any responses are loaded, so the 0 does not reach them.
  int rate = 0;
};

// The built-in room's responses for layout; throws JobError naming the folder.
RoomResponses LoadForExport(const ExportJob& job, const SpeakerLayout& layout) {
  // Turned into a JobError so that RunCommandLine prints one line beginning with the folder and
  // returns 1.
  try {
    return LoadRoomResponses(job.mode, job.rate, layout);
  } catch (const ResponseError& e) {
    throw JobError(job.folder + ": " + e.what());
  }
}

// One WAV file of 32-bit floats in the folder.
void SaveFloats(const ExportJob& job, const std::string& name, const float* samples, int channels,
                std::int32_t frames) {
  const OutputFormat floats{SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0, "WAV, 32-bit float", "wav"};
  SoundWriter writer(job.folder + "/" + name, floats, job.rate, channels);
  // frames counts samples per channel: a two-channel call with 4096 frames reads 8192 interleaved
  // floats, a mono call 4096.
  writer.Write(samples, frames);
  writer.Commit();
}

// The stereo path's six pairs, each as two mono files (one per ear) and one stereo file.
void ExportSixPairs(const ExportJob& job, const RoomResponses& pairs) {
  static const char* const kNames[] = {"front-left",    "front-right",   "center",
                                       "low-frequency", "surround-left", "surround-right"};
  // Compares the counts only. The order of the names must follow kSixPairSpeakers by hand, or
  // files would carry another loudspeaker's name.
  static_assert(std::size(kNames) == std::size(kSixPairSpeakers));
  const auto length = static_cast<std::size_t>(pairs.length);
  // One interleaved buffer, left ear first, reused for each loudspeaker: every pass overwrites all
  // of it, because all responses have the same length.
  std::vector<float> pair(2 * length);
  for (std::int32_t k = 0; k < pairs.layout.count; ++k) {
    const std::vector<float>& left = pairs.left[k];
    const std::vector<float>& right = pairs.right[k];
    for (std::size_t i = 0; i < length; ++i) {
      pair[2 * i] = left[i];
      pair[2 * i + 1] = right[i];
    }
    const std::string name = kNames[k];
    SaveFloats(job, name + "_left-ear.wav", left.data(), 1, pairs.length);
    SaveFloats(job, name + "_right-ear.wav", right.data(), 1, pairs.length);
    SaveFloats(job, name + ".wav", pair.data(), 2, pairs.length);
  }
}

int IrExportCommand(const std::vector<std::string>& args) {
  const Arguments arguments(args, {{"mode", 0, true}, {"rate", 0, true}, {"quiet", 'q', false}});
  if (arguments.Positional().size() != 1) throw UsageError("ir export needs one DIR");
  ExportJob job;
  job.folder = arguments.Positional().front();
  job.mode = static_cast<int>(arguments.Integer("mode", 1, 1, 2));
  job.rate = RequiredRate(arguments, job.mode);

  // Made before the responses are loaded, so a failure in loading can leave an empty folder
  // behind.
  CreateFolders(job.folder);
  // The six pairs are a layout's without sides and backs, in the bank's order.
  SpeakerLayout sixPairs;
  for (const Loudspeaker speaker : kSixPairSpeakers) {
    sixPairs.channels[sixPairs.count++] = speaker;
  }
  const RoomResponses pairs = LoadForExport(job, sixPairs);
  ExportSixPairs(job, pairs);
  // The room as a HeSuVi preset: 7.1's loudspeakers, its sides and backs from the 7.1 table.
  const RoomResponses sevenOne = LoadForExport(job, HesuviLayout());
  SaveFloats(job, "hesuvi.wav", HesuviFrames(sevenOne).data(), kHesuviChannelCount,
             sevenOne.length);

  // 19 is 6 loudspeakers times 3 files plus hesuvi.wav. The gain is only reported: the samples
  // were written without it.
  if (!arguments.Has("quiet")) {
    std::fprintf(stderr,
                 "earstage: wrote 19 files to %s: 6 ear pairs of mode %d and the 7.1 room as a "
                 "HeSuVi preset (hesuvi.wav), %d samples at %d Hz, without the output gain (x%.2f "
                 "at this rate)\n",
                 job.folder.c_str(), job.mode, pairs.length, job.rate,
                 static_cast<double>(pairs.gain));
  }
  return 0;
}

int FormatsCommand(const std::vector<std::string>& args) {
  // The empty option list makes Arguments refuse every option, and NoPositional refuses the rest.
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
  // The full 32-bit range, so that the library and not the parser judges odd values: a rate of 0
  // is put to the library, while 3000000000 does not fit and is bad usage.
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
  const auto rate = static_cast<std::int32_t>(ParseInteger(values[0], "RATE", kLow, kHigh));
  const auto channels = static_cast<std::int32_t>(ParseInteger(values[1], "CHANNELS", kLow, kHigh));
  const auto mode = static_cast<std::int32_t>(ParseInteger(values[2], "MODE", kLow, kHigh));
  const std::int32_t result = VirtualizerCheckFormat(rate, channels, mode);
  std::printf("VirtualizerCheckFormat(%d, %d, %d) = %d: %s\n", rate, channels, mode, result,
              result == 1 ? "supported" : "not supported");
  // An unsupported format is an answer on standard output, not an error, yet gives status 1 so
  // that scripts can test it.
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
  // Must come before the plain help branch, which would take "--man" for the name of a command.
  if (first == "help" && args.size() > 1 && args[1] == "--man") {
    // earstage help --man [COMMAND]: the manual page; --man DIR writes them all into DIR.
    if (args.size() == 4 && args[2] == "--all") {
      for (const std::string& command : ManualPages()) {
        const std::string path = args[3] + "/" + ManualPageName(command) + ".1";
        // Creates or overwrites the page but no folder: DIR has to exist.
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
    // Bare "help" asks for "", the whole program's text, which is not null. A null therefore
    // implies that args[1] exists and can be named in the message.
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
  // Takes the second word off so that the command sees only its own options. command stays "ir",
  // the name its help goes by; the dispatch below looks at args[1] again to tell the two apart.
  if (command == "ir" && !rest.empty() && (rest.front() == "export" || rest.front() == "plot")) {
    rest.erase(rest.begin());
  }
  // Looked for before the command parses anything, so "stream --help" works without the required
  // --rate. Words after "--" are not options and end the search.
  for (const std::string& arg : rest) {
    if (arg == "--") break;
    // An unknown command has no help and falls through to the "no command" message.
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
    // The handlers go from the particular to the general: UsageError and JobError both derive from
    // std::exception, whose handler would catch them if it stood first.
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
