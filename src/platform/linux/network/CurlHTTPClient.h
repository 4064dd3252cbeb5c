// The HTTP client on Linux: libcurl's multi interface driven by one worker
// thread of its own, so requests never run on the caller's queue. A bounded
// number of requests is in flight at a time; a request beyond the bound is
// refused at once (its completion gets an error) instead of queueing up.
// Every request has an overall and a connect time limit, TLS is verified as
// libcurl does by default, and sockets are close-on-exec from birth.
#pragma once

#include "platform/HTTPClient.h"

#include <cstddef>
#include <memory>
#include <string>

namespace twk {

class CurlHTTPClient final : public HTTPClient {
public:
  struct Options {
    // Whole request, from start to the last byte of the answer.
    double timeoutSeconds = 60;
    double connectTimeoutSeconds = 10;
    // Requests accepted and not yet completed.
    std::size_t maxInFlight = 4;
    // A longer answer fails the request.
    std::size_t maxBodyBytes = 4 * 1024 * 1024;
    // For tests: the PEM file of the certificates to trust instead of the
    // system's; empty means the system's.
    std::string caFile;
    // For tests: never go through a proxy named by the environment.
    bool ignoreEnvironmentProxy = false;
  };

  CurlHTTPClient();
  explicit CurlHTTPClient(Options options);
  // Aborts the requests still running (their completions get an error) and
  // joins the worker.
  ~CurlHTTPClient() override;
  CurlHTTPClient(const CurlHTTPClient &) = delete;
  CurlHTTPClient &operator=(const CurlHTTPClient &) = delete;

  void send(HTTPRequest request, HTTPCompletion completion) override;

  // Requests accepted and not yet completed.
  std::size_t inFlight() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

} // namespace twk
