#pragma once
// The clip player plays one local media file (an ad's video) and is driven by
// its user tick by tick: it reports what the media really does, not what it was
// asked for, so that a stall shows in its time and rate.
//
// Behaviour shared by every clip player:
// - open() starts on a file: status unknown, time 0, rate 0, no frames; the
//   player becomes ready once it can play from its position, or failed (and
//   stays failed until the next open()). The status observer hears each change.
// - rate() is 1 while the media plays and 0 otherwise: a play() issued before
//   ready, a stall or the end of the item read 0.
// - seek() is exact (no tolerance); currentTime() reads the target at once.
// - At the end of the item the player stops (rate 0, its time at the end) and
//   the end observer is called, once per playthrough; seek and play play again.
// - Periodic time observers are called with the current time every interval
//   while the rate is above 0, on the player's run loop.
// - Volume (0..1), mute and external playback are kept by the player and given
//   to the media as they are set; framesRendered() counts the pictures shown
//   since open(), across replays.
// - Pictures: while at least one frame observer is set the player keeps the
//   newest picture it decoded (currentFrame()) and calls the observers with
//   each new one; without observers it makes no pictures of its own. open()
//   drops the picture.
//
// ScriptedClipPlayer does no media work: tests move it with its script controls.
// GstClipPlayer (gst_clip_player.hpp) plays for real.
//
// Players are used on the thread of the run loop they are given (the main
// thread); observers are called there.
#include "platform/clock.hpp"
#include "platform/movie_player.hpp"
#include "platform/run_loop.hpp"
#include "platform/video_frame.hpp"
#include "platform/view.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace velquor {
namespace platform {

enum class ClipStatus { unknown = 0, ready = 1, failed = 2 };

class ClipPlayer {
public:
    using StatusObserver = std::function<void(ClipStatus)>;
    using EndObserver = std::function<void()>;
    using TimeObserver = std::function<void(double seconds)>;
    using FrameObserver = std::function<void()>;

    virtual ~ClipPlayer() = default;

    // A local file's path; "" closes the player.
    virtual void open(const std::string& path) = 0;
    virtual std::string path() const = 0;
    virtual ClipStatus status() const = 0;
    // Why the player failed ("" otherwise).
    virtual std::string failure() const = 0;

    // Seconds.
    virtual double currentTime() const = 0;
    virtual double rate() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Seconds, exact; a negative or non-finite target is taken as 0.
    virtual void seek(double seconds) = 0;
    virtual std::uint64_t framesRendered() const = 0;

    // One observer each; an empty function removes it.
    virtual void setStatusObserver(StatusObserver observer) = 0;
    virtual void setEndObserver(EndObserver observer) = 0;
    // Answers a token for removeTimeObserver().
    virtual int addTimeObserver(Duration interval, TimeObserver observer) = 0;
    virtual void removeTimeObserver(int token) = 0;

    // The newest picture while frames are observed; null before the first one.
    virtual std::shared_ptr<const VideoFrame> currentFrame() const = 0;
    // Called on each new picture. Answers a token for removeFrameObserver().
    virtual int addFrameObserver(FrameObserver observer) = 0;
    virtual void removeFrameObserver(int token) = 0;

    // Clamped to 0..1.
    virtual void setVolume(double volume) = 0;
    virtual double volume() const = 0;
    virtual void setMuted(bool muted) = 0;
    virtual bool muted() const = 0;
    virtual void setExternalPlayback(bool allowed) = 0;
    virtual bool externalPlayback() const = 0;
};

// The observers, the audio settings and the time observers' timers that every
// clip player keeps alike.
class ClipPlayerBase : public ClipPlayer {
public:
    explicit ClipPlayerBase(std::shared_ptr<RunLoop> loop);
    ~ClipPlayerBase() override;

    std::string path() const override { return path_; }
    ClipStatus status() const override { return status_; }
    std::string failure() const override { return failure_; }

    void setStatusObserver(StatusObserver observer) override { statusObserver_ = std::move(observer); }
    void setEndObserver(EndObserver observer) override { endObserver_ = std::move(observer); }
    int addTimeObserver(Duration interval, TimeObserver observer) override;
    void removeTimeObserver(int token) override;

