#include "reader_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

extern char** environ;

namespace earstage {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds Left(Clock::time_point deadline) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
}

// The file actions and attributes of one start, destroyed with the object.
class SpawnSettings {
 public:
  // output becomes the program's standard output.
  explicit SpawnSettings(int output) {
    if ((error_ = posix_spawn_file_actions_init(&actions_)) != 0) return;
    haveActions_ = true;
    if ((error_ = posix_spawnattr_init(&attributes_)) != 0) return;
    haveAttributes_ = true;
    // The duplicate first: output may be 0 or 2 in a process that closed its own standard streams.
    if ((error_ = posix_spawn_file_actions_adddup2(&actions_, output, STDOUT_FILENO)) != 0 ||
        (error_ = posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY,
                                                   0)) != 0 ||
        (error_ = posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, "/dev/null", O_WRONLY,
                                                   0)) != 0) {
      return;
    }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // A host's own descriptors without close-on-exec (an audio device, another program's pipe)
    // stay with the host.
    if ((error_ = posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1)) != 0) {
      return;
    }
#endif
    // A host's thread may block or ignore signals; the program starts with none of that, so that
    // a crash there ends it and is seen as one.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    if ((error_ = posix_spawnattr_setsigmask(&attributes_, &none)) != 0 ||
        (error_ = posix_spawnattr_setsigdefault(&attributes_, &all)) != 0 ||
        (error_ = posix_spawnattr_setflags(&attributes_,
                                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF)) != 0) {
      return;
    }
  }
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
  ~SpawnSettings() {
    if (haveAttributes_) posix_spawnattr_destroy(&attributes_);
    if (haveActions_) posix_spawn_file_actions_destroy(&actions_);
  }

  int Error() const { return error_; }
  const posix_spawn_file_actions_t* Actions() const { return &actions_; }
  const posix_spawnattr_t* Attributes() const { return &attributes_; }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  bool haveActions_ = false;
  bool haveAttributes_ = false;
  int error_ = 0;
};

}  // namespace

int ReaderProcess::Start(const std::string& program, const std::vector<std::string>& arguments) {
  Free();
  // argv points into program and arguments, which outlive the start.
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  // Close-on-exec, so that no other program started meanwhile (on another thread of a host)
  // holds the writing end open; the start's duplicate onto the output clears it there alone.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  int error = 0;
  {
    const SpawnSettings settings(fds[1]);
    error = settings.Error();
    pid_t pid = 0;
    if (error == 0) {
      error = posix_spawn(&pid, program.c_str(), settings.Actions(), settings.Attributes(),
                          argv.data(), environ);
    }
    if (error == 0) pid_ = pid;
  }
  close(fds[1]);
  if (error != 0) {
    close(fds[0]);
    return error;
  }
  output_ = fds[0];
  return 0;
}

ReaderProcess::Result ReaderProcess::Collect(std::chrono::milliseconds limit) {
  const Clock::time_point deadline = Clock::now() + limit;
  Result result;
  // The output until the program closes it. A poll or read interrupted by a signal is tried
  // again; only the deadline ends the wait early.
  char chunk[65536];
  bool closed = output_ < 0;
  while (!closed && !result.timedOut) {
    const std::chrono::milliseconds left = Left(deadline);
    if (left.count() <= 0) {
      result.timedOut = true;
      break;
    }
    pollfd waiting{output_, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(output_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      closed = true;
    } else {
      result.output.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Its exit, within the same limit: a program may close its output and still not end. Polled,
  // in steps that grow to 10 ms, since a child's exit cannot be waited for with a time limit.
  auto pause = std::chrono::microseconds(100);
  while (pid_ != 0 && !result.timedOut) {
    int status = 0;
    const pid_t ended = waitpid(pid_, &status, WNOHANG);
    if (ended == pid_) {
      pid_ = 0;
      result.status = status;
    } else if (ended < 0 && errno != EINTR) {
      // No longer ours to wait for: the output alone tells how it went.
      pid_ = 0;
      result.statusKnown = false;
    } else if (Left(deadline).count() <= 0) {
      result.timedOut = true;
    } else {
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
  }
  Free();
  return result;
}

void ReaderProcess::Kill() {
  if (pid_ != 0) kill(pid_, SIGKILL);
}

void ReaderProcess::Free() {
  if (output_ >= 0) {
    close(output_);
    output_ = -1;
  }
  if (pid_ != 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = 0;
  }
}

}  // namespace earstage
