#include "render_file.h"

#include <samplerate.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "arguments.h"
#include "layout.h"

namespace earstage::cli {
namespace {

// Frames read from the file at a time where they are converted (to stereo, or to another rate)
// before they are handed on.
constexpr std::int64_t kChunkFrames = 8192;

// Samples beyond this magnitude are no recording's: a float file holding them is damaged, or was
// written by mistake. They are replaced by 0 (as NaN and infinities are) before the converter,
// which would spread them over its whole filter, and counted for the warning; the renderers take
// samples in by the same rule.
constexpr float kLargestSample = Renderer::kLargestSample;

// The length of an input after conversion to another rate. It follows the input's duration; the
// converter's own count may differ by a frame.
std::int64_t ConvertedFrames(std::int64_t frames, int from, int to) {
  return std::llround(static_cast<double>(frames) * to / from);
}

// The input at the rendering rate (0: the input's own), and zeros after its end: mono as stereo
// (played on both loudspeakers), other counts as they are; another rate is converted with
// libsamplerate. The length is what the reader delivers, not what the header says: FLAC may
// store no length at all, and some formats only estimate it. It is known once the reader has
// reached the end (Ended()).
class InputSource {
 public:
  InputSource(const InputFile& file, int rate) : reader_(file.path, file.name) {
    const std::string& path = file.name;
    channels_ = reader_.Channels();
    if (channels_ < 1 || channels_ > kMaxLoudspeakers) {
      throw JobError(path + ": " + std::to_string(channels_) +
                     " channels; earstage renders 1 to 8");
    }
    width_ = channels_ == 1 ? 2 : channels_;
    raw_.resize(static_cast<std::size_t>(kChunkFrames * channels_));
    if (rate > 0 && rate != reader_.Rate()) {
      rate_ = rate;
      ratio_ = static_cast<double>(rate) / reader_.Rate();
      int error = 0;
      converter_ = src_new(SRC_SINC_BEST_QUALITY, channels_, &error);
      if (converter_ == nullptr) {
        throw JobError(path + ": cannot resample: " + src_strerror(error));
      }
      pending_.resize(static_cast<std::size_t>(
          (static_cast<std::int64_t>(kChunkFrames * ratio_) + 64) * channels_));
    } else {
      pending_.resize(raw_.size());
    }
  }
  InputSource(const InputSource&) = delete;
  InputSource& operator=(const InputSource&) = delete;
  ~InputSource() {
    if (converter_ != nullptr) src_delete(converter_);
  }

  const SoundReader& Reader() const { return reader_; }
  int InputRate() const { return reader_.Rate(); }
  // Channels of the frames Read delivers: 2 for mono, else the file's.
  int Width() const { return width_; }
  // The length the header claims, at rate, for the progress bar only: 0 when the header does not
  // say, or claims more than any recording holds.
  std::int64_t ClaimedFrames(int rate) const {
    const double claimed = static_cast<double>(reader_.Frames()) * rate / reader_.Rate();
    return reader_.Frames() > 0 && claimed < 1e15 ? std::llround(claimed) : 0;
  }
  bool Ended() const { return rawEnded_; }
  std::int64_t Frames() const { return frames_; }  // valid once Ended()

  // What the file held, for the warnings once the end is reached: its frames, what it declared
  // (-1: nothing), and the samples replaced by 0 with the file frame of the first.
  std::int64_t FileFrames() const { return rawRead_; }
  std::int64_t DeclaredFileFrames() const { return reader_.DeclaredFrames(); }
  bool EndMarkMissing() const { return reader_.EndMarkMissing(); }
  std::int64_t ReplacedSamples() const { return replaced_; }
  std::int64_t FirstReplacedFrame() const { return firstReplaced_; }

