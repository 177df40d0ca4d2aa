// --responses and --keep-level: a listener's own responses in place of the built-in room, for
// render and stream. One file (a SOFA set or a HeSuVi 14-channel WAV), or a stereo WAV per
// loudspeaker given as POSITION=FILE pairs separated by commas.
#pragma once

#include <string>
#include <vector>

#include "response_loader.h"
#include "response_set.h"
#include "speaker_layout.h"

namespace earstage::cli {

class Arguments;

struct ResponseChoice {
  std::string file;                     // a SOFA set or a HeSuVi WAV
  std::vector<PositionFile> positions;  // or a stereo file per loudspeaker
  bool keepLevel = false;
  bool Given() const { return !file.empty() || !positions.empty(); }
};

// The choice --responses and --keep-level make; throws UsageError for a malformed list, an
// unknown position, or --keep-level alone.
ResponseChoice ParseResponseChoice(const Arguments& arguments);

// The responses for layout at rate (a rendering rate), levelled against mode's front pair unless
// the files' own level is kept. Throws JobError naming the file and what is wrong with it.
ResponseSet LoadResponseChoice(const ResponseChoice& choice, const SpeakerLayout& layout, int rate,
                               int mode);

// One line for the console: what each loudspeaker plays through, and the level.
std::string DescribeResponses(const ResponseChoice& choice, const ResponseSet& set);

}  // namespace earstage::cli
