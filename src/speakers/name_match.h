// How the speakers layer compares a name a listener typed with a name of its tables.
#pragma once

#include <string_view>

namespace earstage::detail {

// True when typed is known in any case (ASCII letters only: every name of the tables is ASCII).
constexpr bool SameName(std::string_view typed, std::string_view known) noexcept {
  if (typed.size() != known.size()) {
    return false;
  }
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  for (std::size_t i = 0; i < typed.size(); ++i) {
    if (upper(typed[i]) != upper(known[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace earstage::detail
