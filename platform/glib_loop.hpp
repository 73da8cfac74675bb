#pragma once
// The main thread's two loops made one: the platform's run loop waits through
// GLib's default main context, so that GTK, the web engine and the GStreamer
// widgets (whose work arrives as GLib sources) run on the same thread, between
// the run loop's own batches of posted work and timers. Timers keep to the run
// loop's clock: a manual clock in tests still moves only when told.
//
// While GLib's loop runs nested (a blocking script evaluation, a toolkit's modal
// loop), only GLib's sources run; the run loop's work waits for the outer loop.
#include "platform/run_loop.hpp"

#include <memory>

namespace velquor {
namespace platform {

// Created and used on the thread that owns GLib's default main context (the
// main thread); wake() is safe from any thread.
class GlibLoopDriver : public LoopDriver {
public:
    GlibLoopDriver();
    ~GlibLoopDriver() override;
    GlibLoopDriver(const GlibLoopDriver&) = delete;
    GlibLoopDriver& operator=(const GlibLoopDriver&) = delete;

    void wake() override;
    void waitAndDispatch(Duration limit) override;

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// Lets `loop` (bound to the calling thread) wait through GLib's default main
// context from now on.
void driveWithGlib(RunLoop& loop);

}  // namespace platform
}  // namespace velquor
