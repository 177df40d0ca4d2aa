// PartitionPlan: how the zero-latency renderer cuts its responses. Level 0 holds partitions of
// the head size from the response's start and is computed in the call that completes each head
// block; every later level holds partitions of a larger power-of-two size N, whose work for a
// block is spread over the K = N / head calls of head frames that follow the block: the part
// that needs the block over the first UrgentSteps(K) of them, the older partitions' products
// over the rest. A level's block completed at frame T is therefore done by
// T + (UrgentSteps(K) - 1) head, so its first partition may begin no earlier than
// N + (UrgentSteps(K) - 1) head samples into the response. Within that rule the plan is the
// cheapest by a model of the transforms and products a frame costs for the given channel count.
#pragma once

#include <cstdint>

namespace earstage {

struct PartitionLevel {
  std::int32_t size = 0;        // N: frames per partition and per block
  std::int32_t offset = 0;      // the response sample the level's first partition begins at
  std::int32_t partitions = 0;  // consecutive partitions from offset
};

class PartitionPlan {
 public:
  static constexpr std::int32_t kMaxLevels = 16;

  // The plan for responses of length samples heard from channels channels, with partitions of
  // head frames (a power of two) up to largest (a power-of-two multiple of head). False when an
  // argument is out of range or memory for the search is short.
  bool Make(std::int32_t channels, std::int32_t length, std::int32_t head,
            std::int32_t largest) noexcept;

  // The model: nanoseconds of one real transform of n points (SplitFft's measured fixed and
  // n log n parts, in its uniform rounding), and of one ear's complex product of one bin.
  static double TransformCost(double n) noexcept;
  static constexpr double kProductCost = 0.25;

  // Of the K head blocks a level's work is spread over, those that carry the work needing the
  // block itself: a quarter, so that the level may begin early and no call carries a large
  // level's transforms all at once.
  static constexpr std::int32_t UrgentSteps(std::int32_t steps) noexcept {
    return steps >= 4 ? steps / 4 : 1;
  }
  // The first response sample a level of size head << e may begin at.
  static constexpr std::int64_t EarliestOffset(std::int32_t head, std::int32_t e) noexcept {
    return (std::int64_t{head} << e) + std::int64_t{head} * (UrgentSteps(1 << e) - 1);
  }

  std::int32_t LevelCount() const noexcept { return count_; }
  const PartitionLevel& Level(std::int32_t k) const noexcept { return levels_[k]; }
  // The model's nanoseconds per frame, for reports.
  double CostPerFrame() const noexcept { return cost_; }

 private:
  std::int32_t count_ = 0;
  double cost_ = 0.0;
  PartitionLevel levels_[kMaxLevels];
};

}  // namespace earstage
