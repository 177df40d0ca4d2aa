#include "response_resampler.h"

#include <soxr.h>

#include <cmath>

#include "response_error.h"

namespace earstage {

std::vector<float> ResampleResponse(const std::vector<float>& input, std::int32_t from,
                                    std::int32_t to, const std::string& what) {
  if (from == to) return input;
  // Silence ahead of the response, kept in the result: the converter's filter rings ahead of an
  // onset, and cutting that off at the first sample would change the level of a response that
  // starts there (by 1.3 dB between 500 Hz and 4 kHz for an impulse at frame 0).
  std::vector<float> padded(kResamplingLead, 0.0f);
  padded.insert(padded.end(), input.begin(), input.end());
  const auto length =
      static_cast<std::size_t>(std::llround(static_cast<double>(padded.size()) * to / from));
  std::vector<float> output(std::max<std::size_t>(length, 1), 0.0f);
  soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
  quality.passband_end = 0.95;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  std::size_t used = 0;
  std::size_t made = 0;
  // One call: the converter sees the whole response and flushes its filter at the end, and its
  // output starts aligned with the input (the converter's own delay removed).
  const soxr_error_t error =
      soxr_oneshot(from, to, 1, padded.data(), padded.size(), &used, output.data(), output.size(),
                   &made, &io, &quality, nullptr);
  if (error != nullptr) {
    throw ResponseError(what + ": resampling from " + std::to_string(from) + " to " +
                        std::to_string(to) + " Hz failed: " + error);
  }
  output.resize(made);
  const float scale = static_cast<float>(static_cast<double>(from) / to);
  for (float& v : output) v *= scale;
  return output;
}

}  // namespace earstage
