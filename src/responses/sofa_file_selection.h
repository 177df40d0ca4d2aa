// Choosing measurements from a SOFA (AES69) set with libmysofa. Only the reader program links
// this: libmysofa reads out of bounds on some damaged files, so it never runs in the caller's
// process (ReadSofa starts the program and reads its report).
//
// The nearest measurement, not libmysofa's interpolation: the interpolation averages neighbouring
// responses sample by sample, and neighbours whose onsets differ (every set that keeps its delays
// in the responses, as most do) average into a doubled onset, a comb in the response and a
// blurred interaural delay. The positions asked for lie on the usual grids (5-degree steps hold
// all of 0, 30, 90, 110 and 140), where the nearest measurement is the exact one.
#pragma once

#include <string>
#include <vector>

#include "sofa_selection.h"

namespace earstage {

// The nearest measurement to each azimuth (degrees, at elevation 0) of path, in the listener's
// view. Responses longer than longestSeconds are refused. Throws ResponseError naming the file
// and the problem.
SofaSelection SelectSofaMeasurements(const std::string& path, const std::vector<double>& azimuths,
                                     double longestSeconds);

}  // namespace earstage
