// Files the response tests read: the measured KEMAR set, and sound files written into a fresh
// folder per test.
#pragma once

#include <gtest/gtest.h>
#include <mysofa.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

namespace earstage::testing {

inline const char* const kKemar = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

inline bool HaveKemar() { return std::filesystem::exists(kKemar); }

// A folder of its own under the system's temporary folder, removed with the object.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("earstage-responses-") + info->test_suite_name() + "-" +
                       info->name() + "-" + std::to_string(::getpid());
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// channels arrays of one length, written interleaved as 32-bit float WAV.
inline void WriteWav(const std::string& path, const std::vector<std::vector<float>>& channels,
                     int rate) {
  SF_INFO info{};
  info.channels = static_cast<int>(channels.size());
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  std::vector<float> interleaved;
  for (std::size_t i = 0; i < frames; ++i) {
    for (const auto& c : channels) interleaved.push_back(c[i]);
  }
  ASSERT_EQ(sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames)),
            static_cast<sf_count_t>(frames));
  sf_close(file);
}

// The KEMAR set's own measurement at an azimuth (elevation 0), read with libmysofa directly:
// receiver 0 (+y) is the left ear.
struct Measurement {
  std::vector<double> left;
  std::vector<double> right;
  int rate = 0;
};

inline Measurement KemarAt(double azimuth) {
  Measurement m;
  int error = 0;
  MYSOFA_HRTF* h = mysofa_load(kKemar, &error);
  if (h == nullptr) return m;
  const double wanted = std::fmod(azimuth + 360.0, 360.0);
  for (unsigned i = 0; i < h->M; ++i) {
    const float* p = h->SourcePosition.values + 3 * i;
    if (std::fabs(p[1]) < 1e-3 && std::fabs(p[0] - wanted) < 1e-3) {
      const float* l = h->DataIR.values + (2 * i) * h->N;
      const float* r = h->DataIR.values + (2 * i + 1) * h->N;
      m.left.assign(l, l + h->N);
      m.right.assign(r, r + h->N);
      m.rate = static_cast<int>(h->DataSamplingRate.values[0]);
    }
  }
  mysofa_free(h);
  return m;
}

// A pair of ears hearing one pulse, the left ear delay samples before the right (after it when
// delay is negative), the leading ear's pulse centred on frame onset: the known interaural delay
// the measures are checked against. A Gaussian pulse, sampled where a fractional delay puts it
// (it is band-limited to well within any rate: -170 dB at half the sampling rate for the width
// used here), or a unit impulse when width is 0 (delay then a whole number of samples).
struct EarPair {
  std::vector<float> left;
  std::vector<float> right;
};
inline EarPair DelayedPulse(std::size_t length, double onset, double delay, double width = 2.0) {
  const auto pulse = [&](double centre) {
    std::vector<float> ear(length, 0.0f);
    if (width == 0.0) {
      ear[static_cast<std::size_t>(std::lround(centre))] = 1.0f;
      return ear;
    }
    for (std::size_t i = 0; i < length; ++i) {
      const double x = (static_cast<double>(i) - centre) / width;
      ear[i] = static_cast<float>(std::exp(-0.5 * x * x));
    }
    return ear;
  };
  return {pulse(delay >= 0.0 ? onset : onset - delay), pulse(delay >= 0.0 ? onset + delay : onset)};
}

// Interaural level difference in dB, positive when the left ear is louder: broadband energies.
template <typename T>
double InterauralLevel(const std::vector<T>& left, const std::vector<T>& right) {
  double l = 0.0;
  double r = 0.0;
  for (T v : left) l += static_cast<double>(v) * static_cast<double>(v);
  for (T v : right) r += static_cast<double>(v) * static_cast<double>(v);
  return 10.0 * std::log10(l / r);
}

// The level rule's measure by a direct transform in double: the mean of |H(f)|^2 on a 2 Hz grid
// over [low, high].
template <typename T>
double DirectBandEnergy(const std::vector<T>& x, int rate, double low, double high) {
  const double step = 2.0;
  double sum = 0.0;
  int points = 0;
  for (double f = low; f <= high; f += step, ++points) {
    double re = 0.0;
    double im = 0.0;
    const double w = 2.0 * std::numbers::pi * f / rate;
    for (std::size_t i = 0; i < x.size(); ++i) {
      re += static_cast<double>(x[i]) * std::cos(w * static_cast<double>(i));
      im += static_cast<double>(x[i]) * std::sin(w * static_cast<double>(i));
    }
    sum += re * re + im * im;
  }
  return sum / points;
}

}  // namespace earstage::testing
