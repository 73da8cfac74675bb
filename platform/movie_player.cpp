/*
 * Defines the names players post, builds the layered player view, and implements the shared state
 * changes and the scripted player that tests drive. MoviePlayerBase's change methods store a value
 * and post its notification only when it differs, so every player reports changes alike.
 * ScriptedMoviePlayer's script controls route through them, except setDuration, which stores and
 * posts whatever it is given.
 */
#include "platform/movie_player.hpp"

#include "platform/thread_check.hpp"

#include <cmath>

namespace velquor {
namespace platform {

namespace player_notifications {
const char* const kFinished = "velquor.player.playback-finished";
const char* const kLoadChanged = "velquor.player.load-state-changed";
const char* const kStateChanged = "velquor.player.playback-state-changed";
const char* const kPictureChanged = "velquor.player.ready-for-display-changed";
const char* const kDurationKnown = "velquor.player.duration-available";
}  // namespace player_notifications

// Four views in a chain: the black root whose content the video sink draws, then three clear
// children that each resize with their parent; the innermost one, three levels down, carries the
// overlay tag.
std::shared_ptr<View> makePlayerView() {
    auto view = std::make_shared<View>();
    view->background = Color::black();
    view->externalContent = true;  // the picture is drawn by the video sink
    std::shared_ptr<View> parent = view;
    for (int level = 0; level < 3; ++level) {
        auto child = std::make_shared<View>();
        child->autoresizing = autoresize::fill;
        child->background = Color::clear();
        parent->addChild(child);
        parent = child;
    }
    parent->tag = kPlayerOverlayTag;
    return view;
}

// ---- Shared state ----------------------------------------------------------------

MoviePlayerBase::MoviePlayerBase(NotificationCenter& center) : center_(center), view_(makePlayerView()) {}

void MoviePlayerBase::changeState(PlayerState state) {
    // An unchanged state posts nothing, so a second play() while playing is silent.
    if (state_ == state) return;
    state_ = state;
    center_.post(player_notifications::kStateChanged, this);
}

void MoviePlayerBase::changeLoadBits(unsigned bits) {
    VQ_REQUIRE_MAIN_THREAD();
    if (loadBits_ == bits) return;
    loadBits_ = bits;
    center_.post(player_notifications::kLoadChanged, this);
}

void MoviePlayerBase::changePicture(bool picture) {
    VQ_REQUIRE_MAIN_THREAD();
    if (picture_ == picture) return;
    picture_ = picture;
    center_.post(player_notifications::kPictureChanged, this);
}

void MoviePlayerBase::changeDuration(double seconds) {
    VQ_REQUIRE_MAIN_THREAD();
    // A NaN, infinite or negative duration is stored as 0, meaning unknown.
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Differences under half a millisecond count as no change: 12.0003 after 12.0 is ignored.
    if (std::fabs(duration_ - seconds) < 0.0005) return;
    duration_ = seconds;
    // A drop back to 0 is stored without a notification; only a known, positive duration is
    // announced.
    if (seconds > 0) center_.post(player_notifications::kDurationKnown, this);
}

void MoviePlayerBase::postFinished(FinishReason reason, const std::optional<std::string>& error) {
    VQ_REQUIRE_MAIN_THREAD();
    // The reason goes in as its number: playbackError with a text gives {"reason": 1, "error":
    // text}.
    nlohmann::json info{{"reason", static_cast<int>(reason)}};
    if (error) info["error"] = *error;
    center_.post(player_notifications::kFinished, this, std::move(info));
}

// ---- Scripted player ---------------------------------------------------------------

ScriptedMoviePlayer::ScriptedMoviePlayer(NotificationCenter& center) : MoviePlayerBase(center) {}

void ScriptedMoviePlayer::play() {
    // Counted even when nothing can play. Without content the state is left as it was and only the
    // error finish is posted.
    ++playCount;
    if (content_.empty()) {
        postFinished(FinishReason::playbackError, std::string("There is no content to play."));
        return;
    }
    changeState(PlayerState::playing);
}

void ScriptedMoviePlayer::pause() {
    VQ_REQUIRE_MAIN_THREAD();
    // Only a playing player pauses; from stopped, paused or any other state this does nothing.
    if (state_ == PlayerState::playing) changeState(PlayerState::paused);
}

void ScriptedMoviePlayer::stop() {
    VQ_REQUIRE_MAIN_THREAD();
    // Already stopped: no state change and no second finish.
    if (state_ == PlayerState::stopped) return;
    changeState(PlayerState::stopped);
    position_ = 0;
    postFinished(FinishReason::playbackEnded);
}

void ScriptedMoviePlayer::seek(double seconds) {
    VQ_REQUIRE_MAIN_THREAD();
    // Every call is counted; a NaN or infinite target leaves the position where it was.
    ++seekCount;
    if (std::isfinite(seconds)) position_ = seconds;
}

void ScriptedMoviePlayer::setDuration(double seconds) {
    VQ_REQUIRE_MAIN_THREAD();
    // Skips changeDuration's checks and posts even when the value is unchanged.
    duration_ = seconds;
    center_.post(player_notifications::kDurationKnown, this);
}

void ScriptedMoviePlayer::finishPlayback(FinishReason reason, const std::optional<std::string>& error) {
    VQ_REQUIRE_MAIN_THREAD();
    // The state changes first, so observers of the finish already see stopped; if it was stopped
    // already, changeState posts nothing and only the finish goes out.
    changeState(PlayerState::stopped);
    postFinished(reason, error);
}

}  // namespace platform
}  // namespace velquor
