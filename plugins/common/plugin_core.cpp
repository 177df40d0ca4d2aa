#include "plugin_core.h"

#include <cmath>
#include <cstring>

namespace earstage {
namespace {

constexpr std::int32_t kStereoSamples = 2 * PluginCore::kBlockFrames;

// The zero-latency form renders a call in pieces of at most this many frames, the size of its
// buffers (the renderer itself takes any count without allocating).
constexpr std::int32_t kZeroLatencyChunk = PluginCore::kBlockFrames;

// A sample beyond this magnitude is no signal's, and one would swamp the rendering for as long as
// its tail lasts (at 1e30 the convolution overflows): it enters the line as 0. The library already
// renders NaN, infinite and subnormal samples as 0; the comparison, false for NaN, covers them too.
constexpr float kLargestSample = 65536.0f;

float Admitted(float sample) noexcept {
  return std::fabs(sample) <= kLargestSample ? sample : 0.0f;
}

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
  latency_ = latency;
  if (!input_.AllocateZeroed(inputs_ * kBlockFrames) || !output_.AllocateZeroed(kStereoSamples) ||
      !work_.AllocateZeroed(kStereoSamples) || !fadeIn_.Allocate(kBlockFrames)) {
    Free();
    return false;
  }
  // Raised cosine: the sum of the two weights is one and both have zero slope at the block's
  // ends, so the fade joins the steady blocks on either side without a corner.
  for (std::int32_t j = 0; j < kBlockFrames; ++j) {
    const double phase = 3.14159265358979323846 * (j + 0.5) / kBlockFrames;
    fadeIn_[j] = static_cast<float>(0.5 - 0.5 * std::cos(phase));
  }
  // The conventional order of each count is the plugins' port order (FL FR for stereo).
  SpeakerLayout speakers;
  if (!ConventionalLayout(inputs_, &speakers)) {
    Free();
    return false;
  }
  for (std::int32_t mode = kFirstMode; mode <= kLastMode; ++mode) {
    const std::int32_t index = mode - kFirstMode;
    if (responses != nullptr) {
      // A listener's responses: the renderers take them as they take the rooms' (the block form
      // renders stereo through the surround renderer, which delivers as the virtualizer does).
      if (latency == PluginLatency::kZero) {
        zeroLatency_[index] = ZeroLatencyRenderer::Create(
            inputs_, responses->left, responses->right, responses->length, responses->gains);
      } else {
        surrounds_[index] = SurroundRenderer::Create(inputs_, responses->left, responses->right,
                                                     responses->length, responses->gains);
      }
      if (!zeroLatency_[index] && !surrounds_[index]) {
        Free();
        return false;
      }
    } else if (latency == PluginLatency::kZero) {
      zeroLatency_[index] = CreateBuiltInZeroLatency(mode, sampleRate, speakers);
      if (!zeroLatency_[index]) {
        Free();
        return false;
      }
    } else if (layout == PluginLayout::kStereo) {
      IVirtualizer*& virtualizer = virtualizers_[index];
      virtualizer = CreateVirtualizer();
      if (virtualizer == nullptr || !virtualizer->SetFormat(sampleRate, 2, mode)) {
        Free();
        return false;
      }
    } else {
      surrounds_[index] = CreateBuiltInSurround(mode, sampleRate, speakers);
      if (!surrounds_[index]) {
        Free();
        return false;
      }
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
  for (Owned<SurroundRenderer>& surround : surrounds_) {
    surround.reset();
  }
  for (Owned<ZeroLatencyRenderer>& renderer : zeroLatency_) {
    renderer.reset();
  }
  input_.Free();
  output_.Free();
  work_.Free();
  fadeIn_.Free();
  inputs_ = 0;
  fill_ = 0;
}

void PluginCore::Reset() noexcept {
  for (IVirtualizer* virtualizer : virtualizers_) {
    if (virtualizer != nullptr) {
      virtualizer->Reset();
    }
  }
  for (Owned<SurroundRenderer>& surround : surrounds_) {
    if (surround) {
      surround->Reset();
    }
  }
  for (Owned<ZeroLatencyRenderer>& renderer : zeroLatency_) {
    if (renderer) {
      renderer->Reset();
    }
  }
  input_.Zero();
  output_.Zero();
  fill_ = 0;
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

void PluginCore::Run(const float* const* inputs, float* outLeft, float* outRight,
                     std::size_t frames, float modeControl) noexcept {
  requestedMode_ = ModeFromControl(modeControl, requestedMode_);
  if (!modeSettled_) {
    // Nothing has been rendered since the start: there is no sound to fade from.
    activeMode_ = requestedMode_;
    modeSettled_ = true;
  }
  if (latency_ == PluginLatency::kZero) {
    RunZeroLatency(inputs, outLeft, outRight, frames);
  } else {
    RunBlockForm(inputs, outLeft, outRight, frames);
  }
}

void PluginCore::RunZeroLatency(const float* const* inputs, float* outLeft, float* outRight,
                                std::size_t frames) noexcept {
  if (!fading_ && requestedMode_ != activeMode_) {
    fading_ = true;
    fadeAt_ = 0;
  }
  const std::int32_t channels = inputs_;
  const std::int32_t otherMode = activeMode_ == kFirstMode ? kLastMode : kFirstMode;
  ZeroLatencyRenderer& onAir = *zeroLatency_[activeMode_ - kFirstMode];
  ZeroLatencyRenderer& offAir = *zeroLatency_[otherMode - kFirstMode];
  bool switched = false;
  std::size_t done = 0;
  while (done < frames) {
    const std::size_t count = frames - done < static_cast<std::size_t>(kZeroLatencyChunk)
                                  ? frames - done
                                  : static_cast<std::size_t>(kZeroLatencyChunk);
    float* in = input_.Data();
    for (std::size_t i = done; i < done + count; ++i, in += channels) {
      for (std::int32_t c = 0; c < channels; ++c) {
        in[c] = Admitted(inputs[c][i]);
      }
    }
    // Both modes render every frame, so the one not on air keeps its history and can be faded
    // in at any frame.
    const auto n = static_cast<std::int32_t>(count);
    onAir.Process(input_.Data(), n, output_.Data());
    offAir.Process(input_.Data(), n, work_.Data());
    // All inputs of these frames are in input_ by now: the outputs may overwrite them.
    const float* a = output_.Data();
    const float* b = work_.Data();
    for (std::int32_t j = 0; j < n; ++j, a += 2, b += 2) {
      float left = 0.0f;
      float right = 0.0f;
      if (fading_) {
        const float up = fadeIn_[fadeAt_];
        const float down = fadeIn_[kBlockFrames - 1 - fadeAt_];
        left = a[0] * down + b[0] * up;
        right = a[1] * down + b[1] * up;
        if (++fadeAt_ == kBlockFrames) {
          fading_ = false;
          switched = true;
        }
      } else if (switched) {
        left = b[0];
        right = b[1];
      } else {
        left = a[0];
        right = a[1];
      }
      outLeft[done + static_cast<std::size_t>(j)] = left;
      outRight[done + static_cast<std::size_t>(j)] = right;
    }
    done += count;
  }
  if (switched) {
    activeMode_ = otherMode;
  }
}

void PluginCore::RunBlockForm(const float* const* inputs, float* outLeft, float* outRight,
                              std::size_t frames) noexcept {
  const std::int32_t channels = inputs_;
  std::size_t done = 0;
  while (done < frames) {
    const auto room = static_cast<std::size_t>(kBlockFrames - fill_);
    const std::size_t count = frames - done < room ? frames - done : room;
    float* in = input_.Data() + static_cast<std::ptrdiff_t>(channels) * fill_;
    const float* rendered = output_.Data() + 2 * fill_;
    // Every input of a frame is read before either output is written, so any output may share
    // its buffer with any input.
    for (std::size_t i = done; i < done + count; ++i, in += channels, rendered += 2) {
      for (std::int32_t c = 0; c < channels; ++c) {
        in[c] = Admitted(inputs[c][i]);
      }
      outLeft[i] = rendered[0];
      outRight[i] = rendered[1];
    }
    done += count;
    fill_ += static_cast<std::int32_t>(count);
    if (fill_ == kBlockFrames) {
      RenderBlock();
      fill_ = 0;
    }
  }
}

void PluginCore::RenderMode(std::int32_t mode, float* out) noexcept {
  // A whole block always comes back rendered (the renderers size their queues when they are
  // built); should one not, silence is the honest stand-in for it.
  const std::int32_t index = mode - kFirstMode;
  bool rendered = false;
  if (virtualizers_[index] != nullptr) {
    std::memcpy(out, input_.Data(), sizeof(float) * kStereoSamples);
    rendered = virtualizers_[index]->Process(out, kBlockFrames) == kBlockFrames;
  } else if (surrounds_[index]) {
    rendered = surrounds_[index]->Process(input_.Data(), kBlockFrames, out) == kBlockFrames;
  }
  if (!rendered) {
    std::memset(out, 0, sizeof(float) * kStereoSamples);
  }
}

void PluginCore::RenderBlock() noexcept {
  // The line holds one whole block of input. Both modes render it, so the one not on air keeps
  // its history and can be faded in at any block.
  const std::int32_t otherMode = activeMode_ == kFirstMode ? kLastMode : kFirstMode;
  RenderMode(otherMode, work_.Data());
  RenderMode(activeMode_, output_.Data());
  if (requestedMode_ == activeMode_) {
    return;
  }
  // Fade: the outgoing mode's weight is the incoming one's mirrored in time.
  float* out = output_.Data();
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
