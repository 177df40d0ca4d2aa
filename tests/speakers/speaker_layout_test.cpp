/*
 * Pins down how loudspeaker names and layouts behave, by comparing lookups with tables of expected
 * results written out here. Names are taken from the enum to text and back, then layouts are found
 * by channel count or by name, and their channels, playability and mix of sides and backs are
 * compared. Lookups report success as a bool and write through a pointer, so the tests also check
 * what a failed lookup leaves behind. Fatal assertions guard the lookups whose result is read
 * afterwards.
 */
#include "speaker_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace earstage {
namespace {

using L = Loudspeaker;

// Copies the first `count` channels so that gtest can compare and print them as a vector; the
// count must not be negative or exceed the array.
std::vector<L> Channels(const SpeakerLayout& layout) {
  return std::vector<L>(layout.channels, layout.channels + layout.count);
}

// Every printed name parses back to its loudspeaker in any case, the aliases to theirs, and
// nothing else parses.
TEST(LoudspeakerNames, PrintedNamesAndAliasesRoundTripInAnyCase) {
  std::vector<std::string> printed;
  for (const L speaker : kEveryLoudspeaker) {
    const std::string name = LoudspeakerName(speaker);
    printed.push_back(name);
    std::string lower;
    // This shift is right for capital letters only ('F' becomes 'f'), which holds while the
    // printed names contain nothing else.
    for (char c : name) lower += static_cast<char>(c - 'A' + 'a');
    for (const std::string& typed : {name, lower}) {
      // Starts from a loudspeaker other than the expected one, so a parser that returns true
      // without writing its result fails.
      L parsed = speaker == L::kFrontLeft ? L::kSideRight : L::kFrontLeft;
      ASSERT_TRUE(ParseLoudspeakerName(typed, &parsed)) << typed;
      EXPECT_EQ(parsed, speaker) << typed;
    }
  }
  // Also fixes the order of kEveryLoudspeaker: backs come before sides.
  EXPECT_EQ(printed, (std::vector<std::string>{"FL", "FR", "FC", "LFE", "BL", "BR", "SL", "SR"}));
  const struct {
    const char* alias;
    L speaker;
  } aliases[] = {{"RL", L::kBackLeft},
                 {"rr", L::kBackRight},
                 {"C", L::kFrontCenter},
                 {"Lfe", L::kLowFrequency},
                 {"sL", L::kSideLeft}};
  for (const auto& a : aliases) {
    L parsed = L::kFrontRight;
    ASSERT_TRUE(ParseLoudspeakerName(a.alias, &parsed)) << a.alias;
    EXPECT_EQ(parsed, a.speaker) << a.alias;
  }
  // Near misses: a prefix ("F"), a longer word ("FLX") and a trailing space ("FL ") must all fail
  // and leave the output as it was.
  for (const char* unknown : {"", "F", "FLX", "BC", "L", "R", "RC", "LF", "FL "}) {
    L parsed = L::kSideRight;
    EXPECT_FALSE(ParseLoudspeakerName(unknown, &parsed)) << '"' << unknown << '"';
    EXPECT_EQ(parsed, L::kSideRight) << unknown;
  }
  EXPECT_STREQ(LoudspeakerName(static_cast<L>(8)), "?");
}

// The conventional order of every count, and every named layout, in any case; all playable.
TEST(SpeakerLayouts, ConventionalAndNamedLayoutsHaveTheirCountsAndOrders) {
  // Indexed by channel count; entries 0 and 7 are empty fillers that the loop skips, since those
  // counts have no conventional layout.
  const std::vector<L> conventional[9] = {
      {},
      {L::kFrontCenter},
      {L::kFrontLeft, L::kFrontRight},
      {L::kFrontLeft, L::kFrontRight, L::kFrontCenter},
      {L::kFrontLeft, L::kFrontRight, L::kBackLeft, L::kBackRight},
      {L::kFrontLeft, L::kFrontRight, L::kFrontCenter, L::kBackLeft, L::kBackRight},
      {L::kFrontLeft, L::kFrontRight, L::kFrontCenter, L::kLowFrequency, L::kBackLeft,
       L::kBackRight},
      {},
      {L::kFrontLeft, L::kFrontRight, L::kFrontCenter, L::kLowFrequency, L::kBackLeft,
       L::kBackRight, L::kSideLeft, L::kSideRight},
  };
  // Runs one past both ends, so -1, 0 and 9 are refused as well as 7.
  for (std::int32_t count = -1; count <= 9; ++count) {
    SpeakerLayout layout;
    const bool known = count >= 1 && count <= 8 && count != 7;
    ASSERT_EQ(ConventionalLayout(count, &layout), known) << count;
    if (!known) continue;
    EXPECT_EQ(Channels(layout), conventional[count]) << count;
    EXPECT_TRUE(IsPlayableLayout(layout)) << count;
  }
  // Two channels are a known count, so the null output alone causes the refusal.
  EXPECT_FALSE(ConventionalLayout(2, nullptr));

  const struct {
    const char* typed;
    std::vector<L> channels;
    bool sidesAndBacks;
  } named[] = {
      {"2.1", {L::kFrontLeft, L::kFrontRight, L::kLowFrequency}, false},
      {"3.0", {L::kFrontLeft, L::kFrontRight, L::kFrontCenter}, false},
      {"QUAD", {L::kFrontLeft, L::kFrontRight, L::kBackLeft, L::kBackRight}, false},
      {"5.0", {L::kFrontLeft, L::kFrontRight, L::kFrontCenter, L::kBackLeft, L::kBackRight}, false},
      {"5.1", conventional[6], false},
      {"5.1-Side",
       {L::kFrontLeft, L::kFrontRight, L::kFrontCenter, L::kLowFrequency, L::kSideLeft,
        L::kSideRight},
       false},
      {"7.1", conventional[8], true},
  };
  // A layout added to kNamedLayouts fails here until it gets a row above.
  ASSERT_EQ(std::size(named), std::size(kNamedLayouts));
  for (const auto& n : named) {
    SpeakerLayout layout;
    ASSERT_TRUE(FindNamedLayout(n.typed, &layout)) << n.typed;
    EXPECT_EQ(Channels(layout), n.channels) << n.typed;
    EXPECT_TRUE(IsPlayableLayout(layout)) << n.typed;
    EXPECT_EQ(HasSidesAndBacks(layout), n.sidesAndBacks) << n.typed;
  }
  // Shared by all the failing lookups, so a write to the count by any of them that is not undone
  // shows in the check after the loop.
  SpeakerLayout untouched;
  for (const char* unknown : {"", "7.0", "5", "quad ", "FL,FR"}) {
    EXPECT_FALSE(FindNamedLayout(unknown, &untouched)) << unknown;
  }
  EXPECT_EQ(untouched.count, 0);
}

TEST(SpeakerLayouts, PlayableLayoutsNameEachLoudspeakerOnce) {
  const struct {
    std::vector<L> channels;
    bool playable;
    bool sidesAndBacks;
  } cases[] = {
      {{L::kBackLeft}, true, false},
      {{L::kBackLeft, L::kSideRight}, true, true},  // one back and one side are both
      {{L::kSideLeft, L::kSideRight}, true, false},
      {{L::kFrontLeft, L::kFrontLeft}, false, false},
      {{}, false, false},
      {{L::kFrontLeft, static_cast<L>(8)}, false, false},
      {{L::kFrontLeft, static_cast<L>(-1)}, false, false},
  };
  for (const auto& c : cases) {
    SpeakerLayout layout;
    layout.count = static_cast<std::int32_t>(c.channels.size());
    for (std::size_t k = 0; k < c.channels.size(); ++k) layout.channels[k] = c.channels[k];
    EXPECT_EQ(IsPlayableLayout(layout), c.playable) << layout.count;
    // Asked of unplayable layouts too: duplicates, an empty layout and out-of-range values must
    // all give false.
    EXPECT_EQ(HasSidesAndBacks(layout), c.sidesAndBacks) << layout.count;
  }
  // Only the count is set, one above the maximum, and the layout must be refused.
  SpeakerLayout nine;
  nine.count = kMaxLoudspeakers + 1;
  EXPECT_FALSE(IsPlayableLayout(nine));
}

}  // namespace
}  // namespace earstage
