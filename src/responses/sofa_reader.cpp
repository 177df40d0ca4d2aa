/*
 * Finds the measurement nearest to each requested azimuth in a SOFA file, running libmysofa in a
 * forked child so that a crash or endless loop on a damaged file ends the child and not the
 * caller. In the child, Select reads and picks, Serialise turns the result or the error text into
 * bytes, and WriteAll sends them down a pipe. The parent gathers the bytes until a deadline, reaps
 * the child and rebuilds the selection with Deserialise. Serialise and Deserialise must agree on
 * field order and widths, since the report is raw bytes without names.
 */
#include "sofa_reader.h"

#include <fcntl.h>
#include <mysofa.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

#include "response_error.h"

namespace earstage {
namespace {

// Longer than any real file takes, short enough that a reader stuck in a loop is not waited for
// indefinitely.
constexpr int kReaderSeconds = 60;
constexpr double kPi = 3.14159265358979323846;

// Select puts the path and a colon in front, so the texts read on from a file name.
std::string MysofaErrorText(int error) {
  switch (error) {
    case MYSOFA_INVALID_FORMAT:
      return "not a SOFA file (no valid HDF5 structure)";
    case MYSOFA_UNSUPPORTED_FORMAT:
      return "a SOFA variant libmysofa does not read";
    case MYSOFA_NO_MEMORY:
      return "out of memory while reading it";
    case MYSOFA_READ_ERROR:
      return "cannot be read";
    case MYSOFA_INVALID_ATTRIBUTES:
      return "invalid SOFA attributes";
    case MYSOFA_INVALID_DIMENSIONS:
    case MYSOFA_INVALID_DIMENSION_LIST:
      return "invalid SOFA dimensions";
    default:
      return "unreadable SOFA data (libmysofa error " + std::to_string(error) + ")";
  }
}

// Null means the attribute is absent, "" that it is present without a value: Select accepts
// missing Units but refuses empty ones.
const char* Attribute(const MYSOFA_ATTRIBUTE* attribute, const char* name) {
  for (; attribute != nullptr; attribute = attribute->next) {
    if (attribute->name != nullptr && std::strcmp(attribute->name, name) == 0) {
      return attribute->value != nullptr ? attribute->value : "";
    }
  }
  return nullptr;
}

// An array without a Type attribute is taken as Cartesian.
bool Spherical(const MYSOFA_ARRAY& array) {
  const char* type = Attribute(array.attributes, "Type");
  return type != nullptr && std::strcmp(type, "spherical") == 0;
}

struct Vector {
  double x, y, z;
};

// A position as x front, y left, z up: spherical ones are azimuth and elevation in degrees and a
// radius, as SOFA writes them.
Vector Cartesian(const float* p, bool spherical) {
  if (!spherical) return {p[0], p[1], p[2]};
  // Azimuth 90, elevation 0, radius 2 gives (0, 2, 0): two units to the left.
  const double a = p[0] * kPi / 180.0;
  const double e = p[1] * kPi / 180.0;
  const double r = p[2];
  return {r * std::cos(e) * std::cos(a), r * std::cos(e) * std::sin(a), r * std::sin(e)};
}

// Everything the parent needs, read in the child; throws ResponseError.
SofaSelection Select(const std::string& path, const std::vector<double>& azimuths,
                     double longestSeconds) {
  int error = 0;
  // Owned from the start, so the throws below release it too.
  std::unique_ptr<MYSOFA_HRTF, void (*)(MYSOFA_HRTF*)> hrtf(mysofa_load(path.c_str(), &error),
                                                            mysofa_free);
  if (!hrtf || error != MYSOFA_OK) throw ResponseError(path + ": " + MysofaErrorText(error));
  const MYSOFA_HRTF& h = *hrtf;
  const std::string where = path + ": ";
  if (h.M == 0 || h.N == 0) throw ResponseError(where + "holds no measurements");
  if (h.R != 2) {
    throw ResponseError(where + std::to_string(h.R) + " receivers; a set for two ears has 2");
  }
  if (h.C != 3) throw ResponseError(where + "positions are not coordinate triplets");
  const std::size_t m = h.M;
  const std::size_t n = h.N;
  // The copy at the end indexes Data.IR by measurement, receiver and sample; this exact count
  // keeps those indexes in bounds.
  if (h.DataIR.values == nullptr || h.DataIR.elements != m * 2 * n) {
    throw ResponseError(where + "its responses (Data.IR) hold " +
                        std::to_string(h.DataIR.elements) +
                        " values, not M x R x N = " + std::to_string(m * 2 * n) +
                        " (a set of one emitter's FIR responses is needed)");
  }
  if (h.DataSamplingRate.values == nullptr || h.DataSamplingRate.elements < 1) {
    throw ResponseError(where + "no sampling rate (Data.SamplingRate)");
  }
  const double rate = h.DataSamplingRate.values[0];
  // Written as a negated range so that NaN is refused as well; the bounds also make the later cast
  // to int32 exact.
  if (!(rate >= 8000.0 && rate <= 768000.0) || rate != std::floor(rate)) {
    throw ResponseError(where + "sampling rate " + std::to_string(rate) +
                        " Hz is not a whole rate between 8000 and 768000 Hz");
  }
  if (h.SourcePosition.values == nullptr || h.SourcePosition.elements != 3 * m) {
    throw ResponseError(where + "no source position for every measurement (SourcePosition)");
  }
  const bool spherical = Spherical(h.SourcePosition);
  if (spherical) {
    const char* units = Attribute(h.SourcePosition.attributes, "Units");
    // A substring test, so "degree, degree, metre" passes; a set that states no units is taken to
    // be in degrees.
    if (units != nullptr && std::strstr(units, "degree") == nullptr) {
      throw ResponseError(where + "source positions in '" + units + "'; degrees are needed");
    }
  }
  // The listener may look elsewhere than along +x: directions are taken in its view.
  double viewYaw = 0.0;
  if (h.ListenerView.values != nullptr && h.ListenerView.elements >= 3) {
    const Vector v = Cartesian(h.ListenerView.values, Spherical(h.ListenerView));
    // A view straight up or down has no horizontal direction, so the yaw stays 0.
    if (std::isfinite(v.x) && std::isfinite(v.y) && (v.x != 0.0 || v.y != 0.0)) {
      viewYaw = std::atan2(v.y, v.x);
    }
  }
  // SOFA puts the left ear at +y; a file that lists its receivers the other way round is read so.
  std::size_t leftReceiver = 0;
  // Elements 1 and 4 are the y of the first and second receiver: with -0.09 and 0.09 the second is
  // the left ear.
  if (h.ReceiverPosition.values != nullptr && h.ReceiverPosition.elements >= 6 &&
      !Spherical(h.ReceiverPosition) &&
      h.ReceiverPosition.values[1] < h.ReceiverPosition.values[4]) {
    leftReceiver = 1;
  }
  // Delays: none, one per receiver, or one per measurement and receiver, in samples.
  const std::size_t delays = h.DataDelay.values != nullptr ? h.DataDelay.elements : 0;
  // The count alone tells the two layouts apart. With one measurement both readings apply, and
  // they pick the same value.
  if (delays != 0 && delays != 2 && delays != 2 * m) {
    throw ResponseError(where + "Data.Delay holds " + std::to_string(delays) +
                        " values; 2 or 2 M are readable");
  }
  // In samples at the file's own rate: 10 s at 44100 Hz is 441000.
  const double longest = longestSeconds * rate;

  SofaSelection selection;
  selection.rate = static_cast<std::int32_t>(rate);
  for (double azimuth : azimuths) {
    const double a = azimuth * kPi / 180.0;
    const Vector want{std::cos(a), std::sin(a), 0.0};
    // m is one past the last index and stands for "nothing found"; -2 lies below every cosine, so
    // the first usable position is taken.
    std::size_t best = m;
    double bestCos = -2.0;
    double bestRadius = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
      Vector p = Cartesian(h.SourcePosition.values + 3 * i, spherical);
      // Turning by -viewYaw brings the view onto +x: with a view along +y, a source at (0, 1, 0)
      // becomes (1, 0, 0), straight ahead.
      const double c = std::cos(-viewYaw);
      const double s = std::sin(-viewYaw);
      p = {c * p.x - s * p.y, s * p.x + c * p.y, p.z};
      const double radius = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
      // A zero radius has no direction, and the division below needs a finite, positive one.
      if (!(radius > 0.0) || !std::isfinite(radius)) continue;
      // The target has length 1, so this is the cosine of the angle between the two directions:
      // the larger, the nearer.
      const double cosine = (p.x * want.x + p.y * want.y + p.z * want.z) / radius;
      // Of measurements in the same direction, the farthest: nearer ones exaggerate the
      // interaural level difference of a loudspeaker across the room.
      if (cosine > bestCos + 1e-12 || (cosine > bestCos - 1e-12 && radius > bestRadius)) {
        best = i;
        bestCos = cosine;
        bestRadius = radius;
      }
    }
    if (best == m) throw ResponseError(where + "no measurement has a usable source position");
    SofaMeasurement out;
    // Turned again for the winner, so the reported azimuth is relative to the listener's view and
    // not to the file's axes.
    Vector p = Cartesian(h.SourcePosition.values + 3 * best, spherical);
    const double c = std::cos(-viewYaw);
    const double s = std::sin(-viewYaw);
    p = {c * p.x - s * p.y, s * p.x + c * p.y, p.z};
    out.index = static_cast<std::int32_t>(best);
    out.azimuth = std::atan2(p.y, p.x) * 180.0 / kPi;
    out.elevation = std::atan2(p.z, std::sqrt(p.x * p.x + p.y * p.y)) * 180.0 / kPi;
    out.distance = bestRadius;
    // Rounding can carry the cosine just past 1, where acos would give NaN.
    out.offDegrees = std::acos(std::fmin(1.0, std::fmax(-1.0, bestCos))) * 180.0 / kPi;
    for (std::size_t ear = 0; ear < 2; ++ear) {
      const std::size_t receiver = ear == 0 ? leftReceiver : 1 - leftReceiver;
      double delay = 0.0;
      if (delays == 2) delay = h.DataDelay.values[receiver];
      if (delays == 2 * m) delay = h.DataDelay.values[2 * best + receiver];
      // Also refuses a NaN delay. The limit covers delay and response together: 480000 samples
      // allowed and 256 long leaves up to 479744.
      if (!(delay >= 0.0) || delay + static_cast<double>(n) > longest) {
        throw ResponseError(
            where + "measurement " + std::to_string(best) + " has a delay of " +
            std::to_string(delay) + " samples, not 0 to " +
            std::to_string(static_cast<long long>(longest) - static_cast<long long>(n)));
      }
      // The delay becomes leading zeros, rounded to whole samples, so the difference in arrival
      // between the ears survives to that precision.
      const auto pad = static_cast<std::size_t>(std::lround(delay));
      std::vector<float>& to = ear == 0 ? out.left : out.right;
      to.assign(pad + n, 0.0f);
      // Samples run within receivers, receivers within measurements: with n = 256, measurement 3
      // and receiver 1 start at (3 * 2 + 1) * 256 = 1792.
      const float* from = h.DataIR.values + (best * 2 + receiver) * n;
      std::copy(from, from + n, to.begin() + static_cast<std::ptrdiff_t>(pad));
    }
    selection.measurements.push_back(std::move(out));
  }
  return selection;
}

// The child's report: a tag, then either the text of an error or the selection.
void Put(std::string& out, const void* data, std::size_t bytes) {
  out.append(static_cast<const char*>(data), bytes);
}
// Copies the value's bytes in native order, which suffices because reader and writer are the same
// program on either side of a fork.
template <typename T>
void Put(std::string& out, T value) {
  Put(out, &value, sizeof value);
}

// Reads the report front to back. It keeps references, so the data and the path must outlive it.
class Report {
 public:
  Report(const std::string& data, const std::string& path) : data_(data), path_(path) {}
  template <typename T>
  T Take() {
    T value;
    Bytes(&value, sizeof value);
    return value;
  }
  void Bytes(void* to, std::size_t bytes) {
    // at_ never passes the end, so the subtraction cannot wrap.
    if (data_.size() - at_ < bytes)
      throw ResponseError(path_ + ": the SOFA reader's report is cut short");
    std::memcpy(to, data_.data() + at_, bytes);
    at_ += bytes;
  }

