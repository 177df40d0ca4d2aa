// The rendered bits at every format, recorded once and held fixed: a faster form of any stage
// (another SIMD width, fewer copies, a shared transform) must give exactly these samples. A
// change of the built-in tables re-records them in the same commit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "allocation.h"
#include "simd_level.h"
#include "virtualizer.h"

namespace earstage {
namespace {

struct Recorded {
  std::int32_t rate;
  std::int32_t mode;
  std::uint64_t digest;
};

const Recorded kRecorded[] = {
    {44100, 1, 0x3517e18b38655439ull},  {44100, 2, 0xa593d1b091bc4d4aull},
    {48000, 1, 0x2eda7bed15cc506eull},  {48000, 2, 0x44ca5b81438cc6dbull},
    {88200, 1, 0x8b90feeac1c9125dull},  {88200, 2, 0xb582ed83433fc107ull},
    {96000, 1, 0xbe87f8023ad4b0b0ull},  {96000, 2, 0x6bc67145523c2bf9ull},
    {176400, 1, 0xc460879960aa3c8aull}, {176400, 2, 0x734b9d40539aa18aull},
    {192000, 1, 0x071752a6b095d381ull}, {192000, 2, 0x08b14dfdd8509f8eull},
};

// FNV-1a over bytes: enough to tell any changed bit.
struct Digest {
  std::uint64_t value = 0xcbf29ce484222325ull;
  void Add(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
      value = (value ^ bytes[i]) * 0x100000001b3ull;
    }
  }
};

// Seeded noise with a loud impulse in each channel and a stretch of negative zeros at the start,
// where a sum that begins from +0 would show.
std::vector<float> Input(std::int32_t frames) {
  std::vector<float> v(2 * static_cast<std::size_t>(frames));
  std::uint32_t state = 12345u;
  for (float& x : v) {
    state = state * 1664525u + 1013904223u;
    x = 0.5f * (static_cast<float>(state >> 8) / 8388608.0f - 1.0f);
  }
  for (std::size_t i = 0; i < 600; ++i) {
    v[i] = -0.0f;
  }
  v[2 * 5000] = 1.0f;
  v[2 * 9001 + 1] = -1.0f;
  return v;
}

// Calls of changing sizes, a Reset half way, and every result and delivered sample digested.
std::uint64_t RenderDigest(std::int32_t rate, std::int32_t mode) {
  constexpr std::int32_t kFrames = 45000;
  const std::int32_t sizes[] = {4096, 1, 4095, 777, 8192, 64, 3000, 1, 5000, 128, 13, 2, 10000};
  const std::vector<float> input = Input(kFrames);
  IVirtualizer* v = CreateVirtualizer();
  if (v == nullptr || !v->SetFormat(rate, 2, mode)) {
    return 0;
  }
  Digest digest;
  std::vector<float> buffer;
  std::int32_t position = 0;
  bool reset = false;
  for (std::size_t i = 0; position < kFrames; ++i) {
    const std::int32_t frames = std::min(sizes[i % std::size(sizes)], kFrames - position);
    buffer.assign(input.begin() + 2 * position, input.begin() + 2 * (position + frames));
    const std::int32_t result = v->Process(buffer.data(), frames);
    digest.Add(&result, sizeof result);
    digest.Add(buffer.data(), buffer.size() * sizeof(float));
    position += frames;
    if (!reset && position > kFrames / 2) {
      v->Reset();
      reset = true;
    }
  }
  v->Release();
  return digest.value;
}

// At every width this machine runs: the scalar kernels are the reference, and the wider ones
// must give their bits through the whole library.
TEST(OutputDigest, EveryFormatRendersTheRecordedBitsAtEveryWidth) {
  for (const SimdLevel level : {SimdLevel::kScalar, SimdLevel::kFourWide, SimdLevel::kEightWide}) {
    if (!SimdLevelAvailable(level)) {
      continue;
    }
    simd_seam::LimitSimdLevel(level);
    for (const Recorded& r : kRecorded) {
      const std::uint64_t digest = RenderDigest(r.rate, r.mode);
      EXPECT_EQ(digest, r.digest) << r.rate << " Hz, mode " << r.mode << ", level "
                                  << static_cast<int>(level) << ": 0x" << std::hex << digest;
    }
  }
  simd_seam::LimitSimdLevel(SimdLevel::kEightWide);
}

}  // namespace
}  // namespace earstage
