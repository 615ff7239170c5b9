// A small raster canvas for the avatar generator: filled shapes in straight RGBA, drawn at
// twice the final size and scaled down, which smooths their edges.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/image/image.h"

namespace serviceStudio::avatars {

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;
};

class Canvas {
 public:
  Canvas(int width, int height, Colour background);

  void Ellipse(double cx, double cy, double rx, double ry, Colour c);
  void Circle(double cx, double cy, double r, Colour c) { Ellipse(cx, cy, r, r, c); }
  // A rectangle with rounded corners of radius `radius` (0 for square ones).
  void Rect(double x0, double y0, double x1, double y1, Colour c, double radius = 0);
  void Triangle(double ax, double ay, double bx, double by, double cx, double cy, Colour c);
  // A band between two radii, from angle `from` to `to` (radians, 0 to the right,
  // clockwise on the picture).
  void Arc(double cx, double cy, double r_inner, double r_outer, double from, double to, Colour c);

  platform::image::Picture Take() { return std::move(picture_); }

 private:
  template <typename Inside>
  void Fill(double x0, double y0, double x1, double y1, Colour c, Inside inside);

  platform::image::Picture picture_;
};

}  // namespace serviceStudio::avatars
