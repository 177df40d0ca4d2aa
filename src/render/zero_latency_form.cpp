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
  const std::int32_t channels = Channels();
  for (std::int32_t done = 0; done < frames; done += kBlockFrames) {
    const std::int32_t count = std::min(frames - done, kBlockFrames);
    const float* from = input + static_cast<std::ptrdiff_t>(channels) * done;
    float* staged = input_.Data();
    for (std::int32_t i = 0; i < channels * count; ++i) {
      staged[i] = Cleaned(from[i]);
    }
    // Every input of these frames is staged: the output may overwrite them.
    renderer_->Process(staged, count, output + 2 * static_cast<std::ptrdiff_t>(done));
  }
}

void ZeroLatencyForm::ProcessPlanar(const float* const* inputs, std::int32_t frames, float* left,
                                    float* right) noexcept {
  const std::int32_t channels = Channels();
  for (std::int32_t done = 0; done < frames; done += kBlockFrames) {
    const std::int32_t count = std::min(frames - done, kBlockFrames);
    float* staged = input_.Data();
    for (std::int32_t j = 0; j < count; ++j, staged += channels) {
      for (std::int32_t c = 0; c < channels; ++c) {
        staged[c] = Cleaned(inputs[c][done + j]);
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

void ZeroLatencyForm::Reset() noexcept { renderer_->Reset(); }

}  // namespace earstage
