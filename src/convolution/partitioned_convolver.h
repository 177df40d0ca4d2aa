// PartitionedConvolver: the partitioned-convolution core of every form. C input channels are heard
// by two ears through responses cut into P partitions of N samples from a first sample (the
// offset), each partition transformed once at set-up with the real FFT of size 2N. Every input
// block of N samples is transformed once and kept for P blocks: the input-spectrum history. An
// ear's share of a block is a sum in the frequency domain, over partitions and channels, of input
// spectra times partition spectra, and one inverse transform of that sum gives 2N samples of the
// convolution: partition i heard through input block t lands on the frames from
// (t + i) N + offset on.
//
// The block forms run it as one uniform level (offset 0, as many partitions as cover the
// response): TransformInput per channel, AccumulateProducts, then each ear's output
// (ChannelConvolver). The zero-latency form runs a set of levels and spreads each level's work
// over calls: it addresses input blocks by number, sums any run of partitions over any run of
// bins, and adds an ear's inverse into its own pending output.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "buffer.h"
#include "convolution_forms.h"
#include "split_fft.h"

namespace earstage {

class PartitionedConvolver {
 public:
  static constexpr std::int32_t kEars = 2;

  // The responses a core is built from: channel c heard through left[c] and right[c] (length
  // samples each, only read during set-up) scaled by gains[c] (every gain 1 when gains is null).
  struct Responses {
    std::int32_t channels = 0;
    const float* const* left = nullptr;
    const float* const* right = nullptr;
    const float* gains = nullptr;
    std::int32_t length = 0;
  };

  // Which samples of the responses the core holds: partitions partitions of size samples (N, a
  // power of two from 2) from sample offset on; samples past the responses' length are zeros.
  struct Cut {
    std::int32_t size = 0;
    std::int32_t offset = 0;
    std::int32_t partitions = 0;
  };

  // Partitions of size samples that cover length samples from the first on: the uniform cut.
  static Cut Uniform(std::int32_t length, std::int32_t size) noexcept;

  // The empty core: every count zero and nothing held.
  PartitionedConvolver() noexcept = default;
  PartitionedConvolver(const PartitionedConvolver&) = delete;
  PartitionedConvolver& operator=(const PartitionedConvolver&) = delete;
  ~PartitionedConvolver() { Free(); }

  // Discards any previous configuration and all history, then takes the transformed partitions of
  // the responses, each carrying its channel's gain and the 1/N
  // of the unscaled inverse. The transforms are shared's (of size 2N, which must outlive the core
  // and is used only inside its calls: cores run one after another on one thread may share one) or,
  // when shared is null or of another size, the core's own in the given rounding. True on success;
  // false when an argument is out of range or memory is short, with nothing held then.
  bool SetResponses(const Responses& responses, const Cut& cut, SplitFft* shared = nullptr,
                    SplitFft::Rounding rounding = SplitFft::Rounding::kRealDft) noexcept;

  // The uniform level, one block at a time: every channel's N samples of the block (samples[0],
  // samples[stride], ...), then every partition's products for both ears, which complete the
  // block's sums (ChannelConvolver turns each into the ear's output). Neither allocates.
  void TransformInput(std::int32_t channel, const float* samples, std::int32_t stride) noexcept {
    TransformInput(channel, samples, stride, next_);
  }
  void AccumulateProducts() noexcept {
    AccumulateProducts(next_, 0, partitions_, true, 0, chunks_);
    ++next_;
  }

  // Levels. Input block `block` (any number, kept in slot block mod P) of one channel.
  void TransformInput(std::int32_t channel, const float* samples, std::int32_t stride,
                      std::int64_t block) noexcept;
  // Both ears' sums, over the bins of chunks firstChunk ... endChunk - 1 (kProductChunk bins
  // each), of the products of partitions endPartition - 1 down to firstPartition, partition i
  // with input block newest - (i - firstPartition), channel by channel within each partition:
  // begun from +0 when fromZero, else added to the sums. The blocks must be no older than P - 1
  // blocks before the newest transformed.
  void AccumulateProducts(std::int64_t newest, std::int32_t firstPartition,
                          std::int32_t endPartition, bool fromZero, std::int32_t firstChunk,
                          std::int32_t endChunk) noexcept;
  // The unscaled inverse of the ear's sum: sample 2c at ResultRe()[c], 2c + 1 at ResultIm()[c],
  // for c < N, until the transform's next use.
  void Inverse(std::int32_t ear) noexcept;
  const float* ResultRe() const noexcept { return fft_->ResultRe(); }
  const float* ResultIm() const noexcept { return fft_->ResultIm(); }
  // The ear's inverse added to pending[start ...] (2N samples, wrapping round at frames; start
  // and frames even, frames at least 2N).
  void AddInverse(std::int32_t ear, float* pending, std::int32_t frames,
                  std::int32_t start) noexcept;

  // Clears the history and the sums; the responses stay.
  void Reset() noexcept;
  // Releases everything and returns to the empty core; harmless when repeated.
  void Free() noexcept;

  std::int32_t Channels() const noexcept { return channels_; }
  std::int32_t BlockSize() const noexcept { return blockSize_; }
  std::int32_t PartitionCount() const noexcept { return partitions_; }
  // Chunks of kProductChunk bins that hold the N + 1 bins of a spectrum.
  std::int32_t Chunks() const noexcept { return chunks_; }

 private:
  bool BuildSpectra(const Responses& responses, std::int32_t offset) noexcept;
  // A partition spectrum (re, im), chunk by chunk, to place `at` of the responses as ear
  // `ear`'s.
  void Interleave(const float* re, const float* im, std::int32_t at, std::int32_t ear) noexcept;

  std::int32_t channels_ = 0;    // C
  std::int32_t blockSize_ = 0;   // N
  std::int32_t partitions_ = 0;  // P
  std::int32_t chunks_ = 0;
  // The partition spectra and the input history, laid out as sumProducts reads them (see
  // detail::ProductOperands: each input block where its transform leaves it, so that none is
  // copied), and the ears' sums, plain. All whole chunks long, the bins past N + 1 zero.
  Buffer<float> responses_;
  Buffer<float> inputs_;
  Buffer<float> sumRe_[kEars];
  Buffer<float> sumIm_[kEars];
  std::int64_t next_ = 0;   // the uniform level's block being formed
  Owned<SplitFft> ownFft_;  // size 2N, unless a shared one serves
  SplitFft* fft_ = nullptr;
  const detail::ConvolutionForm* form_ = nullptr;
};

}  // namespace earstage
