#include "allocation.h"

#include <atomic>
#include <cstdlib>
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace earstage {
namespace {

// A small header in front of every block keeps its requested size for BytesInUse. It also keeps
// the library's blocks apart: plain heap blocks of 4 KiB multiples allocated back to back sit 16
// bytes apart modulo 4096, where copies between them run an order of magnitude slower on current
// x86 processors; with the header and 64-byte alignment they sit 128 or more apart.
constexpr std::size_t kAlignment = 64;
constexpr std::size_t kHeader = kAlignment;

// Atomics rather than plain counters: objects are set up on several threads at once.
std::atomic<std::int64_t> allocationCount{0};
std::atomic<std::int64_t> failAt{0};
std::atomic<std::int64_t> bytesInUse{0};

// The C runtime's aligned heap. Windows' runtime has no aligned_alloc; its aligned blocks come
// from _aligned_malloc and must go back through _aligned_free.
void* AlignedAllocate(std::size_t bytes) noexcept {
#if defined(_WIN32)
  return _aligned_malloc(bytes, kAlignment);
#else
  return std::aligned_alloc(kAlignment, bytes);
#endif
}

void AlignedRelease(void* raw) noexcept {
#if defined(_WIN32)
  _aligned_free(raw);
#else
  std::free(raw);
#endif
}

}  // namespace

void* AllocateBytes(std::size_t bytes) noexcept {
  const std::int64_t serial = allocationCount.fetch_add(1, std::memory_order_relaxed) + 1;
  std::int64_t target = failAt.load(std::memory_order_relaxed);
  if (target != 0 && serial == target &&
      failAt.compare_exchange_strong(target, 0, std::memory_order_relaxed)) {
    return nullptr;
  }
  if (bytes > SIZE_MAX - 2 * kHeader) {
    return nullptr;
  }
  const std::size_t total = (kHeader + bytes + kAlignment - 1) / kAlignment * kAlignment;
  void* raw = AlignedAllocate(total);
  if (raw == nullptr) {
    return nullptr;
  }
  *static_cast<std::size_t*>(raw) = bytes;
  bytesInUse.fetch_add(static_cast<std::int64_t>(bytes), std::memory_order_relaxed);
  return static_cast<unsigned char*>(raw) + kHeader;
}

void ReleaseBytes(void* block) noexcept {
  if (block == nullptr) {
    return;
  }
  void* raw = static_cast<unsigned char*>(block) - kHeader;
  bytesInUse.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(raw)),
                       std::memory_order_relaxed);
  AlignedRelease(raw);
}

namespace allocation_seam {

void FailAllocation(std::int64_t nth) noexcept {
  failAt.store(nth <= 0 ? 0 : allocationCount.load(std::memory_order_relaxed) + nth,
               std::memory_order_relaxed);
}

bool FailurePending() noexcept { return failAt.load(std::memory_order_relaxed) != 0; }

std::int64_t AllocationCount() noexcept { return allocationCount.load(std::memory_order_relaxed); }

std::int64_t BytesInUse() noexcept { return bytesInUse.load(std::memory_order_relaxed); }

}  // namespace allocation_seam
}  // namespace earstage
