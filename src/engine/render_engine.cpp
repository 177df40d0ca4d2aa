#include "render_engine.h"

#include "impulse_response_bank.h"

#include <cstdint>

namespace earstage {
namespace {

constexpr std::int32_t kBlock = RenderEngine::kBlockFrames;
static_assert(RenderEngine::kInputChannels == 2, "the mix sums two loudspeakers");
// Offsets in the working set.
constexpr std::int32_t kMono = 0;                   // 2 blocks: each channel alone
constexpr std::int32_t kEars = kMono + 2 * kBlock;  // 4 blocks: channel, then ear
constexpr std::int32_t kWorkingSet = kEars + 4 * kBlock;

}  // namespace

RenderEngine::RenderEngine(std::int32_t mode, std::int32_t sampleRate,
                           const std::int32_t* speakerPositions) noexcept {
  if (speakerPositions == nullptr) {
    return;
  }
  if (!Build(mode, sampleRate, speakerPositions)) {
    Free();
    channelCount_ = 0;
    gain_ = 1.0f;
  }
}

bool RenderEngine::Build(std::int32_t mode, std::int32_t sampleRate,
                         const std::int32_t* speakerPositions) noexcept {
  // The bank lives only while the engine is built; its destructor releases it on every path.
  ImpulseResponseBank bank;
  if (!bank.Load(mode, sampleRate)) {
    return false;
  }
  transform_ = SplitFft::Create(2 * kBlockFrames);
  if (!transform_ || !convolvers_.Allocate(kInputChannels)) {
    return false;
  }
  for (std::int32_t c = 0; c < kInputChannels; ++c) {
    Buffer<float> left;
    Buffer<float> right;
    if (!left.Allocate(bank.Length()) || !right.Allocate(bank.Length())) {
      return false;
    }
    const auto pair = static_cast<std::uint32_t>(SpeakerPairIndex(speakerPositions[c]));
    if (!bank.CopyPair(pair, EarBuffers{left.Data(), right.Data()})) {
      return false;
    }
    convolvers_[c] = StereoConvolver::Create();
    if (!convolvers_[c] || !convolvers_[c]->SetImpulseResponses(left.Data(), right.Data(),
                                                                bank.Length(), transform_.get())) {
      return false;
    }
  }
  if (!queue_.Allocate(kInputChannels) || !blocks_.Allocate(kWorkingSet)) {
    return false;
  }
  form_ = &detail::EngineFormFor(BestSimdLevel());
  channelCount_ = kInputChannels;
  gain_ = bank.Gain();
  return true;
}

bool RenderEngine::IsComplete() const noexcept {
  return queue_.IsAllocated() && blocks_ && convolvers_;
}

std::int32_t RenderEngine::Process(float* samples, std::int32_t frames) noexcept {
  if (!IsComplete()) {
    return 0;
  }
  return queue_.Process(samples, frames, samples,
                        [this](const float* block, float* out) { RenderBlock(block, out); });
}

void RenderEngine::RenderBlock(const float* frames, float* out) noexcept {
  // Each channel is a mono signal; its convolver turns it into the left-ear and the right-ear
  // signal of its loudspeaker, with one forward transform for both.
  float* work = blocks_.Data();
  float* mono[2] = {work + kMono, work + kMono + kBlock};
  float* ears = work + kEars;  // channel c, ear e at (2c + e) blocks
  form_->takeChannels(frames, mono[0], mono[1], kBlock);
  for (std::int32_t c = 0; c < channelCount_; ++c) {
    convolvers_[c]->ProcessMono(mono[c], ears + 2 * c * kBlock, ears + (2 * c + 1) * kBlock);
  }
  // Mix in double, rounding once, into interleaved left-ear/right-ear frames.
  form_->mixTwo(ears, ears + 2 * kBlock, ears + kBlock, ears + 3 * kBlock, outputGain_, out,
                kBlock);
}

void RenderEngine::Reset() noexcept {
  queue_.Clear();
  if (convolvers_) {
    for (std::int32_t c = 0; c < convolvers_.Size(); ++c) {
      if (convolvers_[c]) {
        convolvers_[c]->Reset();
      }
    }
  }
}

void RenderEngine::Free() noexcept {
  queue_.Free();
  blocks_.Free();
  convolvers_.Free();
  transform_.reset();
}

}  // namespace earstage
