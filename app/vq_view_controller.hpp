#pragma once
// The app's one screen: it hosts the operator's middleware page in a web view
// and serves the page's bridge ("objc" navigations), plays the page's streams,
// starts the streaming proxy on every activation and resumes playback, and
// passes HTTPS navigations to the middleware host through its trust gate.
#include "app/ad_bridge.hpp"
#include "app/bridge_message.hpp"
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

    // The bridge. get() answers nothing when the key lacks a value it reads.
    std::optional<std::string> get(const std::string& key, const std::vector<std::string>& values);
    void set(const std::string& key, const std::vector<std::string>& values);
    // The stored text of a user default, or "".
    std::string getSetting(const std::string& key);
    void setSetting(const std::string& key, const std::string& value);
    // Calls the page's event function with the type, the name and the value (a
    // number, written unquoted).
    void sendEvent(const std::string& type, const std::string& name, const std::string& value);
    void sendCallback(const std::optional<std::string>& function,
                      const std::vector<std::string>& arguments) override;
    void swipeLeft();
    void swipeRight();
    void swipeUp();
    void swipeDown();
    // Evaluates a script in the page.
    void evaluate(const std::string& script);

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
    std::shared_ptr<platform::WebView> mWebView;
    std::shared_ptr<platform::ActivityIndicator> mInd;
    std::unique_ptr<platform::MoviePlayer> moviePlayer;
    // The current player's subtitles (made with the player, dropped before it).
    std::unique_ptr<PlayerSubtitles> playerSubtitles;
    bool mFullScreen = false;
    bool Authenticated = false;
    bool mSuccess = false;
    bool mReady = false;
    bool mStop = false;
    std::optional<platform::UrlRequest> FailedRequest;
    std::string mwurl;
    std::optional<std::string> curOrient;
    std::optional<std::string> eventSender;
    std::shared_ptr<platform::SwipeGesture> left, right, up, down;
    std::shared_ptr<platform::RouteButton> mVolumeView;
    std::string now_scalingMode = "0";
    std::optional<std::string> saved_playing_url;
    std::string middleware;
    std::optional<std::string> networkCallback, networkType;
    std::shared_ptr<AdBridge> zelvaroViewController;

    // Time-out of the page's fetches, in seconds.
    double pageFetchTimeout = 10.0;

protected:
    std::shared_ptr<platform::View> makeView() override;
    void onViewLoaded() override { viewDidLoad(); }
    void onViewAppeared() override { viewDidAppear(); }

private:
    void handleBridge(const std::string& address);
    void dispatch(const BridgeMessage& message);
    void fetchForPage(const std::string& key, const std::string& address);
    void startTrustGate(const platform::UrlRequest& request);
    bool isMiddlewareHost(const std::string& host) const;
    void placeVolumeView();

    platform::Application& app_;
    ProxyControl& proxy_;
    AdBridgeMaker makeAdBridge_;
    std::vector<platform::NotificationCenter::Observation> observations_;
    std::vector<platform::NotificationCenter::Observation> playerObservations_;
    std::shared_ptr<platform::UrlConnection> gate_;
};

}  // namespace app
}  // namespace velquor
