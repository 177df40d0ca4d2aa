/*
 * Convolves up to eight channels with a left and a right response each, by overlap-add in the
 * frequency domain with equal partitions. Create checks the arguments and Build transforms every
 * response partition once, with gain and transform scaling folded in. Process passes frames to the
 * queue, which calls RenderBlock for each full block. RenderBlock stores the new input spectra in
 * a ring of past blocks, sums their products with the partitions for each ear, and carries the
 * second half of each result over in the tails.
 */
#include "surround_renderer.h"

#include <algorithm>
#include <cstring>

#include "response_arguments.h"

namespace earstage {
namespace {

constexpr std::int32_t kBlock = SurroundRenderer::kBlockFrames;
// A real transform of 2 * 4096 points has 4097 distinct bins, both end bins included.
constexpr std::int32_t kBins = kBlock + 1;

}  // namespace

Owned<SurroundRenderer> SurroundRenderer::Create(std::int32_t channels, const float* const* left,
                                                 const float* const* right, std::int32_t length,
                                                 const float* gains) noexcept {
  // Passing kBlock as the lead keeps the rounding-up sum for the partition count below from
  // overflowing.
  if (!detail::ValidResponseArguments(channels, kMaxChannels, left, right, length, gains, kBlock)) {
    return Owned<SurroundRenderer>();
  }
  Owned<SurroundRenderer> renderer = MakeOwned<SurroundRenderer>();
  if (!renderer) {
    return renderer;
  }
  renderer->channels_ = channels;
  // Rounds up: 10000 samples give 14095 / 4096 = 3 partitions. Build sizes its buffers from this
  // and channels_, so both are set first.
  renderer->partitions_ = (length + kBlock - 1) / kBlock;
  if (!renderer->Build(left, right, length, gains)) {
    return Owned<SurroundRenderer>();
  }
  return renderer;
}

bool SurroundRenderer::Build(const float* const* left, const float* const* right,
                             std::int32_t length, const float* gains) noexcept {
  const std::int32_t spectra = channels_ * partitions_;
  // Two blocks of N samples convolve to 2N - 1, so a transform of 2N holds the result without
  // wrapping round.
  fft_ = SplitFft::Create(2 * kBlock);
  if (!fft_ || !queue_.Allocate(channels_) || !inputRe_.Allocate(spectra) ||
      !inputIm_.Allocate(spectra) || !sumRe_.Allocate(kBins) || !sumIm_.Allocate(kBins) ||
      !productInRe_.Allocate(spectra) || !productInIm_.Allocate(spectra) ||
      !productPartRe_.Allocate(spectra) || !productPartIm_.Allocate(spectra) ||
      !tails_.AllocateZeroed(2 * kBlock) || !work_.Allocate((channels_ + 2) * kBlock)) {
    return false;
  }
  // A zeroed history lets RenderBlock sum over all partitions from the first block on; blocks not
  // yet received add nothing.
  for (std::int32_t s = 0; s < spectra; ++s) {
    if (!inputRe_[s].AllocateZeroed(kBins) || !inputIm_[s].AllocateZeroed(kBins)) {
      return false;
    }
  }
  // Each partition carries its channel's gain and the 1/N of the unscaled inverse transform.
  float* scaled = work_.Data();
  // The staging area serves as scratch here, as no block is rendered before Build ends. The
  // reciprocal of a power of two is exact.
  const float unit = 1.0f / static_cast<float>(kBlock);
  for (std::int32_t e = 0; e < 2; ++e) {
    const float* const* ear = e == 0 ? left : right;
    if (!partitionRe_[e].Allocate(spectra) || !partitionIm_[e].Allocate(spectra)) {
      return false;
    }
    for (std::int32_t c = 0; c < channels_; ++c) {
      const float gain = gains[c] * unit;
      for (std::int32_t i = 0; i < partitions_; ++i) {
        const std::int32_t s = c * partitions_ + i;
        if (!partitionRe_[e][s].Allocate(kBins) || !partitionIm_[e][s].Allocate(kBins)) {
          return false;
        }
        // The last partition may be short: of 10000 samples the third has 10000 - 8192 = 1808, and
        // zeros fill the rest.
        const std::int32_t filled = std::min(kBlock, length - i * kBlock);
        for (std::int32_t k = 0; k < kBlock; ++k) {
          scaled[k] = k < filled ? gain * ear[c][i * kBlock + k] : 0.0f;
        }
        fft_->Forward(scaled, 1, kBlock, partitionRe_[e][s].Data(), partitionIm_[e][s].Data());
      }
    }
  }
  form_ = &detail::ConvolutionFormFor(BestSimdLevel());
  newest_ = 0;
  return true;
}

// Adding partitions_ keeps the remainder from going negative for ages up to partitions_ - 1: with
// 3 partitions and newest_ 0, age 2 gives slot 1.
std::int32_t SurroundRenderer::Slot(std::int32_t c, std::int32_t age) const noexcept {
  return c * partitions_ + (newest_ - age + partitions_) % partitions_;
}

std::int32_t SurroundRenderer::Process(const float* input, std::int32_t frames,
                                       float* output) noexcept {
  return queue_.Process(input, frames, output,
                        [this](const float* block, float* out) { RenderBlock(block, out); });
}

void SurroundRenderer::RenderBlock(const float* frames, float* out) noexcept {
  float* stage = work_.Data();
  float* ears = stage + channels_ * kBlock;
  // The block as it may enter the history (in the staging area, where it may already be), then
  // each channel's block, once, into its history.
  form_->takeSamples(frames, stage, channels_ * kBlock);
  // Advance before transforming: the slot that becomes age 0 held the oldest block, which no
  // partition needs any more.
  newest_ = newest_ + 1 == partitions_ ? 0 : newest_ + 1;
  for (std::int32_t c = 0; c < channels_; ++c) {
    const std::int32_t slot = Slot(c, 0);
    // Samples are interleaved, so channel c starts at offset c and steps by the channel count.
    fft_->Forward(stage + c, channels_, kBlock, inputRe_[slot].Data(), inputIm_[slot].Data());
  }
  // Per ear: the oldest inputs first, channel by channel within an age.
  for (std::int32_t e = 0; e < 2; ++e) {
    std::int32_t count = 0;
    for (std::int32_t age = partitions_ - 1; age >= 0; --age) {
      for (std::int32_t c = 0; c < channels_; ++c) {
        const std::int32_t slot = Slot(c, age);
        productInRe_[count] = inputRe_[slot].Data();
        productInIm_[count] = inputIm_[slot].Data();
        // Partition i begins i blocks into the response, so it pairs with the input i blocks old;
        // every such product then lands on the current block.
        productPartRe_[count] = partitionRe_[e][c * partitions_ + age].Data();
        productPartIm_[count] = partitionIm_[e][c * partitions_ + age].Data();
        ++count;
      }
    }
    form_->sumProducts(productInRe_.Data(), productInIm_.Data(), productPartRe_.Data(),
                       productPartIm_.Data(), count, true, sumRe_.Data(), sumIm_.Data(), kBins);
    // The sums and the transform's result are shared by both ears, so one ear must be finished
    // before the next begins.
    fft_->Inverse(sumRe_.Data(), sumIm_.Data());
    float* tail = tails_.Data() + e * kBlock;
    // The tail lies as even samples then odd, like the transform's two result arrays, hence the
    // half-block offset and count.
    form_->overlapAdd(fft_->ResultRe(), fft_->ResultIm(), tail, tail + kBlock / 2,
                      ears + e * kBlock, kBlock / 2);
  }
  form_->interleaveTwo(ears, ears + kBlock, 1.0f, out, kBlock);
}

// Clearing the tails matters as much as the history: otherwise the end of the old sound would be
// added to the first new block. With all spectra zero, any newest_ would do.
void SurroundRenderer::Reset() noexcept {
  newest_ = 0;
  queue_.Clear();
  for (std::int32_t s = 0; s < inputRe_.Size(); ++s) {
    inputRe_[s].Zero();
    inputIm_[s].Zero();
  }
  tails_.Zero();
}

void SurroundRenderer::Free() noexcept {
  for (std::int32_t e = 0; e < 2; ++e) {
    partitionRe_[e].Free();
    partitionIm_[e].Free();
  }
  inputRe_.Free();
  inputIm_.Free();
  sumRe_.Free();
  sumIm_.Free();
  productInRe_.Free();
  productInIm_.Free();
  productPartRe_.Free();
  productPartIm_.Free();
  tails_.Free();
  work_.Free();
  queue_.Free();
  fft_.reset();
  // The form is not owned, so the pointer is only dropped.
  form_ = nullptr;
  channels_ = 0;
  partitions_ = 0;
  newest_ = 0;
}

}  // namespace earstage
