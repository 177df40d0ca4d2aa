// `earstage ir plot`: a picture of a set of responses (a built-in room, or a listener's file) for a
// layout: per loudspeaker, each ear's magnitude in third-octave smoothing, the interaural level
// difference over frequency, the interaural delay, and each ear's energy decay; as an SVG and an
// HTML page that embeds it. The responses are taken from the renderer that would play them, an
// impulse on each channel in turn, so the picture shows what is heard, gains included.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "arguments.h"
#include "commands.h"
#include "layout.h"
#include "loudspeaker_direction.h"
#include "render_file.h"
#include "response_analysis.h"
#include "responses_option.h"
#include "speaker_layout.h"
#include "svg_plot.h"

namespace earstage::cli {
namespace {

// One row of the picture: a channel's loudspeaker, its direction in degrees, and the analysis of
// its two ears.
struct Speaker {
  Loudspeaker speaker;
  double azimuth;
  PairAnalysis analysis;
};

// Each channel's two ears: the renderer's output for an impulse on that channel alone.
std::vector<std::vector<float>> ImpulseResponses(Renderer& renderer, std::int32_t length) {
  // Both buffers are interleaved and hold latency extra frames, so that length frames remain once
  // the delay is cut off. With 6 channels, length 1000 and latency 200, input holds 7200 samples
  // and output 2400.
  const std::int32_t channels = renderer.Channels();
  const std::int32_t latency = renderer.Latency();
  std::vector<std::vector<float>> ears;
  std::vector<float> input(static_cast<std::size_t>(channels) * (length + latency));
  std::vector<float> output(2 * (static_cast<std::size_t>(length) + latency));
  for (std::int32_t c = 0; c < channels; ++c) {
    // Clears what the previous channel's impulse left in the renderer, which would otherwise sound
    // into this response.
    renderer.Reset();
    std::fill(input.begin(), input.end(), 0.0f);
    // Index c is channel c of frame 0, since the first frame takes up the first channels samples.
    input[static_cast<std::size_t>(c)] = 1.0f;
    renderer.Process(input.data(), length + latency, output.data());
    std::vector<float> left;
    std::vector<float> right;
    // Starting at latency drops the renderer's own delay, so index 0 of each response is the
    // moment of the impulse.
    for (std::int32_t i = latency; i < length + latency; ++i) {
      left.push_back(output[2 * static_cast<std::size_t>(i)]);
      right.push_back(output[2 * static_cast<std::size_t>(i) + 1]);
    }
    // Channel c's ears land at 2c (left) and 2c + 1 (right); IrPlotCommand relies on this order.
    ears.push_back(std::move(left));
    ears.push_back(std::move(right));
  }
  return ears;
}

// The format must hold exactly one conversion for a double. Text beyond 63 characters is cut off
// by snprintf.
std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

// Gives 500 as "500" and 2000 as "2k".
std::string Hertz(double f) { return f >= 1000.0 ? Format("%gk", f / 1000.0) : Format("%g", f); }

// Panel geometry: a label column, then four panels side by side in each loudspeaker's row.
constexpr double kMargin = 20.0;
// Lengths are in the drawing's own units. A row is 60 taller than its panels, which leaves room
// for the titles above them and the axis labels below.
constexpr double kLabelWidth = 140.0;
constexpr double kGap = 56.0;
constexpr double kRowHeight = 210.0;
constexpr double kPanelHeight = 150.0;
constexpr double kHeading = 70.0;
constexpr double kWidths[4] = {380.0, 260.0, 150.0, 280.0};
// The delay panel runs from minus to plus this many microseconds, and its bar is clamped to it.
constexpr double kLargestDelayUs = 1000.0;

// The left edges are 160, 596, 912 and 1118. Panel 4 is also valid: it gives 1454, one gap past
// the last panel, from which Plot derives the drawing's width.
double PanelLeft(int panel) {
  double x = kMargin + kLabelWidth;
  for (int p = 0; p < panel; ++p) x += kWidths[p] + kGap;
  return x;
}

void FrequencyGrid(SvgDocument& svg, const PanelBox& box) {
  for (double f : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0}) {
    // Keeps lines and labels inside the panel when the analysed range is narrower than 20 Hz to 20
    // kHz.
    if (f < box.xMin || f > box.xMax) continue;
    svg.Line(box.X(f), box.top, box.X(f), box.top + box.height, "grid");
    svg.Text(box.X(f) - 8.0, box.top + box.height + 13.0, Hertz(f), "axis");
  }
}

void LevelGrid(SvgDocument& svg, const PanelBox& box, double step) {
  // Starts at the first multiple of step not below yMin: for yMin = -55 and step = 10, ceil(-5.5)
  // * 10 = -50. The steps used are whole numbers, so y reaches 0 exactly and the comparison with
  // 0.0 finds the zero line.
  for (double y = std::ceil(box.yMin / step) * step; y <= box.yMax; y += step) {
    svg.Line(box.left, box.Y(y), box.left + box.width, box.Y(y), y == 0.0 ? "zero" : "grid");
    svg.Text(box.left - 30.0, box.Y(y) + 4.0, y == 0.0 ? "0" : Format("%+.0f", y), "axis");
  }
}

// Marks a panel with its quantity and loudspeaker, so that a program reading the SVG can find it.
std::string Attributes(const char* quantity, Loudspeaker speaker) {
  return std::string("data-quantity=\"") + quantity + "\" data-speaker=\"" +
         LoudspeakerName(speaker) + "\"";
}

// Draws one row per loudspeaker and returns the SVG element as text. A first pass over all rows
// finds the shared scales, a second draws. The speakers must not be empty, because the frequency
// range is taken from the first.
std::string Plot(const std::string& title, const std::string& subtitle,
                 const std::vector<Speaker>& speakers) {
  // One scale for every loudspeaker, so that rows compare: the magnitudes' 60 dB below their
  // highest 10 dB step, the level differences to the next 10 dB beyond their largest.
  double top = -1e9;
  // Starting at 10 keeps the level axis at least 10 dB to each side, even where the ears are
  // alike.
  double ild = 10.0;
  double longest = 0.0;
  for (const Speaker& s : speakers) {
    for (double v : s.analysis.leftDb) top = std::max(top, v);
    for (double v : s.analysis.rightDb) top = std::max(top, v);
    for (double v : s.analysis.levelDifferenceDb) ild = std::max(ild, std::fabs(v));
    // The last time stands for the length of the decay. The test is needed because back() on an
    // empty vector is undefined.
    if (!s.analysis.decayTimes.empty()) longest = std::max(longest, s.analysis.decayTimes.back());
  }
  // A highest value of 3.2 dB gives top = 10, and the magnitude panel then spans -50 to 10 dB.
  top = std::ceil(top / 10.0) * 10.0;
  // A largest difference of 13 dB gives an axis of 20 to each side; the axis stops growing at 40.
  ild = std::min(40.0, std::ceil(ild / 10.0) * 10.0);
  // At least 1 ms, so that the decay axis has a width and the logarithm that picks its step stays
  // finite.
  longest = std::max(longest, 1e-3);
  // One frequency range serves every row; all responses have the same rate and length.
  const double lowHz = speakers.front().analysis.frequencies.front();
  const double highHz = speakers.front().analysis.frequencies.back();

  // 1454 - 56 + 20 = 1418: the gap after the last panel is replaced by the right margin.
  const double width = PanelLeft(4) - kGap + kMargin;
  const double height = kHeading + kRowHeight * static_cast<double>(speakers.size());
  SvgDocument svg(width, height, title);
  svg.Text(kMargin, 24.0, title, "heading");
  svg.Text(kMargin, 42.0, subtitle, "axis");
  // The class text closes its own quote and adds a style attribute, so it depends on Line writing
  // the class unescaped between double quotes.
  svg.Line(kMargin, 56.0, kMargin + 24.0, 56.0,
           "legend-left\" style=\"stroke:#1f62b4;stroke-width:2");
  svg.Text(kMargin + 30.0, 60.0, "left ear", "axis");
  svg.Line(kMargin + 90.0, 56.0, kMargin + 114.0, 56.0,
           "legend-right\" style=\"stroke:#c8322a;stroke-width:2");
  svg.Text(kMargin + 120.0, 60.0, "right ear", "axis");

  for (std::size_t row = 0; row < speakers.size(); ++row) {
    const Speaker& s = speakers[row];
    const PairAnalysis& a = s.analysis;
    // Rows start at 94, 304 and so on; the extra 24 holds the panel titles, which are drawn 6
    // above y0.
    const double y0 = kHeading + kRowHeight * static_cast<double>(row) + 24.0;
    const std::string delay = Format("%+.1f", a.interauralDelaySeconds * 1e6);
    svg.Text(kMargin, y0 + 20.0, LoudspeakerName(s.speaker), "speaker");
    svg.Text(kMargin, y0 + 38.0, Format("%+.0f\u00b0", s.azimuth), "axis");
    // The label and its data attribute carry the delay unclamped, in microseconds: 0.00025 s reads
    // "+250.0" and is stored as 250.000.
    svg.Text(kMargin, y0 + 56.0, "ITD " + delay + " \u00b5s", "axis",
             "data-speaker=\"" + std::string(LoudspeakerName(s.speaker)) + "\" data-itd-us=\"" +
                 Format("%.3f", a.interauralDelaySeconds * 1e6) + "\"");

    PanelBox magnitude{PanelLeft(0), y0,   kWidths[0], kPanelHeight, lowHz,
                       highHz,       true, top - 60.0, top};
    svg.Text(magnitude.left, y0 - 6.0, "magnitude, 1/3-octave smoothing (dB)", "axis");
    svg.BeginPanel(magnitude, Attributes("magnitude", s.speaker));
    FrequencyGrid(svg, magnitude);
    LevelGrid(svg, magnitude, 10.0);
    svg.Curve(magnitude, a.frequencies, a.leftDb, "left", "data-ear=\"left\"");
    svg.Curve(magnitude, a.frequencies, a.rightDb, "right", "data-ear=\"right\"");
    svg.EndPanel();

    // Equal limits on both sides put zero at mid-height, so that curves above the middle mean a
    // louder left ear.
    PanelBox level{PanelLeft(1), y0, kWidths[1], kPanelHeight, lowHz, highHz, true, -ild, ild};
    svg.Text(level.left, y0 - 6.0, "level difference, left - right (dB)", "axis");
    svg.BeginPanel(level, Attributes("level-difference", s.speaker));
    FrequencyGrid(svg, level);
    LevelGrid(svg, level, 10.0);
    svg.Curve(level, a.frequencies, a.levelDifferenceDb, "difference", "data-ear=\"both\"");
    svg.EndPanel();

    // Only the horizontal axis carries a value; the vertical range of 0 to 1 is a placeholder.
    PanelBox itd{PanelLeft(2),    y0,    kWidths[2], kPanelHeight, -kLargestDelayUs,
                 kLargestDelayUs, false, 0.0,        1.0};
    svg.Text(itd.left, y0 - 6.0, "interaural delay (\u00b5s)", "axis");
    svg.BeginPanel(itd, Attributes("interaural-delay", s.speaker));
    for (double us : {-1000.0, -500.0, 0.0, 500.0, 1000.0}) {
      svg.Line(itd.X(us), itd.top, itd.X(us), itd.top + itd.height, us == 0.0 ? "zero" : "grid");
      svg.Text(itd.X(us) - 12.0, itd.top + itd.height + 13.0, us == 0.0 ? "0" : Format("%+.0f", us),
               "axis");
    }
    // A delay of 1200 is drawn as 1000 to stay within the panel, and the bar's data attribute
    // holds that clamped value. The row's label keeps the real one.
    const double us = std::clamp(a.interauralDelaySeconds * 1e6, -kLargestDelayUs, kLargestDelayUs);
    const double x0 = itd.X(0.0);
    const double x1 = itd.X(us);
    // The bar runs from zero to the delay. For a negative delay x1 lies left of x0, so the smaller
    // one is the start and the width is made positive, as an SVG rectangle requires.
    svg.Rectangle(std::min(x0, x1), itd.top + itd.height * 0.4, std::fabs(x1 - x0),
                  itd.height * 0.2, "bar", "data-itd-us=\"" + Format("%.3f", us) + "\"");
    svg.Text(itd.left + 4.0, itd.top + 14.0, "left leads \u2192 +", "axis");
    svg.EndPanel();

    PanelBox decay{PanelLeft(3),     y0,    kWidths[3],    kPanelHeight, 0.0,
                   longest * 1000.0, false, kDecayFloorDb, 0.0};
    svg.Text(decay.left, y0 - 6.0, "energy decay (dB) over time (ms)", "axis");
    svg.BeginPanel(decay, Attributes("decay", s.speaker));
    LevelGrid(svg, decay, 20.0);
    // The largest power of ten not above half the time span: 300 ms gives log10(150) = 2.18, so a
    // step of 100, and 45 ms gives a step of 10. The span thus holds from 2 to just under 20
    // steps.
    const double step = std::pow(10.0, std::floor(std::log10(longest * 1000.0 / 2.0)));
    for (double ms = 0.0; ms <= longest * 1000.0; ms += step) {
      svg.Line(decay.X(ms), decay.top, decay.X(ms), decay.top + decay.height, "grid");
      svg.Text(decay.X(ms) - 6.0, decay.top + decay.height + 13.0, Format("%g", ms), "axis");
    }
    std::vector<double> ms;
    // The analysis counts in seconds, the axis in milliseconds.
    for (double t : a.decayTimes) ms.push_back(t * 1000.0);
    svg.Curve(decay, ms, a.leftDecayDb, "left", "data-ear=\"left\"");
    svg.Curve(decay, ms, a.rightDecayDb, "right", "data-ear=\"right\"");
    svg.EndPanel();
  }
  return svg.Element();
}

// Replaces an existing file. Binary mode keeps line ends as they are given on every platform.
void WriteText(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << text;
  // Closing first flushes the buffer, so the test below also catches a write that fails only at
  // the end, such as on a full disk.
  file.close();
  if (!file) throw JobError(path + ": cannot be written");
}

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test comes first because the subtraction would wrap around for a text shorter than
  // end.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// Checks the options, sets up a renderer, measures and analyses its responses, then writes the two
// files. Bad usage is thrown before any file is touched.
int IrPlotCommand(const std::vector<std::string>& args) {
  const Arguments arguments(args, {{"mode", 0, true},
                                   {"rate", 0, true},
                                   {"layout", 0, true},
                                   {"responses", 0, true},
                                   {"keep-level", 0, false},
                                   {"quiet", 'q', false}});
  if (arguments.Positional().size() != 1) throw UsageError("ir plot needs one OUTPUT.svg");
  const std::string output = arguments.Positional().front();
  // Either ending names the same pair: "room.svg" and "room.html" both give the base "room". The
  // endings must be in lower case.
  std::string base;
  if (EndsWith(output, ".svg")) {
    base = output.substr(0, output.size() - 4);
  } else if (EndsWith(output, ".html")) {
    base = output.substr(0, output.size() - 5);
  } else {
    throw UsageError("ir plot writes NAME.svg and NAME.html; give OUTPUT as one of them, not '" +
                     output + "'");
  }
  const auto mode = static_cast<int>(arguments.Integer("mode", 1, 1, 2));
  int rate = RateOption(arguments, mode);
  // Zero means that no rate was settled by the options, so 48000 Hz is used.
  if (rate == 0) rate = 48000;
  SpeakerLayout layout;
  if (arguments.Has("layout")) {
    layout = ParseLayout(arguments.Text("layout", ""));
  } else {
    ConventionalLayout(2, &layout);
  }
  const ResponseChoice choice = ParseResponseChoice(arguments);

  Owned<Renderer> renderer;
  std::int32_t length = 0;
  std::string title;
  std::string subtitle;
  // Both branches must set renderer, length, title and subtitle. Chosen responses bring their own
  // length, while a built-in room is measured over its tail at this rate.
  if (choice.Given()) {
    const ResponseSet set = LoadResponseChoice(choice, layout, rate, mode);
    renderer = set.CreateRenderer();
    length = set.length;
    title = choice.file.empty() ? "Responses per loudspeaker" : choice.file;
    // States either that the file's level was kept or the gain that was applied, for example "-3.5
    // dB".
    subtitle = LayoutNames(layout) + " at " + std::to_string(rate) + " Hz, " +
               std::to_string(length) + " samples; " +
               (choice.keepLevel ? std::string("the file's own level")
                                 : Format("%+.1f dB", set.levelDb) +
                                       " to match the front pair of room " + std::to_string(mode));
  } else {
    renderer = Renderer::ForRoom(mode, rate, layout, RenderLatency::kBlock);
    length = static_cast<std::int32_t>(TailFrames(rate));
    title = std::string("Built-in room ") + std::to_string(mode) +
            (mode == 1 ? " (dry, long faint tail)" : " (live)");
    subtitle = LayoutNames(layout) + " at " + std::to_string(rate) + " Hz, " +
               std::to_string(length) + " samples, with the output gain";
  }
  // One test serves both branches and must come before the renderer is dereferenced below.
  if (!renderer) throw JobError(output + ": the renderer could not be set up");
  subtitle += "; as rendered, the loudspeaker's level rule included";

  const std::vector<std::vector<float>> ears = ImpulseResponses(*renderer, length);
  // Found once for the whole layout, since a loudspeaker's angle can depend on whether sides and
  // backs are both present.
  const bool sidesAndBacks = HasSidesAndBacks(layout);
  std::vector<Speaker> speakers;
  for (std::int32_t c = 0; c < layout.count; ++c) {
    // Pairs the layout's channel c with ears 2c and 2c + 1, so the renderer must have at least as
    // many channels as the layout.
    speakers.push_back({layout.channels[c], LoudspeakerAzimuth(layout.channels[c], sidesAndBacks),
                        AnalysePair(ears[2 * static_cast<std::size_t>(c)],
                                    ears[2 * static_cast<std::size_t>(c) + 1], rate)});
  }
  const std::string svg = Plot(title, subtitle, speakers);
  // The XML declaration is added only here: it may stand only at the very start of a document, and
  // the same svg text is embedded in the page's body below.
  WriteText(base + ".svg", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + svg);
  // The title can be a file name given by the user, so title and subtitle are escaped before they
  // enter the markup. The svg is markup already and goes in as it is.
  WriteText(base + ".html",
            "<!DOCTYPE html>\n<html xmlns=\"http://www.w3.org/1999/xhtml\" lang=\"en\">\n<head>\n"
            "<meta charset=\"UTF-8\"/>\n<title>" +
                XmlEscape(title) +
                "</title>\n</head>\n<body>\n"
                "<h1>" +
                XmlEscape(title) + "</h1>\n<p>" + XmlEscape(subtitle) +
                ". Per loudspeaker: "
                "each ear's magnitude response in third-octave smoothing; the interaural level "
                "difference (left minus right) over frequency; the interaural delay of the direct "
                "sound (positive when the left ear leads); and each ear's energy decay (backward "
                "integration of its energy).</p>\n" +
                svg + "</body>\n</html>\n");
  // The message goes to standard error, which leaves standard output empty.
  if (!arguments.Has("quiet")) {
    std::fprintf(stderr, "earstage: wrote %s.svg and %s.html: %d loudspeakers\n", base.c_str(),
                 base.c_str(), layout.count);
  }
  return 0;
}

}  // namespace earstage::cli