  // frames frames of Width() channels into out.
  void Read(float* out, std::int64_t frames) {
    std::int64_t filled = 0;
    while (filled < frames && delivered_ < frames_) {
      if (pendingFrames_ == 0 && channels_ == width_ && converter_ == nullptr) {
        // Input at the rendering rate needs no conversion: read straight into place.
        if (ended_) break;
        const std::int64_t got = ReadRaw(out + width_ * filled, frames - filled);
        ended_ = got == 0;
        filled += got;
        delivered_ += got;
        continue;
      }
      if (pendingFrames_ == 0 && !Refill()) break;  // the converter's count fell short: zeros
      const std::int64_t n = std::min({frames - filled, pendingFrames_, frames_ - delivered_});
      const float* from = pending_.data() + pendingStart_ * channels_;
      float* to = out + width_ * filled;
      if (channels_ == width_) {
        std::copy(from, from + width_ * n, to);
      } else {
        for (std::int64_t i = 0; i < n; ++i) to[2 * i] = to[2 * i + 1] = from[i];
      }
      pendingStart_ += n;
      pendingFrames_ -= n;
      filled += n;
      delivered_ += n;
    }
    std::fill(out + width_ * filled, out + width_ * frames, 0.0f);
  }

 private:
  // Reads up to frames file frames into buffer; at the end of the file, fixes the length.
  std::int64_t ReadRaw(float* buffer, std::int64_t frames) {
    const std::int64_t got = reader_.Read(buffer, frames);
    // Replaced before the converter too, which would spread a NaN over its whole filter.
    for (std::int64_t i = 0; i < got * channels_; ++i) {
      if (!(std::fabs(buffer[i]) <= kLargestSample)) {
        buffer[i] = 0.0f;
        if (replaced_++ == 0) firstReplaced_ = rawRead_ + i / channels_;
      }
    }
    rawRead_ += got;
    if (got == 0) {
      rawEnded_ = true;
      // The converter lags the input, so it has delivered less than the converted length by now;
      // the maximum only keeps Frames() from falling below what was delivered.
      frames_ = converter_ == nullptr
                    ? rawRead_
                    : std::max(delivered_, ConvertedFrames(rawRead_, reader_.Rate(), rate_));
    }
    return got;
  }

  // Puts the next frames at the rendering rate into pending_; false at the end of the input.
  bool Refill() {
    pendingStart_ = 0;
    pendingFrames_ = 0;
    if (ended_) return false;
    if (converter_ == nullptr) {
      pendingFrames_ = ReadRaw(pending_.data(), kChunkFrames);
      ended_ = pendingFrames_ == 0;
      return !ended_;
    }
    for (;;) {
      if (rawFrames_ == 0 && !rawEnded_) {
        rawStart_ = 0;
        rawFrames_ = ReadRaw(raw_.data(), kChunkFrames);
      }
      SRC_DATA data{};
      data.data_in = raw_.data() + rawStart_ * channels_;
      data.input_frames = static_cast<long>(rawFrames_);
      data.data_out = pending_.data();
      data.output_frames = static_cast<long>(pending_.size() / channels_);
      data.end_of_input = rawEnded_ ? 1 : 0;
      data.src_ratio = ratio_;
      if (int error = src_process(converter_, &data); error != 0) {
        throw JobError(reader_.Path() + ": resampling failed: " + src_strerror(error));
      }
      rawStart_ += data.input_frames_used;
      rawFrames_ -= data.input_frames_used;
      pendingFrames_ = data.output_frames_gen;
      if (pendingFrames_ > 0) return true;
      if (rawEnded_) {
        ended_ = true;
        return false;
      }
    }
  }

