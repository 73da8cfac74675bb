#pragma once
// Notifications by name, optionally tied to one sending object, delivered on the
// main thread: a post on the main thread delivers at once, a post from another
// thread is handed to the main run loop.
#include "platform/run_loop.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

struct Notification {
    std::string name;
    const void* object = nullptr;  // the sender, or null
    nlohmann::json info;           // extra values, an object or null
};

// Names posted by the platform itself.
namespace notifications {
extern const char* const kBecameActive;       // the application became active
extern const char* const kResigningActive;    // the application is about to resign active
extern const char* const kEnteredBackground;
extern const char* const kEnteringForeground;
extern const char* const kTerminating;
extern const char* const kOrientationChanged;  // info "orientation": the new interface orientation
}  // namespace notifications

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    // Ends its observation when destroyed or cancelled.
    class Observation {
    public:
        Observation() = default;
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        ~Observation();
        void cancel();
        bool active() const { return center_ != nullptr; }

    private:
        friend class NotificationCenter;
        Observation(std::weak_ptr<NotificationCenter*> center, std::uint64_t id);
        std::shared_ptr<NotificationCenter*> lockCenter() const;
        std::weak_ptr<NotificationCenter*> owner_;
        NotificationCenter* center_ = nullptr;
        std::uint64_t id_ = 0;
    };

    explicit NotificationCenter(std::shared_ptr<RunLoop> mainLoop);
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    // Observes notifications called `name`; with a non-null `object`, only those
    // that this object sends.
    [[nodiscard]] Observation observe(std::string name, const void* object, Handler handler);
    void post(Notification notification);
    void post(std::string name, const void* object = nullptr, nlohmann::json info = nullptr);

    std::size_t observerCount(const std::string& name) const;

private:
    struct Entry {
        std::uint64_t id;
        std::string name;
        const void* object;
        std::shared_ptr<Handler> handler;
    };
    void remove(std::uint64_t id);
    void deliver(const Notification& notification);

    std::shared_ptr<RunLoop> main_;
    std::shared_ptr<NotificationCenter*> self_;
    mutable std::mutex lock_;
    std::uint64_t nextId_ = 1;
    std::vector<Entry> entries_;
};

}  // namespace platform
}  // namespace velquor
