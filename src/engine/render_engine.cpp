#include "render_engine.h"

#include "impulse_response_bank.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace earstage {
namespace {

constexpr std::int32_t kBlock = RenderEngine::kBlockFrames;
static_assert(RenderEngine::kInputChannels == 2, "the mix sums two loudspeakers");
// Offsets in the working set.
constexpr std::int32_t kStage = 0;                // 2 blocks: a block's frames as they arrive
constexpr std::int32_t kMono = kStage + 2 * kBlock;  // 2 blocks: each channel alone
constexpr std::int32_t kEars = kMono + 2 * kBlock;   // 4 blocks: channel, then ear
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
    if (!convolvers_[c] ||
        !convolvers_[c]->SetImpulseResponses(left.Data(), right.Data(), bank.Length(),
                                             transform_.get())) {
      return false;
    }
  }
  // Room for the backlog of any request up to kPlannedRequest frames (see Process).
  output_ = SampleFifo::Create(kPlannedRequest + 2 * kBlock);
  if (!output_ || !blocks_.Allocate(kWorkingSet)) {
    return false;
  }
  staged_ = 0;
  form_ = &detail::ConvolutionFormFor(BestSimdLevel());
  channelCount_ = kInputChannels;
  gain_ = bank.Gain();
  return true;
}

bool RenderEngine::IsComplete() const noexcept {
  return output_ && blocks_ && convolvers_;
}

std::int32_t RenderEngine::Process(float* samples, std::int32_t frames) noexcept {
  if (!IsComplete() || frames <= 0) {
    return 0;
  }
  // Whether this call delivers is known before it starts: the backlog plus every block the new
  // frames complete.
  const std::int64_t backlog = output_->QueuedFrames();
  const std::int64_t blocks = (static_cast<std::int64_t>(staged_) + frames) / kBlock;
  const bool delivers = backlog + blocks * kBlock >= frames;
  // The most the output queue holds during the call: handing frames back as far as the input
  // has been read, it never holds more than the stream's lag (backlog and staged frames) and a
  // block; a call that delivers nothing keeps all it renders. The queue is sized for requests of
  // up to kPlannedRequest frames; a larger one may grow it here, and if that fails the call is
  // dropped whole: nothing read, nothing rendered, the stream as it was.
  const std::int64_t peak = delivers ? backlog + staged_ + kBlock : backlog + blocks * kBlock;
  if (peak > output_->CapacityFrames() &&
      (peak > INT32_MAX / 2 || !output_->Reserve(static_cast<std::int32_t>(peak)))) {
    return 0;
  }
  float* stage = blocks_.Data() + kStage;
  std::int32_t read = 0;     // frames of samples taken in
  std::int32_t written = 0;  // frames of samples overwritten with rendered ones
  while (read < frames) {
    if (staged_ == 0 && frames - read >= kBlock) {
      // A whole block in the caller's buffer renders from there.
      RenderBlock(samples + 2 * static_cast<std::ptrdiff_t>(read));
      read += kBlock;
    } else {
      const std::int32_t take = std::min(kBlock - staged_, frames - read);
      std::memcpy(stage + 2 * staged_, samples + 2 * static_cast<std::ptrdiff_t>(read),
                  static_cast<std::size_t>(take) * 2 * sizeof(float));
      staged_ += take;
      read += take;
      if (staged_ < kBlock) {
        break;
      }
      RenderBlock(stage);
      staged_ = 0;
    }
    if (delivers) {
      // Only frames already read may be overwritten.
      const std::int32_t count = std::min(read, written + output_->QueuedFrames()) - written;
      output_->Read(samples + 2 * static_cast<std::ptrdiff_t>(written), count);
      written += count;
    }
  }
  if (!delivers) {
    return 0;
  }
  output_->Read(samples + 2 * static_cast<std::ptrdiff_t>(written), frames - written);
  return frames;
}

void RenderEngine::RenderBlock(const float* frames) noexcept {
  // Process made room for this block, in one piece at the queue's end.
  float* out = output_->WriteSpace(kBlock);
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
  output_->Commit(kBlock);
}

void RenderEngine::Reset() noexcept {
  staged_ = 0;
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
  output_.reset();
  staged_ = 0;
  blocks_.Reset();
  convolvers_.Reset();
  transform_.reset();
}

}  // namespace earstage
