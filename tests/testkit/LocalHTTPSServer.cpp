/*
 * Serves HTTPS on a loopback port from a background thread, with a certificate made afresh for
 * each server. A connection goes through handshake, head, body and answer, each step started by
 * the completion of the one before, and closes after one reply. The test's thread shares the
 * handler and the request list with that thread under a mutex, and the connection counts as
 * atomics. The certificate is also written to a file, so that a client can be told to trust it.
 */
#include "testkit/LocalHTTPSServer.h"

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/read_until.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <charconv>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace twk::testing {

namespace {

struct PemPair {
  std::string certificate;
  std::string privateKey;
};

std::string bioText(BIO *bio) {
  // The data belongs to the BIO, so it is copied into the string before the BIO is freed.
  char *data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(n));
}

void addExtension(X509 *cert, int nid, const char *value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Subject and issuer are the same certificate because it signs itself; the key identifier is
  // computed from this subject.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr)
    throw std::runtime_error("certificate extension");
  // The certificate takes a copy, so the extension is still ours to free; -1 appends it at the
  // end.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A P-256 key and a self-signed certificate for 127.0.0.1, valid from an
// hour ago for a day.
PemPair makeSelfSignedCertificate() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"),
                                                          &EVP_PKEY_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
  if (!key || !cert)
    throw std::runtime_error("key or certificate");
  // Versions count from zero: 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME *name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(
      name, "CN", MBSTRING_ASC,
      reinterpret_cast<const unsigned char *>("127.0.0.1"), -1, -1, 0);
  // The name is owned by the certificate and must not be freed here. Using it as issuer too is
  // what makes the certificate self-issued.
  X509_set_issuer_name(cert.get(), name);
  addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(cert.get(), NID_key_usage,
               "critical,digitalSignature,keyCertSign");
  // Clients check an address in a URL against this entry, so it has to match the host that url()
  // gives.
  addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1");
  addExtension(cert.get(), NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the fields and extensions set above.
  if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
    throw std::runtime_error("signing");

  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(BIO_new(BIO_s_mem()),
                                                    &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(BIO_new(BIO_s_mem()),
                                                   &BIO_free);
  PEM_write_bio_X509(certBio.get(), cert.get());
  PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0,
                           nullptr, nullptr);
  return PemPair{bioText(certBio.get()), bioText(keyBio.get())};
}

std::string statusLine(long status) {
  const char *reason = status == 200   ? "OK"
                       : status == 404 ? "Not Found"
                       : status == 500 ? "Internal Server Error"
                                       : "Status";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
}

// The Content-Length of a request head; 0 when there is none.
std::size_t contentLength(std::string_view head) {
  // Header names ignore case, so the search runs on a lower-case copy; the leading line break in
  // the pattern keeps it from matching inside another header's name.
  std::string lower(head);
  for (char &c : lower) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  const auto at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos)
    return 0;
  // The pattern is 17 characters long: 2 for the line break, 14 for the name and 1 for the colon.
  // Parsing stops at the first non-digit, and n stays 0 if there is none to read.
  std::size_t i = at + 17;
  while (i < lower.size() && lower[i] == ' ')
    ++i;
  std::size_t n = 0;
  std::from_chars(lower.data() + i, lower.data() + lower.size(), n);
  return n;
}

} // namespace

using asio::ip::tcp;
using SslStream = asio::ssl::stream<tcp::socket>;

struct LocalHTTPSServer::Impl {
  // Pending handlers hold a shared pointer to their connection. When the last one is gone the
  // connection is destroyed, which closes the socket and lowers the open count.
  struct Connection : std::enable_shared_from_this<Connection> {
    Connection(Impl &server, tcp::socket socket)
        : server(server), stream(std::move(socket), server.tls) {
      ++server.open;
    }
    ~Connection() { --server.open; }

    void begin() {
      auto self = shared_from_this();
      stream.async_handshake(asio::ssl::stream_base::server,
                             [self](const asio::error_code &ec) {
                               if (!ec)
                                 self->readHead();
                             });
    }

    void readHead() {
      auto self = shared_from_this();
      asio::async_read_until(
          stream, asio::dynamic_buffer(request), "\r\n\r\n",
          [self](const asio::error_code &ec, std::size_t headBytes) {
            if (ec)
              return;
            // The read may already have taken in part of the body. With a head of 80 bytes and a
            // length of 12, want is 92; if 85 bytes are there, readBody() asks for 7 more.
            const std::size_t want =
                headBytes +
                contentLength(
                    std::string_view(self->request).substr(0, headBytes));
            self->readBody(want);
          });
    }

