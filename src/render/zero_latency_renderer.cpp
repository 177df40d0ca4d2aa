#include "zero_latency_renderer.h"

#include <algorithm>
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
  form_ = &detail::RenderFormFor(BestSimdLevel());
  return true;
}

bool ZeroLatencyRenderer::BuildLevel(Level& level, const PartitionLevel& planned,
                                     const float* const* left, const float* const* right,
                                     std::int32_t length, const float* gains) noexcept {
  level.size = planned.size;
  level.offset = planned.offset;
  level.partitions = planned.partitions;
  level.steps = planned.size / kHead;
  const PartitionedConvolver::Responses responses{channels_, left, right, gains, length};
  const PartitionedConvolver::Cut cut{planned.size, planned.offset, planned.partitions};
  Buffer<double> costs;
  std::int32_t critical = 0;
  if (!level.core.SetResponses(responses, cut, nullptr, SplitFft::Rounding::kUniform) ||
      !ListItems(level, costs, critical) || !level.stepFirst.Allocate(level.steps + 1)) {
    return false;
  }
  SpreadItems(level, costs, critical);
  return true;
}

bool ZeroLatencyRenderer::ListItems(Level& level, Buffer<double>& costs,
                                    std::int32_t& critical) noexcept {
  constexpr std::int32_t K = detail::kProductChunk;
  const std::int32_t channels = channels_;
  const std::int32_t n = level.size;
  const std::int32_t p = level.partitions;
  const std::int32_t bins = n + 1;
  const std::int32_t chunks = level.core.Chunks();
  // The products (both ears at once) split into runs of whole chunks, so that every width runs
  // whole vectors, each run costing about one transform.
  const double transform = PartitionPlan::TransformCost(2.0 * n);
  const double perBin = PartitionPlan::kProductCost * 2 * channels;
  const auto chunksPerRun = [&](std::int32_t partitions) {
    const auto runs = static_cast<std::int32_t>(perBin * partitions * bins / transform) + 1;
    return ((bins + runs - 1) / runs + K - 1) / K;
  };
  const std::int32_t firstChunks = chunksPerRun(1);
  const std::int32_t olderChunks = chunksPerRun(p - 1);
  const std::int32_t firstRuns = (chunks + firstChunks - 1) / firstChunks;
  const std::int32_t olderRuns = p > 1 ? (chunks + olderChunks - 1) / olderChunks : 0;
  critical = channels + firstRuns + 2;
  const std::int32_t count = critical + olderRuns;
  if (!level.items.Allocate(count) || !costs.Allocate(count)) {
    return false;
  }
  std::int32_t at = 0;
  for (std::int32_t c = 0; c < channels; ++c) {
    costs[at] = transform;
    level.items[at++] = Item{Item::kForward, c, 0, 0, 0, 0};
  }
  const auto addProducts = [&](std::int32_t first, std::int32_t end, std::int32_t runChunks) {
    for (std::int32_t from = 0; from < chunks; from += runChunks) {
      const std::int32_t to = std::min(chunks, from + runChunks);
      costs[at] = perBin * (std::min(bins, to * K) - from * K) * (end - first);
      level.items[at++] = Item{Item::kProducts, 0, from, to, first, end};
    }
  };
  addProducts(0, 1, firstChunks);
  for (std::int32_t e = 0; e < 2; ++e) {
    costs[at] = transform;
    level.items[at++] = Item{Item::kInverse, e, 0, 0, 0, p};
  }
  if (p > 1) {
    addProducts(1, p, olderChunks);
  }
  return true;
}

void ZeroLatencyRenderer::SpreadItems(Level& level, const Buffer<double>& costs,
                                      std::int32_t critical) noexcept {
  const std::int32_t count = level.items.Size();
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
  switch (item.kind) {
    case Item::kForward: {
      const std::int32_t c = item.index;
      const float* samples = history_.Data() + static_cast<std::ptrdiff_t>(c) * historyFrames_ +
                             Modulo(block * n, historyFrames_);
      level.core.TransformInput(c, samples, 1, block);
      return;
    }
    case Item::kProducts: {
      // The older partitions start the sums; the first partition adds to them unless they have
      // gone to the ring already.
      const bool fromZero = item.firstPartition > 0 || level.partitions == 1 || level.olderInRing;
      level.core.AccumulateProducts(block, item.firstPartition, item.endPartition, fromZero,
                                    item.firstChunk, item.endChunk);
      return;
    }
    case Item::kInverse: {
      // The 2N samples of the sum's share, added to the ring where its products land.
      const std::int32_t e = item.index;
      float* ring = pending_.Data() + static_cast<std::ptrdiff_t>(e) * ringFrames_;
      const std::int32_t start =
          Modulo((block + item.firstPartition) * n + level.offset, ringFrames_);
      level.core.AddInverse(e, ring, ringFrames_, start);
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
    levels_[k].core.Reset();
    levels_[k].olderInRing = k == 0;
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
