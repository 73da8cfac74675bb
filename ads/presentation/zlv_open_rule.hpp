#pragma once
// The one rule for addresses a creative makes the app open (the browser's
// navigations, the ad's "open_store" fallback, the end card's commands):
// - "http", "https": web pages; the caller does what it does with pages;
// - "about", "data", "blob": only ever loaded in a web view, never handed out;
// - "file", "javascript" and schemes no app opens: never opened at all;
// - "tel", "telprompt", "sms", "facetime", "facetime-audio", "mailto": handed to
//   the system only after the user pressed "OK" in the "Open Link" alert;
// - any other scheme an app opens (the advertised app, store links): handed to
//   the system.
// Main thread (the alert and the application's opens).
#include <functional>
#include <memory>
#include <string>

namespace velquor {
namespace platform {
class Application;
class AlertPresenter;
class ViewController;
}  // namespace platform
namespace ads {

class ZLVAlert;
class ZLVCore;

enum class ZLVAddressRoute {
    web,       // "http", "https"
    inPage,    // "about", "data", "blob": a web view's own
    confirm,   // a call, message or mail: ask the user first
    app,       // an installed app opens it
    never,     // not an address (no scheme), "file", "javascript", or no app opens it
};

// The route of an address; `application` answers which schemes apps open.
ZLVAddressRoute routeOfAddress(const std::string& url, const platform::Application& application);
const char* routeName(ZLVAddressRoute route);

// Hands an address that is not a web page to the system by the rule: an app's
// address at once, a call, message or mail after the user's "OK" in the alert
// (shown through `alerts`, presented by `host`), nothing for the rest. Answers
// whether it was opened or the user was asked.
bool openOutsideByRule(const std::string& url, platform::Application& application,
                       platform::AlertPresenter& alerts, const std::shared_ptr<platform::ViewController>& host);
// The same with the core's application, alerts and full-screen host.
bool openOutsideByRule(const std::string& url, ZLVCore& core);
// An outside open a creative's page asks for (a web page in the system's
// browser, or an app's address): at once only when a person's gesture on the
// page started it, else after the user's "OK" in the "Open Link" alert, which
// `ask` shows (the card's one question at a time); calls, messages and mail
// always ask; the rest is never opened. Answers whether it was opened or asked for.
bool openOutsideFromCreative(const std::string& url, ZLVCore& core, bool userGesture,
                             const std::function<void(const std::shared_ptr<ZLVAlert>&)>& ask);

}  // namespace ads
}  // namespace velquor
