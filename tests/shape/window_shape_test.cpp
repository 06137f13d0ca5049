/*
 * Checks how the window size is chosen for a display scale and monitor, and the stepped outline
 * cut out of the window's corners. compute_window_fit picks a whole step n, giving a window of
 * 560n by 355n and a zoom of n / (2 x scale). window_region_polygon traces the outline as integer
 * points. polygon_to_rectangles turns that outline into rectangles, which the tests check pixel by
 * pixel against an independent even-odd test.
 */
#include "shape/window_shape.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace quillmor {
namespace {

struct FitCase {
  double scale;
  std::optional<MonitorSize> monitor;
  std::uint32_t n;
  double zoom;
};

TEST(WindowFit, PicksTheLargestStepThatFitsTheMonitor) {
  // Worked from the cases: n starts at 2 x scale rounded down and never below 2, then drops until
  // 560n fits the full monitor width and 355n fits 95 % of its height. At scale 2 on 1920x1080, n
  // = 4 is 2240 wide and n = 3 is 1065 tall against 1026, so n = 2 and the zoom is 2 / 4 = 0.5. A
  // scale just under 1.5 still gives n = 3.
  const FitCase cases[] = {
      {1.0, MonitorSize{1920, 1080}, 2, 1.0},
      {1.25, MonitorSize{1920, 1080}, 2, 0.8},
      {1.5, MonitorSize{2560, 1440}, 3, 1.0},
      {2.0, MonitorSize{1920, 1080}, 2, 0.5},  // 4 is too wide, 3 too tall for 1026
      {2.0, MonitorSize{3840, 2160}, 4, 1.0},
      {1.4999999, MonitorSize{2560, 1440}, 3, 3 / (2 * 1.4999999)},
      {3.0, MonitorSize{3840, 2160}, 5, 5 / 6.0},   // 6 needs 2130 > 2052 rows
      {3.0, MonitorSize{2240, 1495}, 4, 4 / 6.0},   // 95 % of 1495 is 1420 = 355 * 4
      {3.0, MonitorSize{2240, 1494}, 3, 0.5},       // 1419 rows: 4 no longer fits
      {2.0, std::nullopt, 4, 1.0},                  // no monitor: n stays floor(2s)
      {0.5, MonitorSize{800, 600}, 2, 2.0},          // never below 2, no test made
      {1.0, std::nullopt, 2, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " monitor "
                                    << (c.monitor ? std::to_string(c.monitor->width) + "x" +
                                                        std::to_string(c.monitor->height)
                                                  : std::string("none")));
    const WindowFit fit = compute_window_fit(c.scale, c.monitor);
    EXPECT_EQ(fit.n, c.n);
    // 560 by 355 per step, so n = 2 gives the 1120x710 window.
    EXPECT_EQ(fit.width, 560u * c.n);
    EXPECT_EQ(fit.height, 355u * c.n);
    EXPECT_DOUBLE_EQ(fit.zoom, c.zoom);
  }
}

TEST(WindowFit, HugeOrBrokenScalesStayInRange) {
  // An enormous scale holds the step to the 32-bit range, a monitor still caps it, and NaN or a
  // negative scale falls back to the minimum of 2.
  EXPECT_EQ(compute_window_fit(1e12, std::nullopt).n, 4294967295u);
  EXPECT_EQ(compute_window_fit(1e12, MonitorSize{3840, 2160}).n, 5u);
  EXPECT_EQ(compute_window_fit(std::numeric_limits<double>::quiet_NaN(), std::nullopt).n, 2u);
  EXPECT_EQ(compute_window_fit(-3.0, MonitorSize{1920, 1080}).n, 2u);
}

TEST(WindowRegion, FittedWindowPolygon) {
  // At width 1120 the step b is 2, so each corner is cut 20 pixels deep in ten steps of 2. Each
  // corner contributes 21 points and the last point repeats the first, giving 85.
  const auto p = window_region_polygon(1120, 710);
  ASSERT_EQ(p.size(), 85u);
  const std::vector<RegionPoint> first = {{20, 0}, {1100, 0}, {1100, 2}, {1102, 2}, {1102, 4}};
  EXPECT_EQ(std::vector<RegionPoint>(p.begin(), p.begin() + 5), first);
  // The staircase ends of each corner and the closing point.
  EXPECT_EQ(p[21], (RegionPoint{1120, 20}));
  EXPECT_EQ(p[22], (RegionPoint{1120, 690}));
  EXPECT_EQ(p[23], (RegionPoint{1120, 692}));
  EXPECT_EQ(p[42], (RegionPoint{1100, 710}));
  EXPECT_EQ(p[43], (RegionPoint{20, 710}));
  EXPECT_EQ(p[44], (RegionPoint{18, 710}));
  EXPECT_EQ(p[63], (RegionPoint{0, 690}));
  EXPECT_EQ(p[64], (RegionPoint{0, 20}));
  EXPECT_EQ(p[65], (RegionPoint{0, 18}));
  EXPECT_EQ(p[84], p[0]);
  // Every edge is horizontal or vertical and steps alternate: a real staircase.
  for (std::size_t i = 0; i + 1 < p.size(); ++i) {
    EXPECT_TRUE(p[i].x == p[i + 1].x || p[i].y == p[i + 1].y) << "edge " << i;
  }
}

TEST(WindowRegion, StepSizeDependsOnTheWidthOnly) {
  struct Case {
    std::int32_t w, h, b;
  };
  // b is the width divided by 560, rounded down, but at least 1: 1119 gives 1, 1680 gives 3, 2240
  // gives 4 and 64 gives 1. The height plays no part.
  for (const Case c : {Case{1119, 710, 1}, Case{1119, 2000, 1}, Case{1680, 1065, 3}, Case{2240, 300, 4},
                       Case{64, 64, 1}}) {
    const auto p = window_region_polygon(c.w, c.h);
    ASSERT_EQ(p.size(), 85u);
    // The top edge starts 10b in from the left, and two points later the outline has stepped b
    // down at 10b in from the right.
    EXPECT_EQ(p[0], (RegionPoint{10 * c.b, 0})) << c.w << "x" << c.h;
    EXPECT_EQ(p[2], (RegionPoint{c.w - 10 * c.b, c.b})) << c.w << "x" << c.h;
  }
}

TEST(WindowRegion, SmallOrMinimisedWindowGetsNoOutline) {
  // A side below 64, including zero or a negative size, gives no outline.
  for (auto [w, h] : {std::pair{0, 0}, std::pair{63, 710}, std::pair{1120, 63}, std::pair{-5, 100}}) {
    EXPECT_TRUE(window_region_polygon(w, h).empty()) << w << "x" << h;
  }
}

// Independent even-odd test of a pixel centre against the polygon (ray cast to the right).
bool centre_inside(const std::vector<RegionPoint>& poly, std::int32_t px, std::int32_t py) {
  // Pixel centres sit at half-integers and every vertex is an integer, so no centre lies on an
  // edge and the count never meets a tie.
  const double x = px + 0.5;
  const double y = py + 0.5;
  bool inside = false;
  for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
    const double xi = poly[i].x, yi = poly[i].y, xj = poly[j].x, yj = poly[j].y;
    // Only edges that cross the ray's row count; this also skips horizontal edges, where yj - yi
    // would be zero.
    if ((yi > y) != (yj > y) && x < (xj - xi) * (y - yi) / (yj - yi) + xi) inside = !inside;
  }
  return inside;
}

