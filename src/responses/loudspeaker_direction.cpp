/*
 * Maps loudspeakers to azimuths in degrees and to short names, and names back to loudspeakers.
 * HasSidesAndBacks reduces a layout to one flag, which is then passed along with a loudspeaker to
 * get its azimuth. Parsing compares against the names that LoudspeakerName returns, so the two
 * directions share one spelling.
 */
#include "loudspeaker_direction.h"

#include <cctype>

#include "built_in_surround_responses.h"

namespace earstage {
namespace {

using L = Loudspeaker;

// ParseLoudspeakerName tries only the entries listed here, so a loudspeaker left out could be
// printed but not parsed.
constexpr L kAll[] = {L::kFrontLeft, L::kFrontRight, L::kFrontCenter, L::kLowFrequency,
                      L::kBackLeft,  L::kBackRight,  L::kSideLeft,    L::kSideRight};

}  // namespace

bool HasSidesAndBacks(const SpeakerLayout& layout) noexcept {
  // One loudspeaker of a pair is enough to count: back left with side right already gives true.
  bool backs = false;
  bool sides = false;
  for (std::int32_t c = 0; c < layout.count; ++c) {
    const L s = layout.channels[c];
    backs = backs || s == L::kBackLeft || s == L::kBackRight;
    sides = sides || s == L::kSideLeft || s == L::kSideRight;
  }
  return backs && sides;
}

double LoudspeakerAzimuth(Loudspeaker speaker, bool sidesAndBacks) noexcept {
  switch (speaker) {
    case L::kFrontLeft:
      return 30.0;
    case L::kFrontRight:
      return -30.0;
    case L::kFrontCenter:
    case L::kLowFrequency:
      return 0.0;
    case L::kSideLeft:
      return sidesAndBacks ? kBuiltInSurroundAzimuths[0] : 110.0;
    case L::kSideRight:
      return sidesAndBacks ? kBuiltInSurroundAzimuths[1] : -110.0;
    case L::kBackLeft:
      return sidesAndBacks ? kBuiltInSurroundAzimuths[2] : 110.0;
    case L::kBackRight:
      return sidesAndBacks ? kBuiltInSurroundAzimuths[3] : -110.0;
  }
  // Reached only by a value outside the cases above.
  return 0.0;
}

const char* LoudspeakerName(Loudspeaker speaker) noexcept {
  switch (speaker) {
    case L::kFrontLeft:
      return "FL";
    case L::kFrontRight:
      return "FR";
    case L::kFrontCenter:
      return "FC";
    case L::kLowFrequency:
      return "LFE";
    case L::kBackLeft:
      return "BL";
    case L::kBackRight:
      return "BR";
    case L::kSideLeft:
      return "SL";
    case L::kSideRight:
      return "SR";
  }
  return "?";
}

bool ParseLoudspeakerName(const std::string& name, Loudspeaker* speaker) {
  std::string upper;
  // The cast matters because toupper is undefined for negative char values other than EOF.
  for (char ch : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  for (L s : kAll) {
    if (upper == LoudspeakerName(s)) {
      *speaker = s;
      return true;
    }
  }
  return false;
}

}  // namespace earstage
