#include "platform/gst_shared.hpp"

#include "platform/log.hpp"

#include <gst/gst.h>
#include <gst/player/player.h>

#include <chrono>
#include <mutex>

namespace velquor {
namespace platform {

namespace {

std::once_flag gstOnce;
bool gstReady = false;
std::string gstFailure;

}  // namespace

bool startGstreamer(std::string* why) {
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

GstElement* makeGstSink(const std::string& factory, bool sync) {
    GstElement* sink = gst_element_factory_make(factory.c_str(), nullptr);
    if (!sink) return nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync"))
        g_object_set(sink, "sync", sync ? TRUE : FALSE, nullptr);
    return sink;
}

GstPlayer* makeGstPlayer(GMainContext* context, const GstPlayerOptions& options, const char* tag,
                         GstElement** videoSink) {
    GstPlayer* player = gst_player_new(nullptr, gst_player_g_main_context_signal_dispatcher_new(context));
    if (!player) return nullptr;
    if (GstElement* pipeline = gst_player_get_pipeline(player)) {
        GstElement* video = makeGstSink(options.videoSink, options.sync);
        GstElement* audio = makeGstSink(options.audioSink, options.sync);
        if (video) {
            if (videoSink) *videoSink = GST_ELEMENT(gst_object_ref(video));
            g_object_set(pipeline, "video-sink", video, nullptr);
        }
        if (audio) g_object_set(pipeline, "audio-sink", audio, nullptr);
        if (!video || !audio)
            log("[%s] sink %s or %s is missing; the default is used", tag, options.videoSink.c_str(),
                options.audioSink.c_str());
        gst_object_unref(pipeline);
    }
    return player;
}

double gstSeconds(std::uint64_t nanoseconds, double fallback) {
    if (!GST_CLOCK_TIME_IS_VALID(nanoseconds)) return fallback;
    return static_cast<double>(nanoseconds) * 1e-9;
}

GstPump::GstPump() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

GstPump::~GstPump() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!releasedPlayersGone() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    invoke([loop = loop_] { g_main_loop_quit(loop); });
    thread_.join();
    // Work handed over after the quit (players to drop) runs here.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    for (void* ref : released_) {
        g_weak_ref_clear(static_cast<GWeakRef*>(ref));
        g_free(ref);
    }
}

bool GstPump::releasedPlayersGone() {
    std::lock_guard<std::mutex> hold(releasedLock_);
    for (void* ref : released_) {
        if (GObject* player = static_cast<GObject*>(g_weak_ref_get(static_cast<GWeakRef*>(ref)))) {
            // Handed back on the pump's thread: the last reference may finalize it.
            invoke([player] { g_object_unref(player); });
            return false;
        }
    }
    return true;
}

void GstPump::invoke(std::function<void()> work) {
    g_main_context_invoke_full(
        context_, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GstPump::release(GstPlayer* player) {
    // Stopped first, after whatever it was told before: its pipeline goes to
    // READY, where no streaming thread runs.
    gst_player_stop(player);
    auto* ref = g_new0(GWeakRef, 1);
    g_weak_ref_init(ref, player);
    {
        std::lock_guard<std::mutex> hold(releasedLock_);
        released_.push_back(ref);
    }
    invoke([player] { gst_object_unref(player); });
}

}  // namespace platform
}  // namespace velquor
