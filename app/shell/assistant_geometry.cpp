/*
 * Works out the assistant panel's size and its place at a monitor's right edge. Sizes and margins
 * are unscaled; the position is in physical pixels.
 */
#include "app/shell/assistant_geometry.h"

#include <cmath>
#include <limits>

namespace vellora {

PanelSize assistant_panel_size(std::string_view mode) {
  if (mode == "dot") return {34, 56};
  if (mode == "panel") return {372, 600};
  return {372, 72};
}

int32_t to_pixel(double value) {
  // NaN would pass both range checks below, and casting it is undefined.
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);  // halves away from zero
  if (rounded <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  if (rounded >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(rounded);
}

PhysicalPoint assistant_panel_position(std::string_view mode, const MonitorFrame& monitor) {
  PanelSize size = assistant_panel_size(mode);
  double margin = mode == "dot" ? 0 : 12;
  double s = monitor.scale;
  // Width 3840 at scale 2, origin 0, mode "panel": x = 3840 - (372 + 12) * 2 = 3072, y = 176.
  return {to_pixel(monitor.x + monitor.width - (size.width + margin) * s), to_pixel(monitor.y + 88 * s)};
}

}  // namespace vellora
