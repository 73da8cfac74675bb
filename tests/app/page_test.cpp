// The middleware page over loopback: its load and user agent, load errors and
// the alert rule, the page's fetches (answered when they come), and the trust
// gate with the tests' CA.
#include "app_harness.hpp"

#include "app/script_text.hpp"
#include "support/files.hpp"
#include "support/standin_server.hpp"
#include "support/test_ca.hpp"
#include "support/text.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace velquor;

namespace {

// The exact alert text that both the load-error test and the refused-certificate test compare
// against.
const char* const kAlertMessage = "Couldn't load app. Please check network settings and restart application.";

struct Page : vqtest::StandInTest {
    static int closedPort;
    static void SetUpTestSuite() {
        const auto& ca = vqtest::TestCa::shared();
        startServer(ca.server());
        // `gone` is destroyed when SetUpTestSuite returns, so its port is left without a listener;
        // the tests expect "connection refused" there.
        vqtest::StandInServer gone;
        closedPort = gone.httpPort();
    }
    vqtest::AppHarness h;
    void start() {
        h.start(vqtest::AppHarness::info(server->httpHost()));
        ASSERT_TRUE(h.settle());
    }
    // A URL on the dead port; any load or fetch sent here fails to connect.
    std::string closedUrl() const { return "http://127.0.0.1:" + std::to_string(closedPort) + "/x"; }
};
int Page::closedPort = 0;

TEST_F(Page, MiddlewarePageLoadsWithTheAppsUserAgent) {
    start();
    EXPECT_EQ(h.screen->mwurl(), server->httpUrl("/middleware?operator=40517"));
    EXPECT_EQ(h.web().pageStatus(), 200);
    bool seen = false;
    for (const auto& r : server->requests())
        if (r["path"] == "/middleware?operator=40517") {
            seen = true;
            EXPECT_EQ(r["user_agent"], "vqplayer/ios");
        }
    EXPECT_TRUE(seen);
    EXPECT_EQ(h.app->alerts().count(), 0u);
}

TEST_F(Page, LoadErrorsRaiseTheAlertUntilThePageIsReady) {
    vqtest::AppHarness& app = h;
    // The middleware host points at the dead port, so the very first page load fails and raises
    // exactly one alert.
    app.start(vqtest::AppHarness::info("127.0.0.1:" + std::to_string(closedPort)));
    ASSERT_TRUE(app.settle());
    ASSERT_EQ(app.app->alerts().count(), 1u);
    auto alert = app.app->alerts().shown()[0];
    EXPECT_EQ(alert.title, "Error");
    EXPECT_EQ(alert.message, kAlertMessage);
    ASSERT_EQ(alert.actions.size(), 1u);
    EXPECT_EQ(alert.actions[0].title, "ok");
    EXPECT_TRUE(alert.actions[0].cancel);

    // Every failure shows a new alert; an interrupted frame load never does.
    app.web().load(closedUrl());
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.app->alerts().count(), 2u);
    // An octet-stream body interrupts the frame load (code 102 in the log) instead of failing it,
    // so the alert count stays at 2.
    app.web().load(server->httpUrl("/echo?type=application/octet-stream&body=x"));
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.app->alerts().count(), 2u);
    EXPECT_NE(app.consoleLog().find("frame load interrupted,102"), std::string::npos);

    // Once the page said it is ready, failures are only logged.
    app.page("objc:*set:*ready");
    app.web().load(closedUrl());
    ASSERT_TRUE(app.settle());
    EXPECT_EQ(app.app->alerts().count(), 2u);
    EXPECT_NE(app.consoleLog().find("connection refused (Failed to connect to 127.0.0.1 port " + std::to_string(closedPort)), std::string::npos);
}

