// ZeroLatencyRenderer: 1 to 8 loudspeakers heard by two ears with no added latency: every call's
// frames come back rendered in the same call. The responses are cut by a PartitionPlan into a
// head of 128-frame partitions and levels of larger ones, each level a PartitionedConvolver. Each
// channel's block of a level is transformed once, the products are summed per ear in the
// frequency domain, and one inverse per ear and block adds the level's share to the ears' future
// output. The head level runs in
// the call that completes each 128-frame block. A larger level's work is spread over the
// 128-frame blocks of its period: what needs the block just completed (its transforms, the
// first partition's products, the inverses) over the first few, the older partitions' products
// for the next block over the rest, so that no call does a large partition's work at once.
// Frames handed back before their head block is complete take the first 128 samples of the
// responses by a direct form instead.
//
// The output is the block form's (SurroundRenderer) without its delay, within rounding; it is
// the same bits at every SIMD width for the same sequence of calls (how the stream is cut into
// calls changes the rounding, not the result). No threads, no locks, no allocation after Create.
#pragma once

#include <cstdint>

#include "allocation.h"
#include "buffer.h"
#include "partition_plan.h"
#include "partitioned_convolver.h"
#include "render_forms.h"
#include "speaker_layout.h"

namespace earstage {
namespace detail {

// The work of one level's block t, in the order it runs. First what needs the block itself:
// the channels' forward transforms, then the products with the level's first partition (added
// to the sum of the older products) and per ear the inverse. Then, for block t + 1, the
// products of the older partitions with the blocks already transformed. Products run in runs of
// chunks of bins, both ears at once. A sum covers partitions first ... end - 1, partition i
// meeting block t - (i - first), so that every product lands on the frames from
// (t + first) N + offset on.
struct ZeroLatencyItem {
  enum Kind : std::int32_t { kForward, kProducts, kInverse } kind;
  std::int32_t index;  // channel or ear (products are both ears')
  std::int32_t firstChunk;
  std::int32_t endChunk;
  std::int32_t firstPartition;
  std::int32_t endPartition;
};

struct ZeroLatencyLevel {
  std::int32_t size = 0;        // N
  std::int32_t offset = 0;      // first response sample
  std::int32_t partitions = 0;  // P
  std::int32_t steps = 0;       // head blocks the work of one block is spread over
  // The head level only: the older partitions' sum for the block being gathered is in the ring
  // already (its frames were needed before the block was complete), so the first partition's
  // products start from zero.
  bool olderInRing = false;
  // The level's partitions of every channel's responses, its input history and its sums.
  PartitionedConvolver core;
  Buffer<ZeroLatencyItem> items;
  Buffer<std::int32_t> stepFirst;  // steps + 1: step s runs items stepFirst[s] ... [s + 1] - 1
};

}  // namespace detail

class ZeroLatencyRenderer {
 public:
  static constexpr std::int32_t kMaxChannels = kMaxLoudspeakers;
  // Frames of the head partitions. Each head block a call completes costs the head level's
  // transforms and products and one step of each larger level; the frames a call hands back
  // before their head block is complete cost a direct form's sum each.
  static constexpr std::int32_t kHeadFrames = 128;
  // The largest partition: the block form's block.
  static constexpr std::int32_t kLargestPartition = 4096;

  // channels loudspeakers; channel c heard through left[c] and right[c] (length samples each,
  // only read during the call) scaled by gains[c]: SurroundRenderer::Create's arguments. Empty
  // when an argument is out of range or memory is short; nothing stays allocated then.
  static Owned<ZeroLatencyRenderer> Create(std::int32_t channels, const float* const* left,
                                           const float* const* right, std::int32_t length,
                                           const float* gains) noexcept;

  ZeroLatencyRenderer() noexcept = default;
  ZeroLatencyRenderer(const ZeroLatencyRenderer&) = delete;
  ZeroLatencyRenderer& operator=(const ZeroLatencyRenderer&) = delete;
  ~ZeroLatencyRenderer() { Free(); }

  // Renders frames frames of channels interleaved channels from input into output (2 frames
  // floats, left ear first): output frame j is the ears' signal at input frame j, whatever the
  // count (0 included). Never allocates. Samples that are infinite, NaN, subnormal or beyond
  // 65536 in magnitude render as 0. With two or more channels the output may overlap the input
  // where it starts at or before it (every frame is read before the ears' frame in its place is
  // written); otherwise they must not overlap. Time linear in frames, plus at most one head
  // block's and one step of each level's work per 128 frames.
  void Process(const float* input, std::int32_t frames, float* output) noexcept;

  // Drops the history; the responses stay. The next frame renders as the first after Create.
  void Reset() noexcept;
  // Releases everything; harmless when repeated.
  void Free() noexcept;

  std::int32_t Channels() const noexcept { return channels_; }
  const PartitionPlan& Plan() const noexcept { return plan_; }

 private:
  using Item = detail::ZeroLatencyItem;
  using Level = detail::ZeroLatencyLevel;

  bool Build(const float* const* left, const float* const* right, std::int32_t length,
             const float* gains) noexcept;
  bool BuildLevel(Level& level, const PartitionLevel& planned, const float* const* left,
                  const float* const* right, std::int32_t length, const float* gains) noexcept;
  // The level's block work as items of about one transform's cost each, with their costs; the
  // `critical` first ones need the block itself.
  bool ListItems(Level& level, Buffer<double>& costs, std::int32_t& critical) noexcept;
  // Items to steps: the urgent steps share the items that need the block, the rest the older
  // products, each item in the step its cost's midpoint falls in, keeping the items' order.
  static void SpreadItems(Level& level, const Buffer<double>& costs,
                          std::int32_t critical) noexcept;
  void RunTick() noexcept;
  void RunItem(Level& level, const Item& item, std::int64_t block) noexcept;
  void AddOlderHeadProducts() noexcept;
  void EmitCompleted(std::int32_t from, float* output) noexcept;
  void EmitDirect(std::int32_t from, std::int32_t to, float* output) noexcept;

  std::int32_t channels_ = 0;
  PartitionPlan plan_;
  Buffer<Level> levels_;
  std::int32_t historyFrames_ = 0;  // H, a multiple of every level's size
  Buffer<float> history_;           // per channel H samples, frame f at f mod H
  std::int32_t ringFrames_ = 0;     // R, a power of two
  Buffer<float> pending_;           // per ear R samples: the future output summed so far
  // The head block being gathered (channels interleaved), and each ear's first kHeadFrames
  // response samples per channel, scaled by the gains, for the direct form (laid out as its
  // kernel reads them, padded with zeros on either side).
  Buffer<float> block_;
  Buffer<float> direct_[2];
  std::int64_t position_ = 0;  // frames taken in since Create or Reset
  std::int64_t ticks_ = 0;     // head blocks completed
  std::int32_t phase_ = 0;     // frames of the head block gathered
  std::int32_t emitted_ = 0;   // of those, frames already handed back
  const detail::RenderForm* form_ = nullptr;
};

}  // namespace earstage
