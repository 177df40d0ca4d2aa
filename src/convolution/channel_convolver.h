// ChannelConvolver: one ear's output channel of a uniform core (PartitionedConvolver). Each block
// it inverts the ear's sum of products and completes the block by overlap-add: the first half of
// the inverse plus the second half kept from the block before, which the second half of this one
// replaces.
#pragma once

#include <cstdint>

#include "buffer.h"
#include "convolution_forms.h"
#include "partitioned_convolver.h"

namespace earstage {

class ChannelConvolver {
 public:
  ChannelConvolver() noexcept = default;
  ChannelConvolver(const ChannelConvolver&) = delete;
  ChannelConvolver& operator=(const ChannelConvolver&) = delete;
  ~ChannelConvolver() { Free(); }

  // Ear `ear` of cores of block size N, starting from silence. False, holding nothing, when an
  // argument is out of range or memory is short.
  bool Allocate(std::int32_t ear, std::int32_t blockSize) noexcept;
  // On a ready instance: the ear's N samples of the block whose products core (of this block
  // size) accumulated last, into output. Allocates nothing.
  void ProduceOutput(PartitionedConvolver& core, float* output) noexcept;
  // Silence before the next block; harmless on an empty instance.
  void Reset() noexcept;
  // Releases everything; harmless when repeated.
  void Free() noexcept;

  bool IsReady() const noexcept { return static_cast<bool>(tail_); }
  std::int32_t Ear() const noexcept { return ear_; }

 private:
  std::int32_t ear_ = 0;
  std::int32_t blockSize_ = 0;  // N
  // The second half of the previous inverse, N samples as the transform leaves them: even
  // samples (N/2), then odd samples (N/2).
  Buffer<float> tail_;
  const detail::ConvolutionForm* form_ = nullptr;
};

}  // namespace earstage
