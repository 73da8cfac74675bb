#pragma once
// The movie player that plays the page's streams. Players post their
// notifications (names below, the player as object) on the main thread.
//
// Behaviour shared by every player:
// - The playback state is what the player was asked for: play() with content
//   makes it playing (posted at once), pause() paused, stop() stopped; a finished
//   playback (end of stream, error) leaves it stopped.
// - stop() of a player that was not stopped posts the state change and then a
//   finish with the reason playbackEnded; play() without content posts a finish
//   with the reason playbackError.
// - Load-state bits, the picture flag and the duration post a notification
//   whenever they change.
// - The player's view holds, three levels down, an overlay view (tag
//   kPlayerOverlayTag) sized with the picture, in which apps lay views of their own.
//
// ScriptedMoviePlayer does no media work: tests move it through its states with
// its script controls. GstMoviePlayer (gst_movie_player.hpp) plays for real.
#include "platform/notification_center.hpp"
#include "platform/view.hpp"

#include <memory>
#include <optional>
#include <string>

namespace velquor {
namespace platform {

enum class PlayerState { stopped = 0, playing = 1, paused = 2, interrupted = 3, seekingForward = 4, seekingBackward = 5 };
// Load-state bits.
namespace load_bits {
constexpr unsigned unknown = 0;
constexpr unsigned playable = 1;
constexpr unsigned playthroughOK = 2;
constexpr unsigned stalled = 4;
}  // namespace load_bits
enum class SourceKind { unknown = 0, file = 1, streaming = 2 };
enum class Fitting { none = 0, aspectFit = 1, aspectFill = 2, fill = 3 };
// Whether the player draws its own playback controls.
enum class Controls { none, shown };
// Reasons of a finished playback (info "reason"; with playbackError also "error": a text).
enum class FinishReason { playbackEnded = 0, playbackError = 1, userExited = 2 };

namespace player_notifications {
extern const char* const kFinished;     // info "reason", maybe "error"
extern const char* const kLoadChanged;
extern const char* const kStateChanged;
extern const char* const kPictureChanged;
extern const char* const kDurationKnown;
}  // namespace player_notifications

// The tag of the overlay view inside a player's view.
constexpr int kPlayerOverlayTag = 1006;
// A player's view: the view, a backdrop, the picture and the overlay (tag
// kPlayerOverlayTag), each filling the one above and following its size.
std::shared_ptr<View> makePlayerView();

class MoviePlayer {
public:
    virtual ~MoviePlayer() = default;

    virtual std::shared_ptr<View> view() = 0;
    // "" when there is none.
    virtual void setSource(const std::string& url) = 0;
    virtual std::string source() const = 0;
    virtual void setSourceKind(SourceKind type) = 0;
    virtual SourceKind sourceKind() const = 0;
    virtual void setFitting(Fitting mode) = 0;
    virtual Fitting fitting() const = 0;
    virtual void setControls(Controls style) = 0;
    virtual Controls controls() const = 0;

    virtual void prepare() = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;

    // Seconds; 0 while unknown.
    virtual double position() const = 0;
    virtual void seek(double seconds) = 0;
    virtual double duration() const = 0;
    virtual PlayerState playerState() const = 0;
    virtual unsigned loadBits() const = 0;
    virtual bool hasPicture() const = 0;
};

// The state, notifications and properties that every player keeps alike.
class MoviePlayerBase : public MoviePlayer {
public:
    explicit MoviePlayerBase(NotificationCenter& center);

    std::shared_ptr<View> view() override { return view_; }
    std::string source() const override { return content_; }
    void setSourceKind(SourceKind type) override { sourceKind_ = type; }
    SourceKind sourceKind() const override { return sourceKind_; }
    void setFitting(Fitting mode) override { fitting_ = mode; }
    Fitting fitting() const override { return fitting_; }
    void setControls(Controls style) override { controls_ = style; }
    Controls controls() const override { return controls_; }

    double duration() const override { return duration_; }
    PlayerState playerState() const override { return state_; }
    unsigned loadBits() const override { return loadBits_; }
    bool hasPicture() const override { return picture_; }

protected:
    // Each posts its notification when the value changes.
    void changeState(PlayerState state);
    void changeLoadBits(unsigned bits);
    void changePicture(bool picture);
    void changeDuration(double seconds);
    void postFinished(FinishReason reason, const std::optional<std::string>& error = std::nullopt);

    NotificationCenter& center_;
    std::shared_ptr<View> view_;
    std::string content_;
    SourceKind sourceKind_ = SourceKind::unknown;
    Fitting fitting_ = Fitting::aspectFit;
    Controls controls_ = Controls::shown;
    double duration_ = 0;
    PlayerState state_ = PlayerState::stopped;
    unsigned loadBits_ = load_bits::unknown;
    bool picture_ = false;
};

class ScriptedMoviePlayer : public MoviePlayerBase {
public:
    explicit ScriptedMoviePlayer(NotificationCenter& center);

    void setSource(const std::string& url) override { content_ = url; }
    void prepare() override { ++prepareCount; }
    void play() override;
    void pause() override;
    void stop() override;
    double position() const override { return position_; }
    void seek(double seconds) override;

    // Script controls: each posts what a player would. The duration is taken
    // as given (a test may script one that is no number) and posted.
    void setDuration(double seconds);
    void setLoadBits(unsigned bits) { changeLoadBits(bits); }
    void setPicture(bool picture) { changePicture(picture); }
    void setState(PlayerState state) { changeState(state); }
    void setPosition(double seconds) { position_ = seconds; }
    // The end of the stream (playbackEnded) or an error: the state becomes
    // stopped, then the finish is posted.
    void finishPlayback(FinishReason reason, const std::optional<std::string>& error = std::nullopt);

    int prepareCount = 0;
    int playCount = 0;
    int seekCount = 0;

private:
    double position_ = 0;
};

}  // namespace platform
}  // namespace velquor