  SoundReader reader_;
  int channels_ = 0;
  int width_ = 2;
  std::int64_t frames_ = std::numeric_limits<std::int64_t>::max();  // until the end is reached
  std::int64_t delivered_ = 0;
  std::int64_t rawRead_ = 0;
  std::int64_t replaced_ = 0;
  std::int64_t firstReplaced_ = -1;
  bool ended_ = false;
  int rate_ = 0;  // the rendering rate when it is not the file's
  double ratio_ = 1.0;
  SRC_STATE* converter_ = nullptr;
  std::vector<float> raw_;  // file frames waiting for the converter
  std::int64_t rawStart_ = 0;
  std::int64_t rawFrames_ = 0;
  bool rawEnded_ = false;
  std::vector<float> pending_;  // frames at the rendering rate, in the file's channel layout
  std::int64_t pendingStart_ = 0;
  std::int64_t pendingFrames_ = 0;
};

// The largest magnitude among count samples. Four running maxima keep the loop free of a
// dependency chain through one accumulator.
float Peak(const float* samples, std::int64_t count) {
  float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  std::int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    for (int k = 0; k < 4; ++k) {
      const float magnitude = std::fabs(samples[i + k]);
      lanes[k] = magnitude > lanes[k] ? magnitude : lanes[k];
    }
  }
  for (; i < count; ++i) lanes[0] = std::max(lanes[0], std::fabs(samples[i]));
  return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}

// Whole blocks handed from one thread of a pass to the next, oldest first. A hand-over may put a
// thread to sleep and wake another, a trip through the scheduler that once per block cost a third
// of a render; batches of 16 blocks make it a few hundred trips in a 10-minute file. Four in
// flight keep each thread busy while the next stage works on another batch.
constexpr std::int64_t kBatchFrames = 16 * kBlockFrames;
constexpr int kBatchesInFlight = 4;

struct Batch {
  std::vector<float> samples;
  std::int64_t frames = 0;  // the frames of it to render
  std::int64_t first = 0;   // the first of them that belongs to the output: the latency before it
};

class BatchChannel {
 public:
  void Push(Batch batch) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      batches_.push_back(std::move(batch));
    }
    // Notified after unlocking, so that the woken thread does not block again on the mutex.
    changed_.notify_one();
  }
  // False once the channel is closed and drained, or aborted.
  bool Pop(Batch& batch) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return aborted_ || closed_ || !batches_.empty(); });
    if (aborted_ || batches_.empty()) return false;
    batch = std::move(batches_.front());
    batches_.pop_front();
    return true;
  }
  bool Aborted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return aborted_;
  }
  void Close(bool abort) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      aborted_ = aborted_ || abort;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> batches_;
  bool closed_ = false;
  bool aborted_ = false;
};

// What one pass rendered: the peak magnitude before scaling (the scaled peak is peak * factor in
// float, exactly: rounding keeps magnitudes in order), the frames of the output, and what the
// input held.
struct PassResult {
  float peak = 0.0f;
  std::int64_t frames = 0;
  std::int64_t fileFrames = 0;
  std::int64_t declaredFileFrames = -1;
  bool endMarkMissing = false;
  std::int64_t replacedSamples = 0;
  std::int64_t firstReplacedFrame = -1;
};

// The rendering converted back to the input's rate (--keep-rate) on its way to the writer, cut or
// padded at the end to the length the input's duration gives at that rate.
class RateRestorer {
 public:
  RateRestorer(int from, int to, const std::string& what)
      : from_(from), to_(to), ratio_(static_cast<double>(to) / from), what_(what) {
    int error = 0;
    state_ = src_new(SRC_SINC_BEST_QUALITY, 2, &error);
    if (state_ == nullptr) throw JobError(what + ": cannot resample: " + src_strerror(error));
  }
  RateRestorer(const RateRestorer&) = delete;
  RateRestorer& operator=(const RateRestorer&) = delete;
  ~RateRestorer() { src_delete(state_); }

