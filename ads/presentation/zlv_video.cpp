/*
 * Implements ZLVVideo's play cycle. The constructor reads the element's settings and, only when
 * enabled, adds the engagement and skip buttons and the video asset. show() clears the container,
 * adds the player view and a hidden countdown, then calls setupPlayer(), which checks the file and
 * builds a player or takes the prerolled one. The player's callbacks reach playerStatusChanged()
 * and playerItemDidReachEnd() only while that player is still the current one. update() runs each
 * tick: it tracks the position, fades the countdown in, reports the marks and drives the watchdog
 * that ends in giveUp(), while reset() clears the element for another show.
 */
#include "ads/presentation/zlv_video.hpp"

#include "ads/core/zlv_core.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_json_read.hpp"
#include "ads/presentation/zlv_screen.hpp"
#include "platform/thread_check.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <system_error>

namespace velquor {
namespace ads {

namespace pf = platform;

ZLVVideo::ZLVVideo(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad) : ZLVAdElement(ad) {
    enabled_ = jread::boolean(dict, "enabled");
    width_ = jread::int32(dict, "width");
    height_ = jread::int32(dict, "height");
    // "duration" is read twice: as a number for the progress marks and the countdown, and as a
    // whole number for the check against the file's probed length.
    duration_ = jread::number(dict, "duration").value_or(0);
    durationSeconds_ = static_cast<std::int64_t>(jread::int32(dict, "duration"));
    playerView_->background = pf::Color::black();
    playerView_->opaque = false;
    playerView_->autoresizing = pf::autoresize::fill;
    // The player view is set up even when disabled, but a disabled video gets no buttons and no
    // asset.
    if (!enabled_) return;
    setChild(ZLVInVideoEngagementButton::make(jread::object(dict, "in_video_engagement"), ad), kEngagementSlot);
    setChild(ZLVSkipVideoButton::make(jread::object(dict, "skip_video"), ad), kSkipSlot);
    addAssetFrom(ad, dict, "url", "last_modified", 3);
}

ZLVVideo::~ZLVVideo() {
    dropPlayer();
    // The zone may let its ads go on its worker: the player goes on the main thread.
    if (prerolled_ && prerollLoop_ && !pf::onMainThread()) prerollLoop_->post([player = std::move(prerolled_)] {});
}

void ZLVVideo::log(int level, const std::string& text) const {
    if (auto ad = this->ad()) ad->core().context().log(level, text);
}

bool ZLVVideo::show(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!container) return false;
    container_ = container->shared_from_this();
    // The watchdog state is reset on each show, so ticks from an earlier showing cannot end this
    // one.
    watchdog_ = 0;
    watchdogFired_ = false;
    moved_ = false;
    while (!container->children().empty()) container->children().back()->detachFromParent();
    const pf::Size size = container->bounds().size;
    playerView_->setFrame(container->bounds());
    container->addChild(playerView_);
    timer_ = std::make_shared<ZLVVideoTimer>();
    // The countdown is sized for the design box fitted into the container. It is pinned to the
    // bottom-left corner, and its margins keep it there on resize.
    const pf::Size side = timer_->sizeThatFits(ZLVDesignBox::fit(size.width, size.height).box.size);
    timer_->setFrame(pf::Rect::make(0, size.height - side.height, side.width, side.height));
    timer_->autoresizing = pf::autoresize::flexibleRightMargin | pf::autoresize::flexibleTopMargin;
    timer_->update(lastPosition_, duration_);
    timer_->hidden = true;
    // When this fails, the countdown is never added, and setupPlayer has already told the ad.
    if (!setupPlayer()) return false;
    container->addChild(timer_);
    if (!showChildren(playerView_.get())) return false;
    desired_ = kPlaying;
    actual_ = 0;
    if (auto ad = this->ad()) ad->onEventVideoStart();
    // A prerolled player was ready before the show: it plays now.
    if (player_ && player_->status() == pf::ClipStatus::ready) playerStatusChanged(pf::ClipStatus::ready);
    return true;
}

void ZLVVideo::layout(pf::View*) {
    VQ_REQUIRE_MAIN_THREAD();
    layoutChildren(playerView_.get());
}

std::string ZLVVideo::playableFile() const {
    auto asset = getAsset(3);
    const std::string path = asset ? asset->contentPath().string() : std::string();
    std::error_code ec;
    // A missing path, a size error or a file under 20000 bytes gives "". For example, 19999 bytes
    // counts as unplayable.
    const auto bytes = path.empty() ? 0 : std::filesystem::file_size(path, ec);
    return !ec && static_cast<std::int64_t>(bytes) >= kMinimumFileSize ? path : std::string();
}

bool ZLVVideo::setupPlayer() {
    VQ_REQUIRE_MAIN_THREAD();
    auto ad = this->ad();
    auto* app = applicationOf(ad);
    if (!ad || !app) return false;
    const std::string path = playableFile();
    if (path.empty()) {
        ad->core().context().logPublic(zlv_level::error, true, "Corrupted video file, skipping ad");
        giveUp(true);
        return false;
    }
    // takePreroll always empties prerolled_, even when its player is not used. A used preroll
    // brings the duration probed earlier, so the file is not probed twice.
    auto prerolled = takePreroll(path);
    probedDuration_ = prerolled ? prerolledDuration_ : app->mediaDuration(path);
    log(zlv_level::info, zlvFormat("Ad server is telling us our video file is %d seconds. Actual duration is %d seconds",
                                   static_cast<int>(durationSeconds_), static_cast<int>(probedDuration_)));
    if (!durationFits(probedDuration_)) {
        ad->core().context().logPublic(zlv_level::error, true, "Invalid video file duration, skipping ad");
        giveUp(true);
        return false;
    }
    // attempts_ counts the players built in this showing, and playerStatusChanged stops rebuilding
    // once it reaches kMaxPlayers.
    ++attempts_;
    dropPlayer();
    player_ = prerolled ? std::move(prerolled) : app->makeClipPlayer();
    playerView_->setPlayer(player_);
    pf::ClipPlayer* current = player_.get();
    std::weak_ptr<pf::ClipPlayer> weak = player_;
    // The observers check that the player is alive and is still player_. Callbacks from a replaced
    // or dropped player are therefore ignored.
    player_->setStatusObserver([this, current, weak](pf::ClipStatus status) {
        auto p = weak.lock();
        if (p && p.get() == current && p == player_) playerStatusChanged(status);
    });
    player_->setEndObserver([this, current, weak] {
        auto p = weak.lock();
        if (p && p.get() == current && p == player_) playerItemDidReachEnd();
    });
    const bool opened = player_->path() == path;  // the prerolled one, at 0
    if (!opened) {
        player_->setExternalPlayback(true);
        player_->open(path);
    }
    // A prerolled player sits at 0 and seeks only for a nonzero resume point. A new player always
    // seeks. A last position of 7.8 seeks to 7.
    if (!opened || std::trunc(lastPosition_) != 0) player_->seek(std::trunc(lastPosition_));
    return true;
}

void ZLVVideo::preroll() {
    VQ_REQUIRE_MAIN_THREAD();
    auto ad = this->ad();
    auto* app = applicationOf(ad);
    // There is no preroll for a disabled video, without an application, while a player exists,
    // while showing (container_ is set) or when one is already prerolled.
    if (!enabled_ || !app || player_ || container_ || prerolled_) return;
    const std::string path = playableFile();
    if (path.empty()) return;
    const double duration = app->mediaDuration(path);
    if (!durationFits(duration)) return;
    prerolled_ = app->makeClipPlayer();
    prerolledPath_ = path;
    prerolledDuration_ = duration;
    // The main loop is kept so the destructor can release this player there.
    prerollLoop_ = app->mainLoopPtr();
    prerolled_->setExternalPlayback(true);
    prerolled_->open(path);
    log(zlv_level::info, "Prerolled the ad video");
}

void ZLVVideo::dropPreroll() {
    VQ_REQUIRE_MAIN_THREAD();
    prerolled_.reset();
}

bool ZLVVideo::durationFits(double probed) const {
    // Both sides are truncated to whole seconds. Declared 30 and probed 31.9 gives 30 against 31,
    // a gap of 1, so it fits. Probed 32.0 gives a gap of 2, which fails.
    return std::llabs(durationSeconds_ - static_cast<std::int64_t>(probed)) < 2;
}

std::shared_ptr<pf::ClipPlayer> ZLVVideo::takePreroll(const std::string& path) {
    auto prerolled = std::move(prerolled_);
    if (!prerolled || prerolledPath_ != path || prerolled->status() == pf::ClipStatus::failed) return nullptr;
    return prerolled;
}

void ZLVVideo::dropPlayer() {
    if (!player_) return;
    // The observers are cleared first, so pausing and releasing the player cannot call back into
    // this element.
    player_->setStatusObserver(nullptr);
    player_->setEndObserver(nullptr);
    player_->pause();
    playerView_->setPlayer(nullptr);
    player_.reset();
}

void ZLVVideo::update(pf::View*) {
    VQ_REQUIRE_MAIN_THREAD();
    if (player_ && player_->status() == pf::ClipStatus::ready) {
        const double position = player_->currentTime();
        const double previous = lastPosition_;
        lastPosition_ = position;
        if (desired_ == kPlaying) {
            // The watchdog counts ticks with an unchanged position only while playing is wanted,
            // and it restarts at 0 once the position moves. moved_ remembers that any movement
            // happened.
            watchdog_ = position == previous ? watchdog_ + 1 : 0;
            moved_ |= position != previous;
        }
        // max(duration_, 0.01) keeps a zero or missing declared duration from dividing by zero.
        const double progress = position / std::max(duration_, 0.01);
        if (timer_ && timer_->hidden) {
            if (auto* app = applicationOf(ad())) fadeIn(*app, timer_, 0.85, 0.5);
        }
        reportMarks(progress);
        if (timer_) timer_->update(position, duration_);
        for (const auto& child : children())
            if (auto* c = dynamic_cast<ZLVVideoChild*>(child.get())) c->updatePosition(position);
        // A player that has been started but whose rate fell under 0.1 is started again while
        // playing is still wanted.
        if (player_ && player_->rate() < 0.1 && desired_ == kPlaying && actual_ == 1) player_->play();
    } else if (desired_ == kPlaying) {
        // While the player is not ready, each tick with playing wanted also counts toward the
        // watchdog.
        ++watchdog_;
    }
    auto ad = this->ad();
    const int limit = ad ? ad->core().videoWatchdogTicks() : kWatchdogTicks;
    // The watchdog fires only once per showing. A player that never moved gives up as
    // could-not-play; one that moved and then stalled is a cancel.
    if (watchdog_ >= limit && !watchdogFired_) {
        watchdogFired_ = true;
        log(zlv_level::warning, "The ad video stopped moving, ending the ad");
        giveUp(!moved_);
    }
}

void ZLVVideo::reportMarks(double progress) {
    auto ad = this->ad();
    if (!ad) return;
    // Each mark is reported at most once and in order. A first progress of 0.8 reports the first
    // quartile, the midpoint and the third quartile in one tick.
    if (!firstQuartile_ && progress >= 0.25) {
        firstQuartile_ = true;
        ad->onEventVideoFirstQuartile();
    }
    if (!midpoint_ && progress >= 0.5) {
        midpoint_ = true;
        ad->onEventVideoMidpoint();
    }
    if (!thirdQuartile_ && progress >= 0.75) {
        thirdQuartile_ = true;
        ad->onEventVideoThirdQuartile();
    }
    if (!ninetyPercent_ && progress >= 0.9) {
        ninetyPercent_ = true;
        ad->onEventVideoNinetyPercent();
    }
}

void ZLVVideo::clearMarks() {
    firstQuartile_ = midpoint_ = thirdQuartile_ = ninetyPercent_ = complete_ = false;
}

void ZLVVideo::playerStatusChanged(pf::ClipStatus status) {
    VQ_REQUIRE_MAIN_THREAD();
    log(zlv_level::info, "video player kvo change, key = kind");
    switch (status) {
    case pf::ClipStatus::ready:
        log(zlv_level::info, "video player status AVPlayerStatusReadyToPlay");
        player_->play();
        actual_ = 1;
        break;
    case pf::ClipStatus::failed:
        log(zlv_level::error, "video player status AVPlayerStatusFailed");
        // A failed player is rebuilt until 10 have been built this showing. After that, nothing
        // more is built and the watchdog ends the ad.
        if (attempts_ < kMaxPlayers) setupPlayer();
        break;
    case pf::ClipStatus::unknown:
        log(zlv_level::info, "video player status AVPlayerStatusUnknown");
        break;
    }
}

// The end of the item is the end of the video only when the ticks saw the
// position reach the file's own end; the marks the ticks missed come first.
void ZLVVideo::playerItemDidReachEnd() {
    VQ_REQUIRE_MAIN_THREAD();
    log(zlv_level::info, "Done showing the ad video, switching to the companion ad");
    desired_ = kStopped;
    if (player_) player_->pause();
    // complete_ keeps a second end notice from reporting again.
    if (complete_) return;
    auto ad = this->ad();
    if (!ad) return;
    // With a probed length of 30 s, a last position of 29.4 is under 29.5 and counts as a cancel,
    // while 29.6 completes.
    if (lastPosition_ < probedDuration_ - kEndTolerance) {
        log(zlv_level::warning,
            zlvFormat("The ad video ended at %.2f of %.2f seconds, ending the ad", lastPosition_, probedDuration_));
        complete_ = true;
        giveUp(false);
        return;
    }
    // Marks the ticks missed are reported before the complete event, which carries whether this
    // was a replay.
    reportMarks(1.0);
    complete_ = true;
    ad->onEventVideoComplete(replaying_);
}

void ZLVVideo::giveUp(bool couldNotPlay) {
    auto ad = this->ad();
    if (!ad) return;
    if (couldNotPlay) {
        // Nothing of the video was seen (though its start was told): the ad's
        // cancel then ends the play as one that could not play.
        std::lock_guard<std::recursive_mutex> guard(ad->core().lock());
        // The play is read, changed and written back while the core's lock is held.
        ZLVAdPlay play = ad->play();
        play.videoStarted = false;
        ad->setPlay(std::move(play));
    }
    // Both cases end in the ad's cancel, and the flag above decides how that cancel counts the
    // play.
    ad->cancelAd();
}

void ZLVVideo::pause(bool lock) {
    VQ_REQUIRE_MAIN_THREAD();
    if (lock) lockPause_ = true;
    log(zlv_level::trace, zlvFormat("Pausing ad at %.2g seconds", lastPosition_));
    desired_ = kPaused;
    if (player_) player_->pause();
}

void ZLVVideo::resume() {
    VQ_REQUIRE_MAIN_THREAD();
    // A locked pause makes resume do nothing, even without a player, until unlockPause() or
    // reset().
    if (lockPause_) return;
    log(zlv_level::info, zlvFormat("Resuming ad at %.2g seconds", lastPosition_));
    if (!player_) return;
    player_->pause();
    // The player resumes at whole seconds: 12.7 resumes at 12.
    player_->seek(std::trunc(lastPosition_));
    desired_ = kPlaying;
    player_->play();
}

void ZLVVideo::setPlaybackPosition(double seconds) {
    VQ_REQUIRE_MAIN_THREAD();
    lastPosition_ = seconds;
    const double progress = seconds / std::max(duration_, 0.01);
    // Each mark is set both ways by its threshold, so moving back clears the later ones. 16 of 30
    // s (0.53) takes the first quartile and the midpoint as reported.
    firstQuartile_ = progress >= 0.25;
    midpoint_ = progress >= 0.5;
    thirdQuartile_ = progress >= 0.75;
    ninetyPercent_ = progress >= 0.9;
}

void ZLVVideo::replay() {
    VQ_REQUIRE_MAIN_THREAD();
    log(zlv_level::trace, "video replaying");
    lastPosition_ = 0;
    // replaying_ stays set until reset, so the later complete event is reported as a replay.
    replaying_ = true;
    watchdog_ = 0;
    desired_ = kStopped;
    // The marks are cleared and the player returns to 0 before the start event is told again.
    // Playing is wanted only after play() is called.
    clearMarks();
    if (player_) {
        player_->pause();
        player_->seek(0);
    }
    if (auto ad = this->ad()) ad->onEventVideoStart();
    if (player_) player_->play();
    actual_ = 1;
    desired_ = kPlaying;
}

void ZLVVideo::reset() {
    // reset clears the showing's state: the player, the countdown, the buttons' views, the
    // container, the position, the attempts, the pause lock, the watchdog and the marks. It leaves
    // the prerolled player and the values read from the settings.
    desired_ = kStopped;
    dropPlayer();
    if (timer_) timer_->detachFromParent();
    timer_.reset();
    while (!playerView_->children().empty()) playerView_->children().back()->detachFromParent();
    playerView_->detachFromParent();
    container_.reset();
    lastPosition_ = 0;
    attempts_ = 0;
    replaying_ = false;
    lockPause_ = false;
    watchdog_ = 0;
    watchdogFired_ = false;
    moved_ = false;
    clearMarks();
    ZLVViewElement::reset();
}

}  // namespace ads
}  // namespace velquor
