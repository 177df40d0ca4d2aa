// The LV2 plugins' response-file parameter, driven as a minimal host drives it: a URID map, a
// worker that runs each request at once and hands its answer back after run(), patch:Set and
// patch:Get on the control port, the notify port read after every call, a log, and the state
// interface with a path mapping. The file is a 14-channel HeSuVi set written here; what the
// plugin must render from it is the direct double-precision convolution with the responses the
// command's loader takes from the same file.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "noise.h"
#include "response_loader.h"
#include "speaker_layout.h"

// The heap calls made on this thread while it watches: the C runtime's allocator replaced by one
// that counts and hands on to glibc's. The plugin binary holds its own copy of the library, out
// of reach of the library's allocation seam, but its heap is this process's. Not with the
// address or thread sanitizer, which replace the allocator themselves.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define EARSTAGE_COUNTS_HEAP_CALLS 1
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* block);
}
#endif

namespace {

thread_local bool watchingHeap = false;

#ifdef EARSTAGE_COUNTS_HEAP_CALLS
std::int64_t heapCalls = 0;

void CountHeapCall() {
  if (watchingHeap) ++heapCalls;
}
#endif

// Watches (or stops watching) this thread's heap calls while it lives.
class HeapWatch {
 public:
  explicit HeapWatch(bool watch) : before_(watchingHeap) { watchingHeap = watch; }
  ~HeapWatch() { watchingHeap = before_; }
  HeapWatch(const HeapWatch&) = delete;
  HeapWatch& operator=(const HeapWatch&) = delete;

 private:
  bool before_;
};

}  // namespace

#ifdef EARSTAGE_COUNTS_HEAP_CALLS
extern "C" void* malloc(std::size_t size) noexcept {
  CountHeapCall();
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
  CountHeapCall();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* block, std::size_t size) noexcept {
  CountHeapCall();
  return __libc_realloc(block, size);
}
extern "C" void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept {
  CountHeapCall();
  return __libc_memalign(alignment, size);
}
extern "C" void* memalign(std::size_t alignment, std::size_t size) noexcept {
  CountHeapCall();
  return __libc_memalign(alignment, size);
}
extern "C" int posix_memalign(void** block, std::size_t alignment, std::size_t size) noexcept {
  CountHeapCall();
  *block = __libc_memalign(alignment, size);
  return *block != nullptr ? 0 : ENOMEM;
}
extern "C" void free(void* block) noexcept {
  if (block != nullptr) CountHeapCall();
  __libc_free(block);
}
#endif

namespace {

namespace fs = std::filesystem;

constexpr std::int32_t kRate = 48000;
constexpr std::size_t kBlock = 4096;
constexpr std::size_t kFade = 4096;
constexpr const char* kResponses = "urn:earstage:responses";

using Planar = std::vector<std::vector<float>>;

struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
};

// A scratch folder removed with the test.
class Scratch {
 public:
  Scratch()
      : dir_(fs::temp_directory_path() / ("earstage-lv2-responses-" + std::to_string(getpid()))) {
    fs::create_directories(dir_);
  }
  ~Scratch() { fs::remove_all(dir_); }
  std::string operator/(const std::string& name) const { return (dir_ / name).string(); }
  const fs::path& Dir() const { return dir_; }

 private:
  fs::path dir_;
};

// A HeSuVi set: 14 channels of seeded decaying noise, 512 frames at 48 kHz.
void WriteHesuvi(const std::string& path, std::uint64_t seed) {
  constexpr int kChannels = 14;
  constexpr int kLength = 512;
  std::vector<float> frames = earstage::reference::Noise(kChannels * kLength, seed, 0.5f);
  for (int i = 0; i < kLength; ++i) {
    for (int c = 0; c < kChannels; ++c) {
      frames[i * kChannels + c] *= std::exp(-static_cast<float>(i) / 90.0f);
    }
  }
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = kChannels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  ASSERT_EQ(sf_writef_float(file, frames.data(), kLength), kLength);
  sf_close(file);
}

// Seeded noise on every channel, small enough that eight renderings sum well inside [-1, 1].
Planar Noise(std::int32_t channels, std::size_t frames, std::uint64_t seed) {
  Planar out;
  for (std::int32_t c = 0; c < channels; ++c) {
    out.push_back(
        earstage::reference::Noise(frames, 16 * seed + static_cast<std::uint64_t>(c), 0.1f));
  }
  return out;
}

int LogVprintf(LV2_Log_Handle h, LV2_URID, const char* format, va_list args);

int LogPrintf(LV2_Log_Handle h, LV2_URID type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = LogVprintf(h, type, format, args);
  va_end(args);
  return n;
}