  // Converts frames stereo frames and writes what comes out; end marks the last call, made once
  // the length at the rendering rate, total, is known.
  void Write(const float* stereo, std::int64_t frames, bool end, std::int64_t total,
             SoundWriter& writer) {
    const std::int64_t wanted =
        end ? ConvertedFrames(total, from_, to_) : std::numeric_limits<std::int64_t>::max();
    out_.resize(static_cast<std::size_t>(2 * (static_cast<std::int64_t>(frames * ratio_) + 256)));
    for (;;) {
      SRC_DATA data{};
      data.data_in = stereo;
      data.input_frames = static_cast<long>(frames);
      data.data_out = out_.data();
      data.output_frames = static_cast<long>(out_.size() / 2);
      data.end_of_input = end ? 1 : 0;
      data.src_ratio = ratio_;
      if (int error = src_process(state_, &data); error != 0) {
        throw JobError(what_ + ": resampling failed: " + src_strerror(error));
      }
      stereo += 2 * data.input_frames_used;
      frames -= data.input_frames_used;
      const std::int64_t n = std::min<std::int64_t>(data.output_frames_gen, wanted - written_);
      if (n > 0) writer.Write(out_.data(), n);
      written_ += std::max<std::int64_t>(n, 0);
      if (frames == 0 && (!end || data.output_frames_gen == 0)) break;
    }
    if (end && written_ < wanted) {
      std::fill(out_.begin(), out_.end(), 0.0f);
      while (written_ < wanted) {
        const std::int64_t n = std::min<std::int64_t>(wanted - written_, out_.size() / 2);
        writer.Write(out_.data(), n);
        written_ += n;
      }
    }
  }

 private:
  int from_;
  int to_;
  double ratio_;
  std::string what_;
  SRC_STATE* state_ = nullptr;
  std::vector<float> out_;
  std::int64_t written_ = 0;
};

// What the three stages of a pass share: the input, the renderer, and the batches that go from
// the reader to the renderer to the writer and back.
class Pass {
 public:
  Pass(const InputFile& file, int rate, Renderer& renderer, std::int64_t tail,
       std::int64_t expected, JobProgress& progress)
      : file_(file),
        rate_(rate),
        source_(file, rate),
        renderer_(renderer),
        latency_(renderer.Latency()),
        tail_(tail),
        expected_(expected),
        progress_(progress),
        // An input the header says is short gets batches no longer than itself: every page of
        // them is touched, which for a file of a few seconds would cost more than its rendering.
        // A header that claims too little only costs more hand-overs.
        batchFrames_(expected > 0
                         ? std::clamp((expected + kBlockFrames - 1) / kBlockFrames * kBlockFrames,
                                      std::int64_t{kBlockFrames}, kBatchFrames)
                         : kBatchFrames) {
    renderer_.Reset();
    for (int i = 0; i < kBatchesInFlight; ++i) {
      spare_.Push(
          Batch{std::vector<float>(static_cast<std::size_t>(source_.Width() * batchFrames_))});
    }
  }

  // The reader's thread: the input and the tail's and the latency's silence after it, in batches.
  void Read() {
    Batch batch;
    // Frames to render in all: the output's and the latency's.
    std::int64_t end = -1;
    for (std::int64_t done = 0; (end < 0 || done < end) && spare_.Pop(batch);
         done += batchFrames_) {
      source_.Read(batch.samples.data(), batchFrames_);
      if (total_ < 0 && source_.Ended()) {
        total_ = source_.Frames() + tail_;
        end = total_ + latency_;
        progress_.total += total_ - expected_;
        if (done >= end) break;  // the input ended with the previous batch, and no tail
      }
      batch.frames = end < 0 ? batchFrames_ : std::min(batchFrames_, end - done);
      // A batch is at least a block long, and the latency at most one.
      batch.first = done == 0 ? std::min(latency_, batch.frames) : 0;
      toRender_.Push(std::move(batch));
    }
    toRender_.Close(false);
  }

  // The calling thread: renders the batches, scaled by factor; returns the unscaled peak of what
  // belongs to the output.
  float Render(float factor, const std::atomic<int>& stop) {
    const int width = source_.Width();
    float peak = 0.0f;
    Batch batch;
    while (toRender_.Pop(batch)) {
      for (std::int64_t start = 0; start < batch.frames; start += kBlockFrames) {
        if (stop.load() != 0) throw Interrupted{};
        // Rendered over the input, a block at a time: the ears' frames take no more room than
        // the channels' (mono arrives as stereo), so each block's lands before the input still
        // to render.
        const auto count =
            static_cast<std::int32_t>(std::min<std::int64_t>(kBlockFrames, batch.frames - start));
        float* samples = batch.samples.data() + 2 * start;
        renderer_.Process(batch.samples.data() + width * start, count, samples);
        // Measured and scaled while the block is still in the cache.
        const std::int64_t skip = std::max<std::int64_t>(batch.first - start, 0);
        peak =
            std::max(peak, Peak(samples + 2 * skip, 2 * std::max<std::int64_t>(count - skip, 0)));
        if (factor != 1.0f) {
          for (std::int64_t i = 0; i < 2 * count; ++i) samples[i] *= factor;
        }
      }
      toWrite_.Push(std::move(batch));
    }
    toWrite_.Close(false);
    return peak;
  }

