// RunConcurrently: the items of one job spread over the calling thread and a few threads started
// for that job alone, every one of them joined before it returns. Built on pthread_create and
// pthread_join (glibc; winpthreads in the Windows DLL) rather than std::thread, which throws when
// the system has no thread to give: here a thread that cannot start only leaves more items to the
// threads that did, the calling thread included, so a job never fails for want of threads.
#pragma once

#include <cstdint>

namespace earstage {

// Called once for every item of a job, on any of the job's threads.
using WorkerTask = void (*)(void* context, std::int32_t item) noexcept;

// Runs task(context, i) exactly once for every i in [0, count), in no fixed order, and returns when
// all have run and every thread it started has ended. The calling thread takes items too; at most
// count - 1 other threads help, fewer when the processors (the ones this process may run on) or
// other jobs running at the same time leave fewer free. A task sees what the caller wrote before
// the call, and the caller sees what every task wrote once it returns. Allocates nothing through
// the library's helper; starting a thread takes the system's own memory.
void RunConcurrently(std::int32_t count, WorkerTask task, void* context) noexcept;

namespace worker_threads_seam {

// Jobs use as many threads as `processors` processors would allow (1: the calling thread alone);
// 0 restores the system's count. Not for use while a job runs.
void AssumeProcessors(std::int32_t processors) noexcept;
// The nth thread start from now on (1 = the next one) and every later one fail, as when the
// system has no more threads to give; 0 cancels.
void FailStartsFrom(std::int64_t nth) noexcept;
// Threads started since the process started, and those of them not yet joined.
std::int64_t StartedCount() noexcept;
std::int32_t RunningCount() noexcept;

}  // namespace worker_threads_seam
}  // namespace earstage
