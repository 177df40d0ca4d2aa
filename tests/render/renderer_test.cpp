// The renderer contract, in both forms: the output is the direct convolution delayed by exactly
// Latency() whatever the history of call sizes, planar equals interleaved, the output may lie over
// the input, reset equals fresh, bad samples enter as 0, and no call allocates.
#include "renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "allocation.h"
#include "direct_convolution.h"
#include "noise.h"
#include "reference_dft.h"
#include "same_bits.h"
#include "test_room.h"
#include "virtualizer.h"

namespace earstage {
namespace {

using reference::SameBits;

constexpr std::int32_t kBlock = Renderer::kBlockFrames;
constexpr RenderLatency kForms[] = {RenderLatency::kBlock, RenderLatency::kZero};

// Labels the form in failure messages, since most tests here run the same checks on both.
const char* FormName(RenderLatency form) {
  return form == RenderLatency::kBlock ? "block form" : "zero latency";
}

// RenderResponses is filled with pointers into room, so callers declare the room before the
// renderer and it outlives it. A refused or failed set-up shows as an empty Owned.
Owned<Renderer> Make(const TestRoom& room, RenderLatency form) {
  return Renderer::ForResponses(room.Channels(),
                                RenderResponses{room.leftPointers.data(), room.rightPointers.data(),
                                                room.Length(), room.gains.data()},
                                form);
}

// Call sizes that cross blocks every way: none, single frames, a block either side, long ones.
std::vector<std::int32_t> CallSizes(std::uint32_t seed, std::int32_t count) {
  // The fixed sizes come first: the calls of 0, 1, 4095 and 4097 frames end at frames 0, 1, 4096
  // and 8193, so one stops exactly on a block's edge and the next just past one.
  const std::int32_t fixed[] = {0, 1, 4095, 4097, 30000, 4096, 2, 127};
  std::vector<std::int32_t> sizes(std::begin(fixed), std::end(fixed));
  std::uint32_t state = seed;
  for (std::int32_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps, so a seed gives the same sizes on every platform. The low bits of
    // such a generator repeat quickly, which is why the size is taken from the state shifted by 8.
    state = state * 1664525u + 1013904223u;
    // Sizes run from 0 to 299, or up to 8999, more than two blocks, when the state is divisible by
    // 3.
    sizes.push_back(static_cast<std::int32_t>((state >> 8) % (state % 3 == 0 ? 9000 : 300)));
  }
  return sizes;
}

// Renders frames of input (interleaved) in calls of the sizes given, cycled.
std::vector<float> Interleaved(Renderer& renderer, const std::vector<float>& input,
                               const std::vector<std::int32_t>& sizes) {
  const std::int32_t channels = renderer.Channels();
  const auto frames = static_cast<std::int32_t>(input.size() / static_cast<std::size_t>(channels));
  // The 7.0f fill makes frames that Process leaves unwritten visible to the comparison.
  std::vector<float> out(2 * static_cast<std::size_t>(frames), 7.0f);
  // A size of 0 makes an empty call and moves on to the next size without advancing at. The list
  // therefore needs at least one positive size, or the loop would not end.
  for (std::int32_t at = 0, i = 0; at < frames; ++i) {
    // The last call is cut to the frames that remain, so neither buffer is overrun.
    const std::int32_t n = std::min(sizes[static_cast<std::size_t>(i) % sizes.size()], frames - at);
    renderer.Process(input.data() + static_cast<std::ptrdiff_t>(at) * channels, n,
                     out.data() + 2 * static_cast<std::ptrdiff_t>(at));
    at += n;
  }
  return out;
}

// Plays the same stream through ProcessPlanar: the input is split into one line per channel, and
// the two ears are interleaved again afterwards, so the result can be compared directly with what
// Interleaved returns for the same sizes.
std::vector<float> Planar(Renderer& renderer, const std::vector<float>& input,
                          const std::vector<std::int32_t>& sizes) {
  const std::int32_t channels = renderer.Channels();
  const auto frames = static_cast<std::int32_t>(input.size() / static_cast<std::size_t>(channels));
  std::vector<std::vector<float>> lines(static_cast<std::size_t>(channels));
  for (std::int32_t j = 0; j < frames; ++j) {
    for (std::int32_t c = 0; c < channels; ++c) {
      lines[static_cast<std::size_t>(c)].push_back(
          input[static_cast<std::size_t>(j) * static_cast<std::size_t>(channels) +
                static_cast<std::size_t>(c)]);
    }
  }
  std::vector<float> left(static_cast<std::size_t>(frames)), right(left.size());
  std::vector<const float*> in(static_cast<std::size_t>(channels));
  for (std::int32_t at = 0, i = 0; at < frames; ++i) {
    const std::int32_t n = std::min(sizes[static_cast<std::size_t>(i) % sizes.size()], frames - at);
    for (std::int32_t c = 0; c < channels; ++c) {
      // ProcessPlanar is given the start of this call's samples, so each channel pointer is moved
      // on by the frames already rendered.
      in[static_cast<std::size_t>(c)] = lines[static_cast<std::size_t>(c)].data() + at;
    }
    renderer.ProcessPlanar(in.data(), n, left.data() + at, right.data() + at);
    at += n;
  }
  std::vector<float> out;
  for (std::int32_t j = 0; j < frames; ++j) {
    out.push_back(left[static_cast<std::size_t>(j)]);
    out.push_back(right[static_cast<std::size_t>(j)]);
  }
  return out;
}

// Each ear, Latency() frames late, is the gain-weighted sum of the channels' direct convolutions
// in double, within the kernel's tolerance; nothing but silence comes before.
TEST(Renderer, EitherFormIsTheDirectConvolutionDelayedByItsLatency) {
  // Responses of a single sample, of less than a block, and of one sample more than a block.
  const std::pair<std::int32_t, std::int32_t> rooms[] = {{1, 1}, {2, 300}, {3, kBlock + 1}};
  for (const RenderLatency form : kForms) {
    for (const auto& [channels, length] : rooms) {
      const TestRoom room(channels, length, 500);
      Owned<Renderer> renderer = Make(room, form);
      ASSERT_TRUE(renderer);
      const std::int32_t latency = renderer->Latency();
      EXPECT_EQ(latency, form == RenderLatency::kBlock ? kBlock : 0);
      EXPECT_EQ(renderer->Channels(), channels);
      // The 333 extra frames leave the stream ending inside a block.
      const std::int32_t frames = 4 * kBlock + 333;
      const std::vector<float> input = reference::Noise(
          static_cast<std::size_t>(frames) * static_cast<std::size_t>(channels), 8);
      const std::vector<float> got = Interleaved(*renderer, input, CallSizes(5, 40));
      for (std::int32_t e = 0; e < 2; ++e) {
        // The last `latency` input frames have not come out yet when the stream ends, so the
        // reference leaves them out. With a latency of 0 it covers the whole input.
        std::vector<double> exact(static_cast<std::size_t>(frames - latency), 0.0);
        for (std::int32_t c = 0; c < channels; ++c) {
          std::vector<float> x;
          for (std::int32_t j = 0; j < frames - latency; ++j) {
            x.push_back(input[static_cast<std::size_t>(j * channels + c)]);
          }
          const auto& h = (e == 0 ? room.left : room.right)[static_cast<std::size_t>(c)];
          const std::vector<double> y = reference::DirectConvolution(x, h);
          // The convolution's tail beyond the frames delivered is not compared.
          for (std::size_t j = 0; j < exact.size(); ++j) {
            exact[j] += static_cast<double>(room.gains[static_cast<std::size_t>(c)]) * y[j];
          }
        }
        double worst = 0.0;
        for (std::int32_t j = 0; j < frames; ++j) {
          const double sample = got[2 * static_cast<std::size_t>(j) + static_cast<std::size_t>(e)];
          // Output frame j answers input frame j - latency; with a latency of 4096, frame 4096 is
          // the first to carry sound.
          const double want = j < latency ? 0.0 : exact[static_cast<std::size_t>(j - latency)];
          worst = std::max(worst, std::abs(sample - want));
        }
        // The bound scales with the loudness of the exact result and with the number of channels,
        // whose errors add up. The 13 matches the passes of an 8192-point transform, 8192 being 2
        // to the 13th.
        const double allowed =
            2.0 * 4.0 * reference::kFloatEpsilon * 13.0 * reference::Rms(exact) * channels;
        EXPECT_LT(worst, allowed) << FormName(form) << ", " << channels << " channels, length "
                                  << length << ", ear " << e;
      }
    }
  }
}

// The block form's bits do not depend on how the stream is cut into calls, nor on planar or
// interleaved buffers; the zero-latency form's do not depend on the buffers. The output may lie
// over the input, beginning where it does.
TEST(Renderer, PlanarInPlaceAndAnyCutsGiveTheSameBits) {
  const TestRoom room(6, 2 * kBlock, 510);
  const std::int32_t frames = 5 * kBlock + 17;
  const std::vector<float> input = reference::Noise(6 * static_cast<std::size_t>(frames), 9);
  for (const RenderLatency form : kForms) {
    Owned<Renderer> renderer = Make(room, form);
    ASSERT_TRUE(renderer);
    // Both buffer layouts use the same cuts, because the zero-latency form is held to equal bits
    // only when the calls are equal too.
    const std::vector<std::int32_t> cuts = CallSizes(11, 60);
    const std::vector<float> interleaved = Interleaved(*renderer, input, cuts);
    // Without the reset, the tail of the previous run would sound in the next one and the bits
    // would differ.
    renderer->Reset();
    EXPECT_TRUE(SameBits(Planar(*renderer, input, cuts), interleaved)) << FormName(form);
    renderer->Reset();
    std::vector<float> inPlace = input;
    for (std::int32_t at = 0, i = 0; at < frames; ++i) {
      const std::int32_t n = std::min(cuts[static_cast<std::size_t>(i) % cuts.size()], frames - at);
      // The ears' frames of this call start where its input does.
      std::vector<float> call(inPlace.begin() + 6 * at, inPlace.begin() + 6 * (at + n));
      renderer->Process(call.data(), n, call.data());
      // A frame takes six floats in and gives two out, so the results written up to 2 * (at + n)
      // never reach the unread input, which starts at 6 * (at + n).
      std::copy(call.begin(), call.begin() + 2 * n, inPlace.begin() + 2 * at);
      at += n;
    }
    // The ears now fill the front of the buffer; what lies behind them is leftover input.
    inPlace.resize(2 * static_cast<std::size_t>(frames));
    EXPECT_TRUE(SameBits(inPlace, interleaved)) << FormName(form);
    // A single call for the whole stream is compared with the many cuts, for the block form only.
    if (form == RenderLatency::kBlock) {
      renderer->Reset();
      EXPECT_TRUE(SameBits(Interleaved(*renderer, input, {static_cast<std::int32_t>(frames)}),
                           interleaved));
    }
  }
}

// The used renderer gets the bad samples and the fresh one gets zeros in their place, so one
// comparison of bits covers both the reset and the cleaning.
TEST(Renderer, ResetEqualsFreshAndBadSamplesEnterAsZero) {
  const TestRoom room(2, kBlock, 520);
  const std::int32_t frames = 3 * kBlock;
  std::vector<float> input = reference::Noise(2 * static_cast<std::size_t>(frames), 10);
  std::vector<float> cleaned = input;
  // 1e-41f is subnormal, the smallest normal float being about 1.2e-38. 65536.01f is stored as
  // 65536.0078125, just over the limit.
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(),
                       -std::numeric_limits<float>::infinity(), 1e-41f, 1e30f, 65536.01f};
  for (std::size_t i = 0; i < 25; ++i) {
    // The odd step of 97 alternates between the two channels: 1000 is left, 1097 right. As the
    // five values repeat after an odd count, each of them reaches both channels.
    input[1000 + 97 * i] = bad[i % 5];
    cleaned[1000 + 97 * i] = 0.0f;
  }
  // The limit itself must pass unchanged, so both inputs hold it. Index 999 lies just before the
  // first bad sample.
  input[999] = cleaned[999] = 65536.0f;
  for (const RenderLatency form : kForms) {
    Owned<Renderer> used = Make(room, form);
    Owned<Renderer> fresh = Make(room, form);
    ASSERT_TRUE(used && fresh);
    // 5000 frames are not a whole number of blocks, so Reset has to clear a partly filled block as
    // well as the tail.
    Interleaved(*used, reference::Noise(2 * 5000, 4), {333});
    used->Reset();
    const std::vector<float> got = Interleaved(*used, input, {1000, 64});
    EXPECT_TRUE(SameBits(got, Interleaved(*fresh, cleaned, {1000, 64}))) << FormName(form);
    // Equal bits alone would not rule out that both outputs hold the same NaN or infinity.
    EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](float x) { return std::isfinite(x); }));
  }
}

