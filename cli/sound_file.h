// Sound files through libsndfile: a reader for every format it reads, the choice of an output
// format from a file name, and a writer that never leaves a partial file behind.
#pragma once

#include <sndfile.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace earstage::cli {

class SoundReader {
 public:
  // Throws JobError naming the file (name, when given, in place of path): missing, a folder or
  // not a regular file, unreadable, or not a sound file.
  explicit SoundReader(const std::string& path, const std::string& name = "");
  SoundReader(const SoundReader&) = delete;
  SoundReader& operator=(const SoundReader&) = delete;
  ~SoundReader();

  int Channels() const { return info_.channels; }
  int Rate() const { return info_.samplerate; }
  // libsndfile's SF_FORMAT_* code: the container in SF_FORMAT_TYPEMASK, the encoding in
  // SF_FORMAT_SUBMASK.
  int Format() const { return info_.format; }
  // The file's own channel map (SF_CHANNEL_MAP_* per channel), as libsndfile reads it from a
  // WAVE_FORMAT_EXTENSIBLE mask, a CAF channel layout and the like; empty when the file has none.
  const std::vector<int>& ChannelMap() const { return channelMap_; }
  // The file's text fields (SF_STR_TITLE, SF_STR_ARTIST, ...) that are set.
  std::vector<std::pair<int, std::string>> Strings() const;
  // The length the header claims: SF_COUNT_MAX when it does not say (FLAC may store 0), and only
  // an estimate for some formats. Read() tells where the input really ends.
  std::int64_t Frames() const { return info_.frames; }
  const std::string& Path() const { return path_; }
  // The length the file declares, to tell a file cut short: -1 where it declares none. A WAV's is
  // read from its data chunk, since libsndfile shortens its own count to what the file holds.
  std::int64_t DeclaredFrames() const { return declaredFrames_; }
  // An Ogg stream declares no length, but its last page carries an end-of-stream mark: true when
  // the file's last whole page lacks it, as when the file was cut short.
  bool EndMarkMissing() const { return endMarkMissing_; }

  // Reads up to frames frames, interleaved as in the file, as floats (integer formats scaled by
  // 1/2^(bits-1)); returns the frames read, 0 at the end.
  std::int64_t Read(float* interleaved, std::int64_t frames);

 private:
  std::string path_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
  std::int64_t declaredFrames_ = -1;
  bool endMarkMissing_ = false;
  std::vector<int> channelMap_;
};

enum class SampleFormat { Default, Pcm8, Pcm16, Pcm24, Float32 };

// "8", "16", "24" or "32f"; throws UsageError otherwise.
SampleFormat ParseSampleFormat(const std::string& text);

struct OutputFormat {
  int sndfileFormat = 0;
  int bits = 0;      // 8, 16 or 24 for integer samples, which can clip; 0 for float and lossy ones
  std::string name;  // "WAV, 32-bit float"
  std::string extension;  // the format's usual one, for names made in batch renders: "wav"
  double quality = -1.0;  // of lossy encodings, 0 (smallest) to 1 (best); -1: the encoder's default
  bool dither = false;    // TPDF dither before quantising to bits
};

// Whether a sample is beyond what an output of bits (0: float or lossy) holds: clamped in 16 and
// 24 bits (rounded as SoundWriter rounds), above 0 dBFS in float and lossy files, which keep it
// but clip where they are played or converted.
bool BeyondFullScale(float sample, int bits);

// The file format a type names: an extension ("wav", "flac", "voc": every format libsndfile
// writes), optionally with a sample format after a colon ("flac:16"). It holds the sample format
// asked for or, by default, 32-bit float where the format allows, else 24-bit, else 16-bit, else
// 8-bit. Throws UsageError, naming what, for an unknown type, a sample format the file format
// cannot hold, or one that --bits (samples) contradicts.
OutputFormat ChooseFormatOfType(const std::string& type, SampleFormat samples, int channels,
                                const std::string& what);
// The format the name's extension says, as ChooseFormatOfType does.
OutputFormat ChooseOutputFormat(const std::string& path, SampleFormat samples, int channels);

// path with its extension (if any) replaced by extension.
std::string ReplaceExtension(const std::string& path, const std::string& extension);

// Writes to a temporary file in the target's folder and renames it over the target in Commit, so
// that a failure or an interrupt leaves no partial output; for standard output the temporary file
// is in $TMPDIR (or /tmp) and is copied out in Commit. Integer formats are quantised here, to
// steps of 1/2^(bits-1) with values beyond full scale clamped, after TPDF dither (two uniform
// variables of one step each, from a fixed seed, so a rendering always gives the same file) when
// the format asks for it; samples beyond full scale before dither are counted in every format.
class SoundWriter {
 public:
  // Throws JobError naming the file when the folder cannot take a new file or the format cannot be
  // written at this rate. path is only a name in messages when toStandardOutput.
  SoundWriter(const std::string& path, const OutputFormat& format, int rate, int channels,
              bool toStandardOutput = false);
  SoundWriter(const SoundWriter&) = delete;
  SoundWriter& operator=(const SoundWriter&) = delete;
  ~SoundWriter();  // removes the temporary file unless Commit succeeded

  // Sets the text fields (before the first Write); those the format cannot hold are dropped.
  void SetStrings(const std::vector<std::pair<int, std::string>>& strings);
  void Write(const float* interleaved, std::int64_t frames);
  void Commit();
  std::int64_t ClippedSamples() const { return clipped_; }

 private:
  double Dither();  // one TPDF value, in steps
  void CopyToStandardOutput();

  std::string path_;
  std::string temporaryPath_;
  int channels_;
  int bits_;
  bool dither_;
  bool toStandardOutput_;
  std::uint64_t noise_ = 0x9E3779B97F4A7C15u;  // the dither's generator state
  SNDFILE* file_ = nullptr;
  bool committed_ = false;
  std::int64_t clipped_ = 0;
  std::vector<int> quantised_;
};

// For `earstage formats`: the major formats libsndfile reads, and the output extensions with the
// default sample format each gets.
std::vector<std::string> ReadableFormats();
std::vector<std::string> WritableFormats();

}  // namespace earstage::cli