    std::shared_ptr<const VideoFrame> currentFrame() const override { return frame_; }
    int addFrameObserver(FrameObserver observer) override;
    void removeFrameObserver(int token) override;
    bool framesObserved() const { return !frameObservers_.empty(); }

    void setVolume(double volume) override;
    double volume() const override { return volume_; }
    void setMuted(bool muted) override;
    bool muted() const override { return muted_; }
    void setExternalPlayback(bool allowed) override { externalPlayback_ = allowed; }
    bool externalPlayback() const override { return externalPlayback_; }

protected:
    // Calls the status observer when the status changes; failed keeps `why`.
    void changeStatus(ClipStatus status, const std::string& why = "");
    // Calls the end observer.
    void reachEnd();
    // Gives volume and mute to the media.
    virtual void applyAudio() {}
    // Keeps `frame` as the newest picture and calls the frame observers.
    void showFrame(std::shared_ptr<const VideoFrame> frame);
    void dropFrame() { frame_.reset(); }
    // Told when the first frame observer comes and when the last one goes.
    virtual void watchFrames(bool /*watched*/) {}

    std::shared_ptr<RunLoop> loop_;
    std::string path_;
    ClipStatus status_ = ClipStatus::unknown;
    std::string failure_;
    double volume_ = 1.0;
    bool muted_ = false;
    bool externalPlayback_ = true;

private:
    StatusObserver statusObserver_;
    EndObserver endObserver_;
    std::map<int, std::shared_ptr<Timer>> timeObservers_;
    std::map<int, FrameObserver> frameObservers_;
    std::shared_ptr<const VideoFrame> frame_;
    int nextToken_ = 1;
};

class ScriptedClipPlayer : public ClipPlayerBase {
public:
    explicit ScriptedClipPlayer(std::shared_ptr<RunLoop> loop);

    // Starts over: status unknown, time, rate and frames 0.
    void open(const std::string& path) override;
    double currentTime() const override { return time_; }
    double rate() const override { return rate_; }
    // Plays (rate 1) when ready; before that the play waits for setStatus(ready).
    void play() override;
    void pause() override;
    void seek(double seconds) override;
    std::uint64_t framesRendered() const override { return frames_; }

    // Script controls.
    void setStatus(ClipStatus status, const std::string& why = "");
    void setTime(double seconds) { time_ = seconds; }
    void setRate(double rate) { rate_ = rate; }
    // A decoded picture: kept and shown to the frame observers while there are any.
    void deliverFrame(std::shared_ptr<const VideoFrame> frame);
    // The end of the item: rate 0, then the end observer.
    void finish();
    bool wantsToPlay() const { return wantsToPlay_; }

    int playCount = 0;
    int pauseCount = 0;
    int seekCount = 0;
    double lastSeek = -1;

private:
    double time_ = 0;
    double rate_ = 0;
    std::uint64_t frames_ = 0;
    bool wantsToPlay_ = false;
};

// The view that shows a clip player's picture. It observes its player's frames
// and marks itself for display at each new one; the renderer draws the newest
// picture over black, placed by the fill mode (aspect fit: letterboxed). Until
// there is a picture its area is a hole in the drawn views while it is opaque,
// as it is made; views inside it are drawn over the picture. Main thread.
class PlayerLayerView : public View {
public:
    PlayerLayerView();
    ~PlayerLayerView() override;
    std::string kind() const override { return "player-layer"; }

    std::shared_ptr<ClipPlayer> player() const { return player_; }
    void setPlayer(std::shared_ptr<ClipPlayer> player);
    // The picture to draw: the player's newest, or null.
    std::shared_ptr<const VideoFrame> picture() const { return player_ ? player_->currentFrame() : nullptr; }
    // How the picture fills the view (aspect fit unless told).
    void setVideoFillMode(Fitting mode) { fillMode_ = mode; }
    Fitting videoFillMode() const { return fillMode_; }

private:
    std::shared_ptr<ClipPlayer> player_;
    int frameToken_ = 0;
    Fitting fillMode_ = Fitting::aspectFit;
};

// The duration of a media file in seconds, as GStreamer's discoverer reads it
// within 5 s; 0 when the file cannot be read. Blocks the caller meanwhile.
double probeMediaDuration(const std::string& path);

}  // namespace platform
}  // namespace velquor
