// Synthesises the built-in binaural room responses and writes them as C++ source: the six pairs
// (src/ir/built_in_impulse_responses.cpp) or, with --surround, the sides and backs a 7.1 layout
// adds (src/ir/built_in_surround_responses.cpp). Both come from one run of the model.
//
//   earstage_ir_table_generator [--surround] <output.cpp>
//   (or, for both files: cmake --build <build> --target earstage_regenerate_ir_tables)
//
// No measured responses exist: every table is synthesised from a small physical model of
// loudspeakers in a room, heard by a spherical head.
//
//   Loudspeaker. Each rate family has one loudspeaker response as heard at the near ear of a
//   loudspeaker 30 degrees off centre. Its first eight samples are the family's recorded start
//   (the figures the bank is checked against); after them the loudspeaker keeps ringing as a
//   third-order linear predictor fitted to those eight samples continues it, tapered off by 2 ms.
//   The right loudspeakers differ from the left ones only in a slightly stronger first sample.
//   Positions. The six pairs: fronts at +-30 degrees, the centre, surrounds at +-110 set 4 dB
//   lower. The surround table: sides at +-90 and backs at +-140 (its header says why there), as
//   low as the surrounds. A far ear's response begins the sphere's interaural delay after the
//   near ear's, to the nearest sample.
//   Head. A rigid sphere of radius 7.7 cm, in azimuth only (what elevation changes belongs to the
//   pinna, which the model leaves out). Every ear hears a source through a first-order shelf -
//   unity gain at low frequencies, a high-frequency gain that falls as the source moves behind
//   the ear - and a delay that grows with the path around the head. The shelf is relative to the
//   near ear at 30 degrees, which the loudspeaker response already contains, and shadows less
//   deeply than the textbook sphere. A far ear hears the wave that crept around the head, smeared
//   over about two samples and only later, never earlier: nothing reaches it before the sample at
//   which the wave arrives, and the smear is placed so that the wave, band-limited as a resampler
//   reconstructs it, reaches half its height just before that sample. A steeper onset would ring
//   ahead of itself once the response is resampled, and the measured onset would move.
//   Room. A rectangular, well-damped room of 6.4 x 5.8 x 2.7 m with the listener on its centre
//   line: image sources up to the second order that arrive within 16 ms, each heard with the
//   shelf and delay of its own direction at both ears, with a gentle loss of high frequencies per
//   bounce and no content below about 100 Hz. They give way to the diffuse tail by 24 ms.
//   Diffuse tail. Seeded noise in three bands that decay exponentially, the high band fastest,
//   its short-term level flattened onto the intended decay so that the level and decay figures do
//   not depend on the seed. Like the reflections it carries little bass. One tail for all left
//   ears and another for all right ears: below about 500 Hz the two are one field, as two points
//   a head's width apart are, above it they are independent. Until the mixing time the early
//   diffuse field still comes mostly from the loudspeaker's side, so a far ear hears it later, by
//   the interaural delay, and shadowed above 500 Hz; from then on both ears hear it alike.
//   Mode 2 is the same room made livelier early and deader late: its loudspeakers are mode 1's
//   scaled by the ratio of the two recorded starts (its near ears also carry the few units of
//   residue by which its recorded start differs from that scaled copy, DC-free), and its room
//   sound is mode 1's times a gain that falls along a straight line in dB over the table.
//   Every array then fades to zero over its last 256 samples, along the square of a raised cosine
//   so that its last 32 samples stay within a unit of zero even where pair 3 doubles the tail, and
//   its low-frequency gain (its sum) is set by one smooth, low-energy bump a few milliseconds in,
//   part of the loudspeaker's low end and so heard by each ear as its direct sound is. Pair 3 is
//   the sample-wise sum of pairs 0 and 1 of the rounded tables.
//
//   Below a few hundred hertz the two ears sit in practically the same sound field, so every
//   part of the model that reaches the bass reaches both ears alike (with the direct sound's
//   interaural delay): ears that differ there would pull a source's image to the wrong side.
//
// Everything is double precision with a fixed order of operations and a private PRNG, so the
// output is the same file on every run.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "built_in_impulse_responses.h"
#include "built_in_surround_responses.h"

