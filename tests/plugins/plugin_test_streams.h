// Stereo test streams and the library's own rendering of them: the reference every plugin test
// compares against. The plugins must deliver exactly this rendering, one block later.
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

}  // namespace earstage::plugin_test
