#pragma once
// ZelvaroNativeAdView: the in-feed ad an app places inside its own content. It
// shows the ad's poster, plays the ad's video inline at a low volume from its
// first draw on, offers a mute button and an engagement button under the video,
// sends its own tracking events and, on a tap, hands the same ad over to the
// full-screen play at its position. The app gets one from
// Zelvaro::getNativeAdForZone and hears about it through its delegate.
//
// The view owns its ad; the ad's play holds the view only weakly (as its
// engagement delegate). Main thread: construction, drawing, notifications, the
// player's observers, animations and every delegate call.
#include "ads/core/zelvaro_delegate.hpp"
#include "platform/clip_player.hpp"
#include "platform/notification_center.hpp"
#include "platform/view_button.hpp"
#include "platform/view_image.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace velquor {
namespace platform {
class ViewController;
}
namespace ads {

class ZLVAd;
class ZLVZone;
class ZLVNativeAdStore;
class ZelvaroNativeAdView;
struct ZelvaroAdDelegate;
struct ZLVNativeAdEngagementDelegate;

// Raised when the SDK is used in a way it forbids (a native view made directly).
class ZelvaroUsageException : public std::logic_error {
public:
    explicit ZelvaroUsageException(const std::string& reason) : std::logic_error(reason) {}
    const char* name() const { return "ZelvaroUsageException"; }
};

// The app's delegate of a native view. Every member is optional: a set member
// is a method the app implements. Held weakly by the view.
struct ZelvaroNativeAdDelegate {
    std::function<void(ZelvaroNativeAdView&)> onZelvaroNativeAdStarted;
    // The ad is over, inline (expanded false) or after the full-screen play;
    // preferred over onZelvaroNativeAdFinished.
    std::function<void(ZelvaroNativeAdView&, const ZelvaroAdInfo&, bool expanded)> onZelvaroNativeAdFinishedWithInfo;
    std::function<void(ZelvaroNativeAdView&, bool expanded)> onZelvaroNativeAdFinished;
    std::function<void(ZelvaroNativeAdView&)> onZelvaroNativeAdExpanded;
    std::function<void(ZelvaroNativeAdView&, bool expanded)> onZelvaroNativeAdEngagementPressed;
    // The user pressed the mute button.
    std::function<void(ZelvaroNativeAdView&, bool muted)> onZelvaroNativeAdMuted;
};

// Only the ad can make the key that the view's constructor asks for.
class ZLVNativeAdViewKey {
    friend class ZLVAd;
    ZLVNativeAdViewKey() {}
};

class ZelvaroNativeAdView : public platform::View {
public:
    // Play states.
    enum State : std::uint64_t { kMade = 0, kFadingIn = 1, kEnding = 2, kPlaying = 3, kPaused = 4, kDone = 5 };
    static constexpr double kEngagementHeight = 40.0;
    static constexpr double kStartVolume = 0.05;
    static constexpr double kFadeSeconds = 1.0;
    static constexpr double kObserverInterval = 0.5;
    static constexpr const char* kUsageReason =
        "ZelvaroNativeAdView instance must not be created directly; use the Zelvaro public API to create one instead.";

    // Always throw ZelvaroUsageException: the ad makes the view.
    ZelvaroNativeAdView();
    explicit ZelvaroNativeAdView(platform::Rect frame);

    // Made by the ad; call start() once the view is shared (it observes and
    // plays through weak references to itself).
    ZelvaroNativeAdView(ZLVNativeAdViewKey, std::shared_ptr<ZLVAd> ad, double aspectRatio, const nlohmann::json& config,
                        nlohmann::json tracking, nlohmann::json thirdPartyTracking, std::shared_ptr<ZLVZone> zone,
                        std::int32_t adSlot, std::weak_ptr<platform::ViewController> viewController);
    ~ZelvaroNativeAdView() override;
    void start(ZLVNativeAdViewKey);

    std::shared_ptr<ZelvaroNativeAdDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<ZelvaroNativeAdDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::string& advertiserName() const { return advertiserName_; }
    std::shared_ptr<platform::Image> advertiserIcon() const { return advertiserIcon_; }
    const std::string& adTitle() const { return adTitle_; }
    const std::optional<std::string>& adDescription() const { return adDescription_; }
    std::shared_ptr<platform::Button> engagementButton() const { return engagementButton_; }
    void setEngagementButton(std::shared_ptr<platform::Button> button);

