// The page drives a VOD stream of the test origin through the real streaming
// proxy on port 8081 and records the player's events with its own event
// function. Holds the "port8081" resource lock.
#include "window_harness.hpp"

#include "support/origin_process.hpp"

#include <gtest/gtest.h>

#include <csignal>

using namespace velquor;
using namespace vqtest;

namespace {

TEST(ProxiedVodInTheWindow, ThePagesEventFunctionHearsTheWholePlay) {
    ASSERT_TRUE(waitFor([] { return !portListening(8081); })) << "port 8081 is taken by someone else";
    // Programmes lie before the live number (chunks past it are not there yet);
    // 61 keeps chunk n on media chunk n - 1.
    OriginProcess origin({"--live-base", "61"});
    PageServer server(pagesDir(), "bridge.html");
    app::CProxyControl proxy;
    WindowApp w;
    w.proxy = &proxy;
    ASSERT_TRUE(w.start(server.host()));
    ASSERT_TRUE(w.waitForPage("stage === 'ready'"));
    std::string vod = origin.url("/vod/ch1.m3u8?bands=400.800.1600&chunk=1&end=3&proxy=1");
    w.eval("play('" + vod + "'); 'sent'");
    ASSERT_TRUE(w.waitForPage("seen.indexOf('end_reached:0') >= 0", std::chrono::seconds(60)))
        << w.eval("seen.join(',')");
    std::string seen = "," + w.eval("seen.join(',')") + ",";
    EXPECT_NE(seen.find(",has=1,playing:"), std::string::npos) << seen;
    EXPECT_NE(seen.find(",buffering:100,"), std::string::npos) << seen;
    EXPECT_NE(seen.find(",length_changed:"), std::string::npos) << seen;
    EXPECT_LT(seen.find(",length_changed:"), seen.find(",end_reached:0,")) << seen;
    EXPECT_NE(w.consoleLog().find("playing url:http://127.0.0.1:8081/vqplay.m3u8?url="), std::string::npos);
}

}  // namespace

namespace {

TEST(VqplayerInAWindow, ShowsThePageAndEndsCleanlyOnSigterm) {
    ASSERT_TRUE(waitFor([] { return !portListening(8081); })) << "port 8081 is taken by someone else";
    PageServer server(pagesDir(), "bridge.html");
    TempDir home("vqplayer-home");
    TempDir bundle("vqplayer-bundle");
    writeFile(bundle.path() / "Info.json", nlohmann::json{{"Middleware", server.host()}}.dump());
    ChildProcess player({VQPLAYER_PATH, "--size", "480x270", "--bundle", bundle.path().string()},
                        {{"HOME", home.path().string()}, {"NO_AT_BRIDGE", "1"}});
    auto log = [&] { return readAll(home.path() / "Documents" / "console.log"); };
    // The page's own script reached the app over the bridge.
    ASSERT_TRUE(waitFor([&] { return log().find("set:*ready") != std::string::npos; }, std::chrono::seconds(30)))
        << log();
    // The page's script may run before the engine reports the load finished.
    const std::string loaded = "[webview] loaded " + std::string("http://") + server.host() + "/middleware";
    EXPECT_TRUE(waitFor([&] { return log().find(loaded) != std::string::npos; }, std::chrono::seconds(10))) << log();
    ASSERT_TRUE(player.signal(SIGTERM));
    EXPECT_EQ(player.waitExit(std::chrono::seconds(20)), 0);
    EXPECT_NE(log().find("Stopped proxy"), std::string::npos);
    EXPECT_FALSE(portListening(8081));
}

}  // namespace
