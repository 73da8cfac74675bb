/*
 * Builds the application's services in dependency order and hands out web views, players,
 * composers and calendar stores, using a maker from the config when one was given. The lifecycle
 * methods move state_ between notRunning, inactive, active, background and terminated, telling the
 * delegate and posting a notification at each step. run() routes SIGINT and SIGTERM to one waiter
 * thread that calls requestTermination. requestTermination walks the lifecycle down on the main
 * loop and then stops the loop, which lets run() return.
 */
#include "platform/application.hpp"

#include "platform/log.hpp"
#include "platform/url.hpp"

#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <csignal>
#include <ctime>
#include <thread>

namespace velquor {
namespace platform {

namespace {

// A termination signal that reached a thread which does not block it is
// noted and sent on to the signal waiter, which blocks it and takes it there.
volatile std::sig_atomic_t noted = 0;
// Only read by noteSignal once waiterKnown is set, which run() does after storing the handle.
pthread_t waiterThread;
volatile std::sig_atomic_t waiterKnown = 0;

// Runs in signal context. It only stores the number and forwards the signal to the waiter, which
// blocks the set and takes it with sigwaitinfo.
extern "C" void noteSignal(int sig) {
    noted = sig;
    if (waiterKnown) pthread_kill(waiterThread, sig);
}

}  // namespace

// clock_ is used to create mainLoop_, so this relies on clock_ being declared first: members are
// initialized in declaration order, not in the order of this list.
Application::Application(ApplicationConfig config)
    : clock_(config.clock ? config.clock : std::make_shared<SystemClock>()),
      mainLoop_(RunLoop::create(clock_)),
      notifications_(std::make_unique<NotificationCenter>(mainLoop_)),
      folders_(config.home),
      moviePlayerMaker_(std::move(config.moviePlayerMaker)),
      webViewMaker_(std::move(config.webViewMaker)),
      clipPlayerMaker_(std::move(config.clipPlayerMaker)),
      mediaDurationProbe_(std::move(config.mediaDurationProbe)),
      clipPrerollLimitSeconds_(config.clipPrerollLimitSeconds),
      animator_(std::make_unique<Animator>(mainLoop_)),
      mailUserAction_(config.mailUserAction),
      calendarAccessGranted_(config.calendarAccessGranted) {
    // The main loop belongs to the thread that constructs the Application.
    mainLoop_->bindToCurrentThread();
    if (!config.bundleDir.empty()) bundle_ = Bundle::load(config.bundleDir);
    // A failure is only logged; construction goes on with the same paths.
    if (!folders_.ensure()) log("Could not create the folders under %s", folders_.home().c_str());
    // The file name comes from the bundle identifier, so the bundle is loaded first.
    defaults_ = std::make_unique<UserDefaults>(folders_.preferences() /
                                               (bundle_.identifier() + ".defaults.json"));
    device_ = std::make_unique<Device>(config.device, folders_.preferences());
    socialSheets_ = std::make_unique<HeadlessSocialSheets>(*device_);
    UrlLoaderOptions options;
    options.caFile = config.caFile;
    // Each part falls back on its own; with neither key present the agent is vqplayer/1.0.
    options.userAgent = bundle_.string("CFBundleName").value_or("vqplayer") + "/" +
                        bundle_.string("CFBundleShortVersionString").value_or("1.0");
    urlLoader_ = std::make_unique<UrlLoader>(options);
    window_ = std::make_unique<Window>(device_->screenBounds());
    window_->setDisplayLoop(mainLoop_);
    // Each rotation is relayed as a notification carrying the orientation as an int.
    window_->onRotated = [this](Orientation to) {
        notifications_->post(notifications::kOrientationChanged, this,
                             nlohmann::json{{"orientation", static_cast<int>(to)}});
    };
}

// background_ exists only if makeCalendarStore ran. Its queue is shut down first, then window_ and
// urlLoader_ are released ahead of the remaining members.
Application::~Application() {
    // Controllers go before the services they use.
    if (background_) background_->shutdown();
    window_.reset();
    urlLoader_.reset();
}

std::string Application::webUserAgent() const {
    auto agent = defaults_->string("UserAgent");
    return agent ? *agent : "Mozilla/5.0 (X11; Linux) VelquorWebView/1.0";
}

std::shared_ptr<WebView> Application::makeWebView() {
    if (webViewMaker_) return webViewMaker_(*this);
    WebContext context;
    context.loader = urlLoader_.get();
    context.loop = mainLoop_;
    // The default is looked up each time the callable is called, not when the view is made.
    context.userAgent = [this] { return webUserAgent(); };
    return std::make_shared<HeadlessWebView>(std::move(context));
}

std::unique_ptr<MoviePlayer> Application::makeMoviePlayer() {
    if (moviePlayerMaker_) return moviePlayerMaker_(*this);
    return std::make_unique<ScriptedMoviePlayer>(*notifications_);
}

std::shared_ptr<ClipPlayer> Application::makeClipPlayer() {
    if (clipPlayerMaker_) return clipPlayerMaker_(*this);
    return std::make_shared<ScriptedClipPlayer>(mainLoop_);
}

double Application::mediaDuration(const std::string& path) {
    if (mediaDurationProbe_) return mediaDurationProbe_(path);
    return probeMediaDuration(path);
}

bool Application::canSendMail() const {
    return HeadlessMailComposer::canSend(folders_.outbox());
}

bool Application::canSendText() const { return device_->canSendText(); }

std::shared_ptr<TextComposer> Application::makeTextComposer() {
    // With a sheet presenter installed the composer gets MailUserAction::none instead of the
    // configured mailUserAction_.
    auto composer = std::make_shared<HeadlessTextComposer>(folders_.outbox() / "Texts", clock_,
                                                           sheetPresenter_ ? MailUserAction::none : mailUserAction_);
    if (sheetPresenter_) {
        // Held weakly so the callback stored inside the composer does not keep the composer alive
        // through a cycle.
        std::weak_ptr<TextComposer> weak = composer;
        // The presenter is captured by copy, so a later setSheetPresenter does not reach this
        // composer.
        composer->onShown = [weak, presenter = sheetPresenter_] {
            if (auto c = weak.lock()) presenter(textSheet(c));
        };
    }
    return composer;
}

std::shared_ptr<CalendarStore> Application::makeCalendarStore() {
    // One queue with a single worker, made on the first call and shared by every later store.
    if (!background_) background_ = std::make_shared<BackgroundQueue>(1);
    // Captured by value: each store answers the grant as it stood in the Application when the
    // store was made.
    const bool granted = calendarAccessGranted_;
    return std::make_shared<IcalCalendarStore>(folders_.home() / "Calendars", clock_, background_, mainLoop_,
                                               [granted] { return granted; });
}

void Application::setSheetPresenter(std::function<void(ComposeSheet)> presenter) {
    sheetPresenter_ = std::move(presenter);
    // Clearing the presenter also clears the social sheets' hook. Composers made earlier keep the
    // presenter they captured.
    if (!sheetPresenter_) return socialSheets_->setOnSheetShown(nullptr);
    socialSheets_->setOnSheetShown(
        [presenter = sheetPresenter_](const std::shared_ptr<SocialSheet>& sheet) { presenter(socialSheet(sheet)); });
}

std::shared_ptr<MailComposer> Application::makeMailComposer() {
    std::string sender;
    // Keeps letters, digits, '.', '-' and '_', lowercased. For example, "My Player!" gives
    // myplayer@localhost.
    for (char c : bundle_.string("CFBundleName").value_or("vqplayer"))
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_')
            sender += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (sender.empty()) sender = "vqplayer";
    auto composer = std::make_shared<HeadlessMailComposer>(folders_.outbox(), clock_, sender + "@localhost",
                                                           sheetPresenter_ ? MailUserAction::none : mailUserAction_);
    if (sheetPresenter_) {
        std::weak_ptr<MailComposer> weak = composer;
        composer->onShown = [weak, presenter = sheetPresenter_] {
            if (auto c = weak.lock()) presenter(mailSheet(c));
        };
    }
    return composer;
}

bool Application::launch() {
    // Only the first call does any work; later calls answer true.
    if (state_ != ApplicationState::notRunning) return true;
    state_ = ApplicationState::inactive;
    bool ok = true;
    if (delegate_) ok = delegate_->onLaunching(*this);
    // onLaunched runs even when onLaunching answered false; the result is false if either one did.
    if (delegate_) ok = delegate_->onLaunched(*this) && ok;
    // The root controller is set whatever the delegate answered.
    if (rootMaker_) window_->setRootController(rootMaker_(*this));
    return ok;
}

void Application::becomeActive() {
    // Coming from background passes through enterForeground first, so the delegate hears
    // entering-foreground before became-active.
    if (state_ == ApplicationState::active || state_ == ApplicationState::terminated) return;
    if (state_ == ApplicationState::background) enterForeground();
    state_ = ApplicationState::active;
    if (delegate_) delegate_->onBecameActive(*this);
    notifications_->post(notifications::kBecameActive, this);
}

void Application::resignActive() {
    if (state_ != ApplicationState::active) return;
    if (delegate_) delegate_->onResigningActive(*this);
    notifications_->post(notifications::kResigningActive, this);
    state_ = ApplicationState::inactive;
}

void Application::enterBackground() {
    // From active this first resigns, so resigning is told before background. Defaults are saved
    // on each entry into background.
    if (state_ == ApplicationState::background || state_ == ApplicationState::terminated) return;
    resignActive();
    state_ = ApplicationState::background;
    if (delegate_) delegate_->onEnteredBackground(*this);
    notifications_->post(notifications::kEnteredBackground, this);
    defaults_->save();
}

void Application::enterForeground() {
    if (state_ != ApplicationState::background) return;
    state_ = ApplicationState::inactive;
    if (delegate_) delegate_->onEnteringForeground(*this);
    notifications_->post(notifications::kEnteringForeground, this);
}

void Application::terminate() {
    if (state_ == ApplicationState::terminated) return;
    if (delegate_) delegate_->onTerminating(*this);
    notifications_->post(notifications::kTerminating, this);
    defaults_->save();
    state_ = ApplicationState::terminated;
}

bool Application::canOpenExternally(const std::string& url) const {
    auto parsed = Url::parse(url);
    // Schemes are stored lowercased, so the match ignores case; a URL that does not parse answers
    // false.
    return parsed && installedSchemes_.count(parsed->lowerScheme()) > 0;
}

void Application::registerInstalledScheme(const std::string& scheme) {
    auto lower = scheme;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    installedSchemes_.insert(lower);
}

bool Application::openExternally(const std::string& url) {
    if (!canOpenExternally(url)) {
        log("[open] no app opens %s", url.c_str());
        return false;
    }
    // Opening only records the URL and logs it.
    opened_.push_back(url);
    log("[open] %s", url.c_str());
    return true;
}

void Application::requestTermination() {
    // exchange lets only the first request post the shutdown, even when the signal waiter and
    // another thread race.
    if (terminationRequested_.exchange(true)) return;
    // Runs on the main loop. Each step skips states it does not apply to, so this works from any
    // state. The loop is stopped last, which lets run() return.
    mainLoop_->post([this] {
        resignActive();
        enterBackground();
        terminate();
        mainLoop_->stop();
    });
}

int Application::run() {
    // The termination signals are taken by a thread of their own; every thread
    // made from here on inherits the blocked mask. Threads that libraries made
    // before (GTK's and the engine's, at load time) may still take one: a handler
    // notes it for the waiter instead of the default action ending the process.
    sigset_t signals, previous;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    // Blocked before the waiter thread is created, so the waiter inherits the mask that
    // sigwaitinfo needs.
    pthread_sigmask(SIG_BLOCK, &signals, &previous);
    struct sigaction noting {}, oldInt{}, oldTerm{};
    noting.sa_handler = &noteSignal;
    sigemptyset(&noting.sa_mask);
    // The old actions are kept and restored after the loop ends.
    sigaction(SIGINT, &noting, &oldInt);
    sigaction(SIGTERM, &noting, &oldTerm);
    std::atomic<bool> done{false};
    // The waiter sleeps until a signal comes: nothing wakes it in between. At
    // the end it is sent a signal of the set to see `done`.
    std::thread waiter([&] {
        while (!done) {
            int sig = sigwaitinfo(&signals, nullptr);
            if (done) break;
            // When sigwaitinfo fails and returns -1, a number noted by the handler is used
            // instead.
            if (sig <= 0 && noted != 0) sig = noted;
            noted = 0;
            if (sig == SIGINT || sig == SIGTERM) {
                log("Signal %d: terminating", sig);
                requestTermination();
            }
        }
    });
    waiterThread = waiter.native_handle();
    waiterKnown = 1;

    launch();
    becomeActive();
    // If a delegate terminated the app during launch, the loop is never run.
    if (state_ != ApplicationState::terminated) mainLoop_->run();

    // The stop order matters. Forwarding stops first, then done is set, then the waiter is woken
    // with a signal it takes, sees done, and exits so join can return.
    waiterKnown = 0;
    done = true;
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return 0;
}

unsigned Application::windowOrientations() {
    if (delegate_) {
        // A delegate that answers no mask leaves the default of every orientation.
        if (auto mask = delegate_->windowOrientations(*this, *window_)) return *mask;
    }
    return orientation_mask::all;
}

}  // namespace platform
}  // namespace velquor
