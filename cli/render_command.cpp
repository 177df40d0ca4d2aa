// `earstage render`: one file, or many in parallel with one virtualizer per file.
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "layout.h"
#include "render_file.h"

namespace earstage::cli {
namespace {

// The signal that asked us to stop, 0 while none has. Jobs poll it between blocks and remove
// their partial output themselves.
std::atomic<int> stopSignal{0};
// With a lock inside, a handler that interrupts the thread holding it would wait for ever.
static_assert(std::atomic<int>::is_always_lock_free, "read and written in a signal handler");

// Only stores the number, since little else is allowed in a handler. A later signal replaces an
// earlier one, and the exit status follows the last.
extern "C" void OnStopSignal(int signal) { stopSignal.store(signal); }

// A closed terminal or dropped connection (SIGHUP) and a reader of standard error that has gone
// (SIGPIPE, on the next message) stop the render as an interrupt does, instead of killing it and
// leaving a hidden partial file. Where they are ignored, as nohup ignores SIGHUP, they stay so.
void CatchStopSignals() {
  // The flags stay zero, so SA_RESTART is off: a blocked read returns with EINTR instead of
  // resuming, and StandardInputCopy needs that to notice a stop while it waits for input.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  for (int signal : {SIGHUP, SIGPIPE}) {
    struct sigaction previous {};
    // The call with no new action only reads the present one. On a second call that is our own
    // handler, so installing again changes nothing.
    if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
      sigaction(signal, &action, nullptr);
    }
  }
}

std::string BaseName(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  // "music/a.wav" gives "a.wav", "music/set/" gives "set".
  return trimmed.substr(trimmed.find_last_of('/') + 1);
}

// One file's work. Input, output and note are set before the workers start and only read
// afterwards; state is changed and read under RenderCommand's mutex while workers run; progress is
// atomic, so the bar reads it without stopping the render.
struct Job {
  InputFile input;
  OutputFile output;
  std::string note;  // told when the job starts
  JobProgress progress;
  // Stopped is kept apart from Failed, so that an interrupted file is not counted as an error of
  // its own.
  enum { Waiting, Running, Done, Failed, Stopped } state = Waiting;
};

// Turns the options into the settings shared by all jobs, and refuses bad values and pairs that
// contradict each other before any file is opened.
RenderSettings ParseSettings(const Arguments& arguments) {
  RenderSettings settings;
  settings.mode = static_cast<int>(arguments.Integer("mode", 1, 1, 2));
  settings.gainDb = arguments.Number("gain", 0.0);
  if (std::fabs(settings.gainDb) > kLargestGainDb) {
    const std::string limit = std::to_string(static_cast<int>(kLargestGainDb));
    throw UsageError("--gain must be between -" + limit + " and " + limit + " dB, not " +
                     arguments.Text("gain", ""));
  }
  settings.normalize = arguments.Has("normalize");
  if (settings.normalize && arguments.Has("gain")) {
    throw UsageError("--gain and --normalize exclude each other");
  }
  if (arguments.Has("bits")) settings.samples = ParseSampleFormat(arguments.Text("bits", ""));
  settings.tail = !arguments.Has("no-tail");
  // 0 when no rate is given; RenderFile then picks a rendering rate for each input from its own.
  settings.rate = RateOption(arguments, settings.mode);
  if (arguments.Has("layout")) settings.layout = ParseLayout(arguments.Text("layout", ""));
  // In a batch, files may differ in their channel counts, so one that does not match --layout is
  // no error there. In a single render it is.
  settings.layoutForItsCountOnly = arguments.Has("output-dir");
  if (arguments.Has("format") && arguments.Has("type")) {
    throw UsageError("--format and --type are one option; give it once");
  }
  // Empty when neither is given, and the format then comes from the output's name.
  settings.type = arguments.Text("format", arguments.Text("type", ""));
  if (arguments.Has("quality")) {
    settings.quality = arguments.Number("quality", 0.0);
    // Both ends are allowed. RenderCommand takes any value from 0 up as given, so a negative one
    // must not get through.
    if (settings.quality < 0.0 || settings.quality > 1.0) {
      throw UsageError("--quality must be between 0 and 1, not " + arguments.Text("quality", ""));
    }
  }
  settings.dither = !arguments.Has("no-dither");
  settings.keepRate = arguments.Has("keep-rate");
  settings.responses = ParseResponseChoice(arguments);
  // A single render ends with its summary line, which RenderFile then gives as the final note.
  settings.lastJob = !arguments.Has("output-dir");
  return settings;
}

