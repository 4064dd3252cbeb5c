// Ordering shared by the rankings: largest first, and a row moves ahead of
// another only when its key is strictly greater, so equal keys keep their
// order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace twk {

template <class Row, class Key>
std::vector<Row> sortedDescending(std::vector<Row> rows, Key key) {
  std::stable_sort(
      rows.begin(), rows.end(),
      [&key](const Row &a, const Row &b) { return key(a) > key(b); });
  return rows;
}

// The positions in `rows` of its first `count` rows in that order: ranked by
// position, so a caller copies only the rows it keeps.
template <class Row, class Key>
std::vector<std::size_t> firstDescending(const std::vector<Row> &rows, Key key,
                                         std::size_t count) {
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) {
                     return key(rows[a]) > key(rows[b]);
                   });
  if (order.size() > count)
    order.resize(count);
  return order;
}

template <class Row> void keepFirst(std::vector<Row> &rows, std::size_t count) {
  if (rows.size() > count)
    rows.resize(count);
}

} // namespace twk