// No call allocates, whatever the history of sizes before it.
TEST(Renderer, NoCallAllocatesAfterAnyHistoryOfSizes) {
  for (const RenderLatency form : kForms) {
    SpeakerLayout layout;
    ASSERT_TRUE(ConventionalLayout(8, &layout));
    Owned<Renderer> renderer = Renderer::ForRoom(1, 48000, layout, form);
    ASSERT_TRUE(renderer);
    // 40000 frames of room cover the longest call, which is 39999.
    std::vector<float> in(8 * 40000, 0.25f), out(2 * 40000);
    std::vector<float> left(40000), right(40000);
    // All eight channels read the same line, which is enough here because the sound is not
    // checked.
    std::vector<const float*> planar(8, in.data());
    // Counted after the renderer and the buffers exist, so only allocations made by the calls can
    // change it.
    const std::int64_t before = allocation_seam::AllocationCount();
    std::uint32_t state = 3;
    for (int call = 0; call < 400; ++call) {
      state = state * 1664525u + 1013904223u;
      // One call in seven may be long. Seven is odd and the entry point alternates, so long calls
      // fall on both: call 0 is interleaved, call 7 planar.
      const auto n = static_cast<std::int32_t>((state >> 8) % (call % 7 == 0 ? 40000 : 9000));
      if (call % 2 == 0) {
        renderer->Process(in.data(), n, out.data());
      } else {
        renderer->ProcessPlanar(planar.data(), n, left.data(), right.data());
      }
    }
    EXPECT_EQ(allocation_seam::AllocationCount(), before) << FormName(form);
  }
}

