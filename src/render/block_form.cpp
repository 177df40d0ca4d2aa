#include "block_form.h"

namespace earstage {

Owned<Renderer> BlockForm::Create(std::int32_t channels, Owned<BlockKernel> kernel) noexcept {
  if (!kernel || channels < 1 || channels > kMaxChannels) {
    return Owned<Renderer>();
  }
  Owned<BlockForm> form = MakeOwned<BlockForm>(channels);
  if (!form || !form->block_.AllocateZeroed(channels * kBlockFrames) ||
      !form->ears_.AllocateZeroed(2 * kBlockFrames)) {
    return Owned<Renderer>();
  }
  form->kernel_ = std::move(kernel);
  return form;
}

template <typename Take, typename Give>
void BlockForm::Run(std::int32_t frames, Take take, Give give) noexcept {
  const std::int32_t channels = Channels();
  std::int32_t done = 0;
  while (done < frames) {
    const std::int32_t count =
        frames - done < kBlockFrames - fill_ ? frames - done : kBlockFrames - fill_;
    float* in = block_.Data() + channels * fill_;
    const float* rendered = ears_.Data() + 2 * fill_;
    for (std::int32_t j = done; j < done + count; ++j, in += channels, rendered += 2) {
      take(j, in);
      give(j, rendered);
    }
    done += count;
    fill_ += count;
    if (fill_ == kBlockFrames) {
      kernel_->RenderBlock(block_.Data(), ears_.Data());
      fill_ = 0;
    }
  }
}

void BlockForm::Process(const float* input, std::int32_t frames, float* output) noexcept {
  const std::int32_t channels = Channels();
  Run(
      frames,
      [&](std::int32_t j, float* frame) {
        const float* from = input + static_cast<std::ptrdiff_t>(channels) * j;
        for (std::int32_t c = 0; c < channels; ++c) {
          frame[c] = Cleaned(from[c]);
        }
      },
      [&](std::int32_t j, const float* ears) {
        output[2 * j] = ears[0];
        output[2 * j + 1] = ears[1];
      });
}

void BlockForm::ProcessPlanar(const float* const* inputs, std::int32_t frames, float* left,
                              float* right) noexcept {
  const std::int32_t channels = Channels();
  Run(
      frames,
      [&](std::int32_t j, float* frame) {
        for (std::int32_t c = 0; c < channels; ++c) {
          frame[c] = Cleaned(inputs[c][j]);
        }
      },
      [&](std::int32_t j, const float* ears) {
        left[j] = ears[0];
        right[j] = ears[1];
      });
}

void BlockForm::Reset() noexcept {
  kernel_->Reset();
  block_.Zero();
  ears_.Zero();
  fill_ = 0;
}

}  // namespace earstage
