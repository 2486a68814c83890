/*
 * Runs a small HTTPS server on the loopback address, with a certificate made in code, so that a
 * client can be tested against whole, cut, stalled, slow and silent answers. One thread accepts
 * connections and gives each its own worker, which does the TLS handshake, reads one request head,
 * looks up the reply for its path and sends it in the reply's mode. The replies and the recorded
 * requests are shared under one mutex. A pipe wakes the waiting threads when the server is
 * destroyed, which joins them before it closes anything they use.
 */
#include "tests/QZEKit/https_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <csignal>
#include <memory>
#include <stdexcept>

namespace qze::kit::test {

namespace {

// The free function is part of the type, so the deleter holds no state and the smart pointers
// below need no argument for it.
template <typename T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Ssl = std::unique_ptr<SSL, Freer<SSL, SSL_free>>;

// The data pointer leads into the BIO's own memory and has no terminating zero, so the text is
// copied by length while the BIO is alive.
std::string bioText(BIO* bio) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    return std::string(data, static_cast<std::size_t>(n));
}

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// SSL_write may report fewer bytes than asked, so the loop goes on from where it stopped. An empty
// body returns true without calling it, and false means that the connection can take no more.
bool writeAll(SSL* ssl, const void* data, std::size_t n) {
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        int w = SSL_write(ssl, p, static_cast<int>(n));
        if (w <= 0) return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

}  // namespace

Certificate makeCertificate(const std::string& altName) {
    Key key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key");
    Cert x509(X509_new());
    // The field counts from zero, so 2 means version 3, the version that allows extensions.
    X509_set_version(x509.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x509.get()), 1);
    // Valid from an hour ago until a day from now, so a small clock difference does no harm.
    X509_gmtime_adj(X509_getm_notBefore(x509.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x509.get()), 86400);
    X509_set_pubkey(x509.get(), key.get());
    X509_NAME* name = X509_get_subject_name(x509.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("qze test"), -1, -1,
                               0);
    // The issuer is the subject itself, so a client can be given this certificate as its own root.
    X509_set_issuer_name(x509.get(), name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, x509.get(), x509.get(), nullptr, nullptr, 0);
    X509_EXTENSION* alt = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, altName.c_str());
    check(alt != nullptr, "subjectAltName");
    // The certificate takes a copy, so the extension is freed here. It has to be added before the
    // signature, which covers it.
    X509_add_ext(x509.get(), alt, -1);
    X509_EXTENSION_free(alt);
    check(X509_sign(x509.get(), key.get(), EVP_sha256()) > 0, "signature");

    Certificate out;
    Bio certBio(BIO_new(BIO_s_mem())), keyBio(BIO_new(BIO_s_mem()));
    check(PEM_write_bio_X509(certBio.get(), x509.get()) == 1, "PEM");
    check(PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1, "PEM key");
    out.cert = bioText(certBio.get());
    out.key = bioText(keyBio.get());
    return out;
}

HttpsServer::HttpsServer(const Certificate& certificate) {
    // A client that hangs up mid-body must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    context_ = ctx;
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    Bio certBio(BIO_new_mem_buf(certificate.cert.data(), static_cast<int>(certificate.cert.size())));
    Bio keyBio(BIO_new_mem_buf(certificate.key.data(), static_cast<int>(certificate.key.size())));
    Cert cert(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    Key key(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    check(cert && key && SSL_CTX_use_certificate(ctx, cert.get()) == 1 && SSL_CTX_use_PrivateKey(ctx, key.get()) == 1,
          "server set-up");

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, and getsockname below reads back which one it was.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    check(listener_ >= 0 && ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
              ::listen(listener_, 16) == 0 &&
              ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
              ::pipe(wake_) == 0,
          "listening socket");
    port_ = ntohs(address.sin_port);
    // The thread starts last because it uses the listener, the pipe and the context at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpsServer::~HttpsServer() {
    stopping_ = true;
    char byte = 0;
    // The byte is never read from the pipe, so the read end stays ready and wakes the acceptor and
    // each worker that polls it.
    [[maybe_unused]] auto ignored = ::write(wake_[1], &byte, 1);
    // The acceptor goes first, as it is the one that adds workers; after this the list no longer
    // changes and can be walked.
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

void HttpsServer::serve(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpsServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void HttpsServer::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        // After a wake-up the loop goes back to its condition, where stopping_ ends it.
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN)) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Counted before the worker starts, so a connection is included from the moment it is
        // accepted.
        ++open_;
        workers_.emplace_back([this, fd] {
            handle(fd);
            ::close(fd);
            --open_;
        });
    }
}

