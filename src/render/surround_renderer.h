// SurroundRenderer: 1 to 8 loudspeakers heard by two ears. Each input channel is transformed
// once per block of 4096 frames and kept for as many blocks as the responses have partitions;
// each ear's block is the sum, in the frequency domain, of every channel's spectra times that
// channel's partitions for the ear, so a block costs one forward transform per channel and one
// inverse transform per ear. Delivery is the stereo engine's: a call returns its frames once as
// many are rendered, else 0.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "block.h"
#include "block_queue.h"
#include "buffer.h"
#include "convolution_forms.h"
#include "speaker_layout.h"
#include "split_fft.h"

namespace earstage {

class SurroundRenderer {
 public:
  static constexpr std::int32_t kBlockFrames = earstage::kBlockFrames;
  static constexpr std::int32_t kMaxChannels = kMaxLoudspeakers;
  // Requests up to this many frames never allocate.
  static constexpr std::int32_t kPlannedRequest = BlockQueue::kPlannedRequest;

  // channels loudspeakers; channel c heard through left[c] and right[c] (length samples each,
  // only read during the call) scaled by gains[c]. Empty when an argument is out of range or
  // memory is short; nothing stays allocated then.
  static Owned<SurroundRenderer> Create(std::int32_t channels, const float* const* left,
                                        const float* const* right, std::int32_t length,
                                        const float* gains) noexcept;

  SurroundRenderer() noexcept = default;
  SurroundRenderer(const SurroundRenderer&) = delete;
  SurroundRenderer& operator=(const SurroundRenderer&) = delete;
  ~SurroundRenderer() { Free(); }

  // Takes frames frames of channels interleaved channels from input and renders every block
  // they complete. When as many rendered frames as asked for are then queued, writes them to
  // output (2 frames floats, left ear first, not overlapping input) and returns frames; else
  // returns 0 with output untouched. Infinite, NaN and subnormal samples render as 0. Allocates
  // only for requests of more than kPlannedRequest frames that leave a longer backlog than any
  // before; if that fails, returns 0 having taken nothing in.
  std::int32_t Process(const float* input, std::int32_t frames, float* output) noexcept;

  // Drops queued frames and history; the responses stay.
  void Reset() noexcept;
  // Releases everything; harmless when repeated.
  void Free() noexcept;

  // Renders one block: kBlockFrames frames of Channels() interleaved channels from frames into
  // out (2 kBlockFrames floats, left ear first, not overlapping frames). Allocates nothing.
  void RenderBlock(const float* frames, float* out) noexcept;

  std::int32_t Channels() const noexcept { return channels_; }
  std::int32_t PartitionCount() const noexcept { return partitions_; }

 private:
  bool Build(const float* const* left, const float* const* right, std::int32_t length,
             const float* gains) noexcept;
  // Spectrum slot of channel c, partition-sized history index h (0 = the newest block).
  std::int32_t Slot(std::int32_t c, std::int32_t age) const noexcept;

  std::int32_t channels_ = 0;
  std::int32_t partitions_ = 0;  // P: blocks of each response
  std::int32_t newest_ = 0;      // history slot of the latest block
  // Spectra of N + 1 bins: channels x P partitions per ear (scaled by the gain and 1/N), then
  // channels x P input blocks.
  Buffer<Buffer<float>> partitionRe_[2];
  Buffer<Buffer<float>> partitionIm_[2];
  Buffer<Buffer<float>> inputRe_;
  Buffer<Buffer<float>> inputIm_;
  Buffer<float> sumRe_;
  Buffer<float> sumIm_;
  // The products of one ear's block, oldest input first (channels x P entries each).
  Buffer<const float*> productInRe_;
  Buffer<const float*> productInIm_;
  Buffer<const float*> productPartRe_;
  Buffer<const float*> productPartIm_;
  Buffer<float> tails_;  // per ear N samples: even samples, then odd (as the transform leaves them)
  Buffer<float> work_;   // the block taken in (channels x 4096), then the two ears' blocks
  BlockQueue queue_;
  Owned<SplitFft> fft_;
  const detail::ConvolutionForm* form_ = nullptr;
};

}  // namespace earstage
