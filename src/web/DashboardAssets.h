// The dashboard page's static files (its HTML, script, style sheet and
// icon), compiled into the helper from the files beside this header. They
// hold no data and no secret: the page fetches everything else with the
// token it was given in its address's fragment.
#pragma once

#include <span>
#include <string_view>

namespace twk {

struct WebAsset {
  std::string_view path;        // the route it is served at
  std::string_view contentType; // the Content-Type of its response
  std::string_view bytes;
};

// Every asset, the page itself first.
std::span<const WebAsset> dashboardAssets();

// The headers every asset response carries: the page may load only its own
// files and talk only to its own origin, is never framed, and is read as the
// type it is sent as.
inline constexpr std::string_view kDashboardHeaders =
    "Content-Security-Policy: default-src 'self'\r\n"
    "X-Content-Type-Options: nosniff\r\n"
    "X-Frame-Options: DENY\r\n";

} // namespace twk
