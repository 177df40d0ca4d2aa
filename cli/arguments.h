// Command-line parsing for the earstage command, as users of other command-line tools type it:
// long options (--gain 3, --gain=3, or any unambiguous beginning: --norm), short ones alone,
// bundled and with attached values (-q -j 2, -qj2), "--" to end the options, and "-" as a
// positional argument. Also the two kinds of failure a command reports.
#pragma once

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace earstage::cli {

// Bad usage: reported as one line that points to the command's help; exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A job that failed: one line naming the file and the problem; exit status 1.
struct JobError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  std::string name;    // without the leading dashes
  char shortName = 0;  // 0: no short form
  bool takesValue = false;
};

class Arguments {
 public:
  // Throws UsageError for an unknown option (suggesting the nearest name), an ambiguous
  // abbreviation, a missing value, or a value given to a flag.
  Arguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs);

  bool Has(const std::string& name) const { return values_.count(name) != 0; }
  std::string Text(const std::string& name, const std::string& fallback) const;
  // The option's value as an integer in [low, high]; fallback when it is absent.
  std::int64_t Integer(const std::string& name, std::int64_t fallback, std::int64_t low,
                       std::int64_t high) const;
  double Number(const std::string& name, double fallback) const;
  const std::vector<std::string>& Positional() const { return positional_; }

 private:
  std::map<std::string, std::string> values_;
  std::vector<std::string> positional_;
};

// Parses a whole decimal integer in [low, high]; what names it in the UsageError.
std::int64_t ParseInteger(const std::string& text, const std::string& what, std::int64_t low,
                          std::int64_t high);

}  // namespace earstage::cli
