/*
 * Tests the text form in which fetch requests and outcomes are passed on: encoding and then
 * decoding has to give back the same fields, and text that is not exactly one complete message has
 * to be refused. A message is a run of fields, each written as its length, a colon and that many
 * bytes, so field contents need no escaping.
 */
#include "platform/linux/network/FetchMessages.h"

#include <gtest/gtest.h>

#include <string>

namespace twk {
namespace {

TEST(FetchMessagesTest, RequestsAndOutcomesPassUnchanged) {
  // Only the URL is set, so the defaults of the other fields make the round trip as well.
  FetchRequest plain;
  plain.request.url = "https://example.invalid/json/";
  FetchRequest full;
  full.request.method = "POST";
  full.request.url = "https://127.0.0.1:8443/api/report?x=1";
  // Field text that looks like framing, and bytes that are not text.
  full.request.headers = {{"Content-Type", "text/plain; charset=utf-8"},
                          {"X-Empty", ""},
                          {"X-Frame", "12:not a length"}};
  // The length is given because a plain C string would end at the zero byte, after 5 of the 8
  // bytes.
  full.request.body = std::string("3:abc\0\xff\n", 8);
  // 0.1 has no exact binary form, and the comparison below is exact, so the encoding must keep
  // every digit needed to restore the same double.
  full.request.timeoutSeconds = 0.1;
  full.options.timeoutSeconds = 7.25;
  full.options.connectTimeoutSeconds = 1e-3;
  full.options.maxBodyBytes = 123456789;
  full.options.caFile = "/tmp/dir with space/ca.pem";
  full.options.ignoreEnvironmentProxy = true;
  for (const FetchRequest &f : {plain, full}) {
    SCOPED_TRACE(f.request.url);
    const auto back = decodeFetchRequest(encodeFetchRequest(f));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->request.method, f.request.method);
    EXPECT_EQ(back->request.url, f.request.url);
    EXPECT_EQ(back->request.headers, f.request.headers);
    EXPECT_EQ(back->request.body, f.request.body);
    EXPECT_EQ(back->request.timeoutSeconds, f.request.timeoutSeconds);
    EXPECT_EQ(back->options.timeoutSeconds, f.options.timeoutSeconds);
    EXPECT_EQ(back->options.connectTimeoutSeconds,
              f.options.connectTimeoutSeconds);
    EXPECT_EQ(back->options.maxBodyBytes, f.options.maxBodyBytes);
    EXPECT_EQ(back->options.caFile, f.options.caFile);
    EXPECT_EQ(back->options.ignoreEnvironmentProxy,
              f.options.ignoreEnvironmentProxy);
  }

  const HTTPOutcome answered{HTTPResponse{503, std::string("a\0b", 3)}, ""};
  const HTTPOutcome failed{std::nullopt, "SSL certificate problem: x"};
  for (const HTTPOutcome &o : {answered, failed}) {
    const auto back = decodeFetchOutcome(encodeFetchOutcome(o));
    ASSERT_TRUE(back);
    ASSERT_EQ(back->response.has_value(), o.response.has_value());
    if (o.response) {
      EXPECT_EQ(back->response->status, o.response->status);
      EXPECT_EQ(back->response->body, o.response->body);
    }
    EXPECT_EQ(back->error, o.error);
  }
}

TEST(FetchMessagesTest, AnythingButOneWholeMessageIsRefused) {
  const std::string request = encodeFetchRequest(FetchRequest{});
  const std::string outcome =
      encodeFetchOutcome(HTTPOutcome{HTTPResponse{200, "{}"}, ""});
  for (const std::string &text : {
           // The changed version swaps the first 21 characters, a 3 character length prefix and
           // the 18 character name, and leaves the rest valid. The last text gives a length beyond
           // what 64 bits hold.
           std::string(),
           request.substr(0, request.size() - 1),        // cut short
           request + "0:",                               // a field too many
           "18:twkfetch-request-2" + request.substr(21), // another version
           std::string("99999999999999999999999:x"),
       }) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decodeFetchRequest(text));
  }
  // After the cut and the extended message come texts whose fields are well framed but wrong in
  // content: a status that is not a number, an unknown kind, and an error without its text field.
  for (const std::string &text :
       {outcome.substr(0, outcome.size() - 1), outcome + "x",
        std::string("8:response3:abc2:{}"), std::string("7:unknown0:"),
        std::string("5:error")}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(decodeFetchOutcome(text));
  }
}

} // namespace
} // namespace twk