    void readBody(std::size_t want) {
      if (request.size() >= want) {
        answer();
        return;
      }
      auto self = shared_from_this();
      asio::async_read(stream, asio::dynamic_buffer(request),
                       asio::transfer_exactly(want - request.size()),
                       [self, want](const asio::error_code &ec, std::size_t) {
                         if (!ec)
                           self->readBody(want);
                       });
    }

    void answer() {
      // The handler runs on the server's only I/O thread, so while it blocks no other connection
      // moves on.
      Reply reply = server.handle(request);
      if (reply.hold) {
        // Never answers; notices when the client gives up and hangs up.
        auto self = shared_from_this();
        stream.async_read_some(
            asio::buffer(scratch),
            [self](const asio::error_code &, std::size_t) {});
        return;
      }
      // Kept in a member because the asynchronous write refers to these bytes until it completes.
      response = statusLine(reply.status) +
                 "Content-Type: application/json\r\nContent-Length: " +
                 std::to_string(reply.body.size()) +
                 "\r\nConnection: close\r\n\r\n" + reply.body;
      auto self = shared_from_this();
      asio::async_write(stream, asio::buffer(response),
                        [self](const asio::error_code &ec, std::size_t) {
                          if (ec)
                            return;
                          // Sends the TLS close notice before closing the socket, so the client
                          // can tell a complete reply from a cut-off one. The socket is closed
                          // whatever the outcome.
                          self->stream.async_shutdown(
                              [self](const asio::error_code &) {
                                asio::error_code ignored;
                                self->stream.lowest_layer().close(ignored);
                              });
                        });
    }

    Impl &server;
    SslStream stream;
    std::string request;
    std::string response;
    char scratch[256];
  };

  // Port 0 lets the system choose a free port, which is read back below.
  explicit Impl(const PemPair &pem)
      : tls(asio::ssl::context::tls_server),
        io(std::make_unique<asio::io_context>()),
        acceptor(std::make_unique<tcp::acceptor>(
            *io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0))) {
    tls.use_certificate_chain(asio::buffer(pem.certificate));
    tls.use_private_key(asio::buffer(pem.privateKey), asio::ssl::context::pem);
    port = acceptor->local_endpoint().port();
    // Must be queued before the thread starts, as run() returns at once when it has no work.
    accept();
    thread = std::thread([this] { io->run(); });
  }

  // Connections still open are closed when the context goes, with every
  // member they use still alive.
  ~Impl() {
    // Once the thread is joined no handler runs. The acceptor goes before the context it uses, and
    // destroying the context drops the pending handlers along with the connections they hold.
    io->stop();
    thread.join();
    acceptor.reset();
    io.reset();
  }

  void accept() {
    acceptor->async_accept([this](const asio::error_code &ec, tcp::socket s) {
      if (ec)
        return;
      ++accepted;
      std::make_shared<Connection>(*this, std::move(s))->begin();
      accept();
    });
  }

  Reply handle(const std::string &request) {
    Handler h;
    {
      // The handler is copied under the lock but called outside it, so it may itself call
      // setHandler() or requests() without deadlock. Without a handler the reply is 404.
      std::lock_guard lock(mutex);
      requests.push_back(request);
      h = handler;
    }
    return h ? h(request) : Reply{404, "", false};
  }

  asio::ssl::context tls;
  std::atomic<std::size_t> accepted{0};
  std::atomic<std::size_t> open{0};
  mutable std::mutex mutex;
  Handler handler;
  std::vector<std::string> requests;
  std::unique_ptr<asio::io_context> io;
  std::unique_ptr<tcp::acceptor> acceptor;
  std::uint16_t port = 0;
  std::thread thread;
};

LocalHTTPSServer::LocalHTTPSServer() {
  const PemPair pem = makeSelfSignedCertificate();
  certificateFile_ = dir_.write("server.pem", pem.certificate);
  impl_ = std::make_unique<Impl>(pem);
}

LocalHTTPSServer::~LocalHTTPSServer() = default;

void LocalHTTPSServer::setHandler(Handler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

std::uint16_t LocalHTTPSServer::port() const { return impl_->port; }

std::string LocalHTTPSServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

const std::filesystem::path &LocalHTTPSServer::certificateFile() const {
  return certificateFile_;
}

std::size_t LocalHTTPSServer::acceptedConnections() const {
  return impl_->accepted;
}

// Counts from acceptance, before the handshake, until the connection object is destroyed.
std::size_t LocalHTTPSServer::openConnections() const { return impl_->open; }

std::vector<std::string> LocalHTTPSServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

} // namespace twk::testing
