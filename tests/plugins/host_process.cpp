/*
 * Starts a child program with posix_spawn and follows it by polling. The constructor builds the
 * child's environment and file descriptors and records a pid only on success. Running() is the one
 * place that reaps the child and stores its status, and Wait(), Stop() and the destructor all go
 * through it.
 */
#include "host_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace earstage::plugin_test {

std::string FindProgram(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry means the current directory: "/a::/b" tries /a, then ".", then /b.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return std::string();
}

Environment SanitizerHostEnvironment() {
#ifdef EARSTAGE_SANITIZER_RUNTIMES
  return {{"LD_PRELOAD", EARSTAGE_SANITIZER_RUNTIMES},
          {"ASAN_OPTIONS", "detect_leaks=0:halt_on_error=1"},
          {"UBSAN_OPTIONS", "halt_on_error=1:print_stacktrace=1"}};
#else
  return {};
#endif
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

HostProcess::HostProcess(const std::vector<std::string>& argv, const Environment& extra,
                         const std::string& logPath) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    for (const auto& [name, value] : extra) {
      // The comparison takes in the "=", so an extra PATH replaces "PATH=..." but leaves
      // "PATHS=..." alone.
      replaced = replaced || entry.compare(0, name.size() + 1, name + "=") == 0;
    }
    if (!replaced) {
      env.push_back(entry);
    }
  }
  for (const auto& [name, value] : extra) {
    env.push_back(name + "=" + value);
  }
  // These pointers go into the strings of env, which must not grow or change from here until the
  // spawn.
  std::vector<char*> envp;
  for (std::string& e : env) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) {
    argp.push_back(a.data());
  }
  argp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Comes after the open of stdout, so that stderr copies the log's descriptor and not the
  // inherited stdout.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  if (posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data()) == 0) {
    pid_ = pid;
  }
  posix_spawn_file_actions_destroy(&actions);
}

HostProcess::~HostProcess() {
  if (Running()) {
    if (Stop(SIGTERM, 5.0) == -1) {
      Stop(SIGKILL, 5.0);
    }
  }
}

bool HostProcess::Running() {
  // Once reaped, the pid may be reused by the system, so a stored status ends all further waiting
  // on it.
  if (pid_ <= 0 || status_ != -1) {
    return false;
  }
  int status = 0;
  const pid_t done = waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    // An exit code of 3 gives 3; an end by SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return done == 0;
}

int HostProcess::Wait(double timeoutSeconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  // The state is polled before the deadline, so even a zero timeout notices a child that has
  // already ended.
  while (Running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

int HostProcess::Stop(int signal, double timeoutSeconds) {
  // A child not yet reaped still owns its pid, so the signal cannot reach another process.
  if (Running()) {
    kill(pid_, signal);
  }
  return Wait(timeoutSeconds);
}

int RunProgram(const std::vector<std::string>& argv, const Environment& extra,
               const std::string& logPath, double timeoutSeconds) {
  HostProcess process(argv, extra, logPath);
  if (!process.Started()) {
    return -2;
  }
  // On a time-out this gives -1, and the destructor then stops the program before the caller goes
  // on.
  return process.Wait(timeoutSeconds);
}

}  // namespace earstage::plugin_test
