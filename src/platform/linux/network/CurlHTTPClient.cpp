#include "platform/linux/network/CurlHTTPClient.h"

#include "platform/TaskGuard.h"
#include "platform/linux/network/RequestIntake.h"
#include "support/BuildValues.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace twk {

namespace {

struct EasyDeleter {
  void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
struct MultiDeleter {
  void operator()(CURLM *multi) const { curl_multi_cleanup(multi); }
};
struct SlistDeleter {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Seconds as libcurl's milliseconds; at least 1 ms, because 0 would mean
// "no limit".
long limitMillis(double seconds) {
  constexpr double kMaxMillis = 24.0 * 3600 * 1000;
  if (!(seconds > 0))
    return 1;
  const double ms = std::ceil(seconds * 1000);
  return ms > kMaxMillis ? static_cast<long>(kMaxMillis)
                         : static_cast<long>(std::max(ms, 1.0));
}

// Every socket libcurl opens is close-on-exec from birth, so child processes
// started by the helper never inherit a connection.
curl_socket_t openCloexecSocket(void *, curlsocktype, curl_sockaddr *address) {
  const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC,
                          address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

// One request from send() to its completion.
struct Transfer {
  HTTPRequest request;
  HTTPCompletion completion;
  EasyHandle easy;
  Slist headers;
  std::string body;
  std::size_t maxBodyBytes = 0;
  bool tooLarge = false;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  static std::size_t write(char *data, std::size_t size, std::size_t count,
                           void *user) {
    auto *t = static_cast<Transfer *>(user);
    const std::size_t n = size * count;
    if (t->body.size() + n > t->maxBodyBytes) {
      t->tooLarge = true;
      return 0; // aborts the transfer
    }
    t->body.append(data, n);
    return n;
  }
};

} // namespace

struct CurlHTTPClient::Impl {
  explicit Impl(Options o) : options(std::move(o)) {
    initCurlOnce();
    // The multi handle keeps a socket pair for curl_multi_wakeup that
    // libcurl does not make close-on-exec; children never inherit it all
    // the same, since runProcess closes everything above descriptor 2.
    multi.reset(curl_multi_init());
    worker = startClientWorker([this] { run(); });
  }

  ~Impl() {
    intake.stop();
    wake();
    worker.join();
  }

  void wake() {
    if (multi)
      curl_multi_wakeup(multi.get());
  }

  // With requests running: until there is socket activity, a libcurl timer
  // falls due or wake() is called. With none (or without a multi handle,
  // out of memory at construction, when every request is refused) only
  // wake() matters, so an idle worker sleeps until there is work.
  void waitForWork() {
    if (multi && !active.empty()) {
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
      return;
    }
    intake.waitForWork();
  }

  void send(HTTPRequest request, HTTPCompletion completion) {
    auto t = std::make_unique<Transfer>();
    t->request = std::move(request);
    t->completion = std::move(completion);
    intake.offer(std::move(t), /*refuse=*/!multi);
    wake();
  }

  std::size_t inFlight() const { return intake.inFlight(); }

  // The worker: starts new requests, drives the running ones, and completes
  // the finished and the refused.
  void run() {
    for (;;) {
      auto [batch, refused, stop] = intake.take();
      for (auto &t : refused) {
        runCompletion(t->completion,
                      HTTPOutcome{std::nullopt, "too many requests in flight"});
      }
      if (stop) {
        for (auto &t : batch)
          finish(std::move(t), HTTPOutcome{std::nullopt, "client shut down"});
        abortActive();
        return;
      }
      for (auto &t : batch)
        start(std::move(t));
      if (!multi) {
        waitForWork();
        continue;
      }

      int running = 0;
      curl_multi_perform(multi.get(), &running);
      int queued = 0;
      while (CURLMsg *msg = curl_multi_info_read(multi.get(), &queued)) {
        if (msg->msg == CURLMSG_DONE)
          done(msg->easy_handle, msg->data.result);
      }
      waitForWork();
    }
  }

