#pragma once
// The GStreamer plumbing that the players on GStreamer's play library share:
// starting GStreamer once, the headless sinks, the thread on which the library's
// players emit their signals (the pump), and the link that hands the library's
// reports to the main run loop, dropping those of a player that was replaced.
//
// A library player is a GstPlay with a signal adapter that emits its reports on
// the pump's context; the adapter hands each report over as the library made it
// (the library's older player API wrapped each media information update in
// objects of its own on the signal's thread, which nothing here reads).
//
// Threads: GstPump belongs to the player that made it (main thread) and runs its
// own thread; GstLink is made and owned on the main thread, and its post() is
// called from the pump's thread.
#include "platform/gobject_ref.hpp"
#include "platform/media_probe.hpp"
#include "platform/run_loop.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

typedef struct _GMainContext GMainContext;
typedef struct _GstElement GstElement;
typedef struct _GstPlay GstPlay;
typedef struct _GstPlaySignalAdapter GstPlaySignalAdapter;

namespace velquor {
namespace platform {

struct GstPlayerOptions {
    // Element factory names of the sinks, and whether they keep to the clock.
    std::string videoSink = "fakesink";
    std::string audioSink = "fakesink";
    bool sync = true;
    // The clip player: a file that has not prerolled within this many seconds
    // fails ("The file did not become playable within the time allowed.").
    double prerollLimitSeconds = 5;
    // Called on the main thread with each video sink made (a GstElement*),
    // before its player starts: a window takes a GTK sink's widget from it.
    std::function<void(GstElement* sink)> videoSinkMade;
};

// A sink made from its factory name, keeping to the clock when sync; null when
// the factory is missing.
GstElement* makeGstSink(const std::string& factory, bool sync);

// A library player and the adapter on which its signals are connected. The
// adapter is dropped before the player (GstPump::release does so).
struct GstPlayHandle {
    GRef<GstPlay> play;
    GRef<GstPlaySignalAdapter> signals;

    explicit operator bool() const { return play && signals; }
};

// A library player whose signals are emitted on `context`, with the sinks of
// `options` (the defaults stay where a sink cannot be made; `tag` names the
// player in that log line). Its video sink, when one was made, goes to
// *videoSink. Empty when no player was made.
GstPlayHandle makeGstPlay(GMainContext* context, const GstPlayerOptions& options, const char* tag,
                          GRef<GstElement>* videoSink = nullptr);

// Seconds of a GStreamer time; `fallback` when the time is not valid.
double gstSeconds(std::uint64_t nanoseconds, double fallback);

// The thread on which the library's players emit their signals: a GLib main
// context of its own, run by a thread of its own. Work handed to it runs there
// in the order it was handed over; work handed over while it shuts down runs
// in its destructor.
class GstPump {
public:
    GstPump();
    // Waits until every player handed to release() is gone (their last signals
    // run here meanwhile), then stops the thread: no pipeline outlives the pump.
    ~GstPump();
    GstPump(const GstPump&) = delete;
    GstPump& operator=(const GstPump&) = delete;

    GMainContext* context() const;
    // Safe from any thread.
    void invoke(std::function<void()> work);
    // Drops a library player there, never during one of its signals: its
    // adapter first (its reports stop), then the player (its pipeline stops and
    // its thread is joined). Work still on its way that holds the player keeps
    // it until that work ran here.
    void release(GstPlayHandle player);

    // What the thread and the players' finalizers share with the pump.
    struct Shared;
    // One released player on its way out.
    struct Release;

private:
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

// The main thread's side of the relay: reports of the library's thread are
// posted to the main loop and run there while the owner lives and the report's
// generation is still the current one. The owner sets `owner` (null when it
// goes) and moves `generation` on whenever it drops a library player, on the
// main thread.
template <class Owner>
struct GstLink : std::enable_shared_from_this<GstLink<Owner>> {
    std::weak_ptr<RunLoop> loop;
    Owner* owner = nullptr;
    std::uint64_t generation = 0;

    // Safe from any thread.
    void post(std::uint64_t from, std::function<void(Owner&)> report) {
        auto target = loop.lock();
        if (!target) return;
        target->post([self = this->shared_from_this(), from, report = std::move(report)] {
            if (self->owner && self->generation == from) report(*self->owner);
        });
    }
};

}  // namespace platform
}  // namespace velquor
