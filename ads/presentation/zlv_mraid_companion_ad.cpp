/*
 * Loads an HTML5 end card's markup into a web view and talks to it through script. The constructor
 * reads the settings. prepare_html5 makes a transparent web view and loads the tag: inline markup
 * directly, or for an address it probes the user agent, downloads the page (up to three tries) and
 * loads that. show puts the backdrop, page, spinner and buttons into the container. The page is
 * told it is ready only once it has both loaded and been shown, whichever comes last; until then
 * every call toward the page does nothing. Page navigations reach shouldLoadWebViewRequest, which
 * paces them and hands commands to ZLVMRAIDCommands on a later main-loop turn, while generation_
 * and alive_ let a reset or destruction void pending probe, download and command completions.
 */
#include "ads/presentation/zlv_mraid_companion_ad.hpp"

#include "ads/core/zlv_alert.hpp"
#include "ads/core/zlv_core.hpp"
#include "ads/core/zlv_utilities.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_json_read.hpp"
#include "ads/presentation/zlv_mraid_bridge.hpp"
#include "ads/presentation/zlv_mraid_commands.hpp"
#include "ads/presentation/zlv_open_rule.hpp"
#include "ads/presentation/zlv_screen.hpp"
#include "platform/application.hpp"
#include "platform/text_codec.hpp"
#include "platform/thread_check.hpp"

#include <mutex>

