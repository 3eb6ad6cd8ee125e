// The two writers of a picture: SVG text, and Cairo for PNG and PDF.
#include "plot/picture.h"

#include <cairo-pdf.h>
#include <cairo.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <utility>

namespace tarvek::plot {

// Collects drawing calls into a list of items and turns the finished list into SVG text, PNG or
// PDF. The shape methods fill the fields of their kind and pass the item to add, which stamps it
// with the current role, so a role has to be set before the items it describes. Both writers walk
// the list in insertion order, so a later item covers an earlier one. writeSvg formats straight to
// a stream; renderWithCairo creates a file, lets drawItems paint on an image or PDF surface and
// reports failure as text.
void Picture::add(Item item) {
  item.role = role_;
  items_.push_back(std::move(item));
}

void Picture::line(Point a, Point b, const Stroke& s) { polyline({a, b}, s); }

void Picture::polyline(std::vector<Point> points, const Stroke& s) {
  Item item;
  item.kind = Item::kPath;
  item.points = std::move(points);
  item.stroke = s;
  add(std::move(item));
}

void Picture::polygon(std::vector<Point> points, const std::string& fill, const Stroke& s) {
  Item item;
  item.kind = Item::kPath;
  item.points = std::move(points);
  item.closed = true;
  item.fill = fill;
  item.stroke = s;
  add(std::move(item));
}

void Picture::rect(Point corner, double w, double h, const std::string& fill, const Stroke& s) {
  Item item;
  item.kind = Item::kRect;
  item.corner = corner;
  item.w = w;
  item.h = h;
  item.fill = fill;
  item.stroke = s;
  add(std::move(item));
}

void Picture::circle(Point centre, double r, const std::string& fill, const Stroke& s) {
  Item item;
  item.kind = Item::kCircle;
  item.corner = centre;
  item.w = r;
  item.fill = fill;
  item.stroke = s;
  add(std::move(item));
}

void Picture::text(Text t) {
  Item item;
  item.kind = Item::kText;
  item.text = std::move(t);
  add(std::move(item));
}

// Multiplies the character count by 0.6 of the font size. For "cm⁻¹" at size 14 the seven bytes
// count as 4 characters, which gives 0.6 * 14 * 4 = 33.6 pixels.
double textWidth(const std::string& text, double size) {
  // Characters, not bytes: continuation bytes of UTF-8 do not count.
  int chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++chars;
  return 0.6 * size * chars;
}

// ---------------------------------------------------------------------- SVG

namespace {

// Rounds to two decimals: 12.50 becomes 12.5, and -0.001 goes through -0.00 and -0 to 0. The
// format always prints a decimal point, so the stripping of zeros stops there and 100.00 gives
// 100, not 1.
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  std::string s = buf;
  // Trailing zeros say nothing; "-0" is 0.
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

// Replaces the characters that could end a double-quoted attribute or open markup, so the result
// fits both the class attribute and the content of a text element. UTF-8 bytes pass through
// unchanged.
std::string escaped(const std::string& text) {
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
      default:
        out += c;
    }
  }
  return out;
}

// A width of 0 or less gives no outline, as in paintPath. The dash pattern 6 4 is repeated there
// and has to change in both places to keep the formats alike.
std::string strokeAttributes(const Stroke& s) {
  if (s.width <= 0.0) return " stroke=\"none\"";
  std::string a = " stroke=\"" + s.colour + "\" stroke-width=\"" + number(s.width) + "\"";
  if (s.dashed) a += " stroke-dasharray=\"6 4\"";
  return a;
}

const char* anchorName(Anchor a) {
  switch (a) {
    case Anchor::kMiddle:
      return "middle";
    case Anchor::kEnd:
      return "end";
    default:
      return "start";
  }
}

}  // namespace