TEST(WindowRegion, RectanglesCoverExactlyThePixelsInsideThePolygon) {
  for (auto [w, h] : {std::pair{64, 64}, std::pair{300, 200}, std::pair{1119, 710}, std::pair{1120, 710},
                      std::pair{1680, 1065}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    const auto poly = window_region_polygon(w, h);
    const auto rects = polygon_to_rectangles(poly);
    ASSERT_FALSE(rects.empty());
    // One counter per pixel, so requiring coverage exactly once catches both overlapping
    // rectangles and gaps.
    std::vector<std::uint8_t> cover(static_cast<std::size_t>(w) * h, 0);
    for (const auto& r : rects) {
      ASSERT_GT(r.width, 0);
      ASSERT_GT(r.height, 0);
      ASSERT_GE(r.x, 0);
      ASSERT_GE(r.y, 0);
      ASSERT_LE(r.x + r.width, w);
      ASSERT_LE(r.y + r.height, h);
      for (std::int32_t y = r.y; y < r.y + r.height; ++y) {
        for (std::int32_t x = r.x; x < r.x + r.width; ++x) ++cover[static_cast<std::size_t>(y) * w + x];
      }
    }
    std::size_t mismatches = 0;
    for (std::int32_t y = 0; y < h; ++y) {
      for (std::int32_t x = 0; x < w; ++x) {
        const int expected = centre_inside(poly, x, y) ? 1 : 0;
        // Reports at most the first five mismatches but counts them all.
        if (cover[static_cast<std::size_t>(y) * w + x] != expected && mismatches++ < 5) {
          ADD_FAILURE() << "pixel " << x << "," << y << " covered " << int(cover[static_cast<std::size_t>(y) * w + x])
                        << " times, expected " << expected;
        }
      }
    }
    EXPECT_EQ(mismatches, 0u);
    // Merged bands keep the list short: one middle band plus the staircase rows.
    EXPECT_LE(rects.size(), 21u);
  }
}

TEST(WindowRegion, CornerPixelsOfTheFittedWindow) {
  // With b = 2, the top band runs from x = 18 to 1099 and the bottom band runs to 1101, and the
  // right edge reaches full width only from row 20. The probes sit on each side of those borders.
  const auto rects = polygon_to_rectangles(window_region_polygon(1120, 710));
  auto covered = [&](std::int32_t x, std::int32_t y) {
    for (const auto& r : rects) {
      if (x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height) return true;
    }
    return false;
  };
  // The first and last row of the outline end where the staircases meet them.
  EXPECT_FALSE(covered(0, 0));
  EXPECT_FALSE(covered(17, 1));
  EXPECT_TRUE(covered(18, 0));
  EXPECT_FALSE(covered(0, 17));
  EXPECT_TRUE(covered(0, 18));
  EXPECT_TRUE(covered(1099, 0));
  EXPECT_FALSE(covered(1100, 0));
  EXPECT_TRUE(covered(1119, 20));
  EXPECT_FALSE(covered(1119, 19));
  EXPECT_TRUE(covered(1101, 709));
  EXPECT_FALSE(covered(1102, 709));
  EXPECT_FALSE(covered(1119, 709));
  EXPECT_TRUE(covered(560, 355));
}

TEST(WindowRegion, SlantedEdgesAreRefused) {
  const std::vector<RegionPoint> triangle = {{0, 0}, {10, 0}, {0, 10}};
  // A slanted edge gives no rectangles at all rather than an approximation.
  EXPECT_TRUE(polygon_to_rectangles(triangle).empty());
}

}  // namespace
}  // namespace quillmor
