/*
 * Runs ProcessHTTPClient against a local HTTPS server, with either the real fetch program or a
 * shell script in its place. The scripts read the request from standard input and print a
 * length-prefixed answer, which lets a test choose exactly how the request process behaves.
 * Results arrive through completion callbacks gathered by a recorder, so each test sends, waits
 * for a number of completions and then looks at the entries. Together the tests cover results,
 * errors, inherited descriptors, reaping, deadlines, the in-flight limit and shutdown.
 */
#include "platform/linux/network/ProcessHTTPClient.h"

#include "testkit/HTTPSFixture.h"
#include "testkit/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace twk {
namespace {

using namespace std::chrono_literals;
using testing::LocalHTTPSServer;

// A configured path comes back unchanged, while an empty one starts the search. Both sides of the
// second check are made canonical so that symlinks or dot segments in the found path do not
// matter.
TEST(FetchBinaryPathTest, ConfiguredElseFoundNearTheExecutable) {
  EXPECT_EQ(fetchBinaryPath("/opt/fetch"), "/opt/fetch");
  // This test binary sits one directory below the build tree's twkfetch.
  EXPECT_EQ(std::filesystem::canonical(fetchBinaryPath("")),
            std::filesystem::canonical(TWK_FETCH_BINARY));
}

// Adds to the HTTPS server fixture what a request process needs: options that accept the server's
// certificate, and a directory in which scripts can be written and made executable.
struct ProcessFixture : testing::HTTPSFixture {
  // Options for a request that should succeed. The server's own certificate file serves as the CA
  // file, and the environment's proxy is ignored so that a proxy set on the machine cannot divert
  // requests meant for the local server.
  ProcessHTTPClient::Options trusting() const {
    ProcessHTTPClient::Options o;
    o.transfer.caFile = server.certificateFile().string();
    o.transfer.ignoreEnvironmentProxy = true;
    o.fetchBinary = TWK_FETCH_BINARY;
    return o;
  }
  // A stand-in request program: a shell script.
  std::string program(const std::string &name,
                      const std::string &script) const {
    const auto path = dir.write(name, "#!/bin/sh\n" + script + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  }

  testing::TempDir dir;
};

TEST_F(ProcessFixture, RequestsRunInTheirOwnProcess) {
  ProcessHTTPClient client(trusting());
  server.setHandler([](const std::string &) {
    // The explicit length of 10 keeps the NUL inside the body. Without it the string would end
    // after "body", and the test could not show that binary bodies survive the trip between
    // processes.
    return LocalHTTPSServer::Reply{201, std::string("body\0bytes", 10), false};
  });
  HTTPRequest r = get("/api/diagnostics");
  r.method = "POST";
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"X-Trace", "7"}};
  r.body = "report line 1\nreport line 2\n";
  client.send(r, done.completion());
  client.send(get(), done.completion());
  ASSERT_TRUE(done.waitFor(2, testing::kHTTPSWait));
  for (const auto &e : done.entries()) {
    ASSERT_TRUE(e.outcome.response) << e.outcome.error;
    EXPECT_EQ(e.outcome.response->status, 201);
    EXPECT_EQ(e.outcome.response->body, std::string("body\0bytes", 10));
    // Completions must come from a thread other than the one that called send.
    EXPECT_NE(e.thread, std::this_thread::get_id());
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both requests run at the same time, so their arrival order is not fixed. The POST has more
  // headers and a body, so sorting by length puts it first.
  std::sort(requests.begin(), requests.end(),
            [](const auto &a, const auto &b) { return a.size() > b.size(); });
  const std::string &post = requests[0];
  EXPECT_EQ(post.rfind("POST /api/diagnostics HTTP/1.1\r\n", 0), 0u) << post;
  EXPECT_NE(post.find("\r\nX-Trace: 7\r\n"), std::string::npos);
  EXPECT_TRUE(post.ends_with("\r\n\r\n" + r.body)) << post;
  EXPECT_EQ(requests[1].rfind("GET / HTTP/1.1\r\n", 0), 0u) << requests[1];
  EXPECT_EQ(client.inFlight(), 0u);
  // No libcurl in this process's client: the request process held the
  // connection, and it is gone.
  EXPECT_TRUE(serverIdle());
}

// The outcomes a caller sees are those of the in-process client.
TEST_F(ProcessFixture, FailuresReadAsTheInProcessClientsDo) {
  server.setHandler([](const std::string &) {
    return LocalHTTPSServer::Reply{200, std::string(4096, 'x'), false};
  });
  // No CA file is set here, so the server's certificate is checked against the system's trust and
  // the request fails. The other options trust the server but cap the body at 16 bytes, which the
  // 4096-byte reply exceeds.
  ProcessHTTPClient::Options systemTrust;
  systemTrust.transfer.ignoreEnvironmentProxy = true;
  systemTrust.fetchBinary = TWK_FETCH_BINARY;
  ProcessHTTPClient::Options small = trusting();
  small.transfer.maxBodyBytes = 16;
  for (const auto &o : {systemTrust, small}) {
    testing::CompletionRecorder direct, viaProcess;
    CurlHTTPClient curl(o.transfer);
    ProcessHTTPClient client(o);
    curl.send(get(), direct.completion());
    client.send(get(), viaProcess.completion());
    ASSERT_TRUE(direct.waitFor(1, testing::kHTTPSWait));
    ASSERT_TRUE(viaProcess.waitFor(1, testing::kHTTPSWait));
    const auto expected = direct.entries()[0].outcome;
    const auto got = viaProcess.entries()[0].outcome;
    EXPECT_FALSE(got.response);
    EXPECT_FALSE(got.error.empty());
    // The direct client's text is the reference, so the test holds whatever wording the library
    // uses, as long as both clients agree.
    EXPECT_EQ(got.error, expected.error);
  }
}

// Each way a request program can go wrong must give one completion with an error text and no
// response, and must free its in-flight slot. The first three cases have a 60-second limit, so
// their errors come from the failure itself and not from the deadline.
TEST_F(ProcessFixture, RequestProgramsThatFailGiveAnError) {
  const struct {
    const char *name;
    std::string binary;
    double timeout;
    const char *error;
  } kCases[] = {
      {"missing", (dir.path() / "absent").string(), 60, "cannot start request"},
      {"ends without an answer", program("exits", "exit 3"), 60,
       "request process failed"},
      {"answers garbage", program("junk", "cat >/dev/null; echo junk"), 60,
       "request process failed"},
      // Stopped once well past its own time limit (plus the grace).
      {"never answers", program("sleeps", "exec sleep 60"), 0.01,
       "request timed out"},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(c.name);
    testing::CompletionRecorder recorder;
    ProcessHTTPClient::Options o = trusting();
    o.fetchBinary = c.binary;
    o.transfer.timeoutSeconds = c.timeout;
    // With a limit of 0.01 s, 10 ms of grace keeps the last case short although its script would
    // sleep for a minute.
    o.grace = 10ms;
    ProcessHTTPClient client(o);
    client.send(get(), recorder.completion());
    ASSERT_TRUE(recorder.waitFor(1, testing::kHTTPSWait));
    EXPECT_FALSE(recorder.entries()[0].outcome.response);
    EXPECT_EQ(recorder.entries()[0].outcome.error, c.error);
    EXPECT_EQ(client.inFlight(), 0u);
  }
}

// Places descriptors at the fixed numbers 57 and 58 so that the script knows which ones to probe.
// A descriptor made by dup2 does not have close-on-exec set, so it would pass through exec unless
// the client closes it.
TEST_F(ProcessFixture, RequestProcessInheritsOnlyDescriptorsZeroToTwo) {
  // What the helper may hold without close-on-exec: a descriptor its
  // launcher left open, and a pipe a library made.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  ASSERT_EQ(::dup2(leaked, 57), 57);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ASSERT_EQ(::dup2(pipeFds[1], 58), 58);
  ProcessHTTPClient::Options o = trusting();
  // It answers with the descriptors it found open, as an error text.
  o.fetchBinary =
      program("fds", "cat >/dev/null\n"
                     "open=''\n"
                     "for fd in 0 1 2 57 58; do\n"
                     "  if [ -e /dev/fd/$fd ]; then open=\"$open$fd \"; fi\n"
                     "done\n"
                     "printf '5:error%d:%s' ${#open} \"$open\"\n");
  ProcessHTTPClient client(o);
  client.send(get(), done.completion());
  const bool answered = done.waitFor(1, testing::kHTTPSWait);
  // The descriptors are closed before the assertion, because a failed ASSERT returns from the test
  // and would leave them open for later tests.
  for (int fd : {57, 58, leaked, pipeFds[0], pipeFds[1]})
    ::close(fd);
  ASSERT_TRUE(answered);
  EXPECT_EQ(done.entries()[0].outcome.error, "0 1 2 ");
}

// Tells whether a process has ended, counting a zombie as ended. An unreadable stat file means the
// pid no longer exists.
bool gone(pid_t pid) {
  // Killed and reparented, it may linger as a zombie of another parent.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  // The process name stands in parentheses and may itself contain spaces or a closing parenthesis,
  // so the search runs from the end. The state letter follows after one space: in "42 (sleep) Z 1"
  // it is two characters past the parenthesis.
  const auto close = text.rfind(')');
  return !stat || close == std::string::npos || text[close + 2] == 'Z';
}

// For a pid that was a child of this process, ECHILD means that somebody has already waited for
// it. A child still running would give 0, and an unreaped zombie would give its pid, which this
// call would then collect.
bool wasReaped(pid_t pid) {
  errno = 0;
  return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
}

// The background sleep inherits the script's open descriptors, so end-of-file does not arrive when
// the script exits. The client has to notice the exit itself, or it would wait until the sleep
// ends or the deadline passes.
TEST_F(ProcessFixture, RequestProcessIsReapedWhenItExitsWhateverItsChildHolds) {
  ProcessHTTPClient::Options o = trusting();
  // It leaves a child holding the socket, answers with both pids, and exits.
  o.fetchBinary =
      program("forks", "cat >/dev/null\n"
                       "sleep 60 &\n"
                       "body=\"$$ $!\"\n"
                       "printf '8:response3:200%d:%s' ${#body} \"$body\"\n");
  o.transfer.timeoutSeconds = 60;
  ProcessHTTPClient client(o);
  const auto start = std::chrono::steady_clock::now();
  client.send(get(), done.completion());
  ASSERT_TRUE(done.waitFor(1, testing::kHTTPSWait))
      << "answered when it exited, not at its deadline";
  // Both the sleep and the time limit are 60 seconds, so finishing within 20 shows that neither
  // was waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  const auto outcome = done.entries()[0].outcome;
  ASSERT_TRUE(outcome.response) << outcome.error;
  EXPECT_EQ(outcome.response->status, 200);
  pid_t child = 0, grandchild = 0;
  std::istringstream(outcome.response->body) >> child >> grandchild;
  ASSERT_GT(child, 0);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(wasReaped(child)) << "no zombie waits for the deadline";
  EXPECT_EQ(client.inFlight(), 0u);
  ::kill(grandchild, SIGKILL);
}

// The script starts a background sleep, notes its pid in a file and then becomes a sleep itself.
// Stopping just the direct child would leave the background one running, so the client has to stop
// the whole process group.
TEST_F(ProcessFixture, RequestProcessPastItsDeadlineIsStoppedWithItsGroup) {
  const auto pidFile = dir.path() / "grandchild";
  ProcessHTTPClient::Options o = trusting();
  o.fetchBinary = program("hangs", "cat >/dev/null\n"
                                   "sleep 60 &\n"
                                   "echo $! >'" +
                                       pidFile.string() +
                                       "'\n"
                                       "exec sleep 60\n");
  o.transfer.timeoutSeconds = 0.01; // stopped once past the grace
  o.grace = 10ms;
  ProcessHTTPClient client(o);
  client.send(get(), done.completion());
  ASSERT_TRUE(done.waitFor(1, testing::kHTTPSWait));
  EXPECT_EQ(done.entries()[0].outcome.error, "request timed out");
  pid_t grandchild = 0;
  std::ifstream(pidFile) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // The signal and the clean-up by the new parent take effect on their own time, so the check
  // polls for up to 10 seconds. If the process still lives after that, the test kills it so that
  // it does not outlast the run.
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!gone(grandchild) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(gone(grandchild)) << "what it started is stopped with it";
  if (!gone(grandchild))
    ::kill(grandchild, SIGKILL);
}

// A server that never answers: at most maxInFlight run at once, the rest
// are refused at once; shutting down completes the running ones, stops
// their processes and closes their connections.
TEST_F(ProcessFixture, BoundedInFlightAndShutdownStopsWhatRuns) {
  server.setHandler([](const std::string &) {
    return LocalHTTPSServer::Reply{200, "", true};
  });
  ProcessHTTPClient::Options o = trusting();
  o.transfer.maxInFlight = 2;
  auto client = std::make_unique<ProcessHTTPClient>(o);
  for (int i = 0; i < 3; ++i)
    client->send(get(), done.completion());
  // The two accepted requests hang, so the first completion can only be the refusal of the third.
  ASSERT_TRUE(done.waitFor(1, testing::kHTTPSWait));
  EXPECT_EQ(done.entries()[0].outcome.error, "too many requests in flight");
  // Both running requests must have reached the server before the client goes away, otherwise the
  // shutdown would not be tested on open connections.
  const auto until = std::chrono::steady_clock::now() + testing::kHTTPSWait;
  while (server.requests().size() < 2 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(client->inFlight(), 2u);
  // Destroying the client has to deliver the two outstanding completions before it returns, as the
  // entries are read right afterwards without waiting.
  client.reset();
  const auto entries = done.entries();
  ASSERT_EQ(entries.size(), 3u) << "completed before the client was gone";
  EXPECT_EQ(entries[1].outcome.error, "client shut down");
  EXPECT_EQ(entries[2].outcome.error, "client shut down");
  EXPECT_TRUE(serverIdle());
}

} // namespace
} // namespace twk