void writeSvg(std::ostream& out, const Picture& picture) {
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << picture.width() << "\" height=\""
      << picture.height() << "\" viewBox=\"0 0 " << picture.width() << ' ' << picture.height()
      << "\" font-family=\"" << kFontFamily << "\">\n"
      << "<rect x=\"0\" y=\"0\" width=\"" << picture.width() << "\" height=\"" << picture.height()
      << "\" fill=\"#FFFFFF\"/>\n";
  for (const Item& item : picture.items()) {
    const std::string cls = item.role.empty() ? "" : " class=\"" + escaped(item.role) + "\"";
    switch (item.kind) {
      case Item::kPath: {
        out << (item.closed ? "<polygon" : "<polyline") << cls << " points=\"";
        for (std::size_t k = 0; k < item.points.size(); ++k)
          out << (k ? " " : "") << number(item.points[k].x) << ',' << number(item.points[k].y);
        // An explicit none is needed for an unfilled shape, because SVG fills with black by
        // default.
        out << "\" fill=\"" << (item.fill.empty() ? "none" : item.fill) << '"'
            << strokeAttributes(item.stroke) << "/>\n";
        break;
      }
      case Item::kRect:
        out << "<rect" << cls << " x=\"" << number(item.corner.x) << "\" y=\""
            << number(item.corner.y) << "\" width=\"" << number(item.w) << "\" height=\""
            << number(item.h) << "\" fill=\"" << (item.fill.empty() ? "none" : item.fill) << '"'
            << strokeAttributes(item.stroke) << "/>\n";
        break;
      case Item::kCircle:
        out << "<circle" << cls << " cx=\"" << number(item.corner.x) << "\" cy=\""
            << number(item.corner.y) << "\" r=\"" << number(item.w) << "\" fill=\""
            << (item.fill.empty() ? "none" : item.fill) << '"' << strokeAttributes(item.stroke)
            << "/>\n";
        break;
      case Item::kText: {
        const Text& t = item.text;
        out << "<text" << cls << " x=\"" << number(t.at.x) << "\" y=\"" << number(t.at.y)
            << "\" font-size=\"" << number(t.size) << '"';
        if (t.anchor != Anchor::kStart) out << " text-anchor=\"" << anchorName(t.anchor) << '"';
        if (t.bold) out << " font-weight=\"bold\"";
        if (t.colour != kBlack) out << " fill=\"" << t.colour << '"';
        if (t.vertical)
          out << " transform=\"rotate(-90 " << number(t.at.x) << ' ' << number(t.at.y) << ")\"";
        out << '>' << escaped(t.text) << "</text>\n";
        break;
      }
    }
  }
  out << "</svg>\n";
}

// -------------------------------------------------------------------- Cairo

namespace {

// Reads three hex pairs after the leading character and scales them to 0..1: #E69F00 gives 230,
// 159, 0 and so about 0.90, 0.62, 0. A string of another length or with unreadable digits falls
// back to black.
void setColour(cairo_t* cr, const std::string& hex) {
  unsigned r = 0, g = 0, b = 0;
  if (hex.size() == 7 && std::sscanf(hex.c_str() + 1, "%2x%2x%2x", &r, &g, &b) == 3)
    cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
  else
    cairo_set_source_rgb(cr, 0, 0, 0);
}

// Fills with `fill` (when given), then strokes the current path.
void paintPath(cairo_t* cr, const std::string& fill, const Stroke& s) {
  if (!fill.empty()) {
    setColour(cr, fill);
    // A plain cairo_fill consumes the path, so the preserving form keeps it when an outline
    // follows.
    if (s.width > 0.0)
      cairo_fill_preserve(cr);
    else
      cairo_fill(cr);
  }
  if (s.width > 0.0) {
    setColour(cr, s.colour);
    cairo_set_line_width(cr, s.width);
    if (s.dashed) {
      const double dashes[2] = {6.0, 4.0};
      cairo_set_dash(cr, dashes, 2, 0.0);
    }
    cairo_stroke(cr);
    // Dashes belong to the context, not to the path; without this reset the next solid outline
    // would be dashed too.
    cairo_set_dash(cr, nullptr, 0, 0.0);
  }
  cairo_new_path(cr);
}

void drawItems(cairo_t* cr, const Picture& picture) {
  // The background comes first because an RGB24 image starts out black and painting later would
  // cover the items.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  for (const Item& item : picture.items()) {
    switch (item.kind) {
      case Item::kPath:
        if (item.points.empty()) break;
        cairo_move_to(cr, item.points[0].x, item.points[0].y);
        for (std::size_t k = 1; k < item.points.size(); ++k)
          cairo_line_to(cr, item.points[k].x, item.points[k].y);
        if (item.closed) cairo_close_path(cr);
        paintPath(cr, item.fill, item.stroke);
        break;
      case Item::kRect:
        cairo_rectangle(cr, item.corner.x, item.corner.y, item.w, item.h);
        paintPath(cr, item.fill, item.stroke);
        break;
      case Item::kCircle:
        // Without a new sub-path Cairo would join a current point to the start of the arc by a
        // straight line.
        cairo_new_sub_path(cr);
        cairo_arc(cr, item.corner.x, item.corner.y, item.w, 0.0, 2.0 * M_PI);
        paintPath(cr, item.fill, item.stroke);
        break;
      case Item::kText: {
        const Text& t = item.text;
        cairo_select_font_face(cr, kFontFamily, CAIRO_FONT_SLANT_NORMAL,
                               t.bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, t.size);
        cairo_text_extents_t ext;
        cairo_text_extents(cr, t.text.c_str(), &ext);
        // Cairo starts a text at the current point, so the other anchors move it back along the
        // baseline: an advance of 40 shifts by -20 for the middle and -40 for the end. The shift
        // follows the rotation, so a vertical text moves along its own direction.
        double shift = 0.0;
        if (t.anchor == Anchor::kMiddle) shift = -ext.x_advance / 2.0;
        if (t.anchor == Anchor::kEnd) shift = -ext.x_advance;
        cairo_save(cr);
        cairo_translate(cr, t.at.x, t.at.y);
        if (t.vertical) cairo_rotate(cr, -M_PI / 2.0);
        cairo_move_to(cr, shift, 0.0);
        setColour(cr, t.colour);
        cairo_show_text(cr, t.text.c_str());
        // cairo_show_text leaves a current point behind, and cairo_restore does not drop it.
        cairo_new_path(cr);
        cairo_restore(cr);
        break;
      }
    }
  }
}

