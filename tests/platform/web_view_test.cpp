// The headless web view: real page loads, the navigation decisions, load
// errors, and recorded scripts.
#include "platform/application.hpp"
#include "platform/web_view.hpp"
#include "support/files.hpp"
#include "support/nginx_process.hpp"
#include "support/standin_server.hpp"
#include "support/text.hpp"

#include <gtest/gtest.h>

using namespace velquor::platform;

namespace {

// Records each navigation URL offered, in order, counts finished loads and collects failure codes.
// allow decides each navigation and permits everything until a test replaces it. Tests reset the
// record with delegate = Delegate{}, which assigns over the same object, so the pointer registered
// in SetUp stays valid.
struct Delegate : WebViewDelegate {
    std::vector<std::string> asked;
    std::function<bool(const std::string&)> allow = [](const std::string&) { return true; };
    int finished = 0;
    std::vector<int> failed;
    // The URL is recorded before allow is consulted, so refused navigations appear in asked too.
    bool allowNavigation(WebView&, const UrlRequest& r, NavigationKind) override {
        asked.push_back(r.url);
        return allow(r.url);
    }
    void loadFinished(WebView&) override { ++finished; }
    void loadFailed(WebView&, const UrlError& e) override { failed.push_back(e.code); }
};

struct WebViewTest : vqtest::StandInTest {
    vqtest::TempHome home;
    Application app{ApplicationConfig{}};
    // The cast exposes HeadlessWebView's members such as pageContent and evaluatedScripts. If
    // makeWebView returned another type, the pointer would be null.
    std::shared_ptr<HeadlessWebView> web = std::dynamic_pointer_cast<HeadlessWebView>(app.makeWebView());
    Delegate delegate;
    void SetUp() override { web->setDelegate(&delegate); }
    // Runs the main loop for up to ten seconds until the view is idle and at least one outcome has
    // been reported, and returns false on time-out. The counts are cumulative, so tests reset the
    // delegate before a load whose outcome they check; otherwise an earlier finish would satisfy
    // the wait at once.
    bool settle() {
        return app.mainLoop().runUntil(
            [&] { return !web->loadInProgress() && (delegate.finished + delegate.failed.size()) > 0; },
            std::chrono::seconds(10));
    }
};

TEST_F(WebViewTest, LoadsThePageWithTheUserAgentDefault) {
    app.defaults().registerFallbacks({{"UserAgent", "vqplayer/ios"}});
    web->load(server->httpUrl("/middleware?operator=1"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(web->pageStatus(), 200);
    EXPECT_NE(web->pageContent().find("middleware stand-in"), std::string::npos);
    EXPECT_EQ(server->requests().back()["user_agent"], "vqplayer/ios");
    // The top-level load itself goes through allowNavigation, so the requested URL is its only
    // entry.
    EXPECT_EQ(delegate.asked, (std::vector<std::string>{server->httpUrl("/middleware?operator=1")}));
}

TEST_F(WebViewTest, RedirectsPassTheDelegateAndARefusedOneInterruptsTheLoad) {
    std::string target = server->httpUrl("/echo?type=text/html&body=there");
    web->load(server->httpUrl("/redirect?to=" + vqtest::escapeQuery(target)));
    ASSERT_TRUE(settle());
    // Two decisions are recorded: the redirect URL, then its target.
    EXPECT_EQ(delegate.asked.size(), 2u);
    EXPECT_EQ(delegate.asked.back(), target);
    EXPECT_EQ(web->pageContent(), "there");

    delegate = Delegate{};
    // Only the redirect target is refused: the first hop passes, and the refusal ends the load
    // with one frameLoadInterrupted failure.
    delegate.allow = [&](const std::string& url) { return url != target; };
    web->load(server->httpUrl("/redirect?to=" + vqtest::escapeQuery(target)));
    ASSERT_TRUE(settle());
    EXPECT_EQ(delegate.failed, std::vector<int>{web_error::frameLoadInterrupted});
}

TEST_F(WebViewTest, FailedLoadsReportTheirCodes) {
    // A server is started and destroyed at once, so its port is expected to have no listener.
    int freePort;
    {
        vqtest::StandInServer gone;
        freePort = gone.httpPort();
    }
    struct Case {
        std::string url;
        int code;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(freePort) + "/middleware", url_error::cannotConnectToHost},
        {server->httpUrl("/echo?type=application/octet-stream&body=x"), web_error::frameLoadInterrupted},
        {"mailto:someone@example.com", url_error::unsupportedUrl},
    };
    // Each case resets the delegate, so failed holds exactly that URL's code. The octet-stream
    // reply is interrupted rather than shown, and the non-HTTP scheme is unsupported.
    for (const auto& c : cases) {
        delegate = Delegate{};
        web->load(c.url);
        ASSERT_TRUE(settle()) << c.url;
        EXPECT_EQ(delegate.failed, std::vector<int>{c.code}) << c.url;
    }
    // An error status still shows its page.
    delegate = Delegate{};
    web->load(server->httpUrl("/echo?status=500&type=text/html&body=oops"));
    ASSERT_TRUE(settle());
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(web->pageStatus(), 500);
}

TEST_F(WebViewTest, PageNavigationsAreDecidedAndScriptsRecorded) {
    delegate.allow = [](const std::string& url) { return url.rfind("objc:", 0) != 0; };
    web->navigate("objc:*get:*device");
    // The refused navigation never starts a load, and after pending events run no finish or
    // failure has been reported either.
    EXPECT_FALSE(web->loadInProgress());
    EXPECT_EQ(delegate.asked, (std::vector<std::string>{"objc:*get:*device"}));
    app.mainLoop().runPending();
    EXPECT_EQ(delegate.finished + delegate.failed.size(), 0u);

    // Without a responder the result is empty, yet the script is still recorded in
    // evaluatedScripts.
    EXPECT_EQ(web->evaluateScript("ios_result=\"1\";"), "");
    web->setScriptResponder([](const std::string& s) { return s == "navigator.userAgent" ? "ua" : ""; });
    EXPECT_EQ(web->evaluateScript("navigator.userAgent"), "ua");
    EXPECT_EQ(web->evaluatedScripts(),
              (std::vector<std::string>{"ios_result=\"1\";", "navigator.userAgent"}));

    // The completion form answers on a later turn, and not after the view went.
    std::vector<std::string> answers;
    web->evaluateScript("navigator.userAgent", [&](const std::optional<std::string>& r) { answers.push_back(*r); });
    EXPECT_TRUE(answers.empty());
    app.mainLoop().runPending();
    EXPECT_EQ(answers, std::vector<std::string>{"ua"});
    web->evaluateScript("navigator.userAgent", [&](const std::optional<std::string>& r) { answers.push_back(*r); });
    // The test's pointer is released before the queued turn runs, and the second callback never
    // fires, so answers keeps one entry.
    web.reset();
    app.mainLoop().runPending();
    EXPECT_EQ(answers.size(), 1u);
}

}  // namespace

TEST_F(WebViewTest, TheEmptyPageLoadsWithoutAFetchUnlessALaterLoadReplacesIt) {
    const auto requests = server->requests().size();
    web->load("about:blank");
    ASSERT_TRUE(settle());
    EXPECT_EQ(web->pageUrl(), "about:blank");
    EXPECT_EQ(web->pageContent(), "");
    // The server saw no new request for about:blank.
    EXPECT_EQ(server->requests().size(), requests);

    web->load("about:blank");
    web->load(server->httpUrl("/middleware"));  // replaces the empty page before it shows
    // finished is cumulative: 2 means the first empty page plus the middleware load. The replaced
    // about:blank adds none, which the extra runPending then confirms.
    ASSERT_TRUE(app.mainLoop().runUntil([&] { return delegate.finished == 2; }, std::chrono::seconds(10)));
    app.mainLoop().runPending();
    EXPECT_EQ(delegate.finished, 2);
    EXPECT_EQ(web->pageUrl(), server->httpUrl("/middleware"));
}
