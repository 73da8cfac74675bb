#pragma once
// ZLVAdPlayback: the road of one play of its ad, from the start through the
// elements on screen (video, end card, browser, store sheet, reward pop-ups) to
// the stop that gives the screen back, settles the reward and tells the app and
// the session, and the cleanup that makes the ad idle again. Owned by its ad
// (which forwards its play operations here). The start runs on the caller's
// thread, the rest on the main thread; the core lock serialises them with the
// worker's tick. Each play has a number: work posted for a play does nothing
// once another play (or none) is under way. One play at a time per core.
#include "ads/core/zelvaro_delegate.hpp"
#include "ads/core/zlv_zone_ad.hpp"
#include "ads/presentation/zlv_ad_store_sheet.hpp"
#include "ads/presentation/zlv_element_controls.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velquor {
namespace platform {
class StoreSheet;
class View;
}  // namespace platform
namespace ads {

class ZLVAd;
struct ZLVAdPlay;
class ZLVCore;
class ZLVViewElement;
class ZLVZone;

class ZLVAdPlayback {
public:
    // States of a play.
    enum State : std::int64_t {
        kIdle = 1,
        kVideo = 2,
        kEndCard = 3,
        kBrowser = 4,
        kStoreSheet = 5,
        kPrePopup = 6,
        kPostPopup = 7,
    };
    static constexpr double kReplayDelay = 0.1;

    explicit ZLVAdPlayback(ZLVAd& ad);
    ~ZLVAdPlayback();
    ZLVAdPlayback(const ZLVAdPlayback&) = delete;
    ZLVAdPlayback& operator=(const ZLVAdPlayback&) = delete;

    // Refused (false, nothing changes) while a play of any ad of the core is
    // under way, from its start to its cleanup.
    bool startInZone(const std::shared_ptr<ZLVZone>& zone, const ZLVAdStartOptions& options);
    void startInMainThread();

    bool pushChild(const std::shared_ptr<ZLVViewElement>& element);
    void showVideo();
    void showCompanionAd();
    void showWebView(const std::string& url);
    void showRWDXPrePopup();
    void showRWDXPostPopup();
    void showInAppStoreView(const std::string& product);
    void resumeVideo();
    void replayVideo(bool html5EndCard);

    void update();
    void layout();
    void pauseAd(bool lock);
    void unlockPause();
    void resumeAd();

    // Once per play: later calls only log until the cleanup.
    void stop(bool finished);
    void cleanup();
    // The view work of the ad's reset (the play record is the ad's).
    void resetViews();

    void productViewControllerDidFinish();
    bool isShowingAppStore() const;

    std::uint64_t playNumber() const { return playNumber_; }
    bool stopped() const;
    const std::shared_ptr<ZLVViewElement>& activeChild() const { return activeChild_; }
    const std::shared_ptr<ZLVViewElement>& lastActiveChild() const { return lastActiveChild_; }

    // The elements of the slots, through their controls when they offer them.
    ZLVVideoControl* videoControl() const;
    ZLVEndCardControl* endCardControl() const;
    ZLVBrowserControl* browserControl() const;
    bool videoEnabled() const;
    bool endCardEnabled() const;

    // Runs `work` on the main loop (after `delay` seconds when positive) if
    // this play is still the one under way then.
    void later(double delay, std::function<void()> work);

private:
    friend class ZLVAdStoreSheet;
    void setState(State state);
    void enter(State state);
    void showVideoContainer();
    void touchesOnlyFor(const std::shared_ptr<ZLVViewElement>& element);
    void tellRewardOutcome();
    void tellReward(const std::string& zoneId, bool rewarded);
    void musicAfterPlay();

    ZLVAd& ad_;
    ZLVCore& core_;
    std::uint64_t playNumber_ = 0;
    bool underWay_ = false;  // from the start to the cleanup
    std::unique_ptr<ZLVAdPlay> pending_;  // the started play's record, until the main-thread half
    bool asReplay_ = false;
    std::shared_ptr<ZLVViewElement> activeChild_, lastActiveChild_;
    ZLVAdStoreSheet store_{ad_, *this};
};

}  // namespace ads
}  // namespace velquor
