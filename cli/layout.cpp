/*
 * Turns a --layout text, or what a sound file tells of its channels, into a SpeakerLayout that
 * gives each channel index its loudspeaker. ParseLayout looks names up in a table and reports bad
 * text as UsageError. ChooseInputLayout takes that parsed result and falls back on the file. The
 * file's map and the FLAC and Vorbis tables are all lists of libsndfile channel-map values, so
 * they share one path, FromPositions, which reports what it cannot place as JobError. Both paths
 * refuse two channels on one loudspeaker. The tables are constant, so calls share no changing
 * state.
 */
#include "layout.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "arguments.h"

namespace earstage::cli {
namespace {

using L = Loudspeaker;

struct SpeakerName {
  const char* name;
  L speaker;
};

// The names --layout takes, the first of each loudspeaker being the one printed.
constexpr SpeakerName kSpeakerNames[] = {
    {"FL", L::kFrontLeft},     {"FR", L::kFrontRight}, {"FC", L::kFrontCenter},
    {"LFE", L::kLowFrequency}, {"BL", L::kBackLeft},   {"BR", L::kBackRight},
    {"SL", L::kSideLeft},      {"SR", L::kSideRight},  {"C", L::kFrontCenter},
    {"RL", L::kBackLeft},      {"RR", L::kBackRight},
};

struct NamedLayout {
  const char* name;
  const char* speakers;
};

// A name here is shorthand: ParseLayout swaps it for its list and reads that as if it had been
// typed, so the lists must use names from kSpeakerNames. 5.1 and 5.1-side differ in the surround
// pair alone.
constexpr NamedLayout kNamedLayouts[] = {
    {"2.1", "FL,FR,LFE"},
    {"3.0", "FL,FR,FC"},
    {"quad", "FL,FR,BL,BR"},
    {"5.0", "FL,FR,FC,BL,BR"},
    {"5.1", "FL,FR,FC,LFE,BL,BR"},
    {"5.1-side", "FL,FR,FC,LFE,SL,SR"},
    {"7.1", "FL,FR,FC,LFE,BL,BR,SL,SR"},
};

// A channel-map value as a loudspeaker; false for the positions the renderer has none for.
bool Place(int position, L* speaker) {
  switch (position) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
      *speaker = L::kFrontLeft;
      return true;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
      *speaker = L::kFrontRight;
      return true;
    // Mono and both centre values share one loudspeaker, so FromPositions refuses a map that holds
    // two of them, as two channels on FC.
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
      *speaker = L::kFrontCenter;
      return true;
    case SF_CHANNEL_MAP_LFE:
      *speaker = L::kLowFrequency;
      return true;
    case SF_CHANNEL_MAP_REAR_LEFT:
      *speaker = L::kBackLeft;
      return true;
    case SF_CHANNEL_MAP_REAR_RIGHT:
      *speaker = L::kBackRight;
      return true;
    case SF_CHANNEL_MAP_SIDE_LEFT:
      *speaker = L::kSideLeft;
      return true;
    case SF_CHANNEL_MAP_SIDE_RIGHT:
      *speaker = L::kSideRight;
      return true;
    default:
      // *speaker is left as it was; FromPositions throws at once and does not read it.
      return false;
  }
}

std::string PositionName(int position) {
  switch (position) {
    case SF_CHANNEL_MAP_REAR_CENTER:
      return "back centre (BC)";
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
      return "front left of centre (FLC)";
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
      return "front right of centre (FRC)";
    case SF_CHANNEL_MAP_TOP_CENTER:
      return "top centre (TC)";
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
      return "top front left (TFL)";
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
      return "top front right (TFR)";
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
      return "top front centre (TFC)";
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
      return "top back left (TBL)";
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
      return "top back right (TBR)";
    case SF_CHANNEL_MAP_TOP_REAR_CENTER:
      return "top back centre (TBC)";
    case SF_CHANNEL_MAP_AMBISONIC_B_W:
    case SF_CHANNEL_MAP_AMBISONIC_B_X:
    case SF_CHANNEL_MAP_AMBISONIC_B_Y:
    case SF_CHANNEL_MAP_AMBISONIC_B_Z:
      return "an Ambisonic B-format component";
    default:
      return "position " + std::to_string(position);
  }
}

// Channel orders that a format prescribes, as channel-map values; index by count, 3 to 8.
constexpr int FL = SF_CHANNEL_MAP_FRONT_LEFT, FR = SF_CHANNEL_MAP_FRONT_RIGHT,
              FC = SF_CHANNEL_MAP_FRONT_CENTER, LFE = SF_CHANNEL_MAP_LFE,
              BL = SF_CHANNEL_MAP_REAR_LEFT, BR = SF_CHANNEL_MAP_REAR_RIGHT,
              BC = SF_CHANNEL_MAP_REAR_CENTER, SL = SF_CHANNEL_MAP_SIDE_LEFT,
              SR = SF_CHANNEL_MAP_SIDE_RIGHT;

// FLAC's, which for 7 and 8 channels follows the WAVE order: its decoder hands the channels over
// in it.
constexpr int kFlacOrder[9][8] = {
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

// Vorbis I's, which Opus's channel mapping family 1 shares: centre between the fronts, LFE last.
// libsndfile decodes both without reordering and reports no map for them.
constexpr int kVorbisOrder[9][8] = {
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

std::string Upper(std::string text) {
  // toupper accepts only EOF and values that fit an unsigned char, so a char with its high bit set
  // must not reach it as a negative number.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

const char* SpeakerLabel(L speaker) {
  // The first match wins, so aliases must stay behind the main names in the table: kBackLeft
  // prints as BL, not RL.
  for (const SpeakerName& n : kSpeakerNames) {
    if (n.speaker == speaker) return n.name;
  }
  return "?";
}

// The layout of channel-map values; throws JobError naming the first channel it cannot place.
SpeakerLayout FromPositions(const std::string& path, const std::vector<int>& positions,
                            const std::string& origin) {
  SpeakerLayout layout;
  layout.count = static_cast<std::int32_t>(positions.size());
  for (std::size_t c = 0; c < positions.size(); ++c) {
    if (!Place(positions[c], &layout.channels[c])) {
      throw JobError(path + ": channel " + std::to_string(c + 1) + " is " +
                     PositionName(positions[c]) + " in " + origin +
                     ", where earstage has no loudspeaker; say where it goes with --layout");
    }
    // Looks back at the channels already placed, so a clash shows up at the later one: FL FR FL is
    // reported as channels 1 and 3.
    for (std::size_t d = 0; d < c; ++d) {
      if (layout.channels[d] == layout.channels[c]) {
        throw JobError(path + ": channels " + std::to_string(d + 1) + " and " +
                       std::to_string(c + 1) + " are both " + SpeakerLabel(layout.channels[c]) +
                       " in " + origin + "; say where they go with --layout");
      }
    }
  }
  return layout;
}

}  // namespace

SpeakerLayout ParseLayout(const std::string& text) {
  std::string names = text;
  for (const NamedLayout& named : kNamedLayouts) {
    if (Upper(text) == Upper(named.name)) names = named.speakers;
  }
  SpeakerLayout layout;
  std::size_t start = 0;
  for (;;) {
    // With no comma left, comma is npos, and npos - start is a length that substr cuts at the end
    // of the text. 'FL,FR' gives FL from 0 and then, with start at 3, FR. An empty text or a
    // trailing comma gives an empty name, which the lookup below refuses.
    const std::size_t comma = names.find(',', start);
    const std::string name = Upper(names.substr(start, comma - start));
    const SpeakerName* found = nullptr;
    for (const SpeakerName& n : kSpeakerNames) {
      if (name == n.name) found = &n;
    }
    if (found == nullptr) {
      throw UsageError("--layout: '" + name +
                       "' is no loudspeaker; name each channel FL, FR, FC, LFE, BL, BR, SL or SR, "
                       "or give a layout: 2.1, 3.0, quad, 5.0, 5.1, 5.1-side, 7.1");
    }
    // Tested before the slot is written and before the duplicate test, so a ninth name gets this
    // message even though it must repeat a loudspeaker.
    if (layout.count == SurroundRenderer::kMaxChannels) {
      throw UsageError("--layout names more than 8 channels");
    }
    // Compares loudspeakers, not spellings: 'BL,RL' is refused as BL named twice.
    for (std::int32_t c = 0; c < layout.count; ++c) {
      if (layout.channels[c] == found->speaker) {
        throw UsageError("--layout names " + std::string(SpeakerLabel(found->speaker)) + " twice");
      }
    }
    layout.channels[layout.count++] = found->speaker;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return layout;
}

std::string LayoutNames(const SpeakerLayout& layout) {
  std::string names;
  for (std::int32_t c = 0; c < layout.count; ++c) {
    if (c > 0) names += ' ';
    names += SpeakerLabel(layout.channels[c]);
  }
  return names;
}

InputLayout ChooseInputLayout(const SoundReader& reader, const SpeakerLayout& given) {
  const int count = reader.Channels();
  if (given.count == count) return {given, "--layout"};
  // A map is binding: if one of its channels cannot be placed, FromPositions throws and the orders
  // below are not tried.
  if (!reader.ChannelMap().empty()) {
    return {FromPositions(reader.Path(), reader.ChannelMap(), "the file's channel map"),
            "the file's channel map"};
  }
  const int major = reader.Format() & SF_FORMAT_TYPEMASK;
  const int subtype = reader.Format() & SF_FORMAT_SUBMASK;
  const int(*order)[8] = nullptr;
  std::string origin;
  if (major == SF_FORMAT_FLAC) {
    order = kFlacOrder;
    origin = "the FLAC channel order";
  } else if (major == SF_FORMAT_OGG && (subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS)) {
    order = kVorbisOrder;
    origin = subtype == SF_FORMAT_VORBIS ? "the Vorbis channel order" : "the Opus channel order";
  }
  // Rows 0 to 2 of both tables are empty and there is none past 8. A 7-channel FLAC file passes
  // this test but still throws in FromPositions: its channel 5 is BC, which Place has no
  // loudspeaker for.
  if (order != nullptr && count >= 3 && count <= 8) {
    // Takes just the first count values of the row; a shorter row is filled up to eight with
    // zeros, which are no channels.
    return {
        FromPositions(reader.Path(), std::vector<int>(order[count], order[count] + count), origin),
        origin};
  }
  SpeakerLayout layout;
  if (ConventionalLayout(count, &layout)) return {layout, "the conventional order"};
  throw JobError(reader.Path() + ": " + std::to_string(count) +
                 " channels and no channel map: there is no conventional order for " +
                 std::to_string(count) +
                 "; say which loudspeaker each plays with --layout "
                 "(e.g. --layout FL,FR,FC,LFE,BL,BR,SL for 7)");
}

}  // namespace earstage::cli
