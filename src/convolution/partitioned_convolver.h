// PartitionedConvolver: uniformly partitioned overlap-add convolution in the frequency domain.
// The response is cut into P partitions of N samples, each transformed once at set-up with the
// real FFT of size 2N; every input block is transformed once, multiplied with every partition and
// added into a ring of P + 1 accumulators, one per output block still to come. Output block t is
// samples tN ... tN + N - 1 of the full convolution: no delay beyond the block.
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
  std::int32_t SetImpulseResponse(const float* ir, std::int32_t length, std::int32_t blockSize,
                                  std::int32_t stepCount) noexcept;

  // One block, on a configured kernel: TransformInput, then AccumulateProducts stepCount times,
  // then ProduceOutput. None of them allocates. The input is input[0], input[stride], ...
  // (N samples); the output goes to output[0], output[stride], ... and may be the input.
  void TransformInput(const float* input, std::int32_t stride = 1) noexcept;
  void AccumulateProducts() noexcept;
  // As AccumulateProducts, with the block that source (a kernel of the same block size) last
  // transformed: kernels fed the same samples share one forward transform.
  void AccumulateProducts(const PartitionedConvolver& source) noexcept;
  void ProduceOutput(float* output, std::int32_t stride = 1) noexcept;

  // Clears the history and keeps the response.
  void Reset() noexcept;
  // Releases everything and returns to the empty kernel; harmless when repeated.
  void Free() noexcept;

  // Partition boundaries for count partitions over steps steps: step s covers partitions
  // schedule[s] ... schedule[s + 1] - 1. Fills steps + 1 entries.
  static void FillSchedule(std::int32_t count, std::int32_t steps,
                           std::int32_t* schedule) noexcept;

  std::int32_t BlockSize() const noexcept { return blockSize_; }
  std::int32_t PartitionCount() const noexcept { return partitionCount_; }
  std::int32_t RingSize() const noexcept { return ringSize_; }
  std::int32_t StepCount() const noexcept { return stepCount_; }
  const std::int32_t* Schedule() const noexcept { return schedule_.Data(); }

 private:
  void Accumulate(const float* inRe, const float* inIm) noexcept;

  std::int32_t step_ = 0;          // the step the next AccumulateProducts performs
  std::int32_t stepCount_ = 0;     // AccumulateProducts calls per block
  std::int32_t ringPosition_ = 0;  // the accumulator the next ProduceOutput emits
  std::int32_t blockSize_ = 0;     // N
  Buffer<std::int32_t> schedule_;  // stepCount + 1 partition boundaries
  Buffer<float> inputRe_;          // N + 1 bins of the block last transformed
  Buffer<float> inputIm_;
  std::int32_t partitionCount_ = 0;     // P
  Buffer<Buffer<float>> partitionRe_;   // P spectra of N + 1 bins, scaled by 1/N
  Buffer<Buffer<float>> partitionIm_;
  std::int32_t ringSize_ = 0;           // P + 1
  Buffer<Buffer<float>> accumulatorRe_; // P + 1 spectra of N + 1 bins
  Buffer<Buffer<float>> accumulatorIm_;
  // The second half of the previous inverse transform, N samples, held as the transform leaves
  // them: even samples (N/2), then odd samples (N/2).
  Buffer<float> overlapTail_;
  Owned<SplitFft> fft_;            // size 2N
  const detail::ConvolutionForm* form_ = nullptr;
};

}  // namespace earstage
