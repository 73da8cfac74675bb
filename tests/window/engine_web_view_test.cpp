// The web view on the browser engine, without the app: navigation decisions,
// scripts, load errors, the blocking evaluation's limit and pictures.
#include "platform/gtk_app_window.hpp"
#include "platform/gtk_web_view.hpp"

#include "window_harness.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

using namespace velquor::platform;
using namespace std::chrono_literals;

namespace {

struct Recorder : WebViewDelegate {
    std::vector<std::string> decided;  // "kind url"
    std::vector<int> failures;
    int started = 0;
    int finished = 0;
    bool refuseBridge = true;
    bool trust = false;
    std::vector<std::string> askedToTrust;
    bool allowNavigation(WebView&, const UrlRequest& r, NavigationKind kind) override {
        static const char* names[] = {"page", "app", "redirect", "history", "reload"};
        decided.push_back(std::string(names[int(kind)]) + " " + r.url);
        return !(refuseBridge && r.url.rfind("objc:", 0) == 0);
    }
    void loadStarted(WebView&) override { ++started; }
    void loadFinished(WebView&) override { ++finished; }
    void loadFailed(WebView&, const UrlError& e) override { failures.push_back(e.code); }
    bool trustCertificate(WebView&, const std::string& host) override {
        askedToTrust.push_back(host);
        return trust;
    }
};

struct EngineWebView : ::testing::Test {
    static vqtest::PageServer* server;
    static void SetUpTestSuite() { server = new vqtest::PageServer(vqtest::pagesDir(), "silent.html"); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    std::shared_ptr<RunLoop> loop = RunLoop::create(std::make_shared<SystemClock>());
    std::shared_ptr<GtkWebEngine> engine;
    std::shared_ptr<GtkWebView> web;
    Recorder delegate;
    std::string agent = "engine-test/1";

    void SetUp() override {
        loop->bindToCurrentThread();
        std::string why;
        ASSERT_TRUE(startGtk(*loop, &why)) << why;
        engine = std::make_shared<GtkWebEngine>();
        web = std::make_shared<GtkWebView>(engine, loop, [this] { return agent; });
        web->setDelegate(&delegate);
    }
    bool runUntil(const std::function<bool()>& cond, std::chrono::milliseconds limit = 15s) {
        auto tick = loop->schedule(seconds(0.02), seconds(0.02), [](Timer&) {});
        bool met = loop->runUntil(cond, vqtest::patience(limit));
        tick->cancel();
        return met;
    }
    std::string url(const std::string& path) { return "http://" + server->host() + path; }
    bool loaded(int count) {
        return runUntil([&] { return delegate.finished >= count && !web->loadInProgress(); });
    }
};
vqtest::PageServer* EngineWebView::server = nullptr;

TEST_F(EngineWebView, EveryNavigationIsDecidedWithItsKind) {
    web->load(url("/silent.html"));
    ASSERT_TRUE(loaded(1));
    EXPECT_EQ(web->evaluateScript("navigator.userAgent"), "engine-test/1");
    // The page's own navigation, a refused bridge address, then history and reload.
    web->evaluateScript("location.href = 'objc:*set:*ready'; 'ok'");
    ASSERT_TRUE(runUntil([&] { return delegate.decided.size() >= 2; }));
    web->evaluateScript("location.href = '/silent.html?again'; 'ok'");
    ASSERT_TRUE(loaded(2));
    EXPECT_EQ(web->pageUrl(), url("/silent.html?again"));
    ASSERT_TRUE(web->hasBack());
    web->historyBack();
    ASSERT_TRUE(loaded(3));
    web->reloadPage();
    ASSERT_TRUE(loaded(4));
    EXPECT_EQ(delegate.decided,
              (std::vector<std::string>{"app " + url("/silent.html"), "page objc:*set:*ready",
                                        "page " + url("/silent.html?again"), "history " + url("/silent.html"),
                                        "reload " + url("/silent.html")}));
    EXPECT_TRUE(delegate.failures.empty());
}

TEST_F(EngineWebView, RedirectsAreDecidedAndAStoppedLoadIsCancelled) {
    web->load(url("/redirect?to=/silent.html"));
    ASSERT_TRUE(loaded(1));
    EXPECT_EQ(delegate.decided, (std::vector<std::string>{"app " + url("/redirect?to=/silent.html"),
                                                          "redirect " + url("/silent.html")}));
    web->load(url("/slow?seconds=5"));
    ASSERT_TRUE(runUntil([&] { return delegate.started == 2; }));
    web->cancelLoad();
    ASSERT_TRUE(runUntil([&] { return !delegate.failures.empty(); }));
    EXPECT_EQ(delegate.failures, std::vector<int>{url_error::cancelled});
    // A load that replaces a pending one is no failure of the page.
    web->load(url("/slow?seconds=5"));
    ASSERT_TRUE(runUntil([&] { return delegate.started == 3; }));
    web->load(url("/silent.html?next"));
    ASSERT_TRUE(loaded(2));
    EXPECT_EQ(delegate.failures, std::vector<int>{url_error::cancelled});
}

// The engine drops the app's load on its own (seen when a load is asked right after a new view's first load
// failed, more than once in a row on a busy machine): the load is asked again, three times at most. Here the
// drop is the engine's stop, called past the web view.
TEST_F(EngineWebView, AnAppLoadTheEngineDropsIsAskedAgainAFewTimes) {
    const std::string slow = url("/slow?seconds=1");
    auto dropByTheEngine = [&] { webkit_web_view_stop_loading(WEBKIT_WEB_VIEW(web->widget())); };
    web->load(slow);
    ASSERT_TRUE(runUntil([&] { return delegate.started == 1; }));
    dropByTheEngine();
    ASSERT_TRUE(loaded(1));
    EXPECT_EQ(web->pageUrl(), slow);
    EXPECT_EQ(delegate.started, 2);
    EXPECT_TRUE(delegate.failures.empty());
    // Dropped again each time it was asked again: left as it is after the third.
    web->load(slow + "&again");
    ASSERT_TRUE(runUntil([&] { return delegate.started == 3; }));
    for (int asked = 4; asked <= 6; ++asked) {
        dropByTheEngine();
        ASSERT_TRUE(runUntil([&] { return delegate.started == asked; })) << asked;
    }
    dropByTheEngine();
    runUntil([] { return false; }, 1500ms);
    EXPECT_EQ(delegate.started, 6);
    EXPECT_FALSE(web->loadInProgress());
    EXPECT_NE(web->pageUrl(), slow + "&again");
    EXPECT_TRUE(delegate.failures.empty());
}

TEST_F(EngineWebView, ScriptsAnswerWithTheirResultAndHtmlResolvesAgainstItsBase) {
    web->loadHtml("<html><head><script src='bridge.js'></script></head><body>text</body></html>", url("/"));
    ASSERT_TRUE(loaded(1));
    EXPECT_EQ(web->evaluateScript("typeof bridge"), "function");
    EXPECT_EQ(web->evaluateScript("ios_result = \"1\";"), "1");
    std::vector<std::optional<std::string>> answers;
    web->evaluateScript("6 * 7", [&](const std::optional<std::string>& r) { answers.push_back(r); });
    web->evaluateScript("throw new Error('no')", [&](const std::optional<std::string>& r) { answers.push_back(r); });
    ASSERT_TRUE(runUntil([&] { return answers.size() == 2; }));
    EXPECT_EQ(answers[0], std::optional<std::string>("42"));
    EXPECT_EQ(answers[1], std::nullopt);
}

TEST_F(EngineWebView, LoadErrorsReachTheDelegateWithTheAppsCodes) {
    web->load("http://127.0.0.1:" + std::to_string(vqtest::closedPort()) + "/");
    ASSERT_TRUE(runUntil([&] { return delegate.failures.size() == 1; }));
    EXPECT_EQ(delegate.failures[0], url_error::cannotConnectToHost);
    // Content the engine cannot show: the frame load is interrupted.
    web->load(url("/run.bin"));
    ASSERT_TRUE(runUntil([&] { return delegate.failures.size() == 2; }));
    EXPECT_EQ(delegate.failures[1], web_error::frameLoadInterrupted);
    // A port the engine refuses to use: it shows an empty page in place of the
    // address, which is a failed load of the address.
    web->load("http://127.0.0.1:1/");
    ASSERT_TRUE(runUntil([&] { return delegate.failures.size() == 3; }));
    EXPECT_EQ(delegate.failures[2], url_error::cannotConnectToHost);
}

TEST_F(EngineWebView, ACertificateThatDoesNotVerifyLoadsOnlyWhenTheDelegateTrustsIt) {
    const auto& ca = vqtest::TestCa::shared();
    vqtest::StandInServer secure(ca.server());
    std::string page = secure.httpsUrl("/middleware");
    web->load(page);
    ASSERT_TRUE(runUntil([&] { return delegate.failures.size() == 1; }));
    EXPECT_EQ(delegate.failures[0], url_error::serverCertificateUntrusted);
    delegate.trust = true;
    web->load(page);
    ASSERT_TRUE(loaded(1));
    EXPECT_EQ(web->pageUrl(), page);
    EXPECT_EQ(delegate.askedToTrust, (std::vector<std::string>{"127.0.0.1", "127.0.0.1"}));
    EXPECT_EQ(web->evaluateScript("document.title"), "middleware");
}

TEST_F(EngineWebView, ABlockingEvaluationEndsAtItsLimitAndLateResultsAreDropped) {
    web->load(url("/silent.html"));
    ASSERT_TRUE(loaded(1));
    bool late = false;
    web->evaluateScript("1", [&](const std::optional<std::string>&) { late = true; });
    bool posted = false;
    loop->post([&] { posted = true; });
    auto start = std::chrono::steady_clock::now();
    // The page's script never ends; the app's wait does.
    EXPECT_EQ(web->evaluateScript("for (;;) {}", 300ms), "");
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, vqtest::patience(3s));
    // Nothing of the run loop ran while it waited.
    EXPECT_FALSE(posted);
    EXPECT_FALSE(late);
    web.reset();
    runUntil([&] { return posted; });
    loop->runUntil([] { return false; }, vqtest::patience(300ms));
    EXPECT_FALSE(late);
}

// While the first page of a view on screen is still on its way, something
// drawn over it (the activity wheel) redraws the window many times; no draw of
// the window may wait for the engine (its own wait is half a second).
TEST_F(EngineWebView, WhileTheFirstPageIsOnItsWayTheWindowDrawsWithoutWaitingForTheEngine) {
    AppWindow window(loop, AppWindowOptions{320, 200, false, "test"});
    window.setWebView(web);
    GtkWidget* wheel = gtk_drawing_area_new();
    window.addTopLayer(wheel, true);
    gtk_widget_add_tick_callback(wheel, +[](GtkWidget* w, GdkFrameClock*, gpointer) -> gboolean {
        gtk_widget_queue_draw(w);
        return G_SOURCE_CONTINUE;
    }, nullptr, nullptr);
    window.show();
    struct Draws {
        std::chrono::steady_clock::time_point began;
        std::chrono::steady_clock::duration longest{};
        int count = 0;
    } draws;
    GtkWidget* overlay = gtk_widget_get_parent(web->widget());
    ASSERT_TRUE(overlay);
    g_signal_connect(overlay, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) -> gboolean {
        static_cast<Draws*>(d)->began = std::chrono::steady_clock::now();
        return FALSE;
    }), &draws);
    g_signal_connect_after(overlay, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer d) -> gboolean {
        auto& self = *static_cast<Draws*>(d);
        self.longest = std::max(self.longest, std::chrono::steady_clock::now() - self.began);
        ++self.count;
        return FALSE;
    }), &draws);
    web->load(url("/slow?seconds=2"));  // the server holds the page back for two seconds
    ASSERT_TRUE(loaded(1));
    g_signal_handlers_disconnect_by_data(overlay, &draws);
    EXPECT_GE(draws.count, 5);
    EXPECT_LT(draws.longest, vqtest::patience(std::chrono::milliseconds(450)))
        << "a draw of the window waited for the engine";
}

