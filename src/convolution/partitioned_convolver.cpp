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
                                                      std::int32_t stepCount) noexcept {
  Free();
  // Sizes up to 4N (the FFT context's table) and the counts P + 1 and stepCount + 1 must fit.
  constexpr std::int32_t kLargestBlock = std::int32_t{1} << 28;
  constexpr std::int32_t kLargestCount = std::numeric_limits<std::int32_t>::max() - 1;
  if (ir == nullptr || length < 1 || stepCount < 1 || stepCount > kLargestCount ||
      blockSize < 1 || blockSize > kLargestBlock || (blockSize & (blockSize - 1)) != 0) {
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
  ringSize_ = partitionCount_ + 1;
  ringPosition_ = 0;
  blockSize_ = n;

  if (!inputRe_.Allocate(bins) || !inputIm_.Allocate(bins) || !schedule_.Allocate(stepCount + 1)) {
    return 0;
  }
  FillSchedule(partitionCount_, stepCount_, schedule_.Data());

  if (!partitionRe_.Allocate(partitionCount_) || !partitionIm_.Allocate(partitionCount_)) {
    return 0;
  }
  for (std::int32_t j = 0; j < partitionCount_; ++j) {
    if (!partitionRe_[j].Allocate(bins) || !partitionIm_[j].Allocate(bins)) {
      return 0;
    }
  }
  if (!accumulatorRe_.Allocate(ringSize_) || !accumulatorIm_.Allocate(ringSize_)) {
    return 0;
  }
  for (std::int32_t r = 0; r < ringSize_; ++r) {
    if (!accumulatorRe_[r].AllocateZeroed(bins) || !accumulatorIm_[r].AllocateZeroed(bins)) {
      return 0;
    }
  }
  if (!overlapTail_.AllocateZeroed(n)) {
    return 0;
  }
  fft_ = SplitFft::Create(2 * n);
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
  // Zero padded to 2N by the transform itself.
  fft_->Forward(input, stride, blockSize_, inputRe_.Data(), inputIm_.Data());
}

void PartitionedConvolver::AccumulateProducts() noexcept {
  Accumulate(inputRe_.Data(), inputIm_.Data());
}

void PartitionedConvolver::AccumulateProducts(const PartitionedConvolver& source) noexcept {
  Accumulate(source.inputRe_.Data(), source.inputIm_.Data());
}

void PartitionedConvolver::Accumulate(const float* inRe, const float* inIm) noexcept {
  // The product with partition i belongs to the output block i blocks after the next one to be
  // emitted, which accumulator (i + ringPosition) mod ringSize collects.
  for (std::int32_t i = schedule_[step_]; i < schedule_[step_ + 1]; ++i) {
    const std::int32_t t = (i + ringPosition_) % ringSize_;
    form_->multiplyAccumulate(inRe, inIm, partitionRe_[i].Data(), partitionIm_[i].Data(),
                              accumulatorRe_[t].Data(), accumulatorIm_[t].Data(),
                              blockSize_ + 1);
  }
  step_ = (step_ + 1) % stepCount_;
}

void PartitionedConvolver::ProduceOutput(float* output, std::int32_t stride) noexcept {
  const std::int32_t n = blockSize_;
  const std::int32_t r = ringPosition_;
  // Accumulator r now holds every product that belongs to this block; emit it and leave it zero
  // for the block P + 1 blocks on.
  fft_->Inverse(accumulatorRe_[r].Data(), accumulatorIm_[r].Data());
  accumulatorRe_[r].Zero();
  accumulatorIm_[r].Zero();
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
  ringPosition_ = (r + 1) % ringSize_;
}

void PartitionedConvolver::Reset() noexcept {
  step_ = 0;
  ringPosition_ = 0;
  for (std::int32_t r = 0; r < accumulatorRe_.Size(); ++r) {
    accumulatorRe_[r].Zero();
    accumulatorIm_[r].Zero();
  }
  overlapTail_.Zero();
}

void PartitionedConvolver::Free() noexcept {
  fft_.reset();
  overlapTail_.Reset();
  accumulatorRe_.Reset();
  accumulatorIm_.Reset();
  partitionRe_.Reset();
  partitionIm_.Reset();
  inputRe_.Reset();
  inputIm_.Reset();
  schedule_.Reset();
  form_ = nullptr;
  step_ = 0;
  stepCount_ = 0;
  ringPosition_ = 0;
  blockSize_ = 0;
  partitionCount_ = 0;
  ringSize_ = 0;
}

}  // namespace earstage
