#include "render_engine.h"

#include "impulse_response_bank.h"

namespace earstage {
namespace {

constexpr std::int32_t kBlockFloats = RenderEngine::kBlockFrames * 2;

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
  if (!convolvers_.Allocate(kInputChannels)) {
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
    if (!convolvers_[c] ||
        !convolvers_[c]->SetImpulseResponses(left.Data(), right.Data(), bank.Length())) {
      return false;
    }
  }
  input_ = SampleFifo::Create();
  output_ = SampleFifo::Create();
  if (!input_ || !output_ || !channelBlocks_.Allocate(kInputChannels)) {
    return false;
  }
  for (std::int32_t c = 0; c < kInputChannels; ++c) {
    if (!channelBlocks_[c].Allocate(kBlockFloats)) {
      return false;
    }
  }
  channelCount_ = kInputChannels;
  gain_ = bank.Gain();
  return true;
}

bool RenderEngine::IsComplete() const noexcept {
  return input_ && output_ && channelBlocks_ && convolvers_;
}

std::int32_t RenderEngine::Process(float* samples, std::int32_t frames) noexcept {
  if (!IsComplete() || frames < 0) {
    return 0;
  }
  if (!input_->Write(samples, frames)) {
    // The queue could not grow: drop what waits rather than deliver a stream with a hole later.
    input_->Clear();
    return 0;
  }
  while (input_->QueuedFrames() >= kBlockFrames) {
    RenderBlock(input_->Data());
    output_->Write(channelBlocks_[channelCount_ - 1].Data(), kBlockFrames);
    input_->Discard(kBlockFrames, false);
  }
  return output_->Read(samples, frames) == frames ? frames : 0;
}

void RenderEngine::RenderBlock(const float* frames) noexcept {
  // Each channel becomes a mono signal on both sides of its block; its convolver turns the two
  // sides into the left-ear and the right-ear signal of that loudspeaker.
  for (std::int32_t c = 0; c < channelCount_; ++c) {
    float* block = channelBlocks_[c].Data();
    for (std::int32_t j = 0; j < kBlockFrames; ++j) {
      const float sample = frames[2 * j + c];
      block[2 * j] = sample;
      block[2 * j + 1] = sample;
    }
    convolvers_[c]->Process(block, block);
  }
  // Mix in double, rounding once. Frame j of every block is read before the last block's frame j
  // is overwritten, so the last block can take the sum.
  float* mix = channelBlocks_[channelCount_ - 1].Data();
  for (std::int32_t i = 0; i < kBlockFloats; ++i) {
    double sum = 0.0;
    for (std::int32_t c = 0; c < channelCount_; ++c) {
      sum += static_cast<double>(channelBlocks_[c][i]);
    }
    mix[i] = static_cast<float>(sum);
  }
}

void RenderEngine::Reset() noexcept {
  if (input_) {
    input_->Clear();
  }
  if (output_) {
    output_->Clear();
  }
  if (convolvers_) {
    for (std::int32_t c = 0; c < convolvers_.Size(); ++c) {
      if (convolvers_[c]) {
        convolvers_[c]->Reset();
      }
    }
  }
}

void RenderEngine::Free() noexcept {
  input_.reset();
  output_.reset();
  channelBlocks_.Reset();
  convolvers_.Reset();
}

}  // namespace earstage