  // The writer's thread: what belongs to the output to writer (none: only measured), converted
  // to writtenRate if that is not the rendering rate.
  void Write(SoundWriter* writer, int writtenRate) {
    std::unique_ptr<RateRestorer> restorer;
    if (writer != nullptr && writtenRate != rate_) {
      restorer = std::make_unique<RateRestorer>(rate_, writtenRate, file_.name);
    }
    Batch batch;
    while (toWrite_.Pop(batch)) {
      const float* samples = batch.samples.data() + 2 * batch.first;
      const std::int64_t frames = batch.frames - batch.first;
      if (restorer) {
        restorer->Write(samples, frames, false, 0, *writer);
      } else if (writer != nullptr) {
        writer->Write(samples, frames);
      }
      progress_.done += frames;
      spare_.Push(std::move(batch));
    }
    // Closed, not aborted: the whole rendering went by, and total is its length.
    if (restorer && !toWrite_.Aborted()) {
      restorer->Write(nullptr, 0, true, total_, *writer);
    }
  }

  // A stage failed: the others stop at their next hand-over.
  void Abort() {
    for (BatchChannel* channel : {&spare_, &toRender_, &toWrite_}) channel->Close(true);
  }

  PassResult Result(float peak) const {
    return {peak,
            total_,
            source_.FileFrames(),
            source_.DeclaredFileFrames(),
            source_.EndMarkMissing(),
            source_.ReplacedSamples(),
            source_.FirstReplacedFrame()};
  }

 private:
  const InputFile& file_;
  int rate_;
  InputSource source_;
  Renderer& renderer_;
  std::int64_t latency_;
  std::int64_t tail_;
  std::int64_t expected_;
  JobProgress& progress_;
  std::int64_t batchFrames_;
  std::int64_t total_ = -1;  // the output's length, known once the input has ended
  BatchChannel spare_;
  BatchChannel toRender_;
  BatchChannel toWrite_;
};

// One pass over the input: renders it and tail frames after it, measures them, scales them by
// factor, and hands them to writer (which may be null). The renderer's latency is made up by as
// many more frames of silence, and the rendering's first frames, which come before the input's
// first, are dropped: the output is aligned with the input. The pass ends where the input ends,
// not where its header says. expected is the length the progress total counts for this pass; it
// is corrected once the input's end is reached. Reading and writing run on threads of their own,
// so that file work overlaps rendering; the renderer is used by the calling thread only.
PassResult RenderPass(const InputFile& file, int rate, Renderer& renderer, std::int64_t tail,
                      std::int64_t expected, float factor, SoundWriter* writer, int writtenRate,
                      JobProgress& progress, const std::atomic<int>& stop) {
  Pass pass(file, rate, renderer, tail, expected, progress);
  std::exception_ptr failures[3];  // reader, renderer, writer
  const auto run = [&](int who, const auto& stage) {
    try {
      stage();
    } catch (...) {
      failures[who] = std::current_exception();
      pass.Abort();
    }
  };
  std::thread reader([&] { run(0, [&] { pass.Read(); }); });
  std::thread writing([&] { run(2, [&] { pass.Write(writer, writtenRate); }); });
  float peak = 0.0f;
  run(1, [&] { peak = pass.Render(factor, stop); });
  reader.join();
  writing.join();
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  return pass.Result(peak);
}

