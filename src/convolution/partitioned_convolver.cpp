#include "partitioned_convolver.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace earstage {

void PartitionedConvolver::FillSchedule(std::int32_t count, std::int32_t steps,
                                        std::int32_t* schedule) noexcept {
  const std::int32_t share = count / steps;
  const std::int32_t extra = count % steps;
  for (std::int32_t s = 0; s <= steps; ++s) {
    schedule[s] = s * share;
  }
  // The partitions left over go one each to steps 1 ... extra, keeping step 0 (the one that also
  // follows the forward transform) light; with fewer partitions than steps, to 0 ... extra - 1.
  const std::int32_t first = schedule[1] != 0 ? 2 : 1;
  for (std::int32_t i = first; i < first + extra; ++i) {
    for (std::int32_t t = i; t <= steps; ++t) {
      ++schedule[t];
    }
  }
}

std::int32_t PartitionedConvolver::SetImpulseResponse(const float* ir, std::int32_t length,
                                                      std::int32_t blockSize,
                                                      std::int32_t stepCount,
                                                      SplitFft* shared) noexcept {
  Free();
  // The transform of 2N must exist, and the counts P and stepCount + 1 must fit.
  constexpr std::int32_t kLargestBlock = std::int32_t{1} << 27;
  constexpr std::int32_t kLargestCount = std::numeric_limits<std::int32_t>::max() - 1;
  if (ir == nullptr || length < 1 || stepCount < 1 || stepCount > kLargestCount || blockSize < 1 ||
      blockSize > kLargestBlock || (blockSize & (blockSize - 1)) != 0) {
    return 0;
  }
  const std::int32_t n = blockSize;
  const std::int32_t bins = n + 1;
  const std::int64_t partitions = (static_cast<std::int64_t>(length) + n - 1) / n;
  if (partitions > kLargestCount) {
    return 0;
  }
  step_ = 0;
  stepCount_ = stepCount;
  partitionCount_ = static_cast<std::int32_t>(partitions);
  blockSize_ = n;
  newest_ = 0;
  sumStarted_ = false;

  if (!schedule_.Allocate(stepCount + 1)) {
    return 0;
  }
  FillSchedule(partitionCount_, stepCount_, schedule_.Data());

  // Lists first, every reference empty, so that Free releases exactly what was obtained.
  if (!partitionRe_.Allocate(partitionCount_) || !partitionIm_.Allocate(partitionCount_) ||
      !inputRe_.Allocate(partitionCount_) || !inputIm_.Allocate(partitionCount_)) {
    return 0;
  }
  for (std::int32_t j = 0; j < partitionCount_; ++j) {
    if (!partitionRe_[j].Allocate(bins) || !partitionIm_[j].Allocate(bins) ||
        !inputRe_[j].AllocateZeroed(bins) || !inputIm_[j].AllocateZeroed(bins)) {
      return 0;
    }
  }
  if (!sumRe_.Allocate(bins) || !sumIm_.Allocate(bins) || !productInRe_.Allocate(partitionCount_) ||
      !productInIm_.Allocate(partitionCount_) || !productPartRe_.Allocate(partitionCount_) ||
      !productPartIm_.Allocate(partitionCount_) || !overlapTail_.AllocateZeroed(n)) {
    return 0;
  }
  if (shared != nullptr && shared->Size() == 2 * n) {
    fft_ = shared;
  } else {
    ownFft_ = SplitFft::Create(2 * n);
    fft_ = ownFft_.get();
  }
  Buffer<float> scaled;
  if (!fft_ || !scaled.Allocate(n)) {
    return 0;
  }
  form_ = &detail::ConvolutionFormFor(BestSimdLevel());

  // The unscaled inverse transform of size 2N has the gain N; the partitions carry 1/N so that
  // the output is the plain convolution. A power of two: the factor is exact.
  const float gain = 1.0f / static_cast<float>(n);
  for (std::int32_t j = 0; j < partitionCount_; ++j) {
    const std::int64_t offset = static_cast<std::int64_t>(j) * n;
    const auto filled = static_cast<std::int32_t>(std::min<std::int64_t>(n, length - offset));
    for (std::int32_t k = 0; k < filled; ++k) {
      scaled[k] = gain * ir[offset + k];
    }
    for (std::int32_t k = filled; k < n; ++k) {
      scaled[k] = 0.0f;
    }
    // Padded with N zeros: the product of N input and N partition samples is at most 2N - 1
    // long and fits the transform without wrapping round.
    fft_->Forward(scaled.Data(), 1, n, partitionRe_[j].Data(), partitionIm_[j].Data());
  }
  return 1;
}