// Sleeps until the server stops, the client hangs up, or the limit passes;
// true when the server is stopping or the client left.
bool HttpsServer::waitStopped(int fd, std::chrono::milliseconds limit) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int timeout = limit.count() < 0 ? -1 : static_cast<int>(limit.count());
    // A result of 0 means that the limit passed with nothing on either descriptor. A negative
    // limit waits without end.
    return ::poll(fds, 2, timeout) != 0 || stopping_;
}

void HttpsServer::handle(int fd) {
    Ssl ssl(SSL_new(static_cast<SSL_CTX*>(context_)));
    SSL_set_fd(ssl.get(), fd);
    // A client that refuses the certificate ends here, so its request never shows up in
    // requests().
    if (SSL_accept(ssl.get()) != 1) {
        ERR_clear_error();
        return;
    }
    std::string head;
    char buffer[4096];
    // The head may come in several pieces; it is complete at the blank line.
    while (head.find("\r\n\r\n") == std::string::npos) {
        int n = SSL_read(ssl.get(), buffer, sizeof buffer);
        if (n <= 0) return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // In "GET /a.dsk HTTP/1.1" the path starts at 4 and ends before the space at 10, which leaves
    // "/a.dsk".
    std::size_t start = head.find(' ') + 1;
    std::string path = head.substr(start, head.find(' ', start) - start);
    Reply reply;
    {
        // The reply is copied under the lock, so serve() can replace it while this one is still
        // going out, and a slow answer does not hold up other connections.
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
        auto it = replies_.find(path);
        if (it != replies_.end())
            reply = it->second;
        else
            reply.status = 404;
    }
    if (reply.mode == Reply::Mode::SILENT) {
        waitStopped(fd, std::chrono::milliseconds(-1));
        return;
    }
    std::string answer = "HTTP/1.1 " + std::to_string(reply.status) + " Answer\r\nConnection: close\r\n";
    // Without a length the client can tell the end of the body only by the connection closing.
    if (reply.mode != Reply::Mode::NO_LENGTH)
        answer += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    if (!reply.location.empty()) answer += "Location: " + reply.location + "\r\n";
    answer += "\r\n";
    if (!writeAll(ssl.get(), answer.data(), answer.size())) return;

    const auto* body = reply.body.data();
    const std::size_t size = reply.body.size();
    switch (reply.mode) {
        case Reply::Mode::WHOLE:
        case Reply::Mode::NO_LENGTH:
            writeAll(ssl.get(), body, size);
            break;
        case Reply::Mode::CUT:
            // The header has already promised the full size, so with sent at 100 and a body of
            // 1000 the client misses 900 bytes.
            writeAll(ssl.get(), body, std::min(reply.sent, size));
            break;
        case Reply::Mode::STALL:
            // The connection stays open after the part that was sent, until the client leaves or
            // the server stops.
            if (writeAll(ssl.get(), body, std::min(reply.sent, size))) waitStopped(fd, std::chrono::milliseconds(-1));
            return;
        case Reply::Mode::SLOW:
            // With a body of 10 and sent at 4 the pieces are 4, 4 and 2, with a gap before the
            // second and the third. sent must be above zero, or the loop would not advance.
            for (std::size_t at = 0; at < size; at += reply.sent) {
                if (at > 0 && waitStopped(fd, reply.gap)) return;
                if (!writeAll(ssl.get(), body + at, std::min(reply.sent, size - at))) return;
            }
            break;
        case Reply::Mode::SILENT:
            break;
    }
    // Tells the client that the TLS stream ended on purpose, which matters most when no length was
    // given.
    SSL_shutdown(ssl.get());
}

}  // namespace qze::kit::test
