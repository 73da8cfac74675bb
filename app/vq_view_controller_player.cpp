// The screen's movie player, and the screen set-up that the page asks for
// (full screen, aspect, orientation, the route button, the update notice).
#include "app/proxy_rule.hpp"
#include "app/vq_force_controller.hpp"
#include "app/vq_mail_view_controller.hpp"
#include "app/vq_view_controller.hpp"
#include "platform/log.hpp"
#include "platform/text_codec.hpp"
#include "platform/thread_check.hpp"
#include "platform/url.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace velquor {
namespace app {

using platform::log;

namespace {

// Target ratios of the aspect codes "2" to "5", and their inverses.
struct AspectRatio {
    // The code string the page passes to changeAspect, matched by exact comparison; ratio is width
    // over height and inverse is its reciprocal, so changeAspect only multiplies.
    const char* code;
    double ratio;
    double inverse;
};
constexpr AspectRatio kRatios[] = {{"2", 1.7777777777777777, 0.5625},
                                   {"3", 1.3333333333333333, 0.75},
                                   {"4", 1.0, 1.0},
                                   {"5", 2.21, 0.45248868778280543}};

}  // namespace

// Replaces the player with a fresh one that takes over the old view's frame, so a page-set size
// survives a reinit; on the first call the frame stays the zeroed Rect{}.
void VQViewController::reinitPlayer() {
    VQ_REQUIRE_MAIN_THREAD();
    platform::Rect frame{};
    if (moviePlayer_) {
        moviePlayer_->stop();
        // The old player's observations and subtitles go before the player they were made for, as
        // the header requires of the subtitles.
        playerObservations_.clear();
        playerSubtitles_.reset();
        auto old = moviePlayer_->view();
        frame = old->frame();
        old->detachFromParent();
        moviePlayer_.reset();
    }
    moviePlayer_ = app_.makeMoviePlayer();
    moviePlayer_->setControls(platform::Controls::none);
    auto playerView = moviePlayer_->view();
    playerView->setFrame(frame);
    // The player's view sits below the web view, so the page is drawn over the video.
    view()->insertChildBelow(playerView, mWebView_.get());

    auto& center = app_.notifications();
    // Each observation names this player as its object, tying the five handlers to this instance;
    // the handlers capture this and live in playerObservations_, which the next reinit clears.
    const void* player = moviePlayer_.get();
    namespace names = platform::player_notifications;
    playerObservations_.push_back(center.observe(
        names::kFinished, player, [this](const platform::Notification& n) { playerFinish(n); }));
    playerObservations_.push_back(center.observe(
        names::kLoadChanged, player, [this](const platform::Notification&) { loadStateChanged(); }));
    playerObservations_.push_back(center.observe(names::kStateChanged, player,
                                                 [this](const platform::Notification&) {
                                                     playbackStateChanged();
                                                 }));
    playerObservations_.push_back(center.observe(names::kPictureChanged, player,
                                                 [this](const platform::Notification&) {
                                                     readyForDisplayChanged();
                                                 }));
    playerObservations_.push_back(center.observe(
        names::kDurationKnown, player, [this](const platform::Notification&) { durationAvailable(); }));

    // Fill fitting is what changeAspect sets for code "0", so the new player and now_scalingMode_
    // agree and orientationChanged reapplies the same mode.
    moviePlayer_->setFitting(platform::Fitting::fill);
    now_scalingMode_ = "0";
    playerSubtitles_ = std::make_unique<PlayerSubtitles>(app_, *moviePlayer_);
}

void VQViewController::play() {
    VQ_REQUIRE_MAIN_THREAD();
    log("[PlayAction]Playing without url");
    // Resumes whatever source the player already has; moviePlayer_ is used unchecked here and in
    // the other player calls, so reinitPlayer must have run first.
    moviePlayer_->prepare();
    moviePlayer_->play();
}

void VQViewController::play(const std::string& address) {
    VQ_REQUIRE_MAIN_THREAD();
    // stop() sets mStop_, so a finish notification from the previous source is not reported as
    // end_reached; playbackStateChanged clears the flag once the new stream reports playing.
    stop();
    log("[PlayAction]Playing with URL:%s", platform::clipForLog(address).c_str());
    moviePlayer_->setSourceKind(platform::SourceKind::streaming);
    std::string playing;
    // The page plays streams, not local files or other schemes: only http and
    // https addresses (the proxy's own among them) reach the player. Any other
    // gives it no content, as an address that is no URL does.
    if (isPlayableAddress(address)) {
        // The proxy rule may rewrite the address, so the result is parsed again; a result that
        // fails to parse leaves playing empty.
        playing = applyProxyRule(address);
        log("playing url:%s", platform::clipForLog(playing).c_str());
        if (!platform::Url::parse(playing)) playing.clear();
    } else {
        log("[PlayAction]Refused %s: only http and https addresses are played", platform::clipForLog(address).c_str());
    }
    // A refused or unparsable address still reaches prepare and play, with the same empty source
    // that stop() sets.
    moviePlayer_->setSource(playing);
    moviePlayer_->prepare();
    moviePlayer_->play();
}

void VQViewController::pause() {
    VQ_REQUIRE_MAIN_THREAD();
    log("[PlayAction]Pause");
    moviePlayer_->pause();
}

void VQViewController::stop() {
    VQ_REQUIRE_MAIN_THREAD();
    log("[PlayAction]Stop");
    // mStop_ marks a stop asked for by the page; playerFinish reads it to hold back end_reached.
    mStop_ = true;
    moviePlayer_->stop();
    moviePlayer_->setSource("");
}

// flag is only logged; the frame comes from the four numbers alone.
void VQViewController::resizeVideo(int x, int y, int width, int height, bool flag) {
    VQ_REQUIRE_MAIN_THREAD();
    log("Resize called with:%ld,%ld,%ld,%ld,%d", static_cast<long>(x), static_cast<long>(y),
        static_cast<long>(width), static_cast<long>(height), flag ? 1 : 0);
    moviePlayer_->view()->setFrame(platform::Rect::make(x, y, width, height));
}

void VQViewController::playbackStateChanged() {
    VQ_REQUIRE_MAIN_THREAD();
    auto state = moviePlayer_->playerState();
    log("[PlayState]playbackState:%ld", static_cast<long>(state));
    switch (state) {
        case platform::PlayerState::playing:
            // A playing state whose load bits lack playthroughOK is also reported as buffering 0;
            // states other than the three listed send nothing.
            sendEvent("player", "playing", "0");
            mStop_ = false;
            if (!(moviePlayer_->loadBits() & platform::load_bits::playthroughOK))
                sendEvent("player", "buffering", "0");
            break;
        case platform::PlayerState::paused:
            sendEvent("player", "paused", "0");
            break;
        case platform::PlayerState::stopped:
            sendEvent("player", "stopped", "0");
            break;
        default:
            break;
    }
}

void VQViewController::loadStateChanged() {
    VQ_REQUIRE_MAIN_THREAD();
    unsigned state = moviePlayer_->loadBits();
    log("[PlayState]loadState:%ld", static_cast<long>(state));
    // Buffering is reported as all or nothing: 100 when playthroughOK is set, otherwise 0, never a
    // value in between.
    sendEvent("player", "buffering", state & platform::load_bits::playthroughOK ? "100" : "0");
}

void VQViewController::readyForDisplayChanged() {
    VQ_REQUIRE_MAIN_THREAD();
    mReady_ = moviePlayer_->hasPicture();
    sendEvent("player", "ready", mReady_ ? "1" : "0");
    log("[PlayState]readyForDisplay:%d", mReady_ ? 1 : 0);
}

void VQViewController::playerFinish(const platform::Notification& notification) {
    VQ_REQUIRE_MAIN_THREAD();
    // A missing or non-object info gives reason 0.
    int reason = notification.info.is_object() ? notification.info.value("reason", 0) : 0;
    if (reason == static_cast<int>(platform::FinishReason::playbackError)) {
        if (notification.info.contains("error") && notification.info["error"].is_string()) {
            log("playback failed with error description: %s",
                notification.info["error"].get<std::string>().c_str());
        } else {
            log("playback failed without any given reason");
        }
        sendEvent("player", "encountered_error", "0");
    } else if (!mStop_) {
        sendEvent("player", "end_reached", "0");
    }
}

void VQViewController::durationAvailable() {
    VQ_REQUIRE_MAIN_THREAD();
    double duration = moviePlayer_->duration();
    sendEvent("player", "length_changed", platform::fixedText(duration));
    // Only the log swaps a non-finite duration for 0; the event gets fixedText of the raw value.
    log("Duration:%f", std::isfinite(duration) ? duration : 0.0);
}

// Examples: (-5, 100) gives 0; (150, 100) gives 100; (150, NaN) gives 150; NaN seconds give 0; a
// duration of 0 or below sets no upper bound.
double VQViewController::clampSeek(double seconds, double duration) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!std::isfinite(seconds)) return 0;
    seconds = std::max(0.0, seconds);
    if (std::isfinite(duration) && duration > 0) seconds = std::min(seconds, duration);
    return seconds;
}

