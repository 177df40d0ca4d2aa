// A small SVG writer for the response plots: text, lines and polylines in pixels, and panels that
// map data coordinates (a linear or logarithmic x axis, a linear y axis) to their pixel box. Every
// panel carries its box and ranges as data attributes, so that a reader can map its curves back.
#pragma once

#include <string>
#include <vector>

namespace earstage::cli {

// text with &, <, >, " and ' escaped for XML.
std::string XmlEscape(const std::string& text);

struct PanelBox {
  double left = 0.0;
  double top = 0.0;
  double width = 0.0;
  double height = 0.0;
  double xMin = 0.0;
  double xMax = 1.0;
  bool logX = false;
  double yMin = 0.0;
  double yMax = 1.0;

  double X(double x) const;
  // Values beyond the range are drawn at its edge.
  double Y(double y) const;
};

class SvgDocument {
 public:
  SvgDocument(double width, double height, const std::string& title);

  void Text(double x, double y, const std::string& text, const std::string& style,
            const std::string& attributes = "");
  void Line(double x1, double y1, double x2, double y2, const std::string& style);
  void Rectangle(double x, double y, double width, double height, const std::string& style,
                 const std::string& attributes = "");
  // Opens a panel's group; its frame, grid and labels go in, then its curves; EndPanel closes it.
  void BeginPanel(const PanelBox& box, const std::string& attributes);
  void EndPanel();
  // The points (x, y) in box's data coordinates as one path.
  void Curve(const PanelBox& box, const std::vector<double>& x, const std::vector<double>& y,
             const std::string& style, const std::string& attributes);

  // The whole document, with its XML declaration.
  std::string Finish() const;
  // The document without its XML declaration, for embedding in a page.
  std::string Element() const;

 private:
  std::string body_;
  double width_;
  double height_;
  std::string title_;
};

}  // namespace earstage::cli
