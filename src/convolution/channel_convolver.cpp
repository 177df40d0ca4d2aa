#include "channel_convolver.h"

namespace earstage {

bool ChannelConvolver::Allocate(std::int32_t ear, std::int32_t blockSize) noexcept {
  Free();
  if (ear < 0 || ear >= PartitionedConvolver::kEars || blockSize < 2 || blockSize % 2 != 0 ||
      !tail_.AllocateZeroed(blockSize)) {
    return false;
  }
  ear_ = ear;
  blockSize_ = blockSize;
  form_ = &detail::ConvolutionFormFor(BestSimdLevel());
  return true;
}

void ChannelConvolver::ProduceOutput(PartitionedConvolver& core, float* output) noexcept {
  // The sum now holds every product that belongs to this block. Sample 2c of the inverse is
  // ResultRe()[c], sample 2c + 1 is ResultIm()[c]: the first half completes this block, the
  // second half overlaps the next one.
  core.Inverse(ear_);
  const std::int32_t half = blockSize_ / 2;
  float* tailRe = tail_.Data();
  form_->overlapAdd(core.ResultRe(), core.ResultIm(), tailRe, tailRe + half, output, half);
}

void ChannelConvolver::Reset() noexcept { tail_.Zero(); }

void ChannelConvolver::Free() noexcept {
  tail_.Free();
  form_ = nullptr;
  ear_ = 0;
  blockSize_ = 0;
}

}  // namespace earstage
