// Reading the SVG files of tarvek-plot back in the tests: the elements of
// one class, their points, and the wavenumber axis as drawn.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tarvek::plot::testing {

struct Element {
  std::string tag;
  std::map<std::string, std::string> attributes;
  std::string text;  // of a <text> element
};

// The elements `<TAG class="CLS" attributes/>` or `<text class="CLS" ...>TEXT</text>`
// of the file, in order. Scanned by hand: a regular expression over a whole
// picture (its band outlines run to thousands of points) recurses once per
// character in the standard library and overflows the stack of a sanitizer
// build.
inline std::vector<Element> elements(const std::string& svg, const std::string& cls) {
  std::vector<Element> out;
  const std::string key = " class=\"" + cls + "\"";
  for (std::size_t at = svg.find(key); at != std::string::npos; at = svg.find(key, at + 1)) {
    const std::size_t open = svg.rfind('<', at);
    const std::size_t close = svg.find('>', at);
    if (open == std::string::npos || close == std::string::npos) break;
    Element e;
    e.tag = svg.substr(open + 1, at - open - 1);
    if (e.tag.find_first_of(" <>\"") != std::string::npos) continue;  // not an element's tag
    std::string attrs = svg.substr(at + key.size(), close - at - key.size());
    if (!attrs.empty() && attrs.back() == '/') attrs.pop_back();
    for (std::size_t k = 0; k < attrs.size();) {
      const std::size_t eq = attrs.find("=\"", k);
      if (eq == std::string::npos) break;
      const std::size_t end = attrs.find('"', eq + 2);
      if (end == std::string::npos) break;
      std::size_t name = attrs.find_last_of(' ', eq);
      name = name == std::string::npos ? k : name + 1;
      e.attributes[attrs.substr(name, eq - name)] = attrs.substr(eq + 2, end - eq - 2);
      k = end + 1;
    }
    if (e.tag == "text" && svg[close - 1] != '/') {
      const std::size_t textEnd = svg.find('<', close + 1);
      if (textEnd != std::string::npos && svg.compare(textEnd, 7, "</text>") == 0)
        e.text = svg.substr(close + 1, textEnd - close - 1);
    }
    out.push_back(e);
  }
  return out;
}

inline std::vector<std::pair<double, double>> points(const Element& e) {
  std::vector<std::pair<double, double>> out;
  std::istringstream s(e.attributes.at("points"));
  std::string pair;
  while (s >> pair) {
    const std::size_t comma = pair.find(',');
    out.push_back({std::stod(pair.substr(0, comma)), std::stod(pair.substr(comma + 1))});
  }
  return out;
}

// The wavenumber of a pixel column, from the tick labels of the drawn axis.
struct DrawnAxis {
  double x0 = 0, v0 = 0, x1 = 1, v1 = 1;
  double wavenumber(double x) const { return v0 + (x - x0) / (x1 - x0) * (v1 - v0); }
};

inline DrawnAxis drawnAxis(const std::string& svg) {
  const std::vector<Element> ticks = elements(svg, "wavenumber-tick");
  std::vector<std::pair<double, double>> labels;  // x, value
  for (const Element& e : ticks)
    if (e.tag == "text") labels.push_back({std::stod(e.attributes.at("x")), std::stod(e.text)});
  EXPECT_GE(labels.size(), 3u);
  if (labels.size() < 2) return {};
  std::sort(labels.begin(), labels.end());
  DrawnAxis a{labels.front().first, labels.front().second, labels.back().first,
              labels.back().second};
  // High wavenumbers on the left.
  EXPECT_GT(a.v0, a.v1);
  return a;
}

// The wavenumbers at which the sticks of class `cls` stand, ascending.
inline std::vector<double> stickWavenumbers(const std::string& svg, const std::string& cls) {
  const DrawnAxis axis = drawnAxis(svg);
  std::vector<double> out;
  for (const Element& e : elements(svg, cls)) {
    const auto p = points(e);
    EXPECT_EQ(p.size(), 2u);
    EXPECT_EQ(p.front().first, p.back().first) << "a stick stands upright";
    out.push_back(axis.wavenumber(p.front().first));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The value of a pixel row of the first value axis of a picture, from its
// tick marks and their labels.
struct DrawnValueAxis {
  double y0 = 0, v0 = 0, y1 = 1, v1 = 1;
  double value(double y) const { return v0 + (y - y0) / (y1 - y0) * (v1 - v0); }
};

inline DrawnValueAxis drawnValueAxis(const std::string& svg) {
  const std::vector<Element> marks = elements(svg, "value-tick");
  const std::vector<Element> labels = elements(svg, "value-tick-label");
  EXPECT_GE(marks.size(), 2u);
  EXPECT_GE(labels.size(), marks.size());
  if (marks.size() < 2 || labels.size() < 2) return {};
  const std::size_t last = marks.size() - 1;
  return DrawnValueAxis{points(marks[0]).front().second, std::stod(labels[0].text),
                        points(marks[last]).front().second, std::stod(labels[last].text)};
}

}  // namespace tarvek::plot::testing
