/*
 * Settles which loudspeaker each channel of an input plays on, and words the errors when that
 * cannot be settled. ParseLayout turns the option's text into a SpeakerLayout, which
 * ChooseInputLayout then weighs against what the reader says of the file. The sources are tried in
 * a fixed order, and the first that applies decides. Positions from a channel map or a format's
 * order both pass through Placed, which turns them into loudspeakers and rejects gaps and
 * duplicates. The origin text travels with the result, and the same words appear in the errors.
 */
#include "layout.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "arguments.h"
#include "channel_order.h"

namespace earstage::cli {
namespace {

// Works on its own copy. The lambda takes unsigned char because std::toupper is undefined for
// negative values, which a plain char above 127 can be.
std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

// A channel-map value as a position; false for those no position stands for.
bool PositionOf(int map, ChannelPosition* position) {
  using P = ChannelPosition;
  // Several map values share one position: LEFT and FRONT_LEFT are both front left, and MONO
  // counts as front center. A map that uses two such values therefore ends in Placed's duplicate
  // error.
  switch (map) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT:
      *position = P::kFrontLeft;
      return true;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT:
      *position = P::kFrontRight;
      return true;
    case SF_CHANNEL_MAP_MONO:
    case SF_CHANNEL_MAP_CENTER:
    case SF_CHANNEL_MAP_FRONT_CENTER:
      *position = P::kFrontCenter;
      return true;
    case SF_CHANNEL_MAP_LFE:
      *position = P::kLowFrequency;
      return true;
    case SF_CHANNEL_MAP_REAR_LEFT:
      *position = P::kBackLeft;
      return true;
    case SF_CHANNEL_MAP_REAR_RIGHT:
      *position = P::kBackRight;
      return true;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
      *position = P::kFrontLeftOfCenter;
      return true;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
      *position = P::kFrontRightOfCenter;
      return true;
    case SF_CHANNEL_MAP_REAR_CENTER:
      *position = P::kBackCenter;
      return true;
    case SF_CHANNEL_MAP_SIDE_LEFT:
      *position = P::kSideLeft;
      return true;
    case SF_CHANNEL_MAP_SIDE_RIGHT:
      *position = P::kSideRight;
      return true;
    case SF_CHANNEL_MAP_TOP_CENTER:
      *position = P::kTopCenter;
      return true;
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
      *position = P::kTopFrontLeft;
      return true;
    case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
      *position = P::kTopFrontCenter;
      return true;
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
      *position = P::kTopFrontRight;
      return true;
    case SF_CHANNEL_MAP_TOP_REAR_LEFT:
      *position = P::kTopBackLeft;
      return true;
    case SF_CHANNEL_MAP_TOP_REAR_CENTER:
      *position = P::kTopBackCenter;
      return true;
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
      *position = P::kTopBackRight;
      return true;
    default:
      // The position is left unwritten here, so callers must test the result before they read it.
      return false;
  }
}

// Words a map value for Placed's errors. A value that has a position gets that position's name,
// since it may still lack a loudspeaker; the rest are described, or given by number.
std::string MapName(int map) {
  ChannelPosition position{};
  if (PositionOf(map, &position)) return ChannelPositionName(position);
  switch (map) {
    // Ambisonic components describe a sound field rather than loudspeaker feeds, so no position
    // fits them.
    case SF_CHANNEL_MAP_AMBISONIC_B_W:
    case SF_CHANNEL_MAP_AMBISONIC_B_X:
    case SF_CHANNEL_MAP_AMBISONIC_B_Y:
    case SF_CHANNEL_MAP_AMBISONIC_B_Z:
      return "an Ambisonic B-format component";
    default:
      return "position " + std::to_string(map);
  }
}

// The layout of count channels from origin: channel c at the position that position(c, &p)
// gives, which name(c) names; throws JobError naming the first channel it cannot place.
template <class Position, class Name>
SpeakerLayout Placed(const std::string& path, std::size_t count, const std::string& origin,
                     Position position, Name name) {
  SpeakerLayout layout;
  layout.count = static_cast<std::int32_t>(count);
  for (std::size_t c = 0; c < count; ++c) {
    ChannelPosition p{};
    // The order matters: position fills p, and only then does LoudspeakerAt turn p into the
    // channel's loudspeaker. Messages count channels from 1, so c = 2 is reported as channel 3.
    if (!position(c, &p) || !LoudspeakerAt(p, &layout.channels[c])) {
      throw JobError(path + ": channel " + std::to_string(c + 1) + " is " + name(c) + " in " +
                     origin +
                     ", where earstage has no loudspeaker; say where it goes with --layout");
    }
    // Compares loudspeakers, not positions, so two different positions that lead to the same
    // loudspeaker are caught as well. Only earlier channels are compared, as later ones are not
    // filled in yet.
    for (std::size_t d = 0; d < c; ++d) {
      if (layout.channels[d] == layout.channels[c]) {
        throw JobError(path + ": channels " + std::to_string(d + 1) + " and " +
                       std::to_string(c + 1) + " are both " + LoudspeakerName(layout.channels[c]) +
                       " in " + origin + "; say where they go with --layout");
      }
    }
  }
  return layout;
}

}  // namespace

