// Ordering shared by the rankings: largest first, and a row moves ahead of
// another only when its key is strictly greater, so equal keys keep their
// order.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <type_traits>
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
// position, so a caller copies only the rows it keeps, and only those
// `count` are put in order (equal keys by position, as the stable order
// has them).
template <class Row, class Key>
std::vector<std::size_t> firstDescending(const std::vector<Row> &rows, Key key,
                                         std::size_t count) {
  std::vector<std::size_t> order(rows.size());
  for (std::size_t i = 0; i < order.size(); ++i)
    order[i] = i;
  // A total order, as partial_sort needs: a key that is not a number
  // ranks last.
  const auto greater = [](const auto &a, const auto &b) {
    if constexpr (std::is_floating_point_v<std::decay_t<decltype(a)>>)
      if (std::isnan(a) || std::isnan(b))
        return !std::isnan(a);
    return a > b;
  };
  const auto first = [&](std::size_t a, std::size_t b) {
    const auto ka = key(rows[a]);
    const auto kb = key(rows[b]);
    return greater(ka, kb) || (!greater(kb, ka) && a < b);
  };
  if (order.size() > count) {
    std::partial_sort(order.begin(),
                      order.begin() + static_cast<std::ptrdiff_t>(count),
                      order.end(), first);
    order.resize(count);
  } else {
    std::sort(order.begin(), order.end(), first);
  }
  return order;
}

template <class Row> void keepFirst(std::vector<Row> &rows, std::size_t count) {
  if (rows.size() > count)
    rows.resize(count);
}

} // namespace twk