void PartitionedConvolver::TransformInput(const float* input, std::int32_t stride) noexcept {
  // The oldest input gives way to this one; the transform pads it to 2N with zeros.
  newest_ = newest_ + 1 == partitionCount_ ? 0 : newest_ + 1;
  fft_->Forward(input, stride, blockSize_, inputRe_[newest_].Data(), inputIm_[newest_].Data());
}

void PartitionedConvolver::AccumulateProducts() noexcept { Accumulate(*this); }

void PartitionedConvolver::AccumulateProducts(const PartitionedConvolver& source) noexcept {
  Accumulate(source);
}

void PartitionedConvolver::Accumulate(const PartitionedConvolver& source) noexcept {
  // Step s covers the partitions of schedule step S - 1 - s, highest first: over the steps of
  // a block the sum runs from partition P - 1 (the oldest input) down to partition 0, the order
  // in which a stream's products arrive.
  const std::int32_t chunk = stepCount_ - 1 - step_;
  const std::int32_t first = schedule_[chunk];
  const std::int32_t last = schedule_[chunk + 1];
  std::int32_t count = 0;
  for (std::int32_t i = last - 1; i >= first; --i) {
    const std::int32_t slot = (source.newest_ - i + partitionCount_) % partitionCount_;
    productInRe_[count] = source.inputRe_[slot].Data();
    productInIm_[count] = source.inputIm_[slot].Data();
    productPartRe_[count] = partitionRe_[i].Data();
    productPartIm_[count] = partitionIm_[i].Data();
    ++count;
  }
  if (step_ == 0) {
    sumStarted_ = false;
  }
  if (count > 0) {
    form_->sumProducts(productInRe_.Data(), productInIm_.Data(), productPartRe_.Data(),
                       productPartIm_.Data(), count, !sumStarted_, sumRe_.Data(), sumIm_.Data(),
                       blockSize_ + 1);
    sumStarted_ = true;
  }
  step_ = (step_ + 1) % stepCount_;
}

void PartitionedConvolver::ProduceOutput(float* output, std::int32_t stride) noexcept {
  const std::int32_t n = blockSize_;
  // The sum now holds every product that belongs to this block.
  fft_->Inverse(sumRe_.Data(), sumIm_.Data());
  // The first half completes this block; the second half overlaps the next one. Sample 2c of
  // the transform is ResultRe()[c], sample 2c + 1 is ResultIm()[c].
  const float* re = fft_->ResultRe();
  const float* im = fft_->ResultIm();
  const std::int32_t half = n / 2;
  float* tailRe = overlapTail_.Data();
  float* tailIm = tailRe + half;
  if (stride == 1 && half >= 1) {
    form_->overlapAdd(re, im, tailRe, tailIm, output, half);
  } else if (half >= 1) {
    const std::ptrdiff_t s = stride;
    for (std::int32_t c = 0; c < half; ++c) {
      output[2 * c * s] = re[c] + tailRe[c];
      output[(2 * c + 1) * s] = im[c] + tailIm[c];
      tailRe[c] = re[half + c];
      tailIm[c] = im[half + c];
    }
  } else {
    // N = 1: the transform's two samples are this block's and the next one's.
    output[0] = re[0] + tailRe[0];
    tailRe[0] = im[0];
  }
}

void PartitionedConvolver::Reset() noexcept {
  step_ = 0;
  newest_ = 0;
  sumStarted_ = false;
  // Silence before the reset: zero spectra contribute +0 to a sum that starts from +0.
  for (std::int32_t j = 0; j < inputRe_.Size(); ++j) {
    inputRe_[j].Zero();
    inputIm_[j].Zero();
  }
  overlapTail_.Zero();
}

void PartitionedConvolver::Free() noexcept {
  fft_ = nullptr;
  ownFft_.reset();
  overlapTail_.Free();
  productInRe_.Free();
  productInIm_.Free();
  productPartRe_.Free();
  productPartIm_.Free();
  sumRe_.Free();
  sumIm_.Free();
  inputRe_.Free();
  inputIm_.Free();
  partitionRe_.Free();
  partitionIm_.Free();
  schedule_.Free();
  form_ = nullptr;
  step_ = 0;
  stepCount_ = 0;
  blockSize_ = 0;
  partitionCount_ = 0;
  newest_ = 0;
  sumStarted_ = false;
}

}  // namespace earstage