namespace {

using Signal = std::vector<double>;

constexpr int kLength = earstage::kBuiltInTableLength;
constexpr int kArrays = earstage::kBuiltInArrayCount;
constexpr int kSurroundArrays = earstage::kBuiltInSurroundArrayCount;
constexpr int kFadeLength = 256;

// --- The model's constants -------------------------------------------------------------------

constexpr double kSpeedOfSound = 343.0;  // m/s
constexpr double kHeadRadius = 0.0771;   // m: an interaural delay of 0.23 ms at 30 degrees
// High-frequency gain of the spherical-head shelf for a source theta off the ear's axis:
// alpha(theta) = (1 + m/2) + (1 - m/2) cos(pi theta / theta0), m being its minimum. The textbook
// minimum 0.1 shadows the far ear too deeply for these responses.
constexpr double kShadowMinimum = 0.6;
constexpr double kShadowAngle = 150.0;  // degrees
// Width (standard deviation, seconds) of the far ear's smeared onset.
constexpr double kOnsetSmear = 16.7e-6;
// The far ear's onset, measured as the first sample reaching half of the array's peak, sits this
// far (in samples) after the band-limited wave reaches half its height: close enough to the
// sample that upsampling by 2 or 4 finds the onset at twice or four times the delay, far enough
// that rounding cannot move it.
constexpr double kOnsetLead = 0.15;
constexpr double kOnsetFraction = 0.5;

constexpr double kSurroundGain = 0.62;  // surround loudspeakers are set 4 dB lower

// Room (metres): x to the listener's right, y to the front, z up.
constexpr double kRoomWidth = 6.4;
constexpr double kRoomLength = 5.8;
constexpr double kRoomHeight = 2.7;
constexpr double kListenerX = 3.2;
constexpr double kListenerY = 3.4;
constexpr double kEarHeight = 1.2;
constexpr double kSpeakerDistance = 1.6;
constexpr double kWallReflection = 0.5;  // side walls
constexpr double kEndReflection = 0.3;   // front and rear walls
constexpr double kFloorReflection = 0.25;
constexpr double kCeilingReflection = 0.25;
constexpr double kBounceSmoothing = 0.35;   // one-pole loss of high frequencies per bounce
constexpr double kRoomHighPassHz = 120.0;   // the room part carries no DC
constexpr double kLastReflectionMs = 16.0;  // later ones belong to the diffuse tail
constexpr double kReflectionFadeStartMs = 18.0;
constexpr double kReflectionFadeEndMs = 24.0;

// Diffuse tail of mode 1: decays (dB/ms) and weights of the bands below 500 Hz, 500 Hz to
// 4 kHz, and above 4 kHz. Its level is given against the direct sound: the short-term RMS at its
// peak, in dB against the RMS the direct sound's energy would have if spread over a millisecond.
constexpr std::array<double, 3> kTailDecay = {0.18, 0.18, 0.24};
constexpr std::array<double, 3> kTailWeight = {0.2, 1.0, 0.7};
constexpr double kTailLevelDb = -31.8;
// The tail's bass roll-off: a tail as strong in the bass as in the midrange would outweigh the
// direct sound there, and whatever part of it differs between the ears would part them.
constexpr double kTailHighPassHz = 300.0;
constexpr double kTailRiseStartMs = 3.0;
constexpr double kTailRiseEndMs = 12.0;
// Gain of the early diffuse field at a far ear above kTailShadowHz, rising to 1 at the mixing
// time; below that frequency the head casts no shadow.
constexpr double kEarlyTailShadow = 0.05;
constexpr double kTailShadowHz = 500.0;
// Below this frequency the two ears' tails are mostly one field (half the coherence at it).
constexpr double kTailCoherenceHz = 500.0;
constexpr double kMixingTimeMs = 24.0;
// Decay (samples) of mode 2's near-ear residue after the recorded start, and the length of the
// dip after it that takes its DC away.
constexpr double kResidueDecay = 2.0;
constexpr double kResidueDipMs = 1.0;

// Mode 2's room sound against mode 1's: a straight line in dB from 2.5 ms to the table's end.
constexpr double kModeLevelStartDb = 6.25;
constexpr double kModeLevelEndDb = -4.8;
constexpr double kModeLevelStartMs = 2.5;

// Every array's sum (its gain at 0 Hz), in full-scale units, and where the bump that sets it sits
// (before an ear's delay). A bump as large as a surround loudspeaker's direct sound, and shorter,
// would carve a deep notch in the bass where it meets the direct sound in opposite phase.
constexpr double kArraySum = 0.36;
constexpr double kSumBumpStartMs = 3.0;
constexpr double kSumBumpEndMs = 20.0;

// --- The two rate families -------------------------------------------------------------------

struct Family {
  const char* name;
  double rate;
  // The recorded first eight samples of array 0 in mode 1 and mode 2, and the largest value of
  // each mode's set, which sits at the right loudspeaker's near ear.
  std::array<std::array<int, 8>, 2> start;
  std::array<int, 2> largest;
  std::uint64_t seed;
};

const std::array<Family, 2> kFamilies = {{
    {"44 100 Hz",
     44100.0,
     {{{13148, -107, -198, 4560, -2148, -3074, -336, -790},
       {12054, -58, -142, 4220, -1917, -2772, -272, -689}}},
     {13149, 12055},
     0x3C6EF372FE94F82Bull},
    {"48 000 Hz",
     48000.0,
     {{{12307, 1441, -1900, 4611, 128, -3204, -1627, 111},
       {11184, 1344, -1688, 4223, 162, -2866, -1442, 133}}},
     {12963, 11780},
     0xA54FF53A5F1D36F1ull},
}};

// --- Random numbers --------------------------------------------------------------------------

// splitmix64: a small, fully specified generator, so the tables never depend on a library's.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}

  // Uniform in [-1, 1).
  double Uniform() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<double>(z >> 11) / 4503599627370496.0 - 1.0;
  }

  // Roughly normal, unit variance: the sum of four uniforms (no library distribution).
  double Normal() { return (Uniform() + Uniform() + Uniform() + Uniform()) * std::sqrt(0.75); }

 private:
  std::uint64_t state_;
};

// --- Filters ---------------------------------------------------------------------------------

// Direct-form biquad or first-order section, run in place from rest.
struct Section {
  double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;

  void Run(Signal& x) const {
    double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;
    for (double& v : x) {
      const double y = b0 * v + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1;
      x1 = v;
      y2 = y1;
      y1 = y;
      v = y;
    }
  }
};

// Second-order low- or high-pass of quality q (bilinear, pre-warped); Butterworth by default.
Section Butterworth(double rate, double cutoff, bool highPass, double q = std::sqrt(0.5)) {
  const double k = std::tan(std::numbers::pi * cutoff / rate);
  const double norm = 1.0 / (1.0 + k / q + k * k);
  Section s;
  if (highPass) {
    s.b0 = norm;
    s.b1 = -2.0 * norm;
    s.b2 = norm;
  } else {
    s.b0 = k * k * norm;
    s.b1 = 2.0 * k * k * norm;
    s.b2 = k * k * norm;
  }
  s.a1 = 2.0 * (k * k - 1.0) * norm;
  s.a2 = (1.0 - k / q + k * k) * norm;
  return s;
}

// Fourth-order Butterworth low- or high-pass, run in place: two sections. The low- and the
// high-pass of one cutoff are power-complementary: their squared magnitudes sum to 1.
void Butterworth4(Signal& x, double rate, double cutoff, bool highPass) {
  Butterworth(rate, cutoff, highPass, 0.5 / std::cos(std::numbers::pi / 8.0)).Run(x);
  Butterworth(rate, cutoff, highPass, 0.5 / std::cos(3.0 * std::numbers::pi / 8.0)).Run(x);
}

