#pragma once
// The app's one screen: it hosts the operator's middleware page in a web view
// and serves the page's bridge ("objc" navigations), plays the page's streams,
// starts the streaming proxy on every activation and resumes playback, and
// passes HTTPS navigations to the middleware host through its trust gate.
// The bridge's commands and keys are entries of its tables (bridge_entries.hpp).
// Made, used and destroyed on the main thread.
#include "app/ad_bridge.hpp"
#include "app/bridge_message.hpp"
#include "app/bridge_table.hpp"
#include "app/page_fetch.hpp"
#include "app/player_subtitles.hpp"
#include "app/proxy_control.hpp"
#include "platform/application.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velquor {
namespace app {

class VQViewController : public platform::ViewController,
                         public platform::WebViewDelegate,
                         public AdBridgeHost {
public:
    using AdBridgeMaker = std::function<std::shared_ptr<AdBridge>()>;

    static constexpr int kOperator = 40517;
    static const char* const kAdZone;  // the zone that the page's "show" plays

    // Without an ad bridge maker the screen uses UnavailableAdBridge.
    VQViewController(platform::Application& app, ProxyControl& proxy,
                     AdBridgeMaker makeAdBridge = nullptr);
    ~VQViewController() override;

    // Start of the screen (runs when the view is first made).
    void viewDidLoad();
    void viewDidAppear();

    // Activation.
    void appHasGoneInBackground();
    void appHasRestore();

    // The bridge: get() and set() run the tables' get and set keys; get()
    // answers nothing when the key lacks a value it reads.
    std::optional<std::string> get(const std::string& key, const std::vector<std::string>& values);
    void set(const std::string& key, const std::vector<std::string>& values);
    // The stored text of a user default, or "".
    std::string getSetting(const std::string& key);
    // Stores the page's setting at once (getSetting answers it) and writes the
    // settings file within kSettingsSaveDelay seconds (and when the app goes to
    // the background or ends): a page that stores in a loop costs one write a
    // second. A setting that would take the stored settings past
    // kSettingsLimitBytes (their file's size, about) is refused with a log line.
    void setSetting(const std::string& key, const std::string& value);
    static constexpr double kSettingsSaveDelay = 1.0;
    static constexpr std::size_t kSettingsLimitBytes = 1024 * 1024;
    // Calls the page's event function with the type, the name and the value (a
    // number, written unquoted).
    void sendEvent(const std::string& type, const std::string& name, const std::string& value);
    void sendCallback(const std::optional<std::string>& function,
                      const std::vector<std::string>& arguments) override;
    // When an ad ends, the player and the route button follow a rotation they
    // missed while it was shown.
    void adStatusChanged(const std::string& status) override;
    void swipeLeft();
    void swipeRight();
    void swipeUp();
    void swipeDown();
    // Evaluates a script in the page.
    void evaluate(const std::string& script);
    // The page names the function that hears the player's events.
    void setEventSender(std::string function) { eventSender_ = std::move(function); }
    // The page is ready: the activity indicator stops and load errors no longer
    // raise the alert.
    void pageIsReady();
    // Seconds a page's fetch may take, and the size of its largest body.
    void setPageFetchLimits(double timeout, std::size_t maxBody = PageFetch::kMaxBody);

    // The movie player.
    void reinitPlayer();
    void play();
    void play(const std::string& address);
    void pause();
    void stop();
    void resizeVideo(int x, int y, int width, int height, bool flag);
    void playbackStateChanged();
    void loadStateChanged();
    void readyForDisplayChanged();
    void playerFinish(const platform::Notification& notification);
    void durationAvailable();

    // Screen set-up asked for by the page.
    void onFullScreen(bool on);
    void changeAspect(const std::string& code);
    void forceOrientation(const std::string& word);
    void orientationChanged();
    // Shows or hides the route button, at its place in the screen's corner.
    void showRouteButton(bool shown);
    void update();
    void sendStatus();
    void addSubtitles(const std::string& address);
    // A seek target in seconds within the stream: not below 0 nor (when the
    // duration is known) beyond the duration; 0 for a value that is no number.
    static double clampSeek(double seconds, double duration);

    static std::string urlencode(const std::string& text);

    // Web view delegate: the bridge dispatcher and the trust gate; load errors.
    bool allowNavigation(platform::WebView& webView, const platform::UrlRequest& request,
                               platform::NavigationKind kind) override;
    void loadFailed(platform::WebView& webView, const platform::UrlError& error) override;
    // The engine's web view asks about a certificate it could not verify: the
    // middleware host's is trusted once the trust gate passed.
    bool trustCertificate(platform::WebView& webView, const std::string& host) override;

    unsigned supportedOrientations() const override;
    platform::Orientation preferredOrientation() const override;
    bool hidesStatusBar() const override { return true; }

    // The screen's state.
    platform::Application& application() const { return app_; }
    const std::shared_ptr<platform::WebView>& mWebView() const { return mWebView_; }
    const std::shared_ptr<platform::ActivityIndicator>& mInd() const { return mInd_; }
    platform::MoviePlayer* moviePlayer() const { return moviePlayer_.get(); }
    // The current player's subtitles (made with the player, dropped before it).
    PlayerSubtitles* playerSubtitles() const { return playerSubtitles_.get(); }
    bool mFullScreen() const { return mFullScreen_; }
    bool Authenticated() const { return Authenticated_; }
    bool mSuccess() const { return mSuccess_; }
    bool mReady() const { return mReady_; }
    bool mStop() const { return mStop_; }
    const std::optional<platform::UrlRequest>& FailedRequest() const { return FailedRequest_; }
    const std::string& mwurl() const { return mwurl_; }
    const std::optional<std::string>& curOrient() const { return curOrient_; }
    const std::optional<std::string>& eventSender() const { return eventSender_; }
    const std::shared_ptr<platform::RouteButton>& mVolumeView() const { return mVolumeView_; }
    const std::string& now_scalingMode() const { return now_scalingMode_; }
    const std::optional<std::string>& saved_playing_url() const { return saved_playing_url_; }
    const std::string& middleware() const { return middleware_; }
    const std::optional<std::string>& networkCallback() const { return networkCallback_; }
    const std::optional<std::string>& networkType() const { return networkType_; }
    const std::shared_ptr<AdBridge>& zelvaroViewController() const { return zelvaroViewController_; }
    const PageFetch& pageFetch() const { return pageFetch_; }

protected:
    std::shared_ptr<platform::View> makeView() override;
    void onViewLoaded() override { viewDidLoad(); }
    void onViewAppeared() override { viewDidAppear(); }

private:
    void buildBridge();
    void handleBridge(const std::string& address);
    void startTrustGate(const platform::UrlRequest& request);
    bool isMiddlewareHost(const std::string& host) const;
    void placeVolumeView();

    platform::Application& app_;
    ProxyControl& proxy_;
    AdBridgeMaker makeAdBridge_;
    BridgeTable bridge_;
    PageFetch pageFetch_;

    std::shared_ptr<platform::WebView> mWebView_;
    std::shared_ptr<platform::ActivityIndicator> mInd_;
    std::unique_ptr<platform::MoviePlayer> moviePlayer_;
    std::unique_ptr<PlayerSubtitles> playerSubtitles_;
    bool mFullScreen_ = false;
    bool Authenticated_ = false;
    bool mSuccess_ = false;
    bool mReady_ = false;
    bool mStop_ = false;
    std::optional<platform::UrlRequest> FailedRequest_;
    std::shared_ptr<platform::Timer> settingsSave_;  // the coming write of the settings file
    std::string mwurl_;
    std::optional<std::string> curOrient_;
    std::optional<std::string> eventSender_;
    std::shared_ptr<platform::SwipeGesture> left_, right_, up_, down_;
    std::shared_ptr<platform::RouteButton> mVolumeView_;
    std::string now_scalingMode_ = "0";
    std::optional<std::string> saved_playing_url_;
    std::string middleware_;
    std::optional<std::string> networkCallback_, networkType_;
    std::shared_ptr<AdBridge> zelvaroViewController_;
    // The screen's bounds when the ad being shown started; nothing without an ad.
    std::optional<platform::Rect> boundsBeforeAd_;

    std::vector<platform::NotificationCenter::Observation> observations_;
    std::vector<platform::NotificationCenter::Observation> playerObservations_;
    std::shared_ptr<platform::UrlConnection> gate_;
};

}  // namespace app
}  // namespace velquor
