// What `earstage --help` and `earstage help COMMAND` print.
#include <string>

#include "commands.h"

namespace earstage::cli {
namespace {

// Holds the help texts as string constants and picks one by command name. HelpText is the single
// way in: RunCommandLine prints its result for "--help", "help COMMAND" and "COMMAND --help", and
// ManualPage builds the manual pages from the same texts, so an edit here changes both. The
// strings are raw literals printed with fputs: line breaks and percent signs appear as typed, the
// first line starts right after the opening parenthesis, and the last line break before the
// closing one ends the output. Options and numbers in them are typed by hand and must follow the
// code that implements them.
constexpr const char* kProgram =
    R"(earstage: renders recordings for headphones, as if played by loudspeakers in
a room around the listener (binaural rendering): stereo on two in front, 5.1
and 7.1 on their own layouts.

usage: earstage COMMAND [OPTIONS...]

Commands:
  render    render sound files for headphones
  stream    render raw 32-bit float stereo from standard input to standard output
  ir export write the built-in impulse responses as WAV files
  ir plot   draw a room's or your own responses as SVG and HTML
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

// Numbers here can be checked against each other. The tail is 4096 frames times the rate multiple,
// so 8192 at 96000 Hz and 16384 at 192000 Hz. A gain of 60 dB multiplies samples by 1000 and one
// of -60 dB by 0.001; -1 dBFS is a peak of about 0.89, and the -3 dB of FC and the surrounds a
// factor of about 0.71. The statuses after a signal are 128 plus its number: 129 for SIGHUP (1),
// 130 for SIGINT (2), 141 for SIGPIPE (13), 143 for SIGTERM (15). The examples use the parser's
// bundling: -qj4 is -q with -j 4.
constexpr const char* kRender = R"(usage: earstage render INPUT OUTPUT [OPTIONS]
       earstage render -o DIR INPUT... [OPTIONS]

Renders a recording for headphones: each channel is played on a virtual
loudspeaker, heard by two ears in a room. Stereo plays on two loudspeakers in
front of the listener; mono on both of them. Files of 3 to 8 channels (5.1,
7.1, ...) play each channel on its own loudspeaker (see Surround below).
INPUT may be any file libsndfile reads (WAV, FLAC, Ogg, AIFF, ...); OUTPUT's
extension chooses the output format, unless --format does. "-" as INPUT reads
standard input, "-" as OUTPUT writes standard output (give --format then). The
input's tags (title, artist, album, date, comment, track number, ...) are
copied to the output where its format holds them. Input at a rate the
virtualizer does not render is resampled to the nearest rendering rate of its
family (44100 Hz for multiples of 11025 Hz, else 48000 Hz).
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

Surround: the loudspeakers are FL FR (front left and right, at +-30 degrees),
FC (centre), LFE (low frequency), BL BR (back) and SL SR (side). A layout with
both sides and backs (7.1) places the sides at +-90 and the backs at +-140
degrees; with only one of them (5.1) they stand at +-110. FL, FR and LFE play
as loud as stereo's front pair; FC and the surrounds enter at -3 dB, the
usual downmix weight. Each channel's loudspeaker comes from, in this order:
  --layout, for inputs with as many channels as it names;
  the file's channel map (WAVE_FORMAT_EXTENSIBLE mask, CAF channel layout);
  the order its format prescribes: FLAC's (5.1: FL FR FC LFE BL BR; 7.1:
    FL FR FC LFE BL BR SL SR), Ogg Vorbis's and Opus's (5.1: FL FC FR BL BR
    LFE; 7.1: FL FC FR SL SR BL BR LFE);
  the conventional order for the count: 3 FL FR FC, 4 FL FR BL BR, 5 FL FR
    FC BL BR, 6 FL FR FC LFE BL BR (5.1; BL BR also stand for SL SR), 8 FL FR
    FC LFE BL BR SL SR (7.1). 7 channels have none.
A channel with no loudspeaker (a top or back-centre channel, say), a 7-channel
file without a map, or two channels on one loudspeaker are an error naming
the channel, unless --layout says where each goes.

Your own responses (--responses) replace the room: measured head-related or
room responses, for the same layouts (stereo and mono on FL FR). FILE is
  a SOFA set (.sofa, AES69): each loudspeaker gets the measurement nearest
    to its position (those above; LFE the centre's), at least within 30
    degrees; the file is read in a separate process, so a damaged one is
    refused, never crashes the command;
  a HeSuVi 14-channel WAV (the layout PipeWire's virtual-surround example
    reads; 'earstage ir export' writes one): 5.1's surrounds play through
    its side pair, LFE through its centre's;
  or a stereo file per loudspeaker (left ear, right ear), as POSITION=FILE
    pairs separated by commas: FL=fl.wav,FR=fr.wav,FC=c.wav,... Every
    loudspeaker of the layout needs one, except LFE (the centre's then);
    positions take the names --layout takes (RL RR for BL BR, C for FC),
    and 5.1's surrounds may be named BL BR or SL SR.
Responses at another rate than the rendering's are resampled once (libsoxr,
very high quality). A response may last 10 s at most; the tail is as long as
the responses. The level is matched to the built-in room of --mode: one gain
for the whole set makes its front pair (or, without one, its centre) as loud
as the room's front pair, measured as the energy both ears receive between
500 Hz and 4 kHz; the set's own balance between loudspeakers is kept, with
the same -3 dB for FC and the surrounds. --keep-level keeps the file's own
level instead. A file that is not audio, has the wrong channel count, is
empty, too long, silent, holds NaN or infinite samples, or a SOFA file
without the needed data is an error naming it, and nothing is rendered.

Options:
  --mode 1|2        the room: 1 dry, long faint tail (default); 2 live
  --gain DB         scale the output by DB decibels, -60 to 60 (default 0)
  --normalize       scale the output so that its peak is at -1 dBFS (renders twice)
  --bits 8|16|24|32f
                    sample format; default 32-bit float where the format allows
                    it (WAV, AIFF, CAF...), else 24-bit (FLAC), else 16-bit
  -t, --format TYPE[:BITS]
                    the output's container by its extension (wav, flac, ogg,
                    opus, mp3, aiff, caf, voc, ...; see 'earstage formats'),
                    whatever OUTPUT's name says, and optionally its sample
                    format (flac:16, wav:8). With -o the outputs are named
                    with TYPE's extension; without it each keeps its input's
                    container, or becomes WAV when that cannot be written.
                    --type is the same option
  --quality Q       lossy encoders' quality (Ogg Vorbis, Opus, MP3), 0
                    (smallest file) to 1 (best sound)
  --no-dither       quantise 16- and 8-bit output without its default TPDF
                    dither (24-bit and float output is never dithered)
  --no-tail         keep the input's length, cutting the reverberant tail
  --rate R          render at R Hz, resampling the input to it
  --keep-rate       write the output at the input's own rate when it was
                    resampled to render (an 8000 Hz input comes out at 8000
                    Hz, not 48000); the peak is the rendering's
  --layout L        the loudspeaker of each channel of surround input: names
                    separated by commas (FL,FR,FC,LFE,BL,BR,SL,SR; RL RR for
                    BL BR, C for FC) or 2.1, 3.0, quad, 5.0, 5.1, 5.1-side,
                    7.1. With -o it applies to the inputs with as many
                    channels; the others keep their own
  --responses FILE|POSITION=FILE,...
                    your own responses in place of the room (see above)
  --keep-level      with --responses: the files' own level, not the room's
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
  earstage render -qj4 -t opus --quality 0.8 -o phone/ album/*.flac
  flac -dc song.flac | earstage render -t flac:16 - - > song-hp.flac
  earstage render film-7.1.wav film-headphones.flac
  earstage render --layout FL,FR,FC,LFE,SL,SR film-5.1.flac film-hp.flac
  earstage render --responses my-head.sofa film-7.1.wav film-hp.flac
  earstage render --responses FL=fl.wav,FR=fr.wav song.flac song-hp.flac

Exit status: 0 every file rendered, warnings included (a file cut short, its
absurd samples, clipping); 1 a file failed (the others are still rendered);
2 bad usage; 129, 130, 141 or 143 stopped by SIGHUP, SIGINT, SIGPIPE or SIGTERM
(unfinished outputs are removed).
)";

// The latency follows from two sizes: blocks of 4096 frames less the 1024 handed over at a time
// make 3072, and 3072 / 48000 is 64 ms. Changing kReadFrames in Stream or the renderer's block
// means working these out again. The output is not shifted because Stream drops that many frames
// at the start and feeds as many more at the end: one second at 48000 Hz gives 48000 + 4096 =
// 52096 frames, or 416768 bytes at 8 bytes a frame. An input that ends inside a frame gives status
// 1 only after that output is written.
constexpr const char* kStream =
    R"(usage: earstage stream --rate R [--mode 1|2] [--responses FILE [--keep-level]]
                       [--low-latency]

Renders raw interleaved 32-bit float stereo (native byte order, left then
right) from standard input to standard output, for pipes. The latency is 3072
frames (64 ms at 48000 Hz): the library renders blocks of 4096 frames and the
stream hands it 1024 at a time, so the first output comes once 4096 frames
are in. The output itself is not shifted: it starts with the rendering of the
input's first frame and lines up sample for sample with 'earstage render'.
At the end of the input the waiting audio and the reverberant tail are
flushed, so the output is the input's length plus the tail (4096 frames times
the rate multiple).

With --low-latency the stream adds no latency of its own: whatever whole frames
a read brings (up to 256) are rendered and written at once, by a renderer that
needs no full block. Its output is the same signal within rounding, the same
length, and costs about three to four times the CPU.

Options:
  --rate R    the stream's sample rate (required; see 'earstage formats')
  --mode 1|2  the room: 1 dry, long faint tail (default); 2 live
  --responses FILE|POSITION=FILE,...
              your own responses (a SOFA set, a HeSuVi WAV, or FL=...,FR=...)
              in place of the room, levelled to it; the tail is their length
              ('earstage help render' says more)
  --keep-level
              with --responses: the files' own level
  --low-latency
              render each read at once, with no added latency
  -q, --quiet print nothing but errors
  --help      this help

Example:
  arecord -t raw -f FLOAT_LE -c 2 -r 48000 |
    earstage stream --rate 48000 | aplay -t raw -f FLOAT_LE -c 2 -r 48000

Exit status: 0 success; 1 a read or write failed, or the input ended inside
a frame; 2 bad usage.
)";

// One text for both ir commands, because HelpText knows only "ir". The file names repeat kNames in
// ExportSixPairs and must change with it. HeSuVi's channels are 7 loudspeakers times 2 ears, 14 in
// all, and not simply left ear first: in the side, back and front pairs the ear nearer the
// loudspeaker leads (0 FL-left, but 7 FR-right), and the centre's two ears stand apart at 6 and
// 13. In the plot, a third of an octave at 24 points per octave spans 8 points. The rate is
// required for the export only.
constexpr const char* kIr = R"(usage: earstage ir export --rate R [--mode 1|2] DIR
       earstage ir plot [--mode 1|2] [--rate R] [--layout L]
                        [--responses FILE|POSITION=FILE,... [--keep-level]] NAME.svg

ir export:

Writes the built-in impulse responses of one mode at one rate into DIR (created
if missing), as 32-bit float WAV files: for each of the six loudspeaker
positions (front-left, front-right, center, low-frequency, surround-left,
surround-right) one mono file per ear (front-left_left-ear.wav,
front-left_right-ear.wav, ...) and one two-channel file with the left ear
first (front-left.wav), for other convolvers to load; and the room's 7.1
layout as a HeSuVi preset, hesuvi.wav: 14 channels, each one ear of one
loudspeaker, in HeSuVi's order (0 FL-left, 1 FL-right, 2 SL-left, 3 SL-right,
4 BL-left, 5 BL-right, 6 FC-left, 7 FR-right, 8 FR-left, 9 SR-right, 10 SR-left,
11 BR-right, 12 BR-left, 13 FC-right), which PipeWire's filter-chain example
sink-virtual-surround-7.1-hesuvi reads (as hrir_hesuvi/hrir.wav). Its sides
stand at +-90 and its backs at +-140 degrees, as earstage's 7.1 rendering
places them; it has no LFE pair (that example plays LFE through the centre's).
The responses are the raw
ones the virtualizer convolves with, 4096 samples times the rate multiple,
without the output gain it applies afterwards (1.51 at 44100/48000 Hz, 0.89 at
88200/96000 Hz, 0.49 at 176400/192000 Hz; the command prints it).

ir plot: draws a set of responses as NAME.svg and NAME.html (a page that
embeds it; OUTPUT may name either): the built-in room of --mode, or your own
responses (--responses, as 'earstage help render' describes), for the
loudspeakers of --layout (default FL FR; 5.1, 7.1 or names as for render), at
--rate (default 48000). Each loudspeaker gets a row: each ear's magnitude
response in third-octave smoothing (the mean of |H|^2 over a third of an
octave around each point, 24 points per octave), the interaural level
difference over frequency (left minus right), the interaural delay of the
direct sound (the peak of the ears' cross-correlation; positive when the left
ear leads), and each ear's energy decay (backward integration, in dB of the
ear's total). The responses are taken from the renderer that plays them, so
gains and levelling are included and two plots compare as they sound.

Options:
  --rate R    ir export: the rate (required): 44100, 48000, 88200, 96000,
              176400, 192000; ir plot: the rate to draw at (default 48000)
  --mode 1|2  the room: 1 dry, long faint tail (default); 2 live
  --layout L  ir plot: the loudspeakers to draw (default FL,FR)
  --responses FILE|POSITION=FILE,...
              ir plot: your own responses instead of the room
  --keep-level
              ir plot: with --responses, the files' own level
  -q, --quiet print nothing but errors
  --help      this help

Examples:
  earstage ir export --mode 1 --rate 48000 responses/
  earstage ir plot --mode 2 --layout 7.1 room2.svg
  earstage ir plot --responses my-head.sofa --layout 5.1 my-head.html

Exit status: 0 success; 1 the files could not be written or read; 2 bad usage.
)";

// Names kinds of formats but lists none. FormatsCommand prints the lists at run time from
// RenderingRates, WritableFormats and ReadableFormats, so a new file format needs no change here.
constexpr const char* kFormats = R"(usage: earstage formats

Lists the formats the virtualizer renders (rates, channels, modes), the output
file formats by extension with their sample formats, and the input file formats.

Options:
  --help  this help

Example:
  earstage formats

Exit status: 0.
)";

// Unlike the formats text, this one spells out the rates and modes, so it must change when
// VirtualizerCheckFormat accepts others. The order of the three values is the order in which
// CheckCommand reads them. By this list "check 48000 2 1" gives 0 and "check 22050 2 1" gives 1,
// while "check 48000 2", one value short, gives 2.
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

// RunCommandLine knows --man only as the word right after "help", and --all only right after --man
// with one DIR behind it. "help --man" alone gives the whole program's page and "help --man
// render" that of one command. DIR must exist already, since the pages are opened for writing
// without creating folders.
constexpr const char* kHelp = R"(usage: earstage help [COMMAND]

Prints the help of COMMAND (render, stream, ir, formats, check, help), or of
the whole program without one. 'earstage COMMAND --help' prints the same.
Each help is also a manual page: man earstage, man earstage-render, ...

Options:
  --help        this help
  --man [CMD]   the manual page of CMD (or of earstage) in roff, for man(1)
  --man --all DIR
                write every manual page into DIR, as the build does

Example:
  earstage help render

Exit status: 0; 2 for an unknown command.
)";

}  // namespace

// Compares whole names, with case, and accepts no abbreviation. The result points to a constant
// that lasts as long as the program, so callers keep or print it without copying or freeing.
// RunCommandLine also uses it to ask whether a command exists. A command added to the dispatch
// there needs a line here as well: without one its --help would not be answered but passed on to
// the command as an ordinary option.
const char* HelpText(const std::string& command) {
  // Reached by "earstage --help" and by "earstage help" without a command, which both pass an
  // empty name.
  if (command.empty()) return kProgram;
  // "help" is a topic of its own though the dispatch has no such command: RunCommandLine deals
  // with it earlier, and turns "help --help" into this name.
  if (command == "help") return kHelp;
  if (command == "render") return kRender;
  if (command == "stream") return kStream;
  // Stands for "ir export" and "ir plot": RunCommandLine takes the second word off before it asks,
  // so neither full name arrives here.
  if (command == "ir") return kIr;
  if (command == "formats") return kFormats;
  if (command == "check") return kCheck;
  // Callers must test for this before printing, as fputs needs a string. RunCommandLine does so in
  // both places where the name comes from the user: "help NAME" then reports an unknown command
  // with status 2, and "NAME --help" goes on to the dispatch, which reports it likewise.
  return nullptr;
}

}  // namespace earstage::cli
