// Buffer<T>: the move-only owner of an array obtained through the allocation helper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "allocation.h"

namespace earstage {

template <typename T>
class Buffer {
  static_assert(std::is_nothrow_default_constructible_v<T>, "elements are made without throwing");

 public:
  Buffer() noexcept = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  Buffer(Buffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  Buffer& operator=(Buffer&& other) noexcept {
    if (this != &other) {
      Free();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  ~Buffer() { Free(); }

  // Releases what is held, then obtains count elements. Trivial elements are left uninitialised;
  // others (a list of buffers, say) start empty. False, with nothing held, on failure.
  bool Allocate(std::int32_t count) noexcept {
    Free();
    // The byte count must fit size_t, which on 32-bit targets is not a given.
    if (count < 0 || static_cast<std::size_t>(count) > SIZE_MAX / sizeof(T)) {
      return false;
    }
    void* block = AllocateBytes(static_cast<std::size_t>(count) * sizeof(T));
    if (block == nullptr) {
      return false;
    }
    data_ = static_cast<T*>(block);
    if constexpr (!std::is_trivially_default_constructible_v<T>) {
      for (std::int32_t i = 0; i < count; ++i) {
        new (data_ + i) T();
      }
    }
    size_ = count;
    return true;
  }

  // As Allocate, with every element zero.
  bool AllocateZeroed(std::int32_t count) noexcept {
    static_assert(std::is_trivially_copyable_v<T>, "zero-filling needs plain data");
    if (!Allocate(count)) {
      return false;
    }
    Zero();
    return true;
  }

  void Zero() noexcept {
    static_assert(std::is_trivially_copyable_v<T>, "zero-filling needs plain data");
    if (size_ > 0) {
      std::memset(static_cast<void*>(data_), 0, static_cast<std::size_t>(size_) * sizeof(T));
    }
  }

  // Releases everything; harmless when repeated.
  void Free() noexcept {
    if (data_ == nullptr) {
      return;
    }
    if constexpr (!std::is_trivially_destructible_v<T>) {
      for (std::int32_t i = 0; i < size_; ++i) {
        data_[i].~T();
      }
    }
    ReleaseBytes(data_);
    data_ = nullptr;
    size_ = 0;
  }

  T* Data() noexcept { return data_; }
  const T* Data() const noexcept { return data_; }
  std::int32_t Size() const noexcept { return size_; }
  explicit operator bool() const noexcept { return data_ != nullptr; }
  T& operator[](std::int32_t i) noexcept { return data_[i]; }
  const T& operator[](std::int32_t i) const noexcept { return data_[i]; }

 private:
  T* data_ = nullptr;
  std::int32_t size_ = 0;
};

}  // namespace earstage
