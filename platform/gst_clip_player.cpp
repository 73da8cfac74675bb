#include "platform/gst_clip_player.hpp"

#include "platform/gst_frame_tap.hpp"
#include "platform/gst_handles.hpp"
#include "platform/log.hpp"
#include "platform/thread_check.hpp"

#include <gst/gst.h>
#include <gst/play/play.h>

#include <algorithm>
#include <cmath>
#include <mutex>

namespace velquor {
namespace platform {

namespace {

// How often the library reports its position (and the frame count is sampled).
constexpr guint kPositionReportMs = 50;
// How far the position may run ahead of the last picture shown (seconds).
constexpr double kPictureLead = 0.5;

// The stream time at which a shown picture ends; -1 when its time is unknown.
// The buffer came from the sink's last sample, which the caller holds a
// reference on; the streaming thread that made the buffer handed it to the sink
// under GStreamer's locks, which ThreadSanitizer cannot see (they are GLib
// futexes), so the fields are read here outside its instrumentation.
__attribute__((noinline, no_sanitize("thread"))) double pictureEndOf(GstBuffer* buffer, const GstSegment* segment) {
    if (!buffer || !segment || !GST_BUFFER_PTS_IS_VALID(buffer)) return -1;
    guint64 at = gst_segment_to_stream_time(segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    if (GST_CLOCK_TIME_IS_VALID(at) && GST_BUFFER_DURATION_IS_VALID(buffer)) at += GST_BUFFER_DURATION(buffer);
    return gstSeconds(at, -1);
}

}  // namespace

// The video sink's rendered count, added up over the sink's restarts. Sampled on
// the pump's thread at each of the library's reports and on the main thread when
// asked, so that a restart (the count going down) finds the last count before it.
struct GstClipPlayer::FrameTally {
    std::mutex lock;
    GRef<GstElement> sink;
    std::uint64_t before = 0;  // counts of earlier runs
    std::uint64_t last = 0;    // the last count read in this run

    std::uint64_t sample() {
        std::lock_guard<std::mutex> hold(lock);
        if (!sink || !g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "stats")) return before + last;
        auto stats = gstProperty<GstStructurePtr>(sink.get(), "stats");
        guint64 rendered = 0;
        if (stats) gst_structure_get_uint64(stats.get(), "rendered", &rendered);
        if (rendered < last) before += last;
        last = rendered;
        return before + last;
    }

    // The stream time at which the picture the sink holds ends; -1 without one.
    double pictureEnd() {
        if (!sink || !g_object_class_find_property(G_OBJECT_GET_CLASS(sink.get()), "last-sample")) return -1;
        auto sample = gstProperty<GstSamplePtr>(sink.get(), "last-sample");
        if (!sample) return -1;
        return pictureEndOf(gst_sample_get_buffer(sample.get()), gst_sample_get_segment(sample.get()));
    }
};

struct GstClipPlayer::Session {
    GstPlayHandle player;
    std::shared_ptr<FrameTally> frames;
    std::shared_ptr<GstFrameTap> pictures;  // null when the sink has no pad to watch
};

// The signal handlers of one library player. They run on the pump's thread,
// sample the frame count and only copy the report's values into a post to the
// main loop.
struct GstClipRelay {
    std::shared_ptr<GstClipPlayer::Link> link;
    std::uint64_t generation;
    std::shared_ptr<GstClipPlayer::FrameTally> frames;

    static void release(gpointer data, GClosure*) { delete static_cast<GstClipRelay*>(data); }

    static void state(GstPlaySignalAdapter*, GstPlayState state, gpointer data) {
        auto* r = static_cast<GstClipRelay*>(data);
        r->frames->sample();
        int s = static_cast<int>(state);
        bool picture = r->frames->pictureEnd() >= 0;
        r->link->post(r->generation, [s, picture](GstClipPlayer& p) { p.onLibraryState(s, picture); });
    }
    static void position(GstPlaySignalAdapter*, GstClockTime, gpointer data) {
        static_cast<GstClipRelay*>(data)->frames->sample();
    }
    static void seekDone(GstPlaySignalAdapter*, GstClockTime, gpointer data) {
        auto* r = static_cast<GstClipRelay*>(data);
        r->link->post(r->generation, [](GstClipPlayer& p) { p.onSeekDone(); });
    }
    static void endOfStream(GstPlaySignalAdapter*, gpointer data) {
        auto* r = static_cast<GstClipRelay*>(data);
        r->frames->sample();
        double end = r->frames->pictureEnd();
        r->link->post(r->generation, [end](GstClipPlayer& p) { p.onEndOfStream(end); });
    }
    static void error(GstPlaySignalAdapter*, GError* error, GstStructure*, gpointer data) {
        auto* r = static_cast<GstClipRelay*>(data);
        std::string message = error && error->message ? error->message : "";
        r->link->post(r->generation, [message](GstClipPlayer& p) { p.onError(message); });
    }