// Spherical-head shelf gain at high frequencies for a source theta degrees off the ear's axis.
double ShadowAlpha(double thetaDegrees) {
  return (1.0 + kShadowMinimum / 2.0) +
         (1.0 - kShadowMinimum / 2.0) * std::cos(std::numbers::pi * thetaDegrees / kShadowAngle);
}

// Delay (seconds) of the wave at an ear, against the head's centre, for a source theta degrees
// off the ear's axis: straight to the ear on the lit side, around the sphere on the shadowed one.
double HeadDelay(double thetaDegrees) {
  const double theta = thetaDegrees * std::numbers::pi / 180.0;
  if (theta < std::numbers::pi / 2.0) {
    return -kHeadRadius / kSpeedOfSound * std::cos(theta);
  }
  return kHeadRadius / kSpeedOfSound * (theta - std::numbers::pi / 2.0);
}

// The head's shelf for an ear theta degrees off the source, relative to the near ear at
// 30 degrees azimuth (60 degrees off its axis): (1 + a s / w) / (1 + a_ref s / w), w = 2c / r.
Section HeadShelf(double rate, double thetaDegrees) {
  const double w = 2.0 * kSpeedOfSound / kHeadRadius;
  const double k = 2.0 * rate / w;
  const double a = ShadowAlpha(thetaDegrees);
  const double ref = ShadowAlpha(60.0);
  const double a0 = 1.0 + ref * k;
  Section s;
  s.b0 = (1.0 + a * k) / a0;
  s.b1 = (1.0 - a * k) / a0;
  s.a1 = (1.0 - ref * k) / a0;
  return s;
}

// Adds gain * x delayed by a fractional number of samples (Hann-windowed sinc, 16 taps).
void AddDelayed(Signal& out, const Signal& x, double delay, double gain) {
  const int whole = static_cast<int>(std::floor(delay));
  const double frac = delay - whole;
  constexpr int kHalf = 8;
  std::array<double, 2 * kHalf> taps{};
  for (int j = 0; j < 2 * kHalf; ++j) {
    const double t = (j - kHalf + 1) - frac;  // tap j lands on sample whole + j - kHalf + 1
    const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
    const double window = 0.5 + 0.5 * std::cos(std::numbers::pi * t / kHalf);
    taps[j] = sinc * window;
  }
  for (int n = 0; n < static_cast<int>(x.size()); ++n) {
    if (x[n] == 0.0) continue;
    for (int j = 0; j < 2 * kHalf; ++j) {
      const int m = n + whole + j - kHalf + 1;
      if (m >= 0 && m < kLength) out[m] += gain * taps[j] * x[n];
    }
  }
}

// Gaussian smear of width sigma centred `centre` samples late, normalised to unity gain at DC, and
// nothing before sample `begin`: a wave cannot reach the ear before its path lets it.
Signal SmearKernel(double centre, double sigma, int begin) {
  Signal k(kLength, 0.0);
  double sum = 0.0;
  const int first = std::max(begin, static_cast<int>(std::ceil(centre - 4.0 * sigma)));
  const int last = static_cast<int>(std::floor(centre + 4.0 * sigma));
  for (int n = first; n <= last; ++n) {
    const double t = (n - centre) / sigma;
    k[n] = std::exp(-0.5 * t * t);
    sum += k[n];
  }
  for (double& v : k) v /= sum;
  return k;
}

Signal Convolve(const Signal& x, const Signal& h) {
  Signal y(kLength, 0.0);
  for (int j = 0; j < kLength; ++j) {
    if (h[j] == 0.0) continue;
    for (int n = 0; n + j < kLength; ++n) y[n + j] += h[j] * x[n];
  }
  return y;
}

// Short-term RMS of x around every sample (Hann window of `width` samples, renormalised at the
// ends).
Signal ShortTermRms(const Signal& x, int width) {
  Signal rms(x.size(), 0.0);
  const int half = width / 2;
  for (int n = 0; n < static_cast<int>(x.size()); ++n) {
    double e = 0.0, w = 0.0;
    for (int j = -half; j <= half; ++j) {
      const int m = n + j;
      if (m < 0 || m >= static_cast<int>(x.size())) continue;
      const double h = 0.5 + 0.5 * std::cos(std::numbers::pi * j / (half + 1));
      e += h * x[m] * x[m];
      w += h;
    }
    rms[n] = std::sqrt(e / w);
  }
  return rms;
}

void FlattenLevel(Signal& x, int width) {
  const Signal rms = ShortTermRms(x, width);
  for (std::size_t n = 0; n < x.size(); ++n) x[n] = rms[n] > 0.0 ? x[n] / rms[n] : 0.0;
}

// --- The model -------------------------------------------------------------------------------

struct Vec3 {
  double x, y, z;
};

