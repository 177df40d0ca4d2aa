/*
 * Lends a renderer the set's own sample vectors as arrays of pointers, with entries past the
 * layout's count left null.
 */
#include "response_set.h"

namespace earstage {

Owned<Renderer> ResponseSet::CreateRenderer(RenderLatency latency) const noexcept {
  const float* l[kMaxChannels] = {};
  const float* r[kMaxChannels] = {};
  for (std::int32_t c = 0; c < layout.count; ++c) {
    l[c] = left[c].data();
    r[c] = right[c].data();
  }
  return Renderer::ForResponses(layout.count, RenderResponses{l, r, length, gains}, latency);
}

}  // namespace earstage