    static void connect(GstPlaySignalAdapter* player, const GstClipRelay& relay) {
        auto add = [&](const char* signal, GCallback handler) {
            g_signal_connect_data(player, signal, handler, new GstClipRelay(relay), &GstClipRelay::release,
                                  GConnectFlags(0));
        };
        add("state-changed", G_CALLBACK(&GstClipRelay::state));
        add("position-updated", G_CALLBACK(&GstClipRelay::position));
        add("seek-done", G_CALLBACK(&GstClipRelay::seekDone));
        add("end-of-stream", G_CALLBACK(&GstClipRelay::endOfStream));
        add("error", G_CALLBACK(&GstClipRelay::error));
    }
};

bool GstClipPlayer::available(std::string* why) {
    return startGstreamer(why);
}

GstClipPlayer::GstClipPlayer(std::shared_ptr<RunLoop> mainLoop, GstPlayerOptions options)
    : ClipPlayerBase(mainLoop), options_(std::move(options)), link_(std::make_shared<Link>()) {
    link_->loop = mainLoop;
    link_->owner = this;
}

GstClipPlayer::~GstClipPlayer() {
    link_->owner = nullptr;
    close();
    pump_.reset();
}

void GstClipPlayer::close() {
    VQ_REQUIRE_MAIN_THREAD();
    playing_ = false;
    seekPending_ = false;
    ended_ = false;
    lastTime_ = 0;
    dropFrame();
    if (prerollLimit_) prerollLimit_->cancel();
    prerollLimit_.reset();
    if (!session_) return;
    // Reports still on their way belong to the old generation and are dropped.
    ++link_->generation;
    pump_->release(std::move(session_->player));
    session_.reset();
}

void GstClipPlayer::open(const std::string& path) {
    VQ_REQUIRE_MAIN_THREAD();
    close();
    path_ = path;
    changeStatus(ClipStatus::unknown);
    if (path.empty()) return;
    std::string why;
    if (!startGstreamer(&why)) {
        log("[clip] GStreamer is not available: %s", why.c_str());
        changeStatus(ClipStatus::failed, why);
        return;
    }
    if (!pump_) pump_ = std::make_unique<GstPump>();
    auto session = std::make_unique<Session>();
    session->frames = std::make_shared<FrameTally>();
    session->player = makeGstPlay(pump_->context(), options_, "clip", &session->frames->sink);
    if (!session->player) {
        changeStatus(ClipStatus::failed, "no player could be made");
        return;
    }
    GstStructure* config = gst_play_get_config(session->player.play.get());
    gst_play_config_set_seek_accurate(config, TRUE);
    gst_play_config_set_position_update_interval(config, kPositionReportMs);
    gst_play_set_config(session->player.play.get(), config);  // takes the structure

    ++link_->generation;
    GstClipRelay::connect(session->player.signals.get(), GstClipRelay{link_, link_->generation, session->frames});
    session->pictures = GstFrameTap::attach(session->frames->sink.get(), [link = link_, generation = link_->generation] {
        link->post(generation, [](GstClipPlayer& p) { p.onFrame(); });
    });
    if (session->pictures) session->pictures->setEnabled(framesObserved());
    gst_play_set_uri(session->player.play.get(), mediaFileUri(path).c_str());
    session_ = std::move(session);
    applyAudio();
    gst_play_pause(session_->player.play.get());
    std::weak_ptr<Link> link = link_;
    std::uint64_t generation = link_->generation;
    // A file that has not prerolled in time fails: a damaged file can leave the
    // library waiting without an error.
    prerollLimit_ = loop_->postAfter(seconds(options_.prerollLimitSeconds), [link, generation] {
        auto alive = link.lock();
        if (!alive || !alive->owner || alive->generation != generation) return;
        if (alive->owner->status_ == ClipStatus::unknown)
            alive->owner->onError("The file did not become playable within the time allowed.");
    });
}

double GstClipPlayer::currentTime() const {
    VQ_REQUIRE_MAIN_THREAD();
    if (!session_ || ended_) return lastTime_;
    double at = gstSeconds(gst_play_get_position(session_->player.play.get()), lastTime_);
    // At the end of the stream the library reads its duration as the position
    // before the end is reported: a file that broke off would seem to jump to
    // its end. Past the last picture the sink holds, the position is that.
    // Held there, the time never goes back from what was already reported (a
    // slow decoder's picture can end before the time read a moment ago).
    const double picture = session_->frames->pictureEnd();
    if (!seekPending_ && picture >= 0 && at > picture + kPictureLead) at = std::max(picture, std::min(at, lastTime_));
    if (seekPending_) {
        // The library may read the old position until it has done the seek.
        bool newer = at != staleTime_ && (seekDone_ || std::fabs(at - seekTarget_) < 0.25);
        if (!newer) return seekTarget_;
        seekPending_ = false;
    }
    lastTime_ = at;
    return lastTime_;
}

void GstClipPlayer::play() {
    VQ_REQUIRE_MAIN_THREAD();
    if (!session_ || status_ == ClipStatus::failed) return;
    ended_ = false;
    gst_play_play(session_->player.play.get());
}

void GstClipPlayer::pause() {
    VQ_REQUIRE_MAIN_THREAD();
    if (session_ && status_ != ClipStatus::failed) gst_play_pause(session_->player.play.get());
}

void GstClipPlayer::seek(double seconds) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    if (!session_) {
        lastTime_ = seconds;
        return;
    }
    session_->frames->sample();
    ended_ = false;
    staleTime_ = gstSeconds(gst_play_get_position(session_->player.play.get()), lastTime_);
    seekTarget_ = seconds;
    seekPending_ = true;
    seekDone_ = false;
    gst_play_seek(session_->player.play.get(), static_cast<GstClockTime>(std::llround(seconds * 1e9)));
}

std::uint64_t GstClipPlayer::framesRendered() const {
    VQ_REQUIRE_MAIN_THREAD();
    return session_ ? session_->frames->sample() : 0;
}

void GstClipPlayer::applyAudio() {
    VQ_REQUIRE_MAIN_THREAD();
    if (!session_) return;
    gst_play_set_volume(session_->player.play.get(), volume_);
    gst_play_set_mute(session_->player.play.get(), muted_ ? TRUE : FALSE);
}

void GstClipPlayer::watchFrames(bool watched) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!session_ || !session_->pictures) return;
    session_->pictures->setEnabled(watched);
    if (!watched || !pump_) return;
    // A paused sink holds its picture without a new buffer coming.
    pump_->invoke([pictures = session_->pictures, frames = session_->frames] {
        pictures->copyLastSample(frames->sink.get());
    });
}

