/*
 * Runs one play of an ad through its states. startInZone claims the core's single play slot and
 * fills a play record on the caller's thread, then posts startInMainThread, which installs the
 * record, takes the screen and shows the pre-popup, the video or the end card. pushChild and the
 * show methods decide which slot element fills the video container or the other container, and
 * only that element takes touches; update adds up end-card time on each tick. stop gives the
 * screen back, restores music and the status bar, settles the reward and posts the app's ended or
 * could-not-play callback, and cleanup then resets the ad and frees the slot. Work posted through
 * later carries the play number and is dropped once another play, or none, is under way.
 */
#include "ads/presentation/zlv_ad_playback.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_iap_manager.hpp"
#include "ads/core/zlv_local_event_manager.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_reward_settlement.hpp"
#include "ads/presentation/zlv_root_view_controller.hpp"
#include "platform/store_sheet.hpp"
#include "platform/thread_check.hpp"

#include <mutex>

namespace velquor {
namespace ads {

namespace pf = platform;

namespace {

using Guard = std::lock_guard<std::recursive_mutex>;

// The child list is copied into a local value first, so detaching each child does not change the
// sequence being walked.
void emptyContainer(pf::View& container) {
    auto children = container.children();
    for (auto& child : children) child->detachFromParent();
}

// Gives an empty string when the play has no zone. That value is what the app callbacks and reward
// events receive as the zone id.
std::string zoneIdOf(const ZLVAdPlay& p) { return p.activeZone ? p.activeZone->uuid() : std::string(); }

}  // namespace

// The core is taken from the ad once; both are held by reference, so this object must not outlive
// its ad.
ZLVAdPlayback::ZLVAdPlayback(ZLVAd& ad) : ad_(ad), core_(ad.core()) {}

ZLVAdPlayback::~ZLVAdPlayback() = default;

// Null when the slot is empty or its element has no video control; every caller checks for null.
ZLVVideoControl* ZLVAdPlayback::videoControl() const {
    return dynamic_cast<ZLVVideoControl*>(ad_.getChild(ZLVAd::kVideoSlot).get());
}

ZLVEndCardControl* ZLVAdPlayback::endCardControl() const {
    return dynamic_cast<ZLVEndCardControl*>(ad_.getChild(ZLVAd::kEndCardSlot).get());
}

ZLVBrowserControl* ZLVAdPlayback::browserControl() const {
    return dynamic_cast<ZLVBrowserControl*>(ad_.getChild(ZLVAd::kBrowserSlot).get());
}

// The control's own flag wins. Without a control it falls back to the ad's video element, and it
// is false when neither exists.
bool ZLVAdPlayback::videoEnabled() const {
    if (auto* v = videoControl()) return v->enabled();
    auto video = ad_.video();
    return video && video->enabled();
}

// Without an end-card control it falls back to a companion-ad element in the end-card slot, and it
// is false when there is none.
bool ZLVAdPlayback::endCardEnabled() const {
    if (auto* card = endCardControl()) return card->enabled();
    auto card = std::dynamic_pointer_cast<ZLVCompanionAd>(ad_.getChild(ZLVAd::kEndCardSlot));
    return card && card->enabled();
}

bool ZLVAdPlayback::stopped() const {
    Guard guard(core_.lock());
    return ad_.play_.stopped;
}

// Holds only weak references to the ad and to the core's alive token, plus the number of the
// current play. The posted closure therefore keeps neither alive and does nothing once either is
// gone.
void ZLVAdPlayback::later(double delay, std::function<void()> work) {
    std::weak_ptr<ZLVAd> weak = ad_.shared_from_this();
    std::weak_ptr<void> alive = core_.aliveToken();
    const std::uint64_t number = playNumber_;
    auto run = [weak, alive, number, work = std::move(work)] {
        auto ad = weak.lock();
        if (!ad || !alive.lock()) return;
        auto& playback = ad->playback();
        Guard guard(ad->core().lock());
        // Checked under the core lock when the closure runs. Example: work posted during play 3
        // that runs after play 4 has started sees 4 != 3 and only logs; work that runs after
        // cleanup sees underWay_ false and only logs.
        if (playback.playNumber_ != number || !playback.underWay_) {
            ad->core().context().log(zlv_level::trace, "Work of an earlier ad play dropped");
            return;
        }
        ad->core().trap(work);
    };
    auto& loop = core_.application().mainLoop();
    // A delay of zero or below posts for the next turn of the main loop.
    if (delay > 0)
        loop.postAfter(pf::seconds(delay), std::move(run));
    else
        loop.post(std::move(run));
}

// Changes the state and notifies onStateChange, but leaves lastState_ alone.
void ZLVAdPlayback::setState(State state) {
    ad_.state_ = state;
    if (ad_.onStateChange) ad_.onStateChange(state);
}

// Saves the current state in lastState_ before switching. ZLVAdStoreSheet::didFinish reads it to
// return to where the play was.
void ZLVAdPlayback::enter(State state) {
    ad_.lastState_ = ad_.state_;
    setState(state);
}

bool ZLVAdPlayback::startInZone(const std::shared_ptr<ZLVZone>& zone, const ZLVAdStartOptions& o) {
    Guard guard(core_.lock());
    // Refused when this ad is not idle or when the core's beginPlay declines. On success the
    // core's slot stays taken until cleanup calls endPlay, so each accepted start must reach
    // cleanup.
    if (ad_.state_ != kIdle || !core_.beginPlay()) {
        core_.context().log(zlv_level::info, zlvFormat("An ad play is under way: start of ad %s refused",
                                                       ad_.uuid_.value_or("(null)").c_str()));
        return false;
    }
    // The number is bumped before anything is posted, so work still queued from this ad's previous
    // play becomes stale.
    ++playNumber_;
    underWay_ = true;
    // The record is filled here; the ad's reset (views and elements belong to
    // the main thread) and the record's hand-over come with the main-thread half.
    ZLVAdPlay p;
    // Reuses the caller's session id when one is given; otherwise a fresh UUID is made.
    p.sessionGuid = o.existingSessionID ? *o.existingSessionID : ZLVUtilities::getUUID();
    p.activeZone = zone;
    p.playbackStartTime = o.atTime;
    p.adSlot = o.adSlot;
    p.reward = o.forReward;
    p.startedFromNative = o.startedFromNative;
    p.takeoverDelegate = o.delegate;
    p.nativeAdEngagementDelegate = o.nativeAdEngagementDelegate;
    p.showPostPopup = o.showPostPopup;
    p.showPrePopup = o.showPrePopup;
    // A holding exists only for plays that asked for a reward callback. It is keyed by the zone's
    // uuid, or by an empty string when there is no zone.
    if (o.withRewardCallback) p.rwdxHolding = std::make_shared<ZLVRWDXHolding>(zone ? zone->uuid() : "");
    pending_ = std::make_unique<ZLVAdPlay>(std::move(p));
    asReplay_ = o.asReplay;
    // The play goes on even when its zone drops the ad meanwhile.
    auto self = ad_.shared_from_this();
    // Posted through later with no delay, so the main-thread half is dropped if the play has
    // already ended when the loop reaches it.
    later(0, [self] { self->playback().startInMainThread(); });
    return true;
}

void ZLVAdPlayback::startInMainThread() {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(core_.lock());
    // The pending record is installed once. The ad is reset before the record is moved into play_,
    // and pending_ is cleared, so a second call keeps the installed record.
    if (pending_) {
        ad_.reset();
        ad_.play_ = std::move(*pending_);
        pending_.reset();
        if (asReplay_)
            if (auto video = ad_.video()) video->setReplaying(true);
    }
    auto& p = ad_.play_;
    auto& app = core_.application();
    core_.context().log(zlv_level::info, zlvFormat("Playing ad %s", ad_.uuid_.value_or("(null)").c_str()));
    // The credit balance is recorded only when the zone has a currency.
    auto currency = p.activeZone ? p.activeZone->currency() : nullptr;
    if (currency) p.videoCreditBalanceAtStart = currency->videoCreditBalance();
    // Records whether the app already concealed the status bar, so stop reveals it only if the
    // play was the one that hid it.
    p.statusBarHidden = app.statusBarConcealed();
    p.ipodMusicPlaying = false;
    auto& music = core_.musicPlayer();
    // Music is paused only on a real device and only while it plays. ipodMusicPlaying tells
    // musicAfterPlay to start it again after the play.
    if (!core_.device().isSimulator() && music.playbackState() == pf::MusicPlaybackState::playing) {
        p.ipodMusicPlaying = true;
        music.pause();
    }
    if (!p.statusBarHidden) app.setStatusBarConcealed(true);
    // update ignores ticks unless this ad is the core's active ad, so this must be set before
    // anything ticks.
    core_.setActiveAd(ad_.shared_from_this());
    auto& events = core_.localEvents();
    ZelvaroAdInfo info = events.currentAdInfo();
    info.zoneID = zoneIdOf(p);
    // Rewarded in-app purchase plays publish the product, the quantity and engagement type 1.
    // Other plays clear the product and set type 0.
    if (ad_.rwiapEnabled_) {
        info.iapEnabled = true;
        info.iapProductID = ad_.rwiapProductID_;
        info.iapQuantity = ad_.rwiapQuantity_;
        info.iapEngagementType = 1;
    } else {
        info.iapProductID.clear();
        info.iapEngagementType = 0;
    }
    events.setCurrentAdInfo(info);
    if (auto* video = videoControl()) video->setPlaybackPosition(p.playbackStartTime);
    const bool locked = core_.context().options().boolOptionForKey(kOptionLockRotation);
    // When the host will not take the screen, the play stops as not finished. tookScreen is still
    // false, so stop posts its callbacks without releasing anything.
    if (!core_.rootViewController()->takeControlWithRotationLocked(locked)) {
        stop(false);
        return;
    }
    p.tookScreen = true;
    // Told once the screen is ours: a play that cannot take it is only "could not play".
    events.onAdStarted(p.takeoverDelegate, zoneIdOf(p), p.activeZone && p.activeZone->rwdx());
    // The HTML5 end card is prepared in the other container before any element is shown.
    if (auto* card = endCardControl()) card->prepareHtml5(core_.otherContainer().get());
    // The pre-popup shows only when that slot has an element and the start asked for it. Otherwise
    // the video is tried, and then the companion ad, which closes the ad when no end card can be
    // shown.
    if (ad_.getChild(ZLVAd::kPrePopupSlot) && p.showPrePopup)
        showRWDXPrePopup();
    else if (videoEnabled())
        showVideo();
    else
        showCompanionAd();
}

// Puts the video element in the video container and any other element in the other container,
// hiding the container not in use. It returns false for a null element or when show fails. On that
// failure activeChild_ and the container visibility have already changed.
bool ZLVAdPlayback::pushChild(const std::shared_ptr<ZLVViewElement>& element) {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(core_.lock());
    if (!element) return false;
    // The end card is told before it leaves the screen.
    if (activeChild_ && activeChild_ == ad_.getChild(ZLVAd::kEndCardSlot))
        if (auto* card = endCardControl()) card->willHideEndCard();
    lastActiveChild_ = activeChild_;
    activeChild_ = element;
    auto other = core_.otherContainer();
    auto video = core_.videoContainer();
    bool shown = false;
    if (element != ad_.getChild(ZLVAd::kVideoSlot)) {
        emptyContainer(*other);
        // Leaving the video pauses it with the lock argument false, the plain pause that
        // pauseAd(false) also gives.
        if (auto* v = videoControl()) v->pause(false);
        other->hidden = false;
        video->hidden = true;
        shown = element->show(other.get());
    } else {
        emptyContainer(*video);
        other->hidden = true;
        video->hidden = false;
        shown = element->show(video.get());
    }
    if (!shown) return false;
    touchesOnlyFor(element);
    return true;
}

// Every child loses touches and then only the given element gets them back; a null element leaves
// all of them off.
void ZLVAdPlayback::touchesOnlyFor(const std::shared_ptr<ZLVViewElement>& element) {
    ad_.setChildrenUserInteractionEnabled(false);
    if (element) element->setUserInteractionEnabled(true);
}

void ZLVAdPlayback::showVideo() {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(core_.lock());
    // Nothing changes when the video element cannot be shown. On success lastState_ becomes kIdle
    // instead of the state before.
    if (!pushChild(ad_.getChild(ZLVAd::kVideoSlot))) return;
    setState(kVideo);
    ad_.lastState_ = kIdle;
}

void ZLVAdPlayback::showCompanionAd() {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(core_.lock());
    // The end card is used only when it is enabled and the device reports a working internet
    // connection. Otherwise the ad's closeAd takes over.
    if (endCardEnabled() && core_.device().internetWorking()) {
        pushChild(ad_.getChild(ZLVAd::kEndCardSlot));
        enter(kEndCard);
        ad_.onEventCardShown();
    } else {
        ad_.closeAd();
    }
}

void ZLVAdPlayback::showWebView(const std::string& url) {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(core_.lock());
    // The URL is set before the push, so the browser has it when it shows. The state is entered
    // even when the push fails.
    if (auto* browser = browserControl()) browser->setUrl(url);
    pushChild(ad_.getChild(ZLVAd::kBrowserSlot));
    enter(kBrowser);
}

void ZLVAdPlayback::showRWDXPrePopup() {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(core_.lock());
    pushChild(ad_.getChild(ZLVAd::kPrePopupSlot));
    enter(kPrePopup);
}

void ZLVAdPlayback::showRWDXPostPopup() {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(core_.lock());
    pushChild(ad_.getChild(ZLVAd::kPostPopupSlot));
    // Raises the other container within the host view, so the popup sits above the other views.
    core_.rootViewController()->view()->raiseChild(core_.otherContainer().get());
    enter(kPostPopup);
}

// Only swaps which container is visible. There is no lock, no state change and no change of the
// active element.
void ZLVAdPlayback::showVideoContainer() {
    core_.videoContainer()->hidden = false;
    core_.otherContainer()->hidden = true;
}

// Unlike showVideo this does not push the element again: the video stays in its container, and
// only the visibility, the state and the touches change around a pause and resume.
void ZLVAdPlayback::resumeVideo() {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(core_.lock());
    auto* v = videoControl();
    if (v) v->pause(false);
    core_.context().log(zlv_level::info, "resuming video ad playback");
    showVideoContainer();
    enter(kVideo);
    lastActiveChild_ = activeChild_;
    activeChild_ = ad_.getChild(ZLVAd::kVideoSlot);
    if (v) v->resume();
    touchesOnlyFor(activeChild_);
}

void ZLVAdPlayback::replayVideo(bool html5EndCard) {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(core_.lock());
    // For an HTML5 end card the end card is told first, and the replay runs again after
    // kReplayDelay (0.1 s) with false. later drops that call if the play has ended in the
    // meantime.
    if (html5EndCard) {
        if (activeChild_ && activeChild_ == ad_.getChild(ZLVAd::kEndCardSlot))
            if (auto* card = endCardControl()) card->willHideEndCard();
        later(kReplayDelay, [this] { replayVideo(false); });
        return;
    }
    // Without an enabled video the replay becomes the companion ad.
    if (!videoEnabled()) {
        showCompanionAd();
        return;
    }
    auto* v = videoControl();
    if (v) v->pause(false);
    showVideoContainer();
    enter(kVideo);
    lastActiveChild_ = activeChild_;
    activeChild_ = ad_.getChild(ZLVAd::kVideoSlot);
    // The element is laid out in the video container before replay, so its frame matches that
    // container.
    if (activeChild_) activeChild_->layout(core_.videoContainer().get());
    if (v) v->replay();
    touchesOnlyFor(activeChild_);
}

void ZLVAdPlayback::update() {
    auto& app = core_.application();
    // Ticks may come from any thread. Off the main thread it posts itself to the main loop through
    // weak references and returns.
    if (!app.isMainThread()) {
        std::weak_ptr<ZLVAd> weak = ad_.shared_from_this();
        std::weak_ptr<void> alive = core_.aliveToken();
        app.mainLoop().post([weak, alive] {
            auto ad = weak.lock();
            if (ad && alive.lock()) ad->core().trap([&ad] { ad->playback().update(); });
        });
        return;
    }
    Guard guard(core_.lock());
    // Only the core's active ad is ticked; ticks for any other ad are ignored.
    if (core_.activeAd().get() != static_cast<ZLVActiveAd*>(&ad_)) return;
    auto& p = ad_.play_;
    if (p.stopped) {
        core_.context().log(zlv_level::trace, "Tick after the play stopped: ignored");
        return;
    }
    // End-card time keeps counting in the end card, browser and store sheet states. Example: ticks
    // at 10.0 s and 10.4 s add 0.4; a gap of 3 s adds nothing but moves the mark, and the first
    // tick only sets the mark.
    if (ad_.state_ == kEndCard || ad_.state_ == kBrowser || ad_.state_ == kStoreSheet) {
        const auto now = core_.context().clock().now();
        if (!p.endcardTimeLastUpdate) p.endcardTimeLastUpdate = now;
        const double elapsed = pf::toSeconds(now - *p.endcardTimeLastUpdate);
        if (elapsed > 0 && elapsed < 1) p.endcardTimeSpent += elapsed;
        p.endcardTimeLastUpdate = now;
    }
    // The active element is ticked with no container.
    if (activeChild_) activeChild_->update(nullptr);
}

void ZLVAdPlayback::layout() {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(core_.lock());
    if (!activeChild_) return;
    // The video element is laid out in the video container and every other element in the other
    // container, matching pushChild.
    auto container = activeChild_ == ad_.getChild(ZLVAd::kVideoSlot) ? core_.videoContainer() : core_.otherContainer();
    activeChild_->layout(container.get());
}

void ZLVAdPlayback::pauseAd(bool lock) {
    Guard guard(core_.lock());
    // Pauses only in the video state. The lock flag is passed on, and unlockPause undoes it.
    if (ad_.state_ != kVideo) return;
    if (auto* v = videoControl()) v->pause(lock);
}

void ZLVAdPlayback::unlockPause() {
    Guard guard(core_.lock());
    if (auto* v = videoControl()) v->unlockPause();
}

void ZLVAdPlayback::resumeAd() {
    Guard guard(core_.lock());
    auto& music = core_.musicPlayer();
    // Music that started during the play is paused again and recorded, so it is resumed after the
    // play.
    if (!core_.device().isSimulator() && music.playbackState() == pf::MusicPlaybackState::playing) {
        ad_.play_.ipodMusicPlaying = true;
        music.pause();
    }
    if (ad_.state_ == kVideo)
        if (auto* v = videoControl()) v->resume();
    // The status bar is concealed again whatever the state.
    core_.application().setStatusBarConcealed(true);
}

void ZLVAdPlayback::musicAfterPlay() {
    auto& p = ad_.play_;
    auto& music = core_.musicPlayer();
    // Nothing to do unless the play paused the music and the music is not already playing.
    if (!p.ipodMusicPlaying || music.playbackState() == pf::MusicPlaybackState::playing) return;
    core_.context().log(zlv_level::info, "Checking if we can tell the music player to play again");
    ZLVCore* core = &core_;
    std::weak_ptr<void> alive = core_.aliveToken();
    // Play is posted and runs only while the core's alive token still resolves; the raw core
    // pointer is used only after that check.
    core_.application().mainLoop().post([alive, core] {
        if (alive.lock()) core->musicPlayer().play();
    });
}

void ZLVAdPlayback::stop(bool finished) {
    VQ_REQUIRE_MAIN_THREAD();
    Guard guard(core_.lock());
    auto& p = ad_.play_;
    // stopped is set on the first call. Later calls for the same play record only log.
    if (p.stopped) {
        core_.context().log(zlv_level::info, zlvFormat("Stop of ad %s ignored: its play has already stopped",
                                                       ad_.uuid_.value_or("(null)").c_str()));
        return;
    }
    p.stopped = true;
    auto& app = core_.application();
    musicAfterPlay();
    // The status bar is revealed only when it was visible when the play started.
    if (!p.statusBarHidden) app.setStatusBarConcealed(false);
    if (store_.showing()) store_.dismiss(false);
    auto self = ad_.shared_from_this();
    auto delegate = p.takeoverDelegate;
    const std::string zoneId = zoneIdOf(p);
    std::function<void()> ended;
    // Finished plays pass the rewarded in-app purchase request on, flagged by whether the delegate
    // has onZelvaroAdFinishedWithInfo. The ended callback reads didReward when it runs, after the
    // screen is released.
    if (finished) {
        if (ad_.rwiapEnabled_)
            core_.iapManager().handleRWIAPRequest(delegate && delegate->onZelvaroAdFinishedWithInfo != nullptr);
        ended = [self, delegate, zoneId] {
            self->core().localEvents().onAdEnded(delegate, zoneId, self->play().didReward);
            self->cleanup();
        };
    } else {
        // A play that did not finish clears the in-app purchase fields from the current ad info
        // before could-not-play is reported.
        auto& events = core_.localEvents();
        ZelvaroAdInfo info = events.currentAdInfo();
        info.clearIAPInfo();
        events.setCurrentAdInfo(info);
        ended = [self, delegate, zoneId] {
            self->core().localEvents().onAdCouldNotPlay(delegate, zoneId, false);
            self->cleanup();
        };
    }
    // Both paths end in cleanup after the app's callback. Nothing runs if the core is gone by
    // then.
    std::weak_ptr<void> alive = core_.aliveToken();
    auto trapped = [self, ended, alive] {
        if (alive.lock()) self->core().trap(ended);
    };
    // When the screen was taken, the callbacks wait for the host's release to complete.
    if (p.tookScreen)
        core_.rootViewController()->releaseControlWithCompletionHandler(trapped);
    else
        app.mainLoop().post(trapped);  // never took the screen: nothing to give back
    // The reward outcome and the session are told at once, before the posted ended or
    // could-not-play callback runs.
    tellRewardOutcome();
    // The session gets a zone id only when the play has a zone.
    if (auto session = core_.session()) session->onAdFinished(ad_.uuid_, p.activeZone ? std::optional<std::string>(zoneId) : std::nullopt);
}

// Once per play, for reward plays.
void ZLVAdPlayback::tellRewardOutcome() {
    // The flag is set before the reward check, so a play that is not a reward play also uses up
    // its one call.
    auto& p = ad_.play_;
    if (p.didRewardDelegateCalled) return;
    p.didRewardDelegateCalled = true;
    if (!p.reward) return;
    // An empty outcome tells nothing here. A holding may still settle the outcome in cleanup
    // through onAdFinished.
    auto outcome = rewardOutcomeAtStop(p.didReward, p.ninetyPercentVideoPlayback, p.rwdxHolding);
    if (outcome) tellReward(zoneIdOf(p), *outcome);
}

void ZLVAdPlayback::tellReward(const std::string& zoneId, bool rewarded) {
    if (rewarded)
        core_.localEvents().onRWDXRewarded(zoneId);
    else
        core_.localEvents().onRWDXNotRewarded(zoneId);
}

// The holding and zone id are copied under the lock, and the outcome is settled after the lock is
// released.
void ZLVAdPlayback::cleanup() {
    VQ_REQUIRE_MAIN_THREAD();
    std::shared_ptr<ZLVRWDXHolding> holding;
    std::string zoneId;
    {
        Guard guard(core_.lock());
        holding = ad_.play_.rwdxHolding;
        zoneId = zoneIdOf(ad_.play_);
    }
    if (holding)
        if (auto outcome = holding->onAdFinished()) tellReward(zoneId, *outcome);
    ad_.reset();
    core_.localEvents().setCurrentAdInfo(ZelvaroAdInfo{});
    core_.setActiveAd(nullptr);
    // underWay_ and endPlay come last, so work posted for this play and a new start see the play
    // as over only after the ad, its ad info and the active ad have been reset.
    Guard guard(core_.lock());
    underWay_ = false;
    core_.endPlay();
}

// Both states return to kIdle, touches are turned off and the core's views are hidden and
// unloaded.
void ZLVAdPlayback::resetViews() {
    Guard guard(core_.lock());
    ad_.lastState_ = kIdle;
    ad_.state_ = kIdle;
    ad_.setChildrenUserInteractionEnabled(false);
    core_.hideAndUnloadViews();
    auto hostView = core_.rootViewController()->view();
    // Each container is raised above the one before it, leaving the other container on top, then
    // the video container, then the cover screen.
    for (const auto& container : {core_.coverScreen(), core_.videoContainer(), core_.otherContainer()})
        hostView->raiseChild(container.get());
    core_.coverScreen()->hidden = false;
    activeChild_ = nullptr;
    lastActiveChild_ = nullptr;
    // The sheet reference is dropped here without being dismissed.
    store_.forget();
}

bool ZLVAdPlayback::isShowingAppStore() const { return store_.showing(); }
// An empty product is ignored by the store sheet.
void ZLVAdPlayback::showInAppStoreView(const std::string& product) { store_.show(product); }
void ZLVAdPlayback::productViewControllerDidFinish() { store_.didFinish(); }

}  // namespace ads
}  // namespace velquor
