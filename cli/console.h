// The command's messages on standard error: notes (silenced by --quiet), warnings and errors
// (always shown), and a progress bar redrawn in place when standard error is a terminal. Safe to
// use from several jobs at once.
#pragma once

#include <mutex>
#include <string>

namespace earstage::cli {

class Console {
 public:
  Console(bool quiet, bool progressBar) : quiet_(quiet), progressBar_(progressBar) {}

  void Note(const std::string& line);
  void Warning(const std::string& line);
  void Error(const std::string& line);
  // fraction 0..1; label says what is running. Drawn only when a bar is wanted, and not after
  // EndProgress.
  void Progress(double fraction, const std::string& label);
  void EndProgress();
  // A note that ends the work the bar shows: the bar is wiped for good before it.
  void FinalNote(const std::string& line);

 private:
  void Print(const std::string& line);

  std::mutex mutex_;
  bool quiet_;
  bool progressBar_;
  std::string bar_;  // the bar currently on screen, empty when none
  bool ended_ = false;
};

}  // namespace earstage::cli