// Standard input copied to a temporary file, which the render reads as often as it needs to (twice
// for --normalize) and which is removed with it.
class StandardInputCopy {
 public:
  // If this throws, the destructor does not run, so the failure path below closes and removes the
  // file itself.
  StandardInputCopy() {
    const char* folder = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the file would land in the root folder.
    std::string pattern = std::string(folder != nullptr && *folder != '\0' ? folder : "/tmp") +
                          "/earstage-input-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0)
      throw JobError("standard input: cannot make a temporary copy: " +
                     std::string(std::strerror(errno)));
    // Taken only now, because mkstemp has written the real name over the X's in pattern.
    path_ = pattern;
    std::vector<char> buffer(1 << 16);
    for (;;) {
      const ssize_t got = read(STDIN_FILENO, buffer.data(), buffer.size());
      // A stop signal interrupts the wait for input; the copy goes with it.
      if (got < 0 && errno == EINTR && stopSignal.load() == 0) continue;
      // A write that takes fewer bytes than were read counts as a failure too: the copy would have
      // a hole in it.
      if (got < 0 || (got > 0 && write(fd, buffer.data(), static_cast<std::size_t>(got)) != got)) {
        // Saved first, as close and unlink may change errno.
        const int error = errno;
        close(fd);
        unlink(path_.c_str());
        // An interrupted read without a stop signal was retried above, so an interruption of the
        // read that gets here is a stop.
        if (error == EINTR) throw Interrupted{};
        throw JobError("standard input: cannot make a temporary copy: " +
                       std::string(std::strerror(error)));
      }
      if (got == 0) break;
    }
    close(fd);
  }
  // A second owner would remove the file while the first still reads it.
  StandardInputCopy(const StandardInputCopy&) = delete;
  StandardInputCopy& operator=(const StandardInputCopy&) = delete;
  ~StandardInputCopy() { unlink(path_.c_str()); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

// The jobs of -o DIR: each input into the folder under its own name, with the --format's
// extension or its own (WAV where its container is not written).
void AddBatchJobs(const std::vector<std::string>& names, const std::string& folder,
                  const RenderSettings& settings, const OutputFormat& typed,
                  std::deque<Job>& jobs) {
  if (names.empty()) throw UsageError("render -o DIR needs at least one INPUT");
  std::set<std::string> outputs;
  for (const std::string& input : names) {
    if (input == "-") throw UsageError("-o DIR renders named files; '-' is one render's");
    Job& job = jobs.emplace_back();
    job.input = {input, input};
    std::string output = folder + "/" + BaseName(input);
    if (!settings.type.empty()) {
      output = ReplaceExtension(output, typed.extension);
    } else {
      // An input whose container is not written (or has no extension) becomes WAV.
      try {
        ChooseOutputFormat(output, settings.samples, 2);
      } catch (const UsageError&) {
        output = ReplaceExtension(output, "wav");
        job.note = input + ": no output format of its own; written as WAV (--format chooses one)";
      }
    }
    job.output = {output, output, false};
    if (!outputs.insert(output).second) {
      throw UsageError("two inputs would both be written to " + output);
    }
  }
}

// The job of INPUT OUTPUT, either of them standard input or output ("-"). False when an
// interrupt came while standard input was copied (told on standard error).
bool AddSingleJob(const std::vector<std::string>& names, const RenderSettings& settings,
                  const OutputFormat& typed, std::unique_ptr<StandardInputCopy>& standardInput,
                  std::deque<Job>& jobs) {
  if (names.size() != 2) throw UsageError("render needs INPUT and OUTPUT, or -o DIR INPUT...");
  const bool toStandardOutput = names[1] == "-";
  struct stat st {};
  if (!toStandardOutput && stat(names[1].c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    throw UsageError(names[1] + " is a folder; render into a folder with -o DIR INPUT...");
  }
  if (toStandardOutput && settings.type.empty()) {
    throw UsageError("standard output has no name to choose the format by; give --format (-t)");
  }
  if (toStandardOutput && isatty(STDOUT_FILENO) == 1) {
    throw UsageError("standard output is a terminal; redirect it to a file or a pipe");
  }
  const OutputFormat format =
      settings.type.empty() ? ChooseOutputFormat(names[1], settings.samples, 2) : typed;
  if (settings.quality >= 0.0 && (format.sndfileFormat & SF_FORMAT_SUBMASK) != SF_FORMAT_VORBIS &&
      (format.sndfileFormat & SF_FORMAT_SUBMASK) != SF_FORMAT_OPUS &&
      (format.sndfileFormat & SF_FORMAT_TYPEMASK) != SF_FORMAT_MPEG) {
    throw UsageError("--quality applies to the lossy encodings (Ogg Vorbis, Opus, MP3), not " +
                     format.name);
  }
  Job& job = jobs.emplace_back();
  if (names[0] == "-") {
    if (isatty(STDIN_FILENO) == 1) throw UsageError("standard input is a terminal; pipe a file in");
    CatchStopSignals();
    try {
      standardInput = std::make_unique<StandardInputCopy>();
    } catch (const Interrupted&) {
      std::fputs("earstage: interrupted while reading standard input\n", stderr);
      return false;
    }
    job.input = {standardInput->Path(), "standard input"};
  } else {
    job.input = {names[0], names[0]};
  }
  job.output = toStandardOutput ? OutputFile{"-", "standard output", true}
                                : OutputFile{names[1], names[1], false};
  return true;
}

// Renders the jobs on jobCount threads while this one draws the progress bar.
void RunJobs(std::deque<Job>& jobs, unsigned jobCount, const RenderSettings& settings, bool batch,
             Console& console) {
  std::mutex mutex;
  std::condition_variable finished;
  std::size_t next = 0;
  std::size_t done = 0;
  auto work = [&] {
    for (;;) {
      Job* job = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (next == jobs.size()) return;
        job = &jobs[next++];
        job->state = Job::Running;
      }
      auto state = Job::Done;
      try {
        if (stopSignal.load() != 0) throw Interrupted{};
        if (!job->note.empty()) console.Note(job->note);
        RenderFile(job->input, job->output, settings, job->progress, stopSignal, console);
      } catch (const Interrupted&) {
        state = Job::Stopped;
      } catch (const JobError& e) {
        console.Error(e.what());
        state = Job::Failed;
      } catch (const std::exception& e) {
        console.Error(job->input.name + ": " + e.what());
        state = Job::Failed;
      }
      std::lock_guard<std::mutex> lock(mutex);
      job->state = state;
      ++done;
      finished.notify_all();
    }
  };
  std::vector<std::thread> workers;
  for (unsigned i = 0; i < std::min<std::size_t>(jobCount, jobs.size()); ++i)
    workers.emplace_back(work);

  // This thread draws the bar: finished files count whole, running ones by their frames.
  {
    std::unique_lock<std::mutex> lock(mutex);
    while (done < jobs.size()) {
      finished.wait_for(lock, std::chrono::milliseconds(100));
      if (done == jobs.size()) break;  // the last summary is out; no bar after it
      double sum = 0.0;
      for (const Job& job : jobs) {
        const std::int64_t total = job.progress.total.load();
        if (job.state == Job::Done || job.state == Job::Failed) {
          sum += 1.0;
        } else if (total > 0) {
          sum += static_cast<double>(job.progress.done.load()) / static_cast<double>(total);
        }
      }
      const std::string label =
          batch ? std::to_string(done) + "/" + std::to_string(jobs.size()) + " files"
                : BaseName(jobs.front().input.name);
      lock.unlock();
      console.Progress(sum / static_cast<double>(jobs.size()), label);
      lock.lock();
    }
  }
  for (std::thread& worker : workers) worker.join();
  console.EndProgress();
}

int RenderCommand(const std::vector<std::string>& args) {
  const Arguments arguments(args, {{"mode", 0, true},
                                   {"gain", 0, true},
                                   {"normalize", 0, false},
                                   {"bits", 0, true},
                                   {"no-tail", 0, false},
                                   {"rate", 0, true},
                                   {"layout", 0, true},
                                   {"format", 't', true},
                                   {"type", 0, true},
                                   {"quality", 0, true},
                                   {"no-dither", 0, false},
                                   {"keep-rate", 0, false},
                                   {"responses", 0, true},
                                   {"keep-level", 0, false},
                                   {"output-dir", 'o', true},
                                   {"jobs", 'j', true},
                                   {"quiet", 'q', false}});
  const RenderSettings settings = ParseSettings(arguments);
  const std::vector<std::string>& names = arguments.Positional();
  const bool batch = arguments.Has("output-dir");
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const auto jobCount = static_cast<unsigned>(arguments.Integer("jobs", cores, 1, 1024));

  std::deque<Job> jobs;  // a deque: jobs hold atomics and must not move
  std::string folder;
  std::unique_ptr<StandardInputCopy> standardInput;
  // The output format --format names; a bad type or sample format is usage.
  const OutputFormat typed =
      settings.type.empty() ? OutputFormat{}
                            : ChooseFormatOfType(settings.type, settings.samples, 2, "--format");
  if (batch) {
    folder = arguments.Text("output-dir", "");
    AddBatchJobs(names, folder, settings, typed, jobs);
  } else if (!AddSingleJob(names, settings, typed, standardInput, jobs)) {
    return 128 + stopSignal.load();
  }

  Console console(arguments.Has("quiet"), isatty(STDERR_FILENO) == 1);
  // A response file that cannot be read fails every job alike: said once, before any starts.
  // (Each job loads the responses again, for its own rate and layout.)
  if (settings.responses.Given() && !settings.responses.file.empty()) {
    SpeakerLayout stereo;
    ConventionalLayout(2, &stereo);
    LoadResponseChoice(settings.responses, stereo, settings.rate != 0 ? settings.rate : 48000,
                       settings.mode);
  }
  if (batch) CreateFolders(folder);
  CatchStopSignals();

  RunJobs(jobs, jobCount, settings, batch, console);

  if (int signal = stopSignal.load(); signal != 0) {
    console.Error("interrupted; unfinished output files were removed");
    return 128 + signal;
  }
  const auto failed = static_cast<std::size_t>(
      std::count_if(jobs.begin(), jobs.end(), [](const Job& j) { return j.state == Job::Failed; }));
  if (batch) {
    if (failed > 0) {
      console.Error(std::to_string(failed) + " of " + std::to_string(jobs.size()) +
                    " files failed");
    } else {
      console.Note("rendered " + std::to_string(jobs.size()) + " files into " + folder);
    }
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace earstage::cli
