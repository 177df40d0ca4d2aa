// ChannelConvolver: the filter of one channel. Its kernel reads the channel's samples where they
// are (every second float of an interleaved 2-channel block, or a contiguous block) and writes
// the filtered samples back the same way; the other side of an interleaved block is neither read
// nor written.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "block.h"
#include "buffer.h"
#include "partitioned_convolver.h"

namespace earstage {

class ChannelConvolver {
 public:
  static constexpr std::int32_t kNone = -1;
  static constexpr std::int32_t kPartitioned = 0;  // the partitioned FFT kernel, the only kind
  static constexpr std::int32_t kBlockSize = earstage::kBlockFrames;

  // Kind kPartitioned builds the kernel record; any other kind, or an allocation that fails,
  // leaves the instance unbuilt (kind kNone, nothing held), which shows when SetImpulseResponse
  // returns false.
  explicit ChannelConvolver(std::int32_t kind) noexcept;
  ChannelConvolver(const ChannelConvolver&) = delete;
  ChannelConvolver& operator=(const ChannelConvolver&) = delete;
  ~ChannelConvolver() { Free(); }

  // True when the kernel took the response (only read during the call). A missing response, a
  // length below 1 or an unbuilt instance changes nothing; any later failure leaves the instance
  // without a response and not ready.
  // A shared transform (of size 8192) serves in place of the kernel's own (see
  // PartitionedConvolver::SetImpulseResponse).
  bool SetImpulseResponse(const float* response, std::int32_t length,
                          SplitFft* shared = nullptr) noexcept;
  // Empties the kernel; the kernel record stays.
  void ClearImpulseResponse() noexcept;
  // Clears the filter history of a ready instance, keeping the response.
  void Reset() noexcept;
  // Filters samples firstSample[0], [2], ... [2 * 4095] in place. Does nothing unless ready.
  void Process(float* firstSample) noexcept;
  // Filters input[0], input[inStride], ... (4096 samples) into output[0], output[outStride], ...
  // (which may be the input). Does nothing unless ready.
  void Filter(const float* input, std::int32_t inStride, float* output,
              std::int32_t outStride) noexcept;
  // As Filter, for the block that transformed (a ready instance) filtered last: two responses
  // of one channel share its forward transform. Does nothing unless both are ready.
  void FilterSharing(const ChannelConvolver& transformed, float* output,
                     std::int32_t outStride) noexcept;
  // Releases everything and leaves the instance unbuilt; harmless when repeated.
  void Free() noexcept;

  bool IsReady() const noexcept { return ready_; }
  std::int32_t Kind() const noexcept { return kind_; }
  std::int32_t BlockSize() const noexcept { return blockSize_; }

 private:
  std::int32_t kind_ = kNone;
  std::int32_t blockSize_ = 0;
  bool ready_ = false;
  Owned<PartitionedConvolver> kernel_;
};

}  // namespace earstage