TEST_F(EngineWebView, SnapshotShowsThePagesPixels) {
    web->loadHtml("<html><body style='margin:0;background:rgb(0,0,255)'></body></html>", "http://127.0.0.1/");
    AppWindow window(loop, AppWindowOptions{320, 200, false, "test"});
    window.setWebView(web);
    window.show();
    ASSERT_TRUE(loaded(1));
    std::optional<std::string> png;
    bool done = false;
    web->snapshot([&](const std::optional<std::string>& p) {
        png = p;
        done = true;
    });
    ASSERT_TRUE(runUntil([&] { return done; }));
    ASSERT_TRUE(png);
    auto picture = vqtest::Picture::fromPng(*png);
    ASSERT_TRUE(picture);
    auto px = picture->at(picture->width / 2, picture->height / 2);
    EXPECT_EQ(px, (std::array<int, 3>{0, 0, 255}));
}


// An ad's end card or browser is a web view of its own in the window; when it
// goes, its widget leaves the window, and so does its layer: the window
// restacks its layers for every later view and picture, and asked GTK to move
// the gone widget each time (a critical in the log at every later ad, browser
// and stream).
TEST_F(EngineWebView, AWebViewThatGoesLeavesTheWindowsLayersWithoutACritical) {
    AppWindow window(loop, AppWindowOptions{320, 200, false, "test"});
    window.setWebView(web);
    window.show();
    int criticals = 0;
    const guint handler = g_log_set_handler(
        "Gtk", GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        +[](const gchar*, GLogLevelFlags, const gchar* message, gpointer count) {
            ++*static_cast<int*>(count);
            ADD_FAILURE() << message;
        },
        &criticals);
    auto card = std::make_shared<GtkWebView>(engine, loop, [this] { return agent; });
    window.setWebView(card);
    card.reset();
    window.addTopLayer(gtk_drawing_area_new());
    auto browser = std::make_shared<GtkWebView>(engine, loop, [this] { return agent; });
    window.setWebView(browser);
    window.layout();
    g_log_remove_handler("Gtk", handler);
    EXPECT_EQ(criticals, 0);
}

}  // namespace
