#include "zero_latency_renderer.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "response_arguments.h"

namespace earstage {
namespace {

constexpr std::int32_t kHead = ZeroLatencyRenderer::kHeadFrames;
// A channel's response head for the direct form: padding, kHead samples, padding.
constexpr std::int32_t kDirectStride = detail::kDirectPadding + kHead + detail::kDirectPadding;

std::int32_t Modulo(std::int64_t value, std::int32_t modulus) noexcept {
  const std::int64_t r = value % modulus;
  return static_cast<std::int32_t>(r < 0 ? r + modulus : r);
}

}  // namespace

Owned<ZeroLatencyRenderer> ZeroLatencyRenderer::Create(std::int32_t channels,
                                                       const float* const* left,
                                                       const float* const* right,
                                                       std::int32_t length,
                                                       const float* gains) noexcept {
  if (!detail::ValidResponseArguments(channels, kMaxChannels, left, right, length, gains,
                                      kLargestPartition)) {
    return Owned<ZeroLatencyRenderer>();
  }
  Owned<ZeroLatencyRenderer> renderer = MakeOwned<ZeroLatencyRenderer>();
  if (!renderer) {
    return renderer;
  }
  renderer->channels_ = channels;
  if (!renderer->Build(left, right, length, gains)) {
    return Owned<ZeroLatencyRenderer>();
  }
  return renderer;
}

bool ZeroLatencyRenderer::Build(const float* const* left, const float* const* right,
                                std::int32_t length, const float* gains) noexcept {
  const std::int32_t channels = channels_;
  if (!plan_.Make(channels, length, kHead, kLargestPartition) ||
      !levels_.Allocate(plan_.LevelCount())) {
    return false;
  }
  std::int32_t largest = kHead;
  std::int64_t reach = 0;  // past the last frame a level's block adds to, from the block's start
  for (std::int32_t k = 0; k < plan_.LevelCount(); ++k) {
    const PartitionLevel& planned = plan_.Level(k);
    if (!BuildLevel(levels_[k], planned, left, right, length, gains)) {
      return false;
    }
    largest = std::max(largest, planned.size);
    reach =
        std::max<std::int64_t>(reach, planned.offset + 2 * static_cast<std::int64_t>(planned.size));
  }
  // A level's forward transform may run up to N - head frames after its block is complete.
  historyFrames_ = 2 * largest;
  // The ring holds every frame from the oldest not yet handed back to the furthest one a level
  // adds to.
  ringFrames_ = kHead;
  while (ringFrames_ < reach + 2 * kHead) {
    ringFrames_ *= 2;
  }
  if (!history_.AllocateZeroed(channels * historyFrames_) ||
      !pending_.AllocateZeroed(2 * ringFrames_) || !block_.AllocateZeroed(kHead * channels)) {
    return false;
  }
  for (std::int32_t e = 0; e < 2; ++e) {
    const float* const* ear = e == 0 ? left : right;
    if (!direct_[e].AllocateZeroed(channels * kDirectStride)) {
      return false;
    }
    for (std::int32_t c = 0; c < channels; ++c) {
      for (std::int32_t k = 0; k < std::min(kHead, length); ++k) {
        direct_[e][c * kDirectStride + detail::kDirectPadding + k] = gains[c] * ear[c][k];
      }
    }
  }
  levels_[0].olderInRing = true;
  form_ = &detail::ConvolutionFormFor(BestSimdLevel());
  return true;
}

void ZeroLatencyRenderer::Interleave(const Level& level, std::int32_t at, std::int32_t parts,
                                     std::int32_t part, float* spectra) noexcept {
  // The spectrum just transformed, chunk by chunk, to its place among `at` others (each of
  // `parts` arrays of a chunk) as part `part` (real) and `part + 1` (imaginary).
  constexpr std::int32_t K = detail::kProductChunk;
  const std::ptrdiff_t perChunk = std::ptrdiff_t{parts} * K * channels_ * level.partitions;
  float* to = spectra + std::ptrdiff_t{parts} * K * at + std::ptrdiff_t{part} * K;
  for (std::int32_t g = 0; g < level.chunks; ++g, to += perChunk) {
    std::memcpy(to, level.spectrumRe.Data() + g * K, K * sizeof(float));
    std::memcpy(to + K, level.spectrumIm.Data() + g * K, K * sizeof(float));
  }
}

bool ZeroLatencyRenderer::BuildLevel(Level& level, const PartitionLevel& planned,
                                     const float* const* left, const float* const* right,
                                     std::int32_t length, const float* gains) noexcept {
  const std::int32_t channels = channels_;
  const std::int32_t n = planned.size;
  const std::int32_t bins = n + 1;
  const std::int32_t p = planned.partitions;
  level.size = n;
  level.offset = planned.offset;
  level.partitions = p;
  level.steps = n / kHead;
  level.chunks = (bins + detail::kProductChunk - 1) / detail::kProductChunk;
  level.fft = SplitFft::Create(2 * n, BestSimdLevel(), SplitFft::Rounding::kUniform);
  const std::int64_t padded = std::int64_t{level.chunks} * detail::kProductChunk;
  const std::int64_t spectra = std::int64_t{channels} * p * padded;
  Buffer<float> scaled;
  if (!level.fft || 4 * spectra > INT32_MAX || !scaled.Allocate(n) ||
      !level.spectrumRe.AllocateZeroed(static_cast<std::int32_t>(padded)) ||
      !level.spectrumIm.AllocateZeroed(static_cast<std::int32_t>(padded)) ||
      !level.inputs.AllocateZeroed(static_cast<std::int32_t>(2 * spectra)) ||
      !level.responses.Allocate(static_cast<std::int32_t>(4 * spectra))) {
    return false;
  }
  for (std::int32_t e = 0; e < 2; ++e) {
    if (!level.sumRe[e].AllocateZeroed(static_cast<std::int32_t>(padded)) ||
        !level.sumIm[e].AllocateZeroed(static_cast<std::int32_t>(padded))) {
      return false;
    }
  }
  // Each partition carries its channel's gain and the 1/N of the unscaled inverse (exact).
  const float unit = 1.0f / static_cast<float>(n);
  for (std::int32_t e = 0; e < 2; ++e) {
    const float* const* ear = e == 0 ? left : right;
    for (std::int32_t c = 0; c < channels; ++c) {
      const float gain = gains[c] * unit;
      for (std::int32_t i = 0; i < p; ++i) {
        const std::int64_t first =
            static_cast<std::int64_t>(planned.offset) + static_cast<std::int64_t>(i) * n;
        for (std::int32_t k = 0; k < n; ++k) {
          scaled[k] = first + k < length ? gain * ear[c][first + k] : 0.0f;
        }
        level.fft->Forward(scaled.Data(), 1, n, level.spectrumRe.Data(), level.spectrumIm.Data());
        Interleave(level, (p - 1 - i) * channels + c, 4, 2 * e, level.responses.Data());
      }
    }
  }

  // The block's work as items of about one transform's cost each: the products (both ears at
  // once) split into runs of bins (whole chunks, so that every width runs whole vectors).
  const double transform = PartitionPlan::TransformCost(2.0 * n);
  const double perBin = PartitionPlan::kProductCost * 2 * channels;
  const auto binsPerRun = [&](std::int32_t partitions) {
    const auto runs = static_cast<std::int32_t>(perBin * partitions * bins / transform) + 1;
    return ((bins + runs - 1) / runs + 7) / 8 * 8;
  };
  const std::int32_t firstBins = binsPerRun(1);
  const std::int32_t olderBins = binsPerRun(p - 1);
  const std::int32_t firstRuns = (bins + firstBins - 1) / firstBins;
  const std::int32_t olderRuns = p > 1 ? (bins + olderBins - 1) / olderBins : 0;
  const std::int32_t critical = channels + firstRuns + 2;
  const std::int32_t count = critical + olderRuns;
  if (!level.items.Allocate(count) || !level.stepFirst.Allocate(level.steps + 1)) {
    return false;
  }
  Buffer<double> costs;
  if (!costs.Allocate(count)) {
    return false;
  }
  std::int32_t at = 0;
  for (std::int32_t c = 0; c < channels; ++c) {
    costs[at] = transform;
    level.items[at++] = Item{Item::kForward, c, 0, 0, 0, 0};
  }
  const auto addProducts = [&](std::int32_t first, std::int32_t end, std::int32_t runBins) {
    for (std::int32_t from = 0; from < bins; from += runBins) {
      const std::int32_t to = std::min(bins, from + runBins);
      costs[at] = perBin * (to - from) * (end - first);
      level.items[at++] = Item{Item::kProducts, 0, from, to, first, end};
    }
  };
  addProducts(0, 1, firstBins);
  for (std::int32_t e = 0; e < 2; ++e) {
    costs[at] = transform;
    level.items[at++] = Item{Item::kInverse, e, 0, 0, 0, p};
  }
  if (p > 1) {
    addProducts(1, p, olderBins);
  }
  // The first `urgent` steps share the items that need the block, the rest the older products,
  // each item in the step its cost's midpoint falls in, keeping the items' order.
  const std::int32_t urgent = PartitionPlan::UrgentSteps(level.steps);
  level.stepFirst[0] = 0;
  std::int32_t step = 0;
  const auto spread = [&](std::int32_t firstItem, std::int32_t endItem, std::int32_t firstStep,
                          std::int32_t endStep) {
    double total = 0.0;
    for (std::int32_t i = firstItem; i < endItem; ++i) {
      total += costs[i];
    }
    double before = 0.0;
    const std::int32_t steps = endStep - firstStep;
    for (std::int32_t i = firstItem; i < endItem; ++i) {
      const auto s =
          firstStep +
          std::min(steps - 1, static_cast<std::int32_t>((before + 0.5 * costs[i]) / total * steps));
      while (step < s) {
        level.stepFirst[++step] = i;
      }
      before += costs[i];
    }
    while (step < endStep - 1) {
      level.stepFirst[++step] = endItem;
    }
  };
  if (level.steps == 1) {
    spread(0, count, 0, 1);
  } else {
    spread(0, critical, 0, urgent);
    level.stepFirst[++step] = critical;
    spread(critical, count, urgent, level.steps);
  }
  level.stepFirst[level.steps] = count;
  return true;
}

void ZeroLatencyRenderer::Process(const float* input, std::int32_t frames, float* output) noexcept {
  if (form_ == nullptr || frames <= 0 || input == nullptr || output == nullptr) {
    return;
  }
  const std::int32_t channels = channels_;
  const std::int32_t history = historyFrames_;
  std::int32_t taken = 0;
  std::int32_t written = 0;
  while (taken < frames) {
    // Up to the end of the head block: sanitized into the block, then each channel into its
    // history (H is a multiple of the head, so a head block never wraps round).
    const std::int32_t take = std::min(frames - taken, kHead - phase_);
    float* gathered = block_.Data() + phase_ * channels;
    form_->takeSamples(input + static_cast<std::ptrdiff_t>(taken) * channels, gathered,
                       take * channels);
    const std::int32_t at = Modulo(position_, history);
    form_->splitFrames(gathered, channels, take, history_.Data() + at, history);
    position_ += take;
    phase_ += take;
    taken += take;
    if (phase_ == kHead) {
      ++ticks_;
      RunTick();
      EmitCompleted(emitted_, output + 2 * static_cast<std::ptrdiff_t>(written));
      written += kHead - emitted_;
      phase_ = 0;
      emitted_ = 0;
    }
  }
  if (phase_ > emitted_) {
    AddOlderHeadProducts();
    EmitDirect(emitted_, phase_, output + 2 * static_cast<std::ptrdiff_t>(written));
    emitted_ = phase_;
  }
}

void ZeroLatencyRenderer::RunTick() noexcept {
  // Level k's block t is complete at head block (t + 1) K; its step s runs s head blocks later.
  for (std::int32_t k = 0; k < levels_.Size(); ++k) {
    Level& level = levels_[k];
    if (ticks_ < level.steps) {
      continue;
    }
    const auto s = static_cast<std::int32_t>(ticks_ % level.steps);
    const std::int64_t block = ticks_ / level.steps - 1;
    for (std::int32_t i = level.stepFirst[s]; i < level.stepFirst[s + 1]; ++i) {
      RunItem(level, level.items[i], block);
    }
  }
  // The head's older products for the next block wait in its sums: when that block's frames
  // are all handed back at its completion, one inverse per ear serves both sums.
  levels_[0].olderInRing = levels_[0].partitions == 1;
}

void ZeroLatencyRenderer::AddOlderHeadProducts() noexcept {
  Level& head = levels_[0];
  if (head.olderInRing) {
    return;
  }
  for (std::int32_t e = 0; e < 2; ++e) {
    RunItem(head, Item{Item::kInverse, e, 0, 0, 1, head.partitions}, ticks_ - 1);
  }
  head.olderInRing = true;
}

void ZeroLatencyRenderer::RunItem(Level& level, const Item& item, std::int64_t block) noexcept {
  const std::int32_t n = level.size;
  const std::int32_t p = level.partitions;
  switch (item.kind) {
    case Item::kForward: {
      const std::int32_t c = item.index;
      const float* samples = history_.Data() + static_cast<std::ptrdiff_t>(c) * historyFrames_ +
                             Modulo(block * n, historyFrames_);
      level.fft->Forward(samples, 1, n, level.spectrumRe.Data(), level.spectrumIm.Data());
      Interleave(level, Modulo(block, p) * channels_ + c, 2, 0, level.inputs.Data());
      return;
    }
    case Item::kProducts: {
      // Both ears, the oldest input first, channel by channel within an age.
      const detail::InterleavedProducts operands{level.inputs.Data(),
                                                 level.responses.Data(),
                                                 channels_,
                                                 p,
                                                 {level.sumRe[0].Data(), level.sumRe[1].Data()},
                                                 {level.sumIm[0].Data(), level.sumIm[1].Data()}};
      const std::int32_t oldest = Modulo(block - (item.endPartition - 1 - item.firstPartition), p);
      // The older partitions start the sums; the first partition adds to them unless they have
      // gone to the ring already.
      const bool fromZero = item.firstPartition > 0 || p == 1 || level.olderInRing;
      form_->sumInterleaved(operands, oldest, item.firstPartition, item.endPartition, fromZero,
                            item.firstBin / detail::kProductChunk,
                            (item.endBin + detail::kProductChunk - 1) / detail::kProductChunk);
      return;
    }
    case Item::kInverse: {
      // The 2N samples of the sum's share, added to the ring where its products land.
      const std::int32_t e = item.index;
      level.fft->Inverse(level.sumRe[e].Data(), level.sumIm[e].Data());
      const float* re = level.fft->ResultRe();
      const float* im = level.fft->ResultIm();
      float* ring = pending_.Data() + static_cast<std::ptrdiff_t>(e) * ringFrames_;
      const std::int32_t start =
          Modulo((block + item.firstPartition) * n + level.offset, ringFrames_);
      const std::int32_t first = std::min(n, (ringFrames_ - start) / 2);
      form_->addSamples(re, im, ring + start, first);
      if (first < n) {
        form_->addSamples(re + first, im + first, ring, n - first);
      }
      return;
    }
  }
}

void ZeroLatencyRenderer::EmitCompleted(std::int32_t from, float* output) noexcept {
  // The block just completed: its frames from `from` on are complete in the ring. The head
  // level also added to the frames before, which were handed back already: cleared with the
  // rest.
  const std::int32_t start = Modulo(position_ - kHead, ringFrames_);
  float* left = pending_.Data() + start;
  float* right = left + ringFrames_;
  form_->interleaveTwo(left + from, right + from, 1.0f, output, kHead - from);
  std::memset(left, 0, kHead * sizeof(float));
  std::memset(right, 0, kHead * sizeof(float));
}

void ZeroLatencyRenderer::EmitDirect(std::int32_t from, std::int32_t to, float* output) noexcept {
  // Frames of a head block not yet complete: the ring holds every level's share but the head
  // block's own products with the first head samples, which the direct form adds.
  const std::int32_t start = Modulo(position_ - phase_, ringFrames_);
  float* left = pending_.Data() + start;
  float* right = left + ringFrames_;
  const detail::DirectOperands operands{
      block_.Data(),
      channels_,
      {direct_[0].Data() + detail::kDirectPadding, direct_[1].Data() + detail::kDirectPadding},
      kDirectStride,
      {left, right}};
  form_->directFrames(operands, 0, from, to, output);
  std::memset(left + from, 0, (to - from) * sizeof(float));
  std::memset(right + from, 0, (to - from) * sizeof(float));
}

void ZeroLatencyRenderer::Reset() noexcept {
  position_ = 0;
  ticks_ = 0;
  phase_ = 0;
  emitted_ = 0;
  history_.Zero();
  pending_.Zero();
  block_.Zero();
  for (std::int32_t k = 0; k < levels_.Size(); ++k) {
    Level& level = levels_[k];
    level.inputs.Zero();
    for (std::int32_t e = 0; e < 2; ++e) {
      level.sumRe[e].Zero();
      level.sumIm[e].Zero();
    }
    level.olderInRing = k == 0;
  }
}

void ZeroLatencyRenderer::Free() noexcept {
  levels_.Free();
  history_.Free();
  pending_.Free();
  block_.Free();
  direct_[0].Free();
  direct_[1].Free();
  form_ = nullptr;
  channels_ = 0;
  historyFrames_ = 0;
  ringFrames_ = 0;
  position_ = 0;
  ticks_ = 0;
  phase_ = 0;
  emitted_ = 0;
}

}  // namespace earstage
