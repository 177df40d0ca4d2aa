// A whole workload of a host, with allocation k failing, for every k until none is left: create,
// configure, render calls of mixed sizes (one large enough to grow a queue), reset, configure
// again, render, release. Whatever fails, nothing crashes or leaks, and every call either does
// exactly what a twin that never failed does or reports that it did not: SetFormat false and
// the audio passed through, or Process 0 with the buffer untouched and the call dropped whole.
//
// In a plain build the test replaces the C heap's functions, so that every allocation made on
// the library's behalf fails in turn, libsamplerate's and the C runtime's included. Under
// AddressSanitizer, which owns the heap, only the library's own allocations fail (through its
// allocation seam).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "allocation.h"
#include "noise.h"
#include "virtualizer.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define EARSTAGE_OWN_HEAP 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define EARSTAGE_OWN_HEAP 0
#endif
#endif
#if !defined(EARSTAGE_OWN_HEAP) && defined(__GLIBC__)
#define EARSTAGE_OWN_HEAP 1
#elif !defined(EARSTAGE_OWN_HEAP)
#define EARSTAGE_OWN_HEAP 0
#endif

namespace {

// The k-th counted allocation from arming fails, once; allocations are counted only while armed.
std::atomic<bool> armed{false};
std::atomic<std::int64_t> countdown{0};
std::atomic<std::int64_t> counted{0};

#if EARSTAGE_OWN_HEAP
// A failing allocation sets errno as the C heap's do: the C runtime relies on it.
bool FailThisOne() noexcept {
  if (!armed.load(std::memory_order_relaxed)) {
    return false;
  }
  counted.fetch_add(1, std::memory_order_relaxed);
  if (countdown.fetch_sub(1, std::memory_order_relaxed) != 1) {
    return false;
  }
  errno = ENOMEM;
  return true;
}
#endif

}  // namespace

