/*
 * Shows a video ad inline in a view of 320 by 180 design points. It has a poster over the video, a
 * full-size play button, an optional mute button and an optional engagement button below the
 * video. Construction reads the ad's config and builds the subviews. start must follow once a
 * shared_ptr owns the view, since it wires the player, button and notification callbacks through
 * weak pointers. The first draw fades the poster out and starts playback, app activity pauses and
 * resumes it, and the end fades the poster back in and releases the player; the delegate hears of
 * an inline end at most once.
 */
#include "ads/presentation/zelvaro_native_ad_view.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_event_manager.hpp"
#include "ads/core/zlv_iap_manager.hpp"
#include "ads/core/zlv_local_event_manager.hpp"
#include "ads/core/zlv_session.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_json_read.hpp"
#include "ads/presentation/zlv_native_ad_store.hpp"
#include "platform/application.hpp"
#include "platform/thread_check.hpp"
#include "platform/view_animation.hpp"
#include "platform/view_controller.hpp"

namespace velquor {
namespace ads {

namespace pf = velquor::platform;

namespace {
// Design size with a 16:9 ratio: 320 / 180 = 1.777…, which is the fallback ratio in
// recommendedHeightForWidth.
constexpr double kDesignWidth = 320.0;
constexpr double kDesignHeight = 180.0;

// Null when the ad has no asset in that slot.
std::shared_ptr<pf::Image> imageOf(const ZLVAd& ad, std::int64_t slot) {
    auto asset = ad.getAsset(slot);
    return asset ? asset->image() : nullptr;
}

// A key for which jread::text gives no value reads as an empty string.
std::string text(const nlohmann::json& dict, const char* key) {
    return jread::text(dict, key).value_or("");
}
}  // namespace

// Both public constructors throw ZelvaroUsageException; only the constructor taking
// ZLVNativeAdViewKey builds a view.
ZelvaroNativeAdView::ZelvaroNativeAdView() { throw ZelvaroUsageException(kUsageReason); }

ZelvaroNativeAdView::ZelvaroNativeAdView(pf::Rect) { throw ZelvaroUsageException(kUsageReason); }

// Builds in a fixed order. readConfig fills the fields the builders use. The video view enters the
// container before the poster and play button, so they lie above it. buildEngagement runs last
// because it grows the view's frame. start must be called afterwards to wire the callbacks.
ZelvaroNativeAdView::ZelvaroNativeAdView(ZLVNativeAdViewKey, std::shared_ptr<ZLVAd> ad, double aspectRatio,
                                         const nlohmann::json& config, nlohmann::json tracking,
                                         nlohmann::json thirdPartyTracking, std::shared_ptr<ZLVZone> zone,
                                         std::int32_t adSlot, std::weak_ptr<pf::ViewController> viewController)
    : View(pf::Rect::make(0, 0, kDesignWidth, kDesignHeight)),
      ad_(std::move(ad)),
      adSessionGUID_(ZLVUtilities::getUUID()),
      tracking_(std::move(tracking)),
      thirdPartyTracking_(std::move(thirdPartyTracking)),
      aspectRatio_(aspectRatio),
      zone_(std::move(zone)),
      adSlot_(adSlot),
      viewController_(std::move(viewController)),
      store_(std::make_unique<ZLVNativeAdStore>(ad_->core())) {
    VQ_REQUIRE_MAIN_THREAD();
    readConfig(config);
    opaque = true;
    background = pf::Color::clear();
    videoContainer_ = std::make_shared<pf::View>(pf::Rect::make(0, 0, kDesignWidth, kDesignHeight));
    videoContainer_->background = pf::Color::black();
    buildPlayer();
    // frame() is still the 320 by 180 design frame here, since buildEngagement has not yet grown
    // it.
    posterView_ = std::make_shared<pf::ImageView>(frame());
    posterView_->image = imageOf(*ad_, 46);
    posterView_->contentMode = pf::ContentMode::aspectFit;
    posterView_->autoresizing = pf::autoresize::fill;
    videoContainer_->addChild(posterView_);
    playButton_ = std::make_shared<pf::Button>(videoContainer_->bounds());
    playButton_->autoresizing = pf::autoresize::fill;
    videoContainer_->addChild(playButton_);
    // Mute is added after the play button, so it lies above it in the container.
    buildMute(config);
    addChild(videoContainer_);
    buildEngagement(config);
    contentMode = pf::ContentMode::redraw;
}

// description is kept optional, unlike the other texts. The product ID is read only when the
// poster's click action type is install.
void ZelvaroNativeAdView::readConfig(const nlohmann::json& config) {
    advertiserIcon_ = imageOf(*ad_, 45);
    advertiserName_ = text(config, "advertiser_name");
    adTitle_ = text(config, "title");
    adDescription_ = jread::text(config, "description");
    const auto& poster = jread::object(config, "poster");
    posterClickActionInApp_ = jread::boolean(poster, "in_app");
    posterClickActionType_ = text(poster, "click_action_type");
    if (posterClickActionType_ == "install") posterClickActionProductID_ = text(poster, "click_action_pid");
}

// A missing video asset leaves the path empty and the duration 0, which later stops every quartile
// event. The video view stays hidden until the first draw.
void ZelvaroNativeAdView::buildPlayer() {
    auto& app = ad_->core().application();
    videoView_ = std::make_shared<pf::PlayerLayerView>();
    videoView_->setFrame(videoContainer_->frame());
    auto asset = ad_->getAsset(3);
    const std::string path = asset ? asset->contentPath().string() : std::string();
    player_ = app.makeClipPlayer();
    player_->setExternalPlayback(false);
    player_->open(path);
    player_->setVolume(volume_);
    videoDuration_ = path.empty() ? 0.0 : app.mediaDuration(path);
    videoView_->setPlayer(player_);
    videoView_->hidden = true;
    videoView_->autoresizing = pf::autoresize::fill;
    videoContainer_->addChild(videoView_);
}

// Missing sizes read as 0. Without mute enabled no button is made, muteButton_ stays null, and
// each mute-button step elsewhere is skipped.
void ZelvaroNativeAdView::buildMute(const nlohmann::json& config) {
    const auto& mute = jread::object(config, "mute");
    const auto& unmute = jread::object(config, "unmute");
    userMutable_ = jread::boolean(mute, "enabled");
    muteWidth_ = jread::number(mute, "width").value_or(0);
    muteHeight_ = jread::number(mute, "height").value_or(0);
    unmuteWidth_ = jread::number(unmute, "width").value_or(0);
    unmuteHeight_ = jread::number(unmute, "height").value_or(0);
    if (!userMutable_) return;
    // Placed at the top right of the design width. Example: a mute width of 40 gives x = 280.
    muteButton_ = std::make_shared<pf::Button>(pf::Rect::make(kDesignWidth - muteWidth_, 0, muteWidth_, muteHeight_));
    muteButton_->setImage(imageOf(*ad_, 47));
    // Hidden until the poster has faded out.
    muteButton_->hidden = true;
    muteButton_->autoresizing = pf::autoresize::flexibleLeftMargin | pf::autoresize::flexibleBottomMargin;
    videoContainer_->addChild(muteButton_);
}

// Needs an overlay entry with its enabled flag set. Otherwise no engagement button is made, and
// the view keeps its 320 by 180 frame.
void ZelvaroNativeAdView::buildEngagement(const nlohmann::json& config) {
    if (!config.is_object() || !config.contains("overlay")) return;
    const auto& overlay = jread::object(config, "overlay");
    engagementEnabled_ = jread::boolean(overlay, "enabled");
    if (!engagementEnabled_) return;
    engagementType_ = text(overlay, "click_action_type");
    engagementData_ = text(overlay, "click_action");
    engagementProductID_ = text(overlay, "click_action_pid");
    const pf::Rect f = frame();
    // The button sits just below the video: at y = 180, full width and kEngagementHeight tall. The
    // frame then grows by that same height.
    engagementButton_ = std::make_shared<pf::Button>(pf::Rect::make(0, f.height(), f.width(), kEngagementHeight));
    engagementButton_->setTitle(text(overlay, "label"));
    // A system button's title: the system's tint, dimmed while pressed (the
    // view's white background would hide a white title).
    engagementButton_->setTitleColor(pf::Color{0, 122 / 255.0, 1, 1});
    engagementButton_->setTitleColor(pf::Color{0, 122 / 255.0, 1, 0.4}, pf::ControlState::highlighted);
    setFrame(pf::Rect::make(0, 0, kDesignWidth, kDesignHeight + kEngagementHeight));
    addChild(engagementButton_);
}

// Needs the view already owned by a shared_ptr, since it calls shared_from_this. Each callback
// installed here holds only a weak pointer, so none of them keeps the view alive, and each runs
// its member inside core.trap.
void ZelvaroNativeAdView::start(ZLVNativeAdViewKey) {
    VQ_REQUIRE_MAIN_THREAD();
    std::weak_ptr<ZelvaroNativeAdView> self = std::static_pointer_cast<ZelvaroNativeAdView>(shared_from_this());
    auto& core = ad_->core();
    // Turns a member pointer into a callback that locks the view and skips the call once the view
    // is gone.
    auto guarded = [self, &core](void (ZelvaroNativeAdView::*f)()) {
        return [self, &core, f] {
            if (auto view = self.lock()) core.trap([&] { ((*view).*f)(); });
        };
    };
    // The observer's handle is kept so releasePlayer can remove it.
    videoTimeObserver_ = player_->addTimeObserver(pf::seconds(kObserverInterval), [self, &core](double s) {
        if (auto view = self.lock()) core.trap([&] { view->onVideoTimeChanged(s); });
    });
    player_->setEndObserver(guarded(&ZelvaroNativeAdView::onVideoFinished));
    auto onTap = [](std::function<void()> f) { return [f](pf::Button&, pf::ControlEvent) { f(); }; };
    playButton_->addAction(pf::ControlEvent::touchUpInside, onTap(guarded(&ZelvaroNativeAdView::onVideoContainerTapped)));
    if (muteButton_)
        muteButton_->addAction(pf::ControlEvent::touchUpInside, onTap(guarded(&ZelvaroNativeAdView::mutePressed)));
    if (engagementButton_)
        engagementButton_->addAction(pf::ControlEvent::touchUpInside,
                                     onTap(guarded(&ZelvaroNativeAdView::onEngagementTapped)));
    auto& center = core.application().notifications();
    auto on = [](std::function<void()> f) { return [f](const pf::Notification&) { f(); }; };
    // Going to the background ends inline play for good, resigning active only pauses, and
    // becoming active resumes.
    backgrounded_ = center.observe(pf::notifications::kEnteredBackground, nullptr,
                                   on(guarded(&ZelvaroNativeAdView::onBackgrounded)));
    resigned_ = center.observe(pf::notifications::kResigningActive, nullptr, on(guarded(&ZelvaroNativeAdView::pause)));
    activated_ = center.observe(pf::notifications::kBecameActive, nullptr, on(guarded(&ZelvaroNativeAdView::resume)));
    // Both delegates are kept as members, and their callbacks reach the view the same weak way.
    adDelegate_ = std::make_shared<ZelvaroAdDelegate>();
    adDelegate_->onZelvaroAdAttemptFinished = [self, &core](bool, const std::string&) {
        if (auto view = self.lock()) core.trap([&] { view->onZelvaroAdAttemptFinished(); });
    };
    engagementDelegate_ = std::make_shared<ZLVNativeAdEngagementDelegate>();
    engagementDelegate_->onInVideoEngagementPressed = [self, &core](bool expanded) {
        if (auto view = self.lock()) core.trap([&] { view->onInVideoEngagementPressed(expanded); });
    };
}

// The player is released and the session told the ad finished, all inside core.trap.
ZelvaroNativeAdView::~ZelvaroNativeAdView() {
    if (!ad_) return;
    ad_->core().trap([this] {
        releasePlayer();
        if (auto session = ad_->core().session()) session->onAdFinished(adId(), zoneId());
    });
}

// Passing the current button again changes nothing. Replacing it detaches the old button; the new
// one gets its tap action here and joins the view only when engagement is enabled.
void ZelvaroNativeAdView::setEngagementButton(std::shared_ptr<pf::Button> button) {
    VQ_REQUIRE_MAIN_THREAD();
    if (engagementButton_ == button) return;
    if (engagementButton_) engagementButton_->detachFromParent();
    engagementButton_ = std::move(button);
    if (!engagementButton_) return;
    std::weak_ptr<ZelvaroNativeAdView> self = std::static_pointer_cast<ZelvaroNativeAdView>(shared_from_this());
    engagementButton_->addAction(pf::ControlEvent::touchUpInside, [self](pf::Button&, pf::ControlEvent) {
        if (auto view = self.lock()) view->ad_->core().trap([&] { view->onEngagementTapped(); });
    });
    if (engagementEnabled_) addChild(engagementButton_);
    placeSubviews();
}

void ZelvaroNativeAdView::setVolume(double volume) {
    VQ_REQUIRE_MAIN_THREAD();
    // Kept even without a player; buildPlayer uses volume_ as the starting volume.
    volume_ = volume;
    if (player_) player_->setVolume(volume);
}

void ZelvaroNativeAdView::setMuted(bool muted) {
    VQ_REQUIRE_MAIN_THREAD();
    muted_ = muted;
    if (player_) player_->setMuted(muted);
    if (userMutable_) updateMuteButtonState();
    // Reported with user_action false, unlike mutePressed.
    reportMuteEvents(false);
}

double ZelvaroNativeAdView::recommendedHeightForWidth(double width) const {
    VQ_REQUIRE_MAIN_THREAD();
    // A ratio the ad could not give (no height) leaves the design's 16:9.
    const double ratio = aspectRatio_ > 0 ? aspectRatio_ : kDesignWidth / kDesignHeight;
    return width * (1.0 / ratio) + (engagementEnabled_ ? kEngagementHeight : 0.0);
}

void ZelvaroNativeAdView::layoutSubviews() {
    VQ_REQUIRE_MAIN_THREAD();
    placeSubviews();
}

// Returns early while there is no container. With engagement on, the container takes the height
// above the button. Example: h = 180 + kEngagementHeight gives the container 180.
void ZelvaroNativeAdView::placeSubviews() {
    if (!videoContainer_) return;
    const double w = bounds().width(), h = bounds().height();
    if (engagementEnabled_ && engagementButton_) {
        videoContainer_->setFrame(pf::Rect::make(0, 0, w, h - kEngagementHeight));
        engagementButton_->setFrame(pf::Rect::make(0, h - kEngagementHeight, w, kEngagementHeight));
    } else {
        videoContainer_->setFrame(pf::Rect::make(0, 0, w, h));
    }
}

void ZelvaroNativeAdView::draw(pf::Rect) {
    VQ_REQUIRE_MAIN_THREAD();
    // Only the first draw from kMade starts play; later draws return at once. drawn_ is what later
    // lets tellEnd report an inline end.
    if (state_ != kMade) return;
    ad_->core().trap([this] {
        drawn_ = true;
        state_ = kFadingIn;
        videoView_->hidden = false;
        std::weak_ptr<ZelvaroNativeAdView> self = std::static_pointer_cast<ZelvaroNativeAdView>(shared_from_this());
        fadePoster(1.0, 0.0, [self](bool finished) {
            if (auto view = self.lock()) view->ad_->core().trap([&] { view->posterFadedOut(finished); });
        });
    });
}

// Any running poster animation is cancelled first, so a fade-in and a fade-out never run together.
// done receives whether the fade finished.
void ZelvaroNativeAdView::fadePoster(double from, double to, std::function<void(bool)> done) {
    auto& animator = ad_->core().application().animator();
    animator.cancel(posterView_.get());
    posterView_->opacity = from;
    pf::Animation a;
    a.view = posterView_;
    a.duration = kFadeSeconds;
    a.to.alpha = to;
    a.completion = std::move(done);
    animator.animate(std::move(a));
}

// An interrupted fade starts nothing. If pause ran during the fade, state_ is no longer kFadingIn,
// and the start waits for resume through startPending_.
void ZelvaroNativeAdView::posterFadedOut(bool finished) {
    if (!finished) return;
    if (muteButton_) muteButton_->hidden = false;
    if (state_ == kFadingIn) runStartSteps();
}

// Reached from the fade-out, or from a resume after an early pause. It starts playback, then sends
// the start event, tells the session, expires the ad for the zone, notifies the zone, and finally
// tells the delegate.
void ZelvaroNativeAdView::runStartSteps() {
    state_ = kPlaying;
    startPending_ = false;
    if (player_) player_->play();
    send("native_start", "ZLVEventNativeVideoStart");
    if (auto session = ad_->core().session()) session->onAdPlaying(adId(), zoneId());
    ad_->onExpiredWithZoneID(zoneId());
    if (zone_) zone_->onAdSuccessfullyPlayed();
    auto d = delegate();
    if (d && d->onZelvaroNativeAdStarted) d->onZelvaroNativeAdStarted(*this);
}

void ZelvaroNativeAdView::onVideoTimeChanged(double seconds) {
    VQ_REQUIRE_MAIN_THREAD();
    // Without a duration nothing is known of the progress.
    if (!(videoDuration_ > 0)) return;
    const double fraction = seconds / videoDuration_;
    if (fraction >= 0.25 && !sentFirstQuartile_) {
        sentFirstQuartile_ = true;
        send("native_first_quartile", "ZLVEventNativeVideoFirstQuartile");
    }
    if (fraction >= 0.5 && !sentMidPoint_) {
        sentMidPoint_ = true;
        send("native_midpoint", "ZLVEventNativeVideoMidPoint");
    }
    if (fraction >= 0.75 && !sentThirdQuartile_) {
        sentThirdQuartile_ = true;
        send("native_third_quartile", "ZLVEventNativeVideoThirdQuartile");
    }
}

void ZelvaroNativeAdView::pause() {
    VQ_REQUIRE_MAIN_THREAD();
    // Only a fading-in or playing view pauses.
    if (state_ != kFadingIn && state_ != kPlaying) return;
    // Paused before the start: the first resume starts the ad.
    if (state_ == kFadingIn) startPending_ = true;
    state_ = kPaused;
    if (player_) player_->pause();
    send("video_paused", "ZLVEventVideoPaused");
    if (auto session = ad_->core().session()) session->onAdPaused(adId(), zoneId());
}

void ZelvaroNativeAdView::resume() {
    VQ_REQUIRE_MAIN_THREAD();
    // Only a paused view resumes. A pending start runs the full start steps, which start the
    // player themselves.
    if (state_ != kPaused) return;
    state_ = kPlaying;
    if (startPending_)
        runStartSteps();
    else if (player_)
        player_->play();
    send("video_resumed", "ZLVEventVideoResumed");
    if (auto session = ad_->core().session()) session->onAdResumed(adId(), zoneId());
}

// The complete event is sent now, before the poster's fade-in ends; the delegate hears of the end
// only in posterFadedIn.
void ZelvaroNativeAdView::onVideoFinished() {
    VQ_REQUIRE_MAIN_THREAD();
    state_ = kEnding;
    if (muteButton_) muteButton_->hidden = true;
    std::weak_ptr<ZelvaroNativeAdView> self = std::static_pointer_cast<ZelvaroNativeAdView>(shared_from_this());
    fadePoster(0.0, 1.0, [self](bool finished) {
        if (auto view = self.lock()) view->ad_->core().trap([&] { view->posterFadedIn(finished); });
    });
    send("native_complete", "ZLVEventNativeVideoComplete");
}

// The player is released only after a finished fade, but the end is reported either way.
void ZelvaroNativeAdView::posterFadedIn(bool finished) {
    if (finished) {
        state_ = kDone;
        videoView_->hidden = true;
        releasePlayer();
    }
    tellEnd(false);
}

// The time and end observers are removed before the player is dropped, so neither calls back
// later. A second call, as the destructor may make, returns at once.
void ZelvaroNativeAdView::releasePlayer() {
    if (!player_) return;
    if (videoTimeObserver_) player_->removeTimeObserver(videoTimeObserver_);
    videoTimeObserver_ = 0;
    player_->setEndObserver(nullptr);
    player_->pause();
    videoView_->setPlayer(nullptr);
    player_.reset();
}

// The inline play is over for good: the player goes and the poster shows.
void ZelvaroNativeAdView::endInlinePlay() {
    state_ = kDone;
    if (muteButton_) muteButton_->hidden = true;
    videoView_->hidden = true;
    releasePlayer();
    // Any running poster fade is cancelled, and the poster is set fully opaque at once, with no
    // animation.
    ad_->core().application().animator().cancel(posterView_.get());
    posterView_->opacity = 1.0;
}

// Runs on entering the background, and inline play cannot be resumed afterwards.
void ZelvaroNativeAdView::onBackgrounded() {
    VQ_REQUIRE_MAIN_THREAD();
    endInlinePlay();
    tellEnd(false);
}

// An expanded end is always reported. An inline end needs a draw, no earlier inline report and no
// expanded play. The info form of the delegate callback wins over the plain one.
void ZelvaroNativeAdView::tellEnd(bool expanded) {
    if (!expanded) {
        // Once per view, after a draw; the full-screen play tells its own end.
        if (endTold_ || !drawn_ || expanded_) return;
        endTold_ = true;
    }
    auto d = delegate();
    if (d && d->onZelvaroNativeAdFinishedWithInfo) {
        updateCurrentAdInfo(expanded);
        const ZelvaroAdInfo info = ad_->core().localEvents().currentAdInfo();
        d->onZelvaroNativeAdFinishedWithInfo(*this, info, expanded);
    } else if (d && d->onZelvaroNativeAdFinished) {
        d->onZelvaroNativeAdFinished(*this, expanded);
    }
}

// Fills the shared current ad info with this zone, the shown flag and the ad's rwiap config. When
// that config is enabled and the end is inline, it sets iapEngagementType to 1 and starts the IAP
// request.
void ZelvaroNativeAdView::updateCurrentAdInfo(bool expanded) {
    auto& core = ad_->core();
    ZelvaroAdInfo info = core.localEvents().currentAdInfo();
    info.zoneID = zoneId().value_or("");
    info.shown = true;
    const nlohmann::json config = ad_->rwiapConfig();
    info.iapProductID = jread::text(config, "product_id").value_or("");
    info.iapQuantity = static_cast<int>(jread::number(config, "quantity").value_or(0));
    info.iapEnabled = jread::boolean(config, "enabled");
    const bool inlineIAP = info.iapEnabled && !expanded;
    if (inlineIAP) info.iapEngagementType = 1;
    core.localEvents().setCurrentAdInfo(info);
    if (inlineIAP) core.iapManager().handleRWIAPRequest(true);
}

// Toggles the mute state, reports it with user_action true, and tells the delegate the new state.
void ZelvaroNativeAdView::mutePressed() {
    VQ_REQUIRE_MAIN_THREAD();
    muted_ = !muted_;
    if (player_) player_->setMuted(muted_);
    if (userMutable_) updateMuteButtonState();
    reportMuteEvents(true);
    auto d = delegate();
    if (d && d->onZelvaroNativeAdMuted) d->onZelvaroNativeAdMuted(*this, muted_);
}

// Swaps the image and the size for the current state, keeping the button at the top right of the
// current width.
void ZelvaroNativeAdView::updateMuteButtonState() {
    if (!muteButton_) return;
    const double w = bounds().width();
    if (muted_) {
        muteButton_->setImage(imageOf(*ad_, 48));
        muteButton_->setFrame(pf::Rect::make(w - unmuteWidth_, 0, unmuteWidth_, unmuteHeight_));
    } else {
        muteButton_->setImage(imageOf(*ad_, 47));
        muteButton_->setFrame(pf::Rect::make(w - muteWidth_, 0, muteWidth_, muteHeight_));
    }
}

void ZelvaroNativeAdView::reportMuteEvents(bool userAction) {
    const nlohmann::json payload = {{"user_action", userAction}};
    if (muted_)
        send("sound_mute", "ZLVEventSoundMute", payload);
    else
        send("sound_unmute", "ZLVEventSoundUnmute", payload);
}

// Without an event manager nothing is sent. A first-party URL from tracking_ under key is queued,
// with the payload when one is given, and carries adSessionGUID_. A third-party entry under the
// same key is queued whether or not a first-party URL exists.
void ZelvaroNativeAdView::send(const char* key, const char* type, std::optional<nlohmann::json> payload) {
    auto events = ad_->core().eventManager();
    if (!events) return;
    auto url = jread::text(tracking_, key);
    if (url) {
        if (payload)
            events->queueCustomURL(url, type, false, *payload, nullptr, adSessionGUID_);
        else
            events->queueURL(*url, type, false, false, false, nullptr, adSessionGUID_);
    }
    if (thirdPartyTracking_.is_object() && thirdPartyTracking_.contains(key))
        events->queueArray(thirdPartyTracking_[key], type, true, false);
}

std::optional<std::string> ZelvaroNativeAdView::adId() const { return ad_->uuid(); }

// nullopt when the view has no zone.
std::optional<std::string> ZelvaroNativeAdView::zoneId() const {
    return zone_ ? std::optional<std::string>(zone_->uuid()) : std::nullopt;
}

}  // namespace ads
}  // namespace velquor
