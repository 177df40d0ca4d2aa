#include "stereo_convolver.h"

#include <cstring>

namespace earstage {

Owned<StereoConvolver> StereoConvolver::Create() noexcept { return MakeOwned<StereoConvolver>(); }

bool StereoConvolver::SetImpulseResponses(const float* left, const float* right,
                                          std::int32_t length, SplitFft* shared) noexcept {
  // Every test that can refuse the call comes before anything changes.
  if (left == nullptr || right == nullptr || length < 1) {
    return false;
  }
  Free();
  const PartitionedConvolver::Responses responses{1, &left, &right, nullptr, length};
  if (!core_.SetResponses(responses, PartitionedConvolver::Uniform(length, kBlockFrames), shared) ||
      !ears_[0].Allocate(0, kBlockFrames) || !ears_[1].Allocate(1, kBlockFrames)) {
    // Half a pair would place the source wrongly: neither ear keeps a response.
    Free();
    return false;
  }
  return true;
}

bool StereoConvolver::IsReady() const noexcept {
  return core_.BlockSize() == kBlockFrames && ears_[0].IsReady() && ears_[1].IsReady();
}

void StereoConvolver::ProcessMono(const float* mono, float* left, float* right) noexcept {
  if (!IsReady()) {
    std::memcpy(left, mono, kBlockFrames * sizeof(float));
    std::memcpy(right, mono, kBlockFrames * sizeof(float));
    return;
  }
  // Both ears hear the same samples: one forward transform, one pass of products for both.
  core_.TransformInput(0, mono, 1);
  core_.AccumulateProducts();
  ears_[0].ProduceOutput(core_, left);
  ears_[1].ProduceOutput(core_, right);
}

void StereoConvolver::Reset() noexcept {
  core_.Reset();
  ears_[0].Reset();
  ears_[1].Reset();
}

void StereoConvolver::Free() noexcept {
  ears_[0].Free();
  ears_[1].Free();
  core_.Free();
}

}  // namespace earstage
