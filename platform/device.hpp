#pragma once
// Facts about the device the app runs on. The headless device reads what Linux
// offers and takes overrides (tests set every fact they branch on).
#include "platform/geometry.hpp"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace velquor {
namespace platform {

enum class InterfaceIdiom { unspecified = -1, phone = 0, pad = 1, tv = 2 };

struct DeviceFacts {
    InterfaceIdiom idiom = InterfaceIdiom::pad;
    std::string name;           // user-visible name; empty: the host name
    std::string systemName;     // empty: "Linux"
    std::string systemVersion;  // empty: VERSION_ID of /etc/os-release, else the kernel release
    std::string model;          // empty: the machine's hardware name (uname)
    Size screenSize{1280, 720};
    double screenScale = 1.0;
    std::string locale;  // empty: from LANG, else "en_US"
    // Advertising: the identifier is made at first use and kept across runs,
    // unless the device has no advertising service (tests).
    bool advertisingAbsent = false;
    bool advertisingTrackingEnabled = true;
    std::optional<std::string> carrier;  // the cellular provider; none by default
    bool twitterAvailable = false;
    bool facebookAvailable = false;
    bool weiboAvailable = false;
    bool canSendText = false;
    bool hasCalendarStore = false;
};

enum class SocialService { twitter, facebook, weibo };

class Device {
public:
    // The vendor identifier is kept in `preferencesDir` ("vendor-identifier").
    Device(DeviceFacts facts, std::filesystem::path preferencesDir);

    InterfaceIdiom idiom() const { return facts_.idiom; }
    const std::string& name() const { return facts_.name; }
    const std::string& systemName() const { return facts_.systemName; }
    const std::string& systemVersion() const { return facts_.systemVersion; }
    const std::string& model() const { return facts_.model; }
    Rect screenBounds() const { return Rect{{0, 0}, facts_.screenSize}; }
    double screenScale() const { return facts_.screenScale; }
    const std::string& locale() const { return facts_.locale; }
    // The language part of the locale ("en" of "en_US").
    std::string language() const;

    // An upper-case UUID text made at first use and kept across runs; a fresh one
    // each run when it cannot be stored.
    std::string vendorIdentifier();

    // An upper-case UUID text kept across runs ("advertising-identifier"), or
    // nothing when the device has no advertising service.
    std::optional<std::string> advertisingIdentifier();
    bool hasAdvertisingService() const { return !facts_.advertisingAbsent; }
    // Safe from any thread; the user may change it while the app runs.
    bool advertisingTrackingEnabled() const { return trackingEnabled_.load(); }
    void setAdvertisingTrackingEnabled(bool enabled) { trackingEnabled_ = enabled; }
    const std::optional<std::string>& carrier() const { return facts_.carrier; }
    bool socialAvailable(SocialService service) const;
    bool canSendText() const { return facts_.canSendText; }
    bool hasCalendarStore() const { return facts_.hasCalendarStore; }
    // The locale's display name in its own language ("English (United States)"
    // for en_US); empty when the locale has none.
    std::string localeDisplayName() const;

    // Compares the system version with "major.minor" text: <0, 0, >0.
    int compareSystemVersion(const std::string& other) const;

private:
    DeviceFacts facts_;
    std::filesystem::path preferences_;
    std::mutex lock_;
    std::optional<std::string> vendorId_;
    std::optional<std::string> advertisingId_;
    std::atomic<bool> trackingEnabled_;

    std::string keptUuid(const char* fileName);
};

// A random (version 4) UUID in upper case.
std::string makeUuid();

}  // namespace platform
}  // namespace velquor
