#pragma once
// The application object: owner of the platform's services for one app process,
// its life cycle (launch, become active, resign active, background, foreground,
// terminate) told to the delegate and posted as notifications, the key window
// with its root controller, and the main run loop, bound to the thread that
// makes the application.
#include "platform/alert.hpp"
#include "platform/background_queue.hpp"
#include "platform/bundle.hpp"
#include "platform/calendar_store.hpp"
#include "platform/clip_player.hpp"
#include "platform/clock.hpp"
#include "platform/compose_sheet.hpp"
#include "platform/device.hpp"
#include "platform/files.hpp"
#include "platform/mail_composer.hpp"
#include "platform/movie_player.hpp"
#include "platform/notification_center.hpp"
#include "platform/run_loop.hpp"
#include "platform/social_sheet.hpp"
#include "platform/system_sounds.hpp"
#include "platform/text_composer.hpp"
#include "platform/url_loading.hpp"
#include "platform/user_defaults.hpp"
#include "platform/view_animation.hpp"
#include "platform/view_controller.hpp"
#include "platform/web_view.hpp"

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velquor {
namespace platform {

class Application;

class ApplicationDelegate {
public:
    virtual ~ApplicationDelegate() = default;
    virtual bool onLaunching(Application&) { return true; }
    virtual bool onLaunched(Application&) { return true; }
    virtual void onBecameActive(Application&) {}
    virtual void onResigningActive(Application&) {}
    virtual void onEnteredBackground(Application&) {}
    virtual void onEnteringForeground(Application&) {}
    virtual void onTerminating(Application&) {}
    // The interface orientations the window may take (a mask of 1 << orientation),
    // or nothing when the delegate leaves it to the window's controllers.
    virtual std::optional<unsigned> windowOrientations(Application&, Window&) { return std::nullopt; }
};

enum class ApplicationState { notRunning, inactive, active, background, terminated };

struct ApplicationConfig {
    std::filesystem::path bundleDir;  // empty: an empty bundle
    std::filesystem::path home;       // empty: $HOME
    std::shared_ptr<Clock> clock;     // null: the system clock
    DeviceFacts device;
    std::string caFile;  // trusted certificates for URL loading; empty: SSL_CERT_FILE or the system's
    std::function<std::unique_ptr<MoviePlayer>(Application&)> moviePlayerMaker;  // null: scripted
    std::function<std::shared_ptr<WebView>(Application&)> webViewMaker;        // null: headless
    std::function<std::shared_ptr<ClipPlayer>(Application&)> clipPlayerMaker;  // null: scripted
    std::function<double(const std::string&)> mediaDurationProbe;            // null: probeMediaDuration
    // How long a real clip player waits for a file to become playable (seconds);
    // clipPlayerMaker passes it on (GstPlayerOptions::prerollLimitSeconds).
    double clipPrerollLimitSeconds = 5;
    // What the headless user does with each mail composer that is shown.
    MailUserAction mailUserAction = MailUserAction::send;
    // What the headless user answers when asked for access to the calendars.
    bool calendarAccessGranted = true;
};

class Application {
public:
    using ControllerMaker = std::function<std::shared_ptr<ViewController>(Application&)>;

    // Throws BundleError when the bundle folder has no readable "Info.json".
    explicit Application(ApplicationConfig config);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // Services.
    Clock& clock() { return *clock_; }
    std::shared_ptr<Clock> clockPtr() const { return clock_; }
    RunLoop& mainLoop() { return *mainLoop_; }
    std::shared_ptr<RunLoop> mainLoopPtr() const { return mainLoop_; }
    bool isMainThread() const { return mainLoop_->isCurrent(); }
    NotificationCenter& notifications() { return *notifications_; }
    const Folders& folders() const { return folders_; }
    const Bundle& bundle() const { return bundle_; }
    UserDefaults& defaults() { return *defaults_; }
    Device& device() { return *device_; }
    UrlLoader& urlLoader() { return *urlLoader_; }
    HeadlessAlerts& alerts() { return alerts_; }
    std::shared_ptr<WebView> makeWebView();
    std::unique_ptr<MoviePlayer> makeMoviePlayer();
    // A player of local media files (an ad's video), on the main loop.
    std::shared_ptr<ClipPlayer> makeClipPlayer();
    // A media file's duration in seconds (0 when unreadable); blocks meanwhile.
    double mediaDuration(const std::string& path);
    double clipPrerollLimitSeconds() const { return clipPrerollLimitSeconds_; }
    void setClipPrerollLimitSeconds(double seconds) { clipPrerollLimitSeconds_ = seconds; }
    void setClipPlayerMaker(std::function<std::shared_ptr<ClipPlayer>(Application&)> maker) {
        clipPlayerMaker_ = std::move(maker);
    }
    void setMediaDurationProbe(std::function<double(const std::string&)> probe) {
        mediaDurationProbe_ = std::move(probe);
    }
    // The views' animations, on the main loop's clock.
    Animator& animator() { return *animator_; }
    // Whether mail can be sent (headless: the outbox under the home folder can be
    // written), and a new composer whose sent messages go there.
    bool canSendMail() const;
    std::shared_ptr<MailComposer> makeMailComposer();
    void setMailUserAction(MailUserAction action) { mailUserAction_ = action; }
    // Whether the device sends text messages (its facts), and a new composer
    // whose sent texts go to "Texts" in the outbox.
    bool canSendText() const;
    std::shared_ptr<TextComposer> makeTextComposer();
    // A window that draws the composers for a person to fill in and answer
    // (compose_sheet.hpp); null: the headless user's action (setMailUserAction).
    void setSheetPresenter(std::function<void(ComposeSheet)> presenter);
    // A new calendar store on the calendars in "Calendars" under home; the
    // headless user answers its access request as set here.
    std::shared_ptr<CalendarStore> makeCalendarStore();
    void setCalendarAccessGranted(bool granted) { calendarAccessGranted_ = granted; }
    // System sounds (headless: recorded) and the photo album ("Pictures" under home).
    SystemSounds& sounds() { return sounds_; }
    const HeadlessSystemSounds& headlessSounds() const { return sounds_; }
    PhotoAlbum& photoAlbum() { return photoAlbum_; }
    // The social compose sheets (headless: the services set up are the
    // device's flags; tests script the user and read what was posted).
    SocialSheets& socialSheets() { return *socialSheets_; }
    HeadlessSocialSheets& headlessSocialSheets() { return *socialSheets_; }
    // The user agent of web views: the "UserAgent" default, else the platform's own.
    std::string webUserAgent() const;

    // The delegate and the maker of the root controller (the app's first screen).
    void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) { delegate_ = std::move(delegate); }
    ApplicationDelegate* delegate() const { return delegate_.get(); }
    std::shared_ptr<ApplicationDelegate> delegatePtr() const { return delegate_; }
    // What the delegate answers for the key window, else every orientation.
    unsigned windowOrientations();
    void setRootControllerMaker(ControllerMaker maker) { rootMaker_ = std::move(maker); }

    // Life cycle, on the main thread. launch() tells the delegate, then makes the
    // root controller and puts it into the key window; answers the delegate's answer.
    bool launch();
    void becomeActive();
    void resignActive();
    void enterBackground();
    void enterForeground();
    void terminate();
    ApplicationState state() const { return state_; }

    Window& window() { return *window_; }
    bool statusBarConcealed() const { return statusBarConcealed_; }
    void setStatusBarConcealed(bool hidden) { statusBarConcealed_ = hidden; }
    // Whether an app of the system opens the address: "http" and "https" ones,
    // and those whose scheme an installed app registered (tests register them).
    bool canOpenExternally(const std::string& url) const;
    void registerInstalledScheme(const std::string& scheme);
    // Hands an address to the system; the headless one keeps it. Answers whether
    // it was handed over: an absolute address that an app opens.
    bool openExternally(const std::string& url);
    const std::vector<std::string>& openedExternally() const { return opened_; }

    // Runs the app as a process does: launch, become active, then the main loop
    // until termination is asked for (SIGINT, SIGTERM or requestTermination()),
    // when it resigns active, enters the background and terminates. Returns 0.
    int run();
    // Safe from any thread and from a signal-waiting thread.
    void requestTermination();

private:
    std::shared_ptr<Clock> clock_;
    std::shared_ptr<RunLoop> mainLoop_;
    std::unique_ptr<NotificationCenter> notifications_;
    Folders folders_;
    Bundle bundle_;
    std::unique_ptr<UserDefaults> defaults_;
    std::unique_ptr<Device> device_;
    std::unique_ptr<UrlLoader> urlLoader_;
    HeadlessAlerts alerts_;
    HeadlessSystemSounds sounds_;
    PhotoAlbum photoAlbum_{folders_.home() / "Pictures"};
    std::unique_ptr<HeadlessSocialSheets> socialSheets_;
    std::function<std::unique_ptr<MoviePlayer>(Application&)> moviePlayerMaker_;
    std::function<std::shared_ptr<WebView>(Application&)> webViewMaker_;
    std::function<std::shared_ptr<ClipPlayer>(Application&)> clipPlayerMaker_;
    std::function<double(const std::string&)> mediaDurationProbe_;
    double clipPrerollLimitSeconds_;
    std::unique_ptr<Animator> animator_;
    MailUserAction mailUserAction_;
    std::function<void(ComposeSheet)> sheetPresenter_;
    std::shared_ptr<ApplicationDelegate> delegate_;
    ControllerMaker rootMaker_;
    ApplicationState state_ = ApplicationState::notRunning;
    bool statusBarConcealed_ = false;
    std::vector<std::string> opened_;
    std::set<std::string> installedSchemes_{"http", "https"};
    std::atomic<bool> terminationRequested_{false};
    std::unique_ptr<Window> window_;
    bool calendarAccessGranted_;
    // Blocking platform work (the calendar access question); made at first use,
    // shut down first when the application goes.
    std::shared_ptr<BackgroundQueue> background_;
};

}  // namespace platform
}  // namespace velquor