TEST_F(Page, FetchesAnswerThePagesCallbackWhenTheirAnswersCome) {
    start();
    // Sets the fetch limits before any request is made; the later call adds a body-size limit.
    h.screen->setPageFetchLimits(0.3);
    h.web().clearEvaluatedScripts();
    // The body holds escaped quotes, a newline, non-ASCII bytes and a closing script tag, so the
    // expected callback only matches if jsString escapes all of them the same way the app does.
    std::string hostile = "{\"title\": \"a \\\"quoted\\\" one\"}\n\xE2\x80\xA9</script>";
    // Each case pairs a request key with the callback the app answers on. The 404 still delivers
    // its body. The dead port, slow reply, file scheme and ftp scheme each answer with an empty
    // body.
    struct Case {
        std::string key, address, callback, body;
    } cases[] = {
        {"requestEpg", server->httpUrl("/echo?type=application/json&body=" + vqtest::escapeQuery(hostile)),
         "responseEpg", hostile},
        {"request_a_request", server->httpUrl("/echo?status=404&body=gone"), "response_a_response", "gone"},
        {"xrequest", server->httpUrl("/echo?body=plain"), "xresponse", "plain"},
        {"myrequest", closedUrl(), "myresponse", ""},
        {"slowrequest", server->httpUrl("/slow?seconds=5"), "slowresponse", ""},
        {"filerequest", "file:///etc/passwd", "fileresponse", ""},
        {"ftprequest", "ftp://127.0.0.1/x", "ftpresponse", ""},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        // Each set call starts a fetch and returns at once; the answers arrive later on the main
        // loop.
        h.page("objc:*set:*" + c.key + ":*" + vqtest::escapeQuery(c.address));
        // Builds the exact script the web view should evaluate for this case, through the same
        // jsString quoting the app uses.
        expected.push_back("onCallback(" + app::jsString(c.callback) + "," + app::jsString(c.body) + ");");
    }
    // Each answer comes when its fetch ends, in no fixed order.
    ASSERT_TRUE(h.app->mainLoop().runUntil([&] { return h.web().evaluatedScripts().size() >= expected.size(); },
                                           vqtest::patience(std::chrono::seconds(10))));
    // Both lists are sorted because the fetches finish in whatever order they end.
    auto scripts = h.web().evaluatedScripts();
    std::sort(scripts.begin(), scripts.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(scripts, expected);
    // Every fetch, failed or not, must have left the running set.
    EXPECT_EQ(h.screen->pageFetch().running(), 0u);
    // Plain bodies come out as they are.
    EXPECT_NE(std::find(scripts.begin(), scripts.end(), "onCallback(\"xresponse\",\"plain\");"), scripts.end());

    // A body past the limit fails the fetch.
    h.screen->setPageFetchLimits(0.3, 4);
    h.web().clearEvaluatedScripts();
    h.page("objc:*set:*bigrequest:*" + vqtest::escapeQuery(server->httpUrl("/echo?body=12345")));
    ASSERT_TRUE(h.app->mainLoop().runUntil([&] { return !h.web().evaluatedScripts().empty(); },
                                           vqtest::patience(std::chrono::seconds(10))));
    EXPECT_EQ(h.web().evaluatedScripts(), std::vector<std::string>{"onCallback(\"bigresponse\",\"\");"});
}

TEST_F(Page, TheMainLoopGoesOnWhileAFetchWaitsForItsAnswer) {
    start();
    h.web().clearEvaluatedScripts();
    // The stand-in holds its answer for a second; the navigation returns at once.
    EXPECT_EQ(h.page("objc:*set:*epgrequest:*" + vqtest::escapeQuery(server->httpUrl("/slow?seconds=1"))),
              std::vector<std::string>{});
    // The fetch is still waiting on the one-second reply, yet the navigation has already returned.
    EXPECT_EQ(h.screen->pageFetch().running(), 1u);
    // Meanwhile the page is served and posted work runs.
    EXPECT_EQ(h.page("objc:*get:*aspect"), std::vector<std::string>{"ios_result=\"0\";"});
    bool ran = false;
    h.app->mainLoop().post([&] { ran = true; });
    ASSERT_TRUE(h.app->mainLoop().runUntil([&] { return ran; }, vqtest::patience(std::chrono::milliseconds(500))));
    EXPECT_EQ(h.screen->pageFetch().running(), 1u);
    // Then the answer comes and is evaluated on the main loop.
    ASSERT_TRUE(h.app->mainLoop().runUntil([&] { return h.screen->pageFetch().running() == 0; },
                                           vqtest::patience(std::chrono::seconds(10))));
    EXPECT_EQ(h.web().evaluatedScripts().back(), "onCallback(\"epgresponse\",\"slow\");");
}

TEST_F(Page, TrustGateLetsTheMiddlewareHostInOnceItsCertificateVerifies) {
    // Points SSL_CERT_FILE at the test CA for this test, so the gate's verification can succeed.
    vqtest::ScopedEnv trust("SSL_CERT_FILE", vqtest::TestCa::shared().caFile());
    start();
    std::string secure = server->httpsUrl("/echo?type=text/html&body=secure");
    auto countTls = [&] {
        int n = 0;
        for (const auto& r : server->requests()) n += r["tls"].get<bool>() ? 1 : 0;
        return n;
    };
    int before = countTls();
    h.web().navigate(secure);
    // The first navigation to the HTTPS page is held back: the host is not yet authenticated and
    // the request is marked as failed.
    EXPECT_FALSE(h.screen->Authenticated());
    ASSERT_TRUE(h.screen->FailedRequest());
    ASSERT_TRUE(h.app->mainLoop().runUntil(
        [&] { return h.screen->Authenticated() && !h.web().loadInProgress() && h.web().pageUrl() == secure; },
        vqtest::patience(std::chrono::seconds(10))));
    EXPECT_EQ(h.web().pageContent(), "secure");
    // Two TLS connections: the gate's verification connection, then the reloaded page.
    EXPECT_EQ(countTls() - before, 2);  // the gate's connection, then the page
    EXPECT_NE(h.consoleLog().find("trusting connection to host 127.0.0.1"), std::string::npos);

    // From now on the host's HTTPS pages pass directly.
    h.web().navigate(server->httpsUrl("/echo?type=text/html&body=again"));
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.web().pageContent(), "again");
    // Only one more TLS connection is made, because an authenticated host skips the gate.
    EXPECT_EQ(countTls() - before, 3);
    EXPECT_EQ(h.app->alerts().count(), 0u);
}

