// What is read from a SOFA set for the loader: for each direction asked for, the measurement
// nearest to it, its two ears with the file's delays applied. The reader program makes it, the
// report carries it back over the pipe, and ReadSofa returns it.
#pragma once

#include <cstdint>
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

}  // namespace earstage