namespace velquor {
namespace ads {

namespace pf = platform;

// Every setting comes from the companion's "html5" object, and load_timeout falls back to 0 when
// absent. commands_ holds a reference to this card, so it must go no further than the card that
// owns it.
ZLVMRAIDCompanionAd::ZLVMRAIDCompanionAd(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad)
    : ZLVCompanionAd(dict, ad, HTML5Tag{}), commands_(std::make_unique<ZLVMRAIDCommands>(*this)) {
    const auto& html5 = jread::object(dict, "html5");
    html5Tag_ = jread::textOr(html5, "html5_tag");
    setChild(std::make_shared<ZLVHTML5EndCardButton>(jread::object(html5, "replay"), ad, 0), kReplayButtonSlot);
    setChild(std::make_shared<ZLVHTML5EndCardButton>(jread::object(html5, "close"), ad, 1), kCloseSlot);
    loadSpinnerEnabled_ = jread::boolean(html5, "load_spinner_enabled");
    loadTimeoutEnabled_ = jread::boolean(html5, "load_timeout_enabled");
    loadTimeout_ = jread::number(html5, "load_timeout").value_or(0);
    const auto& script = jread::object(html5, "mraid_js");
    // The script asset is registered as 44 only when mraid_js.enabled is set; loadMarkup reads it
    // back by that id.
    if (jread::boolean(script, "enabled")) addAssetFrom(ad, script, "url", "last_modified", 44);
    html5TagIsUrl_ = html5Tag_.rfind("http", 0) == 0;
}

ZLVMRAIDCompanionAd::~ZLVMRAIDCompanionAd() {
    // The delegate is cleared so that web view callbacks arriving after destruction do not reach a
    // freed card.
    if (webView_) webView_->setDelegate(nullptr);
    if (download_) download_->cancel();
}

void ZLVMRAIDCompanionAd::log(int level, const std::string& text) const {
    // Text is clipped to the flow's line limit. Nothing is logged once the ad is gone.
    if (auto ad = this->ad()) ad->core().context().log(level, ZLVMRAIDFlow::cut(text));
}

void ZLVMRAIDCompanionAd::tellDropped(std::optional<pf::TimePoint> now) {
    // A null time, sent by reset, flushes the dropped-count summary at once instead of waiting a
    // second.
    if (auto line = flow_.droppedLine(now)) log(zlv_level::warning, *line);
}

bool ZLVMRAIDCompanionAd::modernWebView() const {
    auto* app = applicationOf(ad());
    // Without an application this counts as not modern. The answer picks async script evaluation,
    // the initial hidden state and fit-to-width.
    return app && app->device().compareSystemVersion("8.0") >= 0;
}

void ZLVMRAIDCompanionAd::setCurrentAlert(std::shared_ptr<ZLVAlert> alert) { currAlert_ = std::move(alert); }

bool ZLVMRAIDCompanionAd::showAlert(const std::shared_ptr<ZLVAlert>& alert) {
    auto ad = this->ad();
    auto* app = applicationOf(ad);
    if (!app) return false;
    // The answer callback captures the shared flag rather than the card, so answering after the
    // card is destroyed writes to nothing freed.
    if (*alertUp_) {
        log(zlv_level::warning, "Ignoring an MRAID alert while another one is up: " + escapeForLog(alert->title()));
        return false;
    }
    *alertUp_ = true;
    alert->setOnAnswer([up = alertUp_] { *up = false; });
    setCurrentAlert(alert);
    alert->show(app->alerts(), ad->core().viewController(), app->device().compareSystemVersion("8.0"));
    return true;
}

void ZLVMRAIDCompanionAd::prepare_html5(pf::View*) {
    auto ad = this->ad();
    auto* app = applicationOf(ad);
    // isPrepared_ is set only at the end and cleared by reset, so a second call before a reset is
    // a no-op.
    if (isPrepared_ || !app) return;
    // This start time is what onWebViewDidFinishLoad subtracts to get the loading time.
    loadingStart_ = ad->core().context().clock().now();
    {
        // The play record is copied, changed and written back under the core's lock, so a
        // concurrent writer cannot lose this flag or have its own change lost.
        std::lock_guard<std::recursive_mutex> guard(ad->core().lock());
        ZLVAdPlay play = ad->play();
        play.html5EndcardLoadingStarted = true;
        ad->setPlay(std::move(play));
    }
    webView_ = app->makeWebView();
    webView_->setFrame(app->window().bounds());
    webView_->background = pf::Color::black();
    // The page starts at zero opacity (and hidden on older systems). onWebViewDidFinishLoad fades
    // it in.
    webView_->opacity = 0.0;
    webView_->hidden = !modernWebView();
    webView_->autoresizing = pf::autoresize::fill;
    webView_->settings.fitPageToWidth = !modernWebView();
    // The card's media play in place and start without a gesture.
    webView_->settings.inlineMediaPlayback = true;
    webView_->settings.mediaPlaybackNeedsUserAction = false;
    webView_->setDelegate(this);
    // Inline markup gets an empty base address; an address goes through the download path instead.
    if (!html5TagIsUrl_) loadMarkup(html5Tag_, "");
    else downloadHTML5Data();
    isPrepared_ = true;
}

void ZLVMRAIDCompanionAd::loadMarkup(const std::string& markup, const std::string& baseUrl) {
    auto asset = getAsset(44);
    // A missing asset or one without text gives an empty script. An untagged page then stays
    // non-MRAID, and the script is not registered.
    const std::string script = asset ? asset->text().value_or("") : std::string();
    auto converted = convertHTML5ToMRAID(markup, script);
    // Only the mraid and untagged kinds can set mraid_, and mraid_ gates fireReady and with it
    // every script call.
    switch (converted.kind) {
    case ZLVMarkupKind::html5: log(zlv_level::trace, "This is not an mraid ad unit, but it is html5."); break;
    case ZLVMarkupKind::mraid:
        mraid_ = true;
        log(zlv_level::trace, "convertHTML5ToMRAID mraid tag found");
        break;
    case ZLVMarkupKind::untagged:
        log(zlv_level::error, "convertHTML5ToMRAID mraid tag not found in data, but data hints it should be there.");
        // The page's own script may add the bridge script: its load of any
        // "mraid.js" address gets the bridge, so the page hears ready too.
        mraid_ = !script.empty();
        break;
    }
    // With no web view only the kind is recorded.
    if (!webView_) return;
    if (!script.empty()) webView_->settings.scriptsByName["mraid.js"] = script;
    webView_->loadHtml(converted.text, baseUrl);
}

// The user agent comes from a web view of the engine's own, then the markup.
void ZLVMRAIDCompanionAd::downloadHTML5Data() {
    auto* app = applicationOf(ad());
    if (!app) return;
    // Every try counts, retries included; reset sets it back to 0.
    ++downloadAttempts_;
    log(zlv_level::info, zlvFormat("downloadHTML5Data URL: %s", escapeForLog(html5Tag_).c_str()));
    // The generation and a weak alive token are captured so that finish does nothing after a reset
    // (the generation moved on) or after destruction (the token expired).
    const std::uint64_t generation = generation_;
    std::weak_ptr<int> alive = alive_;
    agentProbe_ = app->makeWebView();
    // The probe is dropped before the request; an empty agent answer becomes "".
    auto finish = [this, alive, generation](const std::optional<std::string>& agent) {
        if (alive.expired() || generation != generation_) return;
        agentProbe_.reset();
        sendHTML5DataRequest(agent.value_or(""));
    };
    // On modern systems the probe answers later. Otherwise evaluation blocks, the probe is emptied
    // and cancelled, and the request is sent before this call returns.
    if (modernWebView()) {
        agentProbe_->evaluateScript("navigator.userAgent", finish);
    } else {
        std::string agent = agentProbe_->evaluateScript("navigator.userAgent");
        agentProbe_->loadHtml("", "");
        agentProbe_->cancelLoad();
        finish(agent);
    }
}

void ZLVMRAIDCompanionAd::sendHTML5DataRequest(const std::string& userAgent) {
    auto* app = applicationOf(ad());
    if (!app) return;
    log(zlv_level::info, zlvFormat("User-agent: %s", escapeForLog(userAgent).c_str()));
    // The request waits 60 seconds and ignores the local cache, so each retry fetches afresh.
    pf::UrlRequest request = pf::UrlRequest::get(html5Tag_, 60.0, pf::CachePolicy::reloadIgnoringLocalCache);
    // An empty agent would send none at all: the engine's own then.
    request.headers.emplace_back("User-Agent", userAgent.empty() ? app->webUserAgent() : userAgent);
    request.maxBodyBytes = kMaxMarkupBytes;
    struct Reply {
        long status = 0;
        std::string data;
    };
    // The reply is shared by the three callbacks: the status comes with the response and the body
    // is appended chunk by chunk, then read once at the end.
    auto reply = std::make_shared<Reply>();
    const std::uint64_t generation = generation_;
    std::weak_ptr<int> alive = alive_;
    auto current = [this, alive, generation] { return !alive.expired() && generation == generation_; };
    pf::ConnectionEvents events;
    // These two touch only the shared reply, so they need no currency check.
    events.onResponse = [reply](const pf::UrlResponse& r) { reply->status = r.status; };
    events.onData = [reply](const std::string& d) { reply->data += d; };
    events.onFinished = [this, reply, current] {
        if (current()) downloadFinished(reply->status, reply->data, "");
    };
    events.onFailed = [this, current](const pf::UrlError& e) {
        if (current()) downloadFinished(0, "", e.description);
    };
    // Callbacks run on the main loop. download_ is kept so that reset and the destructor can
    // cancel it.
    download_ = app->urlLoader().start(std::move(request), std::move(events), app->mainLoopPtr());
}

// A reply outside 200-299 failed like a lost connection: its page is no card.
void ZLVMRAIDCompanionAd::downloadFinished(long status, const std::string& data, const std::string& error) {
    // The finished connection is released first, so a retry's new connection is the only one held.
    download_.reset();
    // Only a 2xx status without an error succeeds: 304 or 404 takes the failure path.
    if (error.empty() && status >= 200 && status <= 299) {
        log(zlv_level::info, zlvFormat("MRAID html url %s download succeeded (%d bytes)!", escapeForLog(html5Tag_).c_str(),
                                       static_cast<int>(data.size())));
        // Data that is not valid UTF-8 keeps only its ASCII bytes, with each byte of 0x80 or more
        // becoming '?'; bytes 0x48 0xE9 become "H?".
        std::string text = pf::isValidUtf8(data) ? data : std::string();
        if (text.empty()) {
            for (char c : data) text += static_cast<unsigned char>(c) < 0x80 ? c : '?';
        }
        log(zlv_level::info, zlvFormat("MRAID html data length after converting to NSString is %d",
                                       static_cast<int>(text.size())));
        // The tag address is the base, so relative links in the page resolve against it.
        loadMarkup(text, html5Tag_);
        return;
    }
    const std::string why = error.empty() ? zlvFormat("HTTP status %ld", status) : error;
    log(zlv_level::error, zlvFormat("MRAID html url download failed after %d tries! Error - %s %s", downloadAttempts_,
                                    why.c_str(), escapeForLog(html5Tag_).c_str()));
    // With the limit at 3, attempts 1 and 2 retry and the third failure stops. Only reset allows
    // another download.
    if (downloadAttempts_ >= kMostDownloadAttempts) {
        log(zlv_level::warning, "Too many attempts, not trying anymore MRAID url downloads for this unit at this time.");
        return;
    }
    log(zlv_level::warning, "Retrying mraid ad unit download");
    // The retry is immediate and probes the user agent again.
    downloadHTML5Data();
}

bool ZLVMRAIDCompanionAd::show(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    ZLVCompanionAd::show(nullptr);
    // With no container nothing is attached, and the card still counts as not shown (canShowHtml5_
    // stays false).
    if (!container) return true;
    const pf::Size size = container->bounds().size;
    // The size is kept for the screen size that fireReady sends.
    lastContainerWidth_ = static_cast<std::int32_t>(size.width);
    lastContainerHeight_ = static_cast<std::int32_t>(size.height);
    // The old backdrop (and below, the old spinner) is detached before a new one is made, so
    // repeated shows do not stack views.
    if (html5Background_) html5Background_->detachFromParent();
    html5Background_ = std::make_shared<pf::View>(pf::Rect::make(0, 0, size.width, size.height));
    html5Background_->opaque = true;
    html5Background_->background = pf::Color::scrollViewTexturedBackground();
    html5Background_->autoresizing = pf::autoresize::fill;
    container->addChild(html5Background_);
    // The page goes above the backdrop; showChildren later puts the buttons above both.
    if (webView_) container->addChild(webView_);
    if (loadSpinnerEnabled_) {
        if (spinner_) spinner_->detachFromParent();
        spinner_ = std::make_shared<pf::ActivityIndicator>(pf::Rect::make(0, 0, 37, 37));
        spinner_->setStyle(pf::IndicatorStyle::whiteLarge);
        spinner_->setCenter(pf::Point{size.width / 2, size.height / 2});
        container->addChild(spinner_);
        spinner_->hidden = isHtml5Loaded_;
        if (!isHtml5Loaded_) spinner_->startSpinning();
    }
    if (webView_) webView_->setFrame(container->bounds());
    // A page that loaded before show was not told it was ready, because onWebViewDidFinishLoad
    // waits for canShowHtml5_, so ready and viewable are sent here.
    if (isHtml5Loaded_) {
        if (!mraidReady_) fireReady();
        if (!mraidViewable_) fireViewableChange(true);
    }
    setAlpha(1.0);
    showChildren(container);
    // This is set last; it tells onWebViewDidFinishLoad that the card is on screen.
    canShowHtml5_ = true;
    return true;
}

void ZLVMRAIDCompanionAd::layout(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    if (container) {
        if (webView_) webView_->setFrame(container->bounds());
        if (html5Background_) html5Background_->setFrame(container->bounds());
        // The new size reaches the page only once it is ready, since fireStateChangeScreenSize
        // checks that.
        fireStateChangeScreenSize(container->bounds().size);
    }
    layoutChildren(container);
}

void ZLVMRAIDCompanionAd::update(pf::View* container) {
    VQ_REQUIRE_MAIN_THREAD();
    ZLVCompanionAd::update(container);
    if (startedDissolve() && webView_) webView_->acceptsTouches = false;
    // The timeout runs only while the page has not loaded; once it loads, it never closes the ad.
    if (loadTimeoutEnabled_ && !isHtml5Loaded_) timeoutStep();
}

// Fades out at the time limit and closes the ad a fade later, once.
void ZLVMRAIDCompanionAd::timeoutStep() {
    auto ad = this->ad();
    if (!ad) return;
    // With load_timeout 5, the fade starts at display time 5. At 5 plus the fade length, with the
    // dissolve under way, the ad closes once; timeoutClosed_ stops repeats.
    if (displayTime() >= loadTimeout_ + kFadeSeconds && startedDissolve()) {
        if (timeoutClosed_) return;
        timeoutClosed_ = true;
        ad->core().context().logPublic(zlv_level::info, true,
                                       "Zelvaro HTML5 endcard load timed out and automatically closed.");
        {
            std::lock_guard<std::recursive_mutex> guard(ad->core().lock());
            ZLVAdPlay play = ad->play();
            play.html5EndcardLoadingTimeout = true;
            ad->setPlay(std::move(play));
        }
        ad->closeAd();
    } else if (!preventDissolve_ && !startedDissolve() && displayTime() >= loadTimeout_) {
        preventDissolve_ = true;
        beginDissolve();
        fadeOut();
    }
}

// The backdrop, spinner and page, and the close and replay buttons.
std::vector<std::shared_ptr<pf::View>> ZLVMRAIDCompanionAd::alphaViews() const {
    // Entries are null until show creates those views.
    std::vector<std::shared_ptr<pf::View>> views{html5Background_, spinner_, webView_};
    for (std::int64_t slot : {kCloseSlot, kReplayButtonSlot})
        if (auto button = std::dynamic_pointer_cast<ZLVHTML5EndCardButton>(getChild(slot)))
            views.push_back(button->button());
    return views;
}

void ZLVMRAIDCompanionAd::setAlpha(double alpha) {
    if (html5Background_) html5Background_->opacity = alpha;
    if (spinner_) spinner_->opacity = alpha;
    if (webView_) webView_->opacity = alpha;
    setChildrenAlpha(alpha);
}

void ZLVMRAIDCompanionAd::onWebViewDidFinishLoad() {
    auto ad = this->ad();
    if (!ad) return;
    log(zlv_level::info, "MRAID end card finished loading");
    {
        std::lock_guard<std::recursive_mutex> guard(ad->core().lock());
        ZLVAdPlay play = ad->play();
        // The time is recorded once and only if it lies between 0 and 300 seconds; 2.4 s is kept.
        // An out-of-range value leaves the flag unset, so a later load may record instead.
        if (!play.html5EndcardLoadingFinished && loadingStart_) {
            const double t = pf::toSeconds(ad->core().context().clock().now() - *loadingStart_);
            if (t > 0 && t < 300) {
                play.html5EndcardLoadingFinished = true;
                play.html5EndcardLoadingTime = t;
                ad->setPlay(std::move(play));
            }
        }
    }
    if (spinner_) {
        spinner_->stopSpinning();
        spinner_->hidden = true;
    }
    // Only the first finished load fades in and sends ready; later finishes only stop the spinner
    // and may send viewable.
    if (!isHtml5Loaded_) {
        isHtml5Loaded_ = true;
        if (webView_) {
            // Both branches fade to full opacity over 0.5 s: a hidden view and a partly
            // transparent one alike.
            if (webView_->hidden) {
                if (auto* app = applicationOf(ad)) fadeIn(*app, webView_, 1.0, 0.5);
            } else if (webView_->opacity < 1.0) {
                if (auto* app = applicationOf(ad)) fadeIn(*app, webView_, 1.0, 0.5);
            }
            webView_->acceptsTouches = true;
        }
        // Before show, ready is left for show to send.
        if (canShowHtml5_) fireReady();
    }
    if (canShowHtml5_ && !mraidViewable_) fireViewableChange(true);
}

void ZLVMRAIDCompanionAd::onWebViewFail(const pf::UrlError& error) {
    // Other errors are only logged. Nothing here retries or closes, and the load timeout deals
    // with a page that never loads.
    if (error.code == -999 || error.code == pf::web_error::frameLoadInterrupted) return;
    log(zlv_level::error, zlvFormat("MRAID end card did fail load with error:  %s", escapeForLog(error.description).c_str()));
}

void ZLVMRAIDCompanionAd::reset() {
    ZLVCompanionAd::reset();
    log(zlv_level::info, "ZLVMRAIDCompanionAd reset");
    // The pending dropped-count summary is flushed and both paces restart.
    tellDropped(std::nullopt);
    // Bumping the generation voids the pending probe, download and posted-command completions.
    ++generation_;
    preventDissolve_ = false;
    downloadAttempts_ = 0;
    mraid_ = mraidReady_ = isHtml5Loaded_ = mraidViewable_ = false;
    timeoutClosed_ = false;
    // 41 and 42 are kCloseSlot and kReplayButtonSlot.
    for (std::int64_t slot : {41, 42})
        if (auto b = std::dynamic_pointer_cast<ZLVHTML5EndCardButton>(getChild(slot))) b->freePlaybackResources();
    if (html5Background_) html5Background_->detachFromParent();
    html5Background_.reset();
    if (spinner_) spinner_->detachFromParent();
    spinner_.reset();
    if (download_) download_->cancel();
    download_.reset();
    agentProbe_.reset();
    if (webView_) {
        // The delegate is cleared before cancelLoad, so the cancelled load's callbacks do not
        // reach the card.
        webView_->setDelegate(nullptr);
        webView_->cancelLoad();
        webView_->detachFromParent();
    }
    webView_.reset();
    currAlert_.reset();
    if (commands_) commands_->reset();
    // Clearing isPrepared_ lets prepare_html5 run again for the next play.
    canShowHtml5_ = isPrepared_ = false;
}

// The bridge, card to page.

std::string ZLVMRAIDCompanionAd::executeJavascript(const std::string& script) {
    // Before ready, nothing runs and "" is answered, so every fire call before then is a no-op.
    if (!mraidReady_ || !webView_) return "";
    if (modernWebView()) {
        webView_->evaluateScript(script, nullptr);
        return "";
    }
    return webView_->evaluateScript(script);
}

void ZLVMRAIDCompanionAd::fireReady() {
    // A non-MRAID page never becomes ready, so no script is ever run on it.
    if (!mraid_) return;
    // mraidReady_ is set first because executeJavascript refuses to run without it. The ready
    // event is sent last, after the features, size, version, OS and state are set on zlv_bridge.
    mraidReady_ = true;
    sendFeaturesToMRAID();
    fireStateChangeScreenSize(pf::Size{static_cast<double>(lastContainerWidth_), static_cast<double>(lastContainerHeight_)});
    executeJavascript(zlvFormat("zlv_bridge.zlv_version='%d.%d.%d.%d'", kSdkVersion[0], kSdkVersion[1], kSdkVersion[2],
                                kSdkVersion[3]));
    std::string os;
    if (auto ad = this->ad()) os = ad->core().device().osVersion();
    // The OS version is escaped for a single-quoted script literal.
    executeJavascript("zlv_bridge.os_version='" + escapeScriptLiteral(os) + "'");
    executeJavascript("zlv_bridge.os_name='iOS'");
    fireStateChangeDefault();
    executeJavascript("zlv_bridge.fireReadyEvent()");
}

void ZLVMRAIDCompanionAd::fireViewableChange(bool viewable) {
    // The flag is stored even before ready, so show and the load finish know whether to send it
    // later.
    mraidViewable_ = viewable;
    if (!mraidReady_) return;
    executeJavascript(std::string("zlv_bridge.fireChangeEvent({viewable:") + (viewable ? "true" : "false") + "});");
}

void ZLVMRAIDCompanionAd::fireStateChangeDefault() {
    if (mraidReady_) executeJavascript("zlv_bridge.fireChangeEvent({state:'default'});");
}

void ZLVMRAIDCompanionAd::fireStateChangeExpanded() {
    if (mraidReady_) executeJavascript("zlv_bridge.fireChangeEvent({state:'expanded'});");
}

void ZLVMRAIDCompanionAd::fireStateChangeScreenSize(pf::Size size) {
    if (!mraidReady_) return;
    // Sizes are truncated, so 375.5 gives 375; screenSize and sizeChange carry the same numbers.
    const int w = static_cast<int>(size.width), h = static_cast<int>(size.height);
    executeJavascript(zlvFormat("zlv_bridge.fireChangeEvent( { screenSize: { width: %d, height: %d } } )", w, h));
    executeJavascript(zlvFormat("zlv_bridge.fireChangeEvent( { sizeChange: { width: %d, height: %d } } )", w, h));
}

void ZLVMRAIDCompanionAd::sendFeaturesToMRAID() {
    auto ad = this->ad();
    if (!ad) return;
    auto& device = ad->core().device();
    auto flag = [](bool b) { return b ? "true" : "false"; };
    // storePicture and inlineVideo are always false; the rest come from the device and the
    // application.
    executeJavascript(zlvFormat("zlv_bridge.setFeatures( { tel: %s, sms: %s, calendar: %s, storePicture: %s, "
                                "inlineVideo: %s, mail: %s} )",
                                flag(device.supportsPhoneCalls()), flag(device.supportsSMS()),
                                flag(device.supportsCalendar()), "false", "false",
                                flag(ad->core().application().canSendMail())));
}

// The bridge, page to card.

bool ZLVMRAIDCompanionAd::allowNavigation(pf::WebView& view, const pf::UrlRequest& request, pf::NavigationKind) {
    return shouldLoadWebViewRequest(request.url, view.navigationFromUserGesture());
}

bool ZLVMRAIDCompanionAd::shouldLoadWebViewRequest(const std::string& url, bool userGesture) {
    auto ad = this->ad();
    auto* app = applicationOf(ad);
    if (!ad || !app) return false;
    const std::string lower = pf::asciiLower(url.substr(0, url.find(':') == std::string::npos ? 0 : url.find(':') + 1));
    // Commands and log lines at the creative's pace; a dropped one is not read.
    const auto now = ad->core().context().clock().now();
    const bool bridge = lower == "mraid:" || lower == "sdk-log:";
    // Every address that is not "mraid:" draws from the log-line pace, web navigations included.
    const bool passes = flow_.admit(lower == "mraid:" ? ZLVMRAIDFlow::Kind::command : ZLVMRAIDFlow::Kind::logLine, now);
    tellDropped(now);
    // Bridge addresses past the pace are dropped. Other addresses still go on, but unlogged.
    if (bridge && !passes) return false;
    if (bridge && url.size() > kMaxCommandBytes) {
        log(zlv_level::warning, zlvFormat("Ignoring an MRAID command of %zu bytes (at most %zu are read)", url.size(),
                                          kMaxCommandBytes));
        return false;
    }
    if (lower == "sdk-log:") {
        auto text = pf::percentDecode(url, true).value_or(url);
        // "sdk-log:" is 8 characters, so the decoded text after it is logged; a shorter text logs
        // "".
        log(zlv_level::info, "MRAID AD UNIT LOG: " + escapeForLog(text.size() > 8 ? text.substr(8) : ""));
        return false;
    }
    if (auto command = commandFromAddress(url)) {
        std::weak_ptr<int> alive = alive_;
        const std::uint64_t generation = generation_;
        std::string text = url.substr(6);
        if (text.rfind("//", 0) == 0) text = text.substr(2);
        // Handled on the next turn: a command may close the card and its web view.
        app->mainLoop().post([this, alive, generation, text, userGesture] {
            if (!alive.expired() && generation == generation_) handleMRAIDCommand(text, userGesture);
        });
        return false;
    }
    if (passes) log(zlv_level::info, "MRAID shouldStartLoadWithRequest url:  " + escapeForLog(url));
    // Web and in-page addresses load in the view. Confirm and app addresses are opened outside
    // through the creative-open rule, with its alerts shown by showAlert, and never load here.
    // Anything else is refused.
    switch (routeOfAddress(url, *app)) {
    case ZLVAddressRoute::web:
    case ZLVAddressRoute::inPage: return true;
    case ZLVAddressRoute::confirm:
    case ZLVAddressRoute::app:
        // Past the pace an outside open is dropped, like a command.
        if (!passes) return false;
        log(zlv_level::info, "MRAID will try to open an external app url:  " + escapeForLog(url));
        openOutsideFromCreative(url, ad->core(), userGesture, [this](const auto& alert) { showAlert(alert); });
        return false;
    case ZLVAddressRoute::never:
        if (passes)
            log(zlv_level::warning, "MRAID wants to open a url (" + escapeForLog(url) +
                                        "), but it's not an http url or a supported app url.");
        return false;
    }
    // Every route returns above; this covers a value outside the enumeration.
    return false;
}

void ZLVMRAIDCompanionAd::handleMRAIDCommand(const std::string& text, bool userGesture) {
    // Once the card is dissolving, every command is ignored.
    if (startedDissolve()) {
        log(zlv_level::info, "Ignoring MRAID command because endcard is dissolving: " + escapeForLog(text));
        return;
    }
    log(zlv_level::info, "handleMRAIDCommand: " + escapeForLog(text));
    ZLVMRAIDCommand command = commandFromText(text);
    std::string params;
    // The parameters are joined for the log as "url = a, b = c".
    for (const auto& [k, v] : command.parameters) params += (params.empty() ? "" : ", ") + k + " = " + v;
    log(zlv_level::info, "MRAID Command: " + escapeForLog(command.name) + ", parameters = {" + escapeForLog(params) + "}");
    // A command may destroy the card (a close), so the token is captured first. nativeCallComplete
    // is sent only if the card still exists, and only if it is still ready.
    std::weak_ptr<int> alive = alive_;
    commands_->run(command, userGesture);
    if (!alive.expired()) executeJavascript("zlv_bridge.nativeCallComplete()");
}

}  // namespace ads
}  // namespace velquor