#if EARSTAGE_OWN_HEAP
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) { return FailThisOne() ? nullptr : __libc_malloc(size); }
void* calloc(std::size_t count, std::size_t size) {
  return FailThisOne() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
  return FailThisOne() ? nullptr : __libc_realloc(block, size);
}
void free(void* block) { __libc_free(block); }
void* memalign(std::size_t alignment, std::size_t size) {
  return FailThisOne() ? nullptr : __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  return FailThisOne() ? nullptr : __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
  if (FailThisOne()) {
    return ENOMEM;  // posix_memalign reports through its result, errno aside
  }
  *block = __libc_memalign(alignment, size);
  return *block != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace earstage {
namespace {

struct Format {
  std::int32_t rate;
  std::int32_t mode;
};

// Fails allocation k of what the tested object does (the heap's, or the library's seam).
void Arm(std::int64_t k) {
#if EARSTAGE_OWN_HEAP
  countdown.store(k);
  counted.store(0);
  armed.store(true);
#else
  allocation_seam::FailAllocation(k);
#endif
}
// True when the failure has fired.
bool Disarm() {
#if EARSTAGE_OWN_HEAP
  armed.store(false);
  return countdown.load() <= 0;
#else
  const bool fired = !allocation_seam::FailurePending();
  allocation_seam::FailAllocation(0);
  return fired;
#endif
}
void Pause() {
#if EARSTAGE_OWN_HEAP
  armed.store(false);
#endif
}
void Resume() {
#if EARSTAGE_OWN_HEAP
  armed.store(true);
#endif
}

class WorkloadFailure : public ::testing::TestWithParam<Format> {};

// The twins that never fail, one per mode, built once: SetFormat on them with their own format
// only restarts their stream.
struct Twins {
  IVirtualizer* mode[2] = {nullptr, nullptr};
  // Run through the workload's largest backlog once, so that their queues never grow inside
  // the measured runs.
  explicit Twins(std::int32_t rate) {
    std::vector<float> buffer(2 * 40000);
    for (std::int32_t m = 0; m < 2; ++m) {
      mode[m] = CreateVirtualizer();
      EXPECT_TRUE(mode[m] != nullptr && mode[m]->SetFormat(rate, 2, m + 1));
      for (const std::int32_t frames : {1000, 39000}) {
        mode[m]->Process(buffer.data(), frames);
      }
    }
  }
  ~Twins() {
    for (IVirtualizer* v : mode) {
      if (v != nullptr) {
        v->Release();
      }
    }
  }
  Twins(const Twins&) = delete;
  Twins& operator=(const Twins&) = delete;
};

// One run of the workload with allocation k failing; false once k is past every allocation.
bool RunWorkload(const Format& format, std::int64_t k, Twins& twins) {
  // The 30000-frame call comes when 1000 frames wait: it completes seven blocks, too few to
  // deliver, and the backlog outgrows the queue's planned room.
  const std::int32_t sizes[] = {4096, 1000, 8192, 30000, 31, 4096, 3000};
  constexpr std::int32_t kLargest = 30000;
  const std::vector<float> input =
      reference::Noise(2 * static_cast<std::size_t>(kLargest), 9, 0.5f);
  std::vector<float> buffer(input.size());
  std::vector<float> twinBuffer(input.size());
  const std::int64_t bytes = allocation_seam::BytesInUse();
  IVirtualizer* twin = twins.mode[format.mode - 1];

  Arm(k);
  IVirtualizer* v = CreateVirtualizer();
  bool configured = false;
  const auto setFormat = [&](std::int32_t mode) {
    configured = v->SetFormat(format.rate, 2, mode);
    Pause();
    twin = twins.mode[mode - 1];
    EXPECT_TRUE(twin->SetFormat(format.rate, 2, mode));
    Resume();
  };
  const auto process = [&](std::int32_t frames) {
    std::memcpy(buffer.data(), input.data(), 2 * static_cast<std::size_t>(frames) * sizeof(float));
    const std::int64_t before = counted.load();
    const bool pendingBefore = allocation_seam::FailurePending();
    const std::int32_t result = v->Process(buffer.data(), frames);
    const bool failedHere = EARSTAGE_OWN_HEAP
                                ? (before < k && counted.load() >= k)
                                : (pendingBefore && !allocation_seam::FailurePending());
    const bool untouched = std::memcmp(buffer.data(), input.data(),
                                       2 * static_cast<std::size_t>(frames) * sizeof(float)) == 0;
    if (!configured) {
      EXPECT_EQ(result, frames) << "an unconfigured object passes audio through";
      EXPECT_TRUE(untouched);
      return;
    }
    if (result == 0 && failedHere) {
      EXPECT_TRUE(untouched) << "a dropped call leaves the buffer as it was";
      return;  // dropped whole: the twin does not see it either
    }
    Pause();
    std::memcpy(twinBuffer.data(), input.data(),
                2 * static_cast<std::size_t>(frames) * sizeof(float));
    const std::int32_t want = twin->Process(twinBuffer.data(), frames);
    Resume();
    EXPECT_EQ(result, want) << frames << " frames, failing allocation " << k;
    EXPECT_EQ(std::memcmp(buffer.data(), twinBuffer.data(),
                          2 * static_cast<std::size_t>(frames) * sizeof(float)),
              0)
        << frames << " frames, failing allocation " << k;
  };
  if (v != nullptr) {
    setFormat(format.mode);
    for (const std::int32_t frames : sizes) {
      process(frames);
    }
    v->Reset();
    Pause();
    twin->Reset();
    Resume();
    for (const std::int32_t frames : sizes) {
      process(frames);
    }
    setFormat(3 - format.mode);
    for (const std::int32_t frames : sizes) {
      process(frames);
    }
    v->Release();
  }
  const bool fired = Disarm();
  EXPECT_EQ(allocation_seam::BytesInUse(), bytes) << "failing allocation " << k;
  return fired;
}

TEST_P(WorkloadFailure, EveryAllocationMayFailAndNothingIsEverReportedWrongly) {
  Twins twins(GetParam().rate);
  std::int64_t k = 1;
  while (RunWorkload(GetParam(), k, twins) && !HasFailure()) {
    ++k;
  }
  EXPECT_GT(k, 20);
  std::printf("%d Hz: allocations 1 to %lld failed in turn%s\n", GetParam().rate,
              static_cast<long long>(k - 1),
              EARSTAGE_OWN_HEAP ? " (every heap allocation)" : " (the library's own)");
}

INSTANTIATE_TEST_SUITE_P(Formats, WorkloadFailure,
                         ::testing::Values(Format{44100, 1}, Format{48000, 2}, Format{96000, 1}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           return "Hz" + std::to_string(info.param.rate) + "Mode" +
                                  std::to_string(info.param.mode);
                         });

}  // namespace
}  // namespace earstage
