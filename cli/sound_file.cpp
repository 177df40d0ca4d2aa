#include "sound_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "arguments.h"

namespace earstage::cli {
namespace {

// libsndfile keeps the error of a failed open in one process-wide variable: opens are serialised
// so that parallel jobs each report their own error.
std::mutex openMutex;

// New files get the permissions an ordinary create would give them; mkstemp makes them 0600.
const mode_t newFileMode = [] {
  mode_t mask = umask(0);
  umask(mask);
  return static_cast<mode_t>(0666 & ~mask);
}();

struct Container {
  std::vector<std::string> extensions;
  int major;
  int lossySubtype;  // 0: PCM or float samples
  const char* name;
};

const std::vector<Container>& Containers() {
  static const std::vector<Container> containers = {
      {{"wav", "wave"}, SF_FORMAT_WAV, 0, "WAV"},
      {{"flac"}, SF_FORMAT_FLAC, 0, "FLAC"},
      {{"aiff", "aif", "aifc"}, SF_FORMAT_AIFF, 0, "AIFF"},
      {{"caf"}, SF_FORMAT_CAF, 0, "CAF"},
      {{"w64"}, SF_FORMAT_W64, 0, "Wave64"},
      {{"rf64"}, SF_FORMAT_RF64, 0, "RF64"},
      {{"au", "snd"}, SF_FORMAT_AU, 0, "AU"},
      {{"ogg", "oga"}, SF_FORMAT_OGG, SF_FORMAT_VORBIS, "Ogg Vorbis"},
      {{"opus"}, SF_FORMAT_OGG, SF_FORMAT_OPUS, "Ogg Opus"},
      {{"mp3"}, SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, "MP3"},
  };
  return containers;
}

const char* SampleFormatName(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_16:
      return "16-bit";
    case SF_FORMAT_PCM_24:
      return "24-bit";
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return "8-bit";
    default:
      return "32-bit float";
  }
}

bool CanHold(int format, int channels) {
  SF_INFO info{};
  info.format = format;
  info.channels = channels;
  info.samplerate = 48000;
  return sf_format_check(&info) != 0;
}

std::string Extension(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  auto dot = base.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return "";
  std::string ext = base.substr(dot + 1);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return ext;
}

std::string Folder(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

struct CloseFile {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, CloseFile>;

std::uint32_t Unsigned32(const unsigned char* bytes, bool bigEndian) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) value = value << 8 | bytes[bigEndian ? i : 3 - i];
  return value;
}

// Whether a WAV of this sample format stores one frame in each of its blocks: true for PCM, float
// and the companded formats, false for ADPCM and other codecs, whose blocks hold many.
bool FrameIsOneBlock(int subtype) {
  switch (subtype) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
      return true;
    default:
      return false;
  }
}

// The frames a RIFF (or big-endian RIFX) WAV's data chunk declares; -1 when the file is not one,
// holds no data chunk, or leaves its size unknown (0 or 0xFFFFFFFF, as a writer streaming the
// file leaves it).
std::int64_t WavDeclaredFrames(std::FILE* file) {
  unsigned char header[12];
  if (std::fread(header, 1, 12, file) != 12 || std::memcmp(header + 8, "WAVE", 4) != 0) return -1;
  const bool bigEndian = std::memcmp(header, "RIFX", 4) == 0;
  if (!bigEndian && std::memcmp(header, "RIFF", 4) != 0) return -1;
  std::uint32_t blockAlign = 0;
  unsigned char chunk[8];
  while (std::fread(chunk, 1, 8, file) == 8) {
    const std::uint32_t size = Unsigned32(chunk + 4, bigEndian);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (blockAlign == 0 || size == 0 || size == 0xFFFFFFFFu) return -1;
      return size / blockAlign;
    }
    long skip = static_cast<long>(size + (size & 1));  // chunks are padded to even sizes
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      unsigned char format[16];
      if (std::fread(format, 1, 16, file) != 16) return -1;
      blockAlign = bigEndian ? format[12] << 8 | format[13] : format[13] << 8 | format[12];
      skip -= 16;
    }
    if (std::fseek(file, skip, SEEK_CUR) != 0) return -1;
  }
  return -1;
}

// Ogg's page checksum: CRC-32 with polynomial 0x04C11DB7, not reflected, over the page with its
// checksum field read as zero.
std::uint32_t OggChecksum(const unsigned char* page, std::size_t size) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const unsigned char byte = i >= 22 && i < 26 ? 0 : page[i];
    crc ^= static_cast<std::uint32_t>(byte) << 24;
    for (int bit = 0; bit < 8; ++bit) crc = crc & 0x80000000u ? crc << 1 ^ 0x04C11DB7u : crc << 1;
  }
  return crc;
}

