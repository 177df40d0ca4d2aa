/*
 * Builds seeded test streams and call sizes, computes the output a rendering should have, and
 * measures how far an actual one lies from it. For stereo, LibraryRendering runs the library
 * itself and Delayed shifts a stream by a plugin's latency. For planar input, SurroundReference
 * sums ChannelReference over the channels in double, while SurroundTolerance and LargestError give
 * the permitted and the measured error. Failure travels as a value: an empty result when a
 * rendering cannot be had, infinity when a range does not fit.
 */
#include "plugin_test_streams.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "buffer.h"
#include "channels.h"
#include "direct_convolution.h"
#include "earstage/virtualizer.h"
#include "impulse_response_bank.h"
#include "library_rendering.h"
#include "noise.h"
#include "reference_dft.h"

namespace earstage::plugin_test {
namespace {

// Rounds to a multiple of 2^-24 (16777216 is 2^24). Below 1 in magnitude such a value fits a
// float's 24-bit significand, so the cast is exact: 0.01 becomes 167772 / 2^24.
float OnGrid(double x) { return static_cast<float>(std::round(x * 16777216.0) / 16777216.0); }

// A 64-bit linear congruential generator: the same sizes on every platform.
std::uint64_t Next(std::uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  // The low bits of a generator modulo 2^64 repeat quickly, so only the top 31 are returned; the
  // callers' small remainders depend on that.
  return state >> 33;
}

}  // namespace

Stereo TestStream(std::size_t frames, std::uint64_t seed) {
  const std::vector<float> a = reference::Noise(frames, seed);
  // The right channel takes the noise of seed + 1, so streams with neighbouring seeds share a
  // noise sequence.
  const std::vector<float> b = reference::Noise(frames, seed + 1);
  Stereo s;
  s.left.resize(frames);
  s.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    s.left[i] = OnGrid(0.02 * a[i]);
    // The sine repeats about every 483 frames, and the sum stays within 0.03.
    s.right[i] = OnGrid(0.01 * b[i] + 0.02 * std::sin(0.013 * static_cast<double>(i)));
  }
  return s;
}

Stereo LibraryRendering(const Stereo& input, std::int32_t mode) {
  const std::size_t frames = input.Frames();
  std::vector<float> interleaved(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    interleaved[2 * i] = input.left[i];
    interleaved[2 * i + 1] = input.right[i];
  }
  const std::vector<float> rendered =
      reference::LibraryRender(interleaved, kRate, mode, static_cast<std::int64_t>(frames));
  Stereo out;
  if (rendered.empty() && frames > 0) {
    return out;
  }
  out.left = reference::Channel(rendered, 0);
  out.right = reference::Channel(rendered, 1);
  return out;
}

Stereo Delayed(const Stereo& stream, std::size_t delay) {
  Stereo out;
  out.left.assign(stream.Frames(), 0.0f);
  out.right.assign(stream.Frames(), 0.0f);
  // Starting at delay keeps i - delay from wrapping below zero; a delay of the whole length or
  // more leaves silence.
  for (std::size_t i = delay; i < stream.Frames(); ++i) {
    out.left[i] = stream.left[i - delay];
    out.right[i] = stream.right[i - delay];
  }
  return out;
}

Stereo Slice(const Stereo& stream, std::size_t begin, std::size_t end) {
  // The end is clamped first and begin to it, so a range beyond the stream or reversed comes out
  // empty: of 10 frames, [8, 20) gives two and [12, 20) none.
  end = std::min(end, stream.Frames());
  begin = std::min(begin, end);
  Stereo out;
  out.left.assign(stream.left.begin() + static_cast<std::ptrdiff_t>(begin),
                  stream.left.begin() + static_cast<std::ptrdiff_t>(end));
  out.right.assign(stream.right.begin() + static_cast<std::ptrdiff_t>(begin),
                   stream.right.begin() + static_cast<std::ptrdiff_t>(end));
  return out;
}

float LargestStep(const Stereo& stream, std::size_t begin, std::size_t end) {
  float largest = 0.0f;
  // The step into begin from the frame before it is not counted, and a range of fewer than two
  // frames gives 0.
  for (std::size_t n = begin + 1; n < end && n < stream.Frames(); ++n) {
    largest = std::max(largest, std::fabs(stream.left[n] - stream.left[n - 1]));
    largest = std::max(largest, std::fabs(stream.right[n] - stream.right[n - 1]));
  }
  return largest;
}

std::vector<std::size_t> RandomCallSizes(std::size_t frames, std::uint64_t seed) {
  std::vector<std::size_t> sizes;
  std::uint64_t state = seed;
  // The last size is not trimmed, so the sum can pass frames by up to 8191; a caller has to allow
  // for that.
  for (std::size_t covered = 0; covered < frames;) {
    // Mostly any size a host may pass, with empty calls, tiny calls and the two extremes
    // mixed in often enough to meet every position in a block.
    std::size_t size = 0;
    switch (Next(state) % 8) {
      case 0:
        size = 0;
        break;
      case 1:
        size = 1 + Next(state) % 16;
        break;
      case 2:
        size = 8192;
        break;
      default:
        size = 1 + Next(state) % 8192;
        break;
    }
    sizes.push_back(size);
    covered += size;
  }
  return sizes;
}

