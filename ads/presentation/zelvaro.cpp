/*
 * Exposes the ad SDK's public calls as methods of Zelvaro, which owns a ZLVCore and forwards each
 * call to it. Each SDK call runs its work through guarded, which returns a fixed result when the
 * core is disabled or the OS is below 6.0, and turns any exception into a disable of the core.
 * configureWithAppID has to come first: it sets configured_ and starts core preparation in the
 * background. The zone, playback and currency calls only find zones once the core's configuration
 * exists. Delegates handed in are rewrapped so the SDK keeps only weak references to them.
 */
#include "ads/core/zelvaro.hpp"

#include "ads/core/zlv_configuration.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_iap_manager.hpp"
#include "ads/core/zlv_local_event_manager.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zelvaro_native_ad_view.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_ad_presentation.hpp"
#include "platform/text_codec.hpp"

namespace velquor {
namespace ads {

namespace pf = platform;

// Logged, forced, each time a call is refused because the core reports itself disabled.
const char* const kZelvaroDisabledLine = "Zelvaro previously encountered an exception. Ignoring Zelvaro API call.";

namespace {

// rfind with start position 0 only tests for a match at index 0, so it never scans past the start.
// An empty prefix always matches.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// "6.1.3" < "7.0", numbers compared part by part (a missing or non-numeric part
// counts as 0).
bool versionBelow(const std::string& version, const std::vector<long>& floor) {
    // Walks version once, taking one dot-separated part per floor entry. Non-digit characters are
    // skipped, and digits stop accumulating once a part reaches 1000000, so it cannot overflow.
    // Example: "6.1.3" against {7, 0} reads 6, which differs from 7, so it returns true. "7"
    // against {7, 0} reads 7, then 0 past the end, and returns false as equal.
    std::size_t at = 0;
    for (long wanted : floor) {
        long part = 0;
        while (at < version.size() && version[at] != '.') {
            char c = version[at++];
            if (c >= '0' && c <= '9' && part < 1000000) part = part * 10 + (c - '0');
        }
        // Steps over the dot so the next round starts at the next part. At the end of the string
        // at stays put, and every later part reads as 0.
        if (at < version.size()) ++at;
        // The first differing part decides; equal parts fall through to the next one.
        if (part != wanted) return part < wanted;
    }
    // All parts equal to the floor means the version is not below it.
    return false;
}

}  // namespace

// The settings pass through withPresentation before the core is built from them.
Zelvaro::Zelvaro(platform::Application& app, ZLVCoreSettings settings)
    : app_(app), core_(std::make_unique<ZLVCore>(app, withPresentation(std::move(settings)))) {}

Zelvaro::~Zelvaro() = default;

void Zelvaro::logPublic(int level, bool force, const std::string& text) const {
    core_->context().logPublic(level, force, text);
}

// Logs the forced disabled line on every refused call, so callers see why nothing happens.
bool Zelvaro::isDisabled() const {
    if (!core_->context().disabled()) return false;
    logPublic(zlv_level::error, true, kZelvaroDisabledLine);
    return true;
}

// A result at or above zero lets the call through. Otherwise a forced warning is logged and the
// call is refused.
bool Zelvaro::checkOSVersion() const {
    if (app_.device().compareSystemVersion("6.0") >= 0) return true;
    logPublic(zlv_level::warning, true, "Zelvaro requires iOS 6.0+. Ignoring Zelvaro API call.");
    return false;
}

void Zelvaro::disableOnException(const std::string& what) { core_->disable(what); }

// guardResult is returned when the call is refused before running, and exceptionResult when body
// throws. Callers choose the two separately, as deviceValue does with nullopt versus an empty
// string. Any exception, std or not, disables the core and is not rethrown.
template <class R, class F>
R Zelvaro::guarded(R guardResult, R exceptionResult, F&& body) {
    // The disabled check runs first, so a disabled core logs its own line and skips the OS
    // warning.
    if (isDisabled() || !checkOSVersion()) return guardResult;
    try {
        return body();
    } catch (const std::exception& e) {
        disableOnException(e.what());
    } catch (...) {
        disableOnException("unknown exception");
    }
    return exceptionResult;
}

// Void form: wraps body in a bool lambda so the same checks and catches apply. The bool result is
// dropped.
template <class F>
void Zelvaro::guarded(F&& body) {
    guarded<bool>(false, false, [&] {
        body();
        return true;
    });
}

// Read-modify-write of one dictionary stored under key in the app defaults. A missing or
// non-object entry starts fresh as an empty object. A present, non-null value sets name, while an
// absent or JSON-null value erases it. The defaults are saved after every change.
void Zelvaro::addToDefaultsDictionary(const char* key, const std::string& name,
                                      const std::optional<nlohmann::json>& value) {
    auto& defaults = app_.defaults();
    auto stored = defaults.object(key);
    nlohmann::json dictionary = stored && stored->is_object() ? *stored : nlohmann::json::object();
    if (value && !value->is_null())
        dictionary[name] = *value;
    else
        dictionary.erase(name);
    defaults.set(key, dictionary);
    defaults.save();
}

// A null value removes the metadata entry for type. The event manager, when present, is told only
// after the defaults have been saved.
void Zelvaro::setUserMetadata(const std::optional<std::string>& type, const std::optional<nlohmann::json>& value) {
    guarded([&] {
        if (!type || type->empty()) {
            logPublic(zlv_level::error, true, "Setting user metadata with a nil or empty meta_data_type");
            return;
        }
        addToDefaultsDictionary("zlv_user_meta_data", *type, value);
        if (auto events = core_->eventManager()) events->onUserMetaDataChanged();
    });
}

// Each topic is stored with the value true; nothing here removes a topic.
void Zelvaro::userInterestedIn(const std::optional<std::string>& topic) {
    guarded([&] {
        if (!topic || topic->empty()) {
            logPublic(zlv_level::error, true, "Setting userInterestedIn with a nil or empty topic");
            return;
        }
        addToDefaultsDictionary("zlv_user_dynamic_interests", *topic, nlohmann::json(true));
        if (auto events = core_->eventManager()) events->onDynamicInterestsChanged();
    });
}

// The custom ID is updated even before configuration. The configuration is downloaded again with
// its current zones only once configured_ is set and a configuration exists.
void Zelvaro::setCustomID(const std::optional<std::string>& customId) {
    guarded([&] {
        core_->device().updateCustomID(customId);
        if (!configured_) return;
        auto configuration = core_->configuration();
        if (!configuration) return;
        // The request is made on the worker, where the configuration's requests belong.
        std::weak_ptr<ZLVConfiguration> weak = configuration;
        // The block holds only a weak pointer, so it skips the download if the configuration is
        // gone by the time it runs.
        core_->runBlock([weak] {
            if (auto c = weak.lock()) c->downloadConfigurationWithZones(c->getZones());
        });
    });
}

// Reads one device string through a ZLVDeviceData member pointer. It returns nullopt when the call
// is refused and an empty string when the getter throws.
std::optional<std::string> Zelvaro::deviceValue(std::string (ZLVDeviceData::*getter)() const) {
    return guarded<std::optional<std::string>>(std::nullopt, std::string(), [&]() -> std::optional<std::string> {
        return (core_->device().*getter)();
    });
}

// These getters differ only in the ZLVDeviceData member they pass.
std::optional<std::string> Zelvaro::getCustomID() { return deviceValue(&ZLVDeviceData::customId); }
std::optional<std::string> Zelvaro::getOpenUDID() { return deviceValue(&ZLVDeviceData::openUdid); }
std::optional<std::string> Zelvaro::getUniqueDeviceID() { return deviceValue(&ZLVDeviceData::macSha1); }
std::optional<std::string> Zelvaro::getODIN1() { return deviceValue(&ZLVDeviceData::odin1); }
std::optional<std::string> Zelvaro::getAdvertisingIdentifier() { return deviceValue(&ZLVDeviceData::advertiserId); }
std::optional<std::string> Zelvaro::getVendorIdentifier() { return deviceValue(&ZLVDeviceData::vendorId); }

// Must be called on the main thread. The first call that gets past the app ID check marks the
// object configured, and later calls then return at once. A call without an app ID leaves
// configured_ false, so a retry can still configure.
void Zelvaro::configureWithAppID(const std::optional<std::string>& appID,
                                 const std::optional<std::vector<std::string>>& zoneIDs,
                                 std::weak_ptr<ZelvaroDelegate> delegate, bool logging) {
    guarded([&] {
        if (!app_.isMainThread()) {
            logPublic(zlv_level::error, true,
                      "Detecting an attempt to configure Zelvaro from a background thread. Ignoring.");
            return;
        }
        if (configured_) return;
        nlohmann::json options = nlohmann::json::object();
        if (!appID) {
            logPublic(zlv_level::error, true, "Cannot start Zelvaro; configure Zelvaro with an app ID.");
            return;
        }
        // A prefix other than "app" only warns; the ID is still used.
        if (!startsWith(*appID, "app"))
            logPublic(zlv_level::warning, true,
                      "The Zelvaro app ID you provided (" + *appID + ") is probably not correct.");
        options["appID"] = *appID;
        // Without zone IDs, the options carry no zoneIDs key at all.
        if (zoneIDs)
            options["zoneIDs"] = *zoneIDs;
        else
            logPublic(zlv_level::warning, true, "Zelvaro configured with no zones; ads will not be available.");
        // Each zone ID not starting with "vz" or "z" draws a warning but is still passed on.
        for (const auto& id : zoneIDs.value_or(std::vector<std::string>{}))
            if (!startsWith(id, "vz") && !startsWith(id, "z"))
                logPublic(zlv_level::warning, true,
                          "One of the Zelvaro zone IDs you provided (" + id + ") is probably not correct.");
        // The delegate is wrapped by weakDelegate, so the core's local events hold no strong
        // reference to the caller's object.
        if (!delegate.expired()) core_->localEvents().setDelegate(weakDelegate(delegate));
        options["log"] = logging;
        // configured_ is set before preparation runs. Calls made while prepare is still working
        // therefore pass the configured check yet may find no configuration.
        configured_ = true;
        ZLVCore* core = core_.get();
        // The task captures the raw core pointer and its own copy of options, and it ignores its
        // cancel token.
        core_->runInBackground([core, options](const platform::CancelToken&) { core->prepare(options); });
    });
}

// Plays the zone's next ad with the RWDX popup flags. For an unknown zone it returns after getZone
// has logged why.
void Zelvaro::playVideoAdForZone(const std::string& zoneID, std::weak_ptr<ZelvaroAdDelegate> delegate,
                                 bool withRWDXPrePopup, bool andRWDXPostPopup) {
    guarded([&] {
        core_->context().log(zlv_level::info, "Zelvaro playVideoAdForZone:withDelegate: " + zoneID);
        auto zone = getZone(zoneID);
        if (!zone) return;
        // The wrapper made here goes to both playNextAd and onAdCouldNotPlay, so both report to
        // the same delegate object.
        auto strong = weakAdDelegate(delegate);
        if (zone->playNextAd(strong, withRWDXPrePopup, andRWDXPostPopup)) return;
        // No ready ad, or another play under way: the attempt ends unshown at once.
        core_->localEvents().onAdCouldNotPlay(strong, zone->uuid(), zone->rwdx());
    });
}

// Both the refused case and the failed case return null.
std::shared_ptr<ZelvaroNativeAdView> Zelvaro::getNativeAdForZone(
    const std::string& zoneID, std::weak_ptr<platform::ViewController> presentingViewController) {
    return guarded(std::shared_ptr<ZelvaroNativeAdView>(), std::shared_ptr<ZelvaroNativeAdView>(), [&] {
        // Example: a systemVersion of "6.1" reads parts 6 and 1 against {7, 0} and is refused,
        // while "7.0.2" passes.
        if (versionBelow(app_.device().systemVersion(), {7, 0})) {
            logPublic(zlv_level::error, true, "Zelvaro native ads require iOS 7.0+. Ignoring Zelvaro API call.");
            return std::shared_ptr<ZelvaroNativeAdView>();
        }
        // The controller must be alive at this moment, yet only the weak pointer is passed on.
        if (!presentingViewController.lock()) {
            logPublic(zlv_level::error, true,
                      "Zelvaro native ads require a pointer to the UIViewController in which they will be "
                      "displayed.");
            return std::shared_ptr<ZelvaroNativeAdView>();
        }
        core_->context().log(zlv_level::info, "Zelvaro getNativeAdForZone:withDelegate: " + zoneID);
        auto zone = getZone(zoneID);
        if (!zone) return std::shared_ptr<ZelvaroNativeAdView>();
        return zone->getNativeAdViewWithViewController(std::move(presentingViewController), {});
    });
}

// Runs no disabled or OS check of its own; its callers here are guarded bodies. It still catches
// on its own, disables the core and returns null on any exception. The three null cases log
// different errors: not configured, configuration not yet made, and a zone ID the configuration
// does not know.
std::shared_ptr<ZLVZone> Zelvaro::getZone(const std::string& zoneID) {
    try {
        if (!configured_) {
            logPublic(zlv_level::error, true,
                      "Zelvaro is not configured to play ads yet. Please make sure you have initialized Zelvaro "
                      "using configureWithAppID:zoneIDs:delegate:logging: before you try to play videos.");
            return nullptr;
        }
        auto configuration = core_->configuration();
        if (!configuration) {
            logPublic(zlv_level::error, true,
                      "The call to configure Zelvaro has been made; however, no zones are ready to play videos "
                      "yet. Pro-tip: either keep track of ad readiness by leveraging the ZelvaroDelegate callback "
                      "onZelvaroAdAvailabilityChange:inZone:, or poll for ad availablity by calling "
                      "zoneStatusForZone: with the desired zone before you try to play videos.");
            return nullptr;
        }
        auto zone = configuration->getZone(zoneID);
        if (!zone)
            logPublic(zlv_level::error, true,
                      "The Zelvaro zone ID you provided (" + zoneID + ") is not valid. No ad will display.");
        return zone;
    } catch (const std::exception& e) {
        disableOnException(e.what());
    } catch (...) {
        disableOnException("unknown exception");
    }
    return nullptr;
}

// Goes through zoneStatusForZone, which is guarded again. Only the active status counts as loaded.
bool Zelvaro::didVideoFinishLoadingForZone(const std::string& zoneID) {
    return guarded<bool>(false, false, [&] { return zoneStatusForZone(zoneID) == ZELVARO_ZONE_STATUS_ACTIVE; });
}

// True while the core holds an active ad of any kind.
bool Zelvaro::videoAdCurrentlyRunning() {
    return guarded<bool>(false, false, [&] { return core_->activeAd() != nullptr; });
}

// Only stores and saves the ZelvaroAdsAreOff flag in the defaults; nothing here reads it.
void Zelvaro::turnAllAdsOff() {
    guarded([&] {
        app_.defaults().set("ZelvaroAdsAreOff", true);
        app_.defaults().save();
    });
}

// The cancel always runs on the main thread: at once when already there, otherwise posted to the
// main loop.
void Zelvaro::cancelAd() {
    guarded([&] {
        ZLVCore* core = core_.get();
        auto cancel = [core] {
            core->trap([core] {
                // An active ad that is not a ZLVAd is left alone.
                if (auto ad = std::dynamic_pointer_cast<ZLVAd>(core->activeAd())) ad->cancelAd();
            });
        };
        if (app_.isMainThread())
            cancel();
        else
            app_.mainLoop().post([alive = std::weak_ptr<int>(alive_), cancel] {
                if (alive.lock()) cancel();
            });
    });
}

// Example: with a configuration that has zones, an unknown ID gives
// ZELVARO_ZONE_STATUS_UNKNOWN_ZONE. With a configuration holding no zones, or no configuration
// yet, it gives ZELVARO_ZONE_STATUS_UNAVAILABLE.
std::uint64_t Zelvaro::zoneStatusForZone(const std::string& zoneID) {
    return guarded<std::uint64_t>(ZELVARO_ZONE_STATUS_UNAVAILABLE, ZELVARO_ZONE_STATUS_UNAVAILABLE,
                                  [&]() -> std::uint64_t {
                                      auto configuration = core_->configuration();
                                      if (!configuration) return ZELVARO_ZONE_STATUS_UNAVAILABLE;
                                      if (auto zone = configuration->getZone(zoneID))
                                          return static_cast<std::uint64_t>(zone->zoneStatus());
                                      return configuration->hasZones() ? ZELVARO_ZONE_STATUS_UNKNOWN_ZONE
                                                                       : ZELVARO_ZONE_STATUS_UNAVAILABLE;
                                  });
}

// A refused call gives nullopt. A thrown exception, or a missing configuration, zone or currency,
// gives an empty string.
std::optional<std::string> Zelvaro::getVirtualCurrencyNameForZone(const std::string& zoneID) {
    return guarded<std::optional<std::string>>(std::nullopt, std::string(), [&]() -> std::optional<std::string> {
        auto configuration = core_->configuration();
        auto zone = configuration ? configuration->getZone(zoneID) : nullptr;
        auto currency = zone ? zone->currency() : nullptr;
        return currency ? currency->rewardName() : std::string();
    });
}

// Zero covers refusal, exceptions, and any missing configuration, zone or currency.
std::int32_t Zelvaro::getVirtualCurrencyRewardAmountForZone(const std::string& zoneID) {
    return guarded<std::int32_t>(0, 0, [&]() -> std::int32_t {
        auto configuration = core_->configuration();
        auto zone = configuration ? configuration->getZone(zoneID) : nullptr;
        auto currency = zone ? zone->currency() : nullptr;
        return currency ? currency->rewardAmount() : 0;
    });
}

// True only for an RWDX zone whose getNextAd(false, 0) finds an ad.
bool Zelvaro::isVirtualCurrencyRewardAvailableForZone(const std::string& zoneID) {
    return guarded<bool>(false, false, [&] {
        auto configuration = core_->configuration();
        auto zone = configuration ? configuration->getZone(zoneID) : nullptr;
        return zone && zone->rwdx() && zone->getNextAd(false, 0) != nullptr;
    });
}

// Looked up by currency name across the configuration, not by zone; missing gives 0.
std::int32_t Zelvaro::getVideosPerReward(const std::string& currencyName) {
    return guarded<std::int32_t>(0, 0, [&]() -> std::int32_t {
        auto configuration = core_->configuration();
        auto currency = configuration ? configuration->getCurrency(currencyName) : nullptr;
        return currency ? currency->videosPerReward() : 0;
    });
}

// A missing currency logs an unforced warning and returns 0, the same value as a real zero
// balance.
std::int32_t Zelvaro::getVideoCreditBalance(const std::string& currencyName) {
    return guarded<std::int32_t>(0, 0, [&]() -> std::int32_t {
        auto configuration = core_->configuration();
        auto currency = configuration ? configuration->getCurrency(currencyName) : nullptr;
        if (currency) return currency->videoCreditBalance();
        logPublic(zlv_level::warning, false, "getVideoCreditBalance - Currency " + currencyName + " not found");
        return 0;
    });
}

// Checks run in order, and the first failure ends the call. The transaction and product IDs must
// be present and no longer than kIdLimit UTF-16 units, and the quantity must be above zero. A
// negative price or an over-long currency code is dropped instead, and the event is still sent.
void Zelvaro::notifyIAPComplete(const std::optional<std::string>& transactionId,
                                const std::optional<std::string>& productId, long quantity,
                                std::optional<double> price, std::optional<std::string> currencyCode) {
    guarded([&] {
        if (!transactionId || pf::utf16Length(*transactionId) > kIdLimit) {
            logPublic(zlv_level::error, true,
                      "You must supply a transaction identifier to the notifyIAPComplete:quantity:price:currency "
                      "method, and it must be less than 128 characters. Ignoring.");
            return;
        }
        if (!productId || pf::utf16Length(*productId) > kIdLimit) {
            logPublic(zlv_level::error, true,
                      "You must supply a product identifier to the notifyIAPComplete:quantity:price:currency "
                      "method, and it must be less than 128 characters. Ignoring.");
            return;
        }
        if (quantity <= 0) {
            logPublic(zlv_level::error, true,
                      "You must supply a quantity that has a value greater than zero to the "
                      "notifyIAPComplete:quantity:price:currency method. Ignoring.");
            return;
        }
        // The price is compared as a float. Example: -0.5 drops the price, while 0 keeps it.
        if (price && static_cast<float>(*price) < 0) {
            logPublic(zlv_level::warning, false,
                      "You are reporting an IAP event with a price that is less than zero. Sending event without "
                      "an associated price.");
            price.reset();
        }
        if (currencyCode && pf::utf16Length(*currencyCode) > kIdLimit) {
            logPublic(zlv_level::warning, false,
                      "You are trying to report an IAP event with a currency string containing more than 128 "
                      "characters. Sending event without an associated currency code.");
            currencyCode.reset();
        }
        auto events = core_->eventManager();
        // If there is no event manager yet, or it does not take the report, the report is saved to
        // disk through the IAP manager.
        if (events && events->notifyIAPComplete(*transactionId, *productId, quantity, price, currencyCode)) return;
        logPublic(zlv_level::warning, false,
                  "Zelvaro has not finished initializing yet. Saving IAP report data to disk.");
        // The saved report uses fixed keys. Price and currency appear only if they survived the
        // checks above.
        nlohmann::json report = {{"trans_id", *transactionId}, {"product_id", *productId}, {"quantity", quantity}};
        if (price) report["price"] = *price;
        if (currencyCode) report["price_currency_code"] = *currencyCode;
        core_->iapManager().saveIAPReport(report);
    });
}

// A null key is refused; an empty key is still passed on.
void Zelvaro::setOption(const std::optional<std::string>& key, bool value) {
    guarded([&] {
        if (!key) {
            logPublic(zlv_level::warning, false, "The option key you provided was invalid. Ignoring.");
            return;
        }
        core_->context().options().setOption(*key, value);
    });
}

namespace {

// f's copy calls the member of the delegate behind weak, while it lives.
template <class D, class Member>
void forward(const std::shared_ptr<D>& original, const std::weak_ptr<D>& weak, Member D::*member, D& out) {
    // Only slots set on the original are forwarded; an unset slot stays empty in the copy.
    if (!(original.get()->*member)) return;
    // The copy holds weak and the member pointer rather than the original, and it reads the slot
    // at call time. A slot changed later on the live delegate is therefore the one called, and
    // calls made after the delegate is gone are dropped.
    out.*member = [weak, member](auto&&... args) {
        if (auto d = weak.lock())
            if (d.get()->*member) (d.get()->*member)(std::forward<decltype(args)>(args)...);
    };
}

}  // namespace

// Returns null when the delegate has already expired. Otherwise it returns a fresh delegate that
// forwards the three ad callbacks.
std::shared_ptr<ZelvaroAdDelegate> weakAdDelegate(const std::weak_ptr<ZelvaroAdDelegate>& delegate) {
    auto original = delegate.lock();
    if (!original) return nullptr;
    auto out = std::make_shared<ZelvaroAdDelegate>();
    forward(original, delegate, &ZelvaroAdDelegate::onZelvaroAdStartedInZone, *out);
    forward(original, delegate, &ZelvaroAdDelegate::onZelvaroAdAttemptFinished, *out);
    forward(original, delegate, &ZelvaroAdDelegate::onZelvaroAdFinishedWithInfo, *out);
    return out;
}

// Works as weakAdDelegate does, for the availability and RWDX reward callbacks.
std::shared_ptr<ZelvaroDelegate> weakDelegate(const std::weak_ptr<ZelvaroDelegate>& delegate) {
    auto original = delegate.lock();
    if (!original) return nullptr;
    auto out = std::make_shared<ZelvaroDelegate>();
    forward(original, delegate, &ZelvaroDelegate::onZelvaroAdAvailabilityChange, *out);
    forward(original, delegate, &ZelvaroDelegate::onZelvaroRWDXReward, *out);
    return out;
}

}  // namespace ads
}  // namespace velquor