std::string Decibels(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%+.1f", value);
  return text;
}

std::string Duration(std::int64_t frames, int rate) {
  const std::int64_t seconds = frames / rate;
  char text[48];
  std::snprintf(text, sizeof text, "%lld:%02lld.%01lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60),
                static_cast<long long>(frames % rate * 10 / rate));
  return text;
}

std::string Count(std::int64_t count, const std::string& noun) {
  return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

// A --gain value as the hint prints it, which the parser reads back as the same number.
std::string Tenths(double db) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", db);
  return text;
}

// The --gain, in tenths of a decibel, that keeps a rendering whose unscaled peak is peak within
// what an output of bits holds: the largest that does within the range --gain takes, checked with
// the factor and the rounding the render itself uses; NaN when none does.
double GainAvoidingClipping(float peak, int bits) {
  const double fullScale = bits == 0 ? 1.0 : 1.0 - std::ldexp(1.0, -bits);
  // An estimate from the level a little above the answer, then down until the product fits.
  const double estimate = std::ceil(200.0 * std::log10(fullScale / peak)) + 1.0;
  for (double tenths = std::min(estimate, 10.0 * kLargestGainDb); tenths >= -10.0 * kLargestGainDb;
       --tenths) {
    const double db = tenths / 10.0;
    if (!BeyondFullScale(peak * GainFactor(db), bits)) return db;
  }
  return std::numeric_limits<double>::quiet_NaN();
}

// What the probe of an input tells before anything is rendered.
struct InputPlan {
  int inputRate = 0;
  int rate = 0;               // the rendering rate
  std::int64_t expected = 0;  // frames the header claims, at the rendering rate (0: unknown)
  SpeakerLayout layout;       // of surround input; count 0 for mono and stereo
  std::vector<std::pair<int, std::string>> strings;  // the input's text fields
};

// Opens and checks the input: its layout, which it names on the console, and its rates.
InputPlan ProbeInput(const InputFile& file, const RenderSettings& settings, Console& console) {
  const std::string& input = file.name;
  InputPlan plan;
  InputSource probe(file, 0);
  const int channels = probe.Reader().Channels();
  if (channels <= 2 && settings.layout.count != 0 && !settings.layoutForItsCountOnly) {
    throw JobError(input + ": " + std::to_string(channels) + " channel" +
                   (channels == 1 ? "" : "s") + ", but --layout names " +
                   std::to_string(settings.layout.count) +
                   " (mono and stereo play on the front pair)");
  }
  if (channels > 2) {
    if (settings.layout.count != 0 && settings.layout.count != channels &&
        !settings.layoutForItsCountOnly) {
      throw JobError(input + ": " + std::to_string(channels) + " channels, but --layout names " +
                     std::to_string(settings.layout.count));
    }
    const InputLayout chosen = ChooseInputLayout(probe.Reader(), settings.layout);
    plan.layout = chosen.layout;
    console.Note(input + ": " + std::to_string(channels) + " channels as " +
                 LayoutNames(plan.layout) + " (" + chosen.origin + ")");
  }
  plan.strings = probe.Reader().Strings();
  plan.inputRate = probe.InputRate();
  plan.rate = settings.rate != 0 ? settings.rate : RenderingRate(plan.inputRate, settings.mode);
  plan.expected = probe.ClaimedFrames(plan.rate);
  if (plan.rate != plan.inputRate) {
    console.Note(input + ": " + std::to_string(plan.inputRate) + " Hz" +
                 (settings.rate != 0 ? "" : " is not a rendering rate;") + " resampled to " +
                 std::to_string(plan.rate) + " Hz");
  }
  return plan;
}