// The built-in stereo room in the block form is the library's rendering, one block late, bit for
// bit.
TEST(Renderer, TheBlockFormOfTheStereoRoomIsTheLibrarysRendering) {
  SpeakerLayout stereo;
  ASSERT_TRUE(ConventionalLayout(2, &stereo));
  for (const std::int32_t rate : {44100, 96000}) {
    for (const std::int32_t mode : {1, 2}) {
      Owned<Renderer> renderer = Renderer::ForRoom(mode, rate, stereo, RenderLatency::kBlock);
      ASSERT_TRUE(renderer);
      const std::int32_t frames = 4 * kBlock;
      const std::vector<float> input = reference::Noise(2 * static_cast<std::size_t>(frames), 12);
      // The sizes add up to 4077, so the cuts drift against the block's edges instead of settling
      // on them.
      const std::vector<float> got = Interleaved(*renderer, input, {1000, 3000, 77});
      IVirtualizer* v = CreateVirtualizer();
      ASSERT_TRUE(v->SetFormat(rate, 2, mode));
      std::vector<float> want = input;
      for (std::int32_t b = 0; b < frames / kBlock; ++b) {
        // The virtualizer works in place on whole blocks and must report each block as fully
        // processed.
        ASSERT_EQ(v->Process(want.data() + 2 * static_cast<std::size_t>(b) * kBlock, kBlock),
                  kBlock);
      }
      v->Release();
      // One block of silence in front models the latency, and the resize then drops the last
      // block, which the renderer has not delivered yet. Of the four blocks, three are compared
      // with sound in them.
      want.insert(want.begin(), 2 * static_cast<std::size_t>(kBlock), 0.0f);
      want.resize(got.size());
      EXPECT_TRUE(SameBits(got, want)) << rate << " Hz, mode " << mode;
    }
  }
}

