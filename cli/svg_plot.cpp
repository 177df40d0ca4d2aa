/*
 * Builds an SVG document as one growing string: each drawing call appends its element to body_,
 * and Element wraps the result in the root tag, title and stylesheet. Elements paint in call
 * order, so later ones cover earlier ones. The style arguments become class names, which take
 * effect through the rules in Element. A panel opened with BeginPanel needs its EndPanel before
 * the document is taken, or the group tags do not balance.
 */
#include "svg_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace earstage::cli {
namespace {

// Two decimals: a hundredth of a pixel is finer than any curve's line.
std::string Number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", v);
  return text;
}

// Seventeen significant digits let a double survive the trip through text unchanged, so a reader
// of the data attributes gets the exact box and ranges, not the rounded pixels of Number.
std::string RealNumber(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

}  // namespace

// Works in one pass over the input, so the ampersands it inserts are not escaped again. Bytes of
// 0x80 and above, as in UTF-8, pass through: the unsigned cast keeps them from comparing as
// negative and turning into question marks.
std::string XmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        // Control characters are not allowed in XML 1.0; a file name may hold them.
        out += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' ? '?' : c;
    }
  }
  return out;
}

double PanelBox::X(double x) const {
  // The logarithmic form needs x and both limits positive, and either form needs xMax to differ
  // from xMin. With a range of 20 to 20000, x = 200 gives t = 1/3. Unlike Y, this does not clamp.
  const double t = logX ? std::log(x / xMin) / std::log(xMax / xMin) : (x - xMin) / (xMax - xMin);
  return left + t * width;
}

double PanelBox::Y(double y) const {
  const double t = (std::clamp(y, yMin, yMax) - yMin) / (yMax - yMin);
  // Pixels grow downwards, so t is flipped: yMax lands on top and yMin on top + height.
  return top + (1.0 - t) * height;
}

SvgDocument::SvgDocument(double width, double height, const std::string& title)
    : width_(width), height_(height), title_(title) {}

void SvgDocument::Text(double x, double y, const std::string& text, const std::string& style,
                       const std::string& attributes) {
  // Only the text is escaped; style and attributes go in verbatim, so the caller must pass them as
  // valid markup.
  body_ += "<text x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" class=\"" + style + "\"" +
           (attributes.empty() ? "" : " " + attributes) + ">" + XmlEscape(text) + "</text>\n";
}

void SvgDocument::Line(double x1, double y1, double x2, double y2, const std::string& style) {
  body_ += "<line x1=\"" + Number(x1) + "\" y1=\"" + Number(y1) + "\" x2=\"" + Number(x2) +
           "\" y2=\"" + Number(y2) + "\" class=\"" + style + "\"/>\n";
}

void SvgDocument::Rectangle(double x, double y, double width, double height,
                            const std::string& style, const std::string& attributes) {
  body_ += "<rect x=\"" + Number(x) + "\" y=\"" + Number(y) + "\" width=\"" + Number(width) +
           "\" height=\"" + Number(height) + "\" class=\"" + style + "\"" +
           (attributes.empty() ? "" : " " + attributes) + "/>\n";
}

void SvgDocument::BeginPanel(const PanelBox& box, const std::string& attributes) {
  body_ += "<g class=\"panel\" " + attributes + " data-left=\"" + RealNumber(box.left) +
           "\" data-top=\"" + RealNumber(box.top) + "\" data-width=\"" + RealNumber(box.width) +
           "\" data-height=\"" + RealNumber(box.height) + "\" data-x-min=\"" +
           RealNumber(box.xMin) + "\" data-x-max=\"" + RealNumber(box.xMax) + "\" data-x-log=\"" +
           (box.logX ? "1" : "0") + "\" data-y-min=\"" + RealNumber(box.yMin) + "\" data-y-max=\"" +
           RealNumber(box.yMax) + "\">\n";
  // Drawn after the group opens, so the frame belongs to the panel and lies beneath its curves.
  Rectangle(box.left, box.top, box.width, box.height, "frame");
}

void SvgDocument::EndPanel() { body_ += "</g>\n"; }

void SvgDocument::Curve(const PanelBox& box, const std::vector<double>& x,
                        const std::vector<double>& y, const std::string& style,
                        const std::string& attributes) {
  std::string d;
  // Stops at the shorter vector; with no points the path is still written, with empty data.
  for (std::size_t i = 0; i < x.size() && i < y.size(); ++i) {
    d += (i == 0 ? "M" : " L") + Number(box.X(x[i])) + "," + Number(box.Y(y[i]));
  }
  body_ += "<path class=\"" + style + "\" " + attributes + " d=\"" + d + "\"/>\n";
}

// The white background precedes body_, so it lies under everything drawn.
std::string SvgDocument::Element() const {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(width_) + "\" height=\"" +
         Number(height_) + "\" viewBox=\"0 0 " + Number(width_) + " " + Number(height_) +
         "\">\n<title>" + XmlEscape(title_) +
         "</title>\n<style>\n"
         "text { font-family: sans-serif; font-size: 11px; fill: #222; }\n"
         "text.heading { font-size: 15px; font-weight: bold; }\n"
         "text.speaker { font-size: 13px; font-weight: bold; }\n"
         "text.axis { fill: #666; font-size: 10px; }\n"
         "rect.frame { fill: none; stroke: #999; }\n"
         "rect.bar { fill: #555; }\n"
         "line.grid { stroke: #e4e4e4; }\n"
         "line.zero { stroke: #999; }\n"
         "path { fill: none; stroke-width: 1.4; }\n"
         "path.left { stroke: #1f62b4; }\n"
         "path.right { stroke: #c8322a; }\n"
         "path.difference { stroke: #222; }\n"
         "</style>\n<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n" +
         body_ + "</svg>\n";
}

std::string SvgDocument::Finish() const {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + Element();
}

}  // namespace earstage::cli
