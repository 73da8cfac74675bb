#include "platform/gst_movie_player.hpp"

#include "platform/log.hpp"

#include <gst/gst.h>
#include <gst/player/player.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <mutex>
#include <thread>

namespace velquor {
namespace platform {

namespace {

std::once_flag gstOnce;
bool gstReady = false;
std::string gstFailure;

bool startGst(std::string* why) {
    std::call_once(gstOnce, [] {
        GError* error = nullptr;
        if (gst_init_check(nullptr, nullptr, &error)) {
            gstReady = true;
        } else {
            gstFailure = error && error->message ? error->message : "GStreamer could not start";
            if (error) g_error_free(error);
            return;
        }
        GstElementFactory* playbin = gst_element_factory_find("playbin");
        if (!playbin) {
            gstReady = false;
            gstFailure = "the GStreamer element \"playbin\" is missing";
        } else {
            gst_object_unref(playbin);
        }
    });
    if (!gstReady && why) *why = gstFailure;
    return gstReady;
}

GstElement* makeSink(const std::string& factory, bool sync) {
    GstElement* sink = gst_element_factory_make(factory.c_str(), nullptr);
    if (!sink) return nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync"))
        g_object_set(sink, "sync", sync ? TRUE : FALSE, nullptr);
    return sink;
}

constexpr double kNanosecond = 1e-9;

}  // namespace

// The main thread's side of the relay: reports of the library's thread are posted
// to the main loop and run there while the player lives and the report's
// generation is the current one.
struct GstMoviePlayer::Link : std::enable_shared_from_this<GstMoviePlayer::Link> {
    std::weak_ptr<RunLoop> loop;
    GstMoviePlayer* owner = nullptr;  // read and written on the main thread only

    void post(std::uint64_t generation, std::function<void(GstMoviePlayer&)> report) {
        auto target = loop.lock();
        if (!target) return;
        target->post([self = shared_from_this(), generation, report = std::move(report)] {
            if (self->owner && self->owner->generation_ == generation) report(*self->owner);
        });
    }
};

// The thread on which the library's players emit their signals: a GLib main
// context of its own, run by a thread of its own. Work handed to it runs there in
// the order it was handed over.
struct GstMoviePlayer::Pump {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    Pump() {
        thread = std::thread([this] {
            g_main_context_push_thread_default(context);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
    }
    Pump(const Pump&) = delete;
    Pump& operator=(const Pump&) = delete;
    ~Pump() {
        invoke([loop = loop] { g_main_loop_quit(loop); });
        thread.join();
        // Work handed over after the quit (players to drop) runs here.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    void invoke(std::function<void()> work) {
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }
};

struct GstMoviePlayer::Session {
    GstPlayer* player = nullptr;
};

// The signal handlers of one library player. They run on the pump's thread and
// only copy the report's values into a post to the main loop.
struct GstRelay {
    std::shared_ptr<GstMoviePlayer::Link> link;
    std::uint64_t generation;

    static void release(gpointer data, GClosure*) { delete static_cast<GstRelay*>(data); }

    static void state(GstPlayer*, GstPlayerState state, gpointer data) {
        auto* r = static_cast<GstRelay*>(data);
        int s = static_cast<int>(state);
        r->link->post(r->generation, [s](GstMoviePlayer& p) { p.onLibraryState(s); });
    }
    static void buffering(GstPlayer*, gint percent, gpointer data) {
        auto* r = static_cast<GstRelay*>(data);
        int value = percent;
        r->link->post(r->generation, [value](GstMoviePlayer& p) { p.onBuffering(value); });
    }
    static void duration(GstPlayer*, GstClockTime duration, gpointer data) {
        auto* r = static_cast<GstRelay*>(data);
        std::uint64_t value = duration;
        r->link->post(r->generation, [value](GstMoviePlayer& p) { p.onDuration(value); });
    }
    static void dimensions(GstPlayer*, gint width, gint height, gpointer data) {
        auto* r = static_cast<GstRelay*>(data);
        int w = width, h = height;
        r->link->post(r->generation, [w, h](GstMoviePlayer& p) { p.onDimensions(w, h); });
    }
    static void endOfStream(GstPlayer*, gpointer data) {
        auto* r = static_cast<GstRelay*>(data);
        r->link->post(r->generation, [](GstMoviePlayer& p) { p.onEndOfStream(); });
    }
    static void error(GstPlayer*, GError* error, gpointer data) {
        auto* r = static_cast<GstRelay*>(data);
        std::string message = error && error->message ? error->message : "";
        r->link->post(r->generation, [message](GstMoviePlayer& p) { p.onError(message); });
    }

