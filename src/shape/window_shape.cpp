/*
 * Works out how large the main window is drawn and what outline it has. compute_window_fit picks a
 * whole number n of physical pixels per picture pixel from the scale factor and the monitor, and
 * with it the window size and view zoom. window_region_polygon traces the stepped outline for a
 * given inner size. polygon_to_rectangles turns that outline, or any axis-aligned polygon, into
 * horizontal bands of rectangles and extends a band's rectangles downward while the next band has
 * the same spans.
 */
#include "shape/window_shape.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

namespace quillmor {

WindowFit compute_window_fit(double scale, std::optional<MonitorSize> monitor) {
  // The tiny addend keeps 2s = 2.9999999... from rounding down to 2.
  const double raw = std::floor(2.0 * scale + 0.000001);
  std::uint32_t n = 2;
  // Clamped rather than cast, since converting a double beyond the uint32 range is undefined.
  if (raw >= 4294967295.0) {
    n = std::numeric_limits<std::uint32_t>::max();
  } else if (raw > 2.0) {  // also false for NaN
    n = static_cast<std::uint32_t>(raw);
  }

  if (monitor && n >= 3) {
    // The largest k <= n with 560k <= Wm and 355k <= 95 % of Hm; the test is monotonic in k, so
    // the bound is taken directly rather than counting down.
    const std::uint32_t h95 = static_cast<std::uint32_t>(std::uint64_t{monitor->height} * 95 / 100);
    const std::uint64_t fits = std::min<std::uint64_t>(
        {std::uint64_t{n}, monitor->width / kPictureWidth, h95 / kPictureHeight});
    // Below 3 the fit falls back to 2, never 0 or 1, even when 2 does not fit either. Example:
    // scale 2 on 2560 x 1440 gives raw 4, 2560 / 560 = 4, h95 = 1368 and 1368 / 355 = 3, so n = 3.
    n = fits >= 3 ? static_cast<std::uint32_t>(fits) : 2;
  }

  WindowFit fit;
  fit.n = n;
  fit.width = std::uint64_t{kPictureWidth} * n;
  fit.height = std::uint64_t{kPictureHeight} * n;
  // For the example above, zoom is 3 / 4 = 0.75.
  fit.zoom = static_cast<double>(n) / (2.0 * scale);
  return fit;
}

std::vector<RegionPoint> window_region_polygon(std::int32_t width, std::int32_t height) {
  if (width < 64 || height < 64) return {};
  const std::int32_t W = width;
  const std::int32_t H = height;
  // Example: width 1680 gives b = 3 and d = 30; any width below 1120 gives b = 1.
  const std::int32_t b = std::max<std::int32_t>(1, W / static_cast<std::int32_t>(kPictureWidth));
  const std::int32_t d = 10 * b;

  std::vector<RegionPoint> p;
  // Two top points, then four corners of 20 points each with one joining point between them: 2 +
  // 20 + 1 + 20 + 1 + 20 + 1 + 20 = 85.
  p.reserve(85);
  p.push_back({d, 0});
  p.push_back({W - d, 0});
  for (std::int32_t i = 0; i < 10; ++i) {  // top right
    // Each step drops b pixels and then moves b outward, so every edge stays horizontal or
    // vertical, as polygon_to_rectangles needs. The last step ends at (W, d).
    p.push_back({W - d + i * b, (i + 1) * b});
    p.push_back({W - d + (i + 1) * b, (i + 1) * b});
  }
  p.push_back({W, H - d});
  for (std::int32_t j = 0; j < 10; ++j) {  // bottom right
    p.push_back({W - j * b, H - d + (j + 1) * b});
    p.push_back({W - (j + 1) * b, H - d + (j + 1) * b});
  }
  p.push_back({d, H});
  for (std::int32_t k = 0; k < 10; ++k) {  // bottom left
    p.push_back({d - (k + 1) * b, H - k * b});
    p.push_back({d - (k + 1) * b, H - (k + 1) * b});
  }
  p.push_back({0, d});
  for (std::int32_t l = 0; l < 10; ++l) {  // top left
    p.push_back({l * b, d - (l + 1) * b});
    p.push_back({(l + 1) * b, d - (l + 1) * b});
  }
  return p;
}

std::vector<RegionRect> polygon_to_rectangles(std::span<const RegionPoint> polygon) {
  struct Edge {
    std::int32_t x, y0, y1, dir;
  };
  std::vector<Edge> edges;
  std::vector<std::int32_t> ys;
  const std::size_t count = polygon.size();
  for (std::size_t i = 0; i < count; ++i) {
    const RegionPoint a = polygon[i];
    const RegionPoint b = polygon[(i + 1) % count];
    ys.push_back(a.y);
    // Vertical edges are kept with direction +1 when they run downward. Horizontal ones add only
    // their y, and any slanted edge makes the whole result empty.
    if (a.x == b.x) {
      if (a.y != b.y) edges.push_back({a.x, std::min(a.y, b.y), std::max(a.y, b.y), b.y > a.y ? 1 : -1});
    } else if (a.y != b.y) {
      return {};
    }
  }
  // Consecutive distinct ys bound bands with no vertex inside, so the set of crossing edges is the
  // same across each band.
  std::sort(ys.begin(), ys.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

  std::vector<RegionRect> rects;
  std::vector<std::pair<std::int32_t, std::int32_t>> previous;  // spans of the band above
  std::size_t previous_first = 0;                               // its first rectangle
  std::vector<std::pair<std::int32_t, std::int32_t>> spans;
  std::vector<std::pair<std::int32_t, std::int32_t>> crossings;  // x, direction
  for (std::size_t k = 0; k + 1 < ys.size(); ++k) {
    const std::int32_t top = ys[k];
    const std::int32_t bottom = ys[k + 1];
    crossings.clear();
    for (const Edge& e : edges) {
      // An edge counts for a band only when it covers the band from top to bottom.
      if (e.y0 <= top && e.y1 >= bottom) crossings.emplace_back(e.x, e.dir);
    }
    std::sort(crossings.begin(), crossings.end());
    spans.clear();
    int winding = 0;
    std::int32_t start = 0;
    for (const auto& [x, dir] : crossings) {
      const int before = winding;
      winding += dir;
      // A span opens where the winding number leaves zero and closes where it returns to zero;
      // spans of zero width are skipped.
      if (before == 0 && winding != 0) start = x;
      if (before != 0 && winding == 0 && x > start) {
        if (!spans.empty() && spans.back().second == start) {
          spans.back().second = x;  // touching spans from coincident edges
        } else {
          spans.emplace_back(start, x);
        }
      }
    }
    // When this band has the same spans as the previous one and starts where its rectangles end,
    // those rectangles grow taller instead of new ones being added. A plain four-point rectangle
    // therefore gives one rectangle.
    const bool continues = !spans.empty() && spans == previous && !rects.empty() &&
                           rects[previous_first].y + rects[previous_first].height == top;
    if (continues) {
      for (std::size_t r = previous_first; r < rects.size(); ++r) rects[r].height += bottom - top;
    } else {
      previous_first = rects.size();
      for (const auto& [x0, x1] : spans) rects.push_back({x0, top, x1 - x0, bottom - top});
      previous = spans;
    }
  }
  return rects;
}

}  // namespace quillmor
