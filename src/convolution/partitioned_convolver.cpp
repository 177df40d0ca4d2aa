#include "partitioned_convolver.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "multiply_accumulate.h"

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

  if (!timeBuffer_.Allocate(2 * n) || !spectrumBuffer_.Allocate(2 * n) ||
      !inputRe_.Allocate(bins) || !inputIm_.Allocate(bins) ||
      !schedule_.Allocate(stepCount + 1)) {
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
  fft_ = RealFft::Create(2 * n);
  if (!fft_) {
    return 0;
  }

  // The unscaled inverse transform of size 2N has the gain N; the partitions carry 1/N so that
  // the output is the plain convolution. A power of two: the factor is exact.
  const float gain = 1.0f / static_cast<float>(n);
  float* time = timeBuffer_.Data();
  timeBuffer_.Zero();
  for (std::int32_t j = 0; j < partitionCount_; ++j) {
    const std::int64_t offset = static_cast<std::int64_t>(j) * n;
    const auto filled = static_cast<std::int32_t>(std::min<std::int64_t>(n, length - offset));
    for (std::int32_t k = 0; k < filled; ++k) {
      time[k] = gain * ir[offset + k];
    }
    for (std::int32_t k = filled; k < n; ++k) {
      time[k] = 0.0f;
    }
    // time[N ... 2N - 1] stay zero: the product of N input and N partition samples is at most
    // 2N - 1 long and fits the transform without wrapping round.
    std::memcpy(spectrumBuffer_.Data(), time, static_cast<std::size_t>(2 * n) * sizeof(float));
    // The first forward transform builds the FFT tables, so no block stage ever does.
    fft_->Forward(spectrumBuffer_.Data());
    Unpack(spectrumBuffer_.Data(), partitionRe_[j].Data(), partitionIm_[j].Data());
  }
  return 1;
}

void PartitionedConvolver::Unpack(const float* packed, float* re, float* im) const noexcept {
  const std::int32_t n = blockSize_;
  re[0] = packed[0];
  im[0] = 0.0f;
  re[n] = packed[1];
  im[n] = 0.0f;
  for (std::int32_t k = 1; k < n; ++k) {
    re[k] = packed[2 * k];
    im[k] = packed[2 * k + 1];
  }
}

void PartitionedConvolver::TransformInput(const float* input) noexcept {
  const std::int32_t n = blockSize_;
  float* time = timeBuffer_.Data();
  std::memcpy(time, input, static_cast<std::size_t>(n) * sizeof(float));
  std::memset(time + n, 0, static_cast<std::size_t>(n) * sizeof(float));
  std::memcpy(spectrumBuffer_.Data(), time, static_cast<std::size_t>(2 * n) * sizeof(float));
  fft_->Forward(spectrumBuffer_.Data());
  Unpack(spectrumBuffer_.Data(), inputRe_.Data(), inputIm_.Data());
}

void PartitionedConvolver::AccumulateProducts() noexcept {
  // The product with partition i belongs to the output block i blocks after the next one to be
  // emitted, which accumulator (i + ringPosition) mod ringSize collects.
  for (std::int32_t i = schedule_[step_]; i < schedule_[step_ + 1]; ++i) {
    const std::int32_t t = (i + ringPosition_) % ringSize_;
    detail::MultiplyAccumulate(inputRe_.Data(), inputIm_.Data(), partitionRe_[i].Data(),
                               partitionIm_[i].Data(), accumulatorRe_[t].Data(),
                               accumulatorIm_[t].Data(), blockSize_ + 1);
  }
  step_ = (step_ + 1) % stepCount_;
}

void PartitionedConvolver::ProduceOutput(float* output) noexcept {
  const std::int32_t n = blockSize_;
  const std::int32_t r = ringPosition_;
  // Accumulator r now holds every product that belongs to this block; emit it and leave it zero
  // for the block P + 1 blocks on.
  float* packed = spectrumBuffer_.Data();
  float* re = accumulatorRe_[r].Data();
  float* im = accumulatorIm_[r].Data();
  packed[0] = re[0];
  packed[1] = re[n];
  re[0] = 0.0f;
  im[0] = 0.0f;
  re[n] = 0.0f;
  im[n] = 0.0f;
  for (std::int32_t k = 1; k < n; ++k) {
    packed[2 * k] = re[k];
    packed[2 * k + 1] = im[k];
    re[k] = 0.0f;
    im[k] = 0.0f;
  }
  float* time = timeBuffer_.Data();
  std::memcpy(time, packed, static_cast<std::size_t>(2 * n) * sizeof(float));
  fft_->Inverse(time);
  // The first half completes this block; the second half overlaps the next one.
  detail::OverlapAdd(time, overlapTail_.Data(), output, n);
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
  spectrumBuffer_.Reset();
  timeBuffer_.Reset();
  schedule_.Reset();
  step_ = 0;
  stepCount_ = 0;
  ringPosition_ = 0;
  blockSize_ = 0;
  partitionCount_ = 0;
  ringSize_ = 0;
}

}  // namespace earstage
