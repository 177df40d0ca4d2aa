// Reading a SOFA (AES69) set of head-related responses with libmysofa: for each direction asked
// for, the measurement nearest to it, its two ears with the file's delays applied.
//
// The nearest measurement, not libmysofa's interpolation: the interpolation averages neighbouring
// responses sample by sample, and neighbours whose onsets differ (every set that keeps its delays
// in the responses, as most do) average into a doubled onset, a comb in the response and a
// blurred interaural delay. The positions asked for lie on the usual grids (5-degree steps hold
// all of 0, 30, 90, 110 and 140), where the nearest measurement is the exact one.
//
// libmysofa reads out of bounds on some damaged files, so the file is read in a child process
// that hands back only the chosen responses: a reader that crashes or hangs there is reported as
// a damaged file, and the caller's process is untouched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace earstage {

struct SofaMeasurement {
  std::vector<float> left;  // the receiver on the listener's left (+y)
  std::vector<float> right;
  std::int32_t index = 0;  // of the measurement in the file
  double azimuth = 0.0;    // degrees, positive to the left, in the listener's view
  double elevation = 0.0;
  double distance = 0.0;    // metres; 0 when the file gives directions only
  double offDegrees = 0.0;  // angle between the direction asked for and the measurement's
};

struct SofaSelection {
  std::int32_t rate = 0;
  std::vector<SofaMeasurement> measurements;  // one per direction asked for, in its order
};

// The nearest measurement to each azimuth (degrees, at elevation 0) of path. Responses longer
// than longestSeconds are refused. Throws ResponseError naming the file and the problem.
SofaSelection ReadSofa(const std::string& path, const std::vector<double>& azimuths,
                       double longestSeconds);

// True when the first bytes of path are an HDF5 signature, as every SOFA file's are.
bool LooksLikeSofa(const std::string& path);

}  // namespace earstage
