// The page's bridge, played as the page plays it: navigations to "objc"
// addresses, and the scripts the app evaluates in answer.
#include "app_harness.hpp"

#include "app/bridge_table.hpp"
#include "app/script_text.hpp"
#include "platform/text_codec.hpp"
#include "support/files.hpp"
#include "support/standin_server.hpp"
#include "support/text.hpp"

#include <gtest/gtest.h>

using namespace velquor;
using Scripts = std::vector<std::string>;

namespace {

struct Bridge : vqtest::StandInTest {
    vqtest::AppHarness h;
    void SetUp() override {
        platform::DeviceFacts facts;
        facts.name = "Test Pad";
        facts.idiom = platform::InterfaceIdiom::pad;
        h.start(vqtest::AppHarness::info(server->httpHost()), facts);
        ASSERT_TRUE(h.settle());
    }
    // The getter answer expected for a text, quoted by the app's own jsString.
    std::string answer(const std::string& text) { return "ios_result=" + app::jsString(text) + ";"; }
};

// Addresses are "objc:" followed by parts joined with ":*". Getters answer with a single
// ios_result assignment, unknown keys answer an empty string, and unknown commands answer no
// script at all.
TEST_F(Bridge, CommandsAndGetKeysAnswerInThePage) {
    struct Case {
        std::string address;
        Scripts scripts;
    } cases[] = {
        {"objc:*gets:*UserAgent", {"ios_result=\"vqplayer/ios\";"}},
        {"objc:*gets:*nothingStored", {"ios_result=\"\";"}},
        {"objc:*get:*fullscreen", {"ios_result=\"0\";"}},
        {"objc:*get:*currentPosition", {"ios_result=\"0.000000\";"}},
        {"objc:*get:*duration", {"ios_result=\"0.000000\";"}},
        {"objc:*get:*filesList", {"ios_result=\"\";"}},
        {"objc:*get:*rootList", {"ios_result=\"\";"}},
        {"objc:*get:*device", {"ios_result=\"ipad\";"}},
        {"objc:*get:*device_name", {"ios_result=\"Test Pad\";"}},
        {"objc:*get:*version", {"ios_result=\"3.1\";"}},
        {"objc:*get:*airplay", {"ios_result=\"0\";"}},
        {"objc:*get:*aspectList", {"ios_result=\"[0,1,2,3,4,5]\";"}},
        {"objc:*get:*aspect", {"ios_result=\"0\";"}},
        {"objc:*get:*proxy:*ignoreQuerys",
         {"ios_result=\"[\\n    \\\"token\\\",\\n    \\\"e\\\"\\n]\\n\";"}},
        {"objc:*get:*proxy:*cache",
         {answer(platform::base64Encode("{\n    \"0f3a\": {\n        \"state\": \"3\"\n    }\n}\n"))}},
        {"objc:*get:*proxy:*other", {"ios_result=\"\";"}},
        {"objc:*get:*network:*type", {"ios_result=\"\";"}},
        {"objc:*get:*network:*callback", {"ios_result=\"\";"}},
        {"objc:*get:*noSuchKey", {"ios_result=\"\";"}},
        {"objc:*has:*network:*callback", {"ios_result=\"1\";"}},
        {"objc:*has:*zelvaro:*undefined", {"ios_result=\"1\";"}},
        {"objc:*has:*network", {"ios_result=\"0\";"}},
        {"objc:*has:*network:*callback:*more", {"ios_result=\"0\";"}},
        {"objc:*has:*zelvaro", {"ios_result=\"0\";"}},
        {"objc:*noSuchCommand:*x", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(h.page(c.address), c.scripts) << c.address;
    // device_id answers a value in the shape of a UUID, and a second read must give the same
    // value.
    auto id = h.page("objc:*get:*device_id");
    ASSERT_EQ(id.size(), 1u);
    EXPECT_TRUE(vqtest::matchesShape(id[0], "ios_result=\"%%%%%%%%-%%%%-%%%%-%%%%-%%%%%%%%%%%%\";")) << id[0];
    EXPECT_EQ(h.page("objc:*get:*device_id"), id);
    // A refused navigation loads nothing.
    EXPECT_FALSE(h.web().loadInProgress());
}

TEST_F(Bridge, StoredSettingsComeBackAsValidLiteralsWhateverTheyHold) {
    std::string hostile = "he said \"hi\" \\ back\nnext\xE2\x80\xA8" "end";
    EXPECT_EQ(h.page("objc:*sets:*note:*" + vqtest::escapeQuery(hostile)), Scripts{});
    EXPECT_EQ(h.page("objc:*gets:*note"),
              Scripts{"ios_result=\"he said \\\"hi\\\" \\\\ back\\nnext\\u2028end\";"});
    // The page's own user agent replaces the registered one, also for the page's loads.
    h.page("objc:*sets:*UserAgent:*middleware-agent");
    EXPECT_EQ(h.page("objc:*gets:*UserAgent"), Scripts{"ios_result=\"middleware-agent\";"});
    EXPECT_EQ(h.app->webUserAgent(), "middleware-agent");
    // Written within a second, under the home folder.
    platform::advanceAndRun(*h.clock, h.app->mainLoop(), platform::seconds(1.0));
    auto file = h.app->defaults().file();
    EXPECT_EQ(file.parent_path(), h.home.path() / "Preferences");
    EXPECT_EQ(nlohmann::json::parse(vqtest::readAll(file))["note"], hostile);
}

// A page that stores in a loop: every value answers at once, the file is
// written once a second, not at each message, and the settings stop growing
// at about 1 MiB: a new key past that is refused, a smaller value for a stored
// key still goes.
TEST_F(Bridge, SettingsStoredInALoopAreWrittenOnceASecondAndStayBounded) {
    const std::string value(20000, 'v');
    auto file = h.app->defaults().file();
    std::size_t stored = 0;
    // Each sets answers within its own navigation, and string() reads the settings held in memory,
    // not the file.
    for (int i = 0; i < 60; ++i) {
        h.page("objc:*sets:*key" + std::to_string(i) + ":*" + value);
        if (h.app->defaults().string("key" + std::to_string(i))) ++stored;
    }
    EXPECT_EQ(stored, 52u);  // 52 x 20 KB fit in 1 MiB, the 53rd does not
    EXPECT_NE(h.consoleLog().find("sets:key52 refused: the stored settings would pass 1048576 bytes (20000 bytes)"),
              std::string::npos);
    EXPECT_EQ(h.page("objc:*gets:*key51"), Scripts{"ios_result=\"" + value + "\";"});
    // No clock time has passed yet, so nothing has been written to disk.
    EXPECT_FALSE(std::filesystem::exists(file)) << "written at each message";
    // Replacing key0 with a shorter value lowers the total, so it is accepted even though the
    // settings are at the limit.
    h.page("objc:*sets:*key0:*small");
    EXPECT_EQ(h.app->defaults().string("key0"), "small");
    platform::advanceAndRun(*h.clock, h.app->mainLoop(), platform::seconds(1.0));
    ASSERT_TRUE(std::filesystem::exists(file));
    const auto written = nlohmann::json::parse(vqtest::readAll(file));
    EXPECT_EQ(written["key0"], "small");
    EXPECT_EQ(written["key51"], value);
    EXPECT_FALSE(written.contains("key52"));
    // The written file must also stay within 1 MiB.
    EXPECT_LE(std::filesystem::file_size(file), 1048576u);
}

TEST_F(Bridge, SetKeysReachTheirTargets) {
    h.page("objc:*set:*settings:reportEmail:*support@example.com");
    EXPECT_EQ(h.app->defaults().string("reportEmail"), "support@example.com");

    h.page("objc:*set:*prepare:*http%3A%2F%2Ftv.example%2Fa.m3u8%3Ftoken%3D1");
    h.page("objc:*set:*stopPrepare:*0f3a");
    h.page("objc:*set:*removePrepare:*0f3a");
    h.page("objc:*set:*ignoreQuerys:*%5B%22a%22%2C%22b%22%5D");
    // The first "start" comes from the activation in SetUp. Percent-encoded values are decoded
    // before they reach the proxy control.
    EXPECT_EQ(h.recording.calls,
              (std::vector<std::string>{"start", "prepare http://tv.example/a.m3u8?token=1",
                                        "stopPrepare 0f3a", "removePrepare 0f3a",
                                        "setIgnoreQuerys [\"a\",\"b\"]"}));

    // The spinner runs until the page sends set:ready, which also marks the load as a success.
    EXPECT_TRUE(h.screen->mInd()->isSpinning());
    h.page("objc:*set:*ready");
    EXPECT_FALSE(h.screen->mInd()->isSpinning());
    EXPECT_TRUE(h.screen->mSuccess());

    h.page("objc:*set:*airplay:*1");
    EXPECT_FALSE(h.screen->mVolumeView()->hidden);
    // On this 1280-wide screen the volume view sits 50 from the right edge and 10 from the top, 30
    // by 30 in size.
    EXPECT_EQ(h.screen->mVolumeView()->frame(), platform::Rect::make(1280 - 50, 10, 30, 30));
    h.page("objc:*set:*airplay:*0");
    EXPECT_TRUE(h.screen->mVolumeView()->hidden);

    h.page("objc:*set:*fullScreen:*1");
    EXPECT_EQ(h.page("objc:*get:*fullscreen"), Scripts{"ios_result=\"1\";"});
    // onfs is the page reporting that it left full screen.
    h.page("objc:*onfs:*0");
    EXPECT_FALSE(h.screen->mFullScreen());

    h.page("objc:*set:*openUrl:*http%3A%2F%2Fshop.example%2Fx%3Fa%3D1");
    h.page("objc:*set:*openUrl:*javascript%3Aalert(1)");
    h.page("objc:*set:*openUrl:*file%3A%2F%2F%2Fetc%2Fpasswd");
    // Of the three addresses, only the http one is opened externally; javascript: and file: are
    // dropped.
    EXPECT_EQ(h.app->openedExternally(), std::vector<std::string>{"http://shop.example/x?a=1"});

    // update shows a single alert with one "ok" action, whatever value it is given.
    h.page("objc:*set:*update:*x");
    ASSERT_EQ(h.app->alerts().count(), 1u);
    auto alert = h.app->alerts().shown()[0];
    EXPECT_EQ(alert.title, "Warning!");
    EXPECT_EQ(alert.message, "There is new version available. Please update from Appstore.");
    ASSERT_EQ(alert.actions.size(), 1u);
    EXPECT_EQ(alert.actions[0].title, "ok");

    for (const char* none : {"objc:*set:*clearCache", "objc:*set:*screenLock:*1", "objc:*set:*network:*a:*b",
                             "objc:*set:*alert:*hello", "objc:*set:*noSuchKey:*1"})
        EXPECT_EQ(h.page(none), Scripts{}) << none;
    // The alert key writes its text to the console log.
    EXPECT_NE(h.consoleLog().find("JS alert:hello"), std::string::npos);
}

TEST_F(Bridge, PlayerEventsReachTheNamedFunctionOnly) {
    auto& player = dynamic_cast<platform::ScriptedMoviePlayer&>(*h.screen->moviePlayer());
    // With a duration of 600 s, a relative position of 0.5 seeks to 300 s.
    player.setDuration(600);
    EXPECT_EQ(h.page("objc:*set:*relativePosition:*0.5"), Scripts{});  // no function named yet
    EXPECT_DOUBLE_EQ(player.position(), 300);

    h.page("objc:*set:*event:*app.onPlayer");
    // The seek reports buffering, with value 0, to the named function.
    EXPECT_EQ(h.page("objc:*set:*timePosition:*12.5"), Scripts{"app.onPlayer('player','buffering',0)"});
    EXPECT_DOUBLE_EQ(player.position(), 12.5);

    // A name that is no function name is never called.
    h.page("objc:*set:*event:*alert(document.cookie)%3Bx");
    EXPECT_EQ(h.page("objc:*set:*timePosition:*1"), Scripts{});
}

TEST_F(Bridge, PlayStopAndResizeDriveThePlayer) {
    auto& player = *h.screen->moviePlayer();
    h.page("objc:*play:*http%3A%2F%2Ftv.example%2Flive.m3u8%3Fproxy%3D1");
    // proxy=1 turns the address into the local proxy's playlist, with the original address, minus
    // the proxy parameter, in url=. proxy=0 plays the address directly, again without the
    // parameter.
    EXPECT_EQ(player.source(),
              "http://127.0.0.1:8081/vqplay.m3u8?url=http%3A%2F%2Ftv.example%2Flive.m3u8");
    EXPECT_EQ(player.playerState(), platform::PlayerState::playing);
    EXPECT_EQ(player.sourceKind(), platform::SourceKind::streaming);

    h.page("objc:*set:*play:*http%3A%2F%2Ftv.example%2Fvod.m3u8%3Fa%3D1%26proxy%3D0");
    EXPECT_EQ(player.source(), "http://tv.example/vod.m3u8?a=1");

    h.page("objc:*pause:*");
    EXPECT_EQ(player.playerState(), platform::PlayerState::paused);
    // play with an empty value resumes the current source.
    h.page("objc:*play:*");
    EXPECT_EQ(player.playerState(), platform::PlayerState::playing);
    h.page("objc:*stop");
    EXPECT_EQ(player.playerState(), platform::PlayerState::stopped);
    EXPECT_EQ(player.source(), "");
    EXPECT_TRUE(h.screen->mStop());

    // After the ignored second part, the next four parts give x, y, width and height.
    h.page("objc:*resize:*whatever:*10:*20:*320:*180:*1");
    EXPECT_EQ(player.view()->frame(), platform::Rect::make(10, 20, 320, 180));
    // The player's view lies directly below the page.
    auto main = h.screen->view();
    // The player's view sits exactly one index below the web view.
    EXPECT_EQ(main->indexOf(player.view().get()) + 1, main->indexOf(h.screen->mWebView().get()));
}

TEST_F(Bridge, OnlyThePagesOwnNavigationsRunCommands) {
    std::string bridge = "objc:*set:*prepare:*http%3A%2F%2Ftv.example%2Fa.m3u8";
    // A server redirect of the page to a bridge address is refused and runs nothing.
    h.web().load(server->httpUrl("/redirect?to=" + vqtest::escapeQuery(bridge)));
    ASSERT_TRUE(h.settle());
    EXPECT_NE(h.consoleLog().find("frame load interrupted,102"), std::string::npos);
    // Nor do the app's own loads, reloads or the history list.
    for (auto kind : {platform::NavigationKind::app, platform::NavigationKind::reload,
                      platform::NavigationKind::history, platform::NavigationKind::redirect})
        h.web().navigate(bridge, kind);
    EXPECT_FALSE(h.web().loadInProgress());
    EXPECT_EQ(h.recording.calls, std::vector<std::string>{"start"});
    // The page's own navigation does.
    h.page(bridge);
    EXPECT_EQ(h.recording.calls, (std::vector<std::string>{"start", "prepare http://tv.example/a.m3u8"}));
}

TEST_F(Bridge, PlayTakesHttpAndHttpsAddressesOnly) {
    auto& player = *h.screen->moviePlayer();
    h.page("objc:*set:*event:*onPlayer");
    const std::string live = "https://tv.example/live.m3u8";
    // Any other address gives the player nothing to play, as one that is no URL:
    // the page hears of an error.
    for (const char* refused : {"file:///etc/passwd", "file:///etc/passwd?proxy=1", "FILE:///x?proxy=2",
                                "rtsp://tv.example/x", "javascript:alert(1)", "data:,x", "http:relative"}) {
        for (const char* command : {"objc:*play:*", "objc:*set:*play:*"}) {
            h.page("objc:*play:*" + vqtest::escapeQuery(live));
            EXPECT_EQ(player.source(), live);
            h.page(command + vqtest::escapeQuery(refused));
            EXPECT_EQ(player.source(), "") << refused;
            EXPECT_EQ(h.playerEvents().back(), "encountered_error:0") << refused;
        }
    }
    // Each refusal is logged together with its address.
    EXPECT_NE(h.consoleLog().find("[PlayAction]Refused file:///etc/passwd:"), std::string::npos);
    // The proxy's own addresses play, and so do those the proxy rule rewrites.
    const std::string own = "http://127.0.0.1:8081/vqplay.m3u8?url=http%3A%2F%2Ftv.example%2Fa.m3u8";
    h.page("objc:*set:*play:*" + vqtest::escapeQuery(own));
    EXPECT_EQ(player.source(), own);
    h.page("objc:*play:*" + vqtest::escapeQuery("HTTP://tv.example/b.m3u8?proxy=2"));
    EXPECT_EQ(player.source(), "http://127.0.0.1:8081/b.m3u8?vqproxy=tv.example");
}

TEST_F(Bridge, AdCommandsGoToTheAdBridgeWhichAnswersNotShown) {
    EXPECT_EQ(h.page("objc:*set:*zelvaro:*show:*any"), Scripts{});  // no callback named yet
    h.page("objc:*set:*zelvaro:*callback:*onAd");
    EXPECT_EQ(h.page("objc:*set:*zelvaro:*show:*any"), Scripts{"onAd('finished','notShown')"});
    EXPECT_EQ(h.page("objc:*set:*zelvaro:*show"), Scripts{});
    EXPECT_EQ(h.page("objc:*set:*zelvaro:*show:*a:*b"), Scripts{});
    EXPECT_EQ(h.screen->zelvaroViewController()->status(), "0");
    // Its view lies below the page, and it is the screen's child.
    auto main = h.screen->view();
    EXPECT_LT(main->indexOf(h.screen->zelvaroViewController()->view().get()),
              main->indexOf(h.screen->mWebView().get()));
    EXPECT_EQ(h.screen->zelvaroViewController()->parentController(), h.screen.get());
}

TEST_F(Bridge, SwipesTriggerThePagesEvent) {
    auto main = h.screen->view();
    // Clearing first drops the scripts of the page load, so only the four swipe triggers remain,
    // in order.
    h.web().clearEvaluatedScripts();
    main->simulateSwipe(platform::SwipeDirection::left);
    main->simulateSwipe(platform::SwipeDirection::right);
    main->simulateSwipe(platform::SwipeDirection::up);
    main->simulateSwipe(platform::SwipeDirection::down);
    EXPECT_EQ(h.web().evaluatedScripts(),
              (Scripts{"$(document).trigger('swipe','left');", "$(document).trigger('swipe','right');",
                       "$(document).trigger('swipe','up');", "$(document).trigger('swipe','down');"}));
}

TEST_F(Bridge, MalformedAddressesAreIgnoredWithALogLine) {
    // Each address lacks a required part or carries a bad percent escape: a lone "%", an
    // unfinished UTF-8 sequence, or an encoded NUL byte. Each must be ignored and logged once.
    const char* addresses[] = {
        "objc:",
        "objc:*gets",
        "objc:*sets:*key",
        "objc:*resize:*x:*1:*2:*3",
        "objc:*play",
        "objc:*onfs",
        "objc:*get",
        "objc:*has",
        "objc:*get:*proxy",
        "objc:*get:*network",
        "objc:*set",
        "objc:*set:*prepare",
        "objc:*set:*orientation",
        "objc:*set:*datarequest",
        "objc:*set:*alert:*100%",
        "objc:*sets:*k:*%E2%82",
        "objc:*sets:*k:*a%00b",
    };
    for (const char* a : addresses) EXPECT_EQ(h.page(a), Scripts{}) << a;
    EXPECT_EQ(h.recording.calls, std::vector<std::string>{"start"});
    EXPECT_FALSE(h.app->defaults().string("k"));
    std::string log = h.consoleLog();
    size_t ignored = 0;
    // Each search starts one character past the last match, so every "[objc]Ignored" line counts
    // once.
    for (size_t at = log.find("[objc]Ignored"); at != std::string::npos; at = log.find("[objc]Ignored", at + 1))
        ++ignored;
    EXPECT_EQ(ignored, std::size(addresses));
}

// A long message is read up to 1 MiB and logged cut, with its size; a longer
// one is refused unread.
TEST_F(Bridge, LongMessagesAreLoggedCutAndTooLongOnesRefused) {
    const std::string head = "objc:*sets:*long:*";
    // The head is 18 characters, so a message at the limit of 1048576 bytes stores a value of
    // 1048576 - 18 = 1048558 bytes.
    const std::string atLimit = head + std::string(app::kBridgeMessageLimit - head.size(), 'a');
    h.page(atLimit);
    EXPECT_EQ(h.app->defaults().string("long")->size(), app::kBridgeMessageLimit - head.size());
    // One byte over the limit, the message is refused unread, so the stored value still starts
    // with "a".
    h.page(head + std::string(app::kBridgeMessageLimit - head.size() + 1, 'b'));
    EXPECT_EQ(h.app->defaults().string("long")->substr(0, 1), "a");
    const std::string log = h.consoleLog();
    // Logged text is cut to its first 2048 characters, followed by "..." and the full size.
    EXPECT_NE(log.find("[objc]Url:" + atLimit.substr(0, 2048) + "... (1048576 bytes)\n"), std::string::npos);
    EXPECT_NE(log.find("sets:long:" + std::string(2048, 'a') + "... (1048558 bytes)\n"), std::string::npos);
    EXPECT_NE(log.find("[objc]Ignored: a message of 1048577 bytes, more than 1048576"), std::string::npos);
    // More than 2 MiB of messages passed, yet the whole log stays under 64 KiB.
    EXPECT_LT(log.size(), 64u * 1024);
}

TEST(BridgeTable, ExactKeysWinAndEntriesAreAddedOnce) {
    app::BridgeTable table;
    std::vector<std::string> calls;
    auto record = [&](const std::string& what) {
        return [&calls, what](const std::string& key, const std::vector<std::string>&) {
            calls.push_back(what + " " + key);
        };
    };
    table.addSetKeyContaining("request", 1, record("containing"));
    table.addSetKey("playrequest", 0, record("exact"));
    // "playrequest" also contains "request", but the exact entry takes it. For "epgrequest", the
    // call without a value is dropped, and "other" has no entry.
    table.set("playrequest", {});
    table.set("epgrequest", {"http://h/"});
    table.set("epgrequest", {});  // reads a value it does not have
    table.set("other", {"x"});
    EXPECT_EQ(calls, (std::vector<std::string>{"exact playrequest", "containing epgrequest"}));
    EXPECT_EQ(table.get("other", {}), "");

    auto none = [](const app::BridgeMessage&) {};
    table.addCommand("go", 2, none);
    // Adding any command, key or capability a second time throws std::logic_error.
    EXPECT_THROW(table.addCommand("go", 2, none), std::logic_error);
    EXPECT_THROW(table.addSetKey("playrequest", 0, record("again")), std::logic_error);
    EXPECT_THROW(table.addSetKeyContaining("request", 1, record("again")), std::logic_error);
    table.addCapability("x:*y");
    EXPECT_THROW(table.addCapability("x:*y"), std::logic_error);
}

TEST(BridgeDevice, IdiomAnswers) {
    struct Case {
        platform::InterfaceIdiom idiom;
        const char* answer;
    } cases[] = {{platform::InterfaceIdiom::phone, "ios_result=\"iphone\";"},
                 {platform::InterfaceIdiom::pad, "ios_result=\"ipad\";"},
                 {platform::InterfaceIdiom::tv, "ios_result=\"\";"}};
    // Phone answers iphone, pad answers ipad, and tv answers an empty string.
    for (const auto& c : cases) {
        vqtest::AppHarness h;
        platform::DeviceFacts facts;
        facts.idiom = c.idiom;
        // Nobody listens at port 1; the page's load fails, which does not matter here.
        h.start(vqtest::AppHarness::info("127.0.0.1:1"), facts);
        EXPECT_EQ(h.page("objc:*get:*device"), Scripts{c.answer});
    }
}

}  // namespace