// Whether the last whole page of an Ogg file lacks the end-of-stream mark. A page is at most
// 27 + 255 + 255 * 255 bytes, so the last whole one starts within two of them of the end; a
// checksum tells a page from bytes in audio data that happen to read "OggS".
bool OggEndMarkMissing(std::FILE* file) {
  constexpr long kLargestPage = 27 + 255 + 255 * 255;
  if (std::fseek(file, 0, SEEK_END) != 0) return false;
  const long size = std::ftell(file);
  const long start = std::max(0L, size - 2 * kLargestPage);
  std::vector<unsigned char> tail(static_cast<std::size_t>(size - start));
  if (std::fseek(file, start, SEEK_SET) != 0 ||
      std::fread(tail.data(), 1, tail.size(), file) != tail.size()) {
    return false;
  }
  for (std::size_t at = tail.size() >= 27 ? tail.size() - 27 + 1 : 0; at-- > 0;) {
    const unsigned char* page = tail.data() + at;
    if (std::memcmp(page, "OggS", 4) != 0 || page[4] != 0) continue;
    const std::size_t segments = page[26];
    if (at + 27 + segments > tail.size()) continue;
    std::size_t length = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) length += page[27 + i];
    if (at + length > tail.size() || OggChecksum(page, length) != Unsigned32(page + 22, false)) {
      continue;
    }
    return (page[5] & 0x04) == 0;
  }
  return false;  // no whole page to judge by
}

// The step an integer output of full scale `scale` rounds a sample to, before clamping.
double Step(float sample, double scale) {
  return std::nearbyint(static_cast<double>(sample) * scale);
}

}  // namespace

SoundReader::SoundReader(const std::string& file, const std::string& name)
    : path_(name.empty() ? file : name) {
  const std::string& path = path_;
  struct stat st {};
  if (stat(file.c_str(), &st) != 0) {
    throw JobError(path + ": " + (errno == ENOENT ? "no such file" : std::strerror(errno)));
  }
  if (S_ISDIR(st.st_mode)) {
    throw JobError(path + ": is a folder, not a sound file");
  }
  // The input is opened once for each pass, so a pipe or a device would not give the same sound
  // twice.
  if (!S_ISREG(st.st_mode)) {
    throw JobError(path + ": is not a regular file");
  }
  std::lock_guard<std::mutex> lock(openMutex);
  file_ = sf_open(file.c_str(), SFM_READ, &info_);
  if (file_ == nullptr) {
    if (access(file.c_str(), R_OK) != 0) {
      throw JobError(path + ": cannot read: " + std::strerror(errno));
    }
    const std::string problem = sf_strerror(nullptr);
    // libsndfile's words for a header that leaves out the rate, the channels or the format.
    if (problem.find("SF_INFO struct incomplete") != std::string::npos) {
      throw JobError(path +
                     ": not a sound file earstage can read: its header gives no sample "
                     "rate, no channel count or no sample format");
    }
    throw JobError(path + ": not a sound file earstage can read (" + problem + ")");
  }
  if (info_.channels > 0) {
    channelMap_.assign(static_cast<std::size_t>(info_.channels), SF_CHANNEL_MAP_INVALID);
    const int bytes = static_cast<int>(channelMap_.size() * sizeof(int));
    if (sf_command(file_, SFC_GET_CHANNEL_MAP_INFO, channelMap_.data(), bytes) != SF_TRUE ||
        std::count(channelMap_.begin(), channelMap_.end(), SF_CHANNEL_MAP_INVALID) != 0) {
      channelMap_.clear();
    }
  }
  const int major = info_.format & SF_FORMAT_TYPEMASK;
  if (info_.frames > 0 && info_.frames < SF_COUNT_MAX) declaredFrames_ = info_.frames;
  if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_OGG) {
    if (FileHandle raw{std::fopen(file.c_str(), "rb")}) {
      if (major == SF_FORMAT_OGG) {
        endMarkMissing_ = OggEndMarkMissing(raw.get());
      } else if (FrameIsOneBlock(info_.format & SF_FORMAT_SUBMASK)) {
        if (const std::int64_t declared = WavDeclaredFrames(raw.get()); declared >= 0) {
          declaredFrames_ = declared;
        }
      }
    }
  }
}

SoundReader::~SoundReader() {
  if (file_ != nullptr) sf_close(file_);
}

std::int64_t SoundReader::Read(float* interleaved, std::int64_t frames) {
  sf_count_t got = sf_readf_float(file_, interleaved, frames);
  if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
    throw JobError(path_ + ": read failed: " + sf_strerror(file_));
  }
  return got;
}