double Length(Vec3 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// Angle (degrees) between a direction and the axis of the left (ear 0) or right (ear 1) ear, in
// the horizontal plane: the head model works in azimuth, and what elevation changes belongs to
// the pinna, which it leaves out. A reflection from the floor below a loudspeaker is heard from
// that loudspeaker's side.
double EarAngle(Vec3 direction, int ear) {
  const double c = (ear == 0 ? -direction.x : direction.x) / std::hypot(direction.x, direction.y);
  return std::acos(std::max(-1.0, std::min(1.0, c))) * 180.0 / std::numbers::pi;
}

// The loudspeaker at the near ear: the recorded start, continued by a third-order linear
// predictor fitted to it (least squares over samples 3..7), tapered off by sample `length`.
Signal LoudspeakerResponse(const std::array<int, 8>& start, double rate) {
  constexpr int kOrder = 3;
  double m[kOrder][kOrder + 1] = {};
  for (int n = kOrder; n < 8; ++n) {
    for (int i = 0; i < kOrder; ++i) {
      for (int j = 0; j < kOrder; ++j)
        m[i][j] += start[n - 1 - i] * static_cast<double>(start[n - 1 - j]);
      m[i][kOrder] += start[n - 1 - i] * static_cast<double>(start[n]);
    }
  }
  // Gaussian elimination with partial pivoting.
  for (int c = 0; c < kOrder; ++c) {
    int pivot = c;
    for (int r = c + 1; r < kOrder; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
    for (int j = 0; j <= kOrder; ++j) std::swap(m[c][j], m[pivot][j]);
    for (int r = c + 1; r < kOrder; ++r) {
      const double f = m[r][c] / m[c][c];
      for (int j = c; j <= kOrder; ++j) m[r][j] -= f * m[c][j];
    }
  }
  double a[kOrder];
  for (int c = kOrder - 1; c >= 0; --c) {
    double v = m[c][kOrder];
    for (int j = c + 1; j < kOrder; ++j) v -= m[c][j] * a[j];
    a[c] = v / m[c][c];
  }
  Signal d(kLength, 0.0);
  for (int n = 0; n < 8; ++n) d[n] = start[n];
  const int length = static_cast<int>(std::lround(0.002 * rate));
  for (int n = 8; n < length; ++n) {
    double v = 0.0;
    for (int i = 0; i < kOrder; ++i) v += a[i] * d[n - 1 - i];
    d[n] = v;
  }
  // Taper the continuation over its second half; the recorded samples stay as they are.
  const int taperStart = (8 + length) / 2;
  for (int n = taperStart; n < length; ++n) {
    const double t = static_cast<double>(n - taperStart) / (length - taperStart);
    d[n] *= 0.5 + 0.5 * std::cos(std::numbers::pi * t);
  }
  return d;
}

// One loudspeaker position (azimuth in degrees, positive to the left) and its level.
struct Speaker {
  double azimuth;
  double gain;
  bool right;  // plays the right loudspeakers' response
};

const std::array<Speaker, 5> kSpeakers = {{
    {30.0, 1.0, false},             // front left (pair 0)
    {-30.0, 1.0, true},             // front right (pair 1)
    {0.0, 1.0, false},              // centre (pair 2)
    {110.0, kSurroundGain, false},  // surround left (pair 4)
    {-110.0, kSurroundGain, true},  // surround right (pair 5)
}};

// The positions a 7.1 layout adds, set as low as the surrounds.
const std::array<Speaker, earstage::kBuiltInSurroundPairCount> kSurroundSpeakers = [] {
  std::array<Speaker, earstage::kBuiltInSurroundPairCount> speakers{};
  for (int p = 0; p < earstage::kBuiltInSurroundPairCount; ++p) {
    const double azimuth = earstage::kBuiltInSurroundAzimuths[p];
    speakers[p] = {azimuth, kSurroundGain, azimuth < 0.0};
  }
  return speakers;
}();

// Direction of a loudspeaker at this azimuth, seen from the head's centre.
Vec3 SpeakerDirection(double azimuth) {
  return {-std::sin(azimuth * std::numbers::pi / 180.0),
          std::cos(azimuth * std::numbers::pi / 180.0), 0.0};
}

// Where the far ear's response begins, in samples after the near ear's: the sphere's interaural
// delay, to the nearest sample.
int FarOnset(double azimuth, double rate) {
  const Vec3 dir = SpeakerDirection(azimuth);
  const int nearEar = azimuth > 0.0 ? 0 : 1;
  const double delay = HeadDelay(EarAngle(dir, 1 - nearEar)) - HeadDelay(EarAngle(dir, nearEar));
  return static_cast<int>(std::lround(delay * rate));
}

Vec3 SpeakerPosition(double azimuth) {
  const double a = azimuth * std::numbers::pi / 180.0;
  return {kListenerX - kSpeakerDistance * std::sin(a), kListenerY + kSpeakerDistance * std::cos(a),
          kEarHeight};
}

// How one ear hears a loudspeaker: the head's shelf and, at a far ear, the smeared arrival
// centred `centre` samples late and beginning at sample `onset`.
struct EarPath {
  Section shelf;
  bool far = false;
  double centre = 0.0;
  double sigma = 0.0;
  int onset = 0;
};

Signal Hear(const EarPath& path, const Signal& x) {
  Signal y = x;
  path.shelf.Run(y);
  return path.far ? Convolve(y, SmearKernel(path.centre, path.sigma, path.onset)) : y;
}

// The far ear's wave between samples, as a resampler reconstructs it: x band-limited to half the
// rate (Hann-windowed sinc, 64 taps), evaluated at time t.
double BandLimitedAt(const Signal& x, double t) {
  constexpr int kHalf = 32;
  const int whole = static_cast<int>(std::floor(t));
  double v = 0.0;
  for (int m = std::max(0, whole - kHalf + 1); m <= whole + kHalf && m < kLength; ++m) {
    const double u = t - m;
    const double sinc = u == 0.0 ? 1.0 : std::sin(std::numbers::pi * u) / (std::numbers::pi * u);
    v += sinc * (0.5 + 0.5 * std::cos(std::numbers::pi * u / kHalf)) * x[m];
  }
  return v;
}

// Centre of the far ear's smeared arrival, whose kernel starts at the onset sample: found so that
// the wave, band-limited, reaches half of its peak kOnsetLead samples before that sample.
double FarEarArrival(const Signal& shelved, double sigma, int onset) {
  constexpr int kSteps = 16;  // points per sample at which the band-limited wave is read
  const double target = onset - kOnsetLead;
  auto crossesBeforeTarget = [&](double centre) {
    const Signal y = Convolve(shelved, SmearKernel(centre, sigma, onset));
    double peak = 0.0;
    for (int i = 0; i < (onset + 16) * kSteps; ++i)
      peak = std::max(peak, std::fabs(BandLimitedAt(y, static_cast<double>(i) / kSteps)));
    return BandLimitedAt(y, target) > kOnsetFraction * peak;
  };
  double lo = onset - 1.0, hi = onset + 2.0;
  for (int i = 0; i < 40; ++i) {
    const double mid = 0.5 * (lo + hi);
    if (crossesBeforeTarget(mid))
      lo = mid;
    else
      hi = mid;
  }
  return 0.5 * (lo + hi);
}

// Direct sound of one speaker at both ears, and the path by which each ear hears it.
struct Direct {
  std::array<Signal, 2> ears;
  std::array<EarPath, 2> paths;
};

Direct DirectSound(const Signal& response, const Signal& nearResidue, const Speaker& speaker,
                   double rate, int farOnset) {
  Signal s = response;
  for (double& v : s) v *= speaker.gain;
  Signal nearSound = s;
  for (int n = 0; n < kLength; ++n) nearSound[n] += speaker.gain * nearResidue[n];
  const Vec3 dir = SpeakerDirection(speaker.azimuth);
  Direct d;
  for (int ear = 0; ear < 2; ++ear) {
    EarPath& path = d.paths[ear];
    path.shelf = HeadShelf(rate, EarAngle(dir, ear));
    path.far = speaker.azimuth != 0.0 && ((speaker.azimuth > 0.0) == (ear == 1));
    if (path.far) {
      Signal shelved = s;
      path.shelf.Run(shelved);
      path.sigma = kOnsetSmear * rate;
      path.onset = farOnset;
      path.centre = FarEarArrival(shelved, path.sigma, farOnset);
    }
    d.ears[ear] = Hear(path, path.far ? s : nearSound);
  }
  return d;
}

// Image sources of one speaker up to the second order, at both ears, with no DC.
std::array<Signal, 2> Reflections(const Signal& response, const Speaker& speaker, double rate) {
  Signal source = response;
  for (double& v : source) v *= speaker.gain;
  Butterworth(rate, kRoomHighPassHz, true).Run(source);
  const Vec3 sp = SpeakerPosition(speaker.azimuth);
  const Vec3 ear = {kListenerX, kListenerY, kEarHeight};
  const double direct = Length({sp.x - ear.x, sp.y - ear.y, sp.z - ear.z});
  const Vec3 directDir = {sp.x - ear.x, sp.y - ear.y, sp.z - ear.z};
  const double nearDelay =
      std::min(HeadDelay(EarAngle(directDir, 0)), HeadDelay(EarAngle(directDir, 1)));
  std::array<Signal, 2> out = {Signal(kLength, 0.0), Signal(kLength, 0.0)};
  auto image = [](int i, double s, double size) {
    return i * size + ((i % 2 == 0) ? s : size - s);
  };
  for (int i = -2; i <= 2; ++i) {
    for (int j = -2; j <= 2; ++j) {
      for (int k = -2; k <= 2; ++k) {
        const int order = std::abs(i) + std::abs(j) + std::abs(k);
        if (order == 0 || order > 2) continue;
        const Vec3 img = {image(i, sp.x, kRoomWidth), image(j, sp.y, kRoomLength),
                          image(k, sp.z, kRoomHeight)};
        const Vec3 d = {img.x - ear.x, img.y - ear.y, img.z - ear.z};
        const double distance = Length(d);
        const double ms = (distance - direct) / kSpeedOfSound * 1000.0;
        if (ms > kLastReflectionMs) continue;
        // Of the |k| bounces between floor and ceiling, the floor takes the odd ones when the
        // image lies below (k < 0) and the even ones when it lies above.
        const int floorHits = k <= 0 ? (std::abs(k) + 1) / 2 : std::abs(k) / 2;
        const int ceilingHits = std::abs(k) - floorHits;
        double gain = direct / distance * std::pow(kWallReflection, std::abs(i)) *
                      std::pow(kEndReflection, std::abs(j)) *
                      std::pow(kFloorReflection, floorHits) *
                      std::pow(kCeilingReflection, ceilingHits);
        Signal bounced = source;
        for (int b = 0; b < order; ++b) {
          double y = 0.0;
          for (double& v : bounced) {
            y = (1.0 - kBounceSmoothing) * v + kBounceSmoothing * y;
            v = y;
          }
        }
        for (int e = 0; e < 2; ++e) {
          const double theta = EarAngle(d, e);
          Signal heard = bounced;
          HeadShelf(rate, theta).Run(heard);
          const double delay =
              ((distance - direct) / kSpeedOfSound + HeadDelay(theta) - nearDelay) * rate;
          AddDelayed(out[e], heard, delay, gain);
        }
      }
    }
  }
  // The image sources give way to the diffuse tail.
  for (int e = 0; e < 2; ++e) {
    for (int n = 0; n < kLength; ++n) {
      const double ms = n / rate * 1000.0;
      double w = 1.0;
      if (ms >= kReflectionFadeEndMs) {
        w = 0.0;
      } else if (ms > kReflectionFadeStartMs) {
        w = 0.5 + 0.5 * std::cos(std::numbers::pi * (ms - kReflectionFadeStartMs) /
                                 (kReflectionFadeEndMs - kReflectionFadeStartMs));
      }
      out[e][n] *= w;
    }
  }
  return out;
}

// The diffuse tail of one ear in mode 1.
Signal DiffuseTail(double rate, double directEnergy, std::uint64_t seed) {
  Random random(seed);
  Signal noise(kLength);
  for (double& v : noise) v = random.Normal();
  Signal low = noise, high = noise;
  Butterworth(rate, 500.0, false).Run(low);
  Butterworth(rate, 4000.0, true).Run(high);
  Signal mid(kLength);
  for (int n = 0; n < kLength; ++n) mid[n] = noise[n] - low[n] - high[n];
  std::array<Signal*, 3> bands = {&low, &mid, &high};
  const std::array<int, 3> widths = {513, 129, 65};
  Signal tail(kLength, 0.0), target(kLength, 0.0);
  for (int b = 0; b < 3; ++b) {
    FlattenLevel(*bands[b], widths[b]);
    for (int n = 0; n < kLength; ++n) {
      const double ms = n / rate * 1000.0;
      const double envelope = kTailWeight[b] * std::pow(10.0, -kTailDecay[b] * ms / 20.0);
      tail[n] += envelope * (*bands[b])[n];
      target[n] += envelope * envelope;
    }
  }
  Butterworth(rate, kTailHighPassHz, true).Run(tail);
  FlattenLevel(tail, 129);
  double peak = 0.0;
  Signal level(kLength);
  for (int n = 0; n < kLength; ++n) {
    const double ms = n / rate * 1000.0;
    double rise = 1.0;
    if (ms <= kTailRiseStartMs) {
      rise = 0.0;
    } else if (ms < kTailRiseEndMs) {
      const double t = (ms - kTailRiseStartMs) / (kTailRiseEndMs - kTailRiseStartMs);
      rise = std::sin(0.5 * std::numbers::pi * t) * std::sin(0.5 * std::numbers::pi * t);
    }
    level[n] = rise * std::sqrt(target[n]);
    peak = std::max(peak, level[n]);
  }
  const double tailLevel =
      std::sqrt(directEnergy / (rate / 1000.0)) * std::pow(10.0, kTailLevelDb / 20.0);
  for (int n = 0; n < kLength; ++n) tail[n] *= tailLevel * level[n] / peak;
  return tail;
}

// The two ears' tails. Below kTailCoherenceHz the ears, a head's width apart, hear one and the
// same field; above it each hears a field of its own. The split is a power-complementary
// Butterworth pair taken from a shared tail and from each ear's own, so the spectrum and the
// decay stay those of one tail and the magnitude-squared coherence of the two ears is
// 1 / (1 + (f / kTailCoherenceHz)^8).
std::array<Signal, 2> DiffuseTails(double rate, double directEnergy,
                                   const std::array<std::uint64_t, 2>& seeds,
                                   std::uint64_t sharedSeed) {
  Signal shared = DiffuseTail(rate, directEnergy, sharedSeed);
  Butterworth4(shared, rate, kTailCoherenceHz, false);
  // Shaping the tail's level has brought back some of what lies below 40 Hz; like the rest of
  // the room, the tail carries no DC, or it would pull every array's sum its own way.
  Butterworth(rate, 40.0, true).Run(shared);
  std::array<Signal, 2> tails;
  for (int e = 0; e < 2; ++e) {
    tails[e] = DiffuseTail(rate, directEnergy, seeds[e]);
    Butterworth4(tails[e], rate, kTailCoherenceHz, true);
    for (int n = 0; n < kLength; ++n) tails[e][n] += shared[n];
  }
  return tails;
}

// Share of the diffuse field that arrives from everywhere: none while the early field still comes
// mostly from the loudspeaker's side, all from the mixing time on.
double MixedShare(int n, double rate) {
  const double ms = n / rate * 1000.0;
  if (ms >= kMixingTimeMs) return 1.0;
  const double t = std::max(0.0, ms - kTailRiseStartMs) / (kMixingTimeMs - kTailRiseStartMs);
  return std::sin(0.5 * std::numbers::pi * t) * std::sin(0.5 * std::numbers::pi * t);
}

// Group delay (samples) of an ear's path at low frequencies: the shelf's and the arrival's.
double LowFrequencyDelay(const EarPath& path) {
  const Section& s = path.shelf;
  const double shelf = s.b1 / (s.b0 + s.b1) - s.a1 / (1.0 + s.a1);
  if (!path.far) return shelf;
  // The arrival's: the centroid of its smear, a little later than the centre of the cut Gaussian.
  const Signal k = SmearKernel(path.centre, path.sigma, path.onset);
  double centroid = 0.0;
  for (int n = 0; n < kLength; ++n) centroid += n * k[n];
  return shelf + centroid;
}

// x read `delay[n]` samples late at every sample n (Hann-windowed sinc, 16 taps).
Signal DelayVarying(const Signal& x, const Signal& delay) {
  constexpr int kHalf = 8;
  Signal y(kLength, 0.0);
  for (int n = 0; n < kLength; ++n) {
    const double at = n - delay[n];
    const int whole = static_cast<int>(std::floor(at));
    const double frac = at - whole;
    for (int j = -kHalf + 1; j <= kHalf; ++j) {
      const int m = whole + j;
      if (m < 0 || m >= kLength) continue;
      const double t = j - frac;
      const double sinc = t == 0.0 ? 1.0 : std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
      y[n] += sinc * (0.5 + 0.5 * std::cos(std::numbers::pi * t / kHalf)) * x[m];
    }
  }
  return y;
}

// A tail as a far ear hears it. The early field comes from the loudspeaker's side, so it reaches
// the far ear later, by the interaural delay of the direct sound at low frequencies, and
// shadowed above kTailShadowHz (longer waves bend around the head). As the field mixes, the
// delay glides and the shadow lifts, and from the mixing time on the far ear hears the tail as
// it is. A glide, not a cross-fade with a delayed copy: that would comb the low frequencies.
Signal FarEarTail(const Signal& tail, double rate, double interauralDelay) {
  Signal low = tail;
  Butterworth(rate, kTailShadowHz, false).Run(low);
  Signal shadowed(kLength), delay(kLength);
  for (int n = 0; n < kLength; ++n) {
    const double mixed = MixedShare(n, rate);
    const double gain = kEarlyTailShadow + (1.0 - kEarlyTailShadow) * mixed;
    shadowed[n] = low[n] + gain * (tail[n] - low[n]);
    delay[n] = (1.0 - mixed) * interauralDelay;
  }
  return DelayVarying(shadowed, delay);
}

// Gain of mode 2's room sound against mode 1's at sample n.
double ModeGain(int n, double rate) {
  const double endMs = kLength / rate * 1000.0;
  const double slope = (kModeLevelEndDb - kModeLevelStartDb) / (endMs - kModeLevelStartMs);
  const double ms = n / rate * 1000.0;
  return std::pow(10.0, (kModeLevelStartDb + slope * (ms - kModeLevelStartMs)) / 20.0);
}

// Fade to zero over the last samples, then set the sum with a smooth bump a few ms in. The bump
// belongs to the loudspeaker's low end, so each ear hears it by the path of its direct sound:
// a bump at the same time at both ears would beat differently with each ear's direct sound and
// part the ears at low frequencies.
void Finish(Signal& x, double rate, const EarPath& path) {
  for (int i = 0; i < kFadeLength; ++i) {
    const double c = std::cos(0.5 * std::numbers::pi * (i + 1) / kFadeLength);
    x[kLength - kFadeLength + i] *= (c * c) * (c * c);
  }
  x[kLength - 1] = 0.0;
  const int first = static_cast<int>(std::lround(kSumBumpStartMs * rate / 1000.0));
  const int last = static_cast<int>(std::lround(kSumBumpEndMs * rate / 1000.0));
  Signal bump(kLength, 0.0);
  for (int n = first; n <= last; ++n) {
    const double s = std::sin(std::numbers::pi * (n - first) / (last - first));
    bump[n] = s * s;
  }
  bump = Hear(path, bump);
  double bumpSum = 0.0;
  for (double v : bump) bumpSum += v;
  double sum = 0.0;
  for (double v : x) sum += v;
  const double correction = kArraySum * 32767.0 - sum;
  for (int n = 0; n < kLength; ++n) x[n] += correction * bump[n] / bumpSum;
}

// What every loudspeaker of one rate family is heard through: the loudspeakers of both modes,
// mode 2's near-ear residue, and the two ears' tails.
struct FamilyModel {
  double rate = 0.0;
  std::array<std::array<Signal, 2>, 2> speakerResponse;  // [mode][right]
  std::array<Signal, 2> residue;                         // [mode]
  std::array<Signal, 2> tails;                           // [ear]
};

FamilyModel MakeFamilyModel(const Family& family) {
  FamilyModel model;
  const double rate = family.rate;
  model.rate = rate;
  const double scale = static_cast<double>(family.start[1][0]) / family.start[0][0];
  // The loudspeakers of mode 1: the left ones play the recorded response, the right ones the
  // same with the slightly stronger first sample their largest value shows.
  const Signal left = LoudspeakerResponse(family.start[0], rate);
  Signal right = left;
  right[0] = family.largest[0];
  // Mode 2's loudspeakers are mode 1's scaled. Its near ears also carry the small residue by
  // which its recorded start differs from a scaled copy of mode 1's, dying away within a few
  // samples.
  std::array<Signal, 2>& residue = model.residue;
  residue = {Signal(kLength, 0.0), Signal(kLength, 0.0)};
  for (int n = 1; n < 8; ++n) residue[1][n] = family.start[1][n] - scale * family.start[0][n];
  for (int n = 8; n < kLength; ++n)
    residue[1][n] = residue[1][7] * std::exp(-(n - 7) / kResidueDecay);
  // The residue carries no DC: a smooth dip right after it takes its sum away again. Left in,
  // it would lift the near ear's bass above the far ear's, for the bump that sets each
  // array's sum comes milliseconds later and no longer cancels it at 40 Hz.
  const int dipEnd = 8 + static_cast<int>(std::lround(kResidueDipMs * rate / 1000.0));
  double residueSum = 0.0, dipSum = 0.0;
  for (double v : residue[1]) residueSum += v;
  Signal dip(kLength, 0.0);
  for (int n = 8; n <= dipEnd; ++n) {
    const double sn = std::sin(std::numbers::pi * (n - 8) / (dipEnd - 8));
    dip[n] = sn * sn;
    dipSum += dip[n];
  }
  for (int n = 8; n <= dipEnd; ++n) residue[1][n] -= residueSum * dip[n] / dipSum;
  for (int m = 0; m < 2; ++m) {
    for (int r = 0; r < 2; ++r) {
      const Signal& base = r ? right : left;
      Signal s(kLength);
      for (int n = 0; n < kLength; ++n) s[n] = m == 0 ? base[n] : scale * base[n];
      model.speakerResponse[m][r] = s;
    }
  }
  double directEnergy = 0.0;
  for (double v : left) directEnergy += v * v;
  model.tails = DiffuseTails(rate, directEnergy, {family.seed, family.seed ^ 0x5851F42D4C957F2Dull},
                             family.seed ^ 0xDA942042E4DD58B5ull);
  return model;
}

// Both ears of one loudspeaker in mode m + 1, finished: direct sound, reflections and tail.
std::array<Signal, 2> RenderSpeaker(const FamilyModel& model, const Speaker& sp, int m) {
  const double rate = model.rate;
  const Direct direct = DirectSound(model.speakerResponse[m][sp.right], model.residue[m], sp, rate,
                                    FarOnset(sp.azimuth, rate));
  const std::array<Signal, 2> room = Reflections(model.speakerResponse[0][sp.right], sp, rate);
  std::array<Signal, 2> ears;
  for (int e = 0; e < 2; ++e) {
    const bool far = direct.paths[e].far;
    const double interauralDelay =
        LowFrequencyDelay(direct.paths[e]) - LowFrequencyDelay(direct.paths[1 - e]);
    const Signal tail = far ? FarEarTail(model.tails[e], rate, interauralDelay) : model.tails[e];
    Signal x(kLength);
    for (int n = 0; n < kLength; ++n) {
      const double roomSound = room[e][n] + tail[n];
      x[n] = direct.ears[e][n] + (m == 0 ? roomSound : ModeGain(n, rate) * roomSound);
    }
    Finish(x, rate, direct.paths[e]);
    ears[e] = x;
  }
  return ears;
}

template <std::size_t Arrays>
using TableSet =
    std::array<std::array<std::array<std::array<std::int16_t, kLength>, Arrays>, 2>, 2>;
using Tables = TableSet<kArrays>;
using SurroundTables = TableSet<kSurroundArrays>;

bool Round(const Signal& x, std::int16_t* out, const char* table, int m, const Family& family,
           int a) {
  for (int n = 0; n < kLength; ++n) {
    const long v = std::lround(x[n]);
    if (v < -32768 || v > 32767) {
      std::fprintf(stderr, "value out of range: %s, mode %d, %s, array %d, sample %d\n", table,
                   m + 1, family.name, a, n);
      return false;
    }
    out[n] = static_cast<std::int16_t>(v);
  }
  return true;
}

bool Build(Tables& tables, SurroundTables& surround) {
  for (int f = 0; f < 2; ++f) {
    const Family& family = kFamilies[f];
    const FamilyModel model = MakeFamilyModel(family);
    for (int m = 0; m < 2; ++m) {
      auto& out = tables[m][f];
      const std::array<int, 5> pairOf = {0, 1, 2, 4, 5};
      for (int si = 0; si < 5; ++si) {
        const std::array<Signal, 2> ears = RenderSpeaker(model, kSpeakers[si], m);
        for (int e = 0; e < 2; ++e) {
          const int a = 2 * pairOf[si] + e;
          if (!Round(ears[e], out[a].data(), "six pairs", m, family, a)) return false;
        }
      }
      // Pair 3 is both front loudspeakers together.
      for (int e = 0; e < 2; ++e) {
        for (int n = 0; n < kLength; ++n) {
          const int v = out[e][n] + out[2 + e][n];
          if (v < -32768 || v > 32767) {
            std::fprintf(stderr, "value out of range: mode %d, %s, array %d, sample %d\n", m + 1,
                         family.name, 6 + e, n);
            return false;
          }
          out[6 + e][n] = static_cast<std::int16_t>(v);
        }
      }
      // The recorded start and the largest value must come out as recorded.
      for (int n = 0; n < 8; ++n) {
        if (out[0][n] != family.start[m][n]) {
          std::fprintf(stderr, "mode %d, %s: sample %d of array 0 is %d, not %d\n", m + 1,
                       family.name, n, out[0][n], family.start[m][n]);
          return false;
        }
      }
      int largest = -32768;
      for (int a = 0; a < kArrays; ++a)
        for (int n = 0; n < kLength; ++n) largest = std::max<int>(largest, out[a][n]);
      if (largest != family.largest[m]) {
        std::fprintf(stderr, "mode %d, %s: largest value %d, not %d\n", m + 1, family.name, largest,
                     family.largest[m]);
        return false;
      }
      for (int p = 0; p < earstage::kBuiltInSurroundPairCount; ++p) {
        const std::array<Signal, 2> ears = RenderSpeaker(model, kSurroundSpeakers[p], m);
        for (int e = 0; e < 2; ++e) {
          if (!Round(ears[e], surround[m][f][2 * p + e].data(), "surround", m, family, 2 * p + e))
            return false;
        }
      }
    }
  }
  return true;
}

const char* const kArrayNames[kArrays] = {
    "pair 0 (front left), left ear",     "pair 0 (front left), right ear",
    "pair 1 (front right), left ear",    "pair 1 (front right), right ear",
    "pair 2 (centre), left ear",         "pair 2 (centre), right ear",
    "pair 3 (pairs 0 + 1), left ear",    "pair 3 (pairs 0 + 1), right ear",
    "pair 4 (surround left), left ear",  "pair 4 (surround left), right ear",
    "pair 5 (surround right), left ear", "pair 5 (surround right), right ear",
};

const char* const kSurroundArrayNames[kSurroundArrays] = {
    "pair 0 (side left), left ear",  "pair 0 (side left), right ear",
    "pair 1 (side right), left ear", "pair 1 (side right), right ear",
    "pair 2 (back left), left ear",  "pair 2 (back left), right ear",
    "pair 3 (back right), left ear", "pair 3 (back right), right ear",
};

// Writes one table as C++: `header` is the file it includes, `opening` the definition up to its
// first brace.
template <std::size_t Arrays>
bool Write(const TableSet<Arrays>& tables, const char* const (&names)[Arrays], const char* header,
           const char* opening, const char* path) {
  std::FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return false;
  }
  std::fprintf(file,
               "// Generated by tools/ir_table_generator.cpp; do not edit. Regenerate with\n"
               "// `cmake --build <build> --target earstage_regenerate_ir_tables`.\n"
               "#include \"%s\"\n\n"
               "namespace earstage {\n\n"
               "// clang-format off\n"
               "%s{\n",
               header, opening);
  for (int m = 0; m < 2; ++m) {
    std::fprintf(file, "{\n");
    for (int f = 0; f < 2; ++f) {
      std::fprintf(file, "{\n");
      for (std::size_t a = 0; a < Arrays; ++a) {
        std::fprintf(file, "// mode %d, %s, array %zu: %s\n{\n", m + 1, kFamilies[f].name, a,
                     names[a]);
        for (int n = 0; n < kLength; n += 16) {
          std::string line;
          for (int j = 0; j < 16; ++j) {
            line += std::to_string(tables[m][f][a][n + j]);
            line += ',';
          }
          std::fprintf(file, "%s\n", line.c_str());
        }
        std::fprintf(file, "},\n");
      }
      std::fprintf(file, "},\n");
    }
    std::fprintf(file, "},\n");
  }
  std::fputs("};\n// clang-format on\n\n}  // namespace earstage\n", file);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool surround = argc == 3 && std::string(argv[1]) == "--surround";
  if (argc != 2 && !surround) {
    std::fprintf(stderr, "usage: %s [--surround] <output.cpp>\n", argv[0]);
    return 2;
  }
  static Tables tables;
  static SurroundTables surroundTables;
  if (!Build(tables, surroundTables)) return 1;
  const char* path = argv[argc - 1];
  if (surround) {
    return Write(surroundTables, kSurroundArrayNames, "built_in_surround_responses.h",
                 "const std::int16_t\n"
                 "    BuiltInSurroundResponses[2][2][kBuiltInSurroundArrayCount]"
                 "[kBuiltInTableLength] = ",
                 path)
               ? 0
               : 1;
  }
  return Write(tables, kArrayNames, "built_in_impulse_responses.h",
               "const std::int16_t BuiltInImpulseResponses[2][2][kBuiltInArrayCount]"
               "[kBuiltInTableLength] = ",
               path)
             ? 0
             : 1;
}