void GstClipPlayer::onFrame() {
    VQ_REQUIRE_MAIN_THREAD();
    if (session_ && session_->pictures) showFrame(session_->pictures->take());
}

double GstClipPlayer::pipelineVolume() const {
    VQ_REQUIRE_MAIN_THREAD();
    if (!session_) return -1;
    auto pipeline = adoptGRef(gst_play_get_pipeline(session_->player.play.get()));
    if (!pipeline) return -1;
    gdouble value = -1;
    g_object_get(pipeline.get(), "volume", &value, nullptr);
    return value;
}

bool GstClipPlayer::pipelineMuted() const {
    VQ_REQUIRE_MAIN_THREAD();
    if (!session_) return false;
    auto pipeline = adoptGRef(gst_play_get_pipeline(session_->player.play.get()));
    if (!pipeline) return false;
    gboolean value = FALSE;
    g_object_get(pipeline.get(), "mute", &value, nullptr);
    return value != FALSE;
}

void GstClipPlayer::onLibraryState(int state, bool picture) {
    VQ_REQUIRE_MAIN_THREAD();
    auto library = static_cast<GstPlayState>(state);
    playing_ = library == GST_PLAY_STATE_PLAYING && status_ != ClipStatus::failed;
    bool prerolled = library == GST_PLAY_STATE_PAUSED || library == GST_PLAY_STATE_PLAYING;
    if (!prerolled || status_ != ClipStatus::unknown) return;
    // A file whose data ends before its first picture prerolls on the end of
    // its stream: there is nothing to play.
    if (picture)
        changeStatus(ClipStatus::ready);
    else
        onError("The file ends before its first picture.");
}

void GstClipPlayer::onSeekDone() {
    VQ_REQUIRE_MAIN_THREAD();
    seekDone_ = true;
}

void GstClipPlayer::onEndOfStream(double pictureEnd) {
    VQ_REQUIRE_MAIN_THREAD();
    playing_ = false;
    seekPending_ = false;
    // The library reads its duration as the position at the end: a file that
    // breaks off ends where its last picture ends.
    ended_ = true;
    endTime_ = pictureEnd >= 0 ? pictureEnd : gstSeconds(gst_play_get_position(session_->player.play.get()), lastTime_);
    lastTime_ = endTime_;
    reachEnd();
}

void GstClipPlayer::onError(const std::string& message) {
    VQ_REQUIRE_MAIN_THREAD();
    log("[clip] %s: %s", path_.c_str(), message.c_str());
    playing_ = false;
    changeStatus(ClipStatus::failed, message.empty() ? std::string("The file cannot be played.") : message);
}

}  // namespace platform
}  // namespace velquor
