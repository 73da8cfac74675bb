#pragma once
// Reachability of a host: a flag word, told to a handler on the run loop of the
// thread that started monitoring, once right after the start and then at every
// change. The headless monitor counts loopback hosts as reachable, and other
// hosts as reachable while a non-loopback interface is up (checked every 5 s);
// tests set the flags instead. Owned and driven by the thread that starts it.
#include "platform/run_loop.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velquor {
namespace platform {

namespace reachability_flags {
constexpr std::uint32_t reachable = 2;
constexpr std::uint32_t connectionRequired = 4;
constexpr std::uint32_t connectionOnTraffic = 8;
constexpr std::uint32_t interventionRequired = 16;
constexpr std::uint32_t connectionOnDemand = 32;
constexpr std::uint32_t isWwan = 262144;
}  // namespace reachability_flags

class Reachability {
public:
    using Handler = std::function<void(std::uint32_t flags)>;
    virtual ~Reachability() = default;
    const std::string& host() const { return host_; }
    // Starts on the calling thread's run loop; false when the host is empty, the
    // thread has no run loop or monitoring already runs.
    virtual bool start(Handler handler) = 0;
    virtual void stop() = 0;
    // The flags now; nothing when they cannot be read.
    virtual std::optional<std::uint32_t> flags() const = 0;

protected:
    explicit Reachability(std::string host) : host_(std::move(host)) {}

private:
    std::string host_;
};

class HeadlessReachability : public Reachability {
public:
    static constexpr double kCheckInterval = 5.0;

    explicit HeadlessReachability(std::string host);
    ~HeadlessReachability() override;

    bool start(Handler handler) override;
    void stop() override;
    std::optional<std::uint32_t> flags() const override;

    // Tests: fixes the flags (the interface check stops) and tells a change.
    // Safe from any thread; the handler runs on the monitoring run loop.
    void setFlags(std::uint32_t flags);
    bool monitoring() const;

    // The flags the interface check gives for a host.
    static std::uint32_t checkHost(const std::string& host);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace platform
}  // namespace velquor