 private:
  const std::string& data_;
  const std::string& path_;
  std::size_t at_ = 0;
};

// Errors become part of the report, since an exception cannot cross from the child to the parent.
std::string Serialise(const std::string& path, const std::vector<double>& azimuths,
                      double longestSeconds) {
  std::string out;
  try {
    const SofaSelection selection = Select(path, azimuths, longestSeconds);
    // Tag 0 announces a selection, tag 1 an error text filling the rest.
    Put<std::uint8_t>(out, 0);
    Put<std::int32_t>(out, selection.rate);
    for (const SofaMeasurement& m : selection.measurements) {
      Put(out, m.index);
      Put(out, m.azimuth);
      Put(out, m.elevation);
      Put(out, m.distance);
      Put(out, m.offDegrees);
      for (const std::vector<float>* ear : {&m.left, &m.right}) {
        // The length goes first, in a fixed width, so that the reader can size its vector before
        // taking the samples.
        Put<std::uint64_t>(out, ear->size());
        Put(out, ear->data(), ear->size() * sizeof(float));
      }
    }
  } catch (const std::exception& e) {
    // Drops a partly written selection, so the error tag is the first byte.
    out.clear();
    Put<std::uint8_t>(out, 1);
    Put(out, e.what(), std::strlen(e.what()));
  }
  return out;
}

// count must be the number of azimuths given to the child, because the report does not carry it.
SofaSelection Deserialise(const std::string& data, const std::string& path, std::size_t count,
                          double longestSeconds) {
  Report report(data, path);
  // The text already names the file where Select raised it, so no path is added here.
  if (report.Take<std::uint8_t>() != 0) throw ResponseError(data.substr(1));
  SofaSelection selection;
  selection.rate = report.Take<std::int32_t>();
  for (std::size_t k = 0; k < count; ++k) {
    SofaMeasurement m;
    m.index = report.Take<std::int32_t>();
    m.azimuth = report.Take<double>();
    m.elevation = report.Take<double>();
    m.distance = report.Take<double>();
    m.offDegrees = report.Take<double>();
    for (std::vector<float>* ear : {&m.left, &m.right}) {
      const auto size = report.Take<std::uint64_t>();
      // Checked before the resize, so a garbled length cannot demand a huge allocation. The extra
      // sample leaves room for a delay rounded up.
      if (static_cast<double>(size) > longestSeconds * selection.rate + 1.0) {
        throw ResponseError(path + ": the SOFA reader reported a response of " +
                            std::to_string(size) + " samples");
      }
      ear->resize(size);
      report.Bytes(ear->data(), size * sizeof(float));
    }
    selection.measurements.push_back(std::move(m));
  }
  return selection;
}

// A pipe may accept less than offered, so writing goes on from where the last call stopped.
void WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Gives up without a word; a selection cut off this way is noticed when the parent's Report
    // runs out of bytes.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

// Tests for the HDF5 signature at the start of the file, so other HDF5 files match too; one that
// is missing or under 8 bytes gives false.
bool LooksLikeSofa(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  char head[8] = {};
  file.read(head, sizeof head);
  return file.gcount() == 8 && std::memcmp(head, "\x89HDF\r\n\x1a\n", 8) == 0;
}

SofaSelection ReadSofa(const std::string& path, const std::vector<double>& azimuths,
                       double longestSeconds) {
  {
    // Opened here first, so that a missing or empty file gets a plain message of its own without a
    // child being started.
    std::ifstream probe(path, std::ios::binary);
    if (!probe) throw ResponseError(path + ": cannot be opened: " + std::strerror(errno));
    if (probe.peek() == std::ifstream::traits_type::eof()) throw ResponseError(path + ": empty");
  }
  int fds[2];
  // Close-on-exec keeps the ends out of programs started elsewhere in the process; a write end
  // held there would hold back end-of-file.
  if (pipe2(fds, O_CLOEXEC) != 0) {
    throw ResponseError(path + ": cannot start the SOFA reader: " + std::strerror(errno));
  }
  const pid_t child = fork();
  if (child < 0) {
    // Saved first, as the close calls may overwrite errno.
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    throw ResponseError(path + ": cannot start the SOFA reader: " + std::strerror(error));
  }
  if (child == 0) {
    // The child: whatever the reader prints about a damaged file is not ours to show.
    close(fds[0]);
    const int quiet = open("/dev/null", O_WRONLY);
    if (quiet >= 0) dup2(quiet, STDERR_FILENO);
    WriteAll(fds[1], Serialise(path, azimuths, longestSeconds));
    // _exit skips exit handlers and stdio flushing, which belong to the parent whose state the
    // child copied.
    _exit(0);
  }
  // Needed for end-of-file: while the parent held a write end, read would not return 0 after the
  // child is done.
  close(fds[1]);
  // The pipe is drained before waitpid: a report larger than the pipe's buffer blocks the child
  // until someone reads.
  std::string data;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kReaderSeconds);
  bool timedOut = false;
  char chunk[65536];
  for (;;) {
    // Worked out anew each pass, so the deadline bounds the whole transfer and not each wait.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd waiting{fds[0], POLLIN, 0};
    const int ready = poll(&waiting, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    // When poll's time has run out, the check at the top of the loop sets timedOut.
    if (ready <= 0) continue;
    const ssize_t n = read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // 0 is the end of the report: the write end closed as the child ended.
    if (n <= 0) break;
    data.append(chunk, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  // Must come before waitpid, which would otherwise wait for a child that may not end.
  if (timedOut) kill(child, SIGKILL);
  int status = 0;
  // Reaps the child on the timeout path too, so no zombie is left; a signal only restarts the
  // wait.
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    throw ResponseError(path + ": damaged SOFA file: the reader did not finish within " +
                        std::to_string(kReaderSeconds) + " s");
  }
  // A crash inside libmysofa shows up here, and any bytes already received are discarded.
  if (WIFSIGNALED(status)) {
    throw ResponseError(path + ": damaged SOFA file: the reader stopped on signal " +
                        std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
                        ")");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || data.empty()) {
    throw ResponseError(path + ": damaged SOFA file: the reader failed");
  }
  return Deserialise(data, path, azimuths.size(), longestSeconds);
}

}  // namespace earstage
