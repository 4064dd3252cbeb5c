// Ordering shared by the rankings: largest first, and a row moves ahead of
// another only when its key is strictly greater, so equal keys keep their
// order.
#pragma once

#include <algorithm>
#include <vector>

namespace twk {

template <class Row, class Key>
std::vector<Row> sortedDescending(std::vector<Row> rows, Key key) {
  std::stable_sort(
      rows.begin(), rows.end(),
      [&key](const Row &a, const Row &b) { return key(a) > key(b); });
  return rows;
}

template <class Row> void keepFirst(std::vector<Row> &rows, std::size_t count) {
  if (rows.size() > count)
    rows.resize(count);
}

} // namespace twk
