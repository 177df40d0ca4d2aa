/*
 * Turns the channel positions of sound files into loudspeakers, and supplies the positions where a
 * file has no channel map. PrescribedPositions copies a row of a constant table, picked by format
 * and channel count, into the caller's array. Each position can then go through LoudspeakerAt,
 * which refuses those that no loudspeaker plays, and ChannelPositionName gives the text to report
 * one with.
 */
#include "channel_order.h"

namespace earstage {
namespace {

using P = ChannelPosition;

// BC stands in both seven-channel rows although LoudspeakerAt refuses it: PrescribedPositions
// succeeds for such a file, and the refusal comes only when its positions are placed.
constexpr P FL = P::kFrontLeft, FR = P::kFrontRight, FC = P::kFrontCenter, LFE = P::kLowFrequency,
            BL = P::kBackLeft, BR = P::kBackRight, BC = P::kBackCenter, SL = P::kSideLeft,
            SR = P::kSideRight;

// Indexed by count, 3 to 8. FLAC's follows the WAVE order for 7 and 8 channels: its decoder hands
// the channels over in it.
constexpr P kFlacOrder[9][8] = {
    {},
    {},
    {},
    {FL, FR, FC},
    {FL, FR, BL, BR},
    {FL, FR, FC, BL, BR},
    {FL, FR, FC, LFE, BL, BR},
    {FL, FR, FC, LFE, BC, SL, SR},
    {FL, FR, FC, LFE, BL, BR, SL, SR},
};

// Vorbis I's puts the centre between the fronts and LFE last. libsndfile decodes Vorbis and Opus
// without reordering and reports no map for them.
constexpr P kVorbisOrder[9][8] = {
    {},
    {},
    {},
    {FL, FC, FR},
    {FL, FR, BL, BR},
    {FL, FC, FR, BL, BR},
    {FL, FC, FR, BL, BR, LFE},
    {FL, FC, FR, SL, SR, BC, LFE},
    {FL, FC, FR, SL, SR, BL, BR, LFE},
};

}  // namespace

// A cast could not replace the switch, as the two enumerations number differently: SL is 9 as a
// position but 6 as a loudspeaker, and position 6 is FLC. *speaker is written only when the result
// is true.
bool LoudspeakerAt(ChannelPosition position, Loudspeaker* speaker) noexcept {
  switch (position) {
    case P::kFrontLeft:
      *speaker = Loudspeaker::kFrontLeft;
      return true;
    case P::kFrontRight:
      *speaker = Loudspeaker::kFrontRight;
      return true;
    case P::kFrontCenter:
      *speaker = Loudspeaker::kFrontCenter;
      return true;
    case P::kLowFrequency:
      *speaker = Loudspeaker::kLowFrequency;
      return true;
    case P::kBackLeft:
      *speaker = Loudspeaker::kBackLeft;
      return true;
    case P::kBackRight:
      *speaker = Loudspeaker::kBackRight;
      return true;
    case P::kSideLeft:
      *speaker = Loudspeaker::kSideLeft;
      return true;
    case P::kSideRight:
      *speaker = Loudspeaker::kSideRight;
      return true;
    default:
      return false;
  }
}

const char* ChannelPositionName(ChannelPosition position) noexcept {
  switch (position) {
    case P::kFrontLeft:
      return "front left (FL)";
    case P::kFrontRight:
      return "front right (FR)";
    case P::kFrontCenter:
      return "front centre (FC)";
    case P::kLowFrequency:
      return "low frequency (LFE)";
    case P::kBackLeft:
      return "back left (BL)";
    case P::kBackRight:
      return "back right (BR)";
    case P::kFrontLeftOfCenter:
      return "front left of centre (FLC)";
    case P::kFrontRightOfCenter:
      return "front right of centre (FRC)";
    case P::kBackCenter:
      return "back centre (BC)";
    case P::kSideLeft:
      return "side left (SL)";
    case P::kSideRight:
      return "side right (SR)";
    case P::kTopCenter:
      return "top centre (TC)";
    case P::kTopFrontLeft:
      return "top front left (TFL)";
    case P::kTopFrontCenter:
      return "top front centre (TFC)";
    case P::kTopFrontRight:
      return "top front right (TFR)";
    case P::kTopBackLeft:
      return "top back left (TBL)";
    case P::kTopBackCenter:
      return "top back centre (TBC)";
    case P::kTopBackRight:
      return "top back right (TBR)";
  }
  // Reached only by values outside the enumeration. With no default above, compilers can warn
  // about a new position that lacks a name.
  return "?";
}

bool PrescribedPositions(PrescribedOrder format, std::int32_t count,
                         ChannelPosition* positions) noexcept {
  // Keeps the index inside the nine rows and off the empty rows 0 to 2, whose zeroed entries would
  // read as kFrontLeft.
  if (count < 3 || count > 8) {
    return false;
  }
  const P* order = format == PrescribedOrder::kFlac ? kFlacOrder[count] : kVorbisOrder[count];
  // Copies count entries, not the whole row: the unused end of a shorter row is zero, which is
  // kFrontLeft.
  for (std::int32_t c = 0; c < count; ++c) {
    positions[c] = order[c];
  }
  return true;
}

}  // namespace earstage
