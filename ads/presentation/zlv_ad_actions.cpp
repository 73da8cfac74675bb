/*
 * Carries out what buttons, cards and the user ask of the ad on screen. Each entry point takes the
 * core's recursive lock, which lets closeBrowser's nested performAction and the IAP path's closeAd
 * or skipAd take it again. Most paths refuse to act once the play has stopped. They then fire the
 * matching tracking event on the ad and move the playback: stop, pop-up, browser, store sheet or
 * the system opener. Store product identifiers are pulled out of addresses to decide whether the
 * in-app sheet can be used.
 */
#include "ads/presentation/zlv_ad_actions.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_local_event_manager.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_open_rule.hpp"
#include "platform/text_codec.hpp"
#include "platform/thread_check.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <regex>

namespace velquor {
namespace ads {

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// An empty string passes as all digits; the caller's size check rejects it.
bool allDigits(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

}  // namespace

// Shared gate of performAction, closeAd, skipAd and cancelAd, so a late tap after the stop fires
// no event and moves nothing.
bool ZLVAdActions::ignoredAfterStop(const char* what) const {
    if (!ad_.play_.stopped) return false;
    ad_.core().context().log(zlv_level::info, zlvFormat("%s ignored: the play of ad %s has already stopped", what,
                                                        ad_.uuid_.value_or("(null)").c_str()));
    return true;
}

void ZLVAdActions::performAction(const std::string& action, const std::string& type) {
    performAction(ZLVAdAction::parse(action, type));
}

void ZLVAdActions::performAction(const ZLVAdAction& action) {
    VQ_REQUIRE_MAIN_THREAD();
    auto& core = ad_.core();
    Guard guard(core.lock());
    core.context().log(zlv_level::info,
                       zlvFormat("performAction %s with type %s", action.action.c_str(), action.type.c_str()));
    // The action is logged before this check, so even ignored taps leave a trace.
    if (ignoredAfterStop("performAction")) return;
    auto& playback = ad_.playback_;
    auto* browser = playback.browserControl();
    switch (action.word) {
    case ZLVActionWord::replay:
        ad_.onEventVideoReplay();
        // Replay is told whether the end card is the MRAID kind: true only when the end-card slot
        // holds a ZLVMRAIDCompanionAd.
        playback.replayVideo(std::dynamic_pointer_cast<ZLVMRAIDCompanionAd>(ad_.getChild(ZLVAd::kEndCardSlot)) !=
                             nullptr);
        break;
    case ZLVActionWord::continueAd:
        ad_.onEventContinue();
        // The post-pop-up needs both the filled slot and the play's request; without either, the
        // play stops as finished.
        if (ad_.getChild(ZLVAd::kPostPopupSlot) && ad_.play_.showPostPopup)
            playback.showRWDXPostPopup();
        else
            playback.stop(true);
        break;
    // These RWDX words fire no event of their own; cancel stops as unfinished, done as finished.
    case ZLVActionWord::rwdxCancel: playback.stop(false); break;
    case ZLVActionWord::rwdxShowAd: playback.showVideo(); break;
    case ZLVActionWord::rwdxDone: playback.stop(true); break;
    case ZLVActionWord::browserBack:
        // Browser words do nothing when the playback has no browser control.
        if (browser) browser->browserBack();
        break;
    case ZLVActionWord::browserClose: closeBrowser(browser); break;
    case ZLVActionWord::browserForward:
        if (browser) browser->browserForward();
        break;
    case ZLVActionWord::browserReload:
        if (browser) browser->browserReload();
        break;
    case ZLVActionWord::browserStop:
        if (browser) browser->browserStop();
        break;
    // Engagement type 3 leads iapTriggeredWithEngagementType to skip the ad.
    case ZLVActionWord::rwiap: iapTriggeredWithEngagementType(3); break;
    case ZLVActionWord::url: playback.showWebView(action.action); break;
    case ZLVActionWord::openStore: openStore(action.action); break;
    case ZLVActionWord::none: break;
    }
}

void ZLVAdActions::closeBrowser(ZLVBrowserControl* browser) {
    if (browser) browser->browserWillClose();
    auto children = ad_.core().otherContainer()->children();
    for (auto& child : children) child->detachFromParent();
    // A final action ends through the same path as a "continue" button. Otherwise the ad returns
    // to the video when that was the last state, else to the end card.
    if (ad_.play_.finalAction)
        performAction(ZLVAdAction{ZLVActionWord::continueAd, "continue", "command"});
    else if (ad_.lastState_ == ZLVAdPlayback::kVideo)
        ad_.playback_.resumeVideo();
    else
        ad_.playback_.showCompanionAd();
}

void ZLVAdActions::openStore(const std::string& address) {
    auto& core = ad_.core();
    auto product = parseStoreIDFromURL(address);
    // The sheet needs all three: the ad allows it, the service can show one, and an identifier
    // parses; ".../app/id123456?mt=8" gives "123456".
    if (ad_.enableInAppStore_ && core.storeService().sheetAvailable() && product)
        ad_.playback_.showInAppStoreView(*product);
    else if (routeOfAddress(address, core.application()) == ZLVAddressRoute::web)
        core.application().openExternally(address);  // the store's web page, in the system
    else
        openOutsideByRule(address, core);  // calls after the user's OK; never "file" or scripts
}

void ZLVAdActions::performFinalAction(const std::string& action, const std::string& type) {
    {
        Guard guard(ad_.core().lock());
        // Set in its own locked scope; performAction takes the lock again, and a browser_close
        // then sees the flag.
        ad_.play_.finalAction = true;
    }
    performAction(ZLVAdAction::parse(action, type));
}

void ZLVAdActions::closeAd() {
    auto& core = ad_.core();
    const char* const already = "Tried to close an ad while it was already closed. Ignoring";
    // A quick check through play() lets a repeated close return before the public log. The check
    // is repeated under the lock, since another call may close in between.
    if (ad_.play().closed) {
        core.context().log(zlv_level::info, already);
        return;
    }
    core.context().logPublic(zlv_level::info, true, "Close ad called");
    Guard guard(core.lock());
    if (ad_.play_.closed) {
        core.context().log(zlv_level::info, already);
        return;
    }
    if (ignoredAfterStop("closeAd")) return;
    ad_.onEventContinue();
    if (ad_.getChild(ZLVAd::kPostPopupSlot) && ad_.play_.showPostPopup)
        ad_.playback_.showRWDXPostPopup();
    else
        ad_.playback_.stop(true);
    // Set only after the path has run. It stays set even when the post-pop-up shows, so a second
    // close is ignored.
    ad_.play_.closed = true;
}

void ZLVAdActions::skipAd() {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(ad_.core().lock());
    if (ignoredAfterStop("skipAd")) return;
    ad_.onEventVideoSkip();
    ad_.playback_.stop(true);
}

void ZLVAdActions::cancelAd() {
    auto& core = ad_.core();
    Guard guard(core.lock());
    if (ignoredAfterStop("cancelAd")) return;
    ad_.onEventAdCancel();
    if (ad_.play_.videoStarted) {
        ad_.playback_.stop(true);
        return;
    }
    // Nothing of the video was seen: the app hears "could not play", and the ad
    // does not come round again.
    core.context().log(zlv_level::info, zlvFormat("Ad %s could not play its video: not shown",
                                                  ad_.uuid_.value_or("(null)").c_str()));
    // The expiry is requested before the stop, with the zone the play was started in.
    ad_.onExpiredWithZoneID(ad_.activeZoneId());
    ad_.playback_.stop(false);
}

void ZLVAdActions::iapTriggeredWithEngagementType(int type) {
    auto& core = ad_.core();
    const auto quantity = ad_.rwiapQuantity_;
    // Quantity must lie in 1..10 and a product id must exist; otherwise only a warning is logged,
    // whatever the type.
    if (!ad_.rwiapEnabled_ || quantity < 1 || quantity > 10 || ad_.rwiapProductID_.empty()) {
        core.context().log(zlv_level::warning, "IAP triggered in an ad for which RWIAP is not enabled. Ignoring");
        return;
    }
    core.context().log(zlv_level::info,
                       zlvFormat("iapTriggeredWithEngagementType: called with engagement type: %d and quantity: %d",
                                 type, quantity));
    // Only type 2 (close) and type 3 (skip) act. The type is stored in the current ad info before
    // the close or skip runs.
    if (type != 2 && type != 3) return;
    Guard guard(core.lock());
    auto& events = core.localEvents();
    ZelvaroAdInfo info = events.currentAdInfo();
    info.iapEngagementType = static_cast<unsigned>(type);
    events.setCurrentAdInfo(info);
    if (type == 2)
        closeAd();
    else
        skipAd();
}

std::optional<std::string> ZLVAdActions::parseStoreIDFromURL(const std::optional<std::string>& url) const {
    if (!url || url->empty()) return std::nullopt;
    static const std::regex byQuery(R"(\?id=([\d]+))", std::regex::icase);
    std::smatch match;
    std::string candidate;
    if (std::regex_search(*url, match, byQuery)) {
        candidate = match[1].str();
        ad_.core().context().log(zlv_level::trace, "product id found via regex");
    } else {
        auto at = url->find("/id");
        // At least one character must follow "/id". For ".../id987?mt=8" the rest is "987?mt=8",
        // cut at '?' to "987".
        if (at == std::string::npos || url->size() - at < 4) return std::nullopt;
        auto rest = url->substr(at + 3);
        candidate = rest.substr(0, rest.find('?'));
    }
    // Identifiers are numbers: "/idea?x" names none.
    if (candidate.size() < 2 || !allDigits(candidate)) return std::nullopt;
    return candidate;
}

}  // namespace ads
}  // namespace velquor
