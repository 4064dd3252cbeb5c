// What the helper and its request process (twkfetch) exchange: one request
// with the limits it runs under, and its outcome. Each message is a
// sequence of fields, each its length in decimal, a colon and its bytes, so
// any body or header text passes unchanged.
#pragma once

#include "platform/HTTPClient.h"
#include "platform/linux/network/CurlHTTPClient.h"

#include <optional>
#include <string>
#include <string_view>

namespace twk {

struct FetchRequest {
  HTTPRequest request;
  // The limits and trust of the client that runs the request; maxInFlight
  // is not sent (the process runs one request).
  CurlHTTPClient::Options options;
};

std::string encodeFetchRequest(const FetchRequest &request);
// Nothing when the text is not one whole request.
std::optional<FetchRequest> decodeFetchRequest(std::string_view text);

std::string encodeFetchOutcome(const HTTPOutcome &outcome);
std::optional<HTTPOutcome> decodeFetchOutcome(std::string_view text);

} // namespace twk