  void start(std::unique_ptr<Transfer> t) {
    t->easy.reset(curl_easy_init());
    if (!t->easy) {
      finish(std::move(t), HTTPOutcome{std::nullopt, "cannot create request"});
      return;
    }
    CURL *e = t->easy.get();
    const HTTPRequest &r = t->request;
    t->maxBodyBytes = options.maxBodyBytes;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(
        e, CURLOPT_TIMEOUT_MS,
        limitMillis(r.timeoutSeconds.value_or(options.timeoutSeconds)));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     limitMillis(options.connectTimeoutSeconds));
    curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &openCloexecSocket);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer);
    const std::string userAgent =
        std::string("TWKHelper/").append(build::version);
    curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent.c_str());
    if (!options.caFile.empty()) {
      curl_easy_setopt(e, CURLOPT_CAINFO, options.caFile.c_str());
    } else if (char *dir = nullptr;
               curl_easy_getinfo(e, CURLINFO_CAPATH, &dir) == CURLE_OK &&
               dir != nullptr && *dir != '\0') {
      // The system's certificates are in libcurl's default directory (one
      // hashed file per authority) as well as in its default bundle. Looking
      // up only the authorities a chain names in the directory costs about
      // 13 ms of CPU per request; parsing the whole bundle first (144
      // certificates) cost 60 ms, paid on every request now that each runs
      // in a process of its own. The same authorities are trusted.
      curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    }
    if (options.ignoreEnvironmentProxy)
      curl_easy_setopt(e, CURLOPT_NOPROXY, "*");

    if (r.method == "GET") {
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
      if (r.method == "POST")
        curl_easy_setopt(e, CURLOPT_POST, 1L);
      else
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
      if (r.method == "POST" || !r.body.empty()) {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(r.body.size()));
      }
    }
    for (const auto &[name, value] : r.headers) {
      const std::string line = name + ": " + value;
      curl_slist *grown = curl_slist_append(t->headers.get(), line.c_str());
      if (grown == nullptr) {
        finish(std::move(t), HTTPOutcome{std::nullopt, "out of memory"});
        return;
      }
      (void)t->headers.release();
      t->headers.reset(grown);
    }
    if (t->headers)
      curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers.get());

    if (curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
      finish(std::move(t), HTTPOutcome{std::nullopt, "cannot start request"});
      return;
    }
    active.emplace(e, std::move(t));
  }

  void done(CURL *easy, CURLcode result) {
    auto it = active.find(easy);
    if (it == active.end())
      return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    active.erase(it);
    curl_multi_remove_handle(multi.get(), easy);

    HTTPOutcome outcome;
    if (result == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      outcome.response = HTTPResponse{status, std::move(t->body)};
    } else if (t->tooLarge) {
      outcome.error = "response too large";
    } else {
      outcome.error = t->errorBuffer[0] != '\0' ? t->errorBuffer
                                                : curl_easy_strerror(result);
    }
    finish(std::move(t), std::move(outcome));
  }

  void abortActive() {
    while (!active.empty()) {
      auto it = active.begin();
      std::unique_ptr<Transfer> t = std::move(it->second);
      curl_multi_remove_handle(multi.get(), it->first);
      active.erase(it);
      finish(std::move(t), HTTPOutcome{std::nullopt, "client shut down"});
    }
  }

  // Releases the request's handles and its slot, then runs its completion
  // outside the lock (a completion may send the next request).
  void finish(std::unique_ptr<Transfer> t, HTTPOutcome outcome) {
    HTTPCompletion completion = std::move(t->completion);
    t.reset();
    intake.release();
    runCompletion(completion, std::move(outcome));
  }

  const Options options;
  MultiHandle multi;
  // Worker only.
  std::unordered_map<CURL *, std::unique_ptr<Transfer>> active;
  RequestIntake<std::unique_ptr<Transfer>> intake{options.maxInFlight};

  std::thread worker;
};

CurlHTTPClient::CurlHTTPClient() : CurlHTTPClient(Options{}) {}

CurlHTTPClient::CurlHTTPClient(Options options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

CurlHTTPClient::~CurlHTTPClient() = default;

void CurlHTTPClient::send(HTTPRequest request, HTTPCompletion completion) {
  impl_->send(std::move(request), std::move(completion));
}

std::size_t CurlHTTPClient::inFlight() const { return impl_->inFlight(); }

} // namespace twk
