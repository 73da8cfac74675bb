/*
 * Implements the composer's single finish path and a headless composer that acts for the user.
 * finish() delivers only a wanted send, turns it into failed when delivery refuses, and then tells
 * the delegate. When shown, the headless composer either calls onShown or posts its own finish to
 * the run loop. It delivers by writing a new file in its folder, whose path sentFile() then
 * returns.
 */
#include "platform/text_composer.hpp"

#include "platform/log.hpp"
#include "platform/run_loop.hpp"
#include "platform/thread_check.hpp"

#include <chrono>
#include <fstream>

namespace velquor {
namespace platform {

void TextComposer::finish(TextResult wanted) {
    VQ_REQUIRE_MAIN_THREAD();
    // A second call, from a test or from a posted action, returns here, so the delegate hears at
    // most once.
    if (finished_) return;
    finished_ = true;
    auto keep = shared_from_this();  // the delegate may let go of this composer
    TextResult result = wanted;
    if (wanted == TextResult::sent) {
        std::string reason;
        if (!deliver(reason)) result = TextResult::failed;
    }
    if (delegate) delegate->textComposeFinished(*this, result);
}

HeadlessTextComposer::HeadlessTextComposer(std::filesystem::path folder, std::shared_ptr<Clock> clock,
                                           MailUserAction action)
    : folder_(std::move(folder)), clock_(std::move(clock)), action_(action) {}

void HeadlessTextComposer::onViewAppeared() {
    if (action_ == MailUserAction::none) {
        if (onShown) onShown();
        return;
    }
    const TextResult wanted = action_ == MailUserAction::send ? TextResult::sent : TextResult::cancelled;
    std::weak_ptr<ViewController> weak = shared_from_this();
    auto act = [weak, wanted] {
        if (auto self = weak.lock()) static_cast<HeadlessTextComposer&>(*self).finish(wanted);
    };
    // Posting lets the presenting code return before the delegate hears. The weak pointer means a
    // composer released before that turn does nothing.
    if (RunLoop* loop = RunLoop::current()) loop->post(act);
    else act();
}

bool HeadlessTextComposer::deliver(std::string& error) {
    if (recipients().empty()) {
        error = "no recipient";
        return false;
    }
    std::string to;
    for (const auto& r : recipients()) {
        if (r.find_first_of("\r\n") != std::string::npos) {
            error = "a recipient holds a line end";
            return false;
        }
        to += (to.empty() ? "" : ", ") + r;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const auto stamp = std::chrono::duration_cast<std::chrono::milliseconds>(clock_->wallNow().time_since_epoch());
    auto path = folder_ / ("text-" + std::to_string(stamp.count()) + ".txt");
    // A clock reading of 5000 ms gives text-5000.txt. If that file exists, the name becomes
    // text-5000-2.txt, then -3 and so on.
    for (int n = 2; std::filesystem::exists(path); ++n)
        path = folder_ / ("text-" + std::to_string(stamp.count()) + "-" + std::to_string(n) + ".txt");
    std::ofstream out(path, std::ios::binary);
    out << "To: " << to << "\n\n" << body();
    if (!out.flush()) {
        error = "cannot write " + path.string();
        return false;
    }
    sentFile_ = path;
    return true;
}

}  // namespace platform
}  // namespace velquor
