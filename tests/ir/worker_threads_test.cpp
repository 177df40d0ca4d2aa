#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "assumed_processors.h"
#include "worker_threads.h"

namespace earstage {
namespace {

// Each item writes its own slots, unsynchronised: the job must publish them to the caller.
struct Record {
  std::vector<std::int32_t> runs;
  std::vector<std::thread::id> threads;
};

void RecordItem(void* context, std::int32_t item) noexcept {
  Record& record = *static_cast<Record*>(context);
  ++record.runs[item];
  record.threads[item] = std::this_thread::get_id();
}

TEST(RunConcurrently, RunsEveryItemOnceOnAtMostOneThreadPerProcessor) {
  struct Case {
    std::int32_t count;
    std::int32_t processors;
    std::int64_t failStartsFrom;  // 0: every start succeeds
    std::int32_t threadsStarted;
  };
  const Case cases[] = {{0, 8, 0, 0},      {1, 8, 0, 0},    {2, 8, 0, 1},    {12, 1, 0, 0},
                        {12, 2, 0, 1},     {12, 12, 0, 11}, {12, 64, 0, 11}, {500, 4, 0, 3},
                        {500, 200, 0, 63}, {12, 12, 1, 0},  {12, 12, 4, 3},  {3, 12, 2, 1}};
  for (const Case c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " items on " << c.processors
                                    << " processors, starts failing from " << c.failStartsFrom);
    const AssumedProcessors processors(c.processors);
    worker_threads_seam::FailStartsFrom(c.failStartsFrom);
    Record record{std::vector<std::int32_t>(c.count, 0), std::vector<std::thread::id>(c.count)};
    const std::int64_t started = worker_threads_seam::StartedCount();
    RunConcurrently(c.count, RecordItem, &record);
    EXPECT_EQ(worker_threads_seam::StartedCount() - started, c.threadsStarted);
    EXPECT_EQ(worker_threads_seam::RunningCount(), 0);
    EXPECT_EQ(record.runs, std::vector<std::int32_t>(c.count, 1));
    const std::set<std::thread::id> threads(record.threads.begin(), record.threads.end());
    EXPECT_LE(static_cast<std::int32_t>(threads.size()), c.threadsStarted + 1);
    if (c.threadsStarted == 0) {
      // The calling thread did it all.
      for (const std::thread::id id : record.threads) {
        EXPECT_EQ(id, std::this_thread::get_id());
      }
    }
  }
}

// Every item waits until all of them have begun: the job can only finish if each ran on a thread
// of its own at the same time, one of them the caller's. A missing thread fails by the deadline
// rather than hanging.
struct Rendezvous {
  std::int32_t count = 0;
  std::atomic<std::int32_t> arrived{0};
  std::atomic<bool> timedOut{false};
  std::vector<std::thread::id> threads;
};

void MeetTheOthers(void* context, std::int32_t item) noexcept {
  Rendezvous& r = *static_cast<Rendezvous*>(context);
  r.threads[item] = std::this_thread::get_id();
  r.arrived.fetch_add(1);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (r.arrived.load() < r.count) {
    if (std::chrono::steady_clock::now() > deadline) {
      r.timedOut = true;
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

TEST(RunConcurrently, TheCallerTakesItsShareBesideThreadsRunningAtOnce) {
  const AssumedProcessors processors(12);
  Rendezvous r;
  r.count = 12;
  r.threads.resize(12);
  RunConcurrently(12, MeetTheOthers, &r);
  ASSERT_FALSE(r.timedOut);
  const std::set<std::thread::id> threads(r.threads.begin(), r.threads.end());
  EXPECT_EQ(threads.size(), 12u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 1u);
}

// Items that sample how many helpers are running anywhere in the process.
struct Sampler {
  std::vector<std::int32_t> runs;
  std::atomic<std::int32_t> mostRunning{0};
};

void SampleRunning(void* context, std::int32_t item) noexcept {
  Sampler& s = *static_cast<Sampler*>(context);
  ++s.runs[item];
  const std::int32_t running = worker_threads_seam::RunningCount();
  std::int32_t most = s.mostRunning.load();
  while (running > most && !s.mostRunning.compare_exchange_weak(most, running)) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TEST(RunConcurrently, JobsStartedTogetherShareTheProcessors) {
  const AssumedProcessors processors(4);
  constexpr std::int32_t kJobs = 6;
  constexpr std::int32_t kItems = 24;
  std::vector<Sampler> samplers(kJobs);
  std::vector<std::thread> callers;
  for (Sampler& s : samplers) {
    s.runs.assign(kItems, 0);
    callers.emplace_back([&s] { RunConcurrently(kItems, SampleRunning, &s); });
  }
  for (std::thread& caller : callers) {
    caller.join();
  }
  EXPECT_EQ(worker_threads_seam::RunningCount(), 0);
  for (const Sampler& s : samplers) {
    EXPECT_EQ(s.runs, std::vector<std::int32_t>(kItems, 1));
    // Three helpers at most beside the callers, however many jobs run.
    EXPECT_LE(s.mostRunning.load(), 3);
  }
}

}  // namespace
}  // namespace earstage