// The host: its features, a worker that works at once (or on a thread of its own) and whose
// answers are delivered after run(), and a log.
class Host {
 public:
  enum class Worker { kNone, kAtOnce, kThread };
  explicit Host(Worker worker) : threaded_(worker == Worker::kThread) {
    const bool withWorker = worker != Worker::kNone;
    map_.handle = this;
    map_.map = [](LV2_URID_Map_Handle h, const char* uri) {
      auto* host = static_cast<Host*>(h);
      auto found = host->ids_.find(uri);
      if (found != host->ids_.end()) return found->second;
      const auto id = static_cast<LV2_URID>(host->ids_.size() + 1);
      host->ids_.emplace(uri, id);
      return id;
    };
    schedule_.handle = this;
    schedule_.schedule_work = [](LV2_Worker_Schedule_Handle h, std::uint32_t size,
                                 const void* data) {
      auto* host = static_cast<Host*>(h);
      // The host's bookkeeping and the work itself are none of run()'s.
      const HeapWatch unwatched(false);
      const std::lock_guard<std::mutex> lock(host->mutex_);
      ++host->scheduled;
      if (host->threaded_) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        host->requests_.emplace_back(bytes, bytes + size);
        host->wake_.notify_one();
        return LV2_WORKER_SUCCESS;
      }
      return host->worker_->work(host->handle_, Respond, host, size, data);
    };
    log_.handle = this;
    log_.printf = LogPrintf;
    log_.vprintf = LogVprintf;
    features_.push_back({LV2_URID__map, &map_});
    features_.push_back({LV2_LOG__log, &log_});
    if (withWorker) features_.push_back({LV2_WORKER__schedule, &schedule_});
    for (const LV2_Feature& f : features_) featureList_.push_back(&f);
    featureList_.push_back(nullptr);
  }

  LV2_URID Map(const char* uri) { return map_.map(this, uri); }
  LV2_URID_Map* UridMap() { return &map_; }
  const LV2_Feature* const* Features() const { return featureList_.data(); }
  void Attach(LV2_Handle handle, const LV2_Worker_Interface* worker) {
    handle_ = handle;
    worker_ = worker;
    if (threaded_) thread_ = std::thread([this] { WorkerLoop(); });
  }
  ~Host() { StopWorker(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Delivers the worker's answers, as a host does once run() has returned.
  void DeliverAnswers() {
    std::vector<std::vector<std::uint8_t>> answers;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      answers.swap(answers_);
    }
    for (const auto& answer : answers) {
      const HeapWatch watch(true);
      worker_->work_response(handle_, static_cast<std::uint32_t>(answer.size()), answer.data());
    }
  }
  // Whether the worker thread has nothing left to do.
  bool Idle() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return requests_.empty() && !working_;
  }
  // Finishes every request still queued, then ends the worker thread: before the instance goes.
  void StopWorker() {
    if (thread_.joinable()) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
      }
      wake_.notify_one();
      thread_.join();
    }
  }

  int scheduled = 0;
  std::string logText;

 private:
  static LV2_Worker_Status Respond(LV2_Worker_Respond_Handle r, std::uint32_t size,
                                   const void* data) {
    auto* host = static_cast<Host*>(r);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (host->threaded_) {
      const std::lock_guard<std::mutex> lock(host->mutex_);
      host->answers_.emplace_back(bytes, bytes + size);
    } else {
      host->answers_.emplace_back(bytes, bytes + size);  // the lock is held by schedule_work
    }
    return LV2_WORKER_SUCCESS;
  }

  void WorkerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stop_ || !requests_.empty(); });
      if (requests_.empty()) return;
      std::vector<std::uint8_t> request = std::move(requests_.front());
      requests_.pop_front();
      working_ = true;
      lock.unlock();
      worker_->work(handle_, Respond, this, static_cast<std::uint32_t>(request.size()),
                    request.data());
      lock.lock();
      working_ = false;
    }
  }

  bool threaded_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::vector<std::uint8_t>> requests_;
  bool working_ = false;
  bool stop_ = false;
  std::thread thread_;

  std::map<std::string, LV2_URID> ids_;
  LV2_URID_Map map_{};
  LV2_Worker_Schedule schedule_{};
  LV2_Log_Log log_{};
  std::vector<LV2_Feature> features_;
  std::vector<const LV2_Feature*> featureList_;
  LV2_Handle handle_ = nullptr;
  const LV2_Worker_Interface* worker_ = nullptr;
  std::vector<std::vector<std::uint8_t>> answers_;
};

