/*
 * Runs one GstPlay player per content address and turns its signals into the base class's state,
 * load bits, duration, picture and finish notifications. startSession() builds the library player
 * on the pump's context, bumps the link's generation and connects a GstMovieRelay for each signal;
 * endSession() bumps the generation again and hands the player to the pump, so reports already
 * posted for it no longer match. All public methods and on* handlers are checked to run on the
 * main thread. prepare() and play() start a session lazily; stop(), an error and a change of
 * source end it.
 */
#include "platform/gst_movie_player.hpp"

#include "platform/gst_stream_timeline.hpp"
#include "platform/log.hpp"
#include "platform/thread_check.hpp"

#include <gst/gst.h>
#include <gst/play/play.h>

#include <algorithm>
#include <cmath>

namespace velquor {
namespace platform {

// An open session is exactly a non-null session_; it holds the library player of the current
// content.
struct GstMoviePlayer::Session {
    GstPlayHandle player;
};

// The signal handlers of one library player. They run on the pump's thread and
// only copy the report's values into a post to the main loop.
struct GstMovieRelay {
    std::shared_ptr<GstMoviePlayer::Link> link;
    // The link's generation when this player was connected; it travels with every post so posts of
    // a replaced player can be told apart.
    std::uint64_t generation;

    // Destroy notify of a closure: each connected signal owns a relay of its own, freed
    // separately.
    static void release(gpointer data, GClosure*) { delete static_cast<GstMovieRelay*>(data); }

    static void state(GstPlaySignalAdapter*, GstPlayState state, gpointer data) {
        auto* r = static_cast<GstMovieRelay*>(data);
        int s = static_cast<int>(state);
        r->link->post(r->generation, [s](GstMoviePlayer& p) { p.onLibraryState(s); });
    }
    static void buffering(GstPlaySignalAdapter*, gint percent, gpointer data) {
        auto* r = static_cast<GstMovieRelay*>(data);
        int value = percent;
        r->link->post(r->generation, [value](GstMoviePlayer& p) { p.onBuffering(value); });
    }
    static void duration(GstPlaySignalAdapter*, GstClockTime duration, gpointer data) {
        auto* r = static_cast<GstMovieRelay*>(data);
        std::uint64_t value = duration;
        r->link->post(r->generation, [value](GstMoviePlayer& p) { p.onDuration(value); });
    }
    static void dimensions(GstPlaySignalAdapter*, guint width, guint height, gpointer data) {
        auto* r = static_cast<GstMovieRelay*>(data);
        int w = static_cast<int>(width), h = static_cast<int>(height);
        r->link->post(r->generation, [w, h](GstMoviePlayer& p) { p.onDimensions(w, h); });
    }
    static void endOfStream(GstPlaySignalAdapter*, gpointer data) {
        auto* r = static_cast<GstMovieRelay*>(data);
        r->link->post(r->generation, [](GstMoviePlayer& p) { p.onEndOfStream(); });
    }
    static void error(GstPlaySignalAdapter*, GError* error, GstStructure*, gpointer data) {
        auto* r = static_cast<GstMovieRelay*>(data);
        // The message is copied on the pump's thread so the post owns its string; a missing error
        // or message posts an empty one, which onError replaces with a default text.
        std::string message = error && error->message ? error->message : "";
        r->link->post(r->generation, [message](GstMoviePlayer& p) { p.onError(message); });
    }

