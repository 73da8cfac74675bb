#pragma once
// SRT subtitles over a movie player: a label in the player's overlay view, the
// cues of the last loaded file, and a refresh every half second while the player
// plays. One object per player, made with the player and dropped with it; it
// observes the player's notifications once, from its first load on. Made, used
// and destroyed on the main thread; files arrive on the main run loop.
#include "app/srt.hpp"
#include "platform/application.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace velquor {
namespace app {

class PlayerSubtitles {
public:
    static constexpr double kRefreshInterval = 0.5;
    static constexpr double kFetchTimeout = 10.0;
    // The largest subtitle file read (after any content coding is undone);
    // a larger one is refused, with a log line, and leaves no cues.
    static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

    PlayerSubtitles(platform::Application& app, platform::MoviePlayer& player);
    ~PlayerSubtitles();
    PlayerSubtitles(const PlayerSubtitles&) = delete;
    PlayerSubtitles& operator=(const PlayerSubtitles&) = delete;

    // Prepares the label, then loads the file (http or https, read as UTF-8
    // text, at most kMaxFileBytes) asynchronously; its cues replace the last
    // file's when it comes. A file that cannot be had leaves no cues; a newer
    // load replaces one still going.
    void addSubtitles(const std::string& address);
    bool loading() const { return download_ != nullptr; }
    // Parses the text, replaces the cues and starts the refresh.
    void showWithSubtitles(const std::string& text);
    // Shows the cue for the playback time while the player plays.
    void refreshSubtitle();

    std::shared_ptr<platform::Label> subtitleLabel() const { return label_; }
    std::shared_ptr<platform::View> container() const { return container_; }
    const std::optional<SubtitleCues>& cues() const { return payload_; }
    bool refreshing() const { return timer_ && timer_->isActive(); }

private:
    void findContainer();
    void makeLabel();
    void observePlayer();
    void startTimer();
    void stopTimer();
    void layOut();
    // The text of a downloaded file, or "" (logged) when it is none.
    static std::string readableText(const std::string& address, long status, std::string body);

    platform::Application& app_;
    platform::MoviePlayer& player_;
    std::shared_ptr<platform::View> container_;         // ContainerKey
    std::shared_ptr<platform::Label> label_;            // SubtitleKey
    double labelHeight_ = 30.0;                         // SubtitleHeightKey
    std::optional<SubtitleCues> payload_;               // PayloadKey
    std::shared_ptr<platform::Timer> timer_;            // TimerKey
    std::vector<platform::NotificationCenter::Observation> observations_;
    std::shared_ptr<platform::UrlConnection> download_;
};

}  // namespace app
}  // namespace velquor
