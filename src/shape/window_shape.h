// The main window's fit to its monitor and its stepped-corner outline, as pure geometry. The
// shell asks the window for its scale, monitor and inner size and applies what these return.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quillmor {

// The page is drawn at 560 x 355 picture pixels, each shown as n x n physical pixels.
inline constexpr std::uint32_t kPictureWidth = 560;
inline constexpr std::uint32_t kPictureHeight = 355;

struct MonitorSize {
  std::uint32_t width = 0;   // whole monitor, physical pixels
  std::uint32_t height = 0;
};

struct WindowFit {
  std::uint32_t n = 2;        // physical pixels per picture pixel, at least 2
  std::uint64_t width = 0;    // 560n, physical pixels
  std::uint64_t height = 0;   // 355n
  double zoom = 1.0;          // browser view zoom n / (2s); the page then sees a pixel ratio of n / 2
};

// `scale` is the window's scale factor s; `monitor` is absent when the window has none or the
// query failed. The largest n from floor(2s) down to 3 that fits the monitor's width and 95 % of
// its height, else 2.
WindowFit compute_window_fit(double scale, std::optional<MonitorSize> monitor);

struct RegionPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const RegionPoint&) const = default;
};

struct RegionRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  bool operator==(const RegionRect&) const = default;
};

// The 85-point outline of a window `width` x `height` physical pixels: straight edges with each
// corner cut into a 10-step staircase of b = max(1, width / 560) pixels per step. Empty when
// either side is below 64 (the window then keeps its current outline).
std::vector<RegionPoint> window_region_polygon(std::int32_t width, std::int32_t height);

// The pixels inside an axis-aligned polygon under the non-zero winding rule (a pixel belongs
// when its centre is inside), as disjoint rectangles in top-to-bottom, left-to-right order.
// Edges that are neither horizontal nor vertical are not supported and give an empty list.
std::vector<RegionRect> polygon_to_rectangles(std::span<const RegionPoint> polygon);

}  // namespace quillmor
