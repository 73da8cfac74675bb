#pragma once
// ZLVMRAIDCompanionAd: the HTML5 end card (child 36 of an ad whose companion ad
// has an enabled "html5" block). It loads the creative's markup (given, or
// fetched from its address) into a web view as soon as the ad starts, shows it
// with close (41) and replay (42) buttons over it when the video ends, and
// closes the ad when the page does not load in time. When the markup loads the
// card's script (asset 44) the page and the card talk: the page navigates to
// "mraid:" addresses with commands (ZLVMRAIDCommands) and "sdk-log:" addresses
// with log lines, both at the pace ZLVMRAIDFlow keeps; the card runs script on
// the page's `zlv_bridge` object. One alert the page asked for is up at a time.
// Main thread: the ad's ticks, the web view's delegate calls, the download's
// and the scripts' completions (which do nothing once the card was reset).
#include "ads/presentation/zlv_companion_ad.hpp"
#include "ads/presentation/zlv_html5_end_card_button.hpp"
#include "ads/presentation/zlv_mraid_flow.hpp"
#include "platform/web_view.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace velquor {
namespace platform {
class ActivityIndicator;
class View;
}  // namespace platform
namespace ads {

class ZLVAlert;
class ZLVMRAIDCommands;

class ZLVMRAIDCompanionAd : public ZLVCompanionAd, public platform::WebViewDelegate {
public:
    // The card's own buttons in its element tree, over its page.
    enum ButtonSlot : std::int64_t { kCloseSlot = 41, kReplayButtonSlot = 42 };
    static constexpr std::int32_t kSdkVersion[4] = {2, 6, 1, 1};
    static constexpr int kMostDownloadAttempts = 3;
    // The longest command address the card reads; a longer one is ignored.
    static constexpr std::size_t kMaxCommandBytes = 64u << 10;
    // The most markup read from the tag's address; more is a failed download.
    static constexpr std::size_t kMaxMarkupBytes = 4u << 20;

    ZLVMRAIDCompanionAd(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    ~ZLVMRAIDCompanionAd() override;
    const char* className() const override { return "ZLVMRAIDCompanionAd"; }

    void prepareHtml5(platform::View* container) override { prepare_html5(container); }
    // Makes the web view and starts loading, once until reset.
    void prepare_html5(platform::View* container);
    void willHideEndCard() override { fireViewableChange(false); }

    bool show(platform::View* container) override;
    void layout(platform::View* container) override;
    void update(platform::View* container) override;
    void setAlpha(double alpha) override;
    void reset() override;

    // Runs the script on the page once it is ready: blocking below system 8.0
    // (answering the result), else unawaited (answering ""). Nothing before.
    std::string executeJavascript(const std::string& script);
    void fireReady();
    void fireViewableChange(bool viewable);
    void fireStateChangeDefault();
    void fireStateChangeExpanded();
    void fireStateChangeScreenSize(platform::Size size);
    void sendFeaturesToMRAID();
    void downloadHTML5Data();
    void onWebViewDidFinishLoad();
    void onWebViewFail(const platform::UrlError& error);
    // Whether the web view may load the address; log lines and commands are
    // taken here and never load.
    // `userGesture`: a person's gesture on the page started the navigation.
    bool shouldLoadWebViewRequest(const std::string& url, bool userGesture = false);
    // The text after "mraid:" (and "//").
    void handleMRAIDCommand(const std::string& text, bool userGesture = false);

    // The web view's delegate.
    bool allowNavigation(platform::WebView&, const platform::UrlRequest&, platform::NavigationKind) override;
    void loadFinished(platform::WebView&) override { onWebViewDidFinishLoad(); }
    void loadFailed(platform::WebView&, const platform::UrlError& error) override { onWebViewFail(error); }

    bool html5TagIsUrl() const { return html5TagIsUrl_; }
    const std::shared_ptr<platform::WebView>& webView() const { return webView_; }
    const std::shared_ptr<platform::ActivityIndicator>& spinner() const { return spinner_; }
    bool mraid() const { return mraid_; }
    bool mraidReady() const { return mraidReady_; }
    bool isHtml5Loaded() const { return isHtml5Loaded_; }
    bool isPrepared() const { return isPrepared_; }
    int downloadAttempts() const { return downloadAttempts_; }
    bool preventDissolve() const { return preventDissolve_; }
    void setPreventDissolve() { preventDissolve_ = true; }
    // The alert a command shows; held until the next one.
    void setCurrentAlert(std::shared_ptr<ZLVAlert> alert);
    const std::shared_ptr<ZLVAlert>& currentAlert() const { return currAlert_; }
    // Shows an alert the creative's page asked for (a question or a notice) as
    // the current one, unless one it asked for is still unanswered: then the new
    // one is refused with a warning, never stacked. Answers whether it showed.
    bool showAlert(const std::shared_ptr<ZLVAlert>& alert);
    bool alertUp() const { return *alertUp_; }
    // Counts resets: a completion started before one does nothing.
    std::uint64_t generation() const { return generation_; }
    std::weak_ptr<int> aliveToken() const { return alive_; }
    ZLVMRAIDCommands& commands() { return *commands_; }

protected:
    std::vector<std::shared_ptr<platform::View>> alphaViews() const override;

private:
    bool modernWebView() const;
    void log(int level, const std::string& text) const;
    void loadMarkup(const std::string& markup, const std::string& baseUrl);
    void sendHTML5DataRequest(const std::string& userAgent);
    void downloadFinished(long status, const std::string& data, const std::string& error);
    void timeoutStep();
    void tellDropped(std::optional<platform::TimePoint> now);

    std::string html5Tag_;
    std::int32_t lastContainerWidth_ = 0, lastContainerHeight_ = 0;
    bool mraidViewable_ = false;
    bool isHtml5Loaded_ = false;
    bool mraid_ = false;
    bool mraidReady_ = false;
    bool canShowHtml5_ = false;
    bool isPrepared_ = false;
    bool html5TagIsUrl_ = false;
    bool timeoutClosed_ = false;
    std::shared_ptr<platform::View> html5Background_;
    std::shared_ptr<platform::WebView> webView_;
    std::shared_ptr<platform::WebView> agentProbe_;
    std::shared_ptr<platform::UrlConnection> download_;
    std::shared_ptr<platform::ActivityIndicator> spinner_;
    std::optional<platform::TimePoint> loadingStart_;
    int downloadAttempts_ = 0;
    bool loadSpinnerEnabled_ = false;
    bool loadTimeoutEnabled_ = false;
    double loadTimeout_ = 0;
    std::shared_ptr<ZLVAlert> currAlert_;
    // Set while an alert the creative asked for is up; its answer clears it
    // (also after the card's reset: the alert stays on screen till answered).
    std::shared_ptr<bool> alertUp_ = std::make_shared<bool>(false);
    ZLVMRAIDFlow flow_;
    std::uint64_t generation_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::unique_ptr<ZLVMRAIDCommands> commands_;
};

}  // namespace ads
}  // namespace velquor
