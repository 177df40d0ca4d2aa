/*
 * Builds the spectra of a set of responses, then convolves blocks of input with them. SetResponses
 * checks its arguments, allocates the storage, picks a transform and has BuildSpectra cut, scale
 * and transform the responses, which Interleave files in the order the products are read. From
 * then on TransformInput must have stored a block for every channel before AccumulateProducts sums
 * over it, and an ear's inverse comes once its sum is complete. The inverse's result lives in the
 * transform, which may be shared, so it must be read before that transform runs again.
 */
#include "partitioned_convolver.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace earstage {
namespace {

constexpr std::int32_t K = detail::kProductChunk;

std::int32_t Modulo(std::int64_t value, std::int32_t modulus) noexcept {
  // The remainder takes the sign of value, so a block number before 0 needs correcting: -3 with
  // modulus 4 leaves r = -3 and gives slot 1.
  const std::int64_t r = value % modulus;
  return static_cast<std::int32_t>(r < 0 ? r + modulus : r);
}

}  // namespace

PartitionedConvolver::Cut PartitionedConvolver::Uniform(std::int32_t length,
                                                        std::int32_t size) noexcept {
  if (length < 1 || size < 1) {
    return Cut{size, 0, 0};
  }
  // Rounded up, in 64 bits so that the sum cannot overflow: 10000 samples in partitions of 4096
  // give 14095 / 4096 = 3.
  const std::int64_t partitions = (static_cast<std::int64_t>(length) + size - 1) / size;
  return Cut{size, 0, static_cast<std::int32_t>(partitions)};
}

bool PartitionedConvolver::SetResponses(const Responses& responses, const Cut& cut,
                                        SplitFft* shared, SplitFft::Rounding rounding) noexcept {
  // Comes before the checks, so even a refused argument leaves the core empty; a caller that wants
  // to keep its old responses must check first.
  Free();
  // The transform of 2N must exist.
  constexpr std::int32_t kLargestBlock = std::int32_t{1} << 27;
  const std::int32_t n = cut.size;
  if (responses.channels < 1 || responses.left == nullptr || responses.right == nullptr ||
      responses.length < 1 || n < 2 || n > kLargestBlock || (n & (n - 1)) != 0 || cut.offset < 0 ||
      cut.partitions < 1) {
    return false;
  }
  for (std::int32_t c = 0; c < responses.channels; ++c) {
    if (responses.left[c] == nullptr || responses.right[c] == nullptr) {
      return false;
    }
  }
  const std::int32_t chunks = (n + 1 + K - 1) / K;
  const std::int64_t padded = std::int64_t{chunks} * K;
  const std::int64_t spectra = std::int64_t{responses.channels} * cut.partitions * padded;
  // Each bin takes 4 floats, re and im for two ears, and the buffers are asked for in 32-bit
  // counts.
  if (4 * spectra > INT32_MAX) {
    return false;
  }
  channels_ = responses.channels;
  blockSize_ = n;
  partitions_ = cut.partitions;
  chunks_ = chunks;
  next_ = 0;
  // The history must begin as silence, because products can read slots no block has reached yet.
  // The responses need no zeroing: BuildSpectra writes every float of them.
  if (!inputs_.AllocateZeroed(static_cast<std::int32_t>(2 * spectra)) ||
      !responses_.Allocate(static_cast<std::int32_t>(4 * spectra))) {
    Free();
    return false;
  }
  for (std::int32_t e = 0; e < kEars; ++e) {
    if (!sumRe_[e].AllocateZeroed(static_cast<std::int32_t>(padded)) ||
        !sumIm_[e].AllocateZeroed(static_cast<std::int32_t>(padded))) {
      Free();
      return false;
    }
  }
  if (shared != nullptr && shared->Size() == 2 * n) {
    fft_ = shared;
  } else {
    ownFft_ = SplitFft::Create(2 * n, BestSimdLevel(), rounding);
    fft_ = ownFft_.get();
  }
  form_ = &detail::ConvolutionFormFor(BestSimdLevel());
  if (fft_ == nullptr || !BuildSpectra(responses, cut.offset)) {
    Free();
    return false;
  }
  return true;
}

bool PartitionedConvolver::BuildSpectra(const Responses& responses, std::int32_t offset) noexcept {
  const std::int32_t n = blockSize_;
  Buffer<float> scaled, re, im;
  if (!scaled.Allocate(n) || !re.AllocateZeroed(chunks_ * K) || !im.AllocateZeroed(chunks_ * K)) {
    return false;
  }
  // Each partition carries its channel's gain and the 1/N of the unscaled inverse transform of
  // size 2N, whose gain is N (a power of two: the factor is exact).
  const float unit = 1.0f / static_cast<float>(n);
  for (std::int32_t e = 0; e < kEars; ++e) {
    const float* const* ear = e == 0 ? responses.left : responses.right;
    for (std::int32_t c = 0; c < channels_; ++c) {
      const float gain = (responses.gains != nullptr ? responses.gains[c] : 1.0f) * unit;
      for (std::int32_t i = 0; i < partitions_; ++i) {
        const std::int64_t first = offset + static_cast<std::int64_t>(i) * n;
        for (std::int32_t k = 0; k < n; ++k) {
          // With offset 0, N 4096 and length 10000, partition 2 starts at 8192, takes 1808 samples
          // and fills the other 2288 with zeros.
          scaled[k] = first + k < responses.length ? gain * ear[c][first + k] : 0.0f;
        }
        // Padded with N zeros: the product of N input and N partition samples is at most
        // 2N - 1 long and fits the transform without wrapping round.
        fft_->Forward(scaled.Data(), 1, n, re.Data(), im.Data());
        // Partitions are filed last first, so that they run forwards alongside input blocks going
        // from oldest to newest. With P 4 and C 2, channel 1 has partition 3 at place 1 and
        // partition 0 at place 7.
        Interleave(re.Data(), im.Data(), (partitions_ - 1 - i) * channels_ + c, e);
      }
    }
  }
  return true;
}