void VQViewController::onFullScreen(bool on) {
    VQ_REQUIRE_MAIN_THREAD();
    mFullScreen_ = on;
    log("onFullScreen:%d", on ? 1 : 0);
    // Turning full screen off only clears the flag; the frame stays until the page resizes the
    // video.
    if (on) moviePlayer_->view()->setFrame(view()->bounds());
}

// Codes "0" and "1" keep the whole holder with fill or aspect-fit; "2" to "5" keep fill and centre
// a frame of the target ratio; an unknown code leaves fitting and now_scalingMode_ alone but still
// resets the frame to the whole holder.
void VQViewController::changeAspect(const std::string& code) {
    VQ_REQUIRE_MAIN_THREAD();
    auto playerView = moviePlayer_->view();
    // The geometry follows the view that holds the player, whatever the screen's shape.
    platform::View* holder = playerView->parent() ? playerView->parent() : view().get();
    auto bounds = holder->bounds();
    double W = bounds.width(), H = bounds.height();
    double x = 0, y = 0, width = W, height = H;
    const AspectRatio* target = nullptr;
    if (code == "0" || code == "1") {
        moviePlayer_->setFitting(code == "0" ? platform::Fitting::fill : platform::Fitting::aspectFit);
        now_scalingMode_ = code;
    } else {
        for (const auto& r : kRatios)
            if (code == r.code) target = &r;
        if (target) {
            moviePlayer_->setFitting(platform::Fitting::fill);
            now_scalingMode_ = code;
        }
    }
    // Example: holder 1000x500 with code "2" gives r = 2, wider than 1.777, so width = 888.9 and x
    // = 55.6; holder 500x500 gives r = 1, so height = 281.25 and y = 109.4. An empty holder keeps
    // its full bounds.
    if (target && W > 0 && H > 0) {
        double r = W / H;
        if (r > target->ratio) {
            width = H * target->ratio;
            x = (W - width) / 2;
        } else if (r < target->ratio) {
            height = W * target->inverse;
            y = (H - height) / 2;
        }
    }
    // The bounds keep the holder's origin while the frame places the view within the holder.
    playerView->setBounds(platform::Rect::make(bounds.origin.x, bounds.origin.y, width, height));
    playerView->setFrame(platform::Rect::make(x, y, width, height));
    log("set aspect value=%s and aspect = %f:%f = %f", platform::clipForLog(code).c_str(), width, height,
        height > 0 ? width / height : 0.0);
}

