/*
 * Runs HTTP and HTTPS exchanges through libcurl, either blocking on the caller's thread (fetch) or
 * on a thread of their own whose events are posted to a run loop (start). perform() checks the
 * address, sets up a curl easy handle with an Exchange as the shared state of its callbacks, and
 * reports through a Sink. onHeader collects the latest header block, onBody enforces the body
 * limit and passes data on, onConnected applies the redirect address rule, and onProgress handles
 * cancel and inactivity. The UrlLoader keeps each started thread in running_ until reap() joins
 * it.
 */
#include "platform/url_loading.hpp"

#include "platform/c_handle.hpp"
#include "platform/text_codec.hpp"
#include "platform/url.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>

namespace velquor {
namespace platform {

namespace {

// Cuts whitespace from both ends. The unsigned char cast keeps isspace defined for bytes above
// 0x7F.
std::string trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

void initCurlOnce() {
    static std::once_flag once;
    // call_once runs curl_global_init a single time, even when loaders are built on several
    // threads at once.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

UrlError makeError(CURLcode code, const char* detail) {
    UrlError error;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            error = {url_error::timedOut, "timed out"};
            break;
        case CURLE_COULDNT_RESOLVE_HOST:
            error = {url_error::cannotFindHost, "host not found"};
            break;
        case CURLE_COULDNT_CONNECT:
            error = {url_error::cannotConnectToHost, "connection refused"};
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            error = {url_error::unsupportedUrl, "not an http or https address"};
            break;
        case CURLE_URL_MALFORMAT:
            error = {url_error::badUrl, "not an address"};
            break;
        case CURLE_TOO_MANY_REDIRECTS:
            error = {url_error::tooManyRedirects, "too many redirects"};
            break;
        case CURLE_PEER_FAILED_VERIFICATION:
            error = {url_error::serverCertificateUntrusted,
                     "server certificate not trusted"};
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_CACERT_BADFILE:
            error = {url_error::secureConnectionFailed,
                     "TLS handshake failed"};
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
            error = {url_error::networkConnectionLost, "connection lost"};
            break;
        case CURLE_WEIRD_SERVER_REPLY:
            error = {url_error::badServerResponse, "bad server reply"};
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            error = {url_error::cancelled, "cancelled"};
            break;
        default:
            error = {url_error::unknown, "transfer failed"};
            break;
    }
    // libcurl's error buffer text, when there is any, is added in parentheses after the fixed
    // description.
    if (detail && *detail) error.description += std::string(" (") + detail + ")";
    return error;
}

// What one exchange reports to its owner, on the exchange's thread.
class Sink {
public:
    virtual ~Sink() = default;
    virtual bool cancelled() = 0;
    virtual void trusted(const std::string& host) = 0;
    virtual void response(const UrlResponse& response) = 0;
    virtual void data(const char* bytes, size_t size) = 0;
};

// Per-transfer state that all callbacks of one perform() call share through their user pointers.
// It lives on perform's stack, so it exists only for that call.
struct Exchange {
    CURL* curl = nullptr;
    Sink* sink = nullptr;
    HeaderList block;
    bool delivered = false;
    // Inactivity limit (seconds, 0: none): the time since a byte last moved.
    double idleLimit = 0;
    curl_off_t lastDown = 0, lastUp = 0;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    bool idleTimedOut = false;
    // The body limit (0: none) and what came so far, after decoding.
    std::size_t maxBody = 0, received = 0;
    bool tooLarge = false;
    // The redirect rule: whether the first connection went to a public address.
    std::function<bool(const std::string&, int)> privateAddress;
    int connections = 0;
    bool startedPublic = false, refusedAddress = false;
    std::string refusedText;

