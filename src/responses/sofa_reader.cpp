#include "sofa_reader.h"

#include <dlfcn.h>
#include <link.h>
#include <string.h>  // strsignal
#include <sys/wait.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "reader_process.h"
#include "response_error.h"
#include "sofa_report.h"

namespace earstage {
namespace {

// Longer than any real file takes, short enough that a reader stuck in a loop is not waited for
// indefinitely.
constexpr std::chrono::seconds kReaderLimit{60};

// The real path of the module this code is linked into: the command, a plugin, a test program.
std::string ThisModule() {
  static const char kHere = 0;
  Dl_info info{};
  link_map* map = nullptr;
  if (dladdr1(&kHere, &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) == 0 ||
      map == nullptr) {
    return {};
  }
  // The main program's entry has no name of its own.
  const char* file = map->l_name[0] != '\0' ? map->l_name : "/proc/self/exe";
  char resolved[PATH_MAX];
  return realpath(file, resolved) != nullptr ? resolved : std::string();
}

// A number as the reader parses it back: the shortest text that round-trips.
std::string Number(double value) {
  char text[32];
  const auto [end, error] = std::to_chars(text, text + sizeof text, value);
  return error == std::errc() ? std::string(text, end) : std::string("nan");
}

}  // namespace

// Where the reader is, chosen at configure time: the installed program at its configured place
// (CMAKE_INSTALL_LIBEXECDIR/earstage), and for modules that run from the build tree (the command,
// the plugins, the tests there) the build's own copy, so that a build reads files before it is
// installed and never with another build's reader. Never through PATH, and never beside the
// module: a plugin bundle copied elsewhere still starts the installed reader, as the installed
// programs take their libraries from the configured folders, not from beside themselves. An
// install under another prefix than the configured one reads no SOFA files until configured so.
SofaReaderProgram DefaultSofaReader() {
  static const std::string kBuildTree = EARSTAGE_BUILD_TREE "/";
  const std::string module = ThisModule();
  const bool built = module.compare(0, kBuildTree.size(), kBuildTree) == 0;
  return {built ? EARSTAGE_SOFA_READER_BUILT : EARSTAGE_SOFA_READER_INSTALLED, kReaderLimit};
}

// Tests for the HDF5 signature at the start of the file, so other HDF5 files match too; one that
// is missing or under 8 bytes gives false.
bool LooksLikeSofa(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char head[8] = {};
  file.read(head, sizeof head);
  return file.gcount() == 8 && std::memcmp(head, "\x89HDF\r\n\x1a\n", 8) == 0;
}

SofaSelection ReadSofa(const SofaReaderProgram& reader, const std::string& path,
                       const std::vector<double>& azimuths, double longestSeconds) {
  {
    std::ifstream probe(path, std::ios::binary);
    if (!probe) throw ResponseError(path + ": cannot be opened: " + std::strerror(errno));
    if (probe.peek() == std::ifstream::traits_type::eof()) throw ResponseError(path + ": empty");
  }
  std::vector<std::string> arguments{path, Number(longestSeconds)};
  for (double azimuth : azimuths) arguments.push_back(Number(azimuth));
  ReaderProcess process;
  if (const int error = process.Start(reader.path, arguments); error != 0) {
    throw ResponseError(path + ": cannot start the SOFA reader " + reader.path + ": " +
                        std::strerror(error));
  }
  const ReaderProcess::Result result = process.Collect(reader.limit);
  if (result.timedOut) {
    throw ResponseError(path + ": damaged SOFA file: the reader did not finish within " +
                        std::to_string(reader.limit.count()) + " s");
  }
  // A status another took (a host that ignores SIGCHLD) leaves the report to tell.
  const int status = result.status;
  if (result.statusKnown && WIFSIGNALED(status)) {
    throw ResponseError(path + ": damaged SOFA file: the reader stopped on signal " +
                        std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
                        ")");
  }
  if ((result.statusKnown && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) ||
      result.output.empty()) {
    throw ResponseError(path + ": damaged SOFA file: the reader failed");
  }
  return ReadSofaReport(result.output, path, azimuths.size(), longestSeconds);
}

}  // namespace earstage
