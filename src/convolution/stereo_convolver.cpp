#include "stereo_convolver.h"

#include <cstring>

namespace earstage {

Owned<StereoConvolver> StereoConvolver::Create() noexcept {
  Owned<StereoConvolver> convolver = MakeOwned<StereoConvolver>();
  if (!convolver) {
    return convolver;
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
                                          std::int32_t length, SplitFft* shared) noexcept {
  // Every test that can refuse the call comes before anything changes.
  if (!leftEar_ || !rightEar_ || left == nullptr || right == nullptr || length < 1) {
    return false;
  }
  leftEar_->Reset();
  rightEar_->Reset();
  leftEar_->ClearImpulseResponse();
  rightEar_->ClearImpulseResponse();
  // The right ear is loaded even when the left one failed.
  const bool leftLoaded = leftEar_->SetImpulseResponse(left, length, shared);
  const bool rightLoaded = rightEar_->SetImpulseResponse(right, length, shared);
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

bool StereoConvolver::CanFilter() const noexcept { return blockSize_ > 0 && IsReady(); }

std::int32_t StereoConvolver::Process(const float* input, float* output) noexcept {
  if (!CanFilter()) {
    return kBlockFrames;
  }
  // Each ear reads its own side before writing it, so output may be input.
  leftEar_->Filter(input, 2, output, 2);
  rightEar_->Filter(input + 1, 2, output + 1, 2);
  return kBlockFrames;
}

void StereoConvolver::ProcessMono(const float* mono, float* left, float* right) noexcept {
  if (!CanFilter()) {
    std::memcpy(left, mono, kBlockFrames * sizeof(float));
    std::memcpy(right, mono, kBlockFrames * sizeof(float));
    return;
  }
  // Both ears hear the same samples: the right ear multiplies the left ear's input spectrum.
  leftEar_->Filter(mono, 1, left, 1);
  rightEar_->FilterSharing(*leftEar_, right, 1);
}

void StereoConvolver::Reset() noexcept {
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
}

}  // namespace earstage
