#pragma once
// The tests' raw HTTP client on loopback: a connection driven by hand (send,
// read only when told) and, built on it, whole exchanges read until the server
// closes or the deadline passes. Blocking; used on the calling thread.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "support/time_budget.hpp"

namespace vqtest {

// One HTTP/1.x reply as seen on the wire. The flags tell refused connections,
// resets, time-outs and partial replies apart.
struct HttpReply {
    int status = 0;                              // 0 when no status line arrived
    std::string statusLine;                      // without its line end
    std::string head;                            // status line and header lines, without the empty line
    std::map<std::string, std::string> headers;  // names in lower case; a repeated name keeps its last value
    std::string body;                            // every byte after the header block, as received
    std::string raw;                             // every byte received
    bool connected = false;                      // the connection was accepted
    bool headersComplete = false;                // the empty line after the headers arrived
    bool closed = false;                         // the server ended the connection (orderly or by reset)
    bool reset = false;                          // the connection was reset
    bool timedOut = false;                       // the deadline passed before the server ended the connection

    // A status line and the whole header block arrived.
    bool ok() const { return status != 0 && headersComplete; }
    bool hasHeader(const std::string& name) const;  // any case
    std::string header(const std::string& name) const;  // any case; empty when missing
};

// Splits received bytes into status, headers and body (the flags stay unset).
HttpReply parseReply(const std::string& raw);

// A TCP connection to 127.0.0.1:port. Throws std::runtime_error when refused.
class LoopbackConnection {
public:
    // receiveBuffer > 0 sets a small receive window, so that a peer writing to a
    // connection that is not read stalls soon.
    explicit LoopbackConnection(int port, int receiveBuffer = 0);
    ~LoopbackConnection();
    LoopbackConnection(const LoopbackConnection&) = delete;
    LoopbackConnection& operator=(const LoopbackConnection&) = delete;

    // Writes all bytes (false when the peer is gone).
    bool send(const std::string& bytes);
    // Reads until the peer ends the connection, or (with a text to wait for)
    // until that text has arrived; false at the deadline or when the text never
    // comes. What arrives is kept in received().
    bool readToEnd(std::chrono::milliseconds limit, const std::string& until = "");
    // Reads until received() holds at least n bytes; false at the deadline or
    // when the peer ends the connection first.
    bool readAtLeast(std::size_t n, std::chrono::milliseconds limit);
    const std::string& received() const { return received_; }
    bool closed() const { return closed_; }
    bool reset() const { return reset_; }

private:
    // One read of at most max bytes (or the end of the connection) by the
    // deadline; false when the deadline came first.
    bool readSome(std::chrono::steady_clock::time_point deadline, std::size_t max);

    int fd_ = -1;
    std::string received_;
    bool closed_ = false;
    bool reset_ = false;
};

// Sends the pieces one after the other (each with its own write) and gives
// everything the server sends until it closes or the limit passes (empty when
// the connection is refused).
// A limit given is not scaled (it may be meant to end before a slow peer).
std::string httpExchange(int port, const std::vector<std::string>& pieces,
                         std::chrono::milliseconds limit = patience(std::chrono::seconds(10)));
std::string httpExchange(int port, const std::string& request,
                         std::chrono::milliseconds limit = patience(std::chrono::seconds(10)));

// GET target (path and query) with "Host: 127.0.0.1:PORT" and "Connection: close";
// extraHeaderLines are whole lines without line ends, such as "X-Test: 1".
// Never throws: a refused connection gives connected false.
HttpReply httpGet(int port, const std::string& target,
                  std::chrono::milliseconds limit = patience(std::chrono::seconds(10)),
                  const std::vector<std::string>& extraHeaderLines = {});

// Whether a TCP connection to 127.0.0.1:port is accepted.
bool portListening(int port);

}  // namespace vqtest