std::string EveryLoudspeakerName(const char* separator, const char* last) {
  std::string names;
  for (std::int32_t k = 0; k < kLoudspeakerCount; ++k) {
    // The joint goes before each name but the first, and last is used only before the final one:
    // with 8 names, k = 7 gets " or " and k = 1 to 6 get ", ".
    if (k > 0) names += k + 1 == kLoudspeakerCount ? last : separator;
    names += LoudspeakerName(kEveryLoudspeaker[k]);
  }
  return names;
}

SpeakerLayout ParseLayout(const std::string& text) {
  SpeakerLayout layout;
  // Layout names are tried on the whole text before it is split at commas.
  if (FindNamedLayout(text, &layout)) return layout;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    // Without a further comma, comma is npos and the length is huge, which substr cuts to the rest
    // of the text. A trailing comma, as in "FL,", yields an empty last name.
    const std::string name = text.substr(start, comma - start);
    Loudspeaker speaker{};
    if (!ParseLoudspeakerName(name, &speaker)) {
      std::string layouts;
      for (const NamedLayout& named : kNamedLayouts) {
        layouts += std::string(layouts.empty() ? "" : ", ") + named.name;
      }
      throw UsageError("--layout: '" + Upper(name) + "' is no loudspeaker; name each channel " +
                       EveryLoudspeakerName(", ", " or ") + ", or give a layout: " + layouts);
    }
    // Checked before the store below, so that count never indexes past the last slot of channels.
    if (layout.count == kMaxLoudspeakers) {
      throw UsageError("--layout names more than " + std::to_string(kMaxLoudspeakers) +
                       " channels");
    }
    for (std::int32_t c = 0; c < layout.count; ++c) {
      if (layout.channels[c] == speaker) {
        throw UsageError("--layout names " + std::string(LoudspeakerName(speaker)) + " twice");
      }
    }
    layout.channels[layout.count++] = speaker;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return layout;
}

std::string LayoutNames(const SpeakerLayout& layout) {
  std::string names;
  for (std::int32_t c = 0; c < layout.count; ++c) {
    if (c > 0) names += ' ';
    names += LoudspeakerName(layout.channels[c]);
  }
  return names;
}

InputLayout ChooseInputLayout(const SoundReader& reader, const SpeakerLayout& given) {
  const int count = reader.Channels();
  // A count of 0 stands for no option and cannot equal the count of a file with channels. A given
  // layout of another size is passed over here.
  if (given.count == count) return {given, "--layout"};
  const std::vector<int>& map = reader.ChannelMap();
  // A map that is present decides alone: if Placed cannot use it, the error goes to the user and
  // the format's order is not tried.
  if (!map.empty()) {
    const std::string origin = "the file's channel map";
    return {Placed(
                reader.Path(), map.size(), origin,
                [&](std::size_t c, ChannelPosition* p) { return PositionOf(map[c], p); },
                [&](std::size_t c) { return MapName(map[c]); }),
            origin};
  }
  // libsndfile packs the container and the encoding into one format number; the masks separate
  // them.
  const int major = reader.Format() & SF_FORMAT_TYPEMASK;
  const int subtype = reader.Format() & SF_FORMAT_SUBMASK;
  ChannelPosition positions[kMaxLoudspeakers];
  std::string origin;
  bool prescribed = false;
  if (major == SF_FORMAT_FLAC) {
    prescribed = PrescribedPositions(PrescribedOrder::kFlac, count, positions);
    origin = "the FLAC channel order";
  } else if (major == SF_FORMAT_OGG && (subtype == SF_FORMAT_VORBIS || subtype == SF_FORMAT_OPUS)) {
    // Opus follows the Vorbis channel order for surround, so both share one table and differ only
    // in the origin that is reported.
    prescribed = PrescribedPositions(PrescribedOrder::kVorbis, count, positions);
    origin = subtype == SF_FORMAT_VORBIS ? "the Vorbis channel order" : "the Opus channel order";
  }
  // If the format prescribes nothing for this count, positions and origin go unused and the
  // conventional order is tried.
  if (prescribed) {
    return {Placed(
                reader.Path(), static_cast<std::size_t>(count), origin,
                [&](std::size_t c, ChannelPosition* p) {
                  *p = positions[c];
                  // Every channel has a position here, so Placed can fail only on one without a
                  // loudspeaker or on a duplicate.
                  return true;
                },
                [&](std::size_t c) { return std::string(ChannelPositionName(positions[c])); }),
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
