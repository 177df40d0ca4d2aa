#include "zero_latency_form.h"

#include <algorithm>

namespace earstage {

Owned<Renderer> ZeroLatencyForm::Create(Owned<ZeroLatencyRenderer> renderer) noexcept {
  if (!renderer) {
    return Owned<Renderer>();
  }
  const std::int32_t channels = renderer->Channels();
  Owned<ZeroLatencyForm> form = MakeOwned<ZeroLatencyForm>(channels);
  if (!form || !form->input_.Allocate(channels * kBlockFrames) ||
      !form->output_.Allocate(2 * kBlockFrames)) {
    return Owned<Renderer>();
  }
  form->renderer_ = std::move(renderer);
  return form;
}

void ZeroLatencyForm::Process(const float* input, std::int32_t frames, float* output) noexcept {
  // The renderer takes its samples in by the contract's rule, and reads every frame before the
  // ears' frame in its place is written.
  renderer_->Process(input, frames, output);
  phase_ = static_cast<std::int32_t>((phase_ + std::int64_t{frames > 0 ? frames : 0}) %
                                     ZeroLatencyRenderer::kHeadFrames);
}

void ZeroLatencyForm::ProcessPlanar(const float* const* inputs, std::int32_t frames, float* left,
                                    float* right) noexcept {
  const std::int32_t channels = Channels();
  for (std::int32_t done = 0, count = 0; done < frames; done += count) {
    // Pieces that end where a head block does: a call cut there renders the same bits as one
    // that is not.
    count = std::min(frames - done, kBlockFrames - phase_);
    phase_ = (phase_ + count) % ZeroLatencyRenderer::kHeadFrames;
    float* staged = input_.Data();
    for (std::int32_t j = 0; j < count; ++j, staged += channels) {
      for (std::int32_t c = 0; c < channels; ++c) {
        staged[c] = inputs[c][done + j];
      }
    }
    renderer_->Process(input_.Data(), count, output_.Data());
    const float* ears = output_.Data();
    for (std::int32_t j = 0; j < count; ++j, ears += 2) {
      left[done + j] = ears[0];
      right[done + j] = ears[1];
    }
  }
}

void ZeroLatencyForm::Reset() noexcept {
  renderer_->Reset();
  phase_ = 0;
}

}  // namespace earstage
