// earstage-sofa-reader FILE LONGEST_SECONDS AZIMUTH...: reads the SOFA set FILE with libmysofa,
// chooses the measurement nearest to each azimuth (degrees), and writes the report of
// sofa_report.h to its standard output. ReadSofa starts it and reads the report over a pipe, so
// that a damaged file which makes libmysofa crash or hang ends this process, never the caller's.
// Exits 0 once a report is written, the selection's or the error's; 1 when it cannot be written;
// 2 on wrong arguments.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "response_error.h"
#include "sofa_file_selection.h"
#include "sofa_report.h"

namespace {

// The whole of text as a number, in the form ReadSofa writes (std::to_chars, which round-trips).
bool ParseNumber(const char* text, double* value) {
  const char* end = text + std::strlen(text);
  const auto [at, error] = std::from_chars(text, end, *value);
  return error == std::errc() && at == end && at != text;
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string Report(const std::string& path, const std::vector<double>& azimuths,
                   double longestSeconds) {
  try {
    return earstage::SofaReport(earstage::SelectSofaMeasurements(path, azimuths, longestSeconds));
  } catch (const earstage::ResponseError& e) {
    return earstage::SofaErrorReport(e.what());
  } catch (const std::exception& e) {
    // Out of memory, say, on sizes a damaged file gives: still the file's fault.
    return earstage::SofaErrorReport(path + ": " + e.what());
  }
}

}  // namespace

int main(int argc, char** argv) {
  double longestSeconds = 0.0;
  std::vector<double> azimuths(argc > 3 ? static_cast<std::size_t>(argc - 3) : 0);
  bool usable = argc >= 4 && ParseNumber(argv[2], &longestSeconds);
  for (std::size_t k = 0; usable && k < azimuths.size(); ++k) {
    usable = ParseNumber(argv[3 + k], &azimuths[k]);
  }
  if (!usable) {
    std::fprintf(stderr, "usage: %s FILE LONGEST_SECONDS AZIMUTH...\n",
                 argc > 0 ? argv[0] : "earstage-sofa-reader");
    return 2;
  }
  // The output carries the report alone: whatever libmysofa prints goes where errors go.
  const int report = dup(STDOUT_FILENO);
  if (report < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0) return 1;
  if (!WriteAll(report, Report(argv[1], azimuths, longestSeconds))) return 1;
  // Once the report is out, nothing is left to do: libmysofa leaks on some damaged files, and a
  // leak check at exit (in a sanitizer build) must not turn a refused file into a failed reader.
  _exit(0);
}
