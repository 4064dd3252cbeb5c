#include "http/HTTPServer.h"

#include "http/HandlerPool.h"
#include "platform/Log.h"
#include "platform/LoopbackSockets.h"
#include "platform/TaskGuard.h"
#include "platform/UniqueFd.h"
#include "support/Utf8.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <deque>
#include <list>
#include <mutex>
#include <set>
#include <shared_mutex>

namespace twk {
namespace {

// Connections taken off the listener per wake-up, so a flood of them
// cannot keep the I/O thread from the connections already open.
constexpr int kAcceptBatch = 64;

// An io_context whose pending handlers can be destroyed before the object
// itself: they may own connections that own the listener.
struct IoContext : asio::io_context {
  explicit IoContext(std::size_t threads)
      : asio::io_context(static_cast<int>(threads)) {}
  using asio::io_context::shutdown;
};

} // namespace

std::string successResponse(std::string_view body, std::string_view contentType,
                            std::string_view extraHeaders) {
  static constexpr std::string_view head1 = "HTTP/1.1 200 OK\r\nContent-Type: ";
  static constexpr std::string_view head2 =
      "\r\nAccess-Control-Allow-Origin: *\r\n";
  // The body goes out as UTF-8 whatever the handler produced.
  std::string repaired;
  if (!utf8::isValid(body)) {
    repaired = utf8::repair(body);
    body = repaired;
  }
  const std::string length = std::to_string(body.size());
  std::string out;
  out.reserve(head1.size() + contentType.size() + head2.size() +
              extraHeaders.size() + length.size() + 41 + body.size());
  out.append(head1)
      .append(contentType)
      .append(head2)
      .append(extraHeaders)
      .append("Content-Length: ")
      .append(length)
      .append("\r\nConnection: close\r\n\r\n");
  out.append(body);
  return out;
}

std::string streamResponseHead(std::string_view contentType,
                               std::string_view extraHeaders) {
  std::string out = "HTTP/1.1 200 OK\r\nContent-Type: ";
  out.append(contentType)
      .append("\r\nAccess-Control-Allow-Origin: *\r\n")
      .append(extraHeaders)
      .append("Connection: close\r\n\r\n");
  return out;
}

std::string streamLine(std::string_view text) {
  std::string line =
      utf8::isValid(text) ? std::string(text) : utf8::repair(text);
  // A line feed inside would end the line early; between JSON tokens a
  // space means the same.
  std::ranges::replace(line, '\n', ' ');
  std::ranges::replace(line, '\r', ' ');
  line += '\n';
  return line;
}

// The followers of one stream route and the last line published for it.
struct HTTPServer::StreamChannel {
  std::mutex lock;
  // Under lock: none until the first publication.
  std::shared_ptr<const std::string> last;
  std::list<std::weak_ptr<Connection>> followers;
};

// Everything the listener's connections share. Connections and handler
// jobs hold it, so it lives until the last of them is gone.
struct HTTPServer::Listener : std::enable_shared_from_this<Listener> {
  Listener(Log &log, const LoopbackSockets &sockets, Options options,
           RouteTable routes)
      : log(log), sockets(sockets), options(options), routes(std::move(routes)),
        pool(std::make_unique<HandlerPool>(options.maxHandlerThreads,
                                           options.handlerIdleTimeout)) {
    for (const auto &[path, route] : this->routes)
      if (route.stream)
        channels.emplace(&route, std::make_unique<StreamChannel>());
  }

  void waitForConnections();
  void acceptPending();
  void pauseAccepting();
  void handle(asio::ip::tcp::socket socket);
  // With `resumeAccepting`, accepting goes on once the evicted
  // connection's descriptor is free again.
  bool evictLongestWaiting(bool resumeAccepting = false);
  bool anyWaiting();