void VQViewController::forceOrientation(const std::string& word) {
    VQ_REQUIRE_MAIN_THREAD();
    // Asking for the current word again does nothing, so the controller is not shown twice.
    if (curOrient_ == word) return;
    curOrient_ = word;
    // Showing a controller that does not allow the current orientation turns the
    // interface; once it is gone, this controller's own answers hold it there.
    auto force = std::make_shared<VQForceController>(word);
    // curOrient_ is already updated when this runs, so supportedOrientations answers the new word
    // even when cover returns false.
    if (cover(force, false)) uncover(false);
    // A turn changes the screen's width, which places the route button.
    placeVolumeView();
}

void VQViewController::orientationChanged() {
    VQ_REQUIRE_MAIN_THREAD();
    // While an ad's status is anything but "0", layout waits; adStatusChanged calls back here once
    // the ad ends with the screen turned.
    if (zelvaroViewController_ && zelvaroViewController_->status() != "0") return;
    changeAspect(now_scalingMode_);
    placeVolumeView();
}

void VQViewController::adStatusChanged(const std::string& status) {
    VQ_REQUIRE_MAIN_THREAD();
    if (status != "0") {
        // Only the first non-"0" status of an ad records the bounds, so later status changes
        // during the same ad keep the starting shape.
        if (!boundsBeforeAd_) boundsBeforeAd_ = view()->bounds();
        return;
    }
    // A rotation while the ad was shown left the player's frame laid out for the
    // screen as it was: laid out once now for the screen the ad leaves. Without
    // a new shape the frame the page gave stays.
    const bool turned = boundsBeforeAd_ && *boundsBeforeAd_ != view()->bounds();
    boundsBeforeAd_.reset();
    if (turned) orientationChanged();
}

void VQViewController::showRouteButton(bool shown) {
    VQ_REQUIRE_MAIN_THREAD();
    mVolumeView_->hidden = !shown;
    placeVolumeView();
}

void VQViewController::placeVolumeView() {
    VQ_REQUIRE_MAIN_THREAD();
    // The button is 30x30, 10 from the top and 50 from the right edge: a 1024-wide view puts it at
    // x 974.
    mVolumeView_->setFrame(platform::Rect::make(view()->bounds().width() - 50, 10, 30, 30));
}

unsigned VQViewController::supportedOrientations() const {
    VQ_REQUIRE_MAIN_THREAD();
    // The mask and the preferred orientation both derive from curOrient_, which only
    // forceOrientation sets.
    return orientationMaskFor(curOrient_);
}

platform::Orientation VQViewController::preferredOrientation() const {
    VQ_REQUIRE_MAIN_THREAD();
    return preferredOrientationFor(curOrient_, interfaceOrientation());
}

void VQViewController::update() {
    VQ_REQUIRE_MAIN_THREAD();
    app_.alerts().show(platform::Alert::withCancel(
        "Warning!", "There is new version available. Please update from Appstore.", "ok"));
}

void VQViewController::sendStatus() {
    VQ_REQUIRE_MAIN_THREAD();
    auto report = std::make_shared<VQMailViewController>(app_);
    // The mail controller is attached as a child before it is shown; the address comes from the
    // reportEmail setting, which is "" when unset.
    attachChild(report);
    report->showEmail(getSetting("reportEmail"));
}

void VQViewController::addSubtitles(const std::string& address) {
    VQ_REQUIRE_MAIN_THREAD();
    // Without a player there are no subtitles and the address is dropped.
    if (playerSubtitles_) playerSubtitles_->addSubtitles(address);
}

}  // namespace app
}  // namespace velquor
