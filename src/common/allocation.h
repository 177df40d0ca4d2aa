// The one allocation helper of the library: nothrow, counted, and with a seam through which a
// test makes a chosen allocation fail. Every owner in the library obtains memory here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

namespace earstage {

// Returns null when memory cannot be obtained (or when a test injected a failure). The block is
// aligned to 64 bytes. Never throws.
void* AllocateBytes(std::size_t bytes) noexcept;
// Accepts null.
void ReleaseBytes(void* block) noexcept;

// Destroys and releases an object made by MakeOwned.
template <typename T>
struct ObjectDeleter {
  ObjectDeleter() noexcept = default;
  // An owner of a derived object converts to an owner of its base (a class with a virtual
  // destructor).
  template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
  ObjectDeleter(const ObjectDeleter<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  void operator()(T* object) const noexcept {
    if (object != nullptr) {
      // The block starts where the whole object does, which a base need not.
      void* block = object;
      if constexpr (std::is_polymorphic_v<T>) {
        block = dynamic_cast<void*>(object);
      }
      object->~T();
      ReleaseBytes(block);
    }
  }
};

// Move-only owner of one object obtained through AllocateBytes.
template <typename T>
using Owned = std::unique_ptr<T, ObjectDeleter<T>>;

// Constructs a T in memory from AllocateBytes; empty when the memory cannot be obtained.
template <typename T, typename... Args>
Owned<T> MakeOwned(Args&&... args) noexcept {
  static_assert(std::is_nothrow_constructible_v<T, Args...>, "set-up must not throw");
  void* block = AllocateBytes(sizeof(T));
  if (block == nullptr) {
    return Owned<T>();
  }
  return Owned<T>(new (block) T(std::forward<Args>(args)...));
}

namespace allocation_seam {

// The nth allocation from now on (1 = the next one) returns null, once. 0 cancels.
void FailAllocation(std::int64_t nth) noexcept;
// True while an injected failure has not fired yet.
bool FailurePending() noexcept;
// Allocations attempted since the process started, failed ones included.
std::int64_t AllocationCount() noexcept;
// Bytes currently held through AllocateBytes (requested sizes, without the helper's own overhead).
std::int64_t BytesInUse() noexcept;

}  // namespace allocation_seam
}  // namespace earstage
