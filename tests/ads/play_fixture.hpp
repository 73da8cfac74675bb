#pragma once
// An ad ready to play on the test core: recording elements (test subclasses of
// the element base that offer the slot's controls) in slots 36 to 40, a zone,
// an app window with a root controller, and the app's delegate calls heard.
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_element_controls.hpp"
#include "ads/presentation/zlv_root_view_controller.hpp"

#include "ad_fixture.hpp"

#include <memory>
#include <string>
#include <vector>

namespace adstest {

// Writes "<name>:<call>" into a shared list for every call the playback makes.
class RecordingElement : public velquor::ads::ZLVViewElement,
                         public velquor::ads::ZLVVideoControl,
                         public velquor::ads::ZLVEndCardControl,
                         public velquor::ads::ZLVBrowserControl {
public:
    RecordingElement(std::string name, std::shared_ptr<std::vector<std::string>> calls)
        : name_(std::move(name)), calls_(std::move(calls)) {}
    const char* className() const override { return "RecordingElement"; }

    bool show(velquor::platform::View* container) override;
    void update(velquor::platform::View*) override { note("update"); }
    void layout(velquor::platform::View*) override { note("layout"); }

    bool enabled() const override { return enabled_; }
    void pause(bool lock) override { note(lock ? "pause-lock" : "pause"); }
    void unlockPause() override { note("unlockPause"); }
    void resume() override { note("resume"); }
    void replay() override { note("replay"); }
    void setPlaybackPosition(double s) override { note("position " + std::to_string(static_cast<int>(s))); }
    void willHideEndCard() override { note("willHide"); }
    void prepareHtml5(velquor::platform::View*) override { note("prepare"); }
    void setUrl(const std::string& url) override { note("url " + url); }
    void browserBack() override { note("back"); }
    void browserForward() override { note("forward"); }
    void browserReload() override { note("reload"); }
    void browserStop() override { note("stop"); }
    void browserWillClose() override { note("close"); }

    bool enabled_ = true;
    bool showResult_ = true;

private:
    void note(const std::string& call) { calls_->push_back(name_ + ":" + call); }
    std::string name_;
    std::shared_ptr<std::vector<std::string>> calls_;
};

// The app's delegate calls, in order: "started <zone>", "finished shown|notShown <zone>".
struct HeardCalls {
    std::vector<std::string> calls;
    std::shared_ptr<velquor::ads::ZelvaroAdDelegate> delegate();
};

struct PlayFixture : AdCoreFixture {
    // Slots 39 and 40 only with `popups`.
    explicit PlayFixture(bool popups = false, nlohmann::json extra = nlohmann::json::object(),
                         velquor::platform::DeviceFacts facts = {});
    void runMain();  // every posted turn of the main loop until none is left
    std::shared_ptr<RecordingElement> slot(std::int64_t key) const;
    velquor::ads::ZLVAdStartOptions options();
    // Starts the play and runs the main loop: true when it started.
    bool start(velquor::ads::ZLVAdStartOptions o);
    bool start() { return start(options()); }
    // Lines of the recorded calls that begin with `name:`.
    std::vector<std::string> callsOf(const std::string& name) const;

    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    std::shared_ptr<velquor::ads::ZLVZone> zone;
    std::shared_ptr<velquor::ads::ZLVAd> ad;
    std::shared_ptr<velquor::platform::ViewController> appRoot;
    HeardCalls heard;
};

}  // namespace adstest
