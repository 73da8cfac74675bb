#include "platform/clip_player.hpp"

#include <algorithm>
#include <cmath>

namespace velquor {
namespace platform {

// ---- Shared state ----------------------------------------------------------------

ClipPlayerBase::ClipPlayerBase(std::shared_ptr<RunLoop> loop) : loop_(std::move(loop)) {}

ClipPlayerBase::~ClipPlayerBase() {
    for (auto& entry : timeObservers_) entry.second->cancel();
}

int ClipPlayerBase::addTimeObserver(Duration interval, TimeObserver observer) {
    int token = nextToken_++;
    if (interval <= Duration::zero()) interval = seconds(0.1);
    // The timer runs while the player lives (the destructor cancels it).
    timeObservers_[token] = loop_->schedule(interval, interval, [this, observer = std::move(observer)](Timer&) {
        if (rate() > 0) observer(currentTime());
    });
    return token;
}

void ClipPlayerBase::removeTimeObserver(int token) {
    auto found = timeObservers_.find(token);
    if (found == timeObservers_.end()) return;
    found->second->cancel();
    timeObservers_.erase(found);
}

void ClipPlayerBase::setVolume(double volume) {
    volume_ = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0;
    applyAudio();
}

void ClipPlayerBase::setMuted(bool muted) {
    muted_ = muted;
    applyAudio();
}

void ClipPlayerBase::changeStatus(ClipStatus status, const std::string& why) {
    if (status_ == status) return;
    status_ = status;
    failure_ = status == ClipStatus::failed ? why : "";
    if (statusObserver_) {
        auto observer = statusObserver_;  // the observer may replace itself
        observer(status);
    }
}

void ClipPlayerBase::reachEnd() {
    if (endObserver_) {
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
    changeStatus(ClipStatus::unknown);
}

void ScriptedClipPlayer::play() {
    ++playCount;
    wantsToPlay_ = true;
    if (status_ == ClipStatus::ready) rate_ = 1;
}

void ScriptedClipPlayer::pause() {
    ++pauseCount;
    wantsToPlay_ = false;
    rate_ = 0;
}

void ScriptedClipPlayer::seek(double seconds) {
    ++seekCount;
    time_ = std::isfinite(seconds) ? std::max(0.0, seconds) : 0.0;
    lastSeek = time_;
}

void ScriptedClipPlayer::setStatus(ClipStatus status, const std::string& why) {
    if (status != ClipStatus::ready) rate_ = 0;
    changeStatus(status, why);
    if (status == ClipStatus::ready && wantsToPlay_) rate_ = 1;
}

void ScriptedClipPlayer::finish() {
    rate_ = 0;
    wantsToPlay_ = false;
    reachEnd();
}

// ---- Player view ---------------------------------------------------------------------

PlayerLayerView::PlayerLayerView() {
    externalContent = true;  // the picture is drawn by the video sink
}

}  // namespace platform
}  // namespace velquor
