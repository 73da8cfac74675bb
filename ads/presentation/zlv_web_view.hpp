#pragma once
// ZLVWebView: the ad's in-app browser (child 38 of the ad). A bar across the top
// holds the back, forward, stop/reload and close buttons and a spinner; the page
// lies below it. Web pages ("http", "https" and the page's own "about", "data",
// "blob" addresses) load in place; every other address goes by the open rule
// (zlv_open_rule.hpp) and never loads here. The bar's buttons hand their actions
// to the ad, which calls browserBack() and the others. The page shows once
// loaded, at the latest on the first tick 4 whole seconds after show().
// Main thread: views, the web view's delegate calls, ticks forwarded by the ad.
#include "ads/presentation/zlv_browser_control_button.hpp"
#include "ads/presentation/zlv_element_controls.hpp"
#include "platform/web_view.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace velquor {
namespace platform {
class ActivityIndicator;
class ImageView;
}  // namespace platform
namespace ads {

class ZLVWebView : public ZLVAdElement, public ZLVBrowserControl, public platform::WebViewDelegate {
public:
    // Slots of the bar's buttons and images.
    enum Slot : std::int64_t { kBack = 11, kStop = 12, kReload = 13, kForward = 14, kClose = 15 };
    static constexpr std::int64_t kBarImage = 16, kGlowImage = 18;

    ZLVWebView(const nlohmann::json& dict, const std::shared_ptr<ZLVAd>& ad);
    ~ZLVWebView() override;
    const char* className() const override { return "ZLVWebView"; }

    // The scale of a container: 1.5 when it is 768 or 1024 high, else width /
    // 480, at most 2.
    static double scaleForContainer(platform::Size container);

    // Builds new views in the container and loads `url`; the page of an earlier
    // showing is stopped and let go first.
    bool show(platform::View* container) override;
    void layout(platform::View* container) override;
    // Each tick: the 4 s rule, back and forward dimmed, the window's bounds.
    void update(platform::View* container) override;
    void showWebView();
    void browserStop() override;
    void browserReload() override;
    void browserBack() override;
    void browserForward() override;
    void browserWillClose() override;
    void close() {}
    void reset() override;

    const std::string& url() const { return url_; }
    void setUrl(const std::string& url) override { url_ = url; }
    std::int64_t createdAt() const { return createdAt_; }

    // The web view's delegate.
    bool allowNavigation(platform::WebView&, const platform::UrlRequest&, platform::NavigationKind) override;
    void loadFinished(platform::WebView&) override;
    void loadFailed(platform::WebView&, const platform::UrlError&) override;

    // The views while shown (null before show() and after reset()).
    std::shared_ptr<platform::WebView> page() const { return webView_; }
    std::shared_ptr<platform::View> backdrop() const { return background_; }
    std::shared_ptr<platform::View> bar() const { return browserBar_; }
    std::shared_ptr<platform::ActivityIndicator> spinner() const { return spinner_; }
    std::shared_ptr<ZLVBrowserControlButton> barButton(std::int64_t slot) const;

private:
    // Whether the web view may load the address; others go by the open rule.
    bool decide(const std::string& url);
    void placeViews(platform::Size container);
    void showSpinner(bool spinning);
    void setStopShown(bool stopShown);
    void dropPage();
    void log(int level, const std::string& text) const;
    std::int64_t nowSeconds() const;

    std::shared_ptr<platform::WebView> webView_;
    std::shared_ptr<platform::View> background_;
    std::shared_ptr<platform::View> browserBar_;
    std::shared_ptr<platform::ImageView> barBackgroundImage_;
    std::shared_ptr<platform::ActivityIndicator> spinner_;
    std::int64_t createdAt_ = 0;
    std::string url_;
};

}  // namespace ads
}  // namespace velquor
