// Response files libsndfile reads (WAV, and whatever else it knows): a HeSuVi 14-channel set, or a
// stereo file of one loudspeaker's left and right ears.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace earstage {

struct ResponseChannels {
  std::int32_t rate = 0;
  std::vector<std::vector<float>> channels;  // each of the file's channels, whole
};

// Reads path, which must hold channels channels (what names the expected layout in the error) and
// at most longestSeconds of samples, none of them NaN or infinite. Throws ResponseError.
ResponseChannels ReadResponseChannels(const std::string& path, std::int32_t channels,
                                      const std::string& what, double longestSeconds);

}  // namespace earstage
