// A stand-in for earstage-sofa-reader, started by the tests in its place: the first word of the
// file it is given says how it misbehaves.
//   stall    writes its process id to FILE.pid and never ends
//   closes   closes its output, then never ends
//   crash    dies of SIGSEGV
//   fail     exits 3
//   silent   exits 0 having written nothing
//   short    writes the start of a selection's report and exits 0
//   self     reports, as an error, its own program file, its arguments, and the descriptors above
//            the standard three it holds: "EXE|ARG|ARG...|fds N"
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void Write(const std::string& data) {
  for (std::size_t done = 0; done < data.size();) {
    const ssize_t n = write(STDOUT_FILENO, data.data() + done, data.size() - done);
    if (n <= 0) std::exit(1);
    done += static_cast<std::size_t>(n);
  }
}

int DescriptorsAboveStandard() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] != '.' && fd > STDERR_FILENO && fd != dirfd(dir)) ++count;
  }
  closedir(dir);
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::string behaviour;
  std::ifstream(argv[1]) >> behaviour;
  if (behaviour == "stall" || behaviour == "closes") {
    std::ofstream(std::string(argv[1]) + ".pid") << getpid() << '\n';
    if (behaviour == "closes") close(STDOUT_FILENO);
    for (;;) pause();
  }
  if (behaviour == "crash") {
    signal(SIGSEGV, SIG_DFL);  // past a sanitizer's handler, which would exit instead
    raise(SIGSEGV);
  }
  if (behaviour == "fail") return 3;
  if (behaviour == "short") {
    Write(std::string("\0\x80\xbb", 3));  // the selection's tag, then half of its rate
    return 0;
  }
  if (behaviour == "self") {
    char exe[PATH_MAX] = {};
    if (readlink("/proc/self/exe", exe, sizeof exe - 1) < 0) return 1;
    std::string text = "\x01";
    text += exe;
    for (int k = 1; k < argc; ++k) text += std::string("|") + argv[k];
    text += "|fds " + std::to_string(DescriptorsAboveStandard());
    Write(text);
    return 0;
  }
  return 0;  // silent
}
