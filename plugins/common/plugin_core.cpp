#include "plugin_core.h"

#include <cmath>
#include <cstring>

namespace earstage {
namespace {

constexpr std::int32_t kLineSamples = 2 * PluginCore::kBlockFrames;

// A sample beyond this magnitude is no signal's, and one would swamp the rendering for as long as
// its tail lasts (at 1e30 the convolution overflows): it enters the line as 0. The library already
// renders NaN, infinite and subnormal samples as 0; the comparison, false for NaN, covers them too.
constexpr float kLargestSample = 65536.0f;

float Admitted(float sample) noexcept {
  return std::fabs(sample) <= kLargestSample ? sample : 0.0f;
}

}  // namespace

Owned<PluginCore> PluginCore::Create(double sampleRate) noexcept {
  // Hosts pass the rate as a double; only a whole number the virtualizer supports is accepted.
  if (!(sampleRate >= 1.0 && sampleRate <= 1.0e6) || std::floor(sampleRate) != sampleRate) {
    return Owned<PluginCore>();
  }
  const auto rate = static_cast<std::int32_t>(sampleRate);
  if (VirtualizerCheckFormat(rate, 2, kFirstMode) != 1) {
    return Owned<PluginCore>();
  }
  Owned<PluginCore> core = MakeOwned<PluginCore>();
  if (!core || !core->SetUp(rate)) {
    return Owned<PluginCore>();
  }
  return core;
}

bool PluginCore::SetUp(std::int32_t sampleRate) noexcept {
  if (!line_.AllocateZeroed(kLineSamples) || !work_.AllocateZeroed(kLineSamples) ||
      !fadeIn_.Allocate(kBlockFrames)) {
    Free();
    return false;
  }
  // Raised cosine: the sum of the two weights is one and both have zero slope at the block's
  // ends, so the fade joins the steady blocks on either side without a corner.
  for (std::int32_t j = 0; j < kBlockFrames; ++j) {
    const double phase = 3.14159265358979323846 * (j + 0.5) / kBlockFrames;
    fadeIn_[j] = static_cast<float>(0.5 - 0.5 * std::cos(phase));
  }
  for (std::int32_t mode = kFirstMode; mode <= kLastMode; ++mode) {
    IVirtualizer*& virtualizer = virtualizers_[mode - kFirstMode];
    virtualizer = CreateVirtualizer();
    if (virtualizer == nullptr || !virtualizer->SetFormat(sampleRate, 2, mode)) {
      Free();
      return false;
    }
  }
  Reset();
  return true;
}

void PluginCore::Free() noexcept {
  for (IVirtualizer*& virtualizer : virtualizers_) {
    if (virtualizer != nullptr) {
      virtualizer->Release();
      virtualizer = nullptr;
    }
  }
  line_.Reset();
  work_.Reset();
  fadeIn_.Reset();
  fill_ = 0;
}

void PluginCore::Reset() noexcept {
  for (IVirtualizer* virtualizer : virtualizers_) {
    if (virtualizer != nullptr) {
      virtualizer->Reset();
    }
  }
  line_.Zero();
  fill_ = 0;
  modeSettled_ = false;
}

std::int32_t PluginCore::ModeFromControl(float value, std::int32_t current) noexcept {
  if (std::isnan(value)) {
    return current;
  }
  return value < 1.5f ? kFirstMode : kLastMode;
}

void PluginCore::Run(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                     std::size_t frames, float modeControl) noexcept {
  requestedMode_ = ModeFromControl(modeControl, requestedMode_);
  if (!modeSettled_) {
    // Nothing has been rendered since the start: there is no sound to fade from.
    activeMode_ = requestedMode_;
    modeSettled_ = true;
  }
  std::size_t done = 0;
  while (done < frames) {
    const auto room = static_cast<std::size_t>(kBlockFrames - fill_);
    const std::size_t count = frames - done < room ? frames - done : room;
    float* slot = line_.Data() + 2 * fill_;
    // Both inputs of a frame are read before either output is written, so any output may share
    // its buffer with any input.
    for (std::size_t i = done; i < done + count; ++i, slot += 2) {
      const float left = Admitted(inLeft[i]);
      const float right = Admitted(inRight[i]);
      const float renderedLeft = slot[0];
      const float renderedRight = slot[1];
      slot[0] = left;
      slot[1] = right;
      outLeft[i] = renderedLeft;
      outRight[i] = renderedRight;
    }
    done += count;
    fill_ += static_cast<std::int32_t>(count);
    if (fill_ == kBlockFrames) {
      RenderBlock();
      fill_ = 0;
    }
  }
}

void PluginCore::RenderBlock() noexcept {
  // The line holds one whole block of input. Both modes render it, so the one not on air keeps
  // its history and can be faded in at any block.
  // A whole block always comes back rendered (the library sizes its queues when the format is
  // set); should one not, silence is the honest stand-in for it.
  const std::int32_t otherMode = activeMode_ == kFirstMode ? kLastMode : kFirstMode;
  std::memcpy(work_.Data(), line_.Data(), sizeof(float) * kLineSamples);
  if (virtualizers_[otherMode - kFirstMode]->Process(work_.Data(), kBlockFrames) != kBlockFrames) {
    work_.Zero();
  }
  if (virtualizers_[activeMode_ - kFirstMode]->Process(line_.Data(), kBlockFrames) !=
      kBlockFrames) {
    line_.Zero();
  }
  if (requestedMode_ == activeMode_) {
    return;
  }
  // Fade: the outgoing mode's weight is the incoming one's mirrored in time.
  float* out = line_.Data();
  const float* in = work_.Data();
  for (std::int32_t j = 0; j < kBlockFrames; ++j) {
    const float up = fadeIn_[j];
    const float down = fadeIn_[kBlockFrames - 1 - j];
    out[2 * j] = out[2 * j] * down + in[2 * j] * up;
    out[2 * j + 1] = out[2 * j + 1] * down + in[2 * j + 1] * up;
  }
  activeMode_ = otherMode;
}

}  // namespace earstage