    static void connect(GstPlayer* player, const std::shared_ptr<GstMoviePlayer::Link>& link,
                        std::uint64_t generation) {
        auto add = [&](const char* signal, GCallback handler) {
            g_signal_connect_data(player, signal, handler, new GstRelay{link, generation}, &GstRelay::release,
                                  GConnectFlags(0));
        };
        add("state-changed", G_CALLBACK(&GstRelay::state));
        add("buffering", G_CALLBACK(&GstRelay::buffering));
        add("duration-changed", G_CALLBACK(&GstRelay::duration));
        add("video-dimensions-changed", G_CALLBACK(&GstRelay::dimensions));
        add("end-of-stream", G_CALLBACK(&GstRelay::endOfStream));
        add("error", G_CALLBACK(&GstRelay::error));
    }
};

bool GstMoviePlayer::available(std::string* why) {
    return startGst(why);
}

GstMoviePlayer::GstMoviePlayer(NotificationCenter& center, std::shared_ptr<RunLoop> mainLoop,
                               GstPlayerOptions options)
    : MoviePlayerBase(center), main_(std::move(mainLoop)), options_(std::move(options)),
      link_(std::make_shared<Link>()) {
    link_->loop = main_;
    link_->owner = this;
}

GstMoviePlayer::~GstMoviePlayer() {
    link_->owner = nullptr;
    endSession();
    pump_.reset();
}

bool GstMoviePlayer::startSession() {
    if (session_) return true;
    std::string why;
    if (!startGst(&why)) {
        log("[player] GStreamer is not available: %s", why.c_str());
        return false;
    }
    if (!pump_) pump_ = std::make_unique<Pump>();
    GstPlayer* player =
        gst_player_new(nullptr, gst_player_g_main_context_signal_dispatcher_new(pump_->context));
    if (!player) return false;
    auto session = std::make_unique<Session>();
    session->player = player;

    if (GstElement* pipeline = gst_player_get_pipeline(player)) {
        GstElement* video = makeSink(options_.videoSink, options_.sync);
        GstElement* audio = makeSink(options_.audioSink, options_.sync);
        if (video && options_.videoSinkMade) options_.videoSinkMade(video);
        if (video) g_object_set(pipeline, "video-sink", video, nullptr);
        if (audio) g_object_set(pipeline, "audio-sink", audio, nullptr);
        if (!video || !audio)
            log("[player] sink %s or %s is missing; the default is used", options_.videoSink.c_str(),
                options_.audioSink.c_str());
        gst_object_unref(pipeline);
    }
    ++generation_;
    GstRelay::connect(player, link_, generation_);
    prerolled_ = false;
    bufferPercent_ = -1;
    gst_player_set_uri(player, content_.c_str());
    session_ = std::move(session);
    return true;
}

void GstMoviePlayer::endSession() {
    if (!session_) return;
    // Reports still on their way belong to the old generation and are dropped.
    ++generation_;
    // The player goes on the thread that emits its signals, never during one;
    // dropping it stops its pipeline and joins its thread.
    GstPlayer* player = session_->player;
    pump_->invoke([player] { gst_object_unref(player); });
    session_.reset();
    prerolled_ = false;
    bufferPercent_ = -1;
}

unsigned GstMoviePlayer::currentLoadBits() const {
    if (!prerolled_) return load_bits::unknown;
    if (bufferPercent_ >= 0 && bufferPercent_ < 100) return load_bits::playable | load_bits::stalled;
    return load_bits::playable | load_bits::playthroughOK;
}

void GstMoviePlayer::resetMedia() {
    changeLoadBits(load_bits::unknown);
    changePicture(false);
}

void GstMoviePlayer::setSource(const std::string& url) {
    if (url == content_) return;
    stop();
    content_ = url;
    lastPosition_ = 0;
    changeDuration(0);
}

void GstMoviePlayer::prepare() {
    if (content_.empty() || session_) return;
    if (startSession()) gst_player_pause(session_->player);
}

void GstMoviePlayer::play() {
    if (content_.empty()) {
        postFinished(FinishReason::playbackError, std::string("There is no content to play."));
        return;
    }
    if (!session_ && !startSession()) {
        changeState(PlayerState::stopped);
        postFinished(FinishReason::playbackError, std::string("GStreamer is not available."));
        return;
    }
    gst_player_play(session_->player);
    changeState(PlayerState::playing);
}

void GstMoviePlayer::pause() {
    if (state_ != PlayerState::playing) return;
    if (session_) gst_player_pause(session_->player);
    changeState(PlayerState::paused);
}

void GstMoviePlayer::stop() {
    endSession();
    lastPosition_ = 0;
    resetMedia();
    if (state_ == PlayerState::stopped) return;
    changeState(PlayerState::stopped);
    postFinished(FinishReason::playbackEnded);
}

double GstMoviePlayer::position() const {
    if (session_) {
        GstClockTime at = gst_player_get_position(session_->player);
        if (GST_CLOCK_TIME_IS_VALID(at)) lastPosition_ = static_cast<double>(at) * kNanosecond;
    }
    return lastPosition_;
}

void GstMoviePlayer::seek(double seconds) {
    if (!std::isfinite(seconds)) return;
    seconds = std::max(0.0, seconds);
    if (duration_ > 0) seconds = std::min(seconds, duration_);
    lastPosition_ = seconds;
    if (session_) gst_player_seek(session_->player, static_cast<GstClockTime>(std::llround(seconds * 1e9)));
}

void GstMoviePlayer::onLibraryState(int state) {
    switch (static_cast<GstPlayerState>(state)) {
        case GST_PLAYER_STATE_PAUSED:
        case GST_PLAYER_STATE_PLAYING:
            prerolled_ = true;
            changeLoadBits(currentLoadBits());
            break;
        default:
            break;
    }
}

void GstMoviePlayer::onBuffering(int percent) {
    bufferPercent_ = percent;
    changeLoadBits(currentLoadBits());
}

void GstMoviePlayer::onDuration(std::uint64_t nanoseconds) {
    if (!GST_CLOCK_TIME_IS_VALID(nanoseconds)) return;
    changeDuration(static_cast<double>(nanoseconds) * kNanosecond);
}

void GstMoviePlayer::onDimensions(int width, int height) {
    changePicture(width > 0 && height > 0);
}

void GstMoviePlayer::onEndOfStream() {
    if (session_) {
        GstClockTime at = gst_player_get_position(session_->player);
        if (GST_CLOCK_TIME_IS_VALID(at)) lastPosition_ = static_cast<double>(at) * kNanosecond;
    }
    changeState(PlayerState::stopped);
    postFinished(FinishReason::playbackEnded);
}

void GstMoviePlayer::onError(const std::string& message) {
    log("[player] %s: %s", content_.c_str(), message.c_str());
    endSession();
    resetMedia();
    changeState(PlayerState::stopped);
    postFinished(FinishReason::playbackError, message.empty() ? std::string("The stream cannot be played.")
                                                              : message);
}

}  // namespace platform
}  // namespace velquor
