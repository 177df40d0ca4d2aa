/*
 * Writes whole message lines to standard error around a bar kept on the last line. Progress stores
 * the text it drew in bar_; Print uses its length to wipe it before a message and its text to
 * redraw it afterwards. mutex_ guards bar_ and ended_, and a method that holds it calls no other
 * method here, since the mutex is not recursive.
 */
#include "console.h"

#include <cstdio>

namespace earstage::cli {

void Console::Note(const std::string& line) {
  if (!quiet_) Print(line);
}

void Console::Warning(const std::string& line) { Print("warning: " + line); }

void Console::Error(const std::string& line) { Print(line); }

void Console::Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The bar is wiped before the message and drawn again under it.
  if (!bar_.empty()) std::fprintf(stderr, "\r%*s\r", static_cast<int>(bar_.size()), "");
  std::fprintf(stderr, "earstage: %s\n", line.c_str());
  if (!bar_.empty()) std::fputs(bar_.c_str(), stderr);
  std::fflush(stderr);
}

void Console::FinalNote(const std::string& line) {
  EndProgress();
  Note(line);
}

void Console::Progress(double fraction, const std::string& label) {
  if (!progressBar_ || quiet_) return;
  constexpr int kWidth = 30;
  fraction = fraction < 0.0 ? 0.0 : fraction > 1.0 ? 1.0 : fraction;
  // Adding 0.5 rounds to the nearest cell, while the percentage below truncates: 0.995 fills all
  // 30 cells but reads 99%.
  const int filled = static_cast<int>(fraction * kWidth + 0.5);
  // Appended piece by piece: GCC 12 at -O3 warns falsely on "literal" + std::string&&.
  std::string bar(1, '[');
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kWidth - filled), '-');
  bar += "] ";
  bar += std::to_string(static_cast<int>(fraction * 100.0));
  bar += "% ";
  bar += label;
  std::lock_guard<std::mutex> lock(mutex_);
  if (ended_) return;
  const int wipe = bar_.size() > bar.size() ? static_cast<int>(bar_.size() - bar.size()) : 0;
  std::fprintf(stderr, "\r%s%*s", bar.c_str(), wipe, "");
  // The padding leaves the cursor beyond the bar, so the bar is drawn again to end there.
  if (wipe > 0) std::fprintf(stderr, "\r%s", bar.c_str());
  std::fflush(stderr);
  bar_ = bar;
}

void Console::EndProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  if (bar_.empty()) return;
  std::fprintf(stderr, "\r%*s\r", static_cast<int>(bar_.size()), "");
  std::fflush(stderr);
  bar_.clear();
}

}  // namespace earstage::cli
