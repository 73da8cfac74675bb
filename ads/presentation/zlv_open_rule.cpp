/*
 * Sorts an address by scheme into a route and opens outside the app only what that route allows.
 * routeOfAddress decides from the parsed scheme, asking the application only about schemes that
 * are not web, in-page or banned. The open functions then act on the route, either opening at once
 * or building an "Open Link" alert whose OK button performs the open.
 */
#include "ads/presentation/zlv_open_rule.hpp"

#include "ads/core/zlv_alert.hpp"
#include "ads/core/zlv_core.hpp"
#include "platform/application.hpp"
#include "platform/url.hpp"


namespace velquor {
namespace ads {

namespace {

bool oneOf(const std::string& scheme, std::initializer_list<const char*> names) {
    for (const char* name : names)
        if (scheme == name) return true;
    return false;
}

}  // namespace

ZLVAddressRoute routeOfAddress(const std::string& url, const platform::Application& application) {
    // An address that does not parse, such as text with no scheme, never routes anywhere.
    auto parsed = platform::Url::parse(url);
    if (!parsed) return ZLVAddressRoute::never;
    const auto scheme = parsed->lowerScheme();
    if (scheme == "http" || scheme == "https") return ZLVAddressRoute::web;
    if (oneOf(scheme, {"about", "data", "blob"})) return ZLVAddressRoute::inPage;
    // Refused before the application is asked, so these stay banned even when some app would claim
    // them.
    if (oneOf(scheme, {"file", "javascript"})) return ZLVAddressRoute::never;
    // Only schemes past the fixed lists reach this check; an "sms:" address that no app can open
    // routes to never, not confirm.
    if (!application.canOpenExternally(url)) return ZLVAddressRoute::never;
    if (oneOf(scheme, {"tel", "telprompt", "sms", "facetime", "facetime-audio", "mailto"}))
        return ZLVAddressRoute::confirm;
    return ZLVAddressRoute::app;
}

const char* routeName(ZLVAddressRoute route) {
    switch (route) {
    case ZLVAddressRoute::web: return "web";
    case ZLVAddressRoute::inPage: return "inPage";
    case ZLVAddressRoute::confirm: return "confirm";
    case ZLVAddressRoute::app: return "app";
    case ZLVAddressRoute::never: return "never";
    }
    return "?";
}

namespace {

std::shared_ptr<ZLVAlert> openLinkAlert(const std::string& url, platform::Application& application) {
    auto alert = ZLVAlert::make("Open Link", "Would you like to leave the ad and open " + url + "?");
    alert->addActionWithTitle("Cancel", nullptr);
    // The OK action keeps a raw application pointer and its own copy of url, so the application
    // must outlive the alert.
    platform::Application* app = &application;
    alert->addActionWithTitle("OK", [app, url](const ZLVAlertAction*) { app->openExternally(url); });
    return alert;
}

void confirmOpen(const std::string& url, platform::Application& application, platform::AlertPresenter& alerts,
                 const std::shared_ptr<platform::ViewController>& host) {
    openLinkAlert(url, application)->show(alerts, host, application.device().compareSystemVersion("8.0"));
}

}  // namespace

bool openOutsideByRule(const std::string& url, platform::Application& application, platform::AlertPresenter& alerts,
                       const std::shared_ptr<platform::ViewController>& host) {
    switch (routeOfAddress(url, application)) {
    case ZLVAddressRoute::app:
        return application.openExternally(url);
    case ZLVAddressRoute::confirm:
        confirmOpen(url, application, alerts, host);
        // True here means the user was asked, not that anything has opened yet.
        return true;
    // Web pages, in-page addresses and never-routes are left to the caller and answer false.
    default:
        return false;
    }
}

bool openOutsideByRule(const std::string& url, ZLVCore& core) {
    auto& app = core.application();
    return openOutsideByRule(url, app, app.alerts(), core.viewController());
}

bool openOutsideFromCreative(const std::string& url, ZLVCore& core, bool userGesture,
                             const std::function<void(const std::shared_ptr<ZLVAlert>&)>& ask) {
    auto& app = core.application();
    switch (routeOfAddress(url, app)) {
    // Unlike openOutsideByRule, web pages are handed to the system here too.
    case ZLVAddressRoute::web:
    case ZLVAddressRoute::app:
        // Without a gesture the alert goes to ask instead, and true reports the question rather
        // than an open.
        if (userGesture) return app.openExternally(url);
        ask(openLinkAlert(url, app));
        return true;
    case ZLVAddressRoute::confirm:
        ask(openLinkAlert(url, app));
        return true;
    default:
        return false;
    }
}

}  // namespace ads
}  // namespace velquor
