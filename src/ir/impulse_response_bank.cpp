#include "impulse_response_bank.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "built_in_impulse_responses.h"
#include "rendering_rates.h"
#include "sample_rate_calls.h"
#include "worker_threads.h"

namespace earstage {
namespace {

static_assert(ImpulseResponseBank::kArrayCount == kBuiltInArrayCount);
static_assert(ImpulseResponseBank::kBaseLength == kBuiltInTableLength);

// The output gain by rate multiple, set for responses at the tables' level. A resampled response
// has m times as many samples of the same shape, so its low-frequency sum grows with m and the
// gain falls.
constexpr float kGainSingleRate = 1.51f;
constexpr float kGainDoubleRate = 0.89f;
constexpr float kGainQuadrupleRate = 0.49f;

// What the conversion of each array needs, and the one result they share.
struct ConversionJob {
  const SampleRateCalls* calls;
  const Buffer<float>* inputs;
  Buffer<float>* outputs;
  std::int32_t multiple;
  std::int32_t outputSize;
  // Set by the first conversion that fails; the arrays not yet begun are then not tried.
  std::atomic<bool> failed{false};
};

// Converts array i of the job into its output, all of it in one call.
void ConvertArray(void* context, std::int32_t i) noexcept {
  ConversionJob& job = *static_cast<ConversionJob*>(context);
  if (job.failed.load(std::memory_order_relaxed)) {
    return;
  }
  SRC_DATA request{};
  request.data_in = job.inputs[i].Data();
  request.data_out = job.outputs[i].Data();
  request.input_frames = ImpulseResponseBank::kBaseLength;
  request.output_frames = job.outputSize;
  request.input_frames_used = 0;
  request.output_frames_gen = 0;
  request.end_of_input = 1;  // the whole response in this one call
  request.src_ratio = static_cast<double>(job.multiple);

  // A converter of its own for every array, so no filter history carries from one to the next.
  int error = 0;
  SRC_STATE* converter = job.calls->create(SRC_SINC_BEST_QUALITY, 1, &error);
  if (converter == nullptr) {
    job.failed.store(true, std::memory_order_relaxed);
    return;
  }
  error = job.calls->process(converter, &request);
  job.calls->destroy(converter);
  if (error != 0) {
    job.failed.store(true, std::memory_order_relaxed);
  }
}

}  // namespace

std::int32_t SpeakerPairIndex(std::int32_t code) noexcept {
  switch (code) {
    case SpeakerFrontLeft:
      return 0;
    case SpeakerFrontRight:
      return 1;
    case SpeakerLowFrequency:
      return 3;
    case SpeakerSurroundLeft:
      return 4;
    case SpeakerSurroundRight:
      return 5;
    default:
      return 2;
  }
}

void ConvertTable(const std::int16_t* table, float* out) noexcept {
  // A division, not a product with 1/32767: the reciprocal is inexact and would move some values
  // by one unit in the last place.
  for (std::int32_t i = 0; i < kBuiltInTableLength; ++i) {
    out[i] = static_cast<float>(table[i]) / 32767.0f;
  }
}

bool ImpulseResponseBank::Load(std::int32_t mode, std::int32_t sampleRate) noexcept {
  length_ = 0;
  Free();
  if (mode != 1 && mode != 2) {
    return false;
  }
  const std::int32_t baseRate = RenderingBaseRate(sampleRate);
  if (baseRate == 0) {
    return false;
  }
  const std::int32_t family = baseRate == 44100 ? 0 : 1;
  if (!Allocate()) {
    return false;
  }
  for (std::int32_t i = 0; i < kArrayCount; ++i) {
    ConvertTable(BuiltInImpulseResponses[mode - 1][family][i], arrays_[i].Data());
  }
  const std::int32_t length = ConvertRate(sampleRate / baseRate);
  if (length < 1) {
    return false;
  }
  length_ = length;
  return true;
}

bool ImpulseResponseBank::Allocate() noexcept {
  Free();
  for (Buffer<float>& array : arrays_) {
    if (!array.Allocate(kBaseLength)) {
      Free();
      return false;
    }
  }
  return true;
}

std::int32_t ImpulseResponseBank::ConvertRate(std::int32_t multiple) noexcept {
  switch (multiple) {
    case 1:
      // The tables are recorded at this rate: nothing to convert.
      gain_ = kGainSingleRate;
      return kBaseLength;
    case 2:
      gain_ = kGainDoubleRate;
      break;
    case 4:
      gain_ = kGainQuadrupleRate;
      break;
    default:
      return 0;
  }

  return ResampleArrays(arrays_, kArrayCount, multiple) ? kBaseLength * multiple : 0;
}

bool ResampleArrays(Buffer<float>* arrays, std::int32_t count, std::int32_t multiple) noexcept {
  constexpr std::int32_t kBase = ImpulseResponseBank::kBaseLength;
  if (count < 1 || count > ImpulseResponseBank::kArrayCount || (multiple != 2 && multiple != 4)) {
    return false;
  }
  // The outputs stay local until every array has converted, so any failure below leaves the
  // base-rate arrays in place and releases the outputs on return.
  const std::int32_t outputSize = kBase * multiple + ImpulseResponseBank::kConversionHeadroom;
  Buffer<float> outputs[ImpulseResponseBank::kArrayCount];
  for (std::int32_t i = 0; i < count; ++i) {
    // Zero-filled: samples the converter does not write belong to the response as silence.
    if (!outputs[i].AllocateZeroed(outputSize)) {
      return false;
    }
  }

  // The conversions share nothing but their read-only inputs, so they run at once. Every array
  // still has a converter of its own: the bits are those of converting one after another.
  ConversionJob job{&ActiveSampleRateCalls(), arrays, outputs, multiple, outputSize};
  RunConcurrently(count, ConvertArray, &job);
  if (job.failed.load(std::memory_order_relaxed)) {
    return false;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    arrays[i] = std::move(outputs[i]);
  }
  return true;
}

bool ImpulseResponseBank::CopyPair(std::uint32_t pair, const EarBuffers& destination) noexcept {
  if (pair >= static_cast<std::uint32_t>(kPairCount)) {
    return false;
  }
  const Buffer<float>& left = arrays_[2 * pair];
  const Buffer<float>& right = arrays_[2 * pair + 1];
  if (!left || !right) {
    return false;
  }
  if (length_ > 0) {
    std::copy_n(left.Data(), length_, destination.left);
    std::copy_n(right.Data(), length_, destination.right);
  }
  return true;
}

void ImpulseResponseBank::Free() noexcept {
  for (Buffer<float>& array : arrays_) {
    array.Free();
  }
}

const float* ImpulseResponseBank::Array(std::int32_t i) const noexcept {
  return i >= 0 && i < kArrayCount ? arrays_[i].Data() : nullptr;
}

std::int32_t ImpulseResponseBank::ArraySize(std::int32_t i) const noexcept {
  return i >= 0 && i < kArrayCount ? arrays_[i].Size() : 0;
}

}  // namespace earstage