void PartitionedConvolver::Interleave(const float* re, const float* im, std::int32_t at,
                                      std::int32_t ear) noexcept {
  // The same chunk of all places lies together, so this spectrum's next chunk is C x P places
  // further on.
  const std::ptrdiff_t perChunk = std::ptrdiff_t{4} * K * channels_ * partitions_;
  float* to = responses_.Data() + std::ptrdiff_t{4} * K * at + std::ptrdiff_t{2} * K * ear;
  for (std::int32_t g = 0; g < chunks_; ++g, to += perChunk) {
    std::memcpy(to, re + g * K, K * sizeof(float));
    std::memcpy(to + K, im + g * K, K * sizeof(float));
  }
}

void PartitionedConvolver::TransformInput(std::int32_t channel, const float* samples,
                                          std::int32_t stride, std::int64_t block) noexcept {
  // The block P older gives way to this one, in place; the transform pads it to 2N with zeros.
  const std::ptrdiff_t bins = std::ptrdiff_t{chunks_} * K;
  // With P 4 and C 2, block 5 of channel 1 goes to slot 1, place 3, and starts 6 * bins floats in.
  float* re = inputs_.Data() + (Modulo(block, partitions_) * channels_ + channel) * 2 * bins;
  fft_->Forward(samples, stride, blockSize_, re, re + bins);
}

void PartitionedConvolver::AccumulateProducts(std::int64_t newest, std::int32_t firstPartition,
                                              std::int32_t endPartition, bool fromZero,
                                              std::int32_t firstChunk,
                                              std::int32_t endChunk) noexcept {
  const detail::ProductOperands operands{inputs_.Data(),
                                         chunks_ * K,
                                         responses_.Data(),
                                         channels_,
                                         partitions_,
                                         {sumRe_[0].Data(), sumRe_[1].Data()},
                                         {sumIm_[0].Data(), sumIm_[1].Data()}};
  // The oldest partition of the run meets the oldest block.
  const std::int32_t oldest = Modulo(newest - (endPartition - 1 - firstPartition), partitions_);
  // With P 4, newest 5 and partitions 0 to 3, oldest is slot 2: partitions 3, 2, 1, 0 meet slots
  // 2, 3, 0, 1.
  form_->sumProducts(operands, oldest, firstPartition, endPartition, fromZero, firstChunk,
                     endChunk);
}

void PartitionedConvolver::Inverse(std::int32_t ear) noexcept {
  fft_->Inverse(sumRe_[ear].Data(), sumIm_[ear].Data());
}

void PartitionedConvolver::AddInverse(std::int32_t ear, float* pending, std::int32_t frames,
                                      std::int32_t start) noexcept {
  const std::int32_t n = blockSize_;
  Inverse(ear);
  const float* re = fft_->ResultRe();
  const float* im = fft_->ResultIm();
  // Counted in pairs, since re and im hold two successive samples. With N 4, frames 12 and start
  // 8, two pairs fill frames 8 to 11 and the other two wrap to 0 to 3. An odd start would split a
  // pair at the end.
  const std::int32_t first = std::min(n, (frames - start) / 2);
  form_->addSamples(re, im, pending + start, first);
  if (first < n) {
    form_->addSamples(re + first, im + first, pending, n - first);
  }
}

void PartitionedConvolver::Reset() noexcept {
  next_ = 0;
  // Silence before the reset: zero spectra contribute +0 to a sum that starts from +0.
  inputs_.Zero();
  // A sum left half finished would otherwise carry old input into later products that add to it.
  for (std::int32_t e = 0; e < kEars; ++e) {
    sumRe_[e].Zero();
    sumIm_[e].Zero();
  }
}

void PartitionedConvolver::Free() noexcept {
  // Only the core's own transform is released; a shared one is merely forgotten.
  fft_ = nullptr;
  ownFft_.reset();
  responses_.Free();
  inputs_.Free();
  for (std::int32_t e = 0; e < kEars; ++e) {
    sumRe_[e].Free();
    sumIm_[e].Free();
  }
  form_ = nullptr;
  channels_ = 0;
  blockSize_ = 0;
  partitions_ = 0;
  chunks_ = 0;
  next_ = 0;
}

}  // namespace earstage
