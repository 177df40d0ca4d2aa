// ReaderProcess: a program started to read one file and hand back its report over a pipe.
//
// posix_spawn of a program named by its full path (never looked up on PATH): the caller's process
// image is not copied, so starting one is as safe on a host's worker thread, beside its audio
// threads, as on the command's main thread. The program's output is the pipe, its input and
// error output /dev/null, its signals at their defaults and unblocked, and no other descriptor of
// the caller's reaches it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace earstage {

class ReaderProcess {
 public:
  struct Result {
    std::string output;       // everything the program wrote, whole only if it finished
    bool timedOut = false;    // the limit passed first, and the program was killed
    bool statusKnown = true;  // false when another reaped it first (a host ignoring SIGCHLD)
    int status = 0;           // its wait status, as waitpid gives it
  };

  ReaderProcess() = default;
  ReaderProcess(const ReaderProcess&) = delete;
  ReaderProcess& operator=(const ReaderProcess&) = delete;
  ~ReaderProcess() { Free(); }

  // Starts program with arguments (its argv after argv[0]): 0, or the errno value of what failed
  // (ENOENT for a program that is not there).
  int Start(const std::string& program, const std::vector<std::string>& arguments);

  // The program's output until it ends, waiting at most limit from now for both its output and
  // its exit; past the limit it is killed (SIGKILL) and reaped.
  Result Collect(std::chrono::milliseconds limit);

  // The running program's process id, 0 when there is none: for a path that must end it from
  // outside, as an interrupted command does. Kill sends it SIGKILL; Collect or Free reaps it.
  pid_t Pid() const { return pid_; }
  void Kill();

  // Closes the pipe, and kills and reaps a program still running. Harmless when called twice.
  void Free();

 private:
  pid_t pid_ = 0;
  int output_ = -1;  // the pipe's reading end
};

}  // namespace earstage
