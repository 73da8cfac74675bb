/*
 * Turns the page's "request" keys into asynchronous GET fetches and answers each one by evaluating
 * an onCallback script. Each fetch gets an id, and its Running record is stored in running_ under
 * that id. Connection events find the record by id. finished and failed both take the record out
 * before answering, so each fetch answers at most once, and events for an id no longer present are
 * ignored.
 */
#include "app/page_fetch.hpp"

#include "app/script_text.hpp"
#include "platform/log.hpp"
#include "platform/url.hpp"

namespace velquor {
namespace app {

using platform::log;

namespace {

// Replaces every occurrence from left to right, resuming after the inserted text. For example,
// "adsrequest" becomes "adsresponse".
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

}  // namespace

PageFetch::PageFetch(platform::UrlLoader& loader, std::shared_ptr<platform::RunLoop> mainLoop, Evaluate evaluate)
    : loader_(loader), mainLoop_(std::move(mainLoop)), evaluate_(std::move(evaluate)) {}

PageFetch::~PageFetch() {
    // Cancelled on the delivering loop's thread: no event of theirs arrives after this.
    for (auto& entry : running_) entry.second.connection->cancel();
}

void PageFetch::addEntries(BridgeTable& table) {
    table.addSetKeyContaining("request", 1, [this](const std::string& key, const std::vector<std::string>& values) {
        fetch(key, values[0]);
    });
}

void PageFetch::fetch(const std::string& key, const std::string& address) {
    std::string callback = replaceAll(key, "request", "response");
    auto url = platform::Url::parse(address);
    if (!url || !url->isHttp()) {
        log("[request] refused %s: only http and https addresses are fetched", platform::clipForLog(address).c_str());
        // A refused address gets the same empty answer as a failed fetch, given at once, inside
        // fetch.
        answer(callback, "");
        return;
    }
    // Ids count up from 1 and are not reused, so an event arriving after its fetch ended finds no
    // record.
    std::uint64_t id = nextId_++;
    platform::ConnectionEvents events;
    // The handlers capture this and the id, not the record. The destructor cancels every running
    // connection so that none of them outlives this object.
    events.onData = [this, id](const std::string& data) { received(id, data); };
    events.onFinished = [this, id] { finished(id); };
    events.onFailed = [this, id](const platform::UrlError& error) { failed(id, error); };
    // The local cache is ignored, so each fetch goes to the server.
    auto request = platform::UrlRequest::get(url->toString(), timeout_, platform::CachePolicy::reloadIgnoringLocalCache);
    auto& entry = running_[id];
    entry.address = address;
    entry.callback = std::move(callback);
    entry.connection = loader_.start(std::move(request), std::move(events), mainLoop_);
}

void PageFetch::received(std::uint64_t id, const std::string& data) {
    auto it = running_.find(id);
    if (it == running_.end()) return;
    // For example, with the default 32 MiB (33554432 bytes), a body of 33554000 bytes plus a
    // 1000-byte chunk is over the limit. The connection is cancelled and the fetch fails, so the
    // page gets an empty body.
    if (it->second.body.size() + data.size() > maxBody_) {
        it->second.connection->cancel();
        failed(id, platform::UrlError{platform::url_error::badServerResponse,
                                      "the answer is larger than " + std::to_string(maxBody_) + " bytes"});
        return;
    }
    it->second.body += data;
}

void PageFetch::finished(std::uint64_t id) {
    // The body is answered whatever the HTTP status was.
    if (auto done = take(id)) answer(done->callback, done->body);
}

void PageFetch::failed(std::uint64_t id, const platform::UrlError& error) {
    auto done = take(id);
    if (!done) return;
    log("[request] %s failed: %s (%d)", platform::clipForLog(done->address).c_str(), error.description.c_str(), error.code);
    answer(done->callback, "");
}

std::optional<PageFetch::Running> PageFetch::take(std::uint64_t id) {
    auto it = running_.find(id);
    if (it == running_.end()) return std::nullopt;
    // The record is moved out before it is erased from the map.
    Running done = std::move(it->second);
    running_.erase(it);
    return done;
}

void PageFetch::answer(const std::string& callback, const std::string& body) {
    // Both the key and the body go through jsString before being joined into the call.
    std::string script = "onCallback(" + jsString(callback) + "," + jsString(body) + ");";
    log("%s", platform::clipForLog(script).c_str());
    evaluate_(script);
}

}  // namespace app
}  // namespace velquor
