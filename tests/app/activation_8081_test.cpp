// The app with the real streaming proxy on port 8081, in the test process and
// as the vqplayer program. These tests hold the "port8081" resource lock.
#include "app_harness.hpp"

#include "platform/url.hpp"
#include "support/files.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"
#include "support/standin_server.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <signal.h>

using namespace velquor;

namespace {

// The proxy's fixed port: the tests check that the proxy answers there while the app runs and that
// the port is free again after termination.
constexpr int kProxyPort = 8081;

struct RealProxy : vqtest::StandInTest {
    // Waits until nothing listens on the port. A proxy left over from another test or process
    // fails here with a clear message, instead of making proxyAnswers() succeed for the wrong
    // reason.
    void SetUp() override {
        ASSERT_TRUE(vqtest::waitFor([] { return !vqtest::portListening(kProxyPort); }))
            << "port 8081 is taken by someone else";
    }
};

// A listener counts as the proxy only if its status page answers 200, the reply is complete and
// closed, and the body holds an "errors" key. Any other program on the port fails this check.
bool proxyAnswers() {
    auto reply = vqtest::httpGet(kProxyPort, "/vqstatus", vqtest::patience(std::chrono::seconds(5)));
    return reply.closed && reply.status == 200 && reply.body.find("\"errors\"") != std::string::npos;
}

TEST_F(RealProxy, ActivationStartsTheProxyForThePlayerAndTerminationStopsIt) {
    app::CProxyControl real;
    vqtest::AppHarness h;
    h.proxy = &real;
    h.start(vqtest::AppHarness::info(server->httpHost()));

    // The "proxy=1" parameter makes the app play the stream through the local proxy. The player's
    // source is then the loopback proxy's playlist, which is checked part by part below.
    h.page("objc:*play:*" + vqtest::escapeQuery(server->httpUrl("/live.m3u8?proxy=1")));
    auto played = platform::Url::parse(h.screen->moviePlayer()->source());
    ASSERT_TRUE(played);
    EXPECT_EQ(played->host, "127.0.0.1");
    EXPECT_EQ(played->port, kProxyPort);
    EXPECT_EQ(played->path, "/vqplay.m3u8");
    EXPECT_TRUE(proxyAnswers());

    // Another activation while it runs leaves a proxy that answers.
    h.app->resignActive();
    h.app->becomeActive();
    EXPECT_TRUE(proxyAnswers());
    EXPECT_NE(h.consoleLog().find("Velquor Proxy"), std::string::npos);

    // Termination after entering the background stops the proxy. waitFor polls because the port is
    // released some time after terminate() returns.
    h.app->enterBackground();
    h.app->terminate();
    EXPECT_TRUE(vqtest::waitFor([] { return !vqtest::portListening(kProxyPort); }));
}

TEST_F(RealProxy, VqplayerRunsTheAppAndEndsOnTerminationSignals) {
    // Each signal gets a fresh home and bundle, so a console.log or settings file from the
    // previous round cannot satisfy this round's checks.
    for (int sig : {SIGTERM, SIGINT}) {
        vqtest::TempDir home("vqplayer-home");
        vqtest::TempDir bundle("vqplayer-bundle");
        vqtest::writeFile(bundle.path() / "Info.json",
                          vqtest::AppHarness::info(server->httpHost()).dump());
        size_t seenBefore = server->requests().size();
        vqtest::ChildProcess player({VQPLAYER_PATH, "--headless", "--bundle", bundle.path().string()},
                                    {{"HOME", home.path().string()}});
        // The page counts as loaded once the player program has fetched the middleware page with
        // its own user agent.
        auto pageLoaded = [&] {
            auto all = server->requests();
            for (size_t i = seenBefore; i < all.size(); ++i)
                if (all[i]["path"] == "/middleware?operator=40517" &&
                    all[i]["user_agent"] == "vqplayer/ios")
                    return true;
            return false;
        };
        EXPECT_TRUE(vqtest::waitFor(pageLoaded)) << sig;
        EXPECT_TRUE(vqtest::waitFor(proxyAnswers)) << sig;

        ASSERT_TRUE(player.signal(sig));
        // Exit code 0 means the signal led to an orderly shutdown. The port must then already be
        // free, so it is checked without waiting.
        EXPECT_EQ(player.waitExit(std::chrono::seconds(20)), 0) << sig;
        EXPECT_FALSE(vqtest::portListening(kProxyPort)) << sig;
        std::string log = vqtest::readAll(home.path() / "Documents" / "console.log");
        EXPECT_NE(log.find(server->httpUrl("/middleware?operator=40517")), std::string::npos) << sig;
        EXPECT_NE(log.find("Start proxy"), std::string::npos) << sig;
        EXPECT_NE(log.find("Stopped proxy"), std::string::npos) << sig;
        // The real ad bridge configured the SDK (against the bundle's dead loopback ad server).
        EXPECT_NE(log.find("Zelvaro library version"), std::string::npos) << sig;
    }
}

// Exit status 2 is expected both with no arguments and with a bundle folder that holds no
// Info.json.
TEST(Vqplayer, RefusesMissingArgumentsAndABundleWithoutSettings) {
    vqtest::TempDir empty("vqplayer-empty");
    {
        vqtest::ChildProcess noArgs({VQPLAYER_PATH});
        EXPECT_EQ(noArgs.waitExit(std::chrono::seconds(10)), 2);
    }
    vqtest::ChildProcess noInfo({VQPLAYER_PATH, "--bundle", empty.path().string()},
                                {{"HOME", empty.path().string()}});
    EXPECT_EQ(noInfo.waitExit(std::chrono::seconds(10)), 2);
}

}  // namespace