class Library {
 public:
  Library() : handle_(dlopen(EARSTAGE_LV2_BINARY, RTLD_NOW | RTLD_LOCAL)) {}
  ~Library() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  const LV2_Descriptor* Descriptor(std::uint32_t index) const {
    if (handle_ == nullptr) return nullptr;
    auto function = reinterpret_cast<LV2_Descriptor_Function>(dlsym(handle_, "lv2_descriptor"));
    return function != nullptr ? function(index) : nullptr;
  }

 private:
  void* handle_;
};

// One instance with all its ports connected; Call runs a stretch of the input through it with
// an optional patch message first, and returns what it notified (the paths of its patch:Set).
class Instance {
 public:
  Instance(const LV2_Descriptor* d, Host& host, std::int32_t channels)
      : d_(d), host_(host), channels_(channels) {
    handle_ = d->instantiate(d, kRate, "", host.Features());
    if (handle_ == nullptr) return;
    host.Attach(handle_,
                static_cast<const LV2_Worker_Interface*>(d->extension_data(LV2_WORKER__interface)));
    in_.assign(static_cast<std::size_t>(channels), std::vector<float>(8192));
    const auto c = static_cast<std::uint32_t>(channels);
    for (std::uint32_t i = 0; i < c; ++i) d->connect_port(handle_, i, in_[i].data());
    d->connect_port(handle_, c, left_.data());
    d->connect_port(handle_, c + 1, right_.data());
    d->connect_port(handle_, c + 2, &mode_);
    d->connect_port(handle_, c + 3, &latency_);
    d->connect_port(handle_, c + 4, control_.data());
    d->connect_port(handle_, c + 5, notify_.data());
    d->activate(handle_);
  }
  ~Instance() {
    if (handle_ != nullptr) {
      host_.StopWorker();
      d_->deactivate(handle_);
      d_->cleanup(handle_);
    }
  }
  bool Made() const { return handle_ != nullptr; }
  LV2_Handle Handle() const { return handle_; }
  std::size_t Latency() const { return static_cast<std::size_t>(latency_); }

  enum class Message { kNone, kSet, kGet };
  std::vector<std::string> Call(const Planar& input, std::size_t position, std::size_t frames,
                                Stereo* out, Message message = Message::kNone,
                                const std::string& path = "") {
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, host_.UridMap());
    lv2_atom_forge_set_buffer(&forge, reinterpret_cast<std::uint8_t*>(control_.data()),
                              control_.size() * sizeof control_[0]);
    LV2_Atom_Forge_Frame sequence;
    lv2_atom_forge_sequence_head(&forge, &sequence, 0);
    if (message != Message::kNone) {
      LV2_Atom_Forge_Frame object;
      lv2_atom_forge_frame_time(&forge, 0);
      lv2_atom_forge_object(&forge, &object, 0,
                            host_.Map(message == Message::kSet ? LV2_PATCH__Set : LV2_PATCH__Get));
      lv2_atom_forge_key(&forge, host_.Map(LV2_PATCH__property));
      lv2_atom_forge_urid(&forge, host_.Map(kResponses));
      if (message == Message::kSet) {
        lv2_atom_forge_key(&forge, host_.Map(LV2_PATCH__value));
        lv2_atom_forge_path(&forge, path.c_str(), static_cast<std::uint32_t>(path.size()));
      }
      lv2_atom_forge_pop(&forge, &object);
    }
    lv2_atom_forge_pop(&forge, &sequence);
    auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_.data());
    notify->atom.size = static_cast<std::uint32_t>(notify_.size() * sizeof notify_[0]);
    notify->atom.type = 0;
    for (std::int32_t c = 0; c < channels_; ++c) {
      std::copy_n(input[c].begin() + static_cast<std::ptrdiff_t>(position), frames, in_[c].begin());
    }
    {
      const HeapWatch watch(true);
      d_->run(handle_, static_cast<std::uint32_t>(frames));
    }
    host_.DeliverAnswers();
    out->left.insert(out->left.end(), left_.begin(), left_.begin() + frames);
    out->right.insert(out->right.end(), right_.begin(), right_.begin() + frames);
    std::vector<std::string> paths;
    if (notify->atom.type != host_.Map(LV2_ATOM__Sequence)) return paths;
    LV2_ATOM_SEQUENCE_FOREACH(notify, event) {
      const auto* object = reinterpret_cast<const LV2_Atom_Object*>(&event->body);
      if (object->body.otype != host_.Map(LV2_PATCH__Set)) continue;
      const LV2_Atom* property = nullptr;
      const LV2_Atom* value = nullptr;
      lv2_atom_object_get(object, host_.Map(LV2_PATCH__property), &property,
                          host_.Map(LV2_PATCH__value), &value, 0);
      if (property != nullptr && value != nullptr && value->type == host_.Map(LV2_ATOM__Path) &&
          reinterpret_cast<const LV2_Atom_URID*>(property)->body == host_.Map(kResponses)) {
        paths.emplace_back(static_cast<const char*>(LV2_ATOM_BODY_CONST(value)));
      }
    }
    return paths;
  }

 private:
  const LV2_Descriptor* d_;
  Host& host_;
  std::int32_t channels_;
  LV2_Handle handle_ = nullptr;
  Planar in_;
  std::vector<float> left_ = std::vector<float>(8192);
  std::vector<float> right_ = std::vector<float>(8192);
  float mode_ = 1.0f;
  float latency_ = -1.0f;
  std::vector<std::uint64_t> control_ = std::vector<std::uint64_t>(1024);
  std::vector<std::uint64_t> notify_ = std::vector<std::uint64_t>(1024);
};

