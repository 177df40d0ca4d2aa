#include "plugin_test_streams.h"

#include <algorithm>
#include <cmath>

#include "direct_convolution.h"
#include "earstage/virtualizer.h"

namespace earstage::plugin_test {
namespace {

float OnGrid(double x) { return static_cast<float>(std::round(x * 16777216.0) / 16777216.0); }

// A 64-bit linear congruential generator: the same sizes on every platform.
std::uint64_t Next(std::uint64_t& state) {
  state = state * 6364136223846793005ull + 1442695040888963407ull;
  return state >> 33;
}

}  // namespace

Stereo TestStream(std::size_t frames, std::uint64_t seed) {
  const std::vector<float> a = reference::Noise(frames, seed);
  const std::vector<float> b = reference::Noise(frames, seed + 1);
  Stereo s;
  s.left.resize(frames);
  s.right.resize(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    s.left[i] = OnGrid(0.02 * a[i]);
    s.right[i] = OnGrid(0.01 * b[i] + 0.02 * std::sin(0.013 * static_cast<double>(i)));
  }
  return s;
}

Stereo LibraryRendering(const Stereo& input, std::int32_t mode) {
  const std::size_t frames = input.Frames();
  const std::size_t blocks = (frames + kBlock - 1) / kBlock;
  std::vector<float> interleaved(2 * blocks * kBlock, 0.0f);
  for (std::size_t i = 0; i < frames; ++i) {
    interleaved[2 * i] = input.left[i];
    interleaved[2 * i + 1] = input.right[i];
  }
  IVirtualizer* v = CreateVirtualizer();
  Stereo out;
  if (v == nullptr) {
    return out;
  }
  if (v->SetFormat(kRate, 2, mode)) {
    bool complete = true;
    for (std::size_t b = 0; b < blocks; ++b) {
      complete = complete && v->Process(interleaved.data() + 2 * b * kBlock, kBlock) == kBlock;
    }
    if (complete) {
      out.left.resize(frames);
      out.right.resize(frames);
      for (std::size_t i = 0; i < frames; ++i) {
        out.left[i] = interleaved[2 * i];
        out.right[i] = interleaved[2 * i + 1];
      }
    }
  }
  v->Release();
  return out;
}

Stereo Delayed(const Stereo& stream, std::size_t delay) {
  Stereo out;
  out.left.assign(stream.Frames(), 0.0f);
  out.right.assign(stream.Frames(), 0.0f);
  for (std::size_t i = delay; i < stream.Frames(); ++i) {
    out.left[i] = stream.left[i - delay];
    out.right[i] = stream.right[i - delay];
  }
  return out;
}

Stereo Slice(const Stereo& stream, std::size_t begin, std::size_t end) {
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
  for (std::size_t n = begin + 1; n < end && n < stream.Frames(); ++n) {
    largest = std::max(largest, std::fabs(stream.left[n] - stream.left[n - 1]));
    largest = std::max(largest, std::fabs(stream.right[n] - stream.right[n - 1]));
  }
  return largest;
}

std::vector<std::size_t> RandomCallSizes(std::size_t frames, std::uint64_t seed) {
  std::vector<std::size_t> sizes;
  std::uint64_t state = seed;
  for (std::size_t covered = 0; covered < frames;) {
    // Mostly any size a host may pass, with empty calls, tiny calls and the two extremes
    // mixed in often enough to meet every position in a block.
    std::size_t size = 0;
    switch (Next(state) % 8) {
      case 0: size = 0; break;
      case 1: size = 1 + Next(state) % 16; break;
      case 2: size = 8192; break;
      default: size = 1 + Next(state) % 8192; break;
    }
    sizes.push_back(size);
    covered += size;
  }
  return sizes;
}

}  // namespace earstage::plugin_test
