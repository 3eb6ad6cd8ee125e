// A picture as a list of drawing items in pixel coordinates (origin at the
// top left, y downwards), written as SVG text or drawn by Cairo into a PNG or
// PDF file. Both writers draw the same items, so the three formats show the
// same picture.
#pragma once

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace tarvek::plot {

// The one font of every picture (Debian fonts-dejavu-core).
inline constexpr const char* kFontFamily = "DejaVu Sans";

// Colours of the Okabe-Ito palette, safe for colour-blind readers.
inline constexpr const char* kBlack = "#000000";
inline constexpr const char* kOrange = "#E69F00";
inline constexpr const char* kSkyBlue = "#56B4E9";
inline constexpr const char* kBluishGreen = "#009E73";
inline constexpr const char* kYellow = "#F0E442";
inline constexpr const char* kBlue = "#0072B2";
inline constexpr const char* kVermillion = "#D55E00";
inline constexpr const char* kReddishPurple = "#CC79A7";
// Greys of the axes and the grid.
inline constexpr const char* kAxisGrey = "#444444";
inline constexpr const char* kGridGrey = "#DDDDDD";

struct Point {
  double x = 0.0, y = 0.0;
};

enum class Anchor { kStart, kMiddle, kEnd };

struct Stroke {
  std::string colour = kBlack;
  double width = 1.0;
  bool dashed = false;
};

struct Text {
  Point at;          // the start, middle or end of the baseline
  std::string text;  // UTF-8
  double size = 14.0;
  Anchor anchor = Anchor::kStart;
  std::string colour = kBlack;
  bool bold = false;
  bool vertical = false;  // turned a quarter left, reading upwards
};

// One item: a polyline (open or closed and filled), a rectangle, a circle or
// a text. Only the fields of the kind are used.
struct Item {
  enum Kind { kPath, kRect, kCircle, kText } kind = kPath;
  std::vector<Point> points;  // kPath
  bool closed = false;        // kPath: closed and filled with `fill`
  Point corner;               // kRect: top left; kCircle: centre
  double w = 0.0, h = 0.0;    // kRect: size; kCircle: w is the radius
  std::string fill;           // empty: not filled
  Stroke stroke;              // stroke.width 0: no outline
  Text text;                  // kText
  std::string role;           // what the item shows (the SVG class), may be empty
};

class Picture {
 public:
  Picture(int width, int height) : width_(width), height_(height) {}
  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<Item>& items() const { return items_; }

  void line(Point a, Point b, const Stroke& s);
  void polyline(std::vector<Point> points, const Stroke& s);
  void polygon(std::vector<Point> points, const std::string& fill, const Stroke& s);
  void rect(Point corner, double w, double h, const std::string& fill, const Stroke& s);
  void circle(Point centre, double r, const std::string& fill, const Stroke& s);
  void text(Text t);
  // The role of the items added from now on ("stick-ir", "observed", ...):
  // written as their SVG class, so that readers and tests can find them.
  void setRole(std::string role) { role_ = std::move(role); }

 private:
  void add(Item item);
  int width_, height_;
  std::vector<Item> items_;
  std::string role_;
};

// A rough width of a text in pixels (DejaVu Sans averages about 0.6 of the
// size per character), used to keep labels apart; the writers place the text
// by its real extent.
double textWidth(const std::string& text, double size);

// The picture as an SVG document: coordinates with two decimals, texts as
// <text> elements in kFontFamily, so that the file depends on the font only
// through its name.
void writeSvg(std::ostream& out, const Picture& picture);

enum class CairoFormat { kPng, kPdf };

// Draws the picture with Cairo into the file `path`, which must not exist
// (it is created exclusively). Returns an empty text, or the reason of the
// failure; a failed file is removed.
std::string renderWithCairo(const Picture& picture, CairoFormat format, const std::string& path);

}  // namespace tarvek::plot
