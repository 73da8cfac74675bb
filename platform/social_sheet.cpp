/*
 * Checks a compose sheet's text and addresses against its service's limits, and ends each sheet
 * once through finish(), which posts on done, withdraws the sheet and then calls its handler. The
 * headless service makes sheets that share its post list. When a sheet appears, it either hands
 * itself to the shown callback or finishes itself with the scripted action.
 */
#include "platform/social_sheet.hpp"

#include "platform/run_loop.hpp"
#include "platform/thread_check.hpp"
#include "platform/url.hpp"

namespace velquor {
namespace platform {

namespace {

// Code points of UTF-8 text (each byte that starts one).
std::size_t characters(const std::string& text) {
    std::size_t n = 0;
    // A byte counts unless it is a continuation byte (10xxxxxx), so the two bytes of "é" count as
    // one.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
}

class HeadlessSocialSheet : public SocialSheet {
public:
    HeadlessSocialSheet(SocialService service, SocialUserAction action,
                        std::shared_ptr<std::vector<SocialPost>> posts)
        : SocialSheet(service, socialLimits(service)), action_(action), posts_(std::move(posts)) {}

    // Called when the sheet shows while the user's action is none.
    std::function<void()> onShown;

protected:
    void onViewAppeared() override {
        if (action_ == SocialUserAction::none) {
            if (onShown) onShown();
            return;
        }
        const SocialResult result = action_ == SocialUserAction::done ? SocialResult::done : SocialResult::cancelled;
        std::weak_ptr<ViewController> weak = shared_from_this();
        // The lambda holds the sheet weakly, so a sheet dropped before the run loop turns is not
        // kept alive and the action then does nothing.
        auto act = [weak, result] {
            if (auto self = weak.lock()) static_cast<HeadlessSocialSheet&>(*self).finish(result);
        };
        // The action is posted so the answer comes on a later turn, after the presenting code has
        // returned; with no run loop, the sheet finishes at once.
        if (RunLoop* loop = RunLoop::current()) loop->post(act);
        else act();
    }
    // This writes into the vector shared with HeadlessSocialSheets, so its posts() sees the post.
    void post() override { posts_->push_back(SocialPost{service(), text(), urls()}); }

private:
    SocialUserAction action_;
    std::shared_ptr<std::vector<SocialPost>> posts_;
};

}  // namespace

std::optional<SocialService> socialServiceNamed(const std::string& name) {
    if (name == "facebook") return SocialService::facebook;
    if (name == "twitter") return SocialService::twitter;
    if (name == "sina weibo") return SocialService::weibo;
    return std::nullopt;
}

SocialLimits socialLimits(SocialService service) {
    switch (service) {
    case SocialService::twitter: return SocialLimits{140, 23};
    case SocialService::weibo: return SocialLimits{140, 23};
    case SocialService::facebook: return SocialLimits{0, 0};
    }
    return SocialLimits{};
}

bool SocialSheet::fits(const std::string& text, std::size_t urlCount) const {
    if (limits_.textLimit == 0) return true;
    // Each address takes urlRoom whatever its length: on twitter (140, 23), a 100-character text
    // fits one address (123) but not two (146).
    return characters(text) + urlCount * limits_.urlRoom <= limits_.textLimit;
}

bool SocialSheet::setInitialText(std::string text) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!editable() || !fits(text, urls_.size())) return false;
    text_ = std::move(text);
    return true;
}

bool SocialSheet::addUrl(std::string url) {
    VQ_REQUIRE_MAIN_THREAD();
    if (!editable() || !Url::parse(url) || !fits(text_, urls_.size() + 1)) return false;
    urls_.push_back(std::move(url));
    return true;
}

void SocialSheet::finish(SocialResult result) {
    VQ_REQUIRE_MAIN_THREAD();
    // A second finish does nothing: no second post and no second handler call.
    if (finished_) return;
    finished_ = true;
    auto keep = shared_from_this();  // the handler may let go of this sheet
    if (result == SocialResult::done) post();
    withdraw(true);
    if (completionHandler) {
        // The handler is moved out and cleared before the call, so it runs at most once even if it
        // calls back into the sheet.
        auto handler = std::move(completionHandler);
        completionHandler = nullptr;
        handler(result);
    }
}

bool HeadlessSocialSheets::isAvailable(SocialService service) const {
    return sheetAvailable_ && device_.socialAvailable(service);
}

std::shared_ptr<SocialSheet> HeadlessSocialSheets::makeSheet(SocialService service) {
    if (!isAvailable(service)) return nullptr;
    // With a shown callback, the sheet waits (action none) for someone to call finish(); otherwise
    // it plays the scripted action.
    auto sheet = std::make_shared<HeadlessSocialSheet>(service, onSheetShown_ ? SocialUserAction::none : action_, posts_);
    if (onSheetShown_) {
        std::weak_ptr<SocialSheet> weak = sheet;
        // The capture is weak because the sheet owns this callback, and a strong capture would
        // make the sheet own itself.
        sheet->onShown = [weak, shown = onSheetShown_] {
            if (auto s = weak.lock()) shown(s);
        };
    }
    sheets_.push_back(sheet);
    return sheet;
}

}  // namespace platform
}  // namespace velquor
