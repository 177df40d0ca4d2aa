// Running the external hosts of the plugin tests: finding a program on PATH, and starting it with
// extra environment variables and its output in a log file, either to completion or in the
// background until the test stops it.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace earstage::plugin_test {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The full path of a program found on PATH, or empty.
std::string FindProgram(const std::string& name);

// The variables that let an external host load a plugin built with sanitizers: the sanitizer
// runtimes preloaded (the host itself is not built with them) and leak checking left to the
// in-process tests, since the host's own allocations are none of ours. Empty in a normal build.
Environment SanitizerHostEnvironment();

// Text of a file, or empty.
std::string ReadText(const std::string& path);

class HostProcess {
 public:
  // Starts argv[0] (a path) with the environment of this process plus `extra`; stdout and stderr
  // go to logPath. Started() is false if it could not be started.
  HostProcess(const std::vector<std::string>& argv, const Environment& extra,
              const std::string& logPath);
  // Stops the process if it still runs (SIGTERM, then SIGKILL after a grace period).
  ~HostProcess();
  HostProcess(const HostProcess&) = delete;
  HostProcess& operator=(const HostProcess&) = delete;

  bool Started() const { return pid_ > 0; }
  // Waits up to timeoutSeconds for the process to end; its exit status (0 to 255), 128 + the
  // signal that ended it, or -1 on time-out (the process keeps running).
  int Wait(double timeoutSeconds);
  // Sends the signal and waits for the end as Wait does.
  int Stop(int signal, double timeoutSeconds);
  bool Running();

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

// Runs a program to completion (at most timeoutSeconds); its status as HostProcess::Wait gives
// it, or -2 if it could not be started.
int RunProgram(const std::vector<std::string>& argv, const Environment& extra,
               const std::string& logPath, double timeoutSeconds);

}  // namespace earstage::plugin_test
