// Atomic 32-bit increment and decrement of a counter shared by all threads of the process: on
// Windows the system's Interlocked functions themselves, elsewhere a stand-in under their names.
// Each returns the new value, and the change is a full barrier.
#pragma once

#include <cstdint>

#if defined(_WIN32)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The SDK names the system's InterlockedIncrement and InterlockedDecrement by macros for the
// compiler intrinsics that implement them. The macros are dropped so that the names below are the
// ones module code calls, and the intrinsics are called by their own names.
#undef InterlockedIncrement
#undef InterlockedDecrement

namespace earstage {

static_assert(sizeof(LONG) == sizeof(std::int32_t), "LONG is the counters' 32-bit integer");

inline std::int32_t InterlockedIncrement(std::int32_t* target) noexcept {
  return _InterlockedIncrement(reinterpret_cast<volatile LONG*>(target));
}

inline std::int32_t InterlockedDecrement(std::int32_t* target) noexcept {
  return _InterlockedDecrement(reinterpret_cast<volatile LONG*>(target));
}

}  // namespace earstage

#else

namespace earstage {

inline std::int32_t InterlockedIncrement(std::int32_t* target) noexcept {
  return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}

inline std::int32_t InterlockedDecrement(std::int32_t* target) noexcept {
  return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}

}  // namespace earstage

#endif

namespace earstage {

// A single aligned 32-bit read, without a lock.
inline std::int32_t InterlockedRead(const std::int32_t* target) noexcept {
  return __atomic_load_n(target, __ATOMIC_RELAXED);
}

}  // namespace earstage
