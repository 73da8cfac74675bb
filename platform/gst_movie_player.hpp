#pragma once
// The movie player on GStreamer's player library: it plays its content address
// for real (HLS, MPEG-TS, files, whatever the installed plugins read) and renders
// into the sinks of its options, headless fake sinks that keep to the clock by
// default, so that playback advances in real time without a display or an audio
// device.
//
// Each content address gets a GStreamer player of its own, made at prepare() or
// play() and dropped at stop(), at an error and when the content changes. The
// players emit their signals through a signal dispatcher on a GLib main context
// that a thread of this player runs (the pump); every report is handed from there
// to the main run loop, and reports of a dropped player are discarded there, so
// the notifications come on the main thread and always belong to the current
// content.
//
// A transport stream whose timestamps jump (an encoder restart, media played
// again) plays on as one timeline: gst_stream_timeline.hpp.
//
// How the library's reports become the player's notifications:
// - preroll done (paused or playing): load bits playable | playthroughOK, or
//   playable | stalled while a buffering report below 100 % is pending;
//   a buffering report changes the bits the same way;
// - a known duration: the duration (posted when it changes);
// - video dimensions: the picture flag (width and height above zero);
// - end of stream: state stopped, then the finish with playbackEnded;
// - error: the player is dropped, load bits and picture reset, state stopped,
//   then the finish with playbackError and the library's message.
#include "platform/gst_shared.hpp"
#include "platform/movie_player.hpp"
#include "platform/run_loop.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace velquor {
namespace platform {

class GstMoviePlayer : public MoviePlayerBase {
public:
    // mainLoop: the loop of the thread that uses the player (the main thread).
    GstMoviePlayer(NotificationCenter& center, std::shared_ptr<RunLoop> mainLoop, GstPlayerOptions options = {});
    ~GstMoviePlayer() override;

    void setSource(const std::string& url) override;
    void prepare() override;
    void play() override;
    void pause() override;
    void stop() override;
    double position() const override;
    // Seconds, clamped to the stream (0 .. duration when the duration is known).
    void seek(double seconds) override;

    // Whether GStreamer starts and has its player library; `why` gets the reason
    // when it does not.
    static bool available(std::string* why = nullptr);

    using Link = GstLink<GstMoviePlayer>;

private:
    friend struct GstMovieRelay;
    struct Session;
    bool startSession();
    void endSession();
    unsigned currentLoadBits() const;
    void resetMedia();

    void onLibraryState(int state);
    void onBuffering(int percent);
    void onDuration(std::uint64_t nanoseconds);
    void onDimensions(int width, int height);
    void onEndOfStream();
    void onError(const std::string& message);

    std::shared_ptr<RunLoop> main_;
    GstPlayerOptions options_;
    std::shared_ptr<Link> link_;
    std::unique_ptr<GstPump> pump_;
    std::unique_ptr<Session> session_;
    mutable double lastPosition_ = 0;
    bool prerolled_ = false;
    int bufferPercent_ = -1;  // -1: no buffering report yet
};

}  // namespace platform
}  // namespace velquor
