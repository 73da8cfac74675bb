#pragma once
// What the core asks of the ads its zones hold, and the presentation's seam: the
// core makes a zone's ads and its full-screen host through the ZLVPresentation
// it was given, so that the core never names a presentation class. The
// presentation's ad (ZLVAd) implements ZLVZoneAd. Threads: as each member says.
#include "ads/core/zelvaro_delegate.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velquor {
namespace platform {
class Application;
class ViewController;
}  // namespace platform
namespace ads {

class ZLVContext;
class ZLVCore;
class ZLVFullScreenHost;
class ZLVZone;
class ZelvaroNativeAdView;
struct ZelvaroNativeAdDelegate;

// The native view's engagement delegate for the full-screen play it starts.
struct ZLVNativeAdEngagementDelegate {
    std::function<void(bool expanded)> onInVideoEngagementPressed;
};

// How a play starts.
struct ZLVAdStartOptions {
    std::optional<std::string> existingSessionID;  // none: a new one
    double atTime = 0;                             // start position, seconds
    bool startedFromNative = false;
    bool asReplay = false;
    std::int32_t adSlot = 0;
    bool forReward = false;
    bool withRewardCallback = false;
    std::shared_ptr<ZelvaroAdDelegate> delegate;
    std::shared_ptr<ZLVNativeAdEngagementDelegate> nativeAdEngagementDelegate;
    bool showPrePopup = false;
    bool showPostPopup = false;
};

// The kind of an ad, as the zone filters on it (0 in a filter: any).
enum class ZLVAdType : std::int64_t { interstitial = 1, native = 2 };

// One ad of a zone. Readiness is asked on the worker; the start and the native
// view on the main thread (the start also from the facade's thread).
class ZLVZoneAd {
public:
    virtual ~ZLVZoneAd() = default;
    virtual const std::optional<std::string>& uuid() const = 0;
    virtual const nlohmann::json& adId() const = 0;
    virtual ZLVAdType type() const = 0;
    virtual bool ready() const = 0;
    // 0 ready, else why not (see the ad).
    virtual std::int64_t getUnreadyReason() const = 0;
    virtual bool loggedReady() const = 0;
    virtual void setLoggedReady(bool logged) = 0;
    // Releases the ad's files (waiting while it is on screen).
    virtual void dereference() = 0;
    virtual bool dereferencePending() const = 0;
    virtual bool releasePending() = 0;
    virtual bool startInZone(const std::shared_ptr<ZLVZone>& zone, const ZLVAdStartOptions& options) = 0;
    // Worker, under the core lock: the zone is ready and this ad is its next;
    // the ad readies what its show needs (on the main thread). Answers whether
    // it could (not while the ad is under way).
    virtual bool prepareToShow() = 0;
    virtual std::shared_ptr<ZelvaroNativeAdView> getNativeAdViewInZone(
        const std::shared_ptr<ZLVZone>& zone, std::weak_ptr<platform::ViewController> viewController,
        std::int32_t adSlot, std::weak_ptr<ZelvaroNativeAdDelegate> delegate) = 0;
};

// What the presentation gives the core when it is made.
class ZLVPresentation {
public:
    virtual ~ZLVPresentation() = default;
    // Main thread, while the core is made.
    virtual std::shared_ptr<ZLVFullScreenHost> makeHost(platform::Application& app, const ZLVContext& context) const = 0;
    // An ad of a zone from one "ads" dictionary of the configure answer.
    virtual std::shared_ptr<ZLVZoneAd> makeAd(ZLVCore& core, const nlohmann::json& dict) const = 0;
};

}  // namespace ads
}  // namespace velquor
