// The app's own loads: a load the engine drops on its own is asked again, and
// a load after a trusted certificate waits until the engine has taken it in.
// Main thread, as the rest of GtkWebView.
#include "platform/gtk_web_view.hpp"

#include "platform/log.hpp"
#include "platform/thread_check.hpp"

#include <webkit2/webkit2.h>

#include <memory>

namespace velquor {
namespace platform {

namespace {

// How often an app load the engine dropped on its own is asked again.
constexpr unsigned kDroppedAppLoadRetries = 3;

}  // namespace

void GtkWebView::load(const UrlRequest& request) {
    VQ_REQUIRE_MAIN_THREAD();
    ++appGeneration_;
    appRequest_ = request;
    appLoadRetries_ = 0;
    retryAtEnd_ = false;
    trustedReloads_ = 0;
    startAppLoad(request);
}

bool GtkWebView::retryCancelledAppLoad(const std::string& address) {
    VQ_REQUIRE_MAIN_THREAD();
    if (appLoadRetries_ >= kDroppedAppLoadRetries || otherNavigation_ || address.empty() ||
        address != appRequest_.url)
        return false;
    // The engine itself dropped the app's load: seen when a load is asked right
    // after the first load of a new view failed, and on a busy machine more than
    // once in a row. It is asked again, a few times at most, each once the engine
    // has ended the dropped load; that end is no finished page.
    ++appLoadRetries_;
    failed_ = true;
    retryAtEnd_ = true;
    log("[webview] load of %s cancelled by the engine: asked again", address.c_str());
    return true;
}

void GtkWebView::retryDroppedAppLoad() {
    VQ_REQUIRE_MAIN_THREAD();
    retryAtEnd_ = false;
    std::weak_ptr<bool> alive = alive_;
    const unsigned generation = appGeneration_;
    loop_->post([this, alive, generation] {
        if (alive.lock() && generation == appGeneration_) startAppLoad(appRequest_);
    });
}

void GtkWebView::loadOnceAllowed(const std::string& address) {
    VQ_REQUIRE_MAIN_THREAD();
    // The engine takes an allowed certificate in on its own time; a question to
    // the same place that comes back answered shows it has: the load goes then.
    struct Asked {
        std::weak_ptr<bool> alive;
        GtkWebView* target;
        unsigned generation;
        std::string address;
    };
    auto* context = static_cast<WebKitWebContext*>(engine_->context());
    webkit_website_data_manager_fetch(
        webkit_web_context_get_website_data_manager(context), WEBKIT_WEBSITE_DATA_COOKIES, nullptr,
        [](GObject* manager, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Asked> asked(static_cast<Asked*>(data));
            GList* found =
                webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result, nullptr);
            g_list_free_full(found, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
            if (!asked->alive.lock() || asked->generation != asked->target->appGeneration_) return;
            asked->target->loop_->post([alive = asked->alive, target = asked->target, address = asked->address] {
                if (alive.lock()) target->load(UrlRequest::get(address));
            });
        },
        new Asked{alive_, this, appGeneration_, address});
}

bool GtkWebView::trustedBefore(const std::string& host, GTlsCertificate* certificate) const {
    VQ_REQUIRE_MAIN_THREAD();
    for (const auto& [trustedHost, trusted] : trusted_)
        if (trustedHost == host && g_tls_certificate_is_same(trusted.get(), certificate))
            return true;
    return false;
}

}  // namespace platform
}  // namespace velquor
