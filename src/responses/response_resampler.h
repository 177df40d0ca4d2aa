// Resampling a response file once to the stream rate, with libsoxr's very-high-quality converter
// and its passband kept to 0.95 of the lower Nyquist frequency. The result is scaled by
// from / to so that the response keeps its frequency response (a band-limited impulse gains
// samples, not loudness, at a higher rate).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace earstage {

// Frames of silence (at the file's rate) a resampled response starts with, beyond its own.
constexpr std::size_t kResamplingLead = 64;

// input at from Hz, as to Hz, after kResamplingLead frames of silence; its length follows the
// duration, rounded. Throws ResponseError
// (what names the file) when the converter fails.
std::vector<float> ResampleResponse(const std::vector<float>& input, std::int32_t from,
                                    std::int32_t to, const std::string& what);

}  // namespace earstage
