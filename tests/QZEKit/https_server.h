// A loopback HTTPS server for the download tests: it listens on 127.0.0.1 on
// a port the system picks, with a certificate made for the run, and answers
// each path as the test set it up, including the ways servers go wrong.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qze::kit::test {

// A self-signed certificate and its key in PEM form.
struct Certificate {
    std::string cert;
    std::string key;
};

// subjectAltName as OpenSSL writes it, such as "IP:127.0.0.1".
Certificate makeCertificate(const std::string& altName = "IP:127.0.0.1");

struct Reply {
    enum class Mode {
        WHOLE,      // the body with its length
        NO_LENGTH,  // the body without a length, ended by closing
        CUT,        // a length for the whole body, then only `sent` bytes and a close
        STALL,      // a length for the whole body, then `sent` bytes and nothing more
        SILENT,     // no answer at all
        SLOW,       // the body in pieces of `sent` bytes, `gap` apart
    };
    int status = 200;
    std::vector<std::uint8_t> body;
    Mode mode = Mode::WHOLE;
    std::size_t sent = 0;
    std::chrono::milliseconds gap{0};
    std::string location;  // for redirects
};

inline Reply reply(std::vector<std::uint8_t> body, Reply::Mode mode = Reply::Mode::WHOLE, std::size_t sent = 0,
                   std::chrono::milliseconds gap = std::chrono::milliseconds(0)) {
    Reply r;
    r.body = std::move(body);
    r.mode = mode;
    r.sent = sent;
    r.gap = gap;
    return r;
}

inline Reply answer(int status, std::vector<std::uint8_t> body = {}, std::string location = {}) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.location = std::move(location);
    return r;
}

class HttpsServer {
public:
    explicit HttpsServer(const Certificate& certificate);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    void serve(const std::string& path, Reply reply);
    std::string url(const std::string& path) const;
    int port() const { return port_; }
    // The request heads received so far, in order.
    std::vector<std::string> requests() const;
    // Connections still being served.
    int open() const { return open_; }

private:
    void acceptLoop();
    void handle(int fd);
    bool waitStopped(int fd, std::chrono::milliseconds limit);

    void* context_ = nullptr;  // SSL_CTX
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> open_{0};
    mutable std::mutex mutex_;
    std::map<std::string, Reply> replies_;
    std::vector<std::string> requests_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

}  // namespace qze::kit::test