bool BeyondFullScale(float sample, int bits) {
  if (bits == 0) return std::fabs(sample) > 1.0f;
  const double scale = std::ldexp(1.0, bits - 1);
  const double step = Step(sample, scale);
  return step > scale - 1.0 || step < -scale;
}

SampleFormat ParseSampleFormat(const std::string& text) {
  if (text == "8") return SampleFormat::Pcm8;
  if (text == "16") return SampleFormat::Pcm16;
  if (text == "24") return SampleFormat::Pcm24;
  if (text == "32f") return SampleFormat::Float32;
  throw UsageError("the sample format is 8, 16, 24 or 32f, not '" + text + "'");
}

OutputFormat ChooseFormatOfType(const std::string& type, SampleFormat samples, int channels,
                                const std::string& what) {
  std::string ext = type;
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  if (const auto colon = ext.find(':'); colon != std::string::npos) {
    const SampleFormat given = ParseSampleFormat(ext.substr(colon + 1));
    if (samples != SampleFormat::Default && samples != given) {
      throw UsageError(what + ": --bits and the sample format of --format disagree");
    }
    samples = given;
    ext.resize(colon);
  }
  int major = 0;
  std::string name;
  std::string extension;
  for (const Container& c : Containers()) {
    if (std::find(c.extensions.begin(), c.extensions.end(), ext) == c.extensions.end()) continue;
    if (c.lossySubtype != 0) {
      if (samples != SampleFormat::Default) {
        throw UsageError(what + ": --bits does not apply to " + c.name + " files");
      }
      if (!CanHold(c.major | c.lossySubtype, channels)) {
        throw UsageError(what + ": this libsndfile cannot write " + c.name + " files");
      }
      return {c.major | c.lossySubtype, 0, c.name, c.extensions.front()};
    }
    major = c.major;
    name = c.name;
    extension = c.extensions.front();
  }
  // The other formats libsndfile writes (VOC, IRCAM, NIST, ...), by their extensions.
  if (major == 0 && !ext.empty()) {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
    for (int i = 0; i < count && major == 0; ++i) {
      SF_FORMAT_INFO info{};
      info.format = i;
      sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info));
      if (info.format != SF_FORMAT_RAW && info.extension != nullptr && ext == info.extension) {
        major = info.format;
        name = info.name;
        extension = info.extension;
      }
    }
  }
  if (major == 0) {
    throw UsageError(what + ": unknown output format '." + ext +
                     "' ('earstage formats' lists the extensions)");
  }
  std::vector<int> candidates;
  switch (samples) {
    case SampleFormat::Default:
      candidates = {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_PCM_S8,
                    SF_FORMAT_PCM_U8};
      break;
    case SampleFormat::Pcm8:
      // Whichever of the two 8-bit forms the format stores: WAV keeps unsigned bytes.
      candidates = {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8};
      break;
    case SampleFormat::Pcm16:
      candidates = {SF_FORMAT_PCM_16};
      break;
    case SampleFormat::Pcm24:
      candidates = {SF_FORMAT_PCM_24};
      break;
    case SampleFormat::Float32:
      candidates = {SF_FORMAT_FLOAT};
      break;
  }
  for (int subtype : candidates) {
    if (CanHold(major | subtype, channels)) {
      const int bits = subtype == SF_FORMAT_PCM_16   ? 16
                       : subtype == SF_FORMAT_PCM_24 ? 24
                       : subtype == SF_FORMAT_FLOAT  ? 0
                                                     : 8;
      return {major | subtype, bits, name + ", " + SampleFormatName(subtype), extension};
    }
  }
  throw UsageError(what + ": " + name + " files cannot hold " +
                   SampleFormatName(candidates.front()) + " samples");
}

OutputFormat ChooseOutputFormat(const std::string& path, SampleFormat samples, int channels) {
  const std::string ext = Extension(path);
  if (ext.empty()) {
    throw UsageError(path +
                     ": no extension to choose the output format by ('earstage formats' "
                     "lists them; --format chooses one)");
  }
  return ChooseFormatOfType(ext, samples, channels, path);
}

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  const auto slash = path.find_last_of('/');
  const auto dot = path.find_last_of('.');
  const bool has = dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  return (has ? path.substr(0, dot) : path) + "." + extension;
}

