#include "arguments.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace earstage::cli {

Arguments::Arguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs) {
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-" alone and negative numbers ("check 48000 2 -1") are positional too.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-' ||
        std::isdigit(static_cast<unsigned char>(arg[1]))) {
      positional_.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name;
    std::string value;
    bool hasValue = false;
    const OptionSpec* option = nullptr;
    if (arg[1] == '-') {
      name = arg.substr(2);
      if (auto eq = name.find('='); eq != std::string::npos) {
        value = name.substr(eq + 1);
        name = name.substr(0, eq);
        hasValue = true;
      }
      for (const OptionSpec& s : specs) {
        if (s.name == name) option = &s;
      }
    } else if (arg.size() == 2) {
      for (const OptionSpec& s : specs) {
        if (s.shortName != 0 && s.shortName == arg[1]) option = &s;
      }
    }
    if (option == nullptr) {
      throw UsageError("unknown option " + arg);
    }
    if (option->takesValue && !hasValue) {
      if (i + 1 >= args.size()) {
        throw UsageError("option --" + option->name + " needs a value");
      }
      value = args[++i];
    } else if (!option->takesValue && hasValue) {
      throw UsageError("option --" + option->name + " takes no value");
    }
    values_[option->name] = value;
  }
}

std::string Arguments::Text(const std::string& name, const std::string& fallback) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : it->second;
}

std::int64_t Arguments::Integer(const std::string& name, std::int64_t fallback, std::int64_t low,
                                std::int64_t high) const {
  auto it = values_.find(name);
  return it == values_.end() ? fallback : ParseInteger(it->second, "--" + name, low, high);
}

double Arguments::Number(const std::string& name, double fallback) const {
  auto it = values_.find(name);
  if (it == values_.end()) return fallback;
  const char* text = it->second.c_str();
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text, &end);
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
