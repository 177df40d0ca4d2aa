// The module entry: the loader's attach and detach notifications and the two counters they drive.
// Every platform's loader layer delivers its notifications here, so the counting exists once.
#pragma once

#include <cstdint>

namespace earstage {

// Reason codes of the loader's notifications.
enum LoaderReason : std::int32_t {
  kProcessDetach = 0,
  kProcessAttach = 1,
  kThreadAttach = 2,
  kThreadDetach = 3,
};

// Applies one notification to the counters; unknown reasons change nothing. Never refuses.
void ModuleEntry(std::int32_t reason) noexcept;

std::int32_t ProcessReferenceCount() noexcept;
std::int32_t ThreadReferenceCount() noexcept;

// Called at the start of every entry into the library. On loaders that do not notify thread
// starts, this delivers the attach for a thread that enters for the first time (and arranges its
// detach at thread exit); elsewhere it does nothing.
void NoteThreadEntry() noexcept;

}  // namespace earstage
