#include "stereo_convolver.h"

namespace earstage {

Owned<StereoConvolver> StereoConvolver::Create() noexcept {
  Owned<StereoConvolver> convolver = MakeOwned<StereoConvolver>();
  if (!convolver) {
    return convolver;
  }
  convolver->inputFifo_ = SampleFifo::Create();
  if (!convolver->inputFifo_) {
    return Owned<StereoConvolver>();
  }
  convolver->outputFifo_ = SampleFifo::Create();
  if (!convolver->outputFifo_) {
    return Owned<StereoConvolver>();
  }
  convolver->blockSize_ = kBlockFrames;
  convolver->leftEar_ = MakeOwned<ChannelConvolver>(ChannelConvolver::kPartitioned);
  if (!convolver->leftEar_) {
    return Owned<StereoConvolver>();
  }
  convolver->rightEar_ = MakeOwned<ChannelConvolver>(ChannelConvolver::kPartitioned);
  if (!convolver->rightEar_) {
    return Owned<StereoConvolver>();
  }
  return convolver;
}

bool StereoConvolver::SetImpulseResponses(const float* left, const float* right,
                                          std::int32_t length) noexcept {
  // Every test that can refuse the call comes before anything changes.
  if (!leftEar_ || !rightEar_ || left == nullptr || right == nullptr || length < 1) {
    return false;
  }
  leftEar_->Reset();
  rightEar_->Reset();
  leftEar_->ClearImpulseResponse();
  rightEar_->ClearImpulseResponse();
  // The right ear is loaded even when the left one failed.
  const bool leftLoaded = leftEar_->SetImpulseResponse(left, length);
  const bool rightLoaded = rightEar_->SetImpulseResponse(right, length);
  if (leftLoaded && rightLoaded) {
    return true;
  }
  // Half a pair would place the source wrongly: neither ear keeps a response.
  leftEar_->ClearImpulseResponse();
  rightEar_->ClearImpulseResponse();
  return false;
}

bool StereoConvolver::IsReady() const noexcept {
  return leftEar_ && rightEar_ && leftEar_->IsReady() && rightEar_->IsReady();
}

bool StereoConvolver::CanFilter() const noexcept {
  return blockSize_ > 0 && inputFifo_ && outputFifo_ && IsReady();
}

std::int32_t StereoConvolver::Process(const float* input, float* output) noexcept {
  if (!CanFilter() || !inputFifo_->Write(input, kBlockFrames)) {
    return kBlockFrames;
  }
  // Each call queues exactly one block, so this filters it and hands it back in the same call:
  // both queues are empty between calls and nothing is delayed.
  while (inputFifo_->QueuedFrames() >= blockSize_) {
    float* block = inputFifo_->Data();
    leftEar_->Process(block);
    rightEar_->Process(block + 1);
    outputFifo_->Write(block, blockSize_);
    inputFifo_->Discard(blockSize_, true);
  }
  if (outputFifo_->QueuedFrames() < kBlockFrames) {
    return 0;
  }
  return outputFifo_->Read(output, kBlockFrames);
}

void StereoConvolver::Reset() noexcept {
  if (inputFifo_) {
    inputFifo_->Clear();
  }
  if (outputFifo_) {
    outputFifo_->Clear();
  }
  if (leftEar_ && rightEar_) {
    leftEar_->Reset();
    rightEar_->Reset();
  }
}

void StereoConvolver::Free() noexcept {
  if (leftEar_) {
    leftEar_->Free();
  }
  leftEar_.reset();
  if (rightEar_) {
    rightEar_->Free();
  }
  rightEar_.reset();
  inputFifo_.reset();
  outputFifo_.reset();
}

}  // namespace earstage
