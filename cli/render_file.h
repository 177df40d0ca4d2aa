// Rendering one sound file for headphones through a renderer of its layout.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "block.h"
#include "console.h"
#include "earstage/virtualizer.h"
#include "renderer.h"
#include "responses_option.h"
#include "sound_file.h"
#include "speaker_layout.h"

namespace earstage::cli {

using earstage::kBlockFrames;

// Frames of the reverberant tail: the response length, 4096 times the rate multiple.
std::int64_t TailFrames(int rate);

// The rate a file at inputRate is rendered at: the input's own when the library supports it, else
// the nearest supported rate of its family (44 100 Hz for multiples of 11 025 Hz, else 48 000 Hz).
int RenderingRate(int inputRate, int mode);

struct RenderSettings {
  int mode = 1;
  int rate = 0;  // 0: RenderingRate of the input
  double gainDb = 0.0;
  bool normalize = false;  // peak at kNormalizedPeakDb
  SampleFormat samples = SampleFormat::Default;
  bool tail = true;
  // --layout (count 0: none): the loudspeakers of surround input's channels. Unless
  // layoutForItsCountOnly, an input of 3 or more channels must have as many as it names; else
  // inputs of another count keep their own layout.
  SpeakerLayout layout;
  bool layoutForItsCountOnly = false;
  std::string type;          // --format: the output's type, "" for the output name's extension
  double quality = -1.0;     // --quality of lossy encoders, 0 to 1; -1 for their default
  bool dither = true;        // TPDF dither for 8- and 16-bit output
  bool keepRate = false;     // write at the input's rate, converting the rendering back to it
  ResponseChoice responses;  // --responses: the listener's own, in place of the room's
  bool lastJob = false;      // the summary line ends the progress bar (one file rendered)
};

constexpr double kNormalizedPeakDb = -1.0;

// --gain takes at most this many decibels either way: beyond them the output is silence or noise
// at the float range's end, never what was meant.
constexpr double kLargestGainDb = 60.0;

// The factor a gain in decibels scales the rendering by.
float GainFactor(double db);

// Frames rendered so far and in all, for the progress bar.
struct JobProgress {
  std::atomic<std::int64_t> done{0};
  std::atomic<std::int64_t> total{0};
};

// Thrown when stop becomes non-zero (a signal arrived); the partial output is gone by then.
struct Interrupted {};

// A file to render, and its name in messages: "standard input" for a copy of it.
struct InputFile {
  std::string path;
  std::string name;
};

// Where the rendering goes: a file, or standard output (through a temporary file: every format
// can then be written, and nothing goes out before the rendering is whole).
struct OutputFile {
  std::string path;
  std::string name;
  bool toStandardOutput = false;
};

// Renders input into output. Throws JobError naming the file and the problem, or Interrupted.
void RenderFile(const InputFile& input, const OutputFile& output, const RenderSettings& settings,
                JobProgress& progress, const std::atomic<int>& stop, Console& console);

}  // namespace earstage::cli
