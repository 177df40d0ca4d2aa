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

// Interaural delay in seconds, positive when the left ear leads: the lag of the largest cross-
// correlation of the two ears, refined by a parabola through its neighbours, in double.
template <typename T>
double InterauralDelay(const std::vector<T>& left, const std::vector<T>& right, int rate) {
  const auto n = static_cast<std::int64_t>(left.size());
  const std::int64_t maxLag = rate / 1000;  // 1 ms: more than any head
  std::vector<double> c(static_cast<std::size_t>(2 * maxLag + 1), 0.0);
  for (std::int64_t lag = -maxLag; lag <= maxLag; ++lag) {
    double sum = 0.0;
    for (std::int64_t i = 0; i < n; ++i) {
      const std::int64_t j = i + lag;
      if (j >= 0 && j < n)
        sum += static_cast<double>(left[static_cast<std::size_t>(i)]) *
               static_cast<double>(right[static_cast<std::size_t>(j)]);
    }
    c[static_cast<std::size_t>(lag + maxLag)] = sum;
  }
  std::size_t best = 1;
  for (std::size_t k = 1; k + 1 < c.size(); ++k) {
    if (c[k] > c[best]) best = k;
  }
  const double a = c[best - 1];
  const double b = c[best];
  const double d = c[best + 1];
  const double shift = (a - d) / (2.0 * (a - 2.0 * b + d));
  return (static_cast<double>(best) - static_cast<double>(maxLag) + shift) / rate;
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
  constexpr double kPi = 3.14159265358979323846;
  const double step = 2.0;
  double sum = 0.0;
  int points = 0;
  for (double f = low; f <= high; f += step, ++points) {
    double re = 0.0;
    double im = 0.0;
    const double w = 2.0 * kPi * f / rate;
    for (std::size_t i = 0; i < x.size(); ++i) {
      re += static_cast<double>(x[i]) * std::cos(w * static_cast<double>(i));
      im += static_cast<double>(x[i]) * std::sin(w * static_cast<double>(i));
    }
    sum += re * re + im * im;
  }
  return sum / points;
}

}  // namespace earstage::testing
