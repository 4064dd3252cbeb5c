// The item's own icon, drawn in code for panels whose icon theme lacks the
// themed one: a dark tile with three rising bars.
#pragma once

#include <cstdint>
#include <vector>

namespace twk {

// One size of the icon: width x height pixels, each four bytes A, R, G, B
// (32-bit ARGB in network byte order, as the item's pixmaps are sent).
struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

IconPixmap drawTrayIcon(int size);
// The sizes panels commonly ask for: 16, 22, 32 and 48.
const std::vector<IconPixmap> &trayIconPixmaps();

} // namespace twk
