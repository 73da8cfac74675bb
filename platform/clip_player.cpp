/*
 * Keeps the observers, audio settings and time-observer timers that every clip player shares, with
 * a scripted player for tests and a view that shows a player's picture. Subclasses report what the
 * media does through changeStatus(), reachEnd() and showFrame(), and ClipPlayerBase passes it on
 * to the observers. Time and frame observers share one token counter. The first frame observer
 * turns on watchFrames(true); removing the last one drops the kept picture and turns it off.
 * PlayerLayerView adds one frame observer to its player and marks itself for display on each
 * picture.
 */
#include "platform/clip_player.hpp"

#include "platform/thread_check.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace velquor {
namespace platform {

// ---- Shared state ----------------------------------------------------------------

ClipPlayerBase::ClipPlayerBase(std::shared_ptr<RunLoop> loop) : loop_(std::move(loop)) {}

ClipPlayerBase::~ClipPlayerBase() {
    // Each timer's callback captures this, so it is cancelled here; otherwise a later tick would
    // call rate() on a destroyed player.
    for (auto& entry : timeObservers_) entry.second->cancel();
}

int ClipPlayerBase::addTimeObserver(Duration interval, TimeObserver observer) {
    VQ_REQUIRE_MAIN_THREAD();
    // One counter starting at 1 serves time and frame observers alike, so tokens never collide
    // across the two maps and 0 never names an observer (PlayerLayerView keeps 0 for none).
    int token = nextToken_++;
    // A zero or negative interval becomes 100 ms; for example, Duration::zero() ticks ten times a
    // second.
    if (interval <= Duration::zero()) interval = seconds(0.1);
    // The timer runs while the player lives (the destructor cancels it).
    timeObservers_[token] = loop_->schedule(interval, interval, [this, observer = std::move(observer)](Timer&) {
        // Ticks while paused, stalled or ended (rate 0) pass silently.
        if (rate() > 0) observer(currentTime());
    });
    return token;
}

void ClipPlayerBase::removeTimeObserver(int token) {
    VQ_REQUIRE_MAIN_THREAD();
    auto found = timeObservers_.find(token);
    if (found == timeObservers_.end()) return;
    found->second->cancel();
    timeObservers_.erase(found);
}

int ClipPlayerBase::addFrameObserver(FrameObserver observer) {
    VQ_REQUIRE_MAIN_THREAD();
    int token = nextToken_++;
    // Read before the insert, so watchFrames(true) runs only when the map goes from empty to one.
    const bool first = frameObservers_.empty();
    frameObservers_[token] = std::move(observer);
    if (first) watchFrames(true);
    return token;
}

void ClipPlayerBase::removeFrameObserver(int token) {
    VQ_REQUIRE_MAIN_THREAD();
    // An unknown token, or one whose removal leaves others, changes nothing more; only removing
    // the last observer drops the picture, so currentFrame() is null again.
    if (frameObservers_.erase(token) == 0 || !frameObservers_.empty()) return;
    frame_.reset();
    watchFrames(false);
}

void ClipPlayerBase::showFrame(std::shared_ptr<const VideoFrame> frame) {
    VQ_REQUIRE_MAIN_THREAD();
    // With no observers a picture is not even kept.
    if (!frame || frameObservers_.empty()) return;
    frame_ = std::move(frame);
    // An observer may remove itself or others meanwhile.
    std::vector<int> tokens;
    for (const auto& entry : frameObservers_) tokens.push_back(entry.first);
    for (int token : tokens) {
        auto found = frameObservers_.find(token);
        if (found == frameObservers_.end()) continue;
        // The function is copied out of the map, so an observer that removes itself is not
        // destroyed while it runs.
        auto observer = found->second;
        observer();
    }
}

void ClipPlayerBase::setVolume(double volume) {
    VQ_REQUIRE_MAIN_THREAD();
    // For example, 1.5 becomes 1 and -0.2 becomes 0; NaN and both infinities become 0.
    volume_ = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0;
    applyAudio();
}

void ClipPlayerBase::setMuted(bool muted) {
    VQ_REQUIRE_MAIN_THREAD();
    muted_ = muted;
    applyAudio();
}

void ClipPlayerBase::changeStatus(ClipStatus status, const std::string& why) {
    VQ_REQUIRE_MAIN_THREAD();
    // A repeated status calls no observer and keeps the failure text.
    if (status_ == status) return;
    status_ = status;
    failure_ = status == ClipStatus::failed ? why : "";
    if (statusObserver_) {
        auto observer = statusObserver_;  // the observer may replace itself
        observer(status);
    }
}

void ClipPlayerBase::reachEnd() {
    VQ_REQUIRE_MAIN_THREAD();
    if (endObserver_) {
        // Copied, as with the status observer, so the observer may replace or clear itself during
        // the call.
        auto observer = endObserver_;
        observer();
    }
}

// ---- Scripted player ---------------------------------------------------------------

ScriptedClipPlayer::ScriptedClipPlayer(std::shared_ptr<RunLoop> loop) : ClipPlayerBase(std::move(loop)) {}

void ScriptedClipPlayer::open(const std::string& path) {
    path_ = path;
    time_ = 0;
    rate_ = 0;
    frames_ = 0;
    wantsToPlay_ = false;
    dropFrame();
    // The observer hears this only when the previous status was not already unknown.
    changeStatus(ClipStatus::unknown);
}

void ScriptedClipPlayer::deliverFrame(std::shared_ptr<const VideoFrame> frame) {
    VQ_REQUIRE_MAIN_THREAD();
    showFrame(std::move(frame));
}

void ScriptedClipPlayer::play() {
    VQ_REQUIRE_MAIN_THREAD();
    ++playCount;
    wantsToPlay_ = true;
    // Before ready only the wish is kept; setStatus(ready) turns it into rate 1.
    if (status_ == ClipStatus::ready) rate_ = 1;
}

void ScriptedClipPlayer::pause() {
    VQ_REQUIRE_MAIN_THREAD();
    ++pauseCount;
    wantsToPlay_ = false;
    // Clearing the wish keeps a later setStatus(ready) from starting playback.
    rate_ = 0;
}

void ScriptedClipPlayer::seek(double seconds) {
    VQ_REQUIRE_MAIN_THREAD();
    ++seekCount;
    // For example, -3 and NaN become 0 and 12.5 stays; lastSeek records the clamped value.
    time_ = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    lastSeek = time_;
}

void ScriptedClipPlayer::setStatus(ClipStatus status, const std::string& why) {
    VQ_REQUIRE_MAIN_THREAD();
    // The rate drops before the observer is called, so it reads 0 for unknown or failed; for
    // ready, the rate is raised only after the observer has run.
    if (status != ClipStatus::ready) rate_ = 0;
    changeStatus(status, why);
    if (status == ClipStatus::ready && wantsToPlay_) rate_ = 1;
}

void ScriptedClipPlayer::finish() {
    VQ_REQUIRE_MAIN_THREAD();
    rate_ = 0;
    wantsToPlay_ = false;
    // The player is already stopped when the end observer runs; play() while ready starts it
    // again.
    reachEnd();
}

// ---- Player view ---------------------------------------------------------------------

PlayerLayerView::PlayerLayerView() {
    externalContent = true;  // a hole until the player has a picture
}

PlayerLayerView::~PlayerLayerView() {
    if (player_ && frameToken_) player_->removeFrameObserver(frameToken_);
}

void PlayerLayerView::setPlayer(std::shared_ptr<ClipPlayer> player) {
    VQ_REQUIRE_MAIN_THREAD();
    // The same player keeps its one observer rather than having it removed and added again.
    if (player == player_) return;
    if (player_ && frameToken_) player_->removeFrameObserver(frameToken_);
    frameToken_ = 0;
    player_ = std::move(player);
    // The player is held here, so it outlives the observer: the destructor
    // and the next setPlayer remove it.
    if (player_) frameToken_ = player_->addFrameObserver([this] { setNeedsDisplay(); });
    // Also marks a view whose player was removed, so it redraws with picture() now null.
    setNeedsDisplay();
}

}  // namespace platform
}  // namespace velquor
