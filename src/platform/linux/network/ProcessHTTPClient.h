// The helper's HTTP client on Linux: each request runs in a short-lived
// process of its own (twkfetch, which drives CurlHTTPClient), so libcurl and
// its TLS libraries are never loaded into the helper. Measured: linked into
// the helper they kept about 8 MB resident for good (OpenSSL and p11-kit
// cannot be unloaded once used), against a lookup a minute. A request costs
// a process start, about 8 ms of CPU.
//
// One worker thread of the client's own starts the processes, feeds each
// its request over a socket pair, collects its outcome and runs the
// completions; with nothing in flight it sleeps until send(). A bounded
// number of requests is in flight at a time; a request beyond the bound is
// refused at once (its completion gets an error). Timeouts, TLS
// verification and the body limit are the request process's, as in
// CurlHTTPClient; the worker also stops a process that runs well past its
// time limit.
#pragma once

#include "platform/HTTPClient.h"
#include "platform/linux/network/CurlHTTPClient.h"

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

namespace twk {

class ProcessHTTPClient final : public HTTPClient {
public:
  struct Options {
    // The limits and trust each request runs under (maxInFlight bounds the
    // processes).
    CurlHTTPClient::Options transfer;
    // The request program; empty means fetchBinaryPath's choice.
    std::string fetchBinary;
    // Past its own time limit, a request process gets this long to answer
    // before it is stopped.
    std::chrono::milliseconds grace = std::chrono::seconds(5);
  };

  ProcessHTTPClient();
  explicit ProcessHTTPClient(Options options);
  // Stops the requests still running (their completions get an error) and
  // joins the worker.
  ~ProcessHTTPClient() override;
  ProcessHTTPClient(const ProcessHTTPClient &) = delete;
  ProcessHTTPClient &operator=(const ProcessHTTPClient &) = delete;

  void send(HTTPRequest request, HTTPCompletion completion) override;

  // Requests accepted and not yet completed.
  std::size_t inFlight() const;

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Where the request program is: `configured` when not empty, else the first
// twkfetch found beside the running executable, one directory up, or in
// ../libexec/twkhelper/ (where the package installs it).
std::string fetchBinaryPath(const std::string &configured);

} // namespace twk
