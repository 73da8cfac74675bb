/*
 * Watches a host's reachability on the run loop of the thread that called start() and reports each
 * change of the flag word to a handler. All state sits in a Shared block; work posted to the loop
 * holds only a weak pointer to it, so work that runs after the monitor is gone finds nothing and
 * returns. start() posts an immediate check and schedules a repeating one every kCheckInterval
 * seconds. Each check compares against the last reported flags and calls the handler outside the
 * lock, only on a difference. Once setFlags() has fixed the flags, they replace the interface
 * check.
 */
#include "platform/reachability.hpp"

#include <ifaddrs.h>
#include <net/if.h>

#include <mutex>

namespace velquor {
namespace platform {

// fixed holds flags set by setFlags(); last holds the flags most recently reported and is empty
// until the first report after a start.
struct HeadlessReachability::Shared {
    std::mutex lock;
    std::weak_ptr<RunLoop> loop;
    std::shared_ptr<Timer> timer;
    Handler handler;
    std::optional<std::uint32_t> fixed;
    std::optional<std::uint32_t> last;
    bool running = false;
};

namespace {

// Matches the text only and never resolves names: any host starting with "127." counts, and other
// names for the local machine do not.
bool isLoopbackHost(const std::string& host) {
    return host == "localhost" || host == "::1" || host == "[::1]" || host.rfind("127.", 0) == 0;
}

// Stops at the first interface that is up, running and not loopback; a failing getifaddrs counts
// as no interface up, which gives flags 0.
bool nonLoopbackInterfaceUp() {
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    bool up = false;
    for (auto* a = list; a && !up; a = a->ifa_next) {
        unsigned flags = a->ifa_flags;
        if ((flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK)) up = true;
    }
    ::freeifaddrs(list);
    return up;
}

}  // namespace

HeadlessReachability::HeadlessReachability(std::string host)
    : Reachability(std::move(host)), shared_(std::make_shared<Shared>()) {}

HeadlessReachability::~HeadlessReachability() {
    stop();
}

std::uint32_t HeadlessReachability::checkHost(const std::string& host) {
    // The only bit this check ever sets is reachable, so the result is either that bit or 0.
    if (isLoopbackHost(host)) return reachability_flags::reachable;
    return nonLoopbackInterfaceUp() ? reachability_flags::reachable : 0;
}

bool HeadlessReachability::start(Handler handler) {
    RunLoop* current = RunLoop::current();
    if (host().empty() || !current || !handler) return false;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        // A second start while running fails and keeps the first handler.
        if (shared_->running) return false;
        shared_->running = true;
        shared_->handler = std::move(handler);
        // Held weakly so the monitor does not keep the loop alive; setFlags() uses it to post
        // reports.
        shared_->loop = current->shared_from_this();
        // Cleared so the first check after a restart reports even when the flags did not change.
        shared_->last.reset();
    }
    std::weak_ptr<Shared> weak = shared_;
    std::string name = host();
    // Captures a weak pointer and a copy of the host, not this, so it may safely outlive the
    // monitor.
    auto checkNow = [weak, name] {
        auto shared = weak.lock();
        if (!shared) return;
        Handler handler;
        std::uint32_t flags = 0;
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            if (!shared->running) return;
            flags = shared->fixed ? *shared->fixed : checkHost(name);
            // Unchanged flags are not reported.
            if (shared->last && *shared->last == flags) return;
            shared->last = flags;
            handler = shared->handler;
        }
        // Runs with no lock held, so the handler may call stop(), flags() or setFlags() without
        // deadlocking on the non-recursive mutex.
        handler(flags);
    };
    // The posted call gives the report right after start; the timer's first call comes one
    // interval (5 s) later.
    current->post(checkNow);
    auto timer = current->schedule(seconds(kCheckInterval), seconds(kCheckInterval),
                                   [checkNow](Timer&) { checkNow(); });
    std::lock_guard<std::mutex> guard(shared_->lock);
    shared_->timer = timer;
    return true;
}

void HeadlessReachability::stop() {
    std::shared_ptr<Timer> timer;
    Handler handler;
    {
        // Clearing running makes checks already queued on the loop return without reporting.
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->running = false;
        timer.swap(shared_->timer);
        handler.swap(shared_->handler);
    }
    // The timer is cancelled and the handler's captures are released outside the lock.
    if (timer) timer->cancel();
}

std::optional<std::uint32_t> HeadlessReachability::flags() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    if (shared_->fixed) return shared_->fixed;
    return checkHost(host());
}

// Without a running loop the flags are still fixed, but nothing is posted.
void HeadlessReachability::setFlags(std::uint32_t flags) {
    std::shared_ptr<RunLoop> loop;
    {
        std::lock_guard<std::mutex> guard(shared_->lock);
        shared_->fixed = flags;
        loop = shared_->loop.lock();
    }
    if (!loop) return;
    std::weak_ptr<Shared> weak = shared_;
    loop->post([weak] {
        auto shared = weak.lock();
        if (!shared) return;
        Handler handler;
        std::uint32_t flags = 0;
        {
            std::lock_guard<std::mutex> guard(shared->lock);
            // Checked again when the posted work runs, since stop() may come between the post and
            // the run.
            if (!shared->running || !shared->fixed) return;
            flags = *shared->fixed;
            if (shared->last && *shared->last == flags) return;
            shared->last = flags;
            handler = shared->handler;
        }
        handler(flags);
    });
}

bool HeadlessReachability::monitoring() const {
    std::lock_guard<std::mutex> guard(shared_->lock);
    return shared_->running;
}

}  // namespace platform
}  // namespace velquor
