// Which loudspeaker each channel of a surround input plays on: from --layout, the file's channel
// map, the channel order its format prescribes (FLAC, Ogg Vorbis and Opus), or the conventional
// order for its channel count.
#pragma once

#include <string>

#include "sound_file.h"
#include "speaker_layout.h"

namespace earstage::cli {

// A --layout value: loudspeaker names separated by commas (FL,FR,FC,LFE,BL,BR,SL,SR; RL and RR
// stand for BL and BR, C for FC) or a layout's name (2.1, 3.0, quad, 5.0, 5.1, 5.1-side, 7.1).
// Throws UsageError for an unknown name, a loudspeaker named twice, or more than 8 channels.
SpeakerLayout ParseLayout(const std::string& text);

// Every loudspeaker's printed name, in the order of their values, joined by separator and the
// last two by last: "FL, FR, FC, LFE, BL, BR, SL or SR" for ", " and " or ".
std::string EveryLoudspeakerName(const char* separator, const char* last);

// "FL FR FC LFE BL BR".
std::string LayoutNames(const SpeakerLayout& layout);

// The layout of a file of 3 to 8 channels, and where it came from ("the file's channel map",
// "the FLAC channel order", ...). given (count 0: none) wins when its count is the file's. Throws
// JobError naming the file and the first channel that no loudspeaker plays, or the count that
// has no conventional order.
struct InputLayout {
  SpeakerLayout layout;
  std::string origin;
};
InputLayout ChooseInputLayout(const SoundReader& reader, const SpeakerLayout& given);

}  // namespace earstage::cli
