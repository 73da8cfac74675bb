#pragma once
// The system's music player as an app sees it: what it is doing, and asking it
// to play or pause. The headless one keeps a state that tests set and counts
// the requests. Main thread.
#include <atomic>

namespace velquor {
namespace platform {

enum class MusicPlaybackState { stopped, playing, paused, interrupted };

class MusicPlayer {
public:
    virtual ~MusicPlayer() = default;
    virtual MusicPlaybackState playbackState() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
};

class HeadlessMusicPlayer : public MusicPlayer {
public:
    MusicPlaybackState playbackState() const override { return state_; }
    void play() override {
        ++plays_;
        state_ = MusicPlaybackState::playing;
    }
    void pause() override {
        ++pauses_;
        state_ = MusicPlaybackState::paused;
    }

    // As if another app or the user changed it.
    void setPlaybackState(MusicPlaybackState state) { state_ = state; }
    int plays() const { return plays_; }
    int pauses() const { return pauses_; }

private:
    std::atomic<MusicPlaybackState> state_{MusicPlaybackState::stopped};
    std::atomic<int> plays_{0}, pauses_{0};
};

}  // namespace platform
}  // namespace velquor
