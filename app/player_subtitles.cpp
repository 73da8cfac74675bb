/*
 * Shows SRT cues in a label over a movie player. addSubtitles places the label, makes it once,
 * subscribes once to the player's finished and state notifications, then downloads the file. The
 * download's result, or "" on failure, goes to showWithSubtitles, which parses it into payload_
 * and starts a repeating timer. Each tick picks the cue at the player's position, sets the label's
 * text and refits the label's height. A state change to playing restarts the timer and any other
 * state stops it; finished hides the label and stops it.
 */
#include "app/player_subtitles.hpp"

#include "app/block_timer.hpp"
#include "platform/log.hpp"
#include "platform/url.hpp"

#include <algorithm>

namespace velquor {
namespace app {

using platform::log;

namespace {

constexpr double kSideMargin = 20.0;
constexpr double kBottomMargin = 30.0;

}  // namespace

PlayerSubtitles::PlayerSubtitles(platform::Application& app, platform::MoviePlayer& player)
    : app_(app), player_(player) {}

// The download is cancelled first, then the timer is stopped, then the label is taken out of its
// container.
PlayerSubtitles::~PlayerSubtitles() {
    // Cancelled on the main thread: none of its events arrives after this.
    if (download_) download_->cancel();
    stopTimer();
    if (label_) label_->detachFromParent();
}

void PlayerSubtitles::findContainer() {
    // The overlay view sits three levels below the player's view.
    std::shared_ptr<platform::View> found;
    // Only the third level down is searched; if several views carry the tag, the last one found
    // wins.
    for (const auto& a : player_.view()->children())
        for (const auto& b : a->children())
            for (const auto& c : b->children())
                if (c->tag == platform::kPlayerOverlayTag) found = c;
    if (!found) {
        log("[Subtitles] the player has no overlay view; the label goes into the player's view");
        found = player_.view();
    }
    // When the container changes, an existing label moves into the new one. On the first call
    // label_ is still null, and makeLabel adds it instead.
    if (found != container_ && label_) found->addChild(label_);
    container_ = found;
}

void PlayerSubtitles::makeLabel() {
    label_ = std::make_shared<platform::Label>();
    label_->background = platform::Color::clear();
    label_->alignment = platform::TextAlignment::center;
    label_->lines = 0;
    // The font is 40 points on the pad idiom and 22 points on any other.
    double size = app_.device().idiom() == platform::InterfaceIdiom::pad ? 40.0 : 22.0;
    label_->font = platform::Font::boldSystem(size);
    label_->textColor = platform::Color::white();
    label_->shadow = platform::Shadow{platform::Color::black(), {1.0, 1.0}, 0.9, 1.0};
    label_->rasterized = true;
    label_->rasterScale = app_.device().screenScale();
    // 20 points from the sides and 30 above the bottom, whatever the container's size.
    label_->autoresizing = platform::autoresize::flexibleWidth | platform::autoresize::flexibleTopMargin;
    container_->addChild(label_);
    // The label is 30 tall until the first refresh measures its text.
    labelHeight_ = 30.0;
    layOut();
}

void PlayerSubtitles::layOut() {
    if (!label_ || !container_) return;
    auto bounds = container_->bounds();
    // For example, in a 1280x720 container with the label 30 tall, the frame is (20, 660, 1240,
    // 30). A container narrower than 40 gives a width of 0.
    double width = std::max(0.0, bounds.width() - 2 * kSideMargin);
    label_->setFrame(platform::Rect::make(kSideMargin, bounds.height() - kBottomMargin - labelHeight_, width,
                                          labelHeight_));
}

void PlayerSubtitles::observePlayer() {
    // Observation is set up only once, however many files are loaded.
    if (!observations_.empty()) return;
    auto& center = app_.notifications();
    namespace names = platform::player_notifications;
    observations_.push_back(center.observe(names::kFinished, &player_, [this](const platform::Notification&) {
        if (label_) label_->hidden = true;
        stopTimer();
    }));
    observations_.push_back(
        center.observe(names::kStateChanged, &player_, [this](const platform::Notification&) {
            if (player_.playerState() == platform::PlayerState::playing) {
                startTimer();
            } else {
                stopTimer();
            }
        }));
}

void PlayerSubtitles::startTimer() {
    // The old timer is stopped first, so only one refresh timer ever runs.
    stopTimer();
    timer_ = scheduleWithRepeatInterval(kRefreshInterval, [this](platform::Timer&) { refreshSubtitle(); });
}

void PlayerSubtitles::stopTimer() {
    if (timer_) timer_->cancel();
    timer_.reset();
}

void PlayerSubtitles::addSubtitles(const std::string& address) {
    findContainer();
    if (!label_) makeLabel();
    label_->hidden = false;
    observePlayer();

    // A newer load replaces one still going.
    if (download_) download_->cancel();
    download_.reset();
    auto url = platform::Url::parse(address);
    if (!url || !url->isHttp()) {
        log("[Subtitles] refused %s: only http and https addresses are read", platform::clipForLog(address).c_str());
        showWithSubtitles("");
        return;
    }
    // The file comes on the platform's URL loading while the main loop goes on.
    auto body = std::make_shared<std::string>();
    auto response = std::make_shared<long>(0);
    platform::ConnectionEvents events;
    events.onResponse = [response](const platform::UrlResponse& r) { *response = r.status; };
    events.onData = [body](const std::string& data) { *body += data; };
    events.onFinished = [this, address, body, response] {
        // The connection is cleared before showing the text, so loading() is already false.
        download_.reset();
        showWithSubtitles(readableText(address, *response, *body));
    };
    events.onFailed = [this, address](const platform::UrlError& error) {
        download_.reset();
        if (error.code == platform::url_error::dataTooLarge)
            log("[Subtitles] refused %s: larger than %zu bytes", platform::clipForLog(address).c_str(), kMaxFileBytes);
        else
            log("[Subtitles] %s failed: %s (%d)", platform::clipForLog(address).c_str(), error.description.c_str(),
                error.code);
        // A failure still replaces the old cues with those parsed from "" and starts the timer.
        showWithSubtitles("");
    };
    auto request = platform::UrlRequest::get(url->toString(), kFetchTimeout);
    request.maxBodyBytes = kMaxFileBytes;  // counted after the server's gzip is undone
    download_ = app_.urlLoader().start(request, std::move(events), app_.mainLoopPtr());
}

std::string PlayerSubtitles::readableText(const std::string& address, long status, std::string body) {
    // Only a 2xx status counts. For example, a 404 is logged and gives "".
    if (status < 200 || status > 299) {
        log("[Subtitles] %s answered %ld", platform::clipForLog(address).c_str(), status);
        return "";
    }
    if (!platform::isValidUtf8(body)) {
        log("[Subtitles] %s is not UTF-8 text", platform::clipForLog(address).c_str());
        return "";
    }
    return body;
}

void PlayerSubtitles::showWithSubtitles(const std::string& text) {
    payload_ = parseSrt(text);
    log("[Subtitles] %zu cues", payload_->size());
    // The timer starts whatever the player's state; refreshSubtitle does nothing until the player
    // is playing.
    startTimer();
}

void PlayerSubtitles::refreshSubtitle() {
    if (player_.playerState() != platform::PlayerState::playing || !payload_ || !label_) return;
    const SubtitleCue* cue = cueAt(*payload_, player_.position());
    label_->text = cue ? trimSubtitle(cue->text) : std::string();
    // The first layout sets the width that textHeight measures at. The second layout applies the
    // new height. For example, text 52 tall gives a height of 57, so in a 720-tall container the
    // label's top is at 720-30-57=633.
    layOut();  // the label's width follows the container
    labelHeight_ = label_->textHeight(label_->bounds().width()) + 5.0;
    layOut();
}

}  // namespace app
}  // namespace velquor
