// AssumedProcessors: for one scope, jobs run as on a machine with the given number of processors,
// and thread starts fail where the test makes them (worker_threads_seam::FailStartsFrom).
#pragma once

#include <cstdint>

#include "worker_threads.h"

namespace earstage {

class AssumedProcessors {
 public:
  explicit AssumedProcessors(std::int32_t processors) {
    worker_threads_seam::AssumeProcessors(processors);
  }
  ~AssumedProcessors() {
    worker_threads_seam::AssumeProcessors(0);
    worker_threads_seam::FailStartsFrom(0);
  }
  AssumedProcessors(const AssumedProcessors&) = delete;
  AssumedProcessors& operator=(const AssumedProcessors&) = delete;
};

}  // namespace earstage
