#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "allocation.h"
#include "assumed_processors.h"
#include "built_in_impulse_responses.h"
#include "impulse_response_bank.h"
#include "reference_dft.h"
#include "sample_rate_calls.h"
#include "worker_threads.h"

namespace earstage {
namespace {

constexpr std::int32_t kArrays = ImpulseResponseBank::kArrayCount;
constexpr std::int64_t kBaseArrayBytes = 4096 * sizeof(float);

// The first eight samples of array 0 in each set, [mode - 1][family], as the tables must hold.
constexpr std::int16_t kTellingRows[2][2][8] = {
    {{13148, -107, -198, 4560, -2148, -3074, -336, -790},
     {12307, 1441, -1900, 4611, 128, -3204, -1627, 111}},
    {{12054, -58, -142, 4220, -1917, -2772, -272, -689},
     {11184, 1344, -1688, 4223, 162, -2866, -1442, 133}},
};

const std::int16_t* Table(std::int32_t mode, std::int32_t family, std::int32_t array) {
  return BuiltInImpulseResponses[mode - 1][family][array];
}

double Peak(const float* x, std::int32_t n) {
  double peak = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    peak = std::fmax(peak, std::fabs(static_cast<double>(x[i])));
  }
  return peak;
}

// The band-limited interpolation of a table at time j / m (in base-rate samples), in double: what
// a resampler by the factor m approaches.
double IdealInterpolation(const std::int16_t* table, std::int32_t j, std::int32_t m) {
  const double pi = 3.14159265358979323846;
  double sum = 0.0;
  for (std::int32_t k = 0; k < 4096; ++k) {
    // The phase from integers, so the zeros of the sinc fall exactly on the other samples.
    const std::int32_t offset = j - m * k;
    const double t = static_cast<double>(offset) / m;
    sum += table[k] / 32767.0 * (offset == 0 ? 1.0 : std::sin(pi * t) / (pi * t));
  }
  return sum;
}

// The first sample whose magnitude exceeds a quarter of the array's peak: where the sound starts.
std::int32_t Onset(const float* x, std::int32_t n) {
  const double threshold = 0.25 * Peak(x, n);
  for (std::int32_t i = 0; i < n; ++i) {
    if (std::fabs(static_cast<double>(x[i])) > threshold) {
      return i;
    }
  }
  return -1;
}

// Any non-zero code is a converter failure; the bank does not tell them apart.
constexpr int kConverterError = 1;

// Substitutes the libsamplerate calls for one scope, counting them and making the nth converter
// creation or the nth run fail (0: none fails). Everything else passes through to the library.
// The bank converts on several threads at once, so every call takes the lock; "nth" is the order
// in which the calls arrive.
class SampleRateCallsSpy {
 public:
  SampleRateCallsSpy(std::int32_t failCreateAt, std::int32_t failProcessAt)
      : failCreateAt_(failCreateAt), failProcessAt_(failProcessAt) {
    active_ = this;
    sample_rate_seam::Substitute(&kCalls);
  }
  ~SampleRateCallsSpy() {
    sample_rate_seam::Substitute(nullptr);
    active_ = nullptr;
  }
  SampleRateCallsSpy(const SampleRateCallsSpy&) = delete;
  SampleRateCallsSpy& operator=(const SampleRateCallsSpy&) = delete;

  // Read once the conversions are over.
  std::int32_t creates = 0;     // attempted
  std::int32_t converters = 0;  // created and not yet deleted
  std::int32_t runs = 0;
  std::int32_t deletes = 0;
  std::vector<int> types;          // converter type of each creation
  std::vector<int> channels;       // channel count of each creation
  std::vector<SRC_DATA> requests;  // each run's request as handed over

