#include "sample_rate_calls.h"

#include <atomic>

namespace earstage {
namespace {

constexpr SampleRateCalls kLibraryCalls{&src_new, &src_process, &src_delete};

// Atomic because banks are loaded on several threads at once; only tests ever change it.
std::atomic<const SampleRateCalls*> activeCalls{&kLibraryCalls};

}  // namespace

const SampleRateCalls& ActiveSampleRateCalls() noexcept {
  return *activeCalls.load(std::memory_order_acquire);
}

namespace sample_rate_seam {

const SampleRateCalls& Library() noexcept { return kLibraryCalls; }

void Substitute(const SampleRateCalls* calls) noexcept {
  activeCalls.store(calls != nullptr ? calls : &kLibraryCalls, std::memory_order_release);
}

}  // namespace sample_rate_seam
}  // namespace earstage
