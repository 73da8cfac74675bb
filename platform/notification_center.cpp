/*
 * Keeps a locked list of observer entries and delivers notifications to them on the main thread.
 * Observation handles reach the center through a weak pointer to self_, so a handle that outlives
 * its center cancels without touching it, and posts queued from other threads are dropped if the
 * center is gone by then. Delivery copies the matching handlers out under the lock and calls them
 * unlocked, so a handler may observe, cancel or post without deadlocking.
 */
#include "platform/notification_center.hpp"

#include <algorithm>

namespace velquor {
namespace platform {

namespace notifications {
const char* const kBecameActive = "velquor.application.became-active";
const char* const kResigningActive = "velquor.application.resigning-active";
const char* const kEnteredBackground = "velquor.application.entered-background";
const char* const kEnteringForeground = "velquor.application.entering-foreground";
const char* const kTerminating = "velquor.application.terminating";
const char* const kOrientationChanged = "velquor.application.orientation-changed";
}  // namespace notifications

NotificationCenter::Observation::Observation(std::weak_ptr<NotificationCenter*> center,
                                             std::uint64_t id)
    : owner_(std::move(center)), id_(id) {
    // center_ doubles as the active flag; a center already destroyed leaves it null and the handle
    // inactive.
    if (auto locked = owner_.lock()) center_ = *locked;
}

NotificationCenter::Observation::Observation(Observation&& other) noexcept
    : owner_(std::move(other.owner_)), center_(other.center_), id_(other.id_) {
    // The moved-from handle is left inactive, so its destructor removes nothing.
    other.center_ = nullptr;
    other.id_ = 0;
}

NotificationCenter::Observation& NotificationCenter::Observation::operator=(
    Observation&& other) noexcept {
    if (this != &other) {
        // The observation this handle held ends before it takes over the other one.
        cancel();
        owner_ = std::move(other.owner_);
        center_ = other.center_;
        id_ = other.id_;
        other.center_ = nullptr;
        other.id_ = 0;
    }
    return *this;
}

NotificationCenter::Observation::~Observation() {
    cancel();
}

std::shared_ptr<NotificationCenter*> NotificationCenter::Observation::lockCenter() const {
    return owner_.lock();
}

void NotificationCenter::Observation::cancel() {
    if (!center_) return;
    // The center may be gone already; then there is nothing to remove.
    if (auto alive = lockCenter()) (*alive)->remove(id_);
    // Cleared either way, so a second cancel does nothing.
    center_ = nullptr;
    id_ = 0;
}

NotificationCenter::NotificationCenter(std::shared_ptr<RunLoop> mainLoop)
    : main_(std::move(mainLoop)), self_(std::make_shared<NotificationCenter*>(this)) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter::Observation NotificationCenter::observe(std::string name, const void* object,
                                                            Handler handler) {
    std::lock_guard<std::mutex> guard(lock_);
    // Ids start at 1 and are never reused; 0 marks a handle with no observation.
    std::uint64_t id = nextId_++;
    entries_.push_back(
        Entry{id, std::move(name), object, std::make_shared<Handler>(std::move(handler))});
    return Observation(self_, id);
}

void NotificationCenter::remove(std::uint64_t id) {
    std::shared_ptr<Handler> released;
    {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = std::find_if(entries_.begin(), entries_.end(),
                               [id](const Entry& e) { return e.id == id; });
        if (it == entries_.end()) return;
        // The handler leaves the list under the lock but is destroyed only after the block, once
        // unlocked, so whatever its captures do when destroyed cannot relock the mutex. A handler
        // running in deliver() keeps its own copy alive.
        released = it->handler;
        entries_.erase(it);
    }
}

std::size_t NotificationCenter::observerCount(const std::string& name) const {
    std::lock_guard<std::mutex> guard(lock_);
    // Counts entries for that name whatever object they are tied to.
    return static_cast<std::size_t>(std::count_if(
        entries_.begin(), entries_.end(), [&](const Entry& e) { return e.name == name; }));
}

void NotificationCenter::post(std::string name, const void* object, nlohmann::json info) {
    post(Notification{std::move(name), object, std::move(info)});
}

void NotificationCenter::post(Notification notification) {
    // Without a main loop, or on the main loop's own thread, delivery happens at once on the
    // caller's thread.
    if (main_ && !main_->isCurrent()) {
        std::weak_ptr<NotificationCenter*> weak = self_;
        // The notification is moved into the task; the weak pointer lets a center destroyed before
        // the loop runs drop it.
        main_->post([weak, notification = std::move(notification)] {
            if (auto alive = weak.lock()) (*alive)->deliver(notification);
        });
        return;
    }
    deliver(notification);
}

void NotificationCenter::deliver(const Notification& notification) {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Handler>>> matching;
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& e : entries_) {
            if (e.name != notification.name) continue;
            // An entry with a null object hears every sender; one with an object hears only that
            // sender.
            if (e.object && e.object != notification.object) continue;
            // Handlers are copied out so they run without the lock held.
            matching.emplace_back(e.id, e.handler);
        }
    }
    for (const auto& m : matching) {
        // An observer removed by an earlier handler of this round hears nothing.
        {
            std::lock_guard<std::mutex> guard(lock_);
            bool still = std::any_of(entries_.begin(), entries_.end(),
                                     [&](const Entry& e) { return e.id == m.first; });
            if (!still) continue;
        }
        (*m.second)(notification);
    }
}

}  // namespace platform
}  // namespace velquor
