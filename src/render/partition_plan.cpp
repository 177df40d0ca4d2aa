#include "partition_plan.h"

#include <algorithm>
#include <cmath>

#include "buffer.h"

namespace earstage {
namespace {

bool IsPowerOfTwo(std::int32_t n) noexcept { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

double PartitionPlan::TransformCost(double n) noexcept { return 60.0 + 0.055 * n * std::log2(n); }

bool PartitionPlan::Make(std::int32_t channels, std::int32_t length, std::int32_t head,
                         std::int32_t largest) noexcept {
  count_ = 0;
  cost_ = 0.0;
  if (channels < 1 || length < 1 || !IsPowerOfTwo(head) || !IsPowerOfTwo(largest) ||
      largest < head || largest > (std::int32_t{1} << 26)) {
    return false;
  }
  std::int32_t sizes = 1;  // level sizes head << e, e < sizes
  while ((head << (sizes - 1)) < largest) {
    ++sizes;
  }
  if (sizes > kMaxLevels) {
    return false;
  }
  // Per frame: a level's C forward and two inverse transforms of 2N per N frames, and each of
  // its partitions' 2C products of N + 1 bins per N frames.
  double transforms[kMaxLevels];
  double products[kMaxLevels];
  for (std::int32_t e = 0; e < sizes; ++e) {
    const double n = static_cast<double>(head) * static_cast<double>(1 << e);
    transforms[e] = (channels + 2) * TransformCost(2.0 * n) / n;
    products[e] = 2.0 * channels * kProductCost * (n + 1.0) / n;
  }
  // cost[o][e]: the least cost of covering the response from o head units on, with a level of
  // size head << e open; next[o][e]: the size of the partition that begins at o.
  const std::int64_t units = (static_cast<std::int64_t>(length) + head - 1) / head;
  const std::int64_t cells = (units + 1) * sizes;
  Buffer<double> cost;
  Buffer<std::int8_t> next;
  if (cells > INT32_MAX || !cost.Allocate(static_cast<std::int32_t>(cells)) ||
      !next.Allocate(static_cast<std::int32_t>(cells))) {
    return false;
  }
  const auto at = [sizes](std::int64_t o, std::int32_t e) {
    return static_cast<std::int32_t>(o * sizes + e);
  };
  for (std::int32_t e = 0; e < sizes; ++e) {
    cost[at(units, e)] = 0.0;
    next[at(units, e)] = static_cast<std::int8_t>(e);
  }
  for (std::int64_t o = units - 1; o >= 0; --o) {
    for (std::int32_t e = 0; e < sizes; ++e) {
      // Another partition of the open level, or the first of a larger one whose blocks are done
      // in time.
      double best = products[e] + cost[at(std::min(units, o + (std::int64_t{1} << e)), e)];
      std::int32_t choice = e;
      for (std::int32_t larger = e + 1; larger < sizes; ++larger) {
        if (o * head < EarliestOffset(head, larger)) {
          break;
        }
        const double c = transforms[larger] + products[larger] +
                         cost[at(std::min(units, o + (std::int64_t{1} << larger)), larger)];
        if (c < best) {
          best = c;
          choice = larger;
        }
      }
      cost[at(o, e)] = best;
      next[at(o, e)] = static_cast<std::int8_t>(choice);
    }
  }
  // The head level begins at 0 with one partition; then the choices.
  levels_[0] = PartitionLevel{head, 0, 1};
  count_ = 1;
  cost_ = transforms[0] + products[0] + cost[at(std::min<std::int64_t>(units, 1), 0)];
  std::int64_t o = 1;
  std::int32_t e = 0;
  while (o < units) {
    const std::int32_t choice = next[at(o, e)];
    if (choice == e) {
      ++levels_[count_ - 1].partitions;
    } else {
      levels_[count_++] = PartitionLevel{head << choice, static_cast<std::int32_t>(o * head), 1};
      e = choice;
    }
    o += std::int64_t{1} << e;
  }
  return true;
}

}  // namespace earstage
