#include "channel_convolver.h"

namespace earstage {

ChannelConvolver::ChannelConvolver(std::int32_t kind) noexcept {
  if (kind != kPartitioned) {
    return;
  }
  // A value-initialised record is the empty kernel.
  kernel_ = MakeOwned<PartitionedConvolver>();
  if (!kernel_ || !inputStaging_.Allocate(kBlockSize) || !outputStaging_.Allocate(kBlockSize)) {
    Free();
    return;
  }
  kind_ = kPartitioned;
  blockSize_ = kBlockSize;
}

bool ChannelConvolver::SetImpulseResponse(const float* response, std::int32_t length) noexcept {
  if (response == nullptr || length < 1 || !inputStaging_ || !outputStaging_) {
    return false;
  }
  // From here on the old response is gone, whatever follows.
  ClearImpulseResponse();
  if (kind_ != kPartitioned || !kernel_) {
    return false;
  }
  // One multiply-accumulate call per block covers every partition.
  ready_ = kernel_->SetImpulseResponse(response, length, kBlockSize, 1) != 0;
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
  // An empty kernel holds no buffers to run its stages on.
  if (!ready_) {
    return;
  }
  float* input = inputStaging_.Data();
  float* output = outputStaging_.Data();
  for (std::int32_t i = 0; i < blockSize_; ++i) {
    input[i] = firstSample[2 * i];
  }
  kernel_->TransformInput(input);
  kernel_->AccumulateProducts();
  kernel_->ProduceOutput(output);
  for (std::int32_t i = 0; i < blockSize_; ++i) {
    firstSample[2 * i] = output[i];
  }
}

void ChannelConvolver::Free() noexcept {
  inputStaging_.Reset();
  outputStaging_.Reset();
  if (kernel_) {
    kernel_->Free();
  }
  kernel_.reset();
  kind_ = kNone;
  blockSize_ = 0;
  ready_ = false;
}

}  // namespace earstage
