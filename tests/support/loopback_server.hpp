#pragma once
// A scriptable HTTP(S) server on 127.0.0.1 with an ephemeral port, for tests
// that need a real peer. A handler sees every request and returns the raw
// bytes to answer with, plus how to send them (paced, held open, cut off).
// The server runs on one thread of its own; the destructor stops it and closes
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

namespace vqtest {

struct loopback_request {
    std::string method;
    std::string target;   // as sent
    std::string version;  // "HTTP/1.1"
    std::map<std::string, std::string> headers;  // names in lower case
    std::string head;         // the request header as received
    std::string server_name;  // TLS: the name the client sent (SNI), else empty
    std::size_t index = 0;    // 0 for the first request the server saw
};

struct loopback_reply {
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
};

// "HTTP/1.1 <code> <reason>\r\n", the extra header lines, "Content-Length" and
// "Connection: close", then the body.
std::string make_reply(int code, const std::string& body,
                       const std::vector<std::string>& header_lines = {});

class loopback_server {
public:
    using handler = std::function<loopback_reply(const loopback_request&)>;

    struct tls_files {
        std::string certificate_chain;  // PEM: the server certificate (and intermediates)
        std::string private_key;        // PEM
    };

    explicit loopback_server(handler h);
    loopback_server(handler h, const tls_files& tls);
    ~loopback_server();
    loopback_server(const loopback_server&) = delete;
    loopback_server& operator=(const loopback_server&) = delete;

    unsigned short port() const { return port_; }
    // "http://127.0.0.1:PORT" (or "https://...").
    std::string base_url() const;

    // Requests seen so far, in arrival order.
    std::vector<loopback_request> requests() const;
    std::size_t request_count() const;
    // Waits until at least n requests have arrived; false at the deadline.
    bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Connections accepted so far (TLS: whether or not the handshake succeeded).
    std::size_t connection_count() const;

    // Stops accepting and closes every connection, held ones included.
    void stop();

    struct impl;  // the server's state, private to loopback_server.cpp

private:
    std::shared_ptr<impl> impl_;
    unsigned short port_ = 0;
};

// A test certificate authority and server certificates made with the openssl
// command in a fresh temporary folder (removed by the destructor).
class test_pki {
public:
    test_pki();
    ~test_pki();
    test_pki(const test_pki&) = delete;
    test_pki& operator=(const test_pki&) = delete;

    const std::string& folder() const { return folder_; }
    const std::string& ca_file() const { return ca_file_; }  // the CA certificate (PEM)

    // A server certificate signed by the CA whose subjectAltName is san (for
    // instance "DNS:localhost,IP:127.0.0.1"); name is a file stem.
    loopback_server::tls_files issue(const std::string& name, const std::string& san);
    // A certificate for san signed by a CA of its own that ca_file() does not hold.
    loopback_server::tls_files issue_untrusted(const std::string& name, const std::string& san);

private:
    void make_ca(const std::string& stem);
    loopback_server::tls_files sign(const std::string& ca_stem, const std::string& name, const std::string& san);

    std::string folder_;
    std::string ca_file_;
};

// Runs a shell command; its exit status (-1 when it could not run).
int run_command(const std::string& command);

// Sets an environment variable for the life of the object and restores the
// earlier value (or its absence) afterwards.
class scoped_env {
public:
    scoped_env(const std::string& name, const std::string& value);
    ~scoped_env();
    scoped_env(const scoped_env&) = delete;
    scoped_env& operator=(const scoped_env&) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_ = false;
};

}  // namespace vqtest
