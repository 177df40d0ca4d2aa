/*
 * Renders blocks of interleaved loudspeaker channels to two ears by uniformly partitioned
 * convolution. Create returns a renderer only once Build has succeeded; RenderBlock then feeds
 * each channel into one shared core, from which both ears draw their output.
 */
#include "surround_renderer.h"

#include "response_arguments.h"

namespace earstage {
namespace {

constexpr std::int32_t kBlock = SurroundRenderer::kBlockFrames;

}  // namespace

Owned<SurroundRenderer> SurroundRenderer::Create(std::int32_t channels, const float* const* left,
                                                 const float* const* right, std::int32_t length,
                                                 const float* gains) noexcept {
  if (!detail::ValidResponseArguments(channels, kMaxChannels, left, right, length, gains, kBlock)) {
    return Owned<SurroundRenderer>();
  }
  Owned<SurroundRenderer> renderer = MakeOwned<SurroundRenderer>();
  if (!renderer) {
    return renderer;
  }
  // Build sizes the responses and the work buffer by channels_, so it is set first.
  renderer->channels_ = channels;
  if (!renderer->Build(left, right, length, gains)) {
    return Owned<SurroundRenderer>();
  }
  return renderer;
}

bool SurroundRenderer::Build(const float* const* left, const float* const* right,
                             std::int32_t length, const float* gains) noexcept {
  const PartitionedConvolver::Responses responses{channels_, left, right, gains, length};
  if (!core_.SetResponses(responses, PartitionedConvolver::Uniform(length, kBlock)) ||
      !ears_[0].Allocate(0, kBlock) || !ears_[1].Allocate(1, kBlock) ||
      !work_.Allocate((channels_ + 2) * kBlock)) {
    return false;
  }
  form_ = &detail::RenderFormFor(BestSimdLevel());
  return true;
}

void SurroundRenderer::RenderBlock(const float* frames, float* out) noexcept {
  float* stage = work_.Data();
  // With 8 channels, blocks 0 to 7 of work_ hold the input and blocks 8 and 9 the ears, hence the
  // channels_ + 2 in Build.
  float* ears = stage + channels_ * kBlock;
  // The block as it may enter the history, then each channel's block, once, into the core.
  form_->takeSamples(frames, stage, channels_ * kBlock);
  for (std::int32_t c = 0; c < channels_; ++c) {
    // Channel c starts at stage + c with its samples channels_ floats apart, so the block is read
    // interleaved as it lies.
    core_.TransformInput(c, stage + c, channels_);
  }
  core_.AccumulateProducts();
  ears_[0].ProduceOutput(core_, ears);
  ears_[1].ProduceOutput(core_, ears + kBlock);
  // Unity gain, because the channel gains already went into the core with the responses.
  form_->interleaveTwo(ears, ears + kBlock, 1.0f, out, kBlock);
}

void SurroundRenderer::Reset() noexcept {
  core_.Reset();
  ears_[0].Reset();
  ears_[1].Reset();
}

void SurroundRenderer::Free() noexcept {
  ears_[0].Free();
  ears_[1].Free();
  core_.Free();
  work_.Free();
  form_ = nullptr;
  channels_ = 0;
}

}  // namespace earstage
