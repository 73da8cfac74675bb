/*
 * Runs the run loop's waits as iterations of GLib's default main context, which it holds a
 * reference on for its whole life. A bounded wait attaches a one-shot timeout source so that a
 * blocking iteration returns by the deadline, and removes it afterwards whether or not it fired.
 */
#include "platform/glib_loop.hpp"

#include "platform/c_handle.hpp"

#include <glib.h>

#include <chrono>

namespace velquor {
namespace platform {

struct GlibLoopDriver::Context {
    CPtr<GMainContext, g_main_context_unref> owned{g_main_context_ref(g_main_context_default())};
    GMainContext* main = owned.get();
};

namespace {

void destroySource(GSource* source) {
    g_source_destroy(source);
    g_source_unref(source);
}

}  // namespace

GlibLoopDriver::GlibLoopDriver() : context_(std::make_unique<Context>()) {}

GlibLoopDriver::~GlibLoopDriver() = default;

void GlibLoopDriver::wake() {
    g_main_context_wakeup(context_->main);
}

void GlibLoopDriver::waitAndDispatch(Duration limit) {
    // A zero or negative limit dispatches everything ready without blocking.
    if (limit <= Duration::zero()) {
        while (g_main_context_iteration(context_->main, FALSE)) {
        }
        return;
    }
    CPtr<GSource, destroySource> deadline;
    // Duration::max() waits with no timeout, until a source is ready or wake() is called.
    if (limit != Duration::max()) {
        // Whole milliseconds, rounded up, so that a due timer is not woken for early.
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit + std::chrono::microseconds(999));
        // 1.5 ms becomes 2499 microseconds, cast down to 2 ms; very long limits are capped at
        // G_MAXUINT ms.
        deadline.reset(g_timeout_source_new(static_cast<guint>(std::min<long long>(ms.count(), G_MAXUINT))));
        g_source_set_callback(deadline.get(), [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(deadline.get(), context_->main);
    }
    // One blocking iteration dispatches what is ready once; leaving the function destroys the
    // timeout.
    g_main_context_iteration(context_->main, TRUE);
}

void driveWithGlib(RunLoop& loop) {
    loop.setDriver(std::make_shared<GlibLoopDriver>());
}

}  // namespace platform
}  // namespace velquor
