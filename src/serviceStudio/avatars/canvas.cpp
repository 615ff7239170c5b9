/*
 * Rasterises simple filled shapes into an RGBA picture held by the canvas. The public shapes each
 * hand Fill a bounding box and a test for a single point, and Fill colours the pixels whose
 * centres pass. Shapes are opaque and overwrite what lies beneath, so the order of calls decides
 * what stays visible.
 */
#include "serviceStudio/avatars/canvas.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace serviceStudio::avatars {

Canvas::Canvas(int width, int height, Colour background) {
  picture_.width = width;
  picture_.height = height;
  // The factors are widened before multiplying, so a large picture does not overflow int.
  picture_.rgba.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  for (std::size_t i = 0; i < picture_.rgba.size(); i += 4) {
    picture_.rgba[i] = background.r;
    picture_.rgba[i + 1] = background.g;
    picture_.rgba[i + 2] = background.b;
    // Alpha is set once here and Fill leaves it alone, so the picture stays fully opaque.
    picture_.rgba[i + 3] = 255;
  }
}

// The box is rounded outwards and clipped to the picture, so shapes may hang over the edge or lie
// wholly outside. With x0 = -5.5 the floor is -6 and the loop starts at column 0.
template <typename Inside>
void Canvas::Fill(double x0, double y0, double x1, double y1, Colour c, Inside inside) {
  const int left = std::max(0, static_cast<int>(std::floor(x0)));
  const int top = std::max(0, static_cast<int>(std::floor(y0)));
  const int right = std::min(picture_.width - 1, static_cast<int>(std::ceil(x1)));
  const int bottom = std::min(picture_.height - 1, static_cast<int>(std::ceil(y1)));
  for (int y = top; y <= bottom; ++y) {
    for (int x = left; x <= right; ++x) {
      // Tests the centre of the pixel: column 3 is judged at x = 3.5.
      if (!inside(x + 0.5, y + 0.5)) continue;
      const std::size_t i = (static_cast<std::size_t>(y) * picture_.width + x) * 4;
      picture_.rgba[i] = c.r;
      picture_.rgba[i + 1] = c.g;
      picture_.rgba[i + 2] = c.b;
    }
  }
}

// Both radii must be non-zero, because the point's offsets are divided by them.
void Canvas::Ellipse(double cx, double cy, double rx, double ry, Colour c) {
  Fill(cx - rx, cy - ry, cx + rx, cy + ry, c, [&](double x, double y) {
    const double dx = (x - cx) / rx, dy = (y - cy) / ry;
    return dx * dx + dy * dy <= 1;
  });
}

void Canvas::Rect(double x0, double y0, double x1, double y1, Colour c, double radius) {
  Fill(x0, y0, x1, y1, c, [&](double x, double y) {
    if (x < x0 || x > x1 || y < y0 || y > y1) return false;
    // Inside unless in a corner square and outside its quarter circle.
    const double qx = std::clamp(x, x0 + radius, x1 - radius);
    const double qy = std::clamp(y, y0 + radius, y1 - radius);
    return (x - qx) * (x - qx) + (y - qy) * (y - qy) <= radius * radius;
  });
}

void Canvas::Triangle(double ax, double ay, double bx, double by, double cx, double cy, Colour c) {
  // The sign of this cross product tells on which side of the line from p to q the point lies.
  auto side = [](double px, double py, double qx, double qy, double x, double y) {
    return (qx - px) * (y - py) - (qy - py) * (x - px);
  };
  Fill(std::min({ax, bx, cx}), std::min({ay, by, cy}), std::max({ax, bx, cx}),
       std::max({ay, by, cy}), c, [&](double x, double y) {
         const double d1 = side(ax, ay, bx, by, x, y);
         const double d2 = side(bx, by, cx, cy, x, y);
         const double d3 = side(cx, cy, ax, ay, x, y);
         const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
         const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
         // A point is inside when it is not on opposite sides of two edges. Accepting either sign
         // lets the corners come in clockwise or anticlockwise order, and a zero keeps points on
         // an edge.
         return !(negative && positive);
       });
}

void Canvas::Arc(double cx, double cy, double r_inner, double r_outer, double from, double to,
                 Colour c) {
  constexpr double kTurn = 2 * std::numbers::pi;
  Fill(cx - r_outer, cy - r_outer, cx + r_outer, cy + r_outer, c, [&](double x, double y) {
    const double d = std::hypot(x - cx, y - cy);
    if (d < r_inner || d > r_outer) return false;
    double a = std::atan2(y - cy, x - cx);
    // atan2 gives -pi to pi, so the angle is raised by whole turns until it reaches `from`. For a
    // band from 0.2 pi to 0.8 pi, a point straight up has -0.5 pi, becomes 1.5 pi and is left out.
    while (a < from)
      a += kTurn;
    return a <= to;
  });
}

}  // namespace serviceStudio::avatars