 private:
  static SRC_STATE* Create(int type, int channels, int* error) {
    {
      const std::lock_guard<std::mutex> lock(active_->mutex_);
      active_->types.push_back(type);
      active_->channels.push_back(channels);
      if (++active_->creates == active_->failCreateAt_) {
        *error = kConverterError;
        return nullptr;
      }
    }
    SRC_STATE* state = sample_rate_seam::Library().create(type, channels, error);
    const std::lock_guard<std::mutex> lock(active_->mutex_);
    active_->converters += state != nullptr ? 1 : 0;
    return state;
  }
  static int Process(SRC_STATE* state, SRC_DATA* data) {
    {
      const std::lock_guard<std::mutex> lock(active_->mutex_);
      active_->requests.push_back(*data);
      if (++active_->runs == active_->failProcessAt_) {
        return kConverterError;
      }
    }
    return sample_rate_seam::Library().process(state, data);
  }
  static SRC_STATE* Destroy(SRC_STATE* state) {
    {
      const std::lock_guard<std::mutex> lock(active_->mutex_);
      ++active_->deletes;
      --active_->converters;
    }
    return sample_rate_seam::Library().destroy(state);
  }

  static constexpr SampleRateCalls kCalls{&Create, &Process, &Destroy};
  static inline SampleRateCallsSpy* active_ = nullptr;
  std::mutex mutex_;
  std::int32_t failCreateAt_;
  std::int32_t failProcessAt_;
};

// What converting one table one array after another gives, from libsamplerate directly: the
// table as the bank holds it at the base rate, into m * 4096 + 256 zeroed floats.
std::vector<float> SerialConversion(const std::int16_t* table, std::int32_t m) {
  std::vector<float> input(4096);
  ConvertTable(table, input.data());
  std::vector<float> output(static_cast<std::size_t>(4096 * m + 256), 0.0f);
  SRC_DATA request{};
  request.data_in = input.data();
  request.data_out = output.data();
  request.input_frames = 4096;
  request.output_frames = static_cast<long>(output.size());
  request.end_of_input = 1;
  request.src_ratio = m;
  int error = 0;
  SRC_STATE* converter = src_new(SRC_SINC_BEST_QUALITY, 1, &error);
  EXPECT_NE(converter, nullptr);
  if (converter != nullptr) {
    EXPECT_EQ(src_process(converter, &request), 0);
    src_delete(converter);
  }
  return output;
}

// ---------------------------------------------------------------------------------------------
// Loads at every supported format.

struct Format {
  std::int32_t mode;
  std::int32_t rate;
  std::int32_t family;
  std::int32_t multiple;
  float gain;
};

void PrintTo(const Format& f, std::ostream* os) { *os << "mode " << f.mode << " at " << f.rate; }

class BankLoad : public testing::TestWithParam<Format> {};

TEST_P(BankLoad, GivesTheResponsesLengthAndGainOfTheRate) {
  const Format f = GetParam();
  ImpulseResponseBank bank;
  ASSERT_TRUE(bank.Load(f.mode, f.rate));
  EXPECT_EQ(bank.Length(), 4096 * f.multiple);
  EXPECT_EQ(bank.Gain(), f.gain);
  const std::int32_t size = f.multiple == 1 ? 4096 : 4096 * f.multiple + 256;
  for (std::int32_t a = 0; a < kArrays; ++a) {
    ASSERT_NE(bank.Array(a), nullptr) << "array " << a;
    EXPECT_EQ(bank.ArraySize(a), size) << "array " << a;
  }

  const std::int16_t* telling = kTellingRows[f.mode - 1][f.family];
  if (f.multiple == 1) {
    // The tables themselves, each value divided by 32767 in single precision.
    for (std::int32_t k = 0; k < 8; ++k) {
      EXPECT_EQ(bank.Array(0)[k], static_cast<float>(telling[k]) / 32767.0f) << "sample " << k;
    }
    for (std::int32_t a = 0; a < kArrays; ++a) {
      const std::int16_t* table = Table(f.mode, f.family, a);
      for (std::int32_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(bank.Array(a)[i], static_cast<float>(table[i]) / 32767.0f)
            << "array " << a << " sample " << i;
      }
    }
    return;
  }

  // Resampled, time-aligned: every m-th sample lies on the base-rate response, up to what the
  // converter's low-pass removes near the base rate's Nyquist frequency.
  const std::int32_t m = f.multiple;
  for (std::int32_t k = 0; k < 8; ++k) {
    EXPECT_NEAR(bank.Array(0)[m * k], telling[k] / 32767.0, 0.02) << "sample " << m * k;
  }
  for (std::int32_t a = 0; a < kArrays; ++a) {
    const std::int16_t* table = Table(f.mode, f.family, a);
    double error = 0.0;
    double energy = 0.0;
    for (std::int32_t k = 0; k < 4096; ++k) {
      const double base = table[k] / 32767.0;
      error += (bank.Array(a)[m * k] - base) * (bank.Array(a)[m * k] - base);
      energy += base * base;
    }
    EXPECT_LT(std::sqrt(error / energy), 0.2) << "array " << a;
  }
  // Between the base-rate samples too, over the direct sound of both ears of pair 0.
  for (std::int32_t a = 0; a < 2; ++a) {
    const std::int16_t* table = Table(f.mode, f.family, a);
    for (std::int32_t j = 0; j < 64 * m; ++j) {
      EXPECT_NEAR(bank.Array(a)[j], IdealInterpolation(table, j, m), 0.03)
          << "array " << a << " sample " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, BankLoad,
    testing::Values(Format{1, 44100, 0, 1, 1.51f}, Format{1, 48000, 1, 1, 1.51f},
                    Format{1, 88200, 0, 2, 0.89f}, Format{1, 96000, 1, 2, 0.89f},
                    Format{1, 176400, 0, 4, 0.49f}, Format{1, 192000, 1, 4, 0.49f},
                    Format{2, 44100, 0, 1, 1.51f}, Format{2, 48000, 1, 1, 1.51f},
                    Format{2, 88200, 0, 2, 0.89f}, Format{2, 96000, 1, 2, 0.89f},
                    Format{2, 176400, 0, 4, 0.49f}, Format{2, 192000, 1, 4, 0.49f}),
    [](const testing::TestParamInfo<Format>& info) {
      return "Mode" + std::to_string(info.param.mode) + "At" + std::to_string(info.param.rate);
    });

TEST(ImpulseResponseBank, RefusesUnsupportedFormatsLeavingNoArraysAndTheGain) {
  struct Refused {
    std::int32_t mode;
    std::int32_t rate;
  };
  for (const Refused r :
       {Refused{0, 44100}, Refused{3, 44100}, Refused{-1, 48000}, Refused{1, 22050},
        Refused{1, 132300}, Refused{1, 44101}, Refused{2, 0}, Refused{2, -48000}}) {
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " at " << r.rate);
    ImpulseResponseBank fresh;
    EXPECT_FALSE(fresh.Load(r.mode, r.rate));
    EXPECT_EQ(fresh.Length(), 0);
    EXPECT_EQ(fresh.Gain(), 1.0f);

    // On a loaded bank the old arrays go, and the gain of the last load stays.
    ImpulseResponseBank loaded;
    ASSERT_TRUE(loaded.Load(1, 96000));
    EXPECT_FALSE(loaded.Load(r.mode, r.rate));
    EXPECT_EQ(loaded.Length(), 0);
    EXPECT_EQ(loaded.Gain(), 0.89f);
    for (std::int32_t a = 0; a < kArrays; ++a) {
      EXPECT_EQ(loaded.Array(a), nullptr) << "array " << a;
    }
    std::vector<float> left(8192, 7.0f);
    std::vector<float> right(8192, 7.0f);
    EXPECT_FALSE(loaded.CopyPair(0, EarBuffers{left.data(), right.data()}));
  }
}

TEST(ImpulseResponseBank, ReloadReleasesTheOldArraysOnce) {
  const std::int64_t before = allocation_seam::BytesInUse();
  {
    ImpulseResponseBank bank;
    ASSERT_TRUE(bank.Load(1, 44100));
    const std::int64_t single = allocation_seam::BytesInUse();
    EXPECT_EQ(single - before, kArrays * kBaseArrayBytes);

    ASSERT_TRUE(bank.Load(2, 192000));
    EXPECT_EQ(allocation_seam::BytesInUse() - before,
              kArrays * static_cast<std::int64_t>((4 * 4096 + 256) * sizeof(float)));

    // Only the latest load's responses remain.
    ASSERT_TRUE(bank.Load(2, 48000));
    EXPECT_EQ(allocation_seam::BytesInUse(), single);
    EXPECT_EQ(bank.Array(0)[0], 11184.0f / 32767.0f);
    EXPECT_EQ(bank.Length(), 4096);

    bank.Free();
    EXPECT_EQ(allocation_seam::BytesInUse(), before);
    EXPECT_EQ(bank.Length(), 4096);
    EXPECT_EQ(bank.Gain(), 1.51f);
    bank.Free();
    EXPECT_EQ(allocation_seam::BytesInUse(), before);
    EXPECT_EQ(bank.Array(0), nullptr);

    ASSERT_TRUE(bank.Load(1, 88200));
  }
  // The destructor released the last load.
  EXPECT_EQ(allocation_seam::BytesInUse(), before);
}

// ---------------------------------------------------------------------------------------------
// CopyPair.

TEST(ImpulseResponseBank, CopyPairCopiesExactlyTheResponseOfEachPair) {
  ImpulseResponseBank bank;
  ASSERT_TRUE(bank.Load(2, 96000));
  const std::int32_t n = bank.Length();
  constexpr float kCanary = -123.0f;
  for (std::uint32_t pair = 0; pair < 6; ++pair) {
    std::vector<float> left(n + 1, kCanary);
    std::vector<float> right(n + 1, kCanary);
    ASSERT_TRUE(bank.CopyPair(pair, EarBuffers{left.data(), right.data()}));
    for (std::int32_t i = 0; i < n; ++i) {
      ASSERT_EQ(left[i], bank.Array(2 * pair)[i]) << "pair " << pair << " sample " << i;
      ASSERT_EQ(right[i], bank.Array(2 * pair + 1)[i]) << "pair " << pair << " sample " << i;
    }
    // The headroom past the response is not part of it.
    EXPECT_EQ(left[n], kCanary);
    EXPECT_EQ(right[n], kCanary);
  }
}

TEST(ImpulseResponseBank, CopyPairRefusalsLeaveTheDestinationUntouched) {
  ImpulseResponseBank fresh;
  ImpulseResponseBank loaded;
  ASSERT_TRUE(loaded.Load(1, 44100));
  struct Refusal {
    ImpulseResponseBank* bank;
    std::uint32_t pair;
  };
  for (const Refusal r :
       {Refusal{&loaded, 6}, Refusal{&loaded, static_cast<std::uint32_t>(-1)},
        Refusal{&loaded, static_cast<std::uint32_t>(-6)}, Refusal{&fresh, 0}, Refusal{&fresh, 5}}) {
    SCOPED_TRACE(testing::Message() << "pair " << r.pair << (r.bank == &fresh ? " fresh" : ""));
    std::vector<float> left(4096, 7.0f);
    std::vector<float> right(4096, 9.0f);
    EXPECT_FALSE(r.bank->CopyPair(r.pair, EarBuffers{left.data(), right.data()}));
    EXPECT_EQ(left, std::vector<float>(4096, 7.0f));
    EXPECT_EQ(right, std::vector<float>(4096, 9.0f));
  }
}

TEST(ImpulseResponseBank, LowFrequencyPairIsTheSumOfTheFrontPairs) {
  ImpulseResponseBank bank;
  ASSERT_TRUE(bank.Load(1, 44100));
  std::vector<std::vector<float>> left(4, std::vector<float>(4096));
  std::vector<std::vector<float>> right(4, std::vector<float>(4096));
  for (std::uint32_t pair : {0u, 1u, 3u}) {
    ASSERT_TRUE(bank.CopyPair(pair, EarBuffers{left[pair].data(), right[pair].data()}));
  }
  // Silent tables would satisfy the sum trivially.
  ASSERT_GT(Peak(left[0].data(), 4096), 0.1);
  ASSERT_GT(Peak(right[1].data(), 4096), 0.1);
  // One unit of the table, plus the rounding of the three single-precision values.
  const double tolerance = 1.0 / 32767.0 + 4.0 * reference::kFloatEpsilon;
  for (std::int32_t i = 0; i < 4096; ++i) {
    ASSERT_NEAR(left[3][i], static_cast<double>(left[0][i]) + left[1][i], tolerance) << i;
    ASSERT_NEAR(right[3][i], static_cast<double>(right[0][i]) + right[1][i], tolerance) << i;
  }
}

TEST(ImpulseResponseBank, FarEarDelayScalesWithTheRate) {
  // Pair 0: the left ear (array 0) is near and the right ear (array 1) far; pair 1 mirrors it.
  // The tables put the far ear 10 samples behind at 44 100 Hz.
  ImpulseResponseBank base;
  ASSERT_TRUE(base.Load(1, 44100));
  ASSERT_GT(Peak(base.Array(0), 4096), 0.1);
  for (std::int32_t a = 0; a < 4; ++a) {
    const bool near = a == 0 || a == 3;
    EXPECT_EQ(Onset(base.Array(a), 4096), near ? 0 : 10) << "array " << a;
  }
  for (const std::int32_t rate : {88200, 176400}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    ImpulseResponseBank bank;
    ASSERT_TRUE(bank.Load(1, rate));
    const std::int32_t m = rate / 44100;
    for (std::int32_t a = 0; a < 4; ++a) {
      const bool near = a == 0 || a == 3;
      // The interpolator rings ahead of a sharp onset, which can bring the far ear's up to m
      // samples earlier; 10 m is where the base-rate onset lands.
      EXPECT_NEAR(Onset(bank.Array(a), bank.Length()), near ? 0 : 10 * m, near ? 0 : m)
          << "array " << a;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Rate conversion on its own.

TEST(ImpulseResponseBank, ConvertRateRunsOneBestQualityConverterPerArray) {
  {
    // None at the base rate.
    SampleRateCallsSpy spy(0, 0);
    ImpulseResponseBank bank;
    ASSERT_TRUE(bank.Load(2, 44100));
    EXPECT_EQ(spy.creates, 0);
    EXPECT_EQ(spy.runs, 0);
  }
  for (const std::int32_t m : {2, 4}) {
    SCOPED_TRACE(testing::Message() << "m = " << m);
    ImpulseResponseBank bank;
    ASSERT_TRUE(bank.Load(2, 48000));
    const float* inputs[kArrays];
    for (std::int32_t a = 0; a < kArrays; ++a) {
      inputs[a] = bank.Array(a);
    }
    SampleRateCallsSpy spy(0, 0);
    ASSERT_EQ(bank.ConvertRate(m), 4096 * m);
    EXPECT_EQ(spy.creates, kArrays);
    EXPECT_EQ(spy.runs, kArrays);
    EXPECT_EQ(spy.deletes, kArrays);
    EXPECT_EQ(spy.converters, 0);
    for (std::int32_t i = 0; i < spy.creates; ++i) {
      EXPECT_EQ(spy.types[i], SRC_SINC_BEST_QUALITY);
      EXPECT_EQ(spy.channels[i], 1);
    }
    for (const SRC_DATA& r : spy.requests) {
      // The whole base-rate array in one call, into a zero-filled array with room to spare.
      EXPECT_EQ(r.input_frames, 4096);
      EXPECT_EQ(r.output_frames, 4096 * m + 256);
      EXPECT_EQ(r.input_frames_used, 0);
      EXPECT_EQ(r.output_frames_gen, 0);
      EXPECT_EQ(r.end_of_input, 1);
      EXPECT_EQ(r.src_ratio, static_cast<double>(m));
    }
    // Every array was converted once, into the array that took its place, in whatever order the
    // threads took them.
    for (std::int32_t a = 0; a < kArrays; ++a) {
      std::int32_t intoThisArray = 0;
      for (const SRC_DATA& r : spy.requests) {
        if (r.data_out == bank.Array(a)) {
          ++intoThisArray;
          EXPECT_EQ(r.data_in, inputs[a]) << "array " << a;
        }
      }
      EXPECT_EQ(intoThisArray, 1) << "array " << a;
    }
  }
}

TEST(ImpulseResponseBank, ConvertRateRefusesMultiplesOtherThanOneTwoFourChangingNothing) {
  ImpulseResponseBank bank;
  ASSERT_TRUE(bank.Load(1, 96000));
  const float* arrays[kArrays];
  for (std::int32_t a = 0; a < kArrays; ++a) {
    arrays[a] = bank.Array(a);
  }
  const std::int64_t bytes = allocation_seam::BytesInUse();
  const float first = bank.Array(0)[0];
  SampleRateCallsSpy spy(0, 0);
  for (const std::int32_t m : {0, -1, -4, std::numeric_limits<std::int32_t>::min(), 3, 8}) {
    SCOPED_TRACE(testing::Message() << "m = " << m);
    EXPECT_EQ(bank.ConvertRate(m), 0);
    EXPECT_EQ(bank.Gain(), 0.89f);
    EXPECT_EQ(bank.Length(), 8192);
    for (std::int32_t a = 0; a < kArrays; ++a) {
      EXPECT_EQ(bank.Array(a), arrays[a]);
      EXPECT_EQ(bank.ArraySize(a), 8448);
    }
    EXPECT_EQ(bank.Array(0)[0], first);
    EXPECT_EQ(allocation_seam::BytesInUse(), bytes);
  }
  EXPECT_EQ(spy.creates, 0);
}

TEST(ImpulseResponseBank, ConverterFailureOnAnyArrayKeepsTheBaseRateArrays) {
  struct Failure {
    std::int32_t rate;
    float gain;
    bool inCreation;   // else in the run
    std::int32_t nth;  // the call that fails, in the order the calls arrive
    std::int32_t processors;
  };
  // One after another, and with the twelve arrays on as many threads: there the calls after the
  // failing one have often begun already, and with the twelfth failing all the others succeed.
  const Failure failures[] = {
      {88200, 0.89f, true, 8, 1},     {88200, 0.89f, false, 8, 1},  {192000, 0.49f, true, 8, 1},
      {192000, 0.49f, false, 8, 1},   {192000, 0.49f, true, 1, 1},  {192000, 0.49f, false, 12, 1},
      {88200, 0.89f, true, 8, 12},    {96000, 0.89f, false, 1, 12}, {176400, 0.49f, true, 12, 12},
      {192000, 0.49f, false, 12, 12}, {192000, 0.49f, false, 5, 3}};
  for (const Failure f : failures) {
    SCOPED_TRACE(testing::Message()
                 << f.rate << " Hz on " << f.processors << " processors, failing in "
                 << (f.inCreation ? "creation " : "run ") << f.nth);
    const AssumedProcessors processors(f.processors);
    const std::int64_t before = allocation_seam::BytesInUse();
    {
      SampleRateCallsSpy spy(f.inCreation ? f.nth : 0, f.inCreation ? 0 : f.nth);
      ImpulseResponseBank bank;
      EXPECT_FALSE(bank.Load(2, f.rate));
      EXPECT_EQ(bank.Length(), 0);
      EXPECT_EQ(bank.Gain(), f.gain);
      // Every converter made was deleted. On one thread nothing after the failing array is tried.
      EXPECT_EQ(spy.converters, 0);
      EXPECT_EQ(spy.creates, spy.deletes + (f.inCreation ? 1 : 0));
      if (f.processors == 1) {
        EXPECT_EQ(spy.creates, f.nth);
      } else {
        EXPECT_GE(spy.creates, f.nth);
        EXPECT_LE(spy.creates, kArrays);
      }
      // The base-rate arrays and no output array.
      EXPECT_EQ(allocation_seam::BytesInUse() - before, kArrays * kBaseArrayBytes);
      EXPECT_EQ(worker_threads_seam::RunningCount(), 0);
      const std::int32_t family = f.rate % 44100 == 0 ? 0 : 1;
      for (std::int32_t a = 0; a < kArrays; ++a) {
        ASSERT_EQ(bank.ArraySize(a), 4096) << "array " << a;
        const std::int16_t* table = Table(2, family, a);
        for (std::int32_t i = 0; i < 4096; ++i) {
          ASSERT_EQ(bank.Array(a)[i], static_cast<float>(table[i]) / 32767.0f)
              << "array " << a << " sample " << i;
        }
      }
      // A bank with no response gives pairs of no samples.
      std::vector<float> left(4, 7.0f);
      std::vector<float> right(4, 7.0f);
      EXPECT_TRUE(bank.CopyPair(0, EarBuffers{left.data(), right.data()}));
      EXPECT_EQ(left, std::vector<float>(4, 7.0f));
    }
    EXPECT_EQ(allocation_seam::BytesInUse(), before);
  }
}

// ---------------------------------------------------------------------------------------------
// Conversion on several threads.

// Whatever the threads, and however many of them could be started, the arrays hold the bits of
// converting them one after another.
TEST(ImpulseResponseBankThreads, ConversionGivesTheSerialBitsWhateverThreadsRun) {
  struct Case {
    std::int32_t mode;
    std::int32_t rate;
    std::int32_t processors;
    std::int64_t failStartsFrom;  // 0: every start succeeds
    std::int32_t threadsStarted;
  };
  const Case cases[] = {{1, 192000, 1, 0, 0},   {1, 192000, 2, 0, 1},   {1, 192000, 5, 0, 4},
                        {1, 192000, 12, 0, 11}, {1, 192000, 40, 0, 11}, {1, 192000, 12, 1, 0},
                        {1, 192000, 12, 2, 1},  {1, 192000, 12, 7, 6},  {2, 176400, 12, 0, 11},
                        {2, 176400, 3, 2, 1},   {2, 88200, 12, 0, 11},  {1, 96000, 4, 0, 3}};
  for (const Case c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "mode " << c.mode << " at " << c.rate << " on " << c.processors
                 << " processors, starts failing from " << c.failStartsFrom);
    const std::int32_t family = c.rate % 44100 == 0 ? 0 : 1;
    const std::int32_t m = c.rate / (family == 0 ? 44100 : 48000);
    const AssumedProcessors processors(c.processors);
    worker_threads_seam::FailStartsFrom(c.failStartsFrom);
    const std::int64_t started = worker_threads_seam::StartedCount();
    ImpulseResponseBank bank;
    ASSERT_TRUE(bank.Load(c.mode, c.rate));
    EXPECT_EQ(worker_threads_seam::StartedCount() - started, c.threadsStarted);
    // Every thread that ran has been joined.
    EXPECT_EQ(worker_threads_seam::RunningCount(), 0);
    for (std::int32_t a = 0; a < kArrays; ++a) {
      const std::vector<float> serial = SerialConversion(Table(c.mode, family, a), m);
      ASSERT_EQ(bank.ArraySize(a), static_cast<std::int32_t>(serial.size())) << "array " << a;
      EXPECT_EQ(std::memcmp(bank.Array(a), serial.data(), serial.size() * sizeof(float)), 0)
          << "array " << a;
    }
  }
}

// Hosts set formats on several streams at once; each bank still converts its own arrays.
TEST(ImpulseResponseBankThreads, BanksLoadedOnSeveralThreadsAtOnceMatchOneLoadedAlone) {
  const AssumedProcessors processors(6);
  ImpulseResponseBank alone;
  ASSERT_TRUE(alone.Load(2, 192000));
  constexpr std::int32_t kBanks = 4;
  ImpulseResponseBank banks[kBanks];
  bool loaded[kBanks] = {};
  std::vector<std::thread> threads;
  for (std::int32_t b = 0; b < kBanks; ++b) {
    threads.emplace_back([&banks, &loaded, b] { loaded[b] = banks[b].Load(2, 192000); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(worker_threads_seam::RunningCount(), 0);
  for (std::int32_t b = 0; b < kBanks; ++b) {
    ASSERT_TRUE(loaded[b]) << "bank " << b;
    for (std::int32_t a = 0; a < kArrays; ++a) {
      ASSERT_EQ(banks[b].ArraySize(a), alone.ArraySize(a));
      EXPECT_EQ(std::memcmp(banks[b].Array(a), alone.Array(a),
                            static_cast<std::size_t>(alone.ArraySize(a)) * sizeof(float)),
                0)
          << "bank " << b << " array " << a;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Memory that cannot be obtained.

TEST(ImpulseResponseBank, EveryFailedAllocationOfLoadUnwindsCleanly) {
  for (const std::int32_t rate : {48000, 88200, 192000}) {
    SCOPED_TRACE(testing::Message() << rate << " Hz");
    const std::int64_t before = allocation_seam::BytesInUse();
    bool loaded = false;
    std::int32_t k = 1;
    for (; !loaded && k < 100; ++k) {
      ImpulseResponseBank bank;
      allocation_seam::FailAllocation(k);
      loaded = bank.Load(1, rate);
      if (allocation_seam::FailurePending()) {
        // Load made fewer than k allocations: this is the first complete set-up.
        allocation_seam::FailAllocation(0);
        ASSERT_TRUE(loaded) << "k = " << k;
        EXPECT_EQ(bank.Length(), rate == 48000 ? 4096 : rate / 44100 * 4096);
        continue;
      }
      ASSERT_FALSE(loaded) << "k = " << k;
      EXPECT_EQ(bank.Length(), 0) << "k = " << k;
      // The first twelve allocations are the base-rate arrays: none survives their failure.
      // Later ones are the resampled arrays: the base-rate ones stay until the bank goes.
      const std::int64_t held = k <= kArrays ? 0 : kArrays * kBaseArrayBytes;
      EXPECT_EQ(allocation_seam::BytesInUse() - before, held) << "k = " << k;
      EXPECT_EQ(bank.Array(0) != nullptr, k > kArrays) << "k = " << k;
    }
    ASSERT_TRUE(loaded);
    // Twelve allocations at the base rate, twenty-four when resampling.
    EXPECT_EQ(k - 1, rate == 48000 ? kArrays + 1 : 2 * kArrays + 1);
    EXPECT_EQ(allocation_seam::BytesInUse(), before);
  }
}

// ---------------------------------------------------------------------------------------------
// Speaker positions.

TEST(SpeakerPairIndex, ListedCodesHaveTheirPairsAndEveryOtherCodeTheCentre) {
  struct Case {
    std::int32_t code;
    std::int32_t pair;
  };
  for (const Case c :
       {Case{SpeakerFrontLeft, 0}, Case{SpeakerFrontRight, 1}, Case{SpeakerCenter, 2},
        Case{SpeakerLowFrequency, 3}, Case{SpeakerSurroundLeft, 4}, Case{SpeakerSurroundRight, 5},
        Case{0x10000, 0}, Case{0x60000, 5}, Case{0, 2}, Case{1, 2}, Case{0x10001, 2},
        Case{0x2ffff, 2}, Case{0x70000, 2}, Case{-0x10000, 2},
        Case{std::numeric_limits<std::int32_t>::min(), 2},
        Case{std::numeric_limits<std::int32_t>::max(), 2}}) {
    EXPECT_EQ(SpeakerPairIndex(c.code), c.pair) << "code " << c.code;
  }
}

}  // namespace
}  // namespace earstage
