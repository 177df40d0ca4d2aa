/*
 * Finds the response table and pair for a loudspeaker; with sides and backs both, the 7.1 table
 * must be searched first, because BL and BR appear in both tables.
 */
#include "built_in_source.h"

#include <iterator>

#include "speaker_layout.h"

namespace earstage {

BuiltInSource BuiltInSourceOf(Loudspeaker speaker, bool sidesAndBacks) noexcept {
  if (sidesAndBacks) {
    for (std::int32_t k = 0; k < std::ssize(kSevenOneTableSpeakers); ++k) {
      if (kSevenOneTableSpeakers[k] == speaker) {
        return {BuiltInTable::kSevenOne, k};
      }
    }
  }
  // SL alone matches BL's entry through its other name and gets pair 4.
  for (std::int32_t k = 0; k < std::ssize(kSixPairSpeakers); ++k) {
    if (kSixPairSpeakers[k] == speaker || kSixPairSpeakers[k] == OtherSurroundName(speaker)) {
      return {BuiltInTable::kSixPairs, k};
    }
  }
  return {BuiltInTable::kSixPairs, -1};
}

}  // namespace earstage