Planar SurroundStream(std::int32_t channels, std::size_t frames, std::uint64_t seed) {
  Planar s;
  for (std::int32_t c = 0; c < channels; ++c) {
    const std::vector<float> noise =
        reference::Noise(frames, seed + 17 * static_cast<std::uint64_t>(c));
    std::vector<float> channel(frames);
    for (std::size_t i = 0; i < frames; ++i) {
      channel[i] = OnGrid(0.01 * noise[i]);
    }
    s.push_back(std::move(channel));
  }
  return s;
}

double LevelRuleWeight(std::int32_t channels, std::int32_t c) {
  (void)channels;  // stereo, 5.1 and 7.1 share their first channels, and the rule names no other
  return c == 0 || c == 1 || c == 3 ? 1.0 : 1.0 / std::sqrt(2.0);
}

Ears ChannelReference(std::int32_t channels, std::int32_t c, const std::vector<float>& x,
                      std::int32_t mode, std::int32_t sampleRate) {
  // The bank is loaded even for 7.1's backs and sides, whose responses come from elsewhere,
  // because the gain below is read from it.
  ImpulseResponseBank bank;
  if ((channels != 2 && channels != 6 && channels != 8) || c < 0 || c >= channels ||
      !bank.Load(mode, sampleRate)) {
    return Ears{};
  }
  // Channel c's responses: 7.1 takes its backs (4, 5) and sides (6, 7) from the 7.1 table, whose
  // pairs are side left, side right, back left, back right; everything else is the bank's pair
  // of the same index (0 FL, 1 FR, 2 FC, 3 LFE, 4 and 5 the surrounds), stereo's two included.
  std::vector<float> h[2];
  if (channels == 8 && c >= 4) {
    // Channels 6 and 7 become pairs 0 and 1, channels 4 and 5 pairs 2 and 3.
    const std::int32_t pair = c >= 6 ? c - 6 : c - 2;
    Buffer<float> l;
    Buffer<float> r;
    std::int32_t length = 0;
    if (!LoadBuiltInSurroundPair(mode, sampleRate, pair, &l, &r, &length)) {
      return Ears{};
    }
    h[0].assign(l.Data(), l.Data() + length);
    h[1].assign(r.Data(), r.Data() + length);
  } else {
    h[0].resize(static_cast<std::size_t>(bank.Length()));
    h[1].resize(static_cast<std::size_t>(bank.Length()));
    if (!bank.CopyPair(static_cast<std::uint32_t>(c), EarBuffers{h[0].data(), h[1].data()})) {
      return Ears{};
    }
  }
  const double gain = static_cast<double>(bank.Gain()) * LevelRuleWeight(channels, c);
  Ears ears;
  for (int e = 0; e < 2; ++e) {
    std::vector<double> y = reference::DirectConvolution(x, h[e]);
    // Drops the convolution's tail: 4096 frames through 100 taps give 4195 samples, of which the
    // first 4096 stay.
    y.resize(x.size());
    for (double& v : y) {
      v *= gain;
    }
    (e == 0 ? ears.left : ears.right) = std::move(y);
  }
  return ears;
}

Ears SurroundReference(const Planar& input, std::int32_t mode, std::int32_t sampleRate) {
  const auto channels = static_cast<std::int32_t>(input.size());
  const std::size_t frames = input.empty() ? 0 : input[0].size();
  Ears ears;
  ears.left.assign(frames, 0.0);
  ears.right.assign(frames, 0.0);
  for (std::int32_t c = 0; c < channels; ++c) {
    const Ears share =
        ChannelReference(channels, c, input[static_cast<std::size_t>(c)], mode, sampleRate);
    // A failed share is empty, so one missing channel empties the whole reference instead of
    // leaving a partial sum.
    if (share.left.size() != frames) {
      return Ears{};
    }
    for (std::size_t i = 0; i < frames; ++i) {
      ears.left[i] += share.left[i];
      ears.right[i] += share.right[i];
    }
  }
  return ears;
}

double SurroundTolerance(const Ears& reference, std::int32_t channels) {
  const double rms = std::max(reference::Rms(reference.left), reference::Rms(reference.right));
  // 13 is log2 of 8192, the transform's passes. Two channels at an RMS of 0.01 may stray by about
  // 1.24e-7; the louder ear sets the bound for both.
  return 4.0 * reference::kFloatEpsilon * 13.0 * rms * channels;
}

double LargestError(const Stereo& out, const Ears& reference, std::size_t delay, std::size_t begin,
                    std::size_t end) {
  // The output must reach delay frames past end, so a late rendering has to be run that much
  // longer.
  if (end > reference.left.size() || end + delay > out.Frames()) {
    return std::numeric_limits<double>::infinity();
  }
  double largest = 0.0;
  for (std::size_t i = begin; i < end; ++i) {
    largest = std::max(largest, std::abs(out.left[i + delay] - reference.left[i]));
    largest = std::max(largest, std::abs(out.right[i + delay] - reference.right[i]));
  }
  return largest;
}

}  // namespace earstage::plugin_test