    double volume() const { return volume_; }
    void setVolume(double volume);
    bool muted() const { return muted_; }
    // Told to the tracking as not a user's action.
    void setMuted(bool muted);
    // width / aspect ratio (the design's 16:9 without a ratio), plus the
    // engagement button's height when it shows.
    double recommendedHeightForWidth(double width) const;
    void pause();
    void resume();

    std::string kind() const override { return "native-ad-view"; }

    // What the view is made of and where it stands (tests and the app's layout).
    std::uint64_t state() const { return state_; }
    const std::string& adSessionGUID() const { return adSessionGUID_; }
    double videoDuration() const { return videoDuration_; }
    const std::shared_ptr<ZLVAd>& ad() const { return ad_; }
    std::shared_ptr<platform::ClipPlayer> player() const { return player_; }
    std::shared_ptr<platform::View> videoContainer() const { return videoContainer_; }
    std::shared_ptr<platform::PlayerLayerView> videoView() const { return videoView_; }
    std::shared_ptr<platform::ImageView> posterView() const { return posterView_; }
    std::shared_ptr<platform::Button> muteButton() const { return muteButton_; }
    std::shared_ptr<platform::Button> playButton() const { return playButton_; }

    // The actions of the view's buttons, the player's reports and the
    // application's notifications (public so that a test can drive them).
    void onVideoTimeChanged(double seconds);
    void onVideoFinished();
    void onBackgrounded();
    void onVideoContainerTapped();
    void onEngagementTapped();
    void mutePressed();
    void showFullscreen();
    void onInVideoEngagementPressed(bool expanded);
    void onZelvaroAdAttemptFinished();

protected:
    void draw(platform::Rect dirty) override;
    void layoutSubviews() override;

private:
    void readConfig(const nlohmann::json& config);
    void buildPlayer();
    void buildMute(const nlohmann::json& config);
    void buildEngagement(const nlohmann::json& config);
    void fadePoster(double from, double to, std::function<void(bool finished)> done);
    void posterFadedOut(bool finished);
    void posterFadedIn(bool finished);
    void runStartSteps();
    void releasePlayer();
    void endInlinePlay();
    void tellEnd(bool expanded);
    void updateCurrentAdInfo(bool expanded);
    void updateMuteButtonState();
    void reportMuteEvents(bool userAction);
    void send(const char* key, const char* type, std::optional<nlohmann::json> payload = std::nullopt);
    void placeSubviews();
    std::optional<std::string> adId() const;
    std::optional<std::string> zoneId() const;

    std::shared_ptr<ZLVAd> ad_;
    std::weak_ptr<ZelvaroNativeAdDelegate> delegate_;
    std::string adSessionGUID_;
    nlohmann::json tracking_, thirdPartyTracking_;
    bool sentFirstQuartile_ = false, sentMidPoint_ = false, sentThirdQuartile_ = false;
    double aspectRatio_ = 0;
    std::shared_ptr<platform::Image> advertiserIcon_;
    std::string advertiserName_, adTitle_;
    std::optional<std::string> adDescription_;
    double volume_ = kStartVolume;
    bool muted_ = false;
    std::uint64_t state_ = kMade;
    int videoTimeObserver_ = 0;
    double videoDuration_ = 0;
    std::shared_ptr<ZLVZone> zone_;
    std::int32_t adSlot_ = 0;
    std::weak_ptr<platform::ViewController> viewController_;
    std::shared_ptr<platform::ClipPlayer> player_;
    std::shared_ptr<platform::View> videoContainer_;
    std::shared_ptr<platform::PlayerLayerView> videoView_;
    std::shared_ptr<platform::ImageView> posterView_;
    std::shared_ptr<platform::Button> muteButton_, playButton_, engagementButton_;
    bool userMutable_ = false;
    double muteWidth_ = 0, muteHeight_ = 0, unmuteWidth_ = 0, unmuteHeight_ = 0;
    bool engagementEnabled_ = false;
    std::string engagementType_, engagementData_, engagementProductID_;
    bool posterClickActionInApp_ = false;
    std::string posterClickActionType_, posterClickActionProductID_;
    // A pause during the poster's fade: the first resume runs the start's steps.
    bool startPending_ = false;
    // The inline end is told once, and only after a draw.
    bool drawn_ = false;
    bool endTold_ = false;
    // Handed over to the full-screen play, which tells its own end.
    bool expanded_ = false;
    std::shared_ptr<ZelvaroAdDelegate> adDelegate_;
    std::shared_ptr<ZLVNativeAdEngagementDelegate> engagementDelegate_;
    std::unique_ptr<ZLVNativeAdStore> store_;
    platform::NotificationCenter::Observation backgrounded_, resigned_, activated_;
};

}  // namespace ads
}  // namespace velquor
