#include "tray/TrayIcon.h"

#include <array>

namespace twk {
namespace {

struct Colour {
  std::uint8_t a, r, g, b;
};

constexpr Colour kClear{0, 0, 0, 0};
constexpr Colour kTile{0xff, 0x2b, 0x30, 0x3b};
constexpr Colour kBar{0xff, 0x4c, 0xd9, 0x7b};

} // namespace

IconPixmap drawTrayIcon(int size) {
  IconPixmap p;
  if (size <= 0)
    return p;
  p.width = size;
  p.height = size;
  p.argb.resize(static_cast<std::size_t>(size) * size * 4);
  // Margins and bars in eighths of the size, so every size looks alike.
  const int margin = size / 16;
  const int radius = size / 6;
  // Three bars: left edge, right edge (exclusive) and height, in 16ths.
  constexpr std::array<std::array<int, 3>, 3> kBars = {
      {{3, 6, 5}, {7, 10, 8}, {11, 14, 11}}};
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      Colour c = kClear;
      const int lo = margin, hi = size - 1 - margin;
      if (x >= lo && x <= hi && y >= lo && y <= hi) {
        // Rounded corners: leave out what lies outside the corner circles.
        const int cx = x < lo + radius   ? lo + radius
                       : x > hi - radius ? hi - radius
                                         : x;
        const int cy = y < lo + radius   ? lo + radius
                       : y > hi - radius ? hi - radius
                                         : y;
        const int dx = x - cx, dy = y - cy;
        if (dx * dx + dy * dy <= radius * radius)
          c = kTile;
      }
      if (c.a != 0) {
        const int bottom = size - size * 3 / 16;
        for (const auto &bar : kBars) {
          const int left = size * bar[0] / 16, right = size * bar[1] / 16;
          const int top = bottom - size * bar[2] / 16;
          if (x >= left && x < right && y >= top && y < bottom)
            c = kBar;
        }
      }
      std::uint8_t *px = &p.argb[(static_cast<std::size_t>(y) * size + x) * 4];
      px[0] = c.a;
      px[1] = c.r;
      px[2] = c.g;
      px[3] = c.b;
    }
  }
  return p;
}

const std::vector<IconPixmap> &trayIconPixmaps() {
  static const std::vector<IconPixmap> pixmaps = {
      drawTrayIcon(16), drawTrayIcon(22), drawTrayIcon(32), drawTrayIcon(48)};
  return pixmaps;
}

} // namespace twk
