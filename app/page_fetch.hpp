#pragma once
// The page's fetches: a set key containing "request" names an address; the
// address is fetched asynchronously on the platform's URL loading while the main
// run loop goes on, and when the answer comes the page's onCallback hears it
// under the key with "request" replaced by "response" (an empty body for a
// failed fetch; the HTTP status is not looked at). Owned and used on the main
// thread; the connections deliver their events on the main run loop.
#include "app/bridge_table.hpp"
#include "platform/run_loop.hpp"
#include "platform/url_loading.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velquor {
namespace app {

class PageFetch {
public:
    using Evaluate = std::function<void(const std::string& script)>;
    static constexpr double kTimeout = 10.0;
    // A body beyond this size fails the fetch (the page gets an empty body).
    static constexpr std::size_t kMaxBody = 32u << 20;

    PageFetch(platform::UrlLoader& loader, std::shared_ptr<platform::RunLoop> mainLoop, Evaluate evaluate);
    // Fetches still running are cancelled; their answers never come.
    ~PageFetch();
    PageFetch(const PageFetch&) = delete;
    PageFetch& operator=(const PageFetch&) = delete;

    // The set key "*request*": its entry in the bridge's tables.
    void addEntries(BridgeTable& table);

    // Starts the fetch for the set key `key`. Only http and https addresses are
    // fetched; any other is answered at once with an empty body.
    void fetch(const std::string& key, const std::string& address);
    // Seconds for a whole exchange, connection included, and the largest body.
    void setLimits(double timeout, std::size_t maxBody) {
        timeout_ = timeout;
        maxBody_ = maxBody;
    }
    double timeout() const { return timeout_; }
    std::size_t running() const { return running_.size(); }

private:
    struct Running {
        std::shared_ptr<platform::UrlConnection> connection;
        std::string address;
        std::string callback;
        std::string body;
    };
    void received(std::uint64_t id, const std::string& data);
    void finished(std::uint64_t id);
    void failed(std::uint64_t id, const platform::UrlError& error);
    // The fetch's record, taken out of the running ones; nothing once it ended.
    std::optional<Running> take(std::uint64_t id);
    void answer(const std::string& callback, const std::string& body);

    platform::UrlLoader& loader_;
    std::shared_ptr<platform::RunLoop> mainLoop_;
    Evaluate evaluate_;
    double timeout_ = kTimeout;
    std::size_t maxBody_ = kMaxBody;
    std::uint64_t nextId_ = 1;
    std::map<std::uint64_t, Running> running_;
};

}  // namespace app
}  // namespace velquor