// Set-up refuses what it cannot render and survives any allocation failing, holding nothing.
TEST(Renderer, SetUpRefusesBadArgumentsAndSurvivesEveryAllocationFailing) {
  SpeakerLayout stereo;
  ASSERT_TRUE(ConventionalLayout(2, &stereo));
  // The same loudspeaker in both slots, which set-up must refuse.
  SpeakerLayout twice = stereo;
  twice.channels[1] = twice.channels[0];
  for (const RenderLatency form : kForms) {
    EXPECT_FALSE(Renderer::ForRoom(3, 48000, stereo, form));
    EXPECT_FALSE(Renderer::ForRoom(1, 32000, stereo, form));
    EXPECT_FALSE(Renderer::ForRoom(1, 48000, twice, form));
    EXPECT_FALSE(Renderer::ForResponses(2, RenderResponses{}, form));
  }
  const TestRoom room(3, 100, 530);
  for (const RenderLatency form : kForms) {
    for (const bool builtIn : {true, false}) {
      // Taken once the room and the layout exist, so only what set-up keeps can raise it.
      const std::int64_t bytes = allocation_seam::BytesInUse();
      // Fails the first allocation, then the second, and so on, until set-up finishes before
      // reaching the k-th. If it makes 12 allocations, k = 1 to 12 must fail cleanly and k = 13
      // ends the loop.
      for (std::int64_t k = 1;; ++k) {
        allocation_seam::FailAllocation(k);
        Owned<Renderer> renderer =
            builtIn ? Renderer::ForRoom(1, 48000, stereo, form) : Make(room, form);
        // Read before the next line clears the request; afterwards it could not tell whether the
        // failure had happened.
        const bool fired = !allocation_seam::FailurePending();
        allocation_seam::FailAllocation(0);
        if (!fired) {
          ASSERT_TRUE(renderer);
          break;
        }
        EXPECT_FALSE(renderer) << FormName(form) << ", failing allocation " << k;
        // EXPECT_FALSE carries on after a failure, so a renderer returned by mistake is freed here
        // and does not also show up as leaked bytes.
        renderer.reset();
        EXPECT_EQ(allocation_seam::BytesInUse(), bytes)
            << FormName(form) << ", failing allocation " << k;
      }
    }
  }
}

}  // namespace
}  // namespace earstage
