/*
 * Turns a list of argument strings into a map of option values and a list of positional arguments,
 * and converts those values to text or numbers on request. The constructor walks the list once,
 * resolves each option against the caller's specs and stores it under its full long name,
 * whichever spelling was typed. The lookups read that map later, so a number is checked when it is
 * asked for and not while parsing. Bad input in either step leaves as a UsageError.
 */
#include "arguments.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace earstage::cli {

namespace {

// Edits (insertions, deletions, substitutions) that turn a into b.
std::size_t EditDistance(const std::string& a, const std::string& b) {
  // A single row of the edit table is kept: before pass i, row[j] is the distance from the first i
  // - 1 letters of a to the first j letters of b, and diagonal saves the value just overwritten.
  // For "rat" against "rate" the last row is 3, 2, 1, 0, 1, so the result is 1.
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The long option name stands for: itself, or the one option it begins. Throws UsageError for an
// ambiguous beginning, and for an unknown name with the nearest names as a suggestion.
const OptionSpec& LongOption(const std::string& name, const std::vector<OptionSpec>& specs) {
  std::vector<const OptionSpec*> begun;
  for (const OptionSpec& s : specs) {
    // An exact name wins at once, even when it also begins a longer option.
    if (s.name == name) return s;
    if (!name.empty() && s.name.compare(0, name.size(), name) == 0) begun.push_back(&s);
  }
  if (begun.size() == 1) return *begun.front();
  if (begun.size() > 1) {
    std::string names;
    for (const OptionSpec* s : begun) names += (names.empty() ? "--" : ", --") + s->name;
    throw UsageError("option --" + name + " is ambiguous: " + names);
  }
  const OptionSpec* nearest = nullptr;
  // A suggestion may be at most max(2, length / 3) edits away; the + 1 goes with the strict
  // comparison below. A 9-letter name allows 3 edits, a 4-letter name 2. On a tie the earlier spec
  // stays.
  std::size_t best = std::max<std::size_t>(2, name.size() / 3) + 1;
  for (const OptionSpec& s : specs) {
    const std::size_t distance = EditDistance(name, s.name);
    if (distance < best) {
      best = distance;
      nearest = &s;
    }
  }
  throw UsageError("unknown option --" + name +
                   (nearest != nullptr ? "; did you mean --" + nearest->name + "?" : ""));
}

}  // namespace

Arguments::Arguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-" alone (standard input or output) and negative numbers ("check 48000 2 -1") are
    // positional too.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-' ||
        std::isdigit(static_cast<unsigned char>(arg[1]))) {
      positional_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // The value of an option that takes one: what follows "=" or the short letter, else the
    // next argument.
    auto take = [&](const OptionSpec& option, bool attached, const std::string& value) {
      if (!option.takesValue) {
        if (attached) throw UsageError("option --" + option.name + " takes no value");
        values_[option.name] = "";
        return;
      }
      if (attached) {
        values_[option.name] = value;
      } else if (i + 1 < args.size()) {
        // Advances the constructor's own loop index, so the value is not read again as an
        // argument. It is taken as it stands, even with a leading dash.
        values_[option.name] = args[++i];
      } else {
        throw UsageError("option --" + option.name + " needs a value");
      }
    };
    if (arg[1] == '-') {
      std::string name = arg.substr(2);
      const auto eq = name.find('=');
      // Kept apart from the value's text, so that "--name=" stores an empty value instead of
      // taking the next argument.
      const bool attached = eq != std::string::npos;
      const std::string value = attached ? name.substr(eq + 1) : "";
      if (attached) name.resize(eq);
      take(LongOption(name, specs), attached, value);
      continue;
    }
    // Short options, bundled ("-qj2" is -q -j 2): each letter a flag until one takes a value,
    // which is the rest of the argument when there is a rest.
    for (std::size_t k = 1; k < arg.size(); ++k) {
      const OptionSpec* option = nullptr;
      for (const OptionSpec& s : specs) {
        if (s.shortName != 0 && s.shortName == arg[k]) option = &s;
      }
      if (option == nullptr) {
        throw UsageError("unknown option -" + std::string(1, arg[k]) +
                         (arg.size() > 2 ? " (in " + arg + ")" : ""));
      }
      if (option->takesValue) {
        const std::string rest = arg.substr(k + 1);
        take(*option, !rest.empty(), rest);
        break;
      }
      take(*option, false, "");
    }
  }
}

std::string Arguments::Text(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

std::int64_t Arguments::Integer(const std::string& name, std::int64_t fallback, std::int64_t low,
                                std::int64_t high) const {
  auto it = values_.find(name);
  // The fallback is returned without a range check, so a caller can pass one outside [low, high]
  // to recognise an absent option.
  return it == values_.end() ? fallback : ParseInteger(it->second, "--" + name, low, high);
}

double Arguments::Number(const std::string& name, double fallback) const {
  auto it = values_.find(name);
  if (it == values_.end()) return fallback;
  const char* text = it->second.c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
  // strtod stops at the end of an empty text too, so that needs its own test; isfinite rejects
  // "inf" and "nan", which strtod accepts.
  if (it->second.empty() || *end != '\0' || errno != 0 || !std::isfinite(value)) {
    throw UsageError("--" + name + " needs a number, not '" + it->second + "'");
  }
  return value;
}

std::int64_t ParseInteger(const std::string& text, const std::string& what, std::int64_t low,
                          std::int64_t high) {
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  // A number too large for long long sets errno and is reported here, not as a range error.
  if (text.empty() || *end != '\0' || errno != 0) {
    throw UsageError(what + " needs a whole number, not '" + text + "'");
  }
  if (value < low || value > high) {
    throw UsageError(what + " must be between " + std::to_string(low) + " and " +
                     std::to_string(high) + ", not " + text);
  }
  return value;
}

}  // namespace earstage::cli
