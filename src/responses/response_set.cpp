/*
 * Passes the set's own sample storage to SurroundRenderer::Create as bare pointers, leaving
 * entries from layout.count on null.
 */
#include "response_set.h"

namespace earstage {

Owned<SurroundRenderer> ResponseSet::CreateRenderer() const noexcept {
  const float* l[kMaxChannels] = {};
  const float* r[kMaxChannels] = {};
  for (std::int32_t c = 0; c < layout.count; ++c) {
    l[c] = left[c].data();
    r[c] = right[c].data();
  }
  return SurroundRenderer::Create(layout.count, l, r, length, gains);
}

}  // namespace earstage
