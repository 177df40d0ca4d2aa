/*
 * Checks a format, builds a render engine for it and passes audio through that engine in place.
 * SetFormat must succeed before Process or Reset has any effect; ready_ is true only while engine_
 * holds a complete engine.
 */
#include "virtualizer.h"

#include "impulse_response_bank.h"
#include "module_entry.h"
#include "rendering_rates.h"

namespace earstage {

bool Virtualizer::IsSupportedFormat(std::int32_t sampleRate, std::int32_t channels,
                                    std::int32_t mode) noexcept {
  return channels == 2 && (mode == 1 || mode == 2) && RenderingBaseRate(sampleRate) != 0;
}

bool Virtualizer::SetFormat(std::int32_t sampleRate, std::int32_t channels,
                            std::int32_t mode) noexcept {
  NoteThreadEntry();
  if (!IsSupportedFormat(sampleRate, channels, mode)) {
    engine_.reset();
    ready_ = false;
    return false;
  }
  // An unchanged format keeps the engine and only resets it, avoiding a rebuild. Channels need no
  // comparison because the check above admits only 2.
  if (engine_ && sampleRate == sampleRate_ && mode == mode_) {
    gain_ = engine_->Gain();
    engine_->SetOutputGain(gain_);
    engine_->Reset();
    ready_ = true;
    return true;
  }
  sampleRate_ = sampleRate;
  mode_ = mode;
  // The old engine goes before the new one is built, so two never coexist. If building fails,
  // engine_ stays null and a retry with the same format cannot take the shortcut above.
  engine_.reset();
  ready_ = false;
  static constexpr std::int32_t kSpeakers[RenderEngine::kInputChannels] = {SpeakerFrontLeft,
                                                                           SpeakerFrontRight};
  engine_ = MakeOwned<RenderEngine>(mode, sampleRate, kSpeakers);
  if (!engine_ || !engine_->IsComplete()) {
    engine_.reset();
    return false;
  }
  gain_ = engine_->Gain();
  engine_->SetOutputGain(gain_);
  ready_ = true;
  return true;
}

void Virtualizer::Reset() noexcept {
  NoteThreadEntry();
  if (ready_) {
    engine_->Reset();
  }
}

std::int32_t Virtualizer::Process(float* samples, std::int32_t frames) noexcept {
  NoteThreadEntry();
  if (!ready_) {
    // Without an engine the samples stay untouched and the count comes back as given, even a
    // negative one.
    return frames;
  }
  if (frames < 0) {
    return 0;
  }
  // The engine scales by the gain as it mixes: each delivered sample is its mix times the gain,
  // one single-precision product as ever, without a pass of its own.
  return engine_->Process(samples, frames);
}

void Virtualizer::Release() noexcept {
  NoteThreadEntry();
  // Destroys this object, so no member may be touched afterwards.
  ObjectDeleter<Virtualizer>()(this);
}

}  // namespace earstage
