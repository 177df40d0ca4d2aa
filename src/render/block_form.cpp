/*
 * Adapts calls of varying frame counts to a kernel that renders whole blocks. Both process methods
 * give the line three callbacks: one stores input as interleaved frames, one delivers rendered
 * stereo, one renders a block. They share the line and the kernel's history, so calls of either
 * layout continue the same stream.
 */
#include "block_form.h"

#include <cstring>

namespace earstage {

Owned<Renderer> BlockForm::Create(std::int32_t channels, Owned<BlockKernel> kernel) noexcept {
  // Refusing an empty kernel here lets the other methods use kernel_ unchecked.
  if (!kernel || channels < 1 || channels > kMaxChannels) {
    return Owned<Renderer>();
  }
  Owned<BlockForm> form = MakeOwned<BlockForm>(channels);
  if (!form || !form->line_.Allocate(channels)) {
    return Owned<Renderer>();
  }
  form->kernel_ = std::move(kernel);
  return form;
}

void BlockForm::Process(const float* input, std::int32_t frames, float* output) noexcept {
  const std::int32_t channels = Channels();
  line_.Run(
      frames,
      [&](std::int32_t from, std::int32_t count, float* to) {
        // Widened before multiplying: 8 channels from frame 300,000,000 give offset 2,400,000,000,
        // beyond 32 signed bits.
        std::memcpy(to, input + std::ptrdiff_t{channels} * from,
                    sizeof(float) * static_cast<std::size_t>(channels * count));
      },
      [&](std::int32_t from, std::int32_t count, const float* rendered) {
        std::memcpy(output + 2 * std::ptrdiff_t{from}, rendered,
                    sizeof(float) * 2 * static_cast<std::size_t>(count));
      },
      [&](const float* block, float* ears) { kernel_->RenderBlock(block, ears); });
}

void BlockForm::ProcessPlanar(const float* const* inputs, std::int32_t frames, float* left,
                              float* right) noexcept {
  const std::int32_t channels = Channels();
  line_.Run(
      frames,
      [&](std::int32_t from, std::int32_t count, float* to) {
        // With 2 channels, from 3 and count 2, the order written is inputs[0][3], inputs[1][3],
        // inputs[0][4], inputs[1][4].
        for (std::int32_t j = from; j < from + count; ++j, to += channels) {
          for (std::int32_t c = 0; c < channels; ++c) {
            to[c] = inputs[c][j];
          }
        }
      },
      [&](std::int32_t from, std::int32_t count, const float* rendered) {
        for (std::int32_t j = from; j < from + count; ++j, rendered += 2) {
          left[j] = rendered[0];
          right[j] = rendered[1];
        }
      },
      [&](const float* block, float* ears) { kernel_->RenderBlock(block, ears); });
}

void BlockForm::Reset() noexcept {
  // Both hold past audio; clearing only one would let it sound after the reset.
  kernel_->Reset();
  line_.Clear();
}

}  // namespace earstage
