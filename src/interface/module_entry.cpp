/*
 * Keeps two process-wide counters that loader notifications raise and lower atomically, and that
 * the getters read without a lock.
 */
#include "module_entry.h"

#include "interlocked.h"

namespace earstage {
namespace {

// Zero when the module is mapped; changed only by loader notifications.
std::int32_t processReferenceCount = 0;
// On POSIX the loading thread is not included, since it carries a different mark and never sends a
// thread attach.
std::int32_t threadReferenceCount = 0;

}  // namespace

void ModuleEntry(std::int32_t reason) noexcept {
  switch (reason) {
    case kProcessAttach:
      InterlockedIncrement(&processReferenceCount);
      break;
    case kProcessDetach:
      InterlockedDecrement(&processReferenceCount);
      break;
    case kThreadAttach:
      InterlockedIncrement(&threadReferenceCount);
      break;
    case kThreadDetach:
      InterlockedDecrement(&threadReferenceCount);
      break;
    default:
      break;
  }
}

// A relaxed read gives a snapshot that other threads may already have changed.
std::int32_t ProcessReferenceCount() noexcept { return InterlockedRead(&processReferenceCount); }

std::int32_t ThreadReferenceCount() noexcept { return InterlockedRead(&threadReferenceCount); }

}  // namespace earstage