SoundWriter::SoundWriter(const std::string& path, const OutputFormat& format, int rate,
                         int channels, bool toStandardOutput)
    : path_(path),
      channels_(channels),
      bits_(format.bits),
      dither_(format.dither && format.bits != 0),
      toStandardOutput_(toStandardOutput) {
  // A link is followed, so that its target is replaced and the link itself stays.
  struct stat st {};
  if (toStandardOutput) {
    const char* temporary = std::getenv("TMPDIR");
    path_ = std::string(temporary != nullptr && *temporary != '\0' ? temporary : "/tmp") +
            "/standard-output";
  } else if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      path_ = resolved;
      free(resolved);
    }
  }
  const std::string folder = Folder(path_);
  const std::string base = path_.substr(path_.find_last_of('/') + 1);
  std::vector<char> name(folder.begin(), folder.end());
  const std::string tail = "/." + base + ".earstage-XXXXXX";
  name.insert(name.end(), tail.begin(), tail.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    throw JobError(path + ": cannot create a file in " + folder + ": " + std::strerror(errno));
  }
  temporaryPath_ = name.data();
  // A file that is replaced keeps its permissions; a new one gets those of an ordinary create.
  struct stat existing {};
  if (!toStandardOutput) {
    fchmod(fd, stat(path_.c_str(), &existing) == 0 ? existing.st_mode & 07777 : newFileMode);
  }

  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format.sndfileFormat;
  {
    std::lock_guard<std::mutex> lock(openMutex);
    // With close_desc set, libsndfile closes fd itself, in sf_close or when the open fails.
    file_ = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
    if (file_ == nullptr) {
      std::string problem = sf_strerror(nullptr);
      unlink(temporaryPath_.c_str());
      throw JobError(path + ": cannot write " + format.name + " at " + std::to_string(rate) +
                     " Hz (" + problem + ")");
    }
  }
  if (format.quality >= 0.0) {
    // libsndfile's level runs the other way: 0 the least compression, the best sound.
    double level = 1.0 - format.quality;
    sf_command(file_, SFC_SET_COMPRESSION_LEVEL, &level, sizeof(level));
  }
  if (toStandardOutput) path_ = path;
}

std::vector<std::pair<int, std::string>> SoundReader::Strings() const {
  std::vector<std::pair<int, std::string>> strings;
  for (int type = SF_STR_FIRST; type <= SF_STR_LAST; ++type) {
    if (const char* text = sf_get_string(file_, type); text != nullptr && *text != '\0') {
      strings.emplace_back(type, text);
    }
  }
  return strings;
}

void SoundWriter::SetStrings(const std::vector<std::pair<int, std::string>>& strings) {
  for (const auto& [type, text] : strings) sf_set_string(file_, type, text.c_str());
}

SoundWriter::~SoundWriter() {
  if (file_ != nullptr) sf_close(file_);
  if (!committed_) unlink(temporaryPath_.c_str());
}

void SoundWriter::Write(const float* interleaved, std::int64_t frames) {
  const std::int64_t samples = frames * channels_;
  sf_count_t written = 0;
  if (bits_ == 0) {
    for (std::int64_t i = 0; i < samples; ++i) clipped_ += BeyondFullScale(interleaved[i], 0);
    written = sf_writef_float(file_, interleaved, frames);
  } else {
    // Full scale is 2^(bits-1), the step libsndfile reads integer files with, so reading and
    // writing the same bit depth round-trips exactly.
    const double scale = std::ldexp(1.0, bits_ - 1);
    const double highest = scale - 1.0;
    const int shift = 32 - bits_;  // libsndfile takes integer samples left-aligned in 32 bits
    quantised_.resize(static_cast<std::size_t>(samples));
    for (std::int64_t i = 0; i < samples; ++i) {
      double v = Step(interleaved[i], scale);
      // Only what the rendering put beyond full scale counts as clipped, not what the dither
      // pushes there.
      if (v > highest) {
        ++clipped_;
      } else if (v < -scale) {
        ++clipped_;
      }
      if (dither_) v = std::nearbyint(static_cast<double>(interleaved[i]) * scale + Dither());
      if (v > highest) {
        v = highest;
      } else if (v < -scale) {
        v = -scale;
      } else if (std::isnan(v)) {
        v = 0.0;
      }
      quantised_[static_cast<std::size_t>(i)] = static_cast<int>(v) * (1 << shift);
    }
    written = sf_writef_int(file_, quantised_.data(), frames);
  }
  if (written != frames) {
    throw JobError(path_ + ": write failed: " + sf_strerror(file_));
  }
}

double SoundWriter::Dither() {
  // Two uniform variables in [0, 1) from xorshift64*, 24 bits each: their difference has the
  // triangular distribution of width two steps.
  auto uniform = [this] {
    noise_ ^= noise_ >> 12;
    noise_ ^= noise_ << 25;
    noise_ ^= noise_ >> 27;
    return static_cast<double>((noise_ * 0x2545F4914F6CDD1Du) >> 40) * 0x1.0p-24;
  };
  const double a = uniform();
  return a - uniform();
}