struct Layout {
  std::uint32_t index;  // lv2_descriptor's
  std::int32_t channels;
};

// The file's rendering of input, for output frames [begin, end) of a plugin with that latency
// whose core met the input from frame start on: each ear the sum over the channels of the
// direct convolution with the loader's response at the loader's gain, in double.
std::vector<double> FileRendering(const earstage::ResponseSet& set, const Planar& input,
                                  std::size_t start, std::size_t latency, std::size_t begin,
                                  std::size_t end, bool right) {
  std::vector<double> out(end - begin, 0.0);
  for (std::size_t c = 0; c < input.size(); ++c) {
    const std::vector<float>& h = right ? set.right[c] : set.left[c];
    for (std::size_t n = begin; n < end; ++n) {
      if (n < latency) continue;
      const std::size_t m = n - latency;
      double sum = 0.0;
      for (std::size_t k = 0; k < h.size() && k <= m && m - k >= start; ++k) {
        sum += static_cast<double>(h[k]) * input[c][m - k];
      }
      out[n - begin] += set.gains[c] * sum;
    }
  }
  return out;
}

// Largest |out - reference| over frames [begin, end) of both ears, and the reference's peak.
struct Error {
  double largest = 0.0;
  double peak = 0.0;
};
Error CompareWithFile(const Stereo& out, const earstage::ResponseSet& set, const Planar& input,
                      std::size_t start, std::size_t latency, std::size_t begin, std::size_t end) {
  Error e;
  for (bool right : {false, true}) {
    const std::vector<double> ref = FileRendering(set, input, start, latency, begin, end, right);
    const std::vector<float>& got = right ? out.right : out.left;
    for (std::size_t n = begin; n < end; ++n) {
      e.largest = std::max(e.largest, std::abs(got[n] - ref[n - begin]));
      e.peak = std::max(e.peak, std::abs(ref[n - begin]));
    }
  }
  return e;
}

// Single-precision partitioned convolution against the double sum: a few parts in a million of
// the rendering's peak.
constexpr double kRelativeTolerance = 2e-6;

earstage::ResponseSet LoadSet(const std::string& path, std::int32_t channels) {
  earstage::SpeakerLayout layout;
  EXPECT_TRUE(earstage::ConventionalLayout(channels, &layout));
  earstage::ResponseOptions options;
  options.rate = kRate;
  return earstage::LoadResponseFile(path, layout, options);
}

const std::size_t kCallSizes[] = {1000, 333, 6000, 7, 2500, 4096, 0, 1500};

// Runs input from position to end through the instance in kCallSizes' sizes; the first message
// goes with the first call. Returns the position of the first call whose notification names
// `expect` (end when none did).
std::size_t Drive(Instance& instance, const Planar& input, std::size_t position, std::size_t end,
                  Stereo* out, Instance::Message message = Instance::Message::kNone,
                  const std::string& path = "", const std::string& expect = "\x01") {
  std::size_t found = end;
  for (std::size_t i = 0; position < end; ++i) {
    const std::size_t frames = std::min(kCallSizes[i % std::size(kCallSizes)], end - position);
    const std::vector<std::string> notified = instance.Call(
        input, position, frames, out, i == 0 ? message : Instance::Message::kNone, path);
    if (found == end && std::find(notified.begin(), notified.end(), expect) != notified.end()) {
      found = position;
    }
    position += frames;
  }
  return found;
}