  Log &log;
  // Used only on the I/O threads, which end before the server does.
  const LoopbackSockets &sockets;
  const Options options;
  const RouteTable routes;
  // One per stream route, made with the listener and never changed.
  std::map<const HTTPRoute *, std::unique_ptr<StreamChannel>> channels;
  // Keeps each publication's lines in order on every follower.
  std::mutex publishLock;
  IoContext io{std::max<std::size_t>(1, options.ioThreads)};
  // The listener's own serial queue: accepting and pausing.
  asio::strand<asio::io_context::executor_type> acceptQueue{io.get_executor()};
  asio::ip::tcp::acceptor acceptor{acceptQueue};
  asio::steady_timer backoff{acceptQueue};
  std::unique_ptr<HandlerPool> pool;
  std::atomic<std::size_t> open{0};
  // Every connection alive, so stopping can close those whose handler is
  // still running.
  std::mutex liveLock;
  std::set<Connection *> live;
  // Connections still waiting for their request, longest-waiting first
  // (under liveLock). Past the connection bound the first one gives its
  // slot to the newcomer, so silent peers cannot lock out the companion.
  std::list<std::weak_ptr<Connection>> waiting;
  std::atomic<std::uint64_t> acceptFailures{0};
  // Accept queue only: closed at the descriptor limit so the newcomer can
  // be taken while the connection that makes room for it closes.
  UniqueFd spare;
  // Set when the server goes away. Handler threads hold it shared while
  // they write; teardown holds it alone.
  std::shared_mutex stopLock;
  bool stopped = false;
};

// One accepted connection: one read, at most one response, then closed.
// Its steps run on its own serial queue (the socket's strand), and all its
// state but the slot and the waiting-list entry is the strand's alone: a
// handler thread hands its text to the strand. A stream route's response
// stays open: the strand writes each published line as it comes, watches
// for the peer's end, and closes a follower that falls behind.
class HTTPServer::Connection : public std::enable_shared_from_this<Connection> {
public:
  Connection(std::shared_ptr<HTTPServer::Listener> server,
             asio::ip::tcp::socket socket)
      : server_(std::move(server)), socket_(std::move(socket)),
        deadline_(socket_.get_executor()) {
    std::lock_guard lock(server_->liveLock);
    server_->live.insert(this);
  }
  ~Connection() {
    close();
    std::lock_guard lock(server_->liveLock);
    server_->live.erase(this);
    if (waitingEntry_)
      server_->waiting.erase(*waitingEntry_);
  }

  void start();
  void close();
  // Takes the connection off the waiting list and gives up its slot
  // (listener's queue, under liveLock); then closeSoon() has its own queue
  // close it.
  void evict();
  void closeSoon(bool resumeAccepting);
  // A published line for a follower: queued on its strand.
  void sendLine(std::shared_ptr<const std::string> line);

private:
  void armDeadline(std::chrono::milliseconds after);
  // Reads until the request is complete, the peer stops sending or the
  // read deadline passes, then answers what came.
  void readRequest(const asio::error_code &waitError);
  void decide(std::string_view request);
  void runHandler(const HTTPServer::Route &route);
  // From a handler thread: runs `step` on the connection's own queue. Once
  // the server has stopped, its I/O threads are gone, and the connection is
  // let go here instead, under the lock, where it cannot race the server's
  // teardown.
  template <class Step>
  static void backOnQueue(std::shared_ptr<Connection> self, Step step);
  void respond(std::string response);
  void finishAsync(std::string response, std::size_t sent);
  // A stream route: the first line from the handler while nothing is
  // published, then following.
  void startStream(const HTTPServer::Route &route);
  // Joins the route's followers (or answers 503 when it has all it takes)
  // and sends the head and the first line: the last one published, else
  // `text`.
  void follow(const HTTPServer::Route &route, std::string text);
  void queueLine(std::shared_ptr<const std::string> line);
  // Sends what the queue holds as far as the socket takes it, then waits
  // for room, within the write deadline.
  void writeQueued();
  // Waits for the follower's end (or bytes it should not send).
  void watchPeer();
  void unfollow();
  // Leaves the waiting list once the request is in; false when the
  // connection was evicted meanwhile.
  bool leaveWaiting();
  void releaseSlot();

