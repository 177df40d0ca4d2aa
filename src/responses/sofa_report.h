// The report the SOFA reader program writes to its output and ReadSofa reads back: a tag byte,
// then either the selection (the rate, then per measurement its index, direction, distance,
// offset and both ears' samples, in the machine's own byte order) or the text of the error.
// Both ends are built from the same tree, so the layout needs no version of its own.
#pragma once

#include <cstddef>
#include <string>

#include "sofa_selection.h"

namespace earstage {

std::string SofaReport(const SofaSelection& selection);
std::string SofaErrorReport(const std::string& text);

// The selection of count measurements in report, read for the file at path; a response longer
// than longestSeconds at the reported rate is refused. Throws ResponseError: with the reader's
// own text when it reported an error, naming path when the report is cut short.
SofaSelection ReadSofaReport(const std::string& report, const std::string& path, std::size_t count,
                             double longestSeconds);

}  // namespace earstage
