#pragma once
// The movie player that plays the page's streams. Players post their
// notifications (names below, the player as object) to the notification centre.
// HeadlessMoviePlayer is a minimal stand-in that only keeps what it is told and
// moves between states when asked; it does not read its content.
#include "platform/notification_center.hpp"
#include "platform/view.hpp"

#include <memory>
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

    virtual double position() const = 0;
    virtual void seek(double seconds) = 0;
    virtual double duration() const = 0;
    virtual PlayerState playerState() const = 0;
    virtual unsigned loadBits() const = 0;
    virtual bool hasPicture() const = 0;
};

class HeadlessMoviePlayer : public MoviePlayer {
public:
    explicit HeadlessMoviePlayer(NotificationCenter& center);

    std::shared_ptr<View> view() override { return view_; }
    void setSource(const std::string& url) override { content_ = url; }
    std::string source() const override { return content_; }
    void setSourceKind(SourceKind type) override { sourceKind_ = type; }
    SourceKind sourceKind() const override { return sourceKind_; }
    void setFitting(Fitting mode) override { fitting_ = mode; }
    Fitting fitting() const override { return fitting_; }
    void setControls(Controls style) override { controls_ = style; }
    Controls controls() const override { return controls_; }

    void prepare() override { ++prepareCount; }
    // Playing needs content; each state change posts its notification.
    void play() override;
    void pause() override;
    void stop() override;

    double position() const override { return position_; }
    void seek(double seconds) override { position_ = seconds; }
    double duration() const override { return duration_; }
    PlayerState playerState() const override { return state_; }
    unsigned loadBits() const override { return loadBits_; }
    bool hasPicture() const override { return ready_; }

    // Test controls.
    void setDuration(double seconds) { duration_ = seconds; }
    void setLoadBits(unsigned bits);
    int prepareCount = 0;
    int playCount = 0;

private:
    void changeState(PlayerState state);

    NotificationCenter& center_;
    std::shared_ptr<View> view_;
    std::string content_;
    SourceKind sourceKind_ = SourceKind::unknown;
    Fitting fitting_ = Fitting::aspectFit;
    Controls controls_ = Controls::shown;
    double position_ = 0;
    double duration_ = 0;
    PlayerState state_ = PlayerState::stopped;
    unsigned loadBits_ = load_bits::unknown;
    bool ready_ = false;
};

}  // namespace platform
}  // namespace velquor
