#include "channel_convolver.h"

namespace earstage {

ChannelConvolver::ChannelConvolver(std::int32_t kind) noexcept {
  if (kind != kPartitioned) {
    return;
  }
  // A value-initialised record is the empty kernel.
  kernel_ = MakeOwned<PartitionedConvolver>();
  if (!kernel_) {
    return;
  }
  kind_ = kPartitioned;
  blockSize_ = kBlockSize;
}

bool ChannelConvolver::SetImpulseResponse(const float* response, std::int32_t length,
                                          SplitFft* shared) noexcept {
  if (response == nullptr || length < 1 || !kernel_) {
    return false;
  }
  // From here on the old response is gone, whatever follows.
  ClearImpulseResponse();
  if (kind_ != kPartitioned) {
    return false;
  }
  // One multiply-accumulate call per block covers every partition.
  ready_ = kernel_->SetImpulseResponse(response, length, kBlockSize, 1, shared) != 0;
  return ready_;
}

void ChannelConvolver::ClearImpulseResponse() noexcept {
  if (kernel_) {
    kernel_->Free();
  }
  ready_ = false;
}

void ChannelConvolver::Reset() noexcept {
  if (ready_) {
    kernel_->Reset();
  }
}

void ChannelConvolver::Process(float* firstSample) noexcept {
  Filter(firstSample, 2, firstSample, 2);
}

void ChannelConvolver::Filter(const float* input, std::int32_t inStride, float* output,
                              std::int32_t outStride) noexcept {
  // An empty kernel holds no buffers to run its stages on.
  if (!ready_) {
    return;
  }
  // The input is transformed before any output is written, so the two may be one buffer.
  kernel_->TransformInput(input, inStride);
  kernel_->AccumulateProducts();
  kernel_->ProduceOutput(output, outStride);
}

void ChannelConvolver::FilterSharing(const ChannelConvolver& transformed, float* output,
                                     std::int32_t outStride) noexcept {
  if (!ready_ || !transformed.ready_) {
    return;
  }
  kernel_->AccumulateProducts(*transformed.kernel_);
  kernel_->ProduceOutput(output, outStride);
}

void ChannelConvolver::Free() noexcept {
  if (kernel_) {
    kernel_->Free();
  }
  kernel_.reset();
  kind_ = kNone;
  blockSize_ = 0;
  ready_ = false;
}

}  // namespace earstage
