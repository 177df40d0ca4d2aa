// Loading a listener's responses for a layout at a stream rate: from one file (a SOFA set or a
// HeSuVi 14-channel WAV), or from a stereo file per loudspeaker. Every response is checked (not
// empty, not silent, finite, no longer than the limit), resampled once to the stream rate when
// the file's differs, and levelled: unless the file's own level is kept, one factor for the whole
// file makes its front pair as loud as the built-in front pair of the chosen room, measured as the
// energy of both ears in the 500 Hz - 4 kHz band (BandEnergy) summed over the two loudspeakers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "response_set.h"
#include "speaker_layout.h"

namespace earstage {

constexpr double kLongestResponseSeconds = 10.0;

struct ResponseOptions {
  std::int32_t rate = 48000;  // the stream rate: one of the six rendering rates
  std::int32_t mode = 1;      // the built-in room whose front pair sets the level
  bool keepLevel = false;     // the file's own level (only the rate conversion's from / to)
  double longestSeconds = kLongestResponseSeconds;
};

// For layouts whose surrounds stand alone (5.1), a HeSuVi file's side pair plays them; a SOFA set
// gives its measurements at the positions of LoudspeakerAzimuth. The low-frequency channel is
// heard through the centre's responses. Throws ResponseError naming the file and the problem.
ResponseSet LoadResponseFile(const std::string& path, const SpeakerLayout& layout,
                             const ResponseOptions& options);

// LoadResponseFile for callers built without exceptions (the plugins): true with the responses in
// *set, or false with the error's text in *error (empty when even that could not be made).
bool TryLoadResponseFile(const std::string& path, const SpeakerLayout& layout,
                         const ResponseOptions& options, ResponseSet* set,
                         std::string* error) noexcept;

struct PositionFile {
  Loudspeaker speaker;
  std::string path;  // a stereo file: left ear, right ear
};

// One stereo file per loudspeaker of the layout. A 5.1 layout's surrounds may be named either way
// (BL BR or SL SR); the low-frequency channel takes the centre's file when it has none of its
// own. Every other loudspeaker of the layout must be named, and none outside it. The level is set
// by the front pair, or by the centre in a layout without one. Throws ResponseError.
ResponseSet LoadPositionFiles(const std::vector<PositionFile>& files, const SpeakerLayout& layout,
                              const ResponseOptions& options);

// The level measure of a pair: both ears' BandEnergy between kLevelBandLow and kLevelBandHigh.
double PairBandEnergy(const std::vector<float>& left, const std::vector<float>& right,
                      std::int32_t rate);

}  // namespace earstage