  // Declared first so it is destroyed last: the socket and the timer
  // belong to the server's io_context.
  std::shared_ptr<HTTPServer::Listener> server_;
  asio::ip::tcp::socket socket_;
  asio::steady_timer deadline_;
  std::string response_;
  // Strand only: the request's bytes so far.
  RequestBytes request_;
  // Strand only, for a follower: lines not yet written whole, and how much
  // of the first went out.
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queuedSent_ = 0;
  // Strand only (and under the channel's lock): the place among the
  // followers, while following.
  StreamChannel *channel_ = nullptr;
  std::list<std::weak_ptr<Connection>>::iterator followEntry_;
  // Strand only: the deadline applies while reading or writing, not while
  // the handler runs.
  bool reading_ = false;
  bool writing_ = false;
  bool waited_ = false;
  bool readDeadlinePassed_ = false;
  bool closed_ = false;
  // Holds one of the bound's slots until closed or evicted.
  std::atomic<bool> holdsSlot_{true};
  // Under the listener's liveLock: the place on the waiting list, while
  // listed.
  std::optional<std::list<std::weak_ptr<Connection>>::iterator> waitingEntry_;
};

void HTTPServer::Connection::start() {
  server_->log.connection("[TWKHelper] connection received");
  {
    std::lock_guard lock(server_->liveLock);
    waitingEntry_ =
        server_->waiting.insert(server_->waiting.end(), weak_from_this());
  }
  reading_ = true;
  // The request has usually arrived by now: try it before waiting.
  readRequest({});
}

void HTTPServer::Connection::armDeadline(std::chrono::milliseconds after) {
  deadline_.expires_after(after);
  std::weak_ptr<Connection> weak = weak_from_this();
  deadline_.async_wait([weak](const asio::error_code &error) {
    if (error)
      return;
    auto self = weak.lock();
    if (!self)
      return;
    if (self->reading_) {
      // The request is what has come so far: ending the wait for more
      // hands it to readRequest.
      self->readDeadlinePassed_ = true;
      asio::error_code ignored;
      self->socket_.cancel(ignored);
    } else if (self->writing_) {
      // Closing cancels the pending write.
      self->close();
    }
  });
}

void HTTPServer::Connection::readRequest(const asio::error_code &waitError) {
  auto &server = *server_;
  asio::error_code error = waitError;
  // The peer stopped sending, or the deadline ended the wait: the request
  // is what came before.
  bool ended = readDeadlinePassed_;
  while (!error && !ended && !closed_ && !request_.complete()) {
    // Only now, with bytes waiting: a silent connection holds no buffer.
    char buffer[kMaxRequestBytes];
    const std::size_t room = std::min(sizeof buffer, request_.room());
    const std::size_t n = socket_.read_some(asio::buffer(buffer, room), error);
    if (error == asio::error::would_block) {
      // From here on the connection's own queue runs its steps, with the
      // read deadline counting from the first wait.
      if (!waited_) {
        waited_ = true;
        armDeadline(server_->options.readTimeout);
      }
      socket_.async_wait(
          asio::ip::tcp::socket::wait_read,
          [self = shared_from_this()](const asio::error_code &e) {
            self->readRequest(e);
          });
      return;
    }
    if (error == asio::error::eof) {
      error.clear();
      ended = true;
    } else if (!error) {
      request_.take(std::string_view(buffer, n));
    }
  }
  if (error == asio::error::operation_aborted && readDeadlinePassed_)
    error.clear();
  const std::size_t count = request_.received();
  reading_ = false;
  deadline_.cancel();
  const bool kept = leaveWaiting();
  server.log.connection("[TWKHelper] data received: " + std::to_string(count) +
                        " bytes");
  if (!kept || error || closed_) {
    close();
    return;
  }
  decide(request_.request());
}

void HTTPServer::Connection::decide(std::string_view request) {
  const RequestDecision decision = decideRequest(request, server_->routes);
  switch (decision.outcome) {
  case RequestOutcome::close:
    close();
    return;
  case RequestOutcome::notFound:
    respond(std::string(kNotFoundResponse));
    return;
  case RequestOutcome::forbidden:
    respond(std::string(kForbiddenResponse));
    return;
  case RequestOutcome::serve:
    runHandler(*decision.route);
    return;
  }
}

void HTTPServer::Connection::runHandler(const HTTPServer::Route &route) {
  if (route.stream) {
    startStream(route);
    return;
  }
  if (!route.mayBlock) {
    // Answered here, on the connection's own queue, like a 403 or a 404.
    std::string response;
    if (runContained(&server_->log, "[TWKHelper] handler", [&] {
          response =
              successResponse(route.handler ? route.handler() : std::string(),
                              route.contentType, route.extraHeaders);
        }))
      respond(std::move(response));
    else
      close();
    return;
  }
  // The route table is never changed once the server runs, so the route
  // outlives every connection (they hold the listener that owns it).
  server_->pool->post([self = shared_from_this(), &route]() mutable {
    // A handler that throws costs its own connection only: closed without
    // a response, with one log line.
    std::string response;
    if (!runContained(&self->server_->log, "[TWKHelper] handler", [&] {
          response =
              successResponse(route.handler ? route.handler() : std::string(),
                              route.contentType, route.extraHeaders);
        })) {
      backOnQueue(std::move(self), [](Connection &c) { c.close(); });
      return;
    }
    backOnQueue(std::move(self),
                [response = std::move(response)](Connection &c) mutable {
                  c.respond(std::move(response));
                });
  });
}

template <class Step>
void HTTPServer::Connection::backOnQueue(std::shared_ptr<Connection> self,
                                         Step step) {
  // Declared before the lock, so the listener (and its lock) outlives the
  // lock's release.
  const auto server = self->server_;
  std::shared_lock lock(server->stopLock);
  if (server->stopped) {
    self.reset();
    return;
  }
  auto queue = self->socket_.get_executor();
  asio::post(queue, [self = std::move(self), step = std::move(step)]() mutable {
    step(*self);
  });
}

void HTTPServer::Connection::startStream(const HTTPServer::Route &route) {
  StreamChannel &channel = *server_->channels.at(&route);
  bool published = false;
  {
    std::lock_guard lock(channel.lock);
    published = channel.last != nullptr;
  }
  if (published) {
    follow(route, {});
    return;
  }
  auto handlerText = [&route](std::string &text) {
    text = route.handler ? route.handler() : std::string();
  };
  if (!route.mayBlock) {
    std::string text;
    if (runContained(&server_->log, "[TWKHelper] handler",
                     [&] { handlerText(text); }))
      follow(route, std::move(text));
    else
      close();
    return;
  }
  server_->pool->post([self = shared_from_this(), &route,
                       handlerText]() mutable {
    std::string text;
    const bool ok = runContained(&self->server_->log, "[TWKHelper] handler",
                                 [&] { handlerText(text); });
    backOnQueue(std::move(self),
                [&route, ok, text = std::move(text)](Connection &c) mutable {
                  if (ok)
                    c.follow(route, std::move(text));
                  else
                    c.close();
                });
  });
}

void HTTPServer::Connection::follow(const HTTPServer::Route &route,
                                    std::string text) {
  if (closed_)
    return;
  StreamChannel &channel = *server_->channels.at(&route);
  std::shared_ptr<const std::string> first;
  {
    // Under the lock that publications take: every line published after
    // the first one chosen here reaches this follower, none before it.
    std::lock_guard lock(channel.lock);
    if (channel.followers.size() < server_->options.maxStreamFollowers) {
      first = channel.last
                  ? channel.last
                  : std::make_shared<const std::string>(streamLine(text));
      followEntry_ =
          channel.followers.insert(channel.followers.end(), weak_from_this());
      channel_ = &channel;
    }
  }
  if (!first) {
    respond(std::string(kStreamsBusyResponse));
    return;
  }
  queue_.push_back(std::make_shared<const std::string>(
      streamResponseHead(route.contentType, route.extraHeaders)));
  queue_.push_back(std::move(first));
  writeQueued();
  if (!closed_)
    watchPeer();
}

void HTTPServer::Connection::sendLine(std::shared_ptr<const std::string> line) {
  auto queue = socket_.get_executor();
  asio::post(queue,
             [self = shared_from_this(), line = std::move(line)]() mutable {
               self->queueLine(std::move(line));
             });
}

void HTTPServer::Connection::queueLine(
    std::shared_ptr<const std::string> line) {
  if (closed_)
    return;
  // Fallen behind: the lines would only pile up.
  if (queue_.size() >= server_->options.streamQueueLines) {
    close();
    return;
  }
  queue_.push_back(std::move(line));
  if (!writing_)
    writeQueued();
}

void HTTPServer::Connection::writeQueued() {
  while (!queue_.empty() && !closed_) {
    std::array<asio::const_buffer, 8> buffers{};
    std::size_t n = 0;
    for (const auto &line : queue_) {
      if (n == buffers.size())
        break;
      buffers[n] = asio::buffer(*line) + (n == 0 ? queuedSent_ : 0);
      ++n;
    }
    asio::error_code error;
    std::size_t sent = socket_.send(buffers, 0, error);
    if (error == asio::error::would_block) {
      // The peer reads slower than lines come: wait for room, within the
      // write deadline.
      writing_ = true;
      armDeadline(server_->options.writeTimeout);
      socket_.async_wait(
          asio::ip::tcp::socket::wait_write,
          [self = shared_from_this()](const asio::error_code &e) {
            self->writing_ = false;
            self->deadline_.cancel();
            if (e)
              self->close();
            else
              self->writeQueued();
          });
      return;
    }
    if (error) {
      close();
      return;
    }
    sent += queuedSent_;
    while (!queue_.empty() && sent >= queue_.front()->size()) {
      sent -= queue_.front()->size();
      queue_.pop_front();
    }
    queuedSent_ = sent;
  }
}

void HTTPServer::Connection::watchPeer() {
  socket_.async_wait(asio::ip::tcp::socket::wait_read,
                     [self = shared_from_this()](const asio::error_code &e) {
                       if (e || self->closed_)
                         return;
                       // A follower sends nothing after its request: what it
                       // sends anyway is dropped; its end, or an error, ends
                       // the stream.
                       char buffer[512];
                       for (;;) {
                         asio::error_code error;
                         self->socket_.read_some(asio::buffer(buffer), error);
                         if (error == asio::error::would_block) {
                           self->watchPeer();
                           return;
                         }
                         if (error) {
                           self->close();
                           return;
                         }
                       }
                     });
}

void HTTPServer::Connection::unfollow() {
  if (!channel_)
    return;
  std::lock_guard lock(channel_->lock);
  channel_->followers.erase(followEntry_);
  channel_ = nullptr;
}

void HTTPServer::Connection::respond(std::string response) {
  // As much as the socket takes now, without waiting. Asio sends with
  // MSG_NOSIGNAL: a peer that went away gives an error, not SIGPIPE.
  asio::error_code error;
  const std::size_t sent = socket_.send(asio::buffer(response), 0, error);
  if (error == asio::error::would_block) {
    error.clear();
  } else if (!error && sent == response.size()) {
    // The whole response went out: close the sending side, then the
    // connection.
    socket_.shutdown(asio::ip::tcp::socket::shutdown_send, error);
    close();
    return;
  }
  if (error) {
    close();
    return;
  }
  // The rest goes out as the peer reads.
  finishAsync(std::move(response), sent);
}

void HTTPServer::Connection::finishAsync(std::string response,
                                         std::size_t sent) {
  if (closed_)
    return;
  response_ = std::move(response);
  writing_ = true;
  armDeadline(server_->options.writeTimeout);
  asio::async_write(
      socket_, asio::buffer(response_) + sent,
      [self = shared_from_this()](const asio::error_code &, std::size_t) {
        self->writing_ = false;
        self->deadline_.cancel();
        asio::error_code ignored;
        self->socket_.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        self->close();
      });
}

bool HTTPServer::Connection::leaveWaiting() {
  std::lock_guard lock(server_->liveLock);
  if (!waitingEntry_)
    return false;
  server_->waiting.erase(*waitingEntry_);
  waitingEntry_.reset();
  return true;
}

void HTTPServer::Connection::evict() {
  server_->waiting.erase(*waitingEntry_);
  waitingEntry_.reset();
  releaseSlot();
}

void HTTPServer::Connection::closeSoon(bool resumeAccepting) {
  auto queue = socket_.get_executor();
  asio::post(queue, [self = shared_from_this(), resumeAccepting] {
    self->close();
    if (resumeAccepting)
      asio::post(self->server_->acceptQueue,
                 [weak = std::weak_ptr<Listener>(self->server_)] {
                   if (auto server = weak.lock())
                     server->acceptPending();
                 });
  });
}

void HTTPServer::Connection::releaseSlot() {
  if (holdsSlot_.exchange(false))
    --server_->open;
}

void HTTPServer::Connection::close() {
  if (closed_)
    return;
  closed_ = true;
  unfollow();
  queue_.clear();
  asio::error_code ignored;
  socket_.close(ignored);
  releaseSlot();
}

void HTTPServer::Listener::waitForConnections() {
  std::weak_ptr<Listener> weak = weak_from_this();
  acceptor.async_wait(asio::ip::tcp::acceptor::wait_read,
                      [weak](const asio::error_code &error) {
                        auto self = weak.lock();
                        if (!self || error == asio::error::operation_aborted)
                          return;
                        if (error)
                          self->pauseAccepting();
                        else
                          self->acceptPending();
                      });
}

void HTTPServer::Listener::acceptPending() {
  // Made again once the descriptor it gave up is back.
  if (!spare)
    spare = sockets.spareDescriptor();
  for (int i = 0; i < kAcceptBatch; ++i) {
    // Each connection gets a serial queue of its own.
    asio::ip::tcp::socket socket(asio::make_strand(io));
    auto error = sockets.accept(acceptor, socket);
    // At the descriptor limit the connection that has waited longest for
    // its request makes room, as it does past the connection bound: silent
    // peers must not shut the companion out, however low the limit. The
    // limit fails accept even with nothing pending; the spare descriptor
    // tells, and takes the newcomer while the evicted connection closes.
    if (error == asio::error::no_descriptors && spare && anyWaiting()) {
      spare.reset();
      error = sockets.accept(acceptor, socket);
      if (!error && evictLongestWaiting(/*resumeAccepting=*/true)) {
        // Accepting goes on once the evicted connection has closed and
        // the spare can be made again.
        handle(std::move(socket));
        return;
      }
      spare = sockets.spareDescriptor();
    }
    if (!error) {
      handle(std::move(socket));
      continue;
    }
    if (error == asio::error::would_block)
      break;
    // The peer gave up before it was taken: try the next one.
    if (error == asio::error::connection_aborted || error.value() == EPROTO ||
        error.value() == EPERM)
      continue;
    // No spare: another thread took the descriptor it would have had. The
    // longest-waiting connection gives one back, and accepting goes on
    // once it has.
    if (error == asio::error::no_descriptors && !spare &&
        evictLongestWaiting(/*resumeAccepting=*/true))
      return;
    // Out of descriptors or memory, or anything else: retrying at once
    // would only spin while the cause lasts.
    ++acceptFailures;
    pauseAccepting();
    return;
  }
  waitForConnections();
}

bool HTTPServer::Listener::anyWaiting() {
  std::lock_guard lock(liveLock);
  return std::ranges::any_of(
      waiting, [](const auto &entry) { return !entry.expired(); });
}

void HTTPServer::Listener::pauseAccepting() {
  backoff.expires_after(options.acceptBackoff);
  std::weak_ptr<Listener> weak = weak_from_this();
  backoff.async_wait([weak](const asio::error_code &error) {
    if (error)
      return;
    if (auto self = weak.lock())
      self->waitForConnections();
  });
}

bool HTTPServer::Listener::evictLongestWaiting(bool resumeAccepting) {
  // Held past the lock: the last reference must never go while liveLock is
  // held, since the connection's destructor takes it.
  std::shared_ptr<Connection> oldest;
  {
    std::lock_guard lock(liveLock);
    // A connection being destroyed has already let its slot go; its
    // destructor takes its entry off the list.
    for (const auto &entry : waiting)
      if ((oldest = entry.lock())) {
        oldest->evict();
        break;
      }
  }
  if (!oldest)
    return false;
  oldest->closeSoon(resumeAccepting);
  return true;
}

void HTTPServer::Listener::handle(asio::ip::tcp::socket socket) {
  // Past the bound the connection that has waited longest for its request
  // makes room; only when every slot has a request in hand is the new
  // connection turned away.
  if (open.load() >= options.maxConnections && !evictLongestWaiting()) {
    asio::error_code ignored;
    socket.close(ignored);
    return;
  }
  ++open;
  // Started here: nothing else knows the connection until it waits.
  std::make_shared<Connection>(shared_from_this(), std::move(socket))->start();
}

HTTPServer::HTTPServer(Log &log, const LoopbackSockets &sockets,
                       std::uint16_t port)
    : HTTPServer(log, sockets, port, Options{}) {}

HTTPServer::HTTPServer(Log &log, const LoopbackSockets &sockets,
                       std::uint16_t port, Options options)
    : log_(log), sockets_(sockets), port_(port), options_(options) {}

HTTPServer::~HTTPServer() {
  if (!listener_)
    return;
  {
    // Handler threads that finish meanwhile wait for this lock and then
    // close their connections themselves.
    std::unique_lock lock(listener_->stopLock);
    listener_->stopped = true;
    listener_->io.stop();
    for (auto &thread : ioThreads_)
      thread.join();
    // Destroys the pending handlers and with them the connections they
    // own. What is left belongs to handlers, queued or running: close it
    // under their feet (they no longer touch their connection), so their
    // peers learn at once.
    listener_->io.shutdown();
    std::lock_guard liveLock(listener_->liveLock);
    for (Connection *connection : listener_->live)
      connection->close();
  }
  // Then the queued handler jobs go unrun, and the running ones are waited
  // for: they take the lock above, find the server stopped and drop their
  // connections.
  listener_->pool.reset();
  listener_.reset();
}

void HTTPServer::start() {
  if (listener_)
    return;
  auto listener = std::make_shared<Listener>(log_, sockets_, options_, routes);
  if (const auto error = sockets_.listen(listener->acceptor, port_)) {
    log_.out("[TWKHelper] listener failed: " + error.message());
    return;
  }
  listener_ = std::move(listener);
  listener_->spare = sockets_.spareDescriptor();
  listener_->waitForConnections();
  for (std::size_t i = 0; i < std::max<std::size_t>(1, options_.ioThreads); ++i)
    ioThreads_.emplace_back([listener = listener_.get()] {
      // A step that throws loses its connection (its handler owned it);
      // the thread goes on serving the others.
      for (;;) {
        if (runContained(&listener->log, "[TWKHelper] I/O thread step",
                         [&] { listener->io.run(); }))
          return;
      }
    });
}

std::optional<std::uint16_t> HTTPServer::listeningPort() const {
  if (!listener_)
    return std::nullopt;
  asio::error_code error;
  const auto endpoint = listener_->acceptor.local_endpoint(error);
  if (error)
    return std::nullopt;
  return endpoint.port();
}

std::size_t HTTPServer::openConnections() const {
  return listener_ ? listener_->open.load() : 0;
}

std::uint64_t HTTPServer::acceptFailures() const {
  return listener_ ? listener_->acceptFailures.load() : 0;
}

std::size_t HTTPServer::handlerThreads() const {
  return listener_ && listener_->pool ? listener_->pool->threadCount() : 0;
}

void HTTPServer::publish(std::string_view path, std::string_view text) {
  if (!listener_)
    return;
  const auto route = listener_->routes.find(std::string(path));
  if (route == listener_->routes.end() || !route->second.stream)
    return;
  StreamChannel &channel = *listener_->channels.at(&route->second);
  // One line for every follower.
  auto line = std::make_shared<const std::string>(streamLine(text));
  std::lock_guard order(listener_->publishLock);
  std::vector<std::shared_ptr<Connection>> followers;
  {
    std::lock_guard lock(channel.lock);
    channel.last = line;
    followers.reserve(channel.followers.size());
    for (const auto &entry : channel.followers)
      if (auto follower = entry.lock())
        followers.push_back(std::move(follower));
  }
  // Outside the channel's lock: the last reference to a follower may go
  // here, and its closing takes that lock.
  for (const auto &follower : followers)
    follower->sendLine(line);
}

std::size_t HTTPServer::streamFollowers(std::string_view path) const {
  if (!listener_)
    return 0;
  const auto route = listener_->routes.find(std::string(path));
  if (route == listener_->routes.end() || !route->second.stream)
    return 0;
  StreamChannel &channel = *listener_->channels.at(&route->second);
  std::lock_guard lock(channel.lock);
  return static_cast<std::size_t>(std::ranges::count_if(
      channel.followers, [](const auto &entry) { return !entry.expired(); }));
}

} // namespace twk
