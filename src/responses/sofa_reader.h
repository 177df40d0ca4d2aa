// Reading a SOFA (AES69) set of head-related responses: for each direction asked for, the
// measurement nearest to it, its two ears with the file's delays applied (sofa_file_selection.h
// says how it is chosen).
//
// libmysofa reads out of bounds on some damaged files, so the file is read by a program of its
// own, earstage-sofa-reader, that hands back only the chosen responses over a pipe: a reader that
// crashes or hangs there is reported as a damaged file, and the caller's process is untouched.
// The command and the plugins read files alike; none of them links libmysofa.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "sofa_selection.h"

namespace earstage {

// The reader program, and how long it may take before the file is taken for damaged.
struct SofaReaderProgram {
  std::string path;
  std::chrono::seconds limit;
};

// The build's own reader for code that runs from the build tree, else the installed one.
SofaReaderProgram DefaultSofaReader();

// The nearest measurement to each azimuth (degrees, at elevation 0) of path, read by reader.
// Responses longer than longestSeconds are refused. Throws ResponseError naming the file and the
// problem.
SofaSelection ReadSofa(const SofaReaderProgram& reader, const std::string& path,
                       const std::vector<double>& azimuths, double longestSeconds);
inline SofaSelection ReadSofa(const std::string& path, const std::vector<double>& azimuths,
                              double longestSeconds) {
  return ReadSofa(DefaultSofaReader(), path, azimuths, longestSeconds);
}

// True when the first bytes of path are an HDF5 signature, as every SOFA file's are.
bool LooksLikeSofa(const std::string& path);

}  // namespace earstage
