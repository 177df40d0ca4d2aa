/*
 * Turns the text of --responses into either one file or a list of loudspeaker and file pairs, then
 * loads whichever was given and words the result for the console. Parsing only splits and checks
 * the text and opens no file, so a malformed list fails as a UsageError before loading, whose
 * failures become JobError. An empty file name in the choice is what marks the pair form for the
 * later steps.
 */
#include "responses_option.h"

#include <cctype>
#include <cstdio>

#include "arguments.h"
#include "layout.h"
#include "loudspeaker.h"
#include "response_error.h"

namespace earstage::cli {
namespace {

// "FL=a.wav" starts a position's file: up to four letters and '='. Whether they name a
// loudspeaker is checked once the list is split.
bool StartsPosition(const std::string& piece) {
  const std::size_t eq = piece.find('=');
  if (eq == 0 || eq == std::string::npos || eq > 4) return false;
  for (std::size_t i = 0; i < eq; ++i) {
    // isalpha is undefined for negative values, which a plain char can hold for non-ASCII bytes.
    if (!std::isalpha(static_cast<unsigned char>(piece[i]))) return false;
  }
  return true;
}

}  // namespace

ResponseChoice ParseResponseChoice(const Arguments& arguments) {
  ResponseChoice choice;
  choice.keepLevel = arguments.Has("keep-level");
  if (!arguments.Has("responses")) {
    if (choice.keepLevel) throw UsageError("--keep-level applies to --responses only");
    return choice;
  }
  const std::string value = arguments.Text("responses", "");
  if (value.empty()) throw UsageError("--responses needs a FILE or POSITION=FILE,...");
  if (!StartsPosition(value)) {
    choice.file = value;
    return choice;
  }
  // Commas separate the pairs; a comma not followed by a position belongs to a file's name.
  std::size_t start = 0;
  while (start <= value.size()) {
    std::size_t end = value.find(',', start);
    std::string piece = value.substr(start, end == std::string::npos ? end : end - start);
    // Joins pieces back until the next one looks like a position. With "FL=a,b.wav,FR=c.wav",
    // "b.wav" does not, so the piece grows to "FL=a,b.wav" and end moves to the comma before FR. A
    // trailing comma likewise stays in the last file's name.
    while (end != std::string::npos) {
      const std::size_t next = value.find(',', end + 1);
      const std::string after =
          value.substr(end + 1, next == std::string::npos ? next : next - end - 1);
      if (StartsPosition(after)) break;
      piece += "," + after;
      end = next;
    }
    // Always found: the first piece and each later one have passed StartsPosition.
    const std::size_t eq = piece.find('=');
    Loudspeaker speaker{};
    if (!ParseLoudspeakerName(piece.substr(0, eq), &speaker)) {
      throw UsageError("--responses: '" + piece + "' is not POSITION=FILE (positions: " +
                       EveryLoudspeakerName(" ", " ") + ")");
    }
    const std::string path = piece.substr(eq + 1);
    if (path.empty()) throw UsageError("--responses: " + piece + " names no file");
    choice.positions.push_back({speaker, path});
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return choice;
}

ResponseSet LoadResponseChoice(const ResponseChoice& choice, const SpeakerLayout& layout, int rate,
                               int mode) {
  ResponseOptions options;
  options.rate = rate;
  options.mode = mode;
  options.keepLevel = choice.keepLevel;
  try {
    return choice.file.empty() ? LoadPositionFiles(choice.positions, layout, options)
                               : LoadResponseFile(choice.file, layout, options);
  } catch (const ResponseError& e) {
    // Rethrown as JobError, the type this function's callers are promised.
    throw JobError(e.what());
  }
}

std::string DescribeResponses(const ResponseChoice& choice, const ResponseSet& set) {
  std::string line = choice.file.empty() ? std::string("responses") : choice.file;
  line += ":";
  // origins runs parallel to the layout's channels, so it needs at least count entries.
  for (std::int32_t c = 0; c < set.layout.count; ++c) {
    line += std::string(c == 0 ? " " : "; ") + LoudspeakerName(set.layout.channels[c]) + " " +
            set.origins[static_cast<std::size_t>(c)];
  }
  char level[96];
  if (choice.keepLevel) {
    std::snprintf(level, sizeof level, "; %d samples at %d Hz, the file's own level", set.length,
                  set.rate);
  } else {
    // The plus flag prints the sign of a boost too, as in "+2.5 dB".
    std::snprintf(level, sizeof level,
                  "; %d samples at %d Hz, %+.1f dB to match the built-in front pair", set.length,
                  set.rate, set.levelDb);
  }
  return line + level;
}

}  // namespace earstage::cli
