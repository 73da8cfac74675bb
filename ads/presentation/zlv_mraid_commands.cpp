/*
 * Carries out the commands an HTML5 end card's page sends, passing each by name to one handler.
 * Handlers fetch the card's ad and application afresh on every call and stop quietly when either
 * is gone; most also report an HTML5 interaction, and some hold the card on screen. Answers the
 * page waits for go back through executeJavascript as zlv_bridge calls, with text escaped for a
 * single-quoted literal. Mail and text composers stay in members, with this object as delegate,
 * until they finish or reset runs. Each asynchronous answer checks the card's alive token and
 * generation.
 */
#include "ads/presentation/zlv_mraid_commands.hpp"

#include "ads/core/zlv_alert.hpp"
#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_mraid_calendar.hpp"
#include "ads/presentation/zlv_mraid_companion_ad.hpp"
#include "ads/presentation/zlv_open_rule.hpp"
#include "ads/presentation/zlv_screen.hpp"
#include "platform/application.hpp"
#include "platform/text_codec.hpp"
#include "platform/thread_check.hpp"


namespace velquor {
namespace ads {

namespace pf = platform;

// The destructor goes through reset, so it too must run on the main thread.
ZLVMRAIDCommands::~ZLVMRAIDCommands() { reset(); }

void ZLVMRAIDCommands::reset() {
    VQ_REQUIRE_MAIN_THREAD();
    // Delegates are cleared before the composers are released, so a composer that outlives this
    // object calls nobody.
    if (mailComposer_) mailComposer_->delegate = nullptr;
    if (textComposer_) textComposer_->delegate = nullptr;
    mailComposer_.reset();
    textComposer_.reset();
}

std::shared_ptr<ZLVAd> ZLVMRAIDCommands::ad() const { return card_.ad(); }
pf::Application* ZLVMRAIDCommands::app() const { return applicationOf(card_.ad()); }

void ZLVMRAIDCommands::log(int level, const std::string& text) const {
    if (auto ad = this->ad()) ad->core().context().log(level, ZLVMRAIDFlow::cut(text));
}

void ZLVMRAIDCommands::interaction(bool preventDissolve) {
    if (auto ad = this->ad()) ad->onEventHTML5Interaction();
    if (preventDissolve) card_.setPreventDissolve();
}

void ZLVMRAIDCommands::alert(const std::string& title, const std::string& message) {
    auto a = ZLVAlert::make(title, message);
    a->addActionWithTitle("OK", nullptr);
    card_.showAlert(a);
}

// userGesture_ is set before dispatch because openOutside, reached from several handlers, reads
// it. Names must match exactly; any other name is ignored. A missing parameter read through text
// becomes an empty string.
void ZLVMRAIDCommands::run(const ZLVMRAIDCommand& c, bool userGesture) {
    VQ_REQUIRE_MAIN_THREAD();
    userGesture_ = userGesture;
    const std::string& n = c.name;
    auto text = [&c](const char* key) { return c.parameter(key).value_or(""); };
    if (n == "send_zlv_event") sendStandardEvent(c);
    else if (n == "close") close();
    else if (n == "open_store") openStore(text("item"));
    else if (n == "open") open(text("url"));
    else if (n == "expand") expand(c);
    else if (n == "create_calendar_event") createCalendarEvent(card_, c);
    else if (n == "mail") mail(c);
    else if (n == "sms") sms(c);
    else if (n == "tel") tel(c);
    else if (n == "custom_event") {
        if (auto ad = this->ad()) ad->onEventCustom(c.parameter("event_type"));
    } else if (n == "launch_app") launchApp(c);
    else if (n == "check_app_presence") checkAppPresence(c);
    else if (n == "auto_play") {
        // Page content holds no platform buttons: nothing to press.
    } else if (n == "social_post") socialPost(c);
    else if (n == "check_social_presence") checkSocialPresence(c);
    else if (n == "vibrate") {
        if (auto* a = app()) a->sounds().play(pf::kVibrateSound);
    } else if (n == "save_screenshot") saveScreenshot();
    else if (n == "make_in_app_purchase") makeInAppPurchase();
}

void ZLVMRAIDCommands::sendStandardEvent(const Params& p) {
    auto ad = this->ad();
    if (!ad) return;
    // The type defaults to info. A type that matches neither info nor download is only logged.
    const std::string type = p.parameter("type").value_or("info");
    log(zlv_level::info, "Proprietary MRAID Ad Unit wants to send a standard event type: " + escapeForLog(type));
    if (sameWord(type, "info")) ad->onEventInfo();
    else if (sameWord(type, "download")) ad->onEventDownload();
}

void ZLVMRAIDCommands::close() {
    if (auto ad = this->ad()) ad->performAction("continue", "command");
}

void ZLVMRAIDCommands::openOutside(const std::string& url) {
    auto ad = this->ad();
    if (!ad) return;
    log(zlv_level::info, "MRAID will try to open an external app url:  " + escapeForLog(url));
    auto* card = &card_;
    if (!openOutsideFromCreative(url, ad->core(), userGesture_, [card](const auto& alert) { card->showAlert(alert); }))
        log(zlv_level::warning, "MRAID tried to open an unsupported URL: " + escapeForLog(url));
}

void ZLVMRAIDCommands::open(const std::string& url) {
    auto ad = this->ad();
    auto* app = this->app();
    if (!ad || !app) return;
    if (url.rfind("safari:", 0) == 0) {
        std::string target = url;
        auto at = target.find("safari://");
        if (at != std::string::npos) target.replace(at, 9, "http://");
        else target.erase(0, 7);
        interaction(true);
        openOutside(target);
        return;
    }
    interaction(false);
    // Addresses the application would not route as web pages are opened outside; web ones become
    // the ad's final action.
    if (routeOfAddress(url, *app) != ZLVAddressRoute::web) {
        openOutside(url);
        return;
    }
    ad->performFinalAction(url, "url");
}

void ZLVMRAIDCommands::openStore(const std::string& item) {
    auto ad = this->ad();
    auto* app = this->app();
    if (!ad || !app) return;
    card_.setPreventDissolve();
    ad->onEventHTML5Interaction();
    // A store item whose ID parses opens the store. Otherwise it is routed like an open command's
    // address.
    if (ad->parseStoreIDFromURL(item)) {
        ad->performAction(item, "open_store");
        return;
    }
    log(zlv_level::warning, "MRAID tried to open the in-app iTunes store with invalid URL, falling back to internal "
                            "webview: " + escapeForLog(item));
    if (routeOfAddress(item, *app) == ZLVAddressRoute::web) ad->performFinalAction(item, "url");
    else openOutside(item);
}

void ZLVMRAIDCommands::expand(const Params& p) {
    log(zlv_level::info, "MRAIDCommandExpand with url " + escapeForLog(p.parameter("url").value_or("(null)")));
    // The url is only logged; the page is told of the expanded state and nothing is loaded.
    card_.fireStateChangeExpanded();
}

void ZLVMRAIDCommands::tel(const Params& p) {
    auto ad = this->ad();
    auto* app = this->app();
    // The interaction is counted and the card held even when nothing follows, as with an empty
    // number.
    interaction(true);
    const std::string number = p.parameter("number").value_or("");
    if (!ad || !app || number.empty()) return;
    if (!ad->core().device().supportsPhoneCalls()) {
        alert("Phone not available", "Call cannot be made.");
        return;
    }
    auto a = ZLVAlert::make("Phone Call", "Would you like to call " + number + "?");
    a->addActionWithTitle("Cancel", nullptr);
    // The call starts only from the user's OK, with the number placed after tel: as given.
    a->addActionWithTitle("OK", [app, number](const ZLVAlertAction*) { app->openExternally("tel:" + number); });
    card_.showAlert(a);
}

void ZLVMRAIDCommands::sms(const Params& p) {
    auto ad = this->ad();
    auto* app = this->app();
    interaction(true);
    auto host = ad ? ad->core().viewController() : nullptr;
    if (!ad || !app || !host || !ad->core().device().supportsSMS()) {
        alert("SMS not available", "Message cannot be sent.");
        log(zlv_level::warning, "SMS not supported, can not send");
        return;
    }
    // The previous composer is detached first, so its finish no longer reaches this object;
    // replacing the member releases it.
    if (textComposer_) textComposer_->delegate = nullptr;
    textComposer_ = app->makeTextComposer();
    if (auto to = p.parameter("to")) textComposer_->setRecipients({*to});
    if (auto body = p.parameter("body")) textComposer_->setBody(*body);
    textComposer_->delegate = this;
    host->cover(textComposer_, true);
}

void ZLVMRAIDCommands::textComposeFinished(pf::TextComposer& composer, pf::TextResult) {
    VQ_REQUIRE_MAIN_THREAD();
    composer.delegate = nullptr;
    composer.withdraw(true);
    // The member is cleared only when it holds this very composer.
    if (textComposer_.get() == &composer) textComposer_.reset();
}

void ZLVMRAIDCommands::mail(const Params& p) {
    auto ad = this->ad();
    auto* app = this->app();
    card_.setPreventDissolve();
    if (ad) ad->onEventHTML5Interaction();
    auto host = ad ? ad->core().viewController() : nullptr;
    if (!ad || !app || !host || !app->canSendMail()) {
        alert("Email not available", "Email cannot be sent.");
        log(zlv_level::warning, "Email not supported, cannot send");
        return;
    }
    if (mailComposer_) mailComposer_->delegate = nullptr;
    mailComposer_ = app->makeMailComposer();
    // An address the platform does not see as plain is left out, and the composer opens without a
    // recipient.
    if (auto to = p.parameter("to")) {
        // The composer refuses what a header cannot carry: such an address is left out.
        if (pf::isPlainMailAddress(*to)) mailComposer_->setToRecipients({*to});
        else log(zlv_level::warning, "MRAID mail recipient is no plain address, left out: " + escapeForLog(*to));
    }
    if (auto subject = p.parameter("subject")) mailComposer_->setSubject(*subject);
    // The body is HTML only when html is exactly "true"; a missing html parameter compares unequal
    // and gives plain text.
    if (auto body = p.parameter("body")) mailComposer_->setMessageBody(*body, p.parameter("html") == std::string("true"));
    mailComposer_->delegate = this;
    host->cover(mailComposer_, true);
}

void ZLVMRAIDCommands::mailComposeFinished(pf::MailComposer& composer, pf::MailResult,
                                           const std::optional<std::string>&) {
    VQ_REQUIRE_MAIN_THREAD();
    composer.delegate = nullptr;
    composer.withdraw(true);
    if (mailComposer_.get() == &composer) mailComposer_.reset();
}

void ZLVMRAIDCommands::launchApp(const Params& p) {
    auto* app = this->app();
    interaction(true);
    const std::string handle = p.parameter("handle").value_or("");
    // A handle the application cannot open is ignored, with no warning and no answer to the page.
    if (app && app->canOpenExternally(handle)) openOutside(handle);
}

void ZLVMRAIDCommands::checkAppPresence(const Params& p) {
    auto* app = this->app();
    const std::string handle = p.parameter("handle").value_or("");
    const bool present = app && app->canOpenExternally(handle);
    // The page always gets an answer, false also when the application is gone. The handle is
    // escaped so any text stays inside the quotes.
    card_.executeJavascript("zlv_bridge.fireAppPresenceEvent('" + escapeScriptLiteral(handle) + "', " +
                            (present ? "true" : "false") + ");");
}

void ZLVMRAIDCommands::socialPost(const Params& p) {
    // The card is held before any check, so it stays on screen even when no sheet appears.
    card_.setPreventDissolve();
    auto ad = this->ad();
    auto* app = this->app();
    if (!ad || !app) return;
    auto& sheets = app->socialSheets();
    if (!sheets.sheetAvailable()) {
        log(zlv_level::warning, "HTML5 endcard attempted to create social post, but Social framework is not available.");
        return;
    }
    const std::string name = p.parameter("service").value_or("");
    const auto service = pf::socialServiceNamed(name);
    auto host = ad->core().viewController();
    auto sheet = service && host && sheets.isAvailable(*service) ? sheets.makeSheet(*service) : nullptr;
    if (!sheet) {
        // The service name is logged only when it resolved to a service.
        log(zlv_level::warning, "HTML5 endcard attempted create social post, but it was not available for service " +
                                    (service ? escapeForLog(name) : std::string()));
        return;
    }
    if (auto text = p.parameter("text"); text && !sheet->setInitialText(*text))
        log(zlv_level::warning, "HTML5 endcard attempted to create social post with too much initial text");
    const auto url = p.parameter("url");
    // "undefined" and "(null)" are treated like an empty URL and are not added.
    if (url && !url->empty() && *url != "undefined" && *url != "(null)" && !sheet->addUrl(*url))
        log(zlv_level::warning, "HTML5 endcard attempted to add URL to social post without enough room");
    // The user's answer reaches the page only while the play that asked lasts.
    std::weak_ptr<int> alive = card_.aliveToken();
    const auto generation = card_.generation();
    auto* card = &card_;
    // The page hears true only when the result is done, and false for any other result.
    sheet->completionHandler = [alive, generation, card, name](pf::SocialResult result) {
        if (alive.expired() || generation != card->generation()) return;
        card->executeJavascript("zlv_bridge.fireSocialPostEvent('" + escapeScriptLiteral(name) + "', " +
                                (result == pf::SocialResult::done ? "true" : "false") + ");");
    };
    if (!host->cover(sheet, true))
        log(zlv_level::warning, "HTML5 endcard could not show the social post sheet over another one");
}

void ZLVMRAIDCommands::checkSocialPresence(const Params& p) {
    auto* app = this->app();
    const std::string name = p.parameter("service").value_or("");
    const auto service = pf::socialServiceNamed(name);
    // The answer is false when the application is gone or the name resolves to no service.
    const bool present = app && service && app->socialSheets().isAvailable(*service);
    card_.executeJavascript("zlv_bridge.fireSocialPresenceEvent('" + escapeScriptLiteral(name) + "', " +
                            (present ? "true" : "false") + ");");
}

// The page's pixels, as shown, into the photo album.
void ZLVMRAIDCommands::saveScreenshot() {
    auto* app = this->app();
    auto view = card_.webView();
    if (!app || !view) return;
    std::weak_ptr<int> alive = card_.aliveToken();
    const auto generation = card_.generation();
    auto* card = &card_;
    // The snapshot arrives later. Nothing is saved once the card's play has ended or when no image
    // came back.
    view->snapshot([alive, generation, card, app](const std::optional<std::string>& png) {
        if (alive.expired() || generation != card->generation() || !png) return;
        // The save has no answer to the page; a failure is only logged.
        if (!app->photoAlbum().savePng(*png))
            if (auto ad = card->ad()) ad->core().context().log(zlv_level::warning, "MRAID screenshot could not be saved");
    });
}

void ZLVMRAIDCommands::makeInAppPurchase() {
    auto ad = this->ad();
    if (!ad) return;
    log(zlv_level::info, "HTML5 endcard initiating IAP");
    // The purchase starts on the core's active ad, and only when that ad is a ZLVAd; otherwise
    // only the log line remains.
    if (auto active = std::dynamic_pointer_cast<ZLVAd>(ad->core().activeAd()))
        active->iapTriggeredWithEngagementType(2);
}

}  // namespace ads
}  // namespace velquor
