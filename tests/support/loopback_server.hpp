#pragma once
// A scriptable HTTP(S) server on 127.0.0.1 with an ephemeral port, for tests
// that need a real peer. A Handler sees every request and returns the raw
// bytes to answer with, plus how to send them (paced, held open, cut off).
// The server runs on one thread of its own (the handler is called there); its
// accessors may be called from any thread. The destructor stops it and closes
// every connection, held ones included.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_ca.hpp"

namespace vqtest {

struct LoopbackRequest {
    std::string method;
    std::string target;   // as sent
    std::string version;  // "HTTP/1.1"
    std::map<std::string, std::string> headers;  // names in lower case
    std::string head;         // the request header as received
    std::string serverName;  // TLS: the name the client sent (SNI), else empty
    std::size_t index = 0;    // 0 for the first request the server saw
};

struct LoopbackReply {
    std::string bytes;  // written as they stand (status line, headers, body)
    // Write the bytes in pieces of this size with a pause after each (0: at once).
    std::size_t piece = 0;
    std::chrono::milliseconds pause{0};
    // After the bytes, keep the connection open until the client closes it or
    // the server stops (a stalled peer).
    bool hold = false;
    // Close the connection at once after the bytes; over TLS without the
    // closing message (close_notify), which a client must take as truncation.
    bool abort = false;
    // After the bytes, read the next request on the same connection (a peer
    // that keeps its connections open).
    bool keep = false;
};

// A reply of exactly these bytes, written at once.
LoopbackReply rawReply(const std::string& bytes);

// "HTTP/1.1 <code> <reason>\r\n", the extra header lines, "Content-Length" and
// "Connection: close", then the body.
std::string makeReply(int code, const std::string& body,
                       const std::vector<std::string>& headerLines = {});

class LoopbackServer {
public:
    using Handler = std::function<LoopbackReply(const LoopbackRequest&)>;

    explicit LoopbackServer(Handler h);
    LoopbackServer(Handler h, const TlsFiles& tls);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    unsigned short port() const { return port_; }
    // "http://127.0.0.1:PORT" (or "https://...").
    std::string baseUrl() const;

    // Requests seen so far, in arrival order.
    std::vector<LoopbackRequest> requests() const;
    std::size_t requestCount() const;
    // Waits until at least n requests have arrived; false at the deadline (scaled
    // by the tests' time budget).
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Connections accepted so far (TLS: whether or not the handshake succeeded).
    std::size_t connectionCount() const;

    // Stops accepting and closes every connection, held ones included.
    void stop();

    struct Impl;  // the server's state, private to loopback_server.cpp

private:
    std::shared_ptr<Impl> impl_;
    unsigned short port_ = 0;
};

}  // namespace vqtest