    // Builds the response from the handle's current info and sends it once. onBody calls it before
    // the first chunk so the sink hears the response before any data. perform calls it again at
    // the end for answers without a body.
    void deliver() {
        if (delivered) return;
        delivered = true;
        UrlResponse response;
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        response.status = status;
        char* effective = nullptr;
        curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
        if (effective) response.url = effective;
        char* type = nullptr;
        curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &type);
        if (type) {
            std::string text = type;
            auto semi = text.find(';');
            // A Content-Type of Text/HTML; Charset="UTF-8" gives mimeType text/html and
            // textEncoding utf-8; other parameters are ignored.
            response.mimeType = asciiLower(trim(text.substr(0, semi)));
            while (semi != std::string::npos) {
                auto next = text.find(';', semi + 1);
                std::string param = trim(text.substr(semi + 1, next - semi - 1));
                if (asciiLower(param).rfind("charset=", 0) == 0) {
                    std::string value = param.substr(8);
                    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                        value = value.substr(1, value.size() - 2);
                    response.textEncoding = asciiLower(value);
                }
                semi = next;
            }
        }
        response.headers = block;
        auto url = Url::parse(response.url);
        // The host is reported as trusted only for https answers whose verify result reads 0.
        if (url && url->lowerScheme() == "https") {
            long verify = -1;
            if (curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verify) == CURLE_OK &&
                verify == 0)
                sink->trusted(url->host);
        }
        sink->response(response);
    }
};

size_t onHeader(char* buffer, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t n = size * count;
    std::string line(buffer, n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line.rfind("HTTP/", 0) == 0) {
        // Each status line starts a new block, so after redirects or an interim 100 response only
        // the final response's headers remain.
        ex->block.clear();
    } else if (!line.empty()) {
        auto colon = line.find(':');
        // Lines without a colon are ignored; the name and the value are both trimmed.
        if (colon != std::string::npos)
            ex->block.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    return n;
}

size_t onBody(char* buffer, size_t size, size_t count, void* user) {
    auto* ex = static_cast<Exchange*>(user);
    size_t n = size * count;
    if (ex->sink->cancelled()) return 0;
    // Testing n against maxBody first keeps maxBody - n from wrapping. With a limit of 100 and 80
    // bytes received, a 30-byte chunk fails because 80 > 70.
    if (ex->maxBody > 0 && (n > ex->maxBody || ex->received > ex->maxBody - n)) {
        ex->tooLarge = true;
        // Returning 0 makes libcurl abort with a write error; perform() reports the tooLarge flag
        // instead of that code.
        return 0;
    }
    ex->received += n;
    ex->deliver();
    ex->sink->data(buffer, n);
    return n;
}

// Before each request of the exchange (the first and every redirect's): a
// public server may not send the client on to a loopback or private address.
int onConnected(void* user, char* remoteIp, char*, int remotePort, int) {
    auto* ex = static_cast<Exchange*>(user);
    std::string address = remoteIp ? remoteIp : "";
    bool isPrivate = ex->privateAddress ? ex->privateAddress(address, remotePort) : isPrivateAddress(address);
    // The first connection only records whether it was public. Later connections, made for
    // redirects, are checked against it, so an exchange that starts on a private address may be
    // redirected anywhere.
    if (ex->connections++ == 0) {
        ex->startedPublic = !isPrivate;
    } else if (ex->startedPublic && isPrivate) {
        ex->refusedAddress = true;
        ex->refusedText = address + ":" + std::to_string(remotePort);
        // Aborting here ends the transfer before the request is sent. refusedText keeps the
        // address and port for the error message.
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

int onProgress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* ex = static_cast<Exchange*>(user);
    // A nonzero return aborts the transfer; perform() then reports cancellation or idleTimedOut
    // instead of the abort code.
    if (ex->sink->cancelled()) return 1;
    if (ex->idleLimit > 0) {
        auto now = std::chrono::steady_clock::now();
        // Any change in either byte count resets the idle clock. With an idle limit of 30 s, 31 s
        // with both counts unchanged ends the exchange.
        if (dlnow != ex->lastDown || ulnow != ex->lastUp) {
            ex->lastDown = dlnow;
            ex->lastUp = ulnow;
            ex->lastActivity = now;
        } else if (std::chrono::duration<double>(now - ex->lastActivity).count() > ex->idleLimit) {
            ex->idleTimedOut = true;
            return 1;
        }
    }
    return 0;
}

// Runs one exchange on the calling thread.
using CurlHandle = CPtr<CURL, curl_easy_cleanup>;
using CurlHeaders = CPtr<curl_slist, curl_slist_free_all>;

// The transfer's connection, security and time limits.
void setTransferLimits(CURL* curl, const UrlRequest& request, const UrlLoaderOptions& options, Exchange& ex) {
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    // NOSIGNAL keeps libcurl from using signals for its timeouts, which matters because transfers
    // run on their own threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The first request and every redirect are limited to http and https.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // An empty proxy string stops libcurl from taking a proxy from the environment.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxFollowedRedirects);
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, onConnected);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // An explicit caFile wins, then SSL_CERT_FILE. With neither set, libcurl's default is used.
    std::string caFile = options.caFile;
    if (caFile.empty()) {
        const char* env = std::getenv("SSL_CERT_FILE");
        if (env && *env) caFile = env;
    }
    if (!caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    const char* certDir = std::getenv("SSL_CERT_DIR");
    if (certDir && *certDir) curl_easy_setopt(curl, CURLOPT_CAPATH, certDir);
    if (request.timeout > 0 && std::isfinite(request.timeout)) {
        // The timeout in seconds becomes milliseconds, at least 1, since libcurl reads 0 as no
        // limit. For example, 0.0004 s rounds to 0 and is raised to 1 ms, and 2.5 s gives 2500.
        long ms = std::max(1L, static_cast<long>(std::lround(request.timeout * 1000.0)));
        // Inactivity mode leaves the whole-transfer limit off and lets onProgress end the exchange
        // after that many idle seconds. The connect timeout below applies in both modes.
        if (request.timeoutCountsInactivity) {
            ex.idleLimit = request.timeout;  // checked by the progress callback
        } else {
            curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, ms);
        }
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, ms);
    }
}

// The request's method, headers and body; the header list must outlive the transfer.
void setTransferRequest(CURL* curl, const UrlRequest& request, const UrlLoaderOptions& options,
                        CurlHeaders& headers) {
    bool hasAgent = false;
    for (const auto& h : request.headers) {
        if (asciiLower(h.first) == "user-agent") hasAgent = true;
        std::string line = h.first + ": " + h.second;
        curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
        // curl_slist_append returns the list head, which changes only when the list was empty. On
        // a failed append it returns null and the list stays as it was, so the owner is swapped
        // only when a new head appears.
        if (longer && longer != headers.get()) {
            static_cast<void>(headers.release());  // the list's head, now in `longer`
            headers.reset(longer);
        }
    }
    // A User-Agent among the request's own headers takes precedence over the loader's default; the
    // name comparison ignores case.
    if (!hasAgent && !options.userAgent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent.c_str());
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());

