/*
 * Picks the form that renders a room or a listener's responses and puts it behind the Renderer
 * interface. Zero latency goes to ZeroLatencyForm; with block latency a kernel owned by a
 * BlockForm renders whole blocks. In block form a room heard through exactly front left and front
 * right takes the stereo engine, while other layouts and a listener's responses take the surround
 * renderer.
 */
#include "renderer.h"

#include "block_form.h"
#include "built_in_room.h"
#include "impulse_response_bank.h"
#include "render_engine.h"
#include "surround_renderer.h"
#include "zero_latency_form.h"
#include "zero_latency_renderer.h"

namespace earstage {
namespace {

// The surround form's blocks: every loudspeaker's spectra summed per ear.
class SurroundKernel final : public BlockKernel {
 public:
  explicit SurroundKernel(Owned<SurroundRenderer> renderer) noexcept
      : renderer_(std::move(renderer)) {}
  void RenderBlock(const float* block, float* ears) noexcept override {
    renderer_->RenderBlock(block, ears);
  }
  void Reset() noexcept override { renderer_->Reset(); }

 private:
  Owned<SurroundRenderer> renderer_;
};

// The library's stereo engine with the gain the virtualizer gives it: the same bits as the
// library's exports deliver.
class EngineKernel final : public BlockKernel {
 public:
  // The loops for this processor are looked up once here, so rendering a block only follows a
  // pointer.
  explicit EngineKernel(Owned<RenderEngine> engine) noexcept
      : engine_(std::move(engine)), form_(&detail::RenderFormFor(BestSimdLevel())) {}
  void RenderBlock(const float* block, float* ears) noexcept override {
    // The engine takes its samples in by the library's own rule, which passes what is too large:
    // the contract's rule goes first, and the engine renders the block in place.
    form_->takeSamples(block, ears, 2 * kBlockFrames);
    engine_->RenderBlock(ears, ears);
  }
  void Reset() noexcept override { engine_->Reset(); }

 private:
  Owned<RenderEngine> engine_;
  const detail::RenderForm* form_;
};

Owned<Renderer> SurroundForm(Owned<SurroundRenderer> renderer) noexcept {
  // Set-up failure arrives as an empty owner and must be caught before Channels() is called
  // through it.
  if (!renderer) {
    return Owned<Renderer>();
  }
  // Read before the call below, not inside it: arguments are evaluated in no fixed order, so the
  // move could empty renderer first.
  const std::int32_t channels = renderer->Channels();
  return BlockForm::Create(channels, MakeOwned<SurroundKernel>(std::move(renderer)));
}

// Order counts: front right followed by front left is no match, and such a layout goes through the
// surround form.
bool IsFrontPair(const SpeakerLayout& layout) noexcept {
  return layout.count == 2 && layout.channels[0] == Loudspeaker::kFrontLeft &&
         layout.channels[1] == Loudspeaker::kFrontRight;
}

Owned<Renderer> StereoEngineForm(std::int32_t mode, std::int32_t sampleRate) noexcept {
  static constexpr std::int32_t kSpeakers[RenderEngine::kInputChannels] = {SpeakerFrontLeft,
                                                                           SpeakerFrontRight};
  Owned<RenderEngine> engine = MakeOwned<RenderEngine>(mode, sampleRate, kSpeakers);
  // Allocation and set-up fail separately: the engine can exist and still be incomplete, so both
  // are asked.
  if (!engine || !engine->IsComplete()) {
    return Owned<Renderer>();
  }
  // Has to precede the move into the kernel, which leaves engine empty.
  engine->SetOutputGain(engine->Gain());
  return BlockForm::Create(RenderEngine::kInputChannels,
                           MakeOwned<EngineKernel>(std::move(engine)));
}

}  // namespace

Owned<Renderer> Renderer::ForRoom(std::int32_t mode, std::int32_t sampleRate,
                                  const SpeakerLayout& layout, RenderLatency latency) noexcept {
  if (latency == RenderLatency::kZero) {
    return ZeroLatencyForm::Create(CreateBuiltInZeroLatency(mode, sampleRate, layout));
  }
  // Only block latency gets this far; a front pair at zero latency has already returned above.
  if (IsFrontPair(layout)) {
    return StereoEngineForm(mode, sampleRate);
  }
  return SurroundForm(CreateBuiltInSurround(mode, sampleRate, layout));
}

// The caller's gains are passed on as given; unlike a built-in room's, they are not multiplied by
// a loudspeaker weight here.
Owned<Renderer> Renderer::ForResponses(std::int32_t channels, const RenderResponses& responses,
                                       RenderLatency latency) noexcept {
  if (latency == RenderLatency::kZero) {
    return ZeroLatencyForm::Create(ZeroLatencyRenderer::Create(
        channels, responses.left, responses.right, responses.length, responses.gains));
  }
  return SurroundForm(SurroundRenderer::Create(channels, responses.left, responses.right,
                                               responses.length, responses.gains));
}

}  // namespace earstage
