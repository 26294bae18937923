#pragma once
// Where the floating assistant sits for each of its modes: its logical size, and its
// top-left corner in physical pixels on a monitor, against the monitor's right edge.

#include <cstdint>
#include <string_view>

namespace vellora {

// The panel's size in logical points.
struct PanelSize {
  int width = 0;
  int height = 0;
  bool operator==(const PanelSize&) const = default;
};

// A monitor's whole frame (not its work area) in physical pixels, and its scale factor.
struct MonitorFrame {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  double scale = 1;
};

// A point in physical pixels.
struct PhysicalPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PhysicalPoint&) const = default;
};

// "dot" is 34 x 56, "panel" 372 x 600, "pill" and every other text 372 x 72.
PanelSize assistant_panel_size(std::string_view mode);

// The panel's top-left corner: its right edge `margin` points inside the monitor's right edge
// (0 for "dot", 12 otherwise), its top 88 points below the monitor's top.
PhysicalPoint assistant_panel_position(std::string_view mode, const MonitorFrame& monitor);

// A coordinate rounded to the nearest pixel, halves away from zero, clamped to the signed
// 32-bit range; not-a-number gives 0.
int32_t to_pixel(double value);

}  // namespace vellora