    std::string method = request.method.empty() ? "GET" : request.method;
    if (method == "HEAD") {
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        // libcurl reads POSTFIELDS from the request's buffer during the transfer, so request.body
        // must stay unchanged until perform returns.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else if (method != "GET") {
        // Other methods go out under their own name, with a body only when the request has one.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
}

std::optional<UrlError> perform(const UrlRequest& request, const UrlLoaderOptions& options, Sink& sink) {
    // The address is checked before any handle is made. Malformed, non-HTTP and host-less
    // addresses fail with the same codes and texts that makeError uses for them.
    auto url = Url::parse(request.url);
    if (!url) return UrlError{url_error::badUrl, "not an address"};
    if (!url->isHttp()) return UrlError{url_error::unsupportedUrl, "not an http or https address"};
    if (url->host.empty()) return UrlError{url_error::badUrl, "not an address"};

    CurlHandle handle(curl_easy_init());
    if (!handle) return UrlError{url_error::unknown, "no transfer handle"};
    CURL* curl = handle.get();
    Exchange ex;
    ex.curl = curl;
    ex.sink = &sink;
    ex.maxBody = request.maxBodyBytes;
    ex.privateAddress = options.privateAddress;
    // libcurl writes its detailed message into errorText, which makeError appends when the
    // transfer fails.
    char errorText[CURL_ERROR_SIZE] = {};
    CurlHeaders headers;
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    setTransferLimits(curl, request, options, ex);
    setTransferRequest(curl, request, options, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &ex);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    CURLcode code = curl_easy_perform(curl);
    // The flags set by callbacks are checked before the curl code, because an abort from a
    // callback comes back as a generic code that hides the reason. Cancellation is checked first
    // of all.
    if (sink.cancelled()) return UrlError{url_error::cancelled, "cancelled"};
    if (ex.tooLarge)
        return UrlError{url_error::dataTooLarge, "answer larger than " + std::to_string(request.maxBodyBytes) + " bytes"};
    if (ex.refusedAddress)
        return UrlError{url_error::redirectRefused,
                        "redirect from a public server to a private address (" + ex.refusedText + ") refused"};
    if (ex.idleTimedOut) return UrlError{url_error::timedOut, "no data for " + std::to_string(request.timeout) + " s"};
    if (code != CURLE_OK) return makeError(code, errorText);
    // A successful answer with no body never reaches onBody, so the response is delivered here.
    // deliver() does nothing when onBody already sent it.
    ex.deliver();
    return std::nullopt;
}

class FetchSink : public Sink {
public:
    FetchSink(FetchResult& result, const std::function<bool()>& cancelled)
        : result_(result), cancelled_(cancelled) {}
    // With no cancel function given, the fetch never counts as cancelled.
    bool cancelled() override { return cancelled_ && cancelled_(); }
    void trusted(const std::string&) override {}
    void response(const UrlResponse& response) override { result_.response = response; }
    void data(const char* bytes, size_t size) override { result_.body.append(bytes, size); }

private:
    FetchResult& result_;
    // This is a reference to the caller's function, which lives for all of fetch(), where this
    // sink is used.
    const std::function<bool()>& cancelled_;
};

// Hands every event to the run loop; a cancel seen there drops the event.
class PostingSink : public Sink {
public:
    PostingSink(std::shared_ptr<UrlConnection> connection, ConnectionEvents events,
                std::weak_ptr<RunLoop> loop)
        : connection_(std::move(connection)),
          events_(std::make_shared<ConnectionEvents>(std::move(events))),
          loop_(std::move(loop)) {}

