// Test streams and the references the plugin tests compare against: the library's own stereo
// rendering, which the stereo block form must deliver exactly, one block later; and for every
// layout a direct convolution in double, which every plugin must meet within the kernel's
// tolerance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace earstage::plugin_test {

constexpr std::int32_t kRate = 48000;
constexpr std::int32_t kBlock = 4096;

// Two planar channels of equal length.
struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
  std::size_t Frames() const { return left.size(); }
};

// Seeded noise on the left, a different seeded noise plus a slow sine on the right, quiet enough
// that the rendering stays well inside [-1, 1]. Every sample is a multiple of 2^-24, which the
// 24-bit paths of some hosts (sox) carry without rounding.
Stereo TestStream(std::size_t frames, std::uint64_t seed);

// The library's rendering of the stream at kRate in the mode: CreateVirtualizer, SetFormat, and
// requests of whole blocks, which come back rendered in the same call. The stream is padded with
// silence to whole blocks; the result has the stream's length.
Stereo LibraryRendering(const Stereo& input, std::int32_t mode);

// The stream delayed by `delay` frames: silence first, the same length.
Stereo Delayed(const Stereo& stream, std::size_t delay);

// Frames of the half-open range [begin, end) of a stream.
Stereo Slice(const Stereo& stream, std::size_t begin, std::size_t end);

// Largest |x[n] - x[n-1]| over both channels for n in [begin + 1, end).
float LargestStep(const Stereo& stream, std::size_t begin, std::size_t end);

// Seeded call sizes from 0 to 8192 (empty and tiny calls often) until they cover `frames`.
std::vector<std::size_t> RandomCallSizes(std::size_t frames, std::uint64_t seed);

// Planar channels of equal length, in the conventional order of their count (2: FL FR; 6: FL FR
// FC LFE BL BR; 8: FL FR FC LFE BL BR SL SR).
using Planar = std::vector<std::vector<float>>;

// Seeded noise on every channel, a different one each, on the 2^-24 grid and quiet enough that
// the sum of eight renderings stays well inside [-1, 1].
Planar SurroundStream(std::int32_t channels, std::size_t frames, std::uint64_t seed);

// The level rule, written out: 0 dB for FL FR LFE, -3.01 dB (1/sqrt 2) for the centre and for
// every surround, back and side channel.
double LevelRuleWeight(std::int32_t channels, std::int32_t c);

// The two ears in double precision, each the sum over the channels of the direct convolution of
// the channel with its built-in ear response (5.1's surrounds from the six-pair bank, 7.1's
// backs and sides from the 7.1 table), times the rate's output gain and the level rule's weight:
// the rendering a plugin must deliver, at once or one block late. The stream's length; empty if
// the responses cannot be had.
struct Ears {
  std::vector<double> left;
  std::vector<double> right;
};
Ears SurroundReference(const Planar& input, std::int32_t mode, std::int32_t sampleRate = kRate);

// Channel c's share of that sum, for a stream x on that channel alone of a layout of `channels`.
Ears ChannelReference(std::int32_t channels, std::int32_t c, const std::vector<float>& x,
                      std::int32_t mode, std::int32_t sampleRate = kRate);

// How far a single-precision rendering of `channels` channels may stray from the double
// reference: per channel a few epsilons per pass of the 8192-point transform relative to the
// reference's RMS, the channels' errors adding.
double SurroundTolerance(const Ears& reference, std::int32_t channels);

// Largest |out - reference| over both ears for frames [begin, end), the output read `delay` frames
// after the reference; infinite when either is too short for that.
double LargestError(const Stereo& out, const Ears& reference, std::size_t delay, std::size_t begin,
                    std::size_t end);

}  // namespace earstage::plugin_test
