// Reading the SVG files of tarvek-plot back in the tests: the elements of
// one class, their points, and the wavenumber axis as drawn.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tarvek::plot::testing {

struct Element {
  std::string tag;
  std::map<std::string, std::string> attributes;
  std::string text;  // of a <text> element
};

inline std::vector<Element> elements(const std::string& svg, const std::string& cls) {
  std::vector<Element> out;
  static const std::regex element(R"re(<(\w+) class="([^"]*)"([^>]*?)/?>(?:([^<]*)</text>)?)re");
  static const std::regex attribute(R"re(([\w-]+)="([^"]*)")re");
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element);
       it != std::sregex_iterator(); ++it) {
    if ((*it)[2] != cls) continue;
    Element e;
    e.tag = (*it)[1];
    e.text = (*it)[4];
    const std::string attrs = (*it)[3];
    for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute);
         a != std::sregex_iterator(); ++a)
      e.attributes[(*a)[1]] = (*a)[2];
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
