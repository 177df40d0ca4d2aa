/*
 * Turns a listener's ear responses into a ResponseSet for one layout and stream rate.
 * LoadResponseFile takes the SOFA or the HeSuVi path, LoadPositionFiles a stereo file per
 * loudspeaker; each path ends with one RawPair per layout channel, still at its file's rate, and
 * the reference pairs that set the level. Assemble then resamples, pads to a common length and
 * works out one factor for the whole set. Index c ties it together: pairs[c], set.left[c] and
 * set.gains[c] belong to layout.channels[c]. Failures travel as ResponseError, which
 * TryLoadResponseFile turns into a return value.
 */
#include "response_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "band_energy.h"
#include "hesuvi_order.h"
#include "loudspeaker_direction.h"
#include "loudspeaker_weight.h"
#include "response_error.h"
#include "response_resampler.h"
#include "room_responses.h"
#include "sofa_reader.h"
#include "wav_responses.h"

namespace earstage {
namespace {

using L = Loudspeaker;

// A SOFA set whose nearest measurement is farther than this from a loudspeaker has nothing that
// stands for it: a frontal-only set would otherwise put the surrounds in front.
constexpr double kFarthestMeasurementDegrees = 30.0;

// One loudspeaker's two ears at the file's rate, and where they came from.
struct RawPair {
  std::vector<float> left;
  std::vector<float> right;
  std::int32_t rate = 0;
  // The path, kept for error texts.
  std::string file;
  // Tells which measurement, channels or file the pair was taken from; Assemble hands it on in
  // set.origins.
  std::string origin;
};

// The format must hold exactly one conversion for a double. snprintf cuts a text longer than 63
// characters short instead of overrunning the buffer.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// For error texts: the front left loudspeaker, at 30 degrees, reads "FL (+30 deg)".
std::string Position(L speaker, bool sidesAndBacks) {
  return std::string(LoudspeakerName(speaker)) + " (" +
         Format("%+.0f", LoudspeakerAzimuth(speaker, sidesAndBacks)) + " deg)";
}

// A lone pair of surrounds answers to either name; the error that asks for one says so.
std::string OtherName(L speaker, bool sidesAndBacks) {
  const L other = OtherSurroundName(speaker);
  if (sidesAndBacks || other == speaker) return "";
  return std::string(" (or ") + LoudspeakerName(other) + "=FILE)";
}

// Both public loaders call this before anything else, since the count bounds the loops over the
// layout's channels and the per-channel arrays of the set.
void CheckLayout(const SpeakerLayout& layout) {
  if (layout.count < 1 || layout.count > ResponseSet::kMaxChannels) {
    throw ResponseError("a layout of " + std::to_string(layout.count) + " loudspeakers");
  }
}

// An empty response counts as silent too, as all_of is true of an empty range. A NaN does not,
// because it compares unequal to zero.
bool Silent(const std::vector<float>& v) {
  return std::all_of(v.begin(), v.end(), [](float x) { return x == 0.0f; });
}

// Returns a copy in either case, so the caller's pair keeps its file's rate. The path goes along
// for the resampler to name in its error.
RawPair Resampled(const RawPair& pair, std::int32_t rate) {
  RawPair out = pair;
  if (pair.rate != rate) {
    out.left = ResampleResponse(pair.left, pair.rate, rate, pair.file);
    out.right = ResampleResponse(pair.right, pair.rate, rate, pair.file);
    out.rate = rate;
  }
  return out;
}

// Resamples, pads, levels and places the pairs (one per layout channel); the level follows the
// reference pairs, matched against the built-in pairs of the same loudspeakers.
ResponseSet Assemble(const std::vector<RawPair>& pairs, const std::vector<RawPair>& reference,
                     const std::vector<L>& referenceSpeakers, const SpeakerLayout& layout,
                     const ResponseOptions& options) {
  ResponseSet set;
  set.layout = layout;
  set.rate = options.rate;
  // The readers hold every response to the limit at its file's rate; the converter's lead of
  // silence comes on top of that.
  double longest = options.longestSeconds * options.rate;
  // Starting at 1 keeps the set's length above zero even if each response came out empty.
  std::size_t length = 1;
  for (std::int32_t c = 0; c < layout.count; ++c) {
    const RawPair& raw = pairs[static_cast<std::size_t>(c)];
    if (raw.rate != options.rate) {
      // The limit grows by the lead as it measures at the stream rate, rounded up, and one frame
      // more for the rounding of the resampled length. Files may differ in rate, so the largest
      // allowance counts; a pair already at the stream rate adds nothing.
      longest = std::max(
          longest, options.longestSeconds * options.rate +
                       std::ceil(static_cast<double>(kResamplingLead) * options.rate / raw.rate) +
                       1.0);
    }
    const RawPair pair = Resampled(raw, options.rate);
    set.left[c] = pair.left;
    set.right[c] = pair.right;
    set.origins.push_back(pair.origin);
    length = std::max({length, pair.left.size(), pair.right.size()});
  }
  if (static_cast<double>(length) > longest) {
    throw ResponseError(pairs.front().file + ": its responses last " +
                        Format("%.2f", static_cast<double>(length) / options.rate) +
                        " s; at most " + Format("%g", options.longestSeconds) + " s are taken");
  }
  set.length = static_cast<std::int32_t>(length);
  // A second pass, because the common length is known only once each pair has been resampled.
  // Zeros at the end leave the timing of the responses as it was.
  for (std::int32_t c = 0; c < layout.count; ++c) {
    set.left[c].resize(length, 0.0f);
    set.right[c].resize(length, 0.0f);
  }

  double factor = 1.0;
  if (!options.keepLevel) {
    // The built-in room's pairs of the same loudspeakers set the level.
    SpeakerLayout referenceLayout;
    // Filled in the order of referenceSpeakers, so that room.left[k] and reference[k] below are
    // the same loudspeaker.
    for (L speaker : referenceSpeakers) referenceLayout.channels[referenceLayout.count++] = speaker;
    RoomResponses room;
    try {
      room = LoadRoomResponses(options.mode, options.rate, referenceLayout);
    } catch (const ResponseError&) {
      // The message is replaced because the listener's file is not at fault here: the built-in
      // room could not be had at this rate.
      throw ResponseError("the built-in room " + std::to_string(options.mode) + " at " +
                          std::to_string(options.rate) +
                          " Hz, which sets the level, could not be prepared");
    }
    double file = 0.0;
    double builtIn = 0.0;
    // Energies are summed over the reference pairs before the ratio is taken, so one factor serves
    // the whole set and the balance between its loudspeakers survives.
    for (std::size_t k = 0; k < reference.size(); ++k) {
      const RawPair pair = Resampled(reference[k], options.rate);
      file += PairBandEnergy(pair.left, pair.right, options.rate);
      builtIn += PairBandEnergy(room.left[k], room.right[k], options.rate);
    }
    // The room's gain applies to amplitude, so its energy grows with the square: a gain of 0.5
    // leaves a quarter.
    builtIn *= static_cast<double>(room.gain) * room.gain;
    // Written as a negation so that a NaN is refused along with zero; either would spoil the
    // division below.
    if (!(file > 0.0)) {
      throw ResponseError(reference.front().file + ": the responses of " +
                          LoudspeakerName(referenceSpeakers.front()) +
                          " have no energy between 500 Hz and 4 kHz to set the level by");
    }
    // The square root turns an energy ratio into an amplitude factor. A built-in pair with 4 times
    // the file's energy gives a factor of 2 and a levelDb of about 6.02.
    factor = std::sqrt(builtIn / file);
    set.levelDb = 20.0 * std::log10(factor);
  }
  for (std::int32_t c = 0; c < layout.count; ++c) {
    // The samples themselves stay unscaled; level and loudspeaker weight are carried in the gain.
    // With keepLevel the factor is 1 and the weight alone remains.
    set.gains[c] = static_cast<float>(factor * LoudspeakerWeight(layout.channels[c]));
  }
  return set;
}

// Throws only when both ears are silent; a pair with one silent ear passes.
void CheckSilence(const RawPair& pair, L speaker, bool sidesAndBacks) {
  if (Silent(pair.left) && Silent(pair.right)) {
    throw ResponseError(pair.file + ": the responses of " + Position(speaker, sidesAndBacks) +
                        " are silent");
  }
}

ResponseSet LoadSofa(const std::string& path, const SpeakerLayout& layout,
                     const ResponseOptions& options) {
  const bool sidesAndBacks = HasSidesAndBacks(layout);
  std::vector<L> speakers(layout.channels, layout.channels + layout.count);
  // The front pair is asked for again after the layout's own channels, so the level has its
  // reference even in a layout without fronts. These two entries must stay last: the split below
  // relies on it.
  speakers.push_back(L::kFrontLeft);
  speakers.push_back(L::kFrontRight);
  std::vector<double> azimuths;
  for (L s : speakers) azimuths.push_back(LoudspeakerAzimuth(s, sidesAndBacks));
  const SofaSelection selection = ReadSofa(path, azimuths, options.longestSeconds);
  std::vector<RawPair> pairs;
  for (std::size_t k = 0; k < speakers.size(); ++k) {
    const SofaMeasurement& m = selection.measurements[k];
    // Applies to the two appended fronts as well, so a set with nothing near them is refused
    // whatever the layout. A measurement exactly 30 degrees off is still accepted.
    if (m.offDegrees > kFarthestMeasurementDegrees) {
      throw ResponseError(
          path + ": no measurement within " + Format("%.0f", kFarthestMeasurementDegrees) +
          " deg of " + Position(speakers[k], sidesAndBacks) + "; the nearest, " +
          std::to_string(m.index) + " at " + Format("%+.1f", m.azimuth) + ", " +
          Format("%+.1f", m.elevation) + " deg, is " + Format("%.1f", m.offDegrees) + " deg away");
    }
    RawPair pair{m.left, m.right, selection.rate, path,
                 "measurement " + std::to_string(m.index) + " at " + Format("%+.1f", m.azimuth) +
                     ", " + Format("%+.1f", m.elevation) + " deg"};
    for (const std::vector<float>* ear : {&pair.left, &pair.right}) {
      for (std::size_t i = 0; i < ear->size(); ++i) {
        if (!std::isfinite((*ear)[i])) {
          throw ResponseError(path + ": measurement " + std::to_string(m.index) +
                              " holds a non-finite sample at " + std::to_string(i));
        }
      }
    }
    CheckSilence(pair, speakers[k], sidesAndBacks);
    pairs.push_back(std::move(pair));
  }
  // Copied out before the resize drops them from pairs, which afterwards holds one pair per layout
  // channel.
  const std::vector<RawPair> reference(pairs.end() - 2, pairs.end());
  pairs.resize(static_cast<std::size_t>(layout.count));
  return Assemble(pairs, reference, {L::kFrontLeft, L::kFrontRight}, layout, options);
}

ResponseSet LoadHesuvi(const std::string& path, const SpeakerLayout& layout,
                       const ResponseOptions& options) {
  const ResponseChannels file = ReadResponseChannels(
      path, kHesuviChannelCount, "a HeSuVi response set (or a SOFA file)", options.longestSeconds);
  const bool sidesAndBacks = HasSidesAndBacks(layout);
  auto pairOf = [&](L speaker) {
    const auto l = static_cast<std::size_t>(HesuviChannelOf(speaker, Ear::kLeft, sidesAndBacks));
    const auto r = static_cast<std::size_t>(HesuviChannelOf(speaker, Ear::kRight, sidesAndBacks));
    // The origin counts channels from 1, while l and r index from 0.
    RawPair pair{file.channels[l], file.channels[r], file.rate, path,
                 "channels " + std::to_string(l + 1) + " and " + std::to_string(r + 1)};
    CheckSilence(pair, speaker, sidesAndBacks);
    return pair;
  };
  std::vector<RawPair> pairs;
  for (std::int32_t c = 0; c < layout.count; ++c) pairs.push_back(pairOf(layout.channels[c]));
  // The front pair is read from the file whether or not the layout plays it, so a silent front
  // pair fails the load even for a layout without fronts.
  return Assemble(pairs, {pairOf(L::kFrontLeft), pairOf(L::kFrontRight)},
                  {L::kFrontLeft, L::kFrontRight}, layout, options);
}

// Compares backwards from the last characters, ignoring case, so "ROOM.SOFA" ends with ".sofa".
// The size check keeps the reversed walk inside text.
bool EndsWith(const std::string& text, const std::string& end) {
  if (text.size() < end.size()) return false;
  return std::equal(end.rbegin(), end.rend(), text.rbegin(),
                    [](char a, char b) { return std::tolower(a) == std::tolower(b); });
}

}  // namespace

// Each ear is measured over its own length, so the two need not match; Assemble passes file pairs
// that have not been padded.
double PairBandEnergy(const std::vector<float>& left, const std::vector<float>& right,
                      std::int32_t rate) {
  return BandEnergy(left.data(), static_cast<std::int32_t>(left.size()), rate, kLevelBandLow,
                    kLevelBandHigh) +
         BandEnergy(right.data(), static_cast<std::int32_t>(right.size()), rate, kLevelBandLow,
                    kLevelBandHigh);
}

ResponseSet LoadResponseFile(const std::string& path, const SpeakerLayout& layout,
                             const ResponseOptions& options) {
  CheckLayout(layout);
  // The name decides first, and the file is probed only when it does not end in .sofa. Whatever is
  // not taken for SOFA goes to the WAV reader, whose error names both formats.
  if (EndsWith(path, ".sofa") || LooksLikeSofa(path)) return LoadSofa(path, layout, options);
  return LoadHesuvi(path, layout, options);
}

// Assigns *set only after the load has returned, so a file that fails to load leaves the old set
// in place. On success *error is not touched.
bool TryLoadResponseFile(const std::string& path, const SpeakerLayout& layout,
                         const ResponseOptions& options, ResponseSet* set,
                         std::string* error) noexcept {
  try {
    *set = LoadResponseFile(path, layout, options);
    return true;
  } catch (const std::exception& e) {
    // Copying the text can itself throw for want of memory, and an exception leaving a noexcept
    // function would end the process.
    try {
      *error = e.what();
    } catch (...) {
      error->clear();
    }
  } catch (...) {
    error->clear();
  }
  return false;
}

ResponseSet LoadPositionFiles(const std::vector<PositionFile>& files, const SpeakerLayout& layout,
                              const ResponseOptions& options) {
  CheckLayout(layout);
  const bool sidesAndBacks = HasSidesAndBacks(layout);
  // A lone pair of surrounds answers to either name.
  auto standsFor = [&](L named, L wanted) {
    return named == wanted || (!sidesAndBacks && OtherSurroundName(named) == wanted);
  };
  for (std::size_t i = 0; i < files.size(); ++i) {
    bool used = false;
    for (std::int32_t c = 0; c < layout.count; ++c) {
      used = used || standsFor(files[i].speaker, layout.channels[c]);
    }
    if (!used) {
      throw ResponseError(files[i].path + ": named for " + LoudspeakerName(files[i].speaker) +
                          ", which the layout of " + std::to_string(layout.count) +
                          " channels does not have");
    }
    // Compares by the channel served, not by the name: in a 5.1 layout, files named BL and SL both
    // stand for the same surround and are refused as duplicates.
    for (std::size_t j = 0; j < i; ++j) {
      for (std::int32_t c = 0; c < layout.count; ++c) {
        if (standsFor(files[i].speaker, layout.channels[c]) &&
            standsFor(files[j].speaker, layout.channels[c])) {
          throw ResponseError(std::string("two response files for ") +
                              LoudspeakerName(layout.channels[c]) + ": " + files[j].path + " and " +
                              files[i].path);
        }
      }
    }
  }
  auto fileFor = [&](L wanted) -> const PositionFile* {
    for (const PositionFile& f : files) {
      if (standsFor(f.speaker, wanted)) return &f;
    }
    return nullptr;
  };
  auto read = [&](L speaker, const PositionFile& f) {
    const ResponseChannels file = ReadResponseChannels(
        f.path, 2, "a loudspeaker's response (left ear, right ear)", options.longestSeconds);
    // The origin mentions the file's name when it differs from the loudspeaker played, as when the
    // centre's file serves the low-frequency channel.
    RawPair pair{
        file.channels[0], file.channels[1], file.rate, f.path,
        f.speaker == speaker ? f.path : f.path + " (named " + LoudspeakerName(f.speaker) + ")"};
    CheckSilence(pair, speaker, sidesAndBacks);
    return pair;
  };
  std::vector<RawPair> pairs;
  for (std::int32_t c = 0; c < layout.count; ++c) {
    const L speaker = layout.channels[c];
    const PositionFile* f = fileFor(speaker);
    // Tried only after a file of its own was looked for, so a file named LFE takes precedence over
    // the centre's.
    if (f == nullptr && speaker == L::kLowFrequency) f = fileFor(L::kFrontCenter);
    if (f == nullptr) {
      throw ResponseError(std::string("no response file for ") + Position(speaker, sidesAndBacks) +
                          "; name one as " + LoudspeakerName(speaker) + "=FILE" +
                          OtherName(speaker, sidesAndBacks));
    }
    pairs.push_back(read(speaker, *f));
  }
  std::vector<RawPair> reference;
  std::vector<L> referenceSpeakers;
  // A layout with just one of the fronts is levelled by that one. Both vectors grow together,
  // since Assemble pairs them by index.
  for (std::int32_t c = 0; c < layout.count; ++c) {
    if (layout.channels[c] == L::kFrontLeft || layout.channels[c] == L::kFrontRight) {
      reference.push_back(pairs[static_cast<std::size_t>(c)]);
      referenceSpeakers.push_back(layout.channels[c]);
    }
  }
  // Runs only when no front was found, and stops at the first centre.
  for (std::int32_t c = 0; c < layout.count && reference.empty(); ++c) {
    if (layout.channels[c] == L::kFrontCenter) {
      reference.push_back(pairs[static_cast<std::size_t>(c)]);
      referenceSpeakers.push_back(L::kFrontCenter);
    }
  }
  // With keepLevel an empty reference is allowed, because Assemble then never looks at it.
  if (reference.empty() && !options.keepLevel) {
    throw ResponseError(
        "without a front pair or a centre the level cannot be matched to the "
        "built-in rooms; keep the files' own level");
  }
  return Assemble(pairs, reference, referenceSpeakers, layout, options);
}

}  // namespace earstage
