#include "sofa_file_selection.h"

#include <mysofa.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>

#include "response_error.h"

namespace earstage {
namespace {

using Sofa = std::unique_ptr<MYSOFA_HRTF, void (*)(MYSOFA_HRTF*)>;

// Degrees to radians and back as p * pi / 180 and p * 180 / pi, in that order of rounding.
double Radians(double degrees) { return degrees * std::numbers::pi / 180.0; }
double Degrees(double radians) { return radians * 180.0 / std::numbers::pi; }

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

const char* Attribute(const MYSOFA_ATTRIBUTE* attribute, const char* name) {
  for (; attribute != nullptr; attribute = attribute->next) {
    if (attribute->name != nullptr && std::strcmp(attribute->name, name) == 0) {
      return attribute->value != nullptr ? attribute->value : "";
    }
  }
  return nullptr;
}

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
  const double a = Radians(p[0]);
  const double e = Radians(p[1]);
  const double r = p[2];
  return {r * std::cos(e) * std::cos(a), r * std::cos(e) * std::sin(a), r * std::sin(e)};
}

// How the file's positions and samples are laid out, checked once for every measurement.
struct Geometry {
  std::size_t measurements = 0;  // M
  std::size_t samples = 0;       // N, per receiver
  double rate = 0.0;
  bool spherical = false;  // the source positions
  // The listener may look elsewhere than along +x: directions are turned by -viewYaw into its view.
  double viewCos = 0.0;  // cos(-viewYaw)
  double viewSin = 0.0;
  std::size_t leftReceiver = 0;
  std::size_t delays = 0;  // none, one per receiver (2) or one per measurement and receiver (2 M)
};

Sofa Load(const std::string& path) {
  int error = 0;
  Sofa sofa(mysofa_load(path.c_str(), &error), mysofa_free);
  if (!sofa || error != MYSOFA_OK) throw ResponseError(path + ": " + MysofaErrorText(error));
  return sofa;
}

// One emitter's FIR responses at two receivers, M x 2 x N of them, at a whole rate.
void CheckShape(const MYSOFA_HRTF& h, const std::string& where, Geometry& g) {
  if (h.M == 0 || h.N == 0) throw ResponseError(where + "holds no measurements");
  if (h.R != 2) {
    throw ResponseError(where + std::to_string(h.R) + " receivers; a set for two ears has 2");
  }
  if (h.C != 3) throw ResponseError(where + "positions are not coordinate triplets");
  g.measurements = h.M;
  g.samples = h.N;
  const std::size_t values = g.measurements * 2 * g.samples;
  if (h.DataIR.values == nullptr || h.DataIR.elements != values) {
    throw ResponseError(where + "its responses (Data.IR) hold " +
                        std::to_string(h.DataIR.elements) +
                        " values, not M x R x N = " + std::to_string(values) +
                        " (a set of one emitter's FIR responses is needed)");
  }
  if (h.DataSamplingRate.values == nullptr || h.DataSamplingRate.elements < 1) {
    throw ResponseError(where + "no sampling rate (Data.SamplingRate)");
  }
  g.rate = h.DataSamplingRate.values[0];
  if (!(g.rate >= 8000.0 && g.rate <= 768000.0) || g.rate != std::floor(g.rate)) {
    throw ResponseError(where + "sampling rate " + std::to_string(g.rate) +
                        " Hz is not a whole rate between 8000 and 768000 Hz");
  }
}

// Where the sources are, where the listener looks, which receiver is the left ear, and how the
// delays are given.
void ReadPlacement(const MYSOFA_HRTF& h, const std::string& where, Geometry& g) {
  if (h.SourcePosition.values == nullptr || h.SourcePosition.elements != 3 * g.measurements) {
    throw ResponseError(where + "no source position for every measurement (SourcePosition)");
  }
  g.spherical = Spherical(h.SourcePosition);
  if (g.spherical) {
    const char* units = Attribute(h.SourcePosition.attributes, "Units");
    if (units != nullptr && std::strstr(units, "degree") == nullptr) {
      throw ResponseError(where + "source positions in '" + units + "'; degrees are needed");
    }
  }
  double viewYaw = 0.0;
  if (h.ListenerView.values != nullptr && h.ListenerView.elements >= 3) {
    const Vector v = Cartesian(h.ListenerView.values, Spherical(h.ListenerView));
    if (std::isfinite(v.x) && std::isfinite(v.y) && (v.x != 0.0 || v.y != 0.0)) {
      viewYaw = std::atan2(v.y, v.x);
    }
  }
  g.viewCos = std::cos(-viewYaw);
  g.viewSin = std::sin(-viewYaw);
  // SOFA puts the left ear at +y; a file that lists its receivers the other way round is read so.
  if (h.ReceiverPosition.values != nullptr && h.ReceiverPosition.elements >= 6 &&
      !Spherical(h.ReceiverPosition) &&
      h.ReceiverPosition.values[1] < h.ReceiverPosition.values[4]) {
    g.leftReceiver = 1;
  }
  g.delays = h.DataDelay.values != nullptr ? h.DataDelay.elements : 0;
  if (g.delays != 0 && g.delays != 2 && g.delays != 2 * g.measurements) {
    throw ResponseError(where + "Data.Delay holds " + std::to_string(g.delays) +
                        " values; 2 or 2 M are readable");
  }
}

// Measurement i's source position, turned into the listener's view.
Vector SourceInView(const MYSOFA_HRTF& h, const Geometry& g, std::size_t i) {
  const Vector p = Cartesian(h.SourcePosition.values + 3 * i, g.spherical);
  return {g.viewCos * p.x - g.viewSin * p.y, g.viewSin * p.x + g.viewCos * p.y, p.z};
}

struct Nearest {
  std::size_t index = 0;
  double cosine = -2.0;  // of the angle between the direction asked for and the measurement's
  double radius = 0.0;
};

Nearest NearestTo(const MYSOFA_HRTF& h, const Geometry& g, double azimuth,
                  const std::string& where) {
  const double a = Radians(azimuth);
  const Vector want{std::cos(a), std::sin(a), 0.0};
  Nearest best{g.measurements, -2.0, 0.0};
  for (std::size_t i = 0; i < g.measurements; ++i) {
    const Vector p = SourceInView(h, g, i);
    const double radius = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
    if (!(radius > 0.0) || !std::isfinite(radius)) continue;
    const double cosine = (p.x * want.x + p.y * want.y + p.z * want.z) / radius;
    // Of measurements in the same direction, the farthest: nearer ones exaggerate the interaural
    // level difference of a loudspeaker across the room.
    if (cosine > best.cosine + 1e-12 || (cosine > best.cosine - 1e-12 && radius > best.radius)) {
      best = {i, cosine, radius};
    }
  }
  if (best.index == g.measurements) {
    throw ResponseError(where + "no measurement has a usable source position");
  }
  return best;
}

// One ear of a measurement, its delay (rounded to whole samples) put ahead of the response.
std::vector<float> Ear(const MYSOFA_HRTF& h, const Geometry& g, std::size_t measurement,
                       std::size_t receiver, double longestSeconds, const std::string& where) {
  const std::size_t n = g.samples;
  const double longest = longestSeconds * g.rate;
  double delay = 0.0;
  if (g.delays == 2) delay = h.DataDelay.values[receiver];
  if (g.delays == 2 * g.measurements) delay = h.DataDelay.values[2 * measurement + receiver];
  if (!(delay >= 0.0) || delay + static_cast<double>(n) > longest) {
    throw ResponseError(
        where + "measurement " + std::to_string(measurement) + " has a delay of " +
        std::to_string(delay) + " samples, not 0 to " +
        std::to_string(static_cast<long long>(longest) - static_cast<long long>(n)));
  }
  const auto pad = static_cast<std::size_t>(std::lround(delay));
  std::vector<float> ear(pad + n, 0.0f);
  const float* from = h.DataIR.values + (measurement * 2 + receiver) * n;
  std::copy(from, from + n, ear.begin() + static_cast<std::ptrdiff_t>(pad));
  return ear;
}

SofaMeasurement Measurement(const MYSOFA_HRTF& h, const Geometry& g, const Nearest& nearest,
                            double longestSeconds, const std::string& where) {
  const Vector p = SourceInView(h, g, nearest.index);
  SofaMeasurement out;
  out.index = static_cast<std::int32_t>(nearest.index);
  out.azimuth = Degrees(std::atan2(p.y, p.x));
  out.elevation = Degrees(std::atan2(p.z, std::sqrt(p.x * p.x + p.y * p.y)));
  out.distance = nearest.radius;
  out.offDegrees = Degrees(std::acos(std::fmin(1.0, std::fmax(-1.0, nearest.cosine))));
  out.left = Ear(h, g, nearest.index, g.leftReceiver, longestSeconds, where);
  out.right = Ear(h, g, nearest.index, 1 - g.leftReceiver, longestSeconds, where);
  return out;
}

}  // namespace

SofaSelection SelectSofaMeasurements(const std::string& path, const std::vector<double>& azimuths,
                                     double longestSeconds) {
  const Sofa sofa = Load(path);
  const std::string where = path + ": ";
  Geometry geometry;
  CheckShape(*sofa, where, geometry);
  ReadPlacement(*sofa, where, geometry);
  SofaSelection selection;
  selection.rate = static_cast<std::int32_t>(geometry.rate);
  for (double azimuth : azimuths) {
    const Nearest nearest = NearestTo(*sofa, geometry, azimuth, where);
    selection.measurements.push_back(Measurement(*sofa, geometry, nearest, longestSeconds, where));
  }
  return selection;
}

}  // namespace earstage
