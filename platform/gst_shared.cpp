#include "platform/gst_shared.hpp"

#include "platform/gobject_ref.hpp"
#include "platform/log.hpp"

#include <gst/gst.h>
#include <gst/play/play.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace velquor {
namespace platform {

GstElement* makeGstSink(const std::string& factory, bool sync) {
    GstElement* sink = gst_element_factory_make(factory.c_str(), nullptr);
    if (!sink) return nullptr;
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(sink), "sync"))
        g_object_set(sink, "sync", sync ? TRUE : FALSE, nullptr);
    return sink;
}

GstPlayHandle makeGstPlay(GMainContext* context, const GstPlayerOptions& options, const char* tag,
                          GRef<GstElement>* videoSink) {
    GstPlayHandle player;
    player.play = adoptGRef(gst_play_new(nullptr));
    if (!player.play) return {};
    player.signals = adoptGRef(gst_play_signal_adapter_new_with_main_context(player.play.get(), context));
    if (!player.signals) return {};
    if (auto pipeline = adoptGRef(gst_play_get_pipeline(player.play.get()))) {
        GstElement* video = makeGstSink(options.videoSink, options.sync);
        GstElement* audio = makeGstSink(options.audioSink, options.sync);
        if (video) {
            if (videoSink) *videoSink = GRef<GstElement>(video);
            g_object_set(pipeline.get(), "video-sink", video, nullptr);
        }
        if (audio) g_object_set(pipeline.get(), "audio-sink", audio, nullptr);
        if (!video || !audio)
            log("[%s] sink %s or %s is missing; the default is used", tag, options.videoSink.c_str(),
                options.audioSink.c_str());
    }
    return player;
}

double gstSeconds(std::uint64_t nanoseconds, double fallback) {
    if (!GST_CLOCK_TIME_IS_VALID(nanoseconds)) return fallback;
    return static_cast<double>(nanoseconds) * 1e-9;
}

namespace {

// Drops a library player on the pump's thread, between two of its adapter's
// reports.
void dropLibraryPlayer(GstPlayHandle player) {
    // Its adapter's source leaves the pump's context.
    player.signals.reset();
    // The reports the adapter has not taken yet stay on the player's message
    // bus, each holding a reference to the player: the bus drops them and any
    // later one once flushing, or the player would never be freed.
    if (auto bus = adoptGRef(gst_play_get_message_bus(player.play.get()))) gst_bus_set_flushing(bus.get(), TRUE);
    // The library player leaves its handlers connected to its pipeline's
    // signals when it is freed. A streaming thread that outlives its stop (one
    // still linking the decoders it found when the pipeline went down) would
    // call them on the freed player: a crash, or an abort on its freed lock.
    // They are disconnected first, and the pipeline, kept until then, is
    // brought down once more after the player is gone.
    auto pipeline = adoptGRef(gst_play_get_pipeline(player.play.get()));
    auto disconnect = [&player](gpointer instance) {
        g_signal_handlers_disconnect_matched(instance, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                             player.play.get());
    };
    if (pipeline) {
        disconnect(pipeline.get());
        // Its handlers of the pipeline bus's messages; those emitted at once
        // run on the thread that posts them.
        if (auto bus = adoptGRef(gst_element_get_bus(pipeline.get()))) disconnect(bus.get());
    }
    player.play.reset();
    if (pipeline) gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

}  // namespace

struct GstPump::Shared {
    CPtr<GMainContext, g_main_context_unref> context{g_main_context_new()};
    CPtr<GMainLoop, g_main_loop_unref> loop{g_main_loop_new(context.get(), FALSE)};
    std::mutex lock;
    std::condition_variable changed;
    bool running = false;   // the thread owns the context
    std::size_t alive = 0;  // players released and not yet gone
};

// One released player. It is gone once both have happened: it was disposed
// (its weak reference's notice, which comes at the start of its disposal), and
// the pump's thread has come back from dropping the caller's references (when
// those were the last ones, the player has been finalized by then and its own
// thread joined). Only then may the pump free the context its adapter's source
// was attached to.
struct GstPump::Release {
    std::shared_ptr<Shared> shared;
    std::atomic<int> marks{0};

    void mark() {
        if (marks.fetch_add(1) + 1 < 2) return;
        std::lock_guard<std::mutex> hold(shared->lock);
        --shared->alive;
        shared->changed.notify_all();
    }
    static void disposed(gpointer data, GObject*) {
        std::unique_ptr<std::shared_ptr<Release>> self(static_cast<std::shared_ptr<Release>*>(data));
        (*self)->mark();
    }
};

GstPump::GstPump() : shared_(std::make_shared<Shared>()) {
    thread_ = std::thread([shared = shared_] {
        // Owned from the start, so that work handed over never runs on the
        // thread that hands it over (GLib runs it there when no thread owns it).
        g_main_context_acquire(shared->context.get());
        g_main_context_push_thread_default(shared->context.get());
        {
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->running = true;
            shared->changed.notify_all();
        }
        g_main_loop_run(shared->loop.get());
        g_main_context_pop_thread_default(shared->context.get());
        g_main_context_release(shared->context.get());
    });
    std::unique_lock<std::mutex> hold(shared_->lock);
    shared_->changed.wait(hold, [this] { return shared_->running; });
}

GstPump::~GstPump() {
    {
        // The last signals of the released players run on the thread meanwhile;
        // a player that takes long is waited for still, never torn down under.
        std::unique_lock<std::mutex> hold(shared_->lock);
        auto gone = [this] { return shared_->alive == 0; };
        if (!shared_->changed.wait_for(hold, std::chrono::seconds(5), gone)) {
            log("[gst] a released player is still alive after 5 s; waiting for it");
            shared_->changed.wait(hold, gone);
        }
    }
    invoke([loop = shared_->loop.get()] { g_main_loop_quit(loop); });
    thread_.join();
    // Work handed over after the quit runs here.
    while (g_main_context_iteration(shared_->context.get(), FALSE)) {
    }
}

GMainContext* GstPump::context() const {
    return shared_->context.get();
}

void GstPump::invoke(std::function<void()> work) {
    g_main_context_invoke_full(
        shared_->context.get(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void GstPump::release(GstPlayHandle player) {
    // Stopped first, after whatever it was told before: its pipeline goes to
    // READY, where no streaming thread runs.
    gst_play_stop(player.play.get());
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        ++shared_->alive;
    }
    auto release = std::make_shared<Release>();
    release->shared = shared_;
    g_object_weak_ref(G_OBJECT(player.play.get()), &Release::disposed, new std::shared_ptr<Release>(release));
    // The caller's references, dropped on the pump's thread.
    invoke([held = std::make_shared<GstPlayHandle>(std::move(player)), release] {
        dropLibraryPlayer(std::move(*held));
        release->mark();
    });
}

}  // namespace platform
}  // namespace velquor