TEST(Lv2Responses, EveryPluginFadesToTheFileOnTheWorker) {
#ifdef EARSTAGE_COUNTS_HEAP_CALLS
  {
    // The count sees a heap call made inside the C library.
    const HeapWatch watch(true);
    std::free(strdup("x"));
  }
  ASSERT_EQ(heapCalls, 2);
  heapCalls = 0;
#endif
  Scratch scratch;
  const std::string file = scratch / "hesuvi.wav";
  WriteHesuvi(file, 7);
  Library library;
  const Layout layouts[] = {{0, 2}, {1, 6}, {2, 8}, {3, 2}, {4, 6}, {5, 8}};
  for (const Layout& layout : layouts) {
    SCOPED_TRACE("plugin " + std::to_string(layout.index));
    const LV2_Descriptor* d = library.Descriptor(layout.index);
    ASSERT_NE(d, nullptr);
    const earstage::ResponseSet set = LoadSet(file, layout.channels);
    const std::size_t frames = 26000;
    const Planar input = Noise(layout.channels, frames, 11 + layout.index);

    Host host(Host::Worker::kAtOnce);
    Instance plugin(d, host, layout.channels);
    ASSERT_TRUE(plugin.Made());
    Host roomsHost(Host::Worker::kAtOnce);
    Instance rooms(d, roomsHost, layout.channels);
    Stereo out;
    Stereo roomsOut;
    // The same call sizes: the zero-latency forms round differently for other splits.
    const std::size_t asked = 5000;
    Drive(rooms, input, 0, asked, &roomsOut);
    Drive(rooms, input, asked, frames, &roomsOut);
    Drive(plugin, input, 0, asked, &out);
    const std::size_t swap =
        Drive(plugin, input, asked, frames, &out, Instance::Message::kSet, file, file);
    const std::size_t latency = plugin.Latency();
    // The worker answers within the call that asks; the fade starts with the next call.
    ASSERT_GT(swap, asked);
    ASSERT_LE(swap, asked + 6000);
    ASSERT_LT(swap + latency + kFade + 2048, frames);
    // Until the new core's first frames come out, the rooms' sound exactly.
    for (std::size_t n = 0; n < swap + latency; ++n) {
      ASSERT_EQ(out.left[n], roomsOut.left[n]) << n;
      ASSERT_EQ(out.right[n], roomsOut.right[n]) << n;
    }
    // After the fade, the file's alone, as heard from the frame the new core met first.
    const Error e = CompareWithFile(out, set, input, swap, latency, swap + latency + kFade, frames);
    EXPECT_GT(e.peak, 0.01);
    EXPECT_LE(e.largest, kRelativeTolerance * e.peak) << e.largest << " of " << e.peak;
    // During the fade, nothing louder than the two sounds it goes between.
    double loudest = 0.0;
    double fadeLoudest = 0.0;
    for (std::size_t n = 0; n < frames; ++n) {
      const double x = std::max(std::abs(out.left[n]), std::abs(out.right[n]));
      const bool fading = n >= swap + latency && n < swap + latency + kFade;
      (fading ? fadeLoudest : loudest) = std::max(fading ? fadeLoudest : loudest, x);
    }
    EXPECT_LE(fadeLoudest, 1.5 * loudest);
    // One load, then the old core freed on the worker too.
    EXPECT_EQ(host.scheduled, 2);
    // Neither run() nor work_response() touched the heap, the swap included.
#ifdef EARSTAGE_COUNTS_HEAP_CALLS
    EXPECT_EQ(heapCalls, 0);
#endif
    // A host asking for the value hears the file.
    Stereo more;
    const std::vector<std::string> answer =
        plugin.Call(input, 0, 64, &more, Instance::Message::kGet);
    EXPECT_EQ(answer, std::vector<std::string>{file});
    EXPECT_EQ(host.logText, "");
  }
}

