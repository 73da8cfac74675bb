// The engine's calls whose answers come back later through GLib: scripts
// evaluated in the page and snapshots of the view. Main thread, as the rest of
// GtkWebView.
#include "platform/gtk_web_view.hpp"

#include "platform/cairo_handles.hpp"
#include "platform/glib_loop.hpp"
#include "platform/log.hpp"
#include "platform/thread_check.hpp"

#include <cairo.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>

namespace velquor {
namespace platform {

namespace {

// Casts the view's widget to the engine's view type so the WebKit calls below take it.
WebKitWebView* engineView(GtkWidget* widget) {
    return WEBKIT_WEB_VIEW(widget);
}

// Cairo's PNG stream writer calls this once per chunk; the closure is the std::string the snapshot
// passes, so the chunks are appended in order and the string ends up holding the whole PNG.
// Returning success keeps cairo writing.
cairo_status_t appendPng(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// A call into the engine whose answer comes back through GLib: the answer is
// dropped when the web view went.
template <typename Answer>
struct Pending {
    // Only a weak reference to the view's flag, so a callback arriving after the view was
    // destroyed can see that and skip the answer without touching the view.
    std::weak_ptr<bool> alive;
    Answer answer;
};

}  // namespace

void GtkWebView::evaluateNow(const std::string& script, Answer answer) {
    VQ_REQUIRE_MAIN_THREAD();
    using Call = Pending<Answer>;
    // The call is heap-allocated and handed to GLib as user data; the callback takes it into a
    // unique_ptr, so it is freed once whether or not the answer runs.
    auto* call = new Call{alive_, std::move(answer)};
    webkit_web_view_evaluate_javascript(
        engineView(widget_.get()), script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
        cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GErrorOut error;
            auto value = adoptGRef(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result,
                                                                              error.out()));
            std::optional<std::string> text;
            // Undefined and null results become an empty string and any other value its string
            // form; a failed evaluation leaves text empty. For example, "1+1" answers "2", "void
            // 0" answers "", and a thrown exception answers std::nullopt.
            if (value && !jsc_value_is_undefined(value.get()) && !jsc_value_is_null(value.get())) {
                GCharPtr chars(jsc_value_to_string(value.get()));
                text = chars ? chars.get() : "";
            } else if (value) {
                text = "";
            }
            // A cancelled call gets no answer at all, while other errors still answer, with
            // std::nullopt.
            bool cancelled = error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (cancelled || !call->alive.lock()) return;
            call->answer(text);
        },
        call);
}

void GtkWebView::evaluateScript(const std::string& script, ScriptCompletion completion) {
    VQ_REQUIRE_MAIN_THREAD();
    std::weak_ptr<bool> alive = alive_;
    auto loop = loop_;
    // The completion is posted to the run loop instead of being called from GLib's dispatch, which
    // can be nested inside the blocking evaluateScript; alive is checked again on the posted turn.
    evaluateNow(script, [alive, loop, completion = std::move(completion)](const std::optional<std::string>& text) {
        if (!completion) return;
        // The completion runs on the run loop: never inside a blocking wait.
        loop->post([alive, completion, text] {
            if (alive.lock()) completion(text);
        });
    });
}

std::string GtkWebView::evaluateScript(const std::string& script, Duration limit) {
    VQ_REQUIRE_MAIN_THREAD();
    struct Wait {
        bool done = false;
        std::optional<std::string> text;
    };
    // Shared, because the answer may come after this function gave up: the lambda keeps the Wait
    // alive, and a late result lands in it and is dropped.
    auto wait = std::make_shared<Wait>();
    evaluateNow(script, [wait](const std::optional<std::string>& text) {
        wait->done = true;
        wait->text = text;
    });
    auto deadline = std::chrono::steady_clock::now() + limit;
    GlibLoopDriver glib;
    // Dispatches GLib's main context until the answer arrives or the time is up. For example, with
    // a 2 s limit and a dispatch that returns after 0.5 s, the next wait gets the 1.5 s left.
    while (!wait->done) {
        auto left = deadline - std::chrono::steady_clock::now();
        // On timeout the first 80 characters of the script are logged and the caller gets "".
        if (left <= Duration::zero()) {
            log("[webview] no answer to a script within %.3f s: %.80s", toSeconds(limit), script.c_str());
            return "";
        }
        glib.waitAndDispatch(std::chrono::duration_cast<Duration>(left));
    }
    // A failed evaluation also gives "", so the caller cannot tell it from an empty, undefined or
    // null result.
    return wait->text.value_or("");
}

void GtkWebView::snapshot(SnapshotCompletion completion) {
    VQ_REQUIRE_MAIN_THREAD();
    // Without a completion, no snapshot is taken.
    if (!completion) return;
    using Call = Pending<SnapshotCompletion>;
    std::weak_ptr<bool> alive = alive_;
    auto loop = loop_;
    SnapshotCompletion posted = [alive, loop, completion = std::move(completion)](const std::optional<std::string>& png) {
        loop->post([alive, completion, png] {
            if (alive.lock()) completion(png);
        });
    };
    auto* call = new Call{alive_, std::move(posted)};
    webkit_web_view_get_snapshot(
        engineView(widget_.get()), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND,
        cancellable_.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            GErrorOut error;
            CairoSurfacePtr surface(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error.out()));
            std::optional<std::string> png;
            std::string bytes;
            // A PNG only when both the snapshot and its encoding succeed; otherwise the completion
            // hears std::nullopt, cancellation included, as long as the view lives.
            if (surface &&
                cairo_surface_write_to_png_stream(surface.get(), &appendPng, &bytes) == CAIRO_STATUS_SUCCESS)
                png = std::move(bytes);
            auto alive = call->alive.lock();
            if (!alive || !call->answer) return;
            call->answer(png);
        },
        call);
}

}  // namespace platform
}  // namespace velquor
