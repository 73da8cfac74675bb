#pragma once
// The ad SDK's process-wide state as one object, one per app (a fresh one per
// test): the logging flags, the application-active flag, the disable latch, the
// backup-exclusion flag, the SDK's folders and the options. Every member is safe
// from any thread.
#include "ads/core/zlv_options.hpp"
#include "platform/clock.hpp"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace velquor {
namespace ads {

// Log levels and their descriptions.
namespace zlv_level {
constexpr int trace = 0;
constexpr int info = 2;
constexpr int warning = 3;
constexpr int error = 4;
}  // namespace zlv_level
const char* levelDescription(int level);

// printf-style formatting into a text.
std::string zlvFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

extern const int kSdkVersion[4];  // 2, 6, 1, 1

class ZLVContext {
public:
    // caches and tmp: the app's Caches and tmp folders.
    ZLVContext(std::filesystem::path caches, std::filesystem::path tmp, std::shared_ptr<platform::Clock> clock);

    platform::Clock& clock() const { return *clock_; }
    std::shared_ptr<platform::Clock> clockPtr() const { return clock_; }
    const std::filesystem::path& caches() const { return caches_; }
    const std::filesystem::path& tmp() const { return tmp_; }

    // The line for the app developer: printed when publisher logging is on or forced.
    void logPublic(int level, bool force, const std::string& text) const;
    // The SDK's internal line: printed when internal logging is on.
    void log(int level, const std::string& text) const;
    // The line as printed: "ZELVARO 2.6.1.1 [desc] text".
    static std::string formatLine(const char* levelDesc, const std::string& text);

    void setInternalLogging(bool on) { internalLogging_ = on; }
    void setPublisherLogging(bool on) { publisherLogging_ = on; }

    bool applicationActive() const { return applicationActive_; }
    void setApplicationActive(bool active) { applicationActive_ = active; }

    // The latch: once set, the SDK does nothing more.
    bool disabled() const { return disabled_; }
    // Sets the latch and logs the forced error; answers whether this call set it.
    bool disableOnException(const std::string& what);

    // Set by the first exclusion of Caches/zlv; answers whether this call set it.
    bool claimBackupExclusion() { return !backupExcluded_.exchange(true); }

    ZLVOptions& options() { return options_; }

private:
    std::filesystem::path caches_;
    std::filesystem::path tmp_;
    std::shared_ptr<platform::Clock> clock_;
    std::atomic<bool> internalLogging_{false};
    std::atomic<bool> publisherLogging_{false};
    std::atomic<bool> applicationActive_{true};
    std::atomic<bool> disabled_{false};
    std::atomic<bool> backupExcluded_{false};
    ZLVOptions options_;
};

}  // namespace ads
}  // namespace velquor