TEST(Lv2Responses, ABadFileKeepsTheSoundAndAnEmptyPathBringsBackTheRooms) {
  Scratch scratch;
  const std::string file = scratch / "hesuvi.wav";
  WriteHesuvi(file, 8);
  const std::string notAudio = scratch / "notes.wav";
  std::ofstream(notAudio) << "not audio\n";
  const std::string missing = scratch / "missing.wav";
  Library library;
  for (const Layout& layout : {Layout{0, 2}, Layout{5, 8}}) {
    SCOPED_TRACE("plugin " + std::to_string(layout.index));
    const LV2_Descriptor* d = library.Descriptor(layout.index);
    const earstage::ResponseSet set = LoadSet(file, layout.channels);
    const std::size_t frames = 60000;
    const Planar input = Noise(layout.channels, frames, 3);
    Host host(Host::Worker::kAtOnce);
    Instance plugin(d, host, layout.channels);
    ASSERT_TRUE(plugin.Made());
    Stereo out;
    const std::size_t swap =
        Drive(plugin, input, 0, 16000, &out, Instance::Message::kSet, file, file);
    const std::size_t latency = plugin.Latency();
    ASSERT_LT(swap + latency + kFade, 16000u);
    // Each bad file: an error naming it, the path on air reported back, the sound unchanged.
    std::size_t position = 16000;
    for (const std::string& bad : {notAudio, missing}) {
      const std::string before = host.logText;
      const std::size_t echoed =
          Drive(plugin, input, position, position + 8000, &out, Instance::Message::kSet, bad, file);
      // The answer comes after the call that asks: the next call reports it.
      EXPECT_EQ(echoed, position + kCallSizes[0]) << bad;
      EXPECT_NE(host.logText.find(bad), std::string::npos) << host.logText;
      EXPECT_GT(host.logText.size(), before.size());
      position += 8000;
    }
    const Error e = CompareWithFile(out, set, input, swap, latency, 16000, position);
    EXPECT_LE(e.largest, kRelativeTolerance * e.peak) << e.largest << " of " << e.peak;

    // An empty path: the built-in rooms again, as a fresh instance renders them from the frame
    // the new core met first.
    const std::size_t back =
        Drive(plugin, input, position, frames, &out, Instance::Message::kSet, "", "");
    ASSERT_LT(back + latency + kFade, frames);
    Host roomsHost(Host::Worker::kAtOnce);
    Instance rooms(d, roomsHost, layout.channels);
    Stereo roomsOut;
    Planar tail(input.size());
    for (std::size_t c = 0; c < input.size(); ++c) {
      tail[c].assign(input[c].begin() + static_cast<std::ptrdiff_t>(back), input[c].end());
    }
    Drive(rooms, tail, 0, frames - back, &roomsOut);
    double largest = 0.0;
    double peak = 0.0;
    for (std::size_t n = back + latency + kFade; n < frames; ++n) {
      largest = std::max({largest, std::abs(double{out.left[n]} - roomsOut.left[n - back]),
                          std::abs(double{out.right[n]} - roomsOut.right[n - back])});
      peak = std::max({peak, std::abs(double{roomsOut.left[n - back]})});
    }
    EXPECT_GT(peak, 0.01);
    EXPECT_LE(largest, 1e-6 * peak);
  }
}

// Files asked for while a fade is still going on wait for its end, and only the latest of them
// is faded in next; the one it replaced is freed on the worker without ever playing.
TEST(Lv2Responses, FilesAskedForDuringAFadeWaitAndTheLatestWins) {
  Scratch scratch;
  const std::string first = scratch / "first.wav";
  const std::string second = scratch / "second.wav";
  const std::string third = scratch / "third.wav";
  WriteHesuvi(first, 21);
  WriteHesuvi(second, 22);
  WriteHesuvi(third, 23);
  Library library;
  const LV2_Descriptor* d = library.Descriptor(0);  // stereo, zero latency
  ASSERT_NE(d, nullptr);
  const std::size_t frames = 20000;
  const Planar input = Noise(2, frames, 17);
  Host host(Host::Worker::kAtOnce);
  Instance plugin(d, host, 2);
  ASSERT_TRUE(plugin.Made());
  Stereo out;
  std::vector<std::pair<std::size_t, std::string>> notified;
  std::size_t position = 0;
  const struct {
    std::size_t frames;
    const std::string* path;  // a patch:Set with the call, or none
  } calls[] = {{500, &first}, {500, nullptr}, {500, &second}, {500, &third}};
  for (const auto& call : calls) {
    for (const std::string& path :
         plugin.Call(input, position, call.frames, &out,
                     call.path != nullptr ? Instance::Message::kSet : Instance::Message::kNone,
                     call.path != nullptr ? *call.path : "")) {
      notified.emplace_back(position, path);
    }
    position += call.frames;
  }
  const std::size_t swap =
      Drive(plugin, input, position, frames, &out, Instance::Message::kNone, "", third);
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0], (std::pair<std::size_t, std::string>{500, first}));
  // The third waits for the first's fade to end, and is heard from its own swap on.
  EXPECT_GE(swap, 500 + kFade);
  ASSERT_LT(swap + kFade + 2048, frames);
  const Error e = CompareWithFile(out, LoadSet(third, 2), input, swap, 0, swap + kFade, frames);
  EXPECT_LE(e.largest, kRelativeTolerance * e.peak) << e.largest << " of " << e.peak;
  // Three loads; the rooms, the second file and the first file freed on the worker.
  EXPECT_EQ(host.scheduled, 6);
}

