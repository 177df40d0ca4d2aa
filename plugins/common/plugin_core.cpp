#include "plugin_core.h"

#include <cmath>

#include "crossfade.h"

namespace earstage {
namespace {

constexpr std::int32_t kBlockFrames = PluginCore::kBlockFrames;

// The loudspeaker order of the surround layouts is the conventional one for their counts, which
// the names below follow.
const char* const kStereoNames[] = {"in_left", "in_right"};
const char* const kSurroundNames[] = {"in_fl", "in_fr", "in_fc", "in_lfe",
                                      "in_bl", "in_br", "in_sl", "in_sr"};

}  // namespace

std::int32_t PluginInputCount(PluginLayout layout) noexcept {
  switch (layout) {
    case PluginLayout::kStereo:
      return 2;
    case PluginLayout::kFivePointOne:
      return 6;
    case PluginLayout::kSevenPointOne:
      return 8;
  }
  return 0;
}

const char* PluginInputName(PluginLayout layout, std::int32_t c) noexcept {
  if (c < 0 || c >= PluginInputCount(layout)) {
    return nullptr;
  }
  return layout == PluginLayout::kStereo ? kStereoNames[c] : kSurroundNames[c];
}

Owned<PluginCore> PluginCore::Create(double sampleRate, PluginLayout layout, PluginLatency latency,
                                     const PluginResponses* responses) noexcept {
  // Hosts pass the rate as a double; only a whole number the library renders is accepted (the
  // surround renderer takes the same six rates as the virtualizer).
  if (!(sampleRate >= 1.0 && sampleRate <= 1.0e6) || std::floor(sampleRate) != sampleRate) {
    return Owned<PluginCore>();
  }
  const auto rate = static_cast<std::int32_t>(sampleRate);
  if (VirtualizerCheckFormat(rate, 2, kFirstMode) != 1 || PluginInputCount(layout) == 0) {
    return Owned<PluginCore>();
  }
  Owned<PluginCore> core = MakeOwned<PluginCore>();
  if (!core || !core->SetUp(rate, layout, latency, responses)) {
    return Owned<PluginCore>();
  }
  return core;
}

bool PluginCore::SetUp(std::int32_t sampleRate, PluginLayout layout, PluginLatency latency,
                       const PluginResponses* responses) noexcept {
  inputs_ = PluginInputCount(layout);
  if (!rendered_.AllocateZeroed(4 * kBlockFrames) || !fadeIn_.Allocate(kBlockFrames)) {
    Free();
    return false;
  }
  FillFadeIn(fadeIn_.Data(), kBlockFrames);
  if (responses != nullptr) {
    // A listener's responses sound the same in either mode: one renderer serves both.
    renderers_[0] = Renderer::ForResponses(inputs_, *responses, latency);
  } else {
    // The conventional order of each count is the plugins' port order (FL FR for stereo).
    SpeakerLayout speakers;
    if (ConventionalLayout(inputs_, &speakers)) {
      for (std::int32_t mode = kFirstMode; mode <= kLastMode; ++mode) {
        renderers_[mode - kFirstMode] = Renderer::ForRoom(mode, sampleRate, speakers, latency);
      }
    }
  }
  if (!renderers_[0] || (responses == nullptr && !renderers_[1])) {
    Free();
    return false;
  }
  Reset();
  return true;
}

void PluginCore::Free() noexcept {
  for (Owned<Renderer>& renderer : renderers_) {
    renderer.reset();
  }
  rendered_.Free();
  fadeIn_.Free();
  inputs_ = 0;
}

void PluginCore::Reset() noexcept {
  for (Owned<Renderer>& renderer : renderers_) {
    if (renderer) {
      renderer->Reset();
    }
  }
  phase_ = 0;
  fadeAt_ = 0;
  fading_ = false;
  modeSettled_ = false;
}

std::int32_t PluginCore::ModeFromControl(float value, std::int32_t current) noexcept {
  if (std::isnan(value)) {
    return current;
  }
  return value < 1.5f ? kFirstMode : kLastMode;
}

void PluginCore::StartFadeIfRequested() noexcept {
  if (!fading_ && requestedMode_ != activeMode_) {
    fading_ = true;
    fadeAt_ = 0;
  }
}

void PluginCore::Run(const float* const* inputs, float* outLeft, float* outRight,
                     std::size_t frames, float modeControl) noexcept {
  requestedMode_ = ModeFromControl(modeControl, requestedMode_);
  if (!modeSettled_) {
    // Nothing has been rendered since the start: there is no sound to fade from.
    activeMode_ = requestedMode_;
    modeSettled_ = true;
  }
  const bool oneRenderer = !renderers_[1];
  const bool blockForm = renderers_[0]->Latency() != 0;
  // The zero-latency form fades from the first frame of the call that asks.
  if (!oneRenderer && !blockForm) {
    StartFadeIfRequested();
  }
  const float* in[kMaxPluginInputs] = {};
  std::size_t done = 0;
  while (done < frames) {
    // Up to the next block boundary, where the block form renders a block.
    const auto room = static_cast<std::size_t>(kBlockFrames - phase_);
    const auto count = static_cast<std::int32_t>(frames - done < room ? frames - done : room);
    for (std::int32_t c = 0; c < inputs_; ++c) {
      in[c] = inputs[c] + done;
    }
    if (oneRenderer) {
      renderers_[0]->ProcessPlanar(in, count, outLeft + done, outRight + done);
    } else {
      // Both modes render every frame, so the one not on air keeps its history and can be faded
      // in at any moment; both have read every input before an output is written.
      float* onAir = rendered_.Data();
      float* offAir = onAir + 2 * kBlockFrames;
      const std::int32_t other = activeMode_ == kFirstMode ? kLastMode : kFirstMode;
      renderers_[activeMode_ - kFirstMode]->ProcessPlanar(in, count, onAir, onAir + kBlockFrames);
      renderers_[other - kFirstMode]->ProcessPlanar(in, count, offAir, offAir + kBlockFrames);
      Mix(count, outLeft + done, outRight + done);
    }
    done += static_cast<std::size_t>(count);
    phase_ = phase_ + count == kBlockFrames ? 0 : phase_ + count;
    // The block just rendered goes out over the next block in the mode requested now, or fades.
    if (!oneRenderer && blockForm && phase_ == 0) {
      StartFadeIfRequested();
    }
  }
}

void PluginCore::Mix(std::int32_t count, float* outLeft, float* outRight) noexcept {
  const float* on[2] = {rendered_.Data(), rendered_.Data() + kBlockFrames};
  const float* off[2] = {on[1] + kBlockFrames, on[1] + 2 * kBlockFrames};
  for (std::int32_t j = 0; j < count; ++j) {
    if (!fading_) {
      outLeft[j] = on[0][j];
      outRight[j] = on[1][j];
      continue;
    }
    // The outgoing mode's weight is the incoming one's mirrored in time.
    const float up = fadeIn_[fadeAt_];
    const float down = fadeIn_[kBlockFrames - 1 - fadeAt_];
    outLeft[j] = on[0][j] * down + off[0][j] * up;
    outRight[j] = on[1][j] * down + off[1][j] * up;
    if (++fadeAt_ == kBlockFrames) {
      // The other mode is on air from the next frame on.
      fading_ = false;
      activeMode_ = activeMode_ == kFirstMode ? kLastMode : kFirstMode;
      on[0] = off[0];
      on[1] = off[1];
    }
  }
}

}  // namespace earstage
