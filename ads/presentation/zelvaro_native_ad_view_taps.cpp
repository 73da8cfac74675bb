// What a person's taps on the native view do: the poster's click action (the
// store or the expansion), the engagement button under the video, the in-video
// engagement of the full-screen play, and the hand-over to that play at the
// inline video's position.
#include "ads/presentation/zelvaro_native_ad_view.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_native_ad_store.hpp"
#include "platform/thread_check.hpp"

namespace velquor {
namespace ads {

void ZelvaroNativeAdView::onVideoContainerTapped() {
    VQ_REQUIRE_MAIN_THREAD();
    const std::string& type = posterClickActionType_;
    const std::string& pid = posterClickActionProductID_;
    if (type == "install" && !pid.empty()) {
        auto presenter = viewController_.lock();
        if (posterClickActionInApp_ && presenter && ZLVNativeAdStore::allDigits(pid))
            store_->showInAppAppStoreWithProductID(ZLVNativeAdStore::productNumber(pid), presenter);
        else
            store_->showAppStoreWithProductID(pid);  // warns when pid forms no address
    } else if (type == "expand") {
        showFullscreen();
    } else {
        ad_->core().context().log(zlv_level::warning, "No valid engagement configured for poster image");
    }
}

void ZelvaroNativeAdView::onEngagementTapped() {
    VQ_REQUIRE_MAIN_THREAD();
    send("native_overlay_click", "ZLVEventNativeEngagement");
    onInVideoEngagementPressed(false);
    const bool withProduct = !engagementProductID_.empty();
    if (engagementType_ == "open_store" && withProduct) {
        auto presenter = viewController_.lock();
        if (presenter && ZLVNativeAdStore::allDigits(engagementProductID_))
            store_->showInAppAppStoreWithProductID(ZLVNativeAdStore::productNumber(engagementProductID_), presenter);
        else
            store_->showAppStoreWithProductID(engagementProductID_);
    } else if (engagementType_ == "url" || engagementType_ == "open_store") {
        store_->showAppStoreWithURL(engagementData_);
    } else {
        ad_->core().context().log(
            zlv_level::warning, zlvFormat("Unknown Instant-Feed engagement type: %s", engagementType_.c_str()));
    }
}

void ZelvaroNativeAdView::onInVideoEngagementPressed(bool expanded) {
    VQ_REQUIRE_MAIN_THREAD();
    auto d = delegate();
    if (d && d->onZelvaroNativeAdEngagementPressed) d->onZelvaroNativeAdEngagementPressed(*this, expanded);
}

void ZelvaroNativeAdView::showFullscreen() {
    VQ_REQUIRE_MAIN_THREAD();
    const bool replay = state_ == kDone || !videoView_->player();
    const double position = replay ? 0.0 : videoView_->player()->currentTime();
    // The marks the inline play passed since its last time report are its own:
    // the full-screen play reports only what lies past the position it takes.
    if (!replay) onVideoTimeChanged(position);
    endInlinePlay();
    expanded_ = true;
    send("video_expanded", "ZLVEventVideoExpanded");
    auto d = delegate();
    if (d && d->onZelvaroNativeAdExpanded) d->onZelvaroNativeAdExpanded(*this);
    ZLVAdStartOptions options;
    options.existingSessionID = adSessionGUID_;
    options.atTime = position;
    options.startedFromNative = true;
    options.asReplay = replay;
    options.adSlot = adSlot_;
    options.delegate = adDelegate_;
    options.nativeAdEngagementDelegate = engagementDelegate_;
    // A refused start (another ad on screen) ends the expansion at once.
    if (!ad_->startInZone(zone_, options)) onZelvaroAdAttemptFinished();
}

void ZelvaroNativeAdView::onZelvaroAdAttemptFinished() {
    VQ_REQUIRE_MAIN_THREAD();
    tellEnd(true);
}

}  // namespace ads
}  // namespace velquor