// A worker on a thread of its own, as real hosts run it: the audio goes on while the file loads
// beside it (a millisecond's pause per call gives the loading time to finish), and the result is
// the same file's rendering from the swap on, without a heap call in run().
TEST(Lv2Responses, AWorkerOnItsOwnThreadLoadsBesideTheAudio) {
  Scratch scratch;
  const std::string file = scratch / "hesuvi.wav";
  WriteHesuvi(file, 31);
  Library library;
  for (const Layout& layout : {Layout{3, 2}, Layout{2, 8}}) {
    SCOPED_TRACE("plugin " + std::to_string(layout.index));
    const LV2_Descriptor* d = library.Descriptor(layout.index);
    ASSERT_NE(d, nullptr);
    const std::size_t frames = 400000;
    const Planar input = Noise(layout.channels, frames, 41);
    Host host(Host::Worker::kThread);
    Instance plugin(d, host, layout.channels);
    ASSERT_TRUE(plugin.Made());
#ifdef EARSTAGE_COUNTS_HEAP_CALLS
    heapCalls = 0;
#endif
    Stereo out;
    std::size_t position = 0;
    std::size_t swap = frames;
    const std::size_t call = 256;
    for (std::size_t i = 0; swap == frames && position + call <= frames; ++i) {
      const std::vector<std::string> notified =
          plugin.Call(input, position, call, &out,
                      i == 0 ? Instance::Message::kSet : Instance::Message::kNone, file);
      if (std::find(notified.begin(), notified.end(), file) != notified.end()) swap = position;
      position += call;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_LT(swap, frames) << "the worker never answered";
    const std::size_t latency = plugin.Latency();
    const std::size_t end = swap + latency + kFade + 4096;
    ASSERT_LE(end, frames);
    Drive(plugin, input, position, end, &out);
    const Error e = CompareWithFile(out, LoadSet(file, layout.channels), input, swap, latency,
                                    swap + latency + kFade, end);
    EXPECT_GT(e.peak, 0.01);
    EXPECT_LE(e.largest, kRelativeTolerance * e.peak) << e.largest << " of " << e.peak;
#ifdef EARSTAGE_COUNTS_HEAP_CALLS
    EXPECT_EQ(heapCalls, 0);
#endif
    // The old core's release is the worker's too.
    for (int i = 0; i < 2000 && !host.Idle(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(host.scheduled, 2);
  }
}

// The state interface with a host that keeps paths relative to its session folder.
struct SavedState {
  std::map<std::uint32_t, std::string> values;
  std::map<std::uint32_t, std::uint32_t> types;
  std::map<std::uint32_t, std::uint32_t> flags;
};

TEST(Lv2Responses, SavedStateKeepsTheFileAndRestoresItWithoutAWorker) {
  Scratch scratch;
  const std::string file = scratch / "hesuvi.wav";
  WriteHesuvi(file, 9);
  Library library;
  const LV2_Descriptor* d = library.Descriptor(3);  // stereo, one block
  ASSERT_NE(d, nullptr);
  const auto* state =
      static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
  ASSERT_NE(state, nullptr);
  LV2_State_Map_Path mapPath;
  mapPath.handle = &scratch;
  mapPath.abstract_path = [](LV2_State_Map_Path_Handle h, const char* path) {
    return strdup(fs::relative(path, static_cast<Scratch*>(h)->Dir()).c_str());
  };
  mapPath.absolute_path = [](LV2_State_Map_Path_Handle h, const char* path) {
    return strdup((static_cast<Scratch*>(h)->Dir() / path).c_str());
  };
  const LV2_Feature mapPathFeature{LV2_STATE__mapPath, &mapPath};
  const LV2_Feature* const stateFeatures[] = {&mapPathFeature, nullptr};
  auto store = [](LV2_State_Handle h, std::uint32_t key, const void* value, std::size_t size,
                  std::uint32_t type, std::uint32_t flags) {
    auto* saved = static_cast<SavedState*>(h);
    saved->values[key].assign(static_cast<const char*>(value), size);
    saved->types[key] = type;
    saved->flags[key] = flags;
    return LV2_STATE_SUCCESS;
  };
  auto retrieve = [](LV2_State_Handle h, std::uint32_t key, std::size_t* size, std::uint32_t* type,
                     std::uint32_t* flags) -> const void* {
    auto* saved = static_cast<SavedState*>(h);
    auto found = saved->values.find(key);
    if (found == saved->values.end()) return nullptr;
    *size = found->second.size();
    *type = saved->types[key];
    *flags = saved->flags[key];
    return found->second.data();
  };

  const Planar input = Noise(2, 30000, 5);
  SavedState saved;
  Host host(Host::Worker::kAtOnce);
  {
    Instance plugin(d, host, 2);
    ASSERT_TRUE(plugin.Made());
    // The built-in rooms keep nothing.
    ASSERT_EQ(state->save(plugin.Handle(), store, &saved, 0, stateFeatures), LV2_STATE_SUCCESS);
    EXPECT_TRUE(saved.values.empty());
    Stereo out;
    Drive(plugin, input, 0, 16000, &out, Instance::Message::kSet, file, file);
    ASSERT_EQ(state->save(plugin.Handle(), store, &saved, 0, stateFeatures), LV2_STATE_SUCCESS);
  }
  const LV2_URID key = host.Map(kResponses);
  ASSERT_EQ(saved.values.count(key), 1u);
  EXPECT_EQ(saved.values[key], std::string("hesuvi.wav", 11));
  EXPECT_EQ(saved.types[key], host.Map(LV2_ATOM__Path));
  EXPECT_EQ(saved.flags[key], LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);

  // A host without a worker: restore loads the file at once, and the first frames are already
  // the file's; a patch:Set is refused with a warning, a patch:Get answered.
  Host plain(Host::Worker::kNone);
  Instance restored(d, plain, 2);
  ASSERT_TRUE(restored.Made());
  ASSERT_EQ(state->restore(restored.Handle(), retrieve, &saved, 0, stateFeatures),
            LV2_STATE_SUCCESS);
  Stereo out;
  const std::size_t notified = Drive(restored, input, 0, 12000, &out, Instance::Message::kSet,
                                     scratch / "elsewhere.wav", file);
  EXPECT_EQ(notified, 0u);
  EXPECT_NE(plain.logText.find("worker"), std::string::npos) << plain.logText;
  const Error e = CompareWithFile(out, LoadSet(file, 2), input, 0, restored.Latency(), 0, 12000);
  EXPECT_GT(e.peak, 0.01);
  EXPECT_LE(e.largest, kRelativeTolerance * e.peak) << e.largest << " of " << e.peak;
  EXPECT_EQ(restored.Call(input, 0, 16, &out, Instance::Message::kGet),
            std::vector<std::string>{file});

  // A state without the key is the built-in rooms.
  SavedState empty;
  ASSERT_EQ(state->restore(restored.Handle(), retrieve, &empty, 0, stateFeatures),
            LV2_STATE_SUCCESS);
  EXPECT_EQ(restored.Call(input, 0, 16, &out, Instance::Message::kGet),
            std::vector<std::string>{""});
}

int LogVprintf(LV2_Log_Handle h, LV2_URID, const char* format, va_list args) {
  char text[4096];
  const int n = std::vsnprintf(text, sizeof text, format, args);
  static_cast<Host*>(h)->logText += text;
  return n;
}

// save() may run beside run(): every saved path is one that was on air, never a mixture of two,
// while the swaps go on between two files of different name lengths.
TEST(Lv2Responses, SaveBesideRunSeesWholePaths) {
  Scratch scratch;
  const std::string shortName = scratch / "a.wav";
  const std::string longName = scratch / "a-much-longer-name-for-the-same-kind-of-set.wav";
  WriteHesuvi(shortName, 51);
  WriteHesuvi(longName, 52);
  Library library;
  const LV2_Descriptor* d = library.Descriptor(0);
  ASSERT_NE(d, nullptr);
  const auto* state =
      static_cast<const LV2_State_Interface*>(d->extension_data(LV2_STATE__interface));
  const Planar input = Noise(2, 4096, 61);
  Host host(Host::Worker::kThread);
  Instance plugin(d, host, 2);
  ASSERT_TRUE(plugin.Made());
  const LV2_URID key = host.Map(kResponses);
  std::atomic<bool> done{false};
  std::vector<std::string> seen;
  std::thread saver([&] {
    while (!done.load()) {
      SavedState saved;
      auto store = [](LV2_State_Handle h, std::uint32_t k, const void* value, std::size_t size,
                      std::uint32_t, std::uint32_t) {
        static_cast<SavedState*>(h)->values[k].assign(static_cast<const char*>(value), size - 1);
        return LV2_STATE_SUCCESS;
      };
      const LV2_Feature* const none[] = {nullptr};
      state->save(plugin.Handle(), store, &saved, 0, none);
      seen.push_back(saved.values.count(key) != 0 ? saved.values[key] : "");
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  Stereo out;
  int swaps = 0;
  for (int i = 0; i < 4000 && swaps < 20; ++i) {
    const std::string& next = swaps % 2 == 0 ? shortName : longName;
    const bool ask = i % 200 == 0;
    for (const std::string& path : plugin.Call(
             input, 0, 512, &out, ask ? Instance::Message::kSet : Instance::Message::kNone, next)) {
      swaps += path == next;
    }
    out.left.clear();
    out.right.clear();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  done.store(true);
  saver.join();
  EXPECT_GE(swaps, 4);
  for (const std::string& path : seen) {
    ASSERT_TRUE(path.empty() || path == shortName || path == longName) << path;
  }
}

}  // namespace