    // A loop that is gone counts as a cancel, since no event could reach anyone.
    bool cancelled() override { return connection_->cancelled() || loop_.expired(); }
    void trusted(const std::string& host) override {
        deliver([host](ConnectionEvents& e) {
            if (e.onServerTrusted) e.onServerTrusted(host);
        });
    }
    void response(const UrlResponse& response) override {
        deliver([response](ConnectionEvents& e) {
            if (e.onResponse) e.onResponse(response);
        });
    }
    void data(const char* bytes, size_t size) override {
        std::string chunk(bytes, size);
        deliver([chunk = std::move(chunk)](ConnectionEvents& e) {
            if (e.onData) e.onData(chunk);
        });
    }
    void finished() {
        deliver([](ConnectionEvents& e) {
            if (e.onFinished) e.onFinished();
        });
    }
    void failed(const UrlError& error) {
        deliver([error](ConnectionEvents& e) {
            if (e.onFailed) e.onFailed(error);
        });
    }

private:
    // The posted closure checks the connection again on the loop, so a cancel made there after
    // posting drops events still queued.
    void deliver(std::function<void(ConnectionEvents&)> call) {
        auto loop = loop_.lock();
        if (!loop) return;
        // The closure holds the connection and the shared events, so both live until the posted
        // call has run, even after the sink is gone.
        loop->post([connection = connection_, events = events_, call = std::move(call)] {
            if (!connection->cancelled()) call(*events);
        });
    }

    std::shared_ptr<UrlConnection> connection_;
    std::shared_ptr<ConnectionEvents> events_;
    std::weak_ptr<RunLoop> loop_;
};

}  // namespace

UrlLoader::UrlLoader(UrlLoaderOptions options) : options_(std::move(options)) {
    initCurlOnce();
}

UrlLoader::~UrlLoader() {
    // Cancels and joins every running thread, so no transfer thread outlives the loader.
    reap(true);
}

FetchResult UrlLoader::fetch(const UrlRequest& request) {
    return fetch(request, nullptr);
}

FetchResult UrlLoader::fetch(const UrlRequest& request, const std::function<bool()>& cancelled) {
    // options_ is copied under lock_ so the transfer itself runs without holding the lock.
    UrlLoaderOptions options;
    {
        std::lock_guard<std::mutex> guard(lock_);
        options = options_;
    }
    FetchResult result;
    FetchSink sink(result, cancelled);
    result.error = perform(request, options, sink);
    // On any error, the partial response and body are dropped, so the caller sees only the error.
    if (result.error) {
        result.response.reset();
        result.body.clear();
    }
    return result;
}

std::shared_ptr<UrlConnection> UrlLoader::start(UrlRequest request, ConnectionEvents events,
                                                std::shared_ptr<RunLoop> deliverOn) {
    auto connection = std::make_shared<UrlConnection>(std::move(request));
    // Joins the threads of connections that have already finished before adding another one.
    reap(false);
    UrlLoaderOptions options;
    {
        std::lock_guard<std::mutex> guard(lock_);
        options = options_;
    }
    auto sink = std::make_shared<PostingSink>(connection, std::move(events), deliverOn);
    // The thread keeps its connection and sink alive through the captured shared pointers. A
    // cancelled exchange ends silently, with neither finished nor failed posted.
    std::thread thread([connection, sink, options] {
        auto error = perform(connection->request(), options, *sink);
        if (!error) {
            sink->finished();
        } else if (error->code != url_error::cancelled) {
            sink->failed(*error);
        }
        // done_ is set last, after every event has been posted, so reap() joins only threads that
        // have nothing more to do.
        connection->done_ = true;
    });
    std::lock_guard<std::mutex> guard(lock_);
    running_.push_back(Running{connection, std::move(thread)});
    return connection;
}

std::size_t UrlLoader::runningConnections() {
    reap(false);
    std::lock_guard<std::mutex> guard(lock_);
    return running_.size();
}

// With all set, every connection is cancelled and joined; otherwise only those marked done are.
// Joins happen after lock_ is released, so other loader calls are not held up while a thread
// finishes its transfer.
void UrlLoader::reap(bool all) {
    std::vector<Running> finished;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (auto it = running_.begin(); it != running_.end();) {
            if (all) it->connection->cancel();
            if (all || it->connection->done()) {
                finished.push_back(std::move(*it));
                it = running_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& r : finished)
        if (r.thread.joinable()) r.thread.join();
}

}  // namespace platform
}  // namespace velquor
