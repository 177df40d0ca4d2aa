/*
 * Turns a selection or an error text into one flat string of bytes and back. Fields follow each
 * other as raw memory, without names or padding, so SofaReport and ReadSofaReport must handle the
 * same types in the same order. The number of measurements is not written; the reading side
 * supplies the count it asked for.
 */
#include "sofa_report.h"

#include <cstdint>
#include <cstring>

#include "response_error.h"

namespace earstage {
namespace {

constexpr std::uint8_t kSelectionTag = 0;
constexpr std::uint8_t kErrorTag = 1;

void Put(std::string& out, const void* data, std::size_t bytes) {
  out.append(static_cast<const char*>(data), bytes);
}
template <typename T>
void Put(std::string& out, T value) {
  Put(out, &value, sizeof value);
}

// Reads the report from its start; running past its end is a report cut short.
class ReportCursor {
 public:
  ReportCursor(const std::string& data, const std::string& path) : data_(data), path_(path) {}
  template <typename T>
  T Take() {
    T value;
    Bytes(&value, sizeof value);
    return value;
  }
  void Bytes(void* to, std::size_t bytes) {
    // Compares with what is left, since at_ + bytes could wrap on a huge size; at_ never passes
    // the end, so the subtraction cannot.
    if (data_.size() - at_ < bytes) {
      throw ResponseError(path_ + ": the SOFA reader's report is cut short");
    }
    std::memcpy(to, data_.data() + at_, bytes);
    at_ += bytes;
  }

 private:
  const std::string& data_;
  const std::string& path_;
  std::size_t at_ = 0;
};

}  // namespace

std::string SofaReport(const SofaSelection& selection) {
  std::string out;
  Put(out, kSelectionTag);
  Put<std::int32_t>(out, selection.rate);
  for (const SofaMeasurement& m : selection.measurements) {
    Put(out, m.index);
    Put(out, m.azimuth);
    Put(out, m.elevation);
    Put(out, m.distance);
    Put(out, m.offDegrees);
    for (const std::vector<float>* ear : {&m.left, &m.right}) {
      Put<std::uint64_t>(out, ear->size());
      Put(out, ear->data(), ear->size() * sizeof(float));
    }
  }
  return out;
}

std::string SofaErrorReport(const std::string& text) {
  std::string out;
  Put(out, kErrorTag);
  // The text carries no length: it runs to the end of the report.
  out += text;
  return out;
}

SofaSelection ReadSofaReport(const std::string& report, const std::string& path, std::size_t count,
                             double longestSeconds) {
  ReportCursor cursor(report, path);
  // An empty report already throws in Take, so substr(1) always has a tag to skip.
  if (cursor.Take<std::uint8_t>() != kSelectionTag) throw ResponseError(report.substr(1));
  SofaSelection selection;
  selection.rate = cursor.Take<std::int32_t>();
  for (std::size_t k = 0; k < count; ++k) {
    SofaMeasurement m;
    m.index = cursor.Take<std::int32_t>();
    m.azimuth = cursor.Take<double>();
    m.elevation = cursor.Take<double>();
    m.distance = cursor.Take<double>();
    m.offDegrees = cursor.Take<double>();
    for (std::vector<float>* ear : {&m.left, &m.right}) {
      // Checked before anything is sized by it: the report is another process's output.
      const auto size = cursor.Take<std::uint64_t>();
      // The spare sample covers the reader's rounding of delays after its own length check: with a
      // limit of 100.5 samples, 100 samples delayed by 0.5 pass there and arrive as 101.
      if (static_cast<double>(size) > longestSeconds * selection.rate + 1.0) {
        throw ResponseError(path + ": the SOFA reader reported a response of " +
                            std::to_string(size) + " samples");
      }
      ear->resize(size);
      cursor.Bytes(ear->data(), size * sizeof(float));
    }
    selection.measurements.push_back(std::move(m));
  }
  return selection;
}

}  // namespace earstage
