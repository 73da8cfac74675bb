#pragma once
// URL loading on libcurl: a synchronous fetch, and connections whose events
// arrive on a run loop. HTTP and HTTPS only; TLS always verifies the server's
// certificate chain and host name (the CA file of the options, else SSL_CERT_FILE
// / SSL_CERT_DIR, else the system's store). The loader keeps no cache, so every
// cache policy reaches the server. Proxy settings of the environment are ignored.
#include "platform/run_loop.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velquor {
namespace platform {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The last value of a header, names compared without case.
std::optional<std::string> findHeader(const HeaderList& headers, const std::string& name);

enum class CachePolicy {
    useProtocolPolicy = 0,
    reloadIgnoringLocalCache = 1,
    returnCacheElseLoad = 2,
    returnCacheDontLoad = 3,
};

struct UrlRequest {
    std::string url;
    std::string method = "GET";
    HeaderList headers;
    std::string body;
    CachePolicy cachePolicy = CachePolicy::useProtocolPolicy;
    double timeout = 60.0;  // seconds for the whole exchange, connection included
    // When set (seconds), the time-out counts inactivity instead: the exchange
    // fails only when no byte moved for that long (connecting included), so a
    // slow body that keeps coming completes.
    bool timeoutCountsInactivity = false;
    // Redirects are followed to http and https addresses only, at most
    // kMaxFollowedRedirects of them, and never from a public address to a loopback or
    // private one (the request fails with tooManyRedirects / redirectRefused).
    bool followRedirects = true;
    // The most body bytes the exchange takes, counted after any content coding
    // is undone (0: no limit); more fails the exchange with dataTooLarge.
    std::size_t maxBodyBytes = 0;

    static UrlRequest get(std::string url, double timeout = 60.0,
                          CachePolicy policy = CachePolicy::useProtocolPolicy);
};

struct UrlResponse {
    std::string url;  // after redirects
    long status = 0;
    std::string mimeType;      // lower case, without parameters
    std::string textEncoding;  // the "charset" parameter, when given
    HeaderList headers;
};

// Error codes of URL loading.
namespace url_error {
constexpr int unknown = 1;
constexpr int cancelled = 2;
constexpr int badUrl = 3;
constexpr int unsupportedUrl = 4;
constexpr int timedOut = 5;
constexpr int cannotFindHost = 6;
constexpr int cannotConnectToHost = 7;
constexpr int networkConnectionLost = 8;
constexpr int tooManyRedirects = 9;
constexpr int badServerResponse = 10;
constexpr int secureConnectionFailed = 11;
constexpr int serverCertificateUntrusted = 12;
constexpr int dataTooLarge = 13;
constexpr int redirectRefused = 14;
}  // namespace url_error

constexpr long kMaxFollowedRedirects = 5;

// True for an IPv4 or IPv6 address (numeric text) that is not globally
// reachable: the special-purpose blocks of RFC 6890 and its updates that are
// not (loopback, unspecified, private-use, shared, link-local, unique-local,
// benchmarking, documentation, reserved, IETF protocol assignments bar their
// anycast addresses, discard-only, local-use translation, segment routing),
// and the deprecated site-local block. An IPv4 address carried in IPv6
// (mapped, compatible, translated, NAT64's well-known prefix, 6to4) counts as
// itself. Text that is not an address counts as private.
bool isPrivateAddress(const std::string& address);

struct UrlError {
    int code = url_error::unknown;
    std::string description;
};

struct FetchResult {
    std::optional<UrlResponse> response;
    std::string body;
    std::optional<UrlError> error;
    bool ok() const { return !error.has_value(); }
};

// Events of a connection, each called on the run loop the connection was started
// for, in this order: onServerTrusted (HTTPS, once the certificate verified for
// the host), onResponse, onData (any number), then onFinished or onFailed.
struct ConnectionEvents {
    std::function<void(const std::string& host)> onServerTrusted;
    std::function<void(const UrlResponse&)> onResponse;
    std::function<void(const std::string& data)> onData;
    std::function<void()> onFinished;
    std::function<void(const UrlError&)> onFailed;
};

class UrlConnection {
public:
    // No event is delivered after a cancel made on the delivering run loop's thread.
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }
    const UrlRequest& request() const { return request_; }
    bool done() const { return done_; }

    explicit UrlConnection(UrlRequest request) : request_(std::move(request)) {}

private:
    friend class UrlLoader;
    UrlRequest request_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> done_{false};
};

struct UrlLoaderOptions {
    std::string userAgent;  // sent unless a request names its own "User-Agent"
    std::string caFile;     // trusted certificates (PEM); empty: see above
    // Whether an address (numeric) and port count as private for the redirect
    // rule; null: isPrivateAddress. Tests on loopback tell servers apart by port.
    std::function<bool(const std::string& address, int port)> privateAddress;
};

class UrlLoader {
public:
    explicit UrlLoader(UrlLoaderOptions options = {});
    // Cancels the connections still running and waits for their threads.
    ~UrlLoader();
    UrlLoader(const UrlLoader&) = delete;
    UrlLoader& operator=(const UrlLoader&) = delete;

    // Blocks the calling thread until the exchange ends or times out.
    FetchResult fetch(const UrlRequest& request);
    // The same, ending with the "cancelled" error soon after `cancelled` answers
    // true (it is asked from the exchange's thread while it runs).
    FetchResult fetch(const UrlRequest& request, const std::function<bool()>& cancelled);
    // Runs the exchange on a thread of its own; events go to `deliverOn`.
    std::shared_ptr<UrlConnection> start(UrlRequest request, ConnectionEvents events,
                                         std::shared_ptr<RunLoop> deliverOn);

    std::size_t runningConnections();

private:
    struct Running {
        std::shared_ptr<UrlConnection> connection;
        std::thread thread;
    };
    void reap(bool all);

    UrlLoaderOptions options_;
    std::mutex lock_;
    std::vector<Running> running_;
};

}  // namespace platform
}  // namespace velquor