void SoundWriter::CopyToStandardOutput() {
  const int in = open(temporaryPath_.c_str(), O_RDONLY);
  if (in < 0) throw JobError(path_ + ": " + std::strerror(errno));
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = read(in, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      close(in);
      if (got < 0) throw JobError(path_ + ": " + std::strerror(errno));
      return;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t n =
          write(STDOUT_FILENO, buffer.data() + done, static_cast<std::size_t>(got - done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        close(in);
        throw JobError(path_ + ": write failed: " + std::strerror(error));
      }
      done += n;
    }
  }
}

void SoundWriter::Commit() {
  int status = sf_close(file_);
  file_ = nullptr;
  if (status != 0) {
    throw JobError(path_ + ": write failed: " + sf_error_number(status));
  }
  if (toStandardOutput_) {
    CopyToStandardOutput();
    unlink(temporaryPath_.c_str());
    committed_ = true;
    return;
  }
  if (rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
    throw JobError(path_ + ": cannot replace the file: " + std::strerror(errno));
  }
  committed_ = true;
}

namespace {

// libsndfile's major formats, as it lists them.
std::vector<SF_FORMAT_INFO> MajorFormats() {
  std::vector<SF_FORMAT_INFO> formats;
  int count = 0;
  sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof(count));
  for (int i = 0; i < count; ++i) {
    SF_FORMAT_INFO info{};
    info.format = i;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof(info));
    formats.push_back(info);
  }
  return formats;
}

}  // namespace

std::vector<std::string> ReadableFormats() {
  std::vector<std::string> names;
  for (const SF_FORMAT_INFO& info : MajorFormats()) {
    if (info.format == SF_FORMAT_RAW) continue;  // needs its layout given; not recognised
    names.push_back(std::string(info.name) + " (." + info.extension + ")");
  }
  return names;
}

std::vector<std::string> WritableFormats() {
  struct Row {
    std::string extensions;
    std::string name;
    int major;
    int lossySubtype;
  };
  std::vector<Row> rows;
  for (const Container& c : Containers()) {
    std::string exts;
    for (const std::string& e : c.extensions) exts += (exts.empty() ? "." : " .") + e;
    rows.push_back({exts, c.name, c.major, c.lossySubtype});
  }
  // The other formats libsndfile writes, which --format names by their extensions too.
  for (const SF_FORMAT_INFO& info : MajorFormats()) {
    // Formats whose extension an earlier row takes (WAVEX and NIST's .wav, a second .mat) are
    // not what --format reaches by it.
    const std::string extension = info.extension != nullptr ? info.extension : "";
    const bool known = std::any_of(Containers().begin(), Containers().end(),
                                   [&](const Container& c) {
                                     return c.major == info.format ||
                                            std::find(c.extensions.begin(), c.extensions.end(),
                                                      extension) != c.extensions.end();
                                   }) ||
                       std::any_of(rows.begin(), rows.end(),
                                   [&](const Row& r) { return r.extensions == "." + extension; });
    if (!known && info.format != SF_FORMAT_RAW && !extension.empty()) {
      rows.push_back({std::string(".") + info.extension, info.name, info.format, 0});
    }
  }
  std::vector<std::string> lines;
  for (const Row& row : rows) {
    std::string samples;
    if (row.lossySubtype != 0) {
      if (!CanHold(row.major | row.lossySubtype, 2)) continue;
      samples = "lossy";
    } else {
      for (int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_PCM_24, SF_FORMAT_PCM_16, SF_FORMAT_PCM_S8,
                          SF_FORMAT_PCM_U8}) {
        // One 8-bit entry: WAV keeps unsigned bytes, most others signed ones.
        if (subtype == SF_FORMAT_PCM_U8 && samples.find("8-bit") != std::string::npos) continue;
        if (CanHold(row.major | subtype, 2)) {
          samples += std::string(samples.empty() ? "" : ", ") + SampleFormatName(subtype) +
                     (samples.empty() ? " (default)" : "");
        }
      }
      if (samples.empty()) continue;
    }
    std::string exts = row.extensions;
    exts.resize(std::max<std::size_t>(exts.size() + 1, 18), ' ');
    std::string name = row.name;
    name.resize(std::max<std::size_t>(name.size(), 12), ' ');
    lines.push_back(exts + name + "  " + samples);
  }
  return lines;
}

}  // namespace earstage::cli