// Refuses an output that is the input (compared by file identity, not by name: a link or
// another spelling of the input is the input) or that exists as something other than a file.
void CheckOutputTarget(const InputFile& file, const OutputFile& target) {
  struct stat in {};
  struct stat out {};
  if (!target.toStandardOutput && stat(target.path.c_str(), &out) == 0) {
    if (stat(file.path.c_str(), &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
      throw JobError(target.name + ": is the input file; choose another output name");
    }
    if (!S_ISREG(out.st_mode)) {
      throw JobError(target.name + ": exists and is not a regular file");
    }
  }
}

OutputFormat ChooseFormat(const OutputFile& target, const RenderSettings& settings) {
  OutputFormat format;
  try {
    format = settings.type.empty()
                 ? ChooseOutputFormat(target.path, settings.samples, 2)
                 : ChooseFormatOfType(settings.type, settings.samples, 2, target.name);
  } catch (const UsageError& e) {
    throw JobError(e.what());
  }
  format.quality = settings.quality;
  // 24-bit steps lie below any recording's noise; 8- and 16-bit ones do not.
  format.dither = settings.dither && (format.bits == 8 || format.bits == 16);
  return format;
}

// The renderer of the input's layout (mono and stereo on the front pair) in the room or through
// the listener's responses, and the tail its rendering carries.
struct ChosenRenderer {
  Owned<Renderer> renderer;
  std::int64_t tail = 0;
};

ChosenRenderer ChooseRenderer(const InputPlan& plan, const RenderSettings& settings,
                              const std::string& input, Console& console) {
  SpeakerLayout layout = plan.layout;
  if (layout.count == 0) ConventionalLayout(2, &layout);
  ChosenRenderer chosen;
  // The listener's responses' tail is as long as they are.
  if (settings.responses.Given()) {
    const ResponseSet responses =
        LoadResponseChoice(settings.responses, layout, plan.rate, settings.mode);
    console.Note(DescribeResponses(settings.responses, responses));
    chosen.renderer = responses.CreateRenderer();
    chosen.tail = responses.length;
  } else {
    chosen.renderer = Renderer::ForRoom(settings.mode, plan.rate, layout, RenderLatency::kBlock);
    chosen.tail = TailFrames(plan.rate);
  }
  if (!chosen.renderer) {
    throw JobError(input + ": the renderer could not be set up for " + std::to_string(plan.rate) +
                   " Hz, mode " + std::to_string(settings.mode));
  }
  if (!settings.tail) chosen.tail = 0;
  return chosen;
}

// What the input held is told first: samples rendered as silence, a file cut short (rendered as
// far as it goes, with exit status 0: what it holds is usually all there is to keep).
void WarnAboutInput(const std::string& input, const PassResult& pass, int inputRate,
                    Console& console) {
  if (pass.replacedSamples > 0) {
    char at[32];
    std::snprintf(at, sizeof at, "%.3f",
                  static_cast<double>(pass.firstReplacedFrame) / static_cast<double>(inputRate));
    console.Warning(input + ": " + Count(pass.replacedSamples, "sample") +
                    (pass.replacedSamples == 1 ? " is" : " are") + " NaN, infinite or beyond " +
                    std::to_string(static_cast<int>(kLargestSample)) +
                    " in magnitude, the first at frame " + std::to_string(pass.firstReplacedFrame) +
                    " (" + at + " s); rendered as silence");
  }
  if (pass.declaredFileFrames > pass.fileFrames) {
    console.Warning(input + ": cut short: its header says " +
                    std::to_string(pass.declaredFileFrames) + " frames (" +
                    Duration(pass.declaredFileFrames, inputRate) + "), the file holds " +
                    std::to_string(pass.fileFrames) + " (" + Duration(pass.fileFrames, inputRate) +
                    "); rendered what it holds");
  } else if (pass.endMarkMissing) {
    console.Warning(input + ": cut short: the Ogg stream's last page is missing; rendered the " +
                    std::to_string(pass.fileFrames) + " frames (" +
                    Duration(pass.fileFrames, inputRate) + ") the file holds");
  }
}

}  // namespace

