// ChannelConvolver: the filter of one side of an interleaved 2-channel block of 4096 frames. It
// gathers every second sample into a contiguous block, runs its kernel's three stages over it and
// scatters the result back to the same positions; the other side is neither read nor written.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "buffer.h"
#include "partitioned_convolver.h"

namespace earstage {

class ChannelConvolver {
 public:
  static constexpr std::int32_t kNone = -1;
  static constexpr std::int32_t kPartitioned = 0;  // the partitioned FFT kernel, the only kind
  static constexpr std::int32_t kBlockSize = 4096;

  // Kind kPartitioned builds the kernel record and both staging buffers; any other kind, or an
  // allocation that fails, leaves the instance unbuilt (kind kNone, nothing held), which shows
  // when SetImpulseResponse returns false.
  explicit ChannelConvolver(std::int32_t kind) noexcept;
  ChannelConvolver(const ChannelConvolver&) = delete;
  ChannelConvolver& operator=(const ChannelConvolver&) = delete;
  ~ChannelConvolver() { Free(); }

  // True when the kernel took the response (only read during the call). A missing response, a
  // length below 1 or an unbuilt instance changes nothing; any later failure leaves the instance
  // without a response and not ready.
  bool SetImpulseResponse(const float* response, std::int32_t length) noexcept;
  // Empties the kernel; the staging buffers and the kernel record stay.
  void ClearImpulseResponse() noexcept;
  // Clears the filter history of a ready instance, keeping the response.
  void Reset() noexcept;
  // Filters samples firstSample[0], [2], ... [2 * 4095] in place. Does nothing unless ready.
  void Process(float* firstSample) noexcept;
  // Releases everything and leaves the instance unbuilt; harmless when repeated.
  void Free() noexcept;

  bool IsReady() const noexcept { return ready_; }
  std::int32_t Kind() const noexcept { return kind_; }
  std::int32_t BlockSize() const noexcept { return blockSize_; }

 private:
  std::int32_t kind_ = kNone;
  std::int32_t blockSize_ = 0;
  bool ready_ = false;
  Buffer<float> inputStaging_;   // this side of the block, contiguous
  Buffer<float> outputStaging_;  // the kernel's filtered block
  Owned<PartitionedConvolver> kernel_;
};

}  // namespace earstage
