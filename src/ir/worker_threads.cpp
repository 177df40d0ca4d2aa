#include "worker_threads.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#endif
#if !defined(_WIN32)
#include <signal.h>
#endif

namespace earstage {
namespace {

// A job's handles live on the caller's stack: this bounds the threads of one job.
constexpr std::int32_t kMaxHelpers = 63;

// Helpers running in all jobs at once. Jobs started on several threads together share the
// processors instead of starting a dozen threads each.
std::atomic<std::int32_t> helpersRunning{0};

std::atomic<std::int32_t> assumedProcessors{0};
std::atomic<std::int64_t> startAttempts{0};
std::atomic<std::int64_t> failStartsFrom{0};
std::atomic<std::int64_t> startedCount{0};
std::atomic<std::int32_t> runningCount{0};

struct Job {
  WorkerTask task;
  void* context;
  std::int32_t count;
  std::atomic<std::int32_t> next{0};
};

// Takes items until none is left. Relaxed is enough: the claim only has to be unique, and the
// tasks' data is published by pthread_create and pthread_join.
void Drain(Job& job) noexcept {
  for (;;) {
    const std::int32_t item = job.next.fetch_add(1, std::memory_order_relaxed);
    if (item >= job.count) {
      return;
    }
    job.task(job.context, item);
  }
}

void* HelperMain(void* job) {
  Drain(*static_cast<Job*>(job));
  return nullptr;
}

// The processors this process may run on: under taskset or a cpuset that is fewer than the
// machine has.
std::int32_t ProcessorCount() noexcept {
  const std::int32_t assumed = assumedProcessors.load(std::memory_order_relaxed);
  if (assumed > 0) {
    return assumed;
  }
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    return std::max(1, CPU_COUNT(&set));
  }
#elif defined(_WIN32)
  return std::max(1, pthread_num_processors_np());
#endif
  return std::max(1, static_cast<std::int32_t>(std::thread::hardware_concurrency()));
}

// Takes up to wanted helpers from what the processors leave free of other jobs' helpers.
std::int32_t ReserveHelpers(std::int32_t wanted) noexcept {
  const std::int32_t capacity = ProcessorCount() - 1;
  std::int32_t running = helpersRunning.load(std::memory_order_relaxed);
  std::int32_t granted = 0;
  do {
    granted = std::clamp(capacity - running, 0, wanted);
  } while (granted > 0 && !helpersRunning.compare_exchange_weak(running, running + granted,
                                                                std::memory_order_relaxed));
  return granted;
}

bool StartHelper(pthread_t* thread, Job* job) noexcept {
  const std::int64_t attempt = startAttempts.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::int64_t failFrom = failStartsFrom.load(std::memory_order_relaxed);
  if (failFrom != 0 && attempt >= failFrom) {
    return false;
  }
  if (pthread_create(thread, nullptr, HelperMain, job) != 0) {
    return false;
  }
  startedCount.fetch_add(1, std::memory_order_relaxed);
  runningCount.fetch_add(1, std::memory_order_relaxed);
  return true;
}

}  // namespace

void RunConcurrently(std::int32_t count, WorkerTask task, void* context) noexcept {
  if (count <= 0) {
    return;
  }
  Job job{task, context, count};
  const std::int32_t reserved = ReserveHelpers(std::min(count - 1, kMaxHelpers));
  pthread_t helpers[kMaxHelpers];
  std::int32_t started = 0;
  if (reserved > 0) {
#if !defined(_WIN32)
    // The helpers start with every signal blocked, so that none of the host's process-directed
    // signals is handled on a thread it does not know.
    sigset_t all;
    sigset_t callers;
    sigfillset(&all);
    const bool masked = pthread_sigmask(SIG_SETMASK, &all, &callers) == 0;
#endif
    // A helper that cannot start leaves its share to the others; the system being short of
    // threads, no further one is tried.
    while (started < reserved && StartHelper(&helpers[started], &job)) {
      ++started;
    }
#if !defined(_WIN32)
    if (masked) {
      pthread_sigmask(SIG_SETMASK, &callers, nullptr);
    }
#endif
    helpersRunning.fetch_sub(reserved - started, std::memory_order_relaxed);
  }
  Drain(job);
  // Nothing of the job outlives the call: job and context belong to the caller.
  for (std::int32_t i = 0; i < started; ++i) {
    pthread_join(helpers[i], nullptr);
  }
  runningCount.fetch_sub(started, std::memory_order_relaxed);
  helpersRunning.fetch_sub(started, std::memory_order_relaxed);
}

namespace worker_threads_seam {

void AssumeProcessors(std::int32_t processors) noexcept {
  assumedProcessors.store(std::max(0, processors), std::memory_order_relaxed);
}

void FailStartsFrom(std::int64_t nth) noexcept {
  failStartsFrom.store(nth <= 0 ? 0 : startAttempts.load(std::memory_order_relaxed) + nth,
                       std::memory_order_relaxed);
}

std::int64_t StartedCount() noexcept { return startedCount.load(std::memory_order_relaxed); }

std::int32_t RunningCount() noexcept { return runningCount.load(std::memory_order_relaxed); }

}  // namespace worker_threads_seam
}  // namespace earstage
