#include "platform/movie_player.hpp"

namespace velquor {
namespace platform {

namespace player_notifications {
const char* const kFinished = "velquor.player.playback-finished";
const char* const kLoadChanged = "velquor.player.load-state-changed";
const char* const kStateChanged = "velquor.player.playback-state-changed";
const char* const kPictureChanged = "velquor.player.ready-for-display-changed";
const char* const kDurationKnown = "velquor.player.duration-available";
}  // namespace player_notifications

HeadlessMoviePlayer::HeadlessMoviePlayer(NotificationCenter& center)
    : center_(center), view_(std::make_shared<View>()) {}

void HeadlessMoviePlayer::changeState(PlayerState state) {
    if (state_ == state) return;
    state_ = state;
    center_.post(player_notifications::kStateChanged, this);
}

void HeadlessMoviePlayer::play() {
    ++playCount;
    if (content_.empty()) return;
    changeState(PlayerState::playing);
}

void HeadlessMoviePlayer::pause() {
    if (state_ == PlayerState::playing) changeState(PlayerState::paused);
}

void HeadlessMoviePlayer::stop() {
    changeState(PlayerState::stopped);
}

void HeadlessMoviePlayer::setLoadBits(unsigned bits) {
    if (loadBits_ == bits) return;
    loadBits_ = bits;
    center_.post(player_notifications::kLoadChanged, this);
}

}  // namespace platform
}  // namespace velquor