TEST_F(Page, TrustGateRefusesACertificateThatDoesNotVerifyAndSaysSo) {
    struct Case {
        bool trustCa;
        bool wrongHost;
    } cases[] = {{false, false}, {true, true}};
    for (const auto& c : cases) {
        vqtest::AppHarness app;
        std::optional<vqtest::ScopedEnv> trust;
        if (c.trustCa) trust.emplace("SSL_CERT_FILE", vqtest::TestCa::shared().caFile());
        const auto& ca = vqtest::TestCa::shared();
        // A separate server with the wrong certificate, built each time through the loop and used
        // only in the wrong-host case.
        vqtest::StandInServer wrong(ca.wrong());
        vqtest::StandInServer& target = c.wrongHost ? wrong : *server;
        app.start(vqtest::AppHarness::info(target.httpHost()));
        ASSERT_TRUE(app.settle());
        app.web().navigate(target.httpsUrl("/echo?type=text/html&body=secure"));
        // The refusal shows up as the standard load alert, together with a log line about the
        // untrusted certificate.
        ASSERT_TRUE(app.app->mainLoop().runUntil([&] { return app.app->alerts().count() > 0; },
                                                 vqtest::patience(std::chrono::seconds(10))));
        EXPECT_FALSE(app.screen->Authenticated());
        EXPECT_NE(app.web().pageContent(), "secure");
        EXPECT_EQ(app.app->alerts().shown()[0].message, kAlertMessage);
        EXPECT_NE(app.consoleLog().find("server certificate not trusted"), std::string::npos);
    }
}

}  // namespace