float GainFactor(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

std::int64_t TailFrames(int rate) {
  const int multiple = rate % 44100 == 0 ? rate / 44100 : rate / 48000;
  return static_cast<std::int64_t>(kBlockFrames) * multiple;
}

int RenderingRate(int inputRate, int mode) {
  if (VirtualizerCheckFormat(inputRate, 2, mode) == 1) return inputRate;
  const int family = inputRate % 11025 == 0 ? 44100 : 48000;
  int best = family;
  for (int multiple : {2, 4}) {
    // A tie goes to the higher rate, which keeps the whole band.
    if (std::abs(family * multiple - inputRate) <= std::abs(best - inputRate)) {
      best = family * multiple;
    }
  }
  return best;
}

void RenderFile(const InputFile& file, const OutputFile& target, const RenderSettings& settings,
                JobProgress& progress, const std::atomic<int>& stop, Console& console) {
  const std::string& input = file.name;
  const std::string& output = target.name;
  const InputPlan plan = ProbeInput(file, settings, console);
  const int rate = plan.rate;
  CheckOutputTarget(file, target);
  const OutputFormat format = ChooseFormat(target, settings);
  ChosenRenderer chosen = ChooseRenderer(plan, settings, input, console);
  const std::int64_t expected = plan.expected + chosen.tail;
  progress.total = settings.normalize ? 2 * expected : expected;

  const int writtenRate = settings.keepRate ? plan.inputRate : rate;
  SoundWriter writer(target.toStandardOutput ? target.name : target.path, format, writtenRate, 2,
                     target.toStandardOutput);
  // The tags are kept, as other converters keep them; the software is this one.
  std::vector<std::pair<int, std::string>> strings = plan.strings;
  std::erase_if(strings, [](const auto& s) { return s.first == SF_STR_SOFTWARE; });
  strings.emplace_back(SF_STR_SOFTWARE, "earstage " EARSTAGE_VERSION);
  writer.SetStrings(strings);

  Renderer& renderer = *chosen.renderer;
  float factor = GainFactor(settings.gainDb);
  if (settings.normalize) {
    // A first pass finds the peak; rendering is deterministic, so the second pass repeats it.
    const PassResult first = RenderPass(file, rate, renderer, chosen.tail, expected, 1.0f, nullptr,
                                        rate, progress, stop);
    factor = first.peak > 0.0f
                 ? static_cast<float>(std::pow(10.0, kNormalizedPeakDb / 20.0) / first.peak)
                 : 1.0f;
  }
  const PassResult pass = RenderPass(file, rate, renderer, chosen.tail, expected, factor, &writer,
                                     writtenRate, progress, stop);
  writer.Commit();
  const float peak = pass.peak * factor;
  const std::int64_t total = pass.frames;
  WarnAboutInput(input, pass, plan.inputRate, console);

  const double peakDb = 20.0 * std::log10(static_cast<double>(peak));
  std::string line =
      input + " -> " + output + ": " + Duration(total, rate) + " at " + std::to_string(rate) +
      " Hz" + (writtenRate != rate ? ", written at " + std::to_string(writtenRate) + " Hz" : "") +
      ", " + format.name + ", peak " + (peak > 0.0f ? Decibels(peakDb) + " dBFS" : "silent");
  if (settings.normalize)
    line += " (normalized, gain " + Decibels(20.0 * std::log10(factor)) + " dB)";
  if (settings.lastJob) {
    console.FinalNote(line);
  } else {
    console.Note(line);
  }
  if (writer.ClippedSamples() > 0) {
    const std::string beyond = format.bits != 0
                                   ? " clipped at " + std::to_string(format.bits) + " bits (peak " +
                                         Decibels(peakDb) + " dBFS)"
                                   : " above 0 dBFS (peak " + Decibels(peakDb) +
                                         " dBFS), which clip when the file is played or converted";
    const double gain = GainAvoidingClipping(pass.peak, format.bits);
    console.Warning(output + ": " + Count(writer.ClippedSamples(), "sample") + beyond + "; " +
                    (std::isnan(gain)
                         ? "use --normalize to avoid clipping"
                         : "use --gain " + Tenths(gain) + " to avoid clipping, or --normalize"));
  }
}

}  // namespace earstage::cli
