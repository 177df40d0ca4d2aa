/*
 * Decodes a sound file into one float vector per channel, refusing it at the first rule it breaks.
 * Channel count, rate and stated length are checked from the header before any sample is decoded.
 * The read loop then applies the length limit again to the frames delivered, and checks each
 * sample as it splits the interleaved data.
 */
#include "wav_responses.h"

#include <sndfile.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "response_error.h"

namespace earstage {
namespace {

std::string Seconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s", seconds);
  return text;
}

}  // namespace
}  // namespace earstage

namespace earstage {

ResponseChannels ReadResponseChannels(const std::string& path, std::int32_t channels,
                                      const std::string& what, double longestSeconds) {
  {
    // Tried first so that an unopenable or empty file gets its own message; the block closes the
    // probe before libsndfile opens the path.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) throw ResponseError(path + ": cannot be opened: " + std::strerror(errno));
    if (probe.peek() == std::ifstream::traits_type::eof()) throw ResponseError(path + ": empty");
  }
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    // With no handle to ask, the null argument fetches the error of the failed open.
    throw ResponseError(path + ": not a sound file (" + sf_strerror(nullptr) + ")");
  }
  // Closes the handle on each way out below, the throws included.
  struct Closer {
    SNDFILE* file;
    ~Closer() { sf_close(file); }
  } closer{file};
  if (info.channels != channels) {
    throw ResponseError(path + ": " + std::to_string(info.channels) + " channels; " + what +
                        " has " + std::to_string(channels));
  }
  if (info.samplerate < 8000 || info.samplerate > 768000) {
    throw ResponseError(path + ": sampling rate " + std::to_string(info.samplerate) +
                        " Hz is outside 8000 to 768000 Hz");
  }
  // The limit in frames: 0.5 s at 48000 Hz is 24000, and a file of exactly 24000 passes.
  const double longest = longestSeconds * info.samplerate;
  if (static_cast<double>(info.frames) > longest) {
    throw ResponseError(path + ": " + std::to_string(info.frames) + " frames (" +
                        Seconds(static_cast<double>(info.frames) / info.samplerate) +
                        "); a response may last at most " + Seconds(longestSeconds));
  }
  // Read to the end rather than trusting the header's count, which a damaged file may overstate.
  ResponseChannels out;
  out.rate = info.samplerate;
  out.channels.resize(static_cast<std::size_t>(channels));
  std::vector<float> chunk(static_cast<std::size_t>(4096 * channels));
  std::int64_t frame = 0;
  for (;;) {
    const sf_count_t got = sf_readf_float(file, chunk.data(), 4096);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      for (std::int32_t c = 0; c < channels; ++c) {
        // Interleaved: with 14 channels, frame 2 of channel index 3 is at 2 * 14 + 3 = 31.
        const float v = chunk[static_cast<std::size_t>(i * channels + c)];
        if (!std::isfinite(v)) {
          throw ResponseError(path + ": channel " + std::to_string(c + 1) + " holds a " +
                              (std::isnan(v) ? "NaN" : "infinite") + " sample at frame " +
                              std::to_string(frame + i));
        }
        out.channels[static_cast<std::size_t>(c)].push_back(v);
      }
    }
    frame += got;
    // Tested once per chunk, so at most 4096 frames beyond the limit are held before the throw.
    if (static_cast<double>(frame) > longest) {
      throw ResponseError(path + ": longer than " + Seconds(longestSeconds) +
                          ", the longest a response may last");
    }
  }
  if (frame == 0) throw ResponseError(path + ": holds no samples");
  return out;
}

}  // namespace earstage
