// ImpulseResponseBank: the six ear pairs of one mode at one stream rate, taken from the built-in
// tables (and resampled for twice and four times their rate), with their length and the output
// gain of that rate. It lives only while a rendering engine is built.
#pragma once

#include <cstdint>

#include "buffer.h"

namespace earstage {

// The 32-bit code of a virtual loudspeaker; SpeakerPairIndex turns it into an ear pair. Every code
// other than the five with a pair of their own reaches the centre pair; SpeakerCenter is one such.
enum SpeakerPosition : std::int32_t {
  SpeakerFrontLeft = 0x10000,
  SpeakerFrontRight = 0x20000,
  SpeakerCenter = 0x30000,
  SpeakerLowFrequency = 0x40000,
  SpeakerSurroundLeft = 0x50000,
  SpeakerSurroundRight = 0x60000,
};

// Pair 0 front left, 1 front right, 3 low frequency, 4 surround left, 5 surround right, and 2
// (centre) for every other code.
std::int32_t SpeakerPairIndex(std::int32_t code) noexcept;

// Where CopyPair writes one pair: two caller-owned buffers of at least Length() floats each.
struct EarBuffers {
  float* left;
  float* right;
};

// Converts one built-in table of 4096 values into floats, each value divided by 32767 in single
// precision.
void ConvertTable(const std::int16_t* table, float* out) noexcept;

// Resamples count (1 to 12) base-rate arrays of 4096 floats to multiple (2 or 4) times their
// rate, as ImpulseResponseBank::ConvertRate does its twelve: on success each is replaced by one of
// 4096 multiple + 256 floats; false leaves them as they were.
bool ResampleArrays(Buffer<float>* arrays, std::int32_t count, std::int32_t multiple) noexcept;

// Pair pair (0 side left, 1 side right, 2 back left, 3 back right) of the built-in 7.1 table of
// mode 1 or 2, converted and resampled to sampleRate (one of the six rates) as the bank's pairs
// are: its ears in left and right, *length samples each. False, with the outputs untouched, for
// an argument out of range or memory short.
bool LoadBuiltInSurroundPair(std::int32_t mode, std::int32_t sampleRate, std::int32_t pair,
                             Buffer<float>* left, Buffer<float>* right,
                             std::int32_t* length) noexcept;

class ImpulseResponseBank {
 public:
  static constexpr std::int32_t kArrayCount = 12;  // array 2k: left ear of pair k; 2k + 1: right
  static constexpr std::int32_t kPairCount = 6;
  static constexpr std::int32_t kBaseLength = 4096;
  // Room the converter may write past the resampled response; never part of it.
  static constexpr std::int32_t kConversionHeadroom = 256;

  ImpulseResponseBank() noexcept = default;
  ImpulseResponseBank(const ImpulseResponseBank&) = delete;
  ImpulseResponseBank& operator=(const ImpulseResponseBank&) = delete;
  ~ImpulseResponseBank() { Free(); }

  // Releases what is held, then prepares all twelve arrays of mode 1 or 2 at one of 44 100,
  // 48 000, 88 200, 96 000, 176 400 or 192 000 Hz and sets the gain of that rate. False with
  // Length() 0 otherwise: an unsupported format leaves no arrays and the gain as it was; a failed
  // conversion keeps the base-rate arrays (until Free or the next Load) and the new gain.
  bool Load(std::int32_t mode, std::int32_t sampleRate) noexcept;

  // Copies the first Length() samples of pair's two ears into destination. False, with the
  // destination untouched, for a pair above 5 or while the bank holds no arrays.
  bool CopyPair(std::uint32_t pair, const EarBuffers& destination) noexcept;

  // Releases every array; Length() and Gain() keep their values. Harmless when repeated.
  void Free() noexcept;

  // Steps of Load, reachable on their own for tests.
  //
  // Releases every array, then obtains twelve of 4096 floats. False, holding none, on failure.
  bool Allocate() noexcept;
  // Sets the gain of the rate multiple m (1, 2 or 4) and, for m of 2 and 4, replaces the twelve
  // base-rate arrays by arrays resampled to m times their rate (4096 m + 256 floats each). Returns
  // the response length 4096 m, or 0 on failure: the arrays stay the base-rate ones and the gain
  // stays set. Any other m returns 0 and changes nothing. The arrays convert on several threads
  // at once (RunConcurrently), every one of them ended on return.
  std::int32_t ConvertRate(std::int32_t multiple) noexcept;

  // Samples of each array that form the response; 0 until a Load succeeds.
  std::int32_t Length() const noexcept { return length_; }
  float Gain() const noexcept { return gain_; }

  // Read-only views for tests: array i (null when absent or i is out of range) and the number
  // of floats it holds.
  const float* Array(std::int32_t i) const noexcept;
  std::int32_t ArraySize(std::int32_t i) const noexcept;

 private:
  std::int32_t length_ = 0;
  Buffer<float> arrays_[kArrayCount];
  float gain_ = 1.0f;
};

}  // namespace earstage
