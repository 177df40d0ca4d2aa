/*
 * Converts between loudspeakers and their names through one table, searched from the front in both
 * directions, so the order of its entries decides which name is printed.
 */
#include "loudspeaker.h"

#include "name_match.h"

namespace earstage {
namespace {

using L = Loudspeaker;

struct Name {
  const char* text;
  L speaker;
};

// The first name of each loudspeaker is the one printed; the others are aliases.
constexpr Name kNames[] = {
    {"FL", L::kFrontLeft},     {"FR", L::kFrontRight}, {"FC", L::kFrontCenter},
    {"LFE", L::kLowFrequency}, {"BL", L::kBackLeft},   {"BR", L::kBackRight},
    {"SL", L::kSideLeft},      {"SR", L::kSideRight},  {"C", L::kFrontCenter},
    {"RL", L::kBackLeft},      {"RR", L::kBackRight},
};

}  // namespace

const char* LoudspeakerName(Loudspeaker speaker) noexcept {
  for (const Name& name : kNames) {
    if (name.speaker == speaker) {
      return name.text;
    }
  }
  return "?";
}

// The whole name must match, not a prefix: "rl" gives kBackLeft, which LoudspeakerName then prints
// as "BL" because that entry comes first.
bool ParseLoudspeakerName(std::string_view name, Loudspeaker* speaker) noexcept {
  for (const Name& known : kNames) {
    if (detail::SameName(name, known.text)) {
      *speaker = known.speaker;
      return true;
    }
  }
  return false;
}

}  // namespace earstage
