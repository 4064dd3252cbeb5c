#include "ctl/HelperClient.h"

#include "app/AccessToken.h"
#include "app/HelperAppDelegate.h"

#include <curl/curl.h>

#include <memory>

namespace twk {
namespace {

// Far more than any snapshot or report; a larger answer is not the helper.
constexpr std::size_t kMaxBody = 32u << 20;

struct Body {
  std::string text;
  bool tooLarge = false;
};

std::size_t appendBody(char *data, std::size_t size, std::size_t count,
                       void *user) {
  auto &body = *static_cast<Body *>(user);
  const std::size_t n = size * count;
  if (body.text.size() + n > kMaxBody) {
    body.tooLarge = true;
    return 0;
  }
  body.text.append(data, n);
  return n;
}

struct CurlDeleter {
  void operator()(CURL *c) const { curl_easy_cleanup(c); }
};
struct ListDeleter {
  void operator()(curl_slist *l) const { curl_slist_free_all(l); }
};

} // namespace

HelperClient::HelperClient(const PrivateFiles &files,
                           std::optional<std::filesystem::path> tokenFile,
                           std::uint16_t port)
    : files_(files), tokenFile_(std::move(tokenFile)), port_(port) {}

HelperClient HelperClient::fromEnvironment(const PrivateFiles &files,
                                           const ContainerDirectory &containers,
                                           const GetEnv &getEnv) {
  auto container = containers.locate(TWK_APP_GROUP_IDENTIFIER);
  std::optional<std::filesystem::path> tokenFile;
  if (container)
    tokenFile = *container / kTokenFileName;
  return HelperClient(files, std::move(tokenFile),
                      httpPortFromEnvironment(getEnv));
}

FetchResult HelperClient::get(std::string_view path) const {
  FetchResult result;
  if (!tokenFile_) {
    result.error = FetchError::tokenUnreadable;
    result.message = "cannot locate the helper's container (set HOME or "
                     "TWK_APP_GROUP_CONTAINER)";
    return result;
  }
  const auto token = readToken(files_, *tokenFile_, /*privateMode=*/false);
  if (!token) {
    result.error = FetchError::tokenUnreadable;
    result.message = "cannot read the token in " + tokenFile_->string() +
                     " (has the helper run as this user?)";
    return result;
  }

  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) {
    result.error = FetchError::unexpectedAnswer;
    result.message = "cannot start an HTTP request";
    return result;
  }
  const std::string url =
      "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  const std::string header = "X-TWK-Token: " + *token;
  std::unique_ptr<curl_slist, ListDeleter> headers(
      curl_slist_append(nullptr, header.c_str()));
  Body body;
  CURL *c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // Loopback only: never through a proxy from the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 15000L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(c);
  const std::string where = "127.0.0.1:" + std::to_string(port_);
  if (code == CURLE_COULDNT_CONNECT) {
    result.error = FetchError::notRunning;
    result.message =
        "the helper is not running (nothing listens on " + where + ")";
    return result;
  }
  if (code != CURLE_OK) {
    result.error = FetchError::unexpectedAnswer;
    result.message = body.tooLarge
                         ? where + " answered more than the helper would"
                         : where + " did not answer as the helper would: " +
                               curl_easy_strerror(code);
    return result;
  }
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (status == 403) {
    result.error = FetchError::tokenRefused;
    result.message = "the helper refused the token in " + tokenFile_->string() +
                     " (is another helper on this port?)";
  } else if (status == 404) {
    result.error = FetchError::notFound;
    result.message = "the helper on " + where + " has no route " +
                     std::string(path) + " (an older version?)";
  } else if (status != 200) {
    result.error = FetchError::unexpectedAnswer;
    result.message = where + " answered HTTP " + std::to_string(status) +
                     "; is it the helper?";
  } else {
    result.body = std::move(body.text);
  }
  return result;
}

} // namespace twk
