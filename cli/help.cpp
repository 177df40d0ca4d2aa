// What `earstage --help` and `earstage help COMMAND` print.
#include <string>

#include "commands.h"

namespace earstage::cli {
namespace {

constexpr const char* kProgram =
    R"(earstage: renders stereo recordings for headphones, as if played by two
loudspeakers in a room in front of the listener (binaural rendering).

usage: earstage COMMAND [OPTIONS...]

Commands:
  render    render sound files for headphones
  stream    render raw 32-bit float stereo from standard input to standard output
  ir export write the built-in impulse responses as WAV files
  formats   list the rendering formats and the file formats
  check     test one rendering format (rate, channels, mode)
  help CMD  the help of one command ('earstage CMD --help' too)

Options:
  --help     this help
  --version  the program's version

Example:
  earstage render concert.flac concert-headphones.flac

Exit status: 0 success, 1 a failed job, 2 bad usage.
)";

constexpr const char* kRender = R"(usage: earstage render INPUT OUTPUT [OPTIONS]
       earstage render -o DIR INPUT... [OPTIONS]

Renders a stereo recording for headphones: each channel is played on a virtual
loudspeaker in front of the listener, heard by two ears in a room. Mono input
is played on both loudspeakers. INPUT may be any file libsndfile reads (WAV,
FLAC, Ogg, AIFF, ...); OUTPUT's extension chooses the output format. Input at
a rate the virtualizer does not render is resampled to the nearest rendering
rate of its family (44100 Hz for multiples of 11025 Hz, else 48000 Hz).
Samples that are NaN, infinite or beyond 65536 in magnitude are rendered as
silence, with a warning that counts them. A file that ends before its header
says (cut short) is rendered as far as it goes, with a warning.

The output is aligned with the input and, unless --no-tail, longer by the
reverberant tail (4096 frames times the rate multiple: 4096 at 44100/48000 Hz).
The peak is reported in dBFS. Samples beyond full scale are counted: clipped
in 16/24-bit output, above 0 dBFS in float and lossy output (where playback
or conversion clips them); the warning names the --gain that avoids them.
The output is written to a temporary file beside OUTPUT and renamed when
complete, so a failure, an interrupt, a closed terminal or a closed standard
error leaves no partial file; the input is never overwritten.

Options:
  --mode 1|2        the room: 1 dry, long faint tail (default); 2 live
  --gain DB         scale the output by DB decibels, -60 to 60 (default 0)
  --normalize       scale the output so that its peak is at -1 dBFS (renders twice)
  --bits 16|24|32f  sample format; default 32-bit float where the format allows
                    it (WAV, AIFF, CAF...), else 24-bit (FLAC), else 16-bit
  --no-tail         keep the input's length, cutting the reverberant tail
  --rate R          render at R Hz, resampling the input to it
  -o, --output-dir DIR
                    render every INPUT into DIR under its own file name
                    (DIR is created if missing)
  -j, --jobs N      files rendered at once with -o (default: the number of cores)
  -q, --quiet       print nothing but errors and warnings
  --help            this help

A progress bar is drawn on standard error when it is a terminal.

Examples:
  earstage render song.wav song-headphones.wav
  earstage render --mode 2 --bits 16 --normalize live.flac live-hp.wav
  earstage render -o headphones/ --jobs 4 album/*.flac

Exit status: 0 every file rendered, warnings included (a file cut short, its
absurd samples, clipping); 1 a file failed (the others are still rendered);
2 bad usage; 129, 130, 141 or 143 stopped by SIGHUP, SIGINT, SIGPIPE or SIGTERM
(unfinished outputs are removed).
)";

constexpr const char* kStream = R"(usage: earstage stream --rate R [--mode 1|2]

Renders raw interleaved 32-bit float stereo (native byte order, left then
right) from standard input to standard output, for pipes. The output lags the
input by 3072 frames (the library's block delay for requests of 1024 frames);
at the end of the input the waiting audio and the reverberant tail are
flushed, so the output is the input's length plus the tail (4096 frames times
the rate multiple).

Options:
  --rate R    the stream's sample rate (required; see 'earstage formats')
  --mode 1|2  the room: 1 dry, long faint tail (default); 2 live
  --help      this help

Example:
  arecord -t raw -f FLOAT_LE -c 2 -r 48000 |
    earstage stream --rate 48000 | aplay -t raw -f FLOAT_LE -c 2 -r 48000

Exit status: 0 success; 1 a read or write failed, or the input ended inside
a frame; 2 bad usage.
)";

constexpr const char* kIr = R"(usage: earstage ir export --rate R [--mode 1|2] DIR

Writes the built-in impulse responses of one mode at one rate into DIR (created
if missing), as 32-bit float WAV files: for each of the six loudspeaker
positions (front-left, front-right, center, low-frequency, surround-left,
surround-right) one mono file per ear (front-left_left-ear.wav,
front-left_right-ear.wav, ...) and one two-channel file with the left ear
first (front-left.wav), for other convolvers to load. The responses are the raw
ones the virtualizer convolves with, 4096 samples times the rate multiple,
without the output gain it applies afterwards (1.51 at 44100/48000 Hz, 0.89 at
88200/96000 Hz, 0.49 at 176400/192000 Hz; the command prints it).

Options:
  --rate R    the rate (required): 44100, 48000, 88200, 96000, 176400, 192000
  --mode 1|2  the room: 1 dry, long faint tail (default); 2 live
  -q, --quiet print nothing but errors
  --help      this help

Example:
  earstage ir export --mode 1 --rate 48000 responses/

Exit status: 0 success; 1 the files could not be written; 2 bad usage.
)";

constexpr const char* kFormats = R"(usage: earstage formats

Lists the formats the virtualizer renders (rates, channels, modes), the output
file formats by extension with their sample formats, and the input file formats.

Options:
  --help  this help

Example:
  earstage formats

Exit status: 0.
)";

constexpr const char* kCheck = R"(usage: earstage check RATE CHANNELS MODE

Asks the library whether it renders a format (VirtualizerCheckFormat) and
prints the answer. The library takes 2 channels at 44100, 48000, 88200, 96000,
176400 or 192000 Hz in mode 1 or 2, and nothing else.

Options:
  --help  this help

Example:
  earstage check 48000 2 1

Exit status: 0 supported; 1 not supported; 2 bad usage.
)";

}  // namespace

const char* HelpText(const std::string& command) {
  if (command.empty()) return kProgram;
  if (command == "render") return kRender;
  if (command == "stream") return kStream;
  if (command == "ir") return kIr;
  if (command == "formats") return kFormats;
  if (command == "check") return kCheck;
  return nullptr;
}

}  // namespace earstage::cli
