// SampleRateCalls: the three libsamplerate functions the rate conversion uses, reached through a
// table so that a test can make one of them fail. The library always runs with libsamplerate's own.
#pragma once

#include <samplerate.h>

namespace earstage {

struct SampleRateCalls {
  SRC_STATE* (*create)(int converterType, int channels, int* error);
  int (*process)(SRC_STATE* state, SRC_DATA* data);
  SRC_STATE* (*destroy)(SRC_STATE* state);
};

// The calls in force: libsamplerate's, unless a test substituted others.
const SampleRateCalls& ActiveSampleRateCalls() noexcept;

namespace sample_rate_seam {

// libsamplerate's own functions, for a substitute that passes most calls through.
const SampleRateCalls& Library() noexcept;
// Routes every later conversion through calls (which must outlive its use); null restores the
// library's. Not for use while another thread converts.
void Substitute(const SampleRateCalls* calls) noexcept;

}  // namespace sample_rate_seam
}  // namespace earstage