// State shared with Cairo's write callback. It keeps the errno of the failed write, since later
// calls may change errno before the message is built.
struct Sink {
  std::FILE* fp = nullptr;
  bool failed = false;
  int error = 0;
};

cairo_status_t writeToSink(void* closure, const unsigned char* data, unsigned int length) {
  Sink* sink = static_cast<Sink*>(closure);
  if (std::fwrite(data, 1, length, sink->fp) != length) {
    sink->failed = true;
    sink->error = errno;
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

std::string renderWithCairo(const Picture& picture, CairoFormat format, const std::string& path) {
  Sink sink;
  // The x makes creation fail when the name exists. That early return leaves the existing file
  // alone; past it the file is this call's own and may be removed.
  sink.fp = std::fopen(path.c_str(), "wbx");
  if (sink.fp == nullptr)
    return std::string("cannot create the file (") + std::strerror(errno) + ")";

  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (format == CairoFormat::kPng) {
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, picture.width(), picture.height());
    cairo_t* cr = cairo_create(surface);
    drawItems(cr, picture);
    status = cairo_status(cr);
    cairo_destroy(cr);
    if (status == CAIRO_STATUS_SUCCESS)
      status = cairo_surface_write_to_png_stream(surface, writeToSink, &sink);
    cairo_surface_destroy(surface);
  } else {
    // PDF measures in points: one pixel of the picture is one point.
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(writeToSink, &sink, picture.width(), picture.height());
    cairo_t* cr = cairo_create(surface);
    drawItems(cr, picture);
    status = cairo_status(cr);
    cairo_destroy(cr);
    // The PDF may still be written until the surface is finished, so this has to come before its
    // status is read and before the sink's file is closed.
    cairo_surface_finish(surface);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
  }
  // Buffered data may be written only here, so a failed close counts as a write error.
  const bool closed = std::fclose(sink.fp) == 0;
  std::string reason;
  // A failed write also makes Cairo report an error, so the sink is asked first: its errno names
  // the cause.
  if (sink.failed)
    reason = std::string("write error (") + std::strerror(sink.error) + ")";
  else if (status != CAIRO_STATUS_SUCCESS)
    reason = std::string("cannot draw the picture (") + cairo_status_to_string(status) + ")";
  else if (!closed)
    reason = std::string("write error (") + std::strerror(errno) + ")";
  if (!reason.empty()) std::remove(path.c_str());
  return reason;
}

}  // namespace tarvek::plot