    static void connect(GstPlaySignalAdapter* player, const std::shared_ptr<GstMoviePlayer::Link>& link,
                        std::uint64_t generation) {
        // A new relay per signal, since each closure's destroy notify deletes its own data.
        auto add = [&](const char* signal, GCallback handler) {
            g_signal_connect_data(player, signal, handler, new GstMovieRelay{link, generation}, &GstMovieRelay::release,
                                  GConnectFlags(0));
        };
        add("state-changed", G_CALLBACK(&GstMovieRelay::state));
        add("buffering", G_CALLBACK(&GstMovieRelay::buffering));
        add("duration-changed", G_CALLBACK(&GstMovieRelay::duration));
        add("video-dimensions-changed", G_CALLBACK(&GstMovieRelay::dimensions));
        add("end-of-stream", G_CALLBACK(&GstMovieRelay::endOfStream));
        add("error", G_CALLBACK(&GstMovieRelay::error));
    }
};

bool GstMoviePlayer::available(std::string* why) {
    return startGstreamer(why);
}

GstMoviePlayer::GstMoviePlayer(NotificationCenter& center, std::shared_ptr<RunLoop> mainLoop,
                               GstPlayerOptions options)
    : MoviePlayerBase(center), main_(std::move(mainLoop)), options_(std::move(options)),
      link_(std::make_shared<Link>()) {
    // The link is shared with every relay, which can outlive this object; the destructor clears
    // owner before anything else is torn down.
    link_->loop = main_;
    link_->owner = this;
}

GstMoviePlayer::~GstMoviePlayer() {
    link_->owner = nullptr;
    endSession();
    // The pump goes last, after endSession has handed it the player.
    pump_.reset();
}

bool GstMoviePlayer::startSession() {
    VQ_REQUIRE_MAIN_THREAD();
    // Calling again with a session open keeps that session.
    if (session_) return true;
    std::string why;
    if (!startGstreamer(&why)) {
        log("[player] GStreamer is not available: %s", why.c_str());
        return false;
    }
    // The pump is made once and reused by every later session.
    if (!pump_) pump_ = std::make_unique<GstPump>();
    GRef<GstElement> video;
    GstPlayHandle player =
        makeGstPlay(pump_->context(), options_, "player", options_.videoSinkMade ? &video : nullptr);
    if (!player) return false;
    if (auto pipeline = adoptGRef(gst_play_get_pipeline(player.play.get())))
        joinTimestampJumps(pipeline.get(), "player");
    if (video) options_.videoSinkMade(video.get());
    // The generation is bumped before connecting, so this player's relays carry the new number and
    // leftovers of an earlier player do not match.
    ++link_->generation;
    GstMovieRelay::connect(player.signals.get(), link_, link_->generation);
    // A new player starts with unknown load state: not prerolled and no buffering report.
    prerolled_ = false;
    bufferPercent_ = -1;
    gst_play_set_uri(player.play.get(), content_.c_str());
    session_ = std::make_unique<Session>();
    session_->player = std::move(player);
    return true;
}

void GstMoviePlayer::endSession() {
    VQ_REQUIRE_MAIN_THREAD();
    if (!session_) return;
    // Reports still on their way belong to the old generation and are dropped.
    ++link_->generation;
    // The player is handed to the pump for release rather than freed on the main thread.
    pump_->release(std::move(session_->player));
    session_.reset();
    prerolled_ = false;
    bufferPercent_ = -1;
}

unsigned GstMoviePlayer::currentLoadBits() const {
    VQ_REQUIRE_MAIN_THREAD();
    // Before preroll the bits are unknown; after it, a buffering report of 40 gives playable |
    // stalled, while 100 or no report (-1) gives playable | playthroughOK.
    if (!prerolled_) return load_bits::unknown;
    if (bufferPercent_ >= 0 && bufferPercent_ < 100) return load_bits::playable | load_bits::stalled;
    return load_bits::playable | load_bits::playthroughOK;
}

void GstMoviePlayer::resetMedia() {
    VQ_REQUIRE_MAIN_THREAD();
    changeLoadBits(load_bits::unknown);
    changePicture(false);
}

void GstMoviePlayer::setSource(const std::string& url) {
    VQ_REQUIRE_MAIN_THREAD();
    // Setting the same address again does nothing, so a running session and its position are kept.
    if (url == content_) return;
    // stop() ends the old session and posts its finish, if not already stopped, before the new
    // address is stored.
    stop();
    content_ = url;
    lastPosition_ = 0;
    changeDuration(0);
}

void GstMoviePlayer::prepare() {
    VQ_REQUIRE_MAIN_THREAD();
    // The new player is paused so it prerolls and reports load bits without starting playback.
    if (content_.empty() || session_) return;
    if (startSession()) gst_play_pause(session_->player.play.get());
}

void GstMoviePlayer::play() {
    VQ_REQUIRE_MAIN_THREAD();
    // Without content a playbackError finish is posted but the state is left unchanged.
    if (content_.empty()) {
        postFinished(FinishReason::playbackError, std::string("There is no content to play."));
        return;
    }
    if (!session_ && !startSession()) {
        changeState(PlayerState::stopped);
        postFinished(FinishReason::playbackError, std::string("GStreamer is not available."));
        return;
    }
    // On an existing session this resumes; the state becomes playing at once, before the library
    // reports it.
    gst_play_play(session_->player.play.get());
    changeState(PlayerState::playing);
}

void GstMoviePlayer::pause() {
    VQ_REQUIRE_MAIN_THREAD();
    // Only a playing player pauses; calls while paused or stopped are ignored.
    if (state_ != PlayerState::playing) return;
    if (session_) gst_play_pause(session_->player.play.get());
    changeState(PlayerState::paused);
}

void GstMoviePlayer::stop() {
    VQ_REQUIRE_MAIN_THREAD();
    endSession();
    lastPosition_ = 0;
    resetMedia();
    // Session and media are reset either way, but the finish is posted only on the first stop, so
    // stopping twice posts once.
    if (state_ == PlayerState::stopped) return;
    changeState(PlayerState::stopped);
    postFinished(FinishReason::playbackEnded);
}

double GstMoviePlayer::position() const {
    VQ_REQUIRE_MAIN_THREAD();
    // With a session the library's position is read and stored at each call; without one the value
    // kept by seek() or the last read is returned.
    if (session_) lastPosition_ = gstSeconds(gst_play_get_position(session_->player.play.get()), lastPosition_);
    return lastPosition_;
}

void GstMoviePlayer::seek(double seconds) {
    VQ_REQUIRE_MAIN_THREAD();
    // NaN and infinite targets are ignored; seek(-3) goes to 0, and seek(90) with a known 60 s
    // duration goes to 60.
    if (!std::isfinite(seconds)) return;
    seconds = std::max(0.0, seconds);
    if (duration_ > 0) seconds = std::min(seconds, duration_);
    // The target is stored first, so position() answers it while no session exists.
    lastPosition_ = seconds;
    // Seconds become rounded nanoseconds: 1.5 s seeks to 1500000000.
    if (session_) gst_play_seek(session_->player.play.get(), static_cast<GstClockTime>(std::llround(seconds * 1e9)));
}

void GstMoviePlayer::onLibraryState(int state) {
    VQ_REQUIRE_MAIN_THREAD();
    // Only paused and playing count as preroll; stopped and buffering reports change nothing.
    switch (static_cast<GstPlayState>(state)) {
        case GST_PLAY_STATE_PAUSED:
        case GST_PLAY_STATE_PLAYING:
            prerolled_ = true;
            changeLoadBits(currentLoadBits());
            break;
        default:
            break;
    }
}

void GstMoviePlayer::onBuffering(int percent) {
    VQ_REQUIRE_MAIN_THREAD();
    bufferPercent_ = percent;
    changeLoadBits(currentLoadBits());
}

void GstMoviePlayer::onDuration(std::uint64_t nanoseconds) {
    VQ_REQUIRE_MAIN_THREAD();
    // Invalid durations are ignored, so a known duration is never reset to unknown by the library.
    if (!GST_CLOCK_TIME_IS_VALID(nanoseconds)) return;
    changeDuration(gstSeconds(nanoseconds, 0));
}

void GstMoviePlayer::onDimensions(int width, int height) {
    VQ_REQUIRE_MAIN_THREAD();
    changePicture(width > 0 && height > 0);
}

void GstMoviePlayer::onEndOfStream() {
    VQ_REQUIRE_MAIN_THREAD();
    // The end position is stored before observers hear of the stop and the finish.
    if (session_) lastPosition_ = gstSeconds(gst_play_get_position(session_->player.play.get()), lastPosition_);
    changeState(PlayerState::stopped);
    postFinished(FinishReason::playbackEnded);
}

void GstMoviePlayer::onError(const std::string& message) {
    VQ_REQUIRE_MAIN_THREAD();
    log("[player] %s: %s", content_.c_str(), message.c_str());
    // The session is ended first, so further reports of the failed player are dropped and the next
    // play() builds a fresh one.
    endSession();
    resetMedia();
    changeState(PlayerState::stopped);
    postFinished(FinishReason::playbackError, message.empty() ? std::string("The stream cannot be played.")
                                                              : message);
}

}  // namespace platform
}  // namespace velquor
