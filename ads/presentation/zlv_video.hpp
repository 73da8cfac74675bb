#pragma once
// ZLVVideo: child 37 of an ad, the element that plays the ad's video file (asset
// 3) full screen on a clip player, with the countdown ring and the two buttons
// (children 4 and 5) over it. It checks the file before playing (size, and the
// duration the server declared against the file's own), reports the progress
// marks and the end of the video to its ad on the core's 0.125 s tick, rebuilds
// a failed player (at most 10 per showing) and gives the ad up when the player
// stops moving for the core's watchdog ticks. While its ad waits in a ready
// zone it keeps a player prerolled on the file (paused on its first picture),
// which its next show takes. Main thread: the ad forwards the tick there and
// calls in under the core lock; the element takes no lock of its own.
#include "ads/core/zlv_core.hpp"
#include "ads/presentation/zlv_element_controls.hpp"
#include "ads/presentation/zlv_video_buttons.hpp"
#include "ads/presentation/zlv_video_timer.hpp"
#include "platform/clip_player.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace velquor {
namespace ads {

class ZLVVideo : public ZLVAdElement, public ZLVVideoControl {
public:
    // The video's buttons in its element tree.
    enum Slot : std::int64_t { kEngagementSlot = 4, kSkipSlot = 5 };
    static constexpr std::int64_t kMinimumFileSize = 20000;
    // The core's default; the core's settings may give another count.
    static constexpr int kWatchdogTicks = ZLVCoreSettings::kDefaultVideoWatchdogTicks;
    static constexpr int kMaxPlayers = 10;
    // The end of the item counts as the end of the video only this near the
    // file's own duration (seconds); a file that breaks off earlier is a cancel.
    static constexpr double kEndTolerance = 0.5;
    enum Desired : std::int64_t { kStopped = 0, kPlaying = 1, kPaused = 2 };

    ZLVVideo(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    ~ZLVVideo() override;
    const char* className() const override { return "ZLVVideo"; }
    bool enabled() const override { return enabled_; }
    double duration() const { return duration_; }
    bool replaying() const { return replaying_; }
    void setReplaying(bool replaying) { replaying_ = replaying; }

    // Puts the player view and the countdown into the container and starts
    // the player; NO when the file is bad (the ad was told) or a child failed.
    bool show(platform::View* container) override;
    void layout(platform::View* container) override;
    // One tick; the argument is ignored.
    void update(platform::View* container) override;
    void reset() override;

    // Checks the file and builds a player seeking to the whole seconds of the
    // last position (or takes the prerolled one); NO (the ad told) for a bad file.
    bool setupPlayer();
    // Opens a player on the file, paused, for the next show, and probes the
    // file's duration for it; nothing while showing, when one is prerolled,
    // or for a file that would not play (its show says why).
    void preroll();
    // Lets the prerolled player go (its ad will not be shown).
    void dropPreroll();
    void replay() override;
    // Pauses; with lock, resume() does nothing until unlockPause().
    void pause(bool lock) override;
    void resume() override;
    void unlockPause() override { lockPause_ = false; }
    // The start position; marks already passed are taken as reported.
    void setPlaybackPosition(double seconds) override;

    void playerStatusChanged(platform::ClipStatus status);
    void playerItemDidReachEnd();

    // What tests look at.
    const std::shared_ptr<platform::ClipPlayer>& player() const { return player_; }
    const std::shared_ptr<platform::ClipPlayer>& prerolledPlayer() const { return prerolled_; }
    const std::shared_ptr<platform::PlayerLayerView>& playerView() const { return playerView_; }
    const std::shared_ptr<ZLVVideoTimer>& timer() const { return timer_; }
    int watchdog() const { return watchdog_; }
    std::int64_t desiredState() const { return desired_; }
    std::int64_t actualState() const { return actual_; }
    int playersBuilt() const { return attempts_; }
    bool pauseLocked() const { return lockPause_; }
    double lastPlaybackPosition() const { return lastPosition_; }

private:
    void reportMarks(double progress);
    void clearMarks();
    void dropPlayer();
    // The file's path when it is big enough to be a video, else "".
    std::string playableFile() const;
    // Whether the probed duration is, in whole seconds, within 2 s of the declared one.
    bool durationFits(double probed) const;
    // The prerolled player when it is on `path` and has not failed; gives it up.
    std::shared_ptr<platform::ClipPlayer> takePreroll(const std::string& path);
    // A bad file or a player that never moved: the play could not happen; a
    // player that stopped after playing: a cancel.
    void giveUp(bool couldNotPlay);
    void log(int level, const std::string& text) const;

    std::shared_ptr<platform::ClipPlayer> player_;
    // The player opened ahead of the show, its file's path and probed duration,
    // and the main loop, where it goes when the element goes elsewhere.
    std::shared_ptr<platform::ClipPlayer> prerolled_;
    std::string prerolledPath_;
    double prerolledDuration_ = 0;
    std::shared_ptr<platform::RunLoop> prerollLoop_;
    bool enabled_ = false;
    bool replaying_ = false;
    bool lockPause_ = false;
    double duration_ = 0;
    std::int64_t durationSeconds_ = 0;
    double probedDuration_ = 0;
    double lastPosition_ = 0;
    std::int64_t desired_ = kStopped;
    std::int64_t actual_ = 0;
    std::shared_ptr<ZLVVideoTimer> timer_;
    std::shared_ptr<platform::View> container_;
    std::shared_ptr<platform::PlayerLayerView> playerView_ = std::make_shared<platform::PlayerLayerView>();
    int attempts_ = 0;
    bool firstQuartile_ = false, midpoint_ = false, thirdQuartile_ = false, ninetyPercent_ = false,
         complete_ = false;
    int watchdog_ = 0;
    bool watchdogFired_ = false;
    bool moved_ = false;
};

}  // namespace ads
}  // namespace velquor
