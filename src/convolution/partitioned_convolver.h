// PartitionedConvolver: uniformly partitioned overlap-add convolution in the frequency domain.
// The response is cut into P partitions of N samples, each transformed once at set-up with the
// real FFT of size 2N; every input block is transformed once and kept for P blocks. Output block
// t is the inverse transform of the sum over i of input spectrum t - i times partition i, plus
// the overlap of block t - 1: samples tN ... tN + N - 1 of the full convolution, no delay beyond
// the block. The sum runs from the oldest input (partition P - 1) to the newest, the order in
// which the products of a stream arrive.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "buffer.h"
#include "convolution_forms.h"
#include "split_fft.h"

namespace earstage {

class PartitionedConvolver {
 public:
  // The empty kernel: every count zero and nothing held, as a zero-filled record.
  PartitionedConvolver() noexcept = default;
  PartitionedConvolver(const PartitionedConvolver&) = delete;
  PartitionedConvolver& operator=(const PartitionedConvolver&) = delete;
  ~PartitionedConvolver() { Free(); }

  // Discards any previous configuration and all history, then takes a transformed copy of the
  // length samples of ir, cut into blocks of blockSize (N, a power of two), with one block's
  // multiply-accumulate spread over stepCount calls of AccumulateProducts. 1 on success; 0 when
  // memory runs short (what was obtained is released by the next Free) or an argument is out of
  // range (length or stepCount below 1, N not a power of two).
  // A transform of size 2N given as shared (which must outlive the kernel and is used only
  // inside its calls) serves in place of one of its own: kernels run one after another on one
  // thread can share one transform, its tables and scratch.
  std::int32_t SetImpulseResponse(const float* ir, std::int32_t length, std::int32_t blockSize,
                                  std::int32_t stepCount, SplitFft* shared = nullptr) noexcept;

  // One block, on a configured kernel: TransformInput, then AccumulateProducts stepCount times,
  // then ProduceOutput. None of them allocates. The input is input[0], input[stride], ...
  // (N samples); the output goes to output[0], output[stride], ... and may be the input.
  void TransformInput(const float* input, std::int32_t stride = 1) noexcept;
  void AccumulateProducts() noexcept;
  // As AccumulateProducts, with the input blocks that source (a kernel of the same block size and
  // at least as many partitions, fed in step with this one) transformed: kernels fed the same
  // samples share one forward transform.
  void AccumulateProducts(const PartitionedConvolver& source) noexcept;
  void ProduceOutput(float* output, std::int32_t stride = 1) noexcept;

  // Clears the history and keeps the response.
  void Reset() noexcept;
  // Releases everything and returns to the empty kernel; harmless when repeated.
  void Free() noexcept;

  // Partition boundaries for count partitions over steps steps: step s covers partitions
  // schedule[s] ... schedule[s + 1] - 1. Fills steps + 1 entries.
  static void FillSchedule(std::int32_t count, std::int32_t steps, std::int32_t* schedule) noexcept;

  std::int32_t BlockSize() const noexcept { return blockSize_; }
  std::int32_t PartitionCount() const noexcept { return partitionCount_; }
  std::int32_t StepCount() const noexcept { return stepCount_; }
  const std::int32_t* Schedule() const noexcept { return schedule_.Data(); }

 private:
  void Accumulate(const PartitionedConvolver& source) noexcept;

  std::int32_t step_ = 0;              // the step the next AccumulateProducts performs
  std::int32_t stepCount_ = 0;         // AccumulateProducts calls per block
  std::int32_t blockSize_ = 0;         // N
  Buffer<std::int32_t> schedule_;      // stepCount + 1 partition boundaries
  std::int32_t partitionCount_ = 0;    // P
  Buffer<Buffer<float>> partitionRe_;  // P spectra of N + 1 bins, scaled by 1/N
  Buffer<Buffer<float>> partitionIm_;
  // The spectra of the last P input blocks, N + 1 bins each; newest_ is the latest one's slot
  // and the block i blocks older is in slot (newest_ - i) mod P.
  Buffer<Buffer<float>> inputRe_;
  Buffer<Buffer<float>> inputIm_;
  std::int32_t newest_ = 0;
  Buffer<float> sumRe_;  // N + 1 bins: the spectrum of the block being built
  Buffer<float> sumIm_;
  bool sumStarted_ = false;  // a step of this block has written the sum
  // The products of one step, oldest input first (P entries each).
  Buffer<const float*> productInRe_;
  Buffer<const float*> productInIm_;
  Buffer<const float*> productPartRe_;
  Buffer<const float*> productPartIm_;
  // The second half of the previous inverse transform, N samples, held as the transform leaves
  // them: even samples (N/2), then odd samples (N/2).
  Buffer<float> overlapTail_;
  Owned<SplitFft> ownFft_;  // size 2N, unless a shared one serves
  SplitFft* fft_ = nullptr;
  const detail::ConvolutionForm* form_ = nullptr;
};

}  // namespace earstage
