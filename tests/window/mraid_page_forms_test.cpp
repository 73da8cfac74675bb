// Creatives as they are published, on the browser engine: the bridge script
// named by a tag in single quotes, by a tag among other attributes, or added
// by the page's own script once it runs; a calendar event whose times have no
// seconds; a muted video the page starts from a timer. Each hears the card's
// ready sequence and is answered as the plain tag's page is.
#include "window/mraid_creative.hpp"

#include "support/calendar_file.hpp"
#include "support/loopback_server.hpp"
#include "support/time_budget.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

using namespace velquor;
using namespace std::chrono_literals;
namespace pf = velquor::platform;

namespace {

// A page whose bridge script comes by `reference`; once ready it closes.
std::string pageWith(const std::string& reference) {
    return "<html><head>" + reference +
           "</head><body style=\"margin:0;background:#00ff00\"><script>"
           "window.onZlvReady = function () { zlv_bridge.command('close'); };"
           "</script></body></html>";
}

struct EnginePageForms : vqtest::EngineCreativeBase {
    // Loads and shows the card with this page; true once the page closed it.
    bool closesAfterReady(const std::string& page) {
        html5Extra["html5_tag"] = page;
        make();
        if (HasFatalFailure()) return false;
        card->prepare_html5(nullptr);
        if (!runUntil([&] { return card->isHtml5Loaded(); }, vqtest::patience(20s))) return false;
        EXPECT_TRUE(card->mraid());
        if (!card->show(container.get())) return false;
        return runUntil([&] { return count("performAction continue with type command") == 1; },
                        vqtest::patience(20s));
    }
    bool heardReady() {
        const auto page = pageLines();
        return std::count(page.begin(), page.end(), "fireReadyEvent 2.6.1.1 iOS") == 1;
    }
};

}  // namespace

TEST_F(EnginePageForms, SingleQuotedTag) {
    EXPECT_TRUE(closesAfterReady(pageWith("<script src='mraid.js'></script>")));
    EXPECT_TRUE(heardReady());
    EXPECT_EQ(count("convertHTML5ToMRAID mraid tag found"), 1u);
}

TEST_F(EnginePageForms, TagAmongOtherAttributes) {
    EXPECT_TRUE(closesAfterReady(
        pageWith("<script type=\"text/javascript\" charset=\"utf-8\" src=\"mraid.js\" async></script>")));
    EXPECT_TRUE(heardReady());
}

// The page adds the script itself: the engine answers its load of "mraid.js".
TEST_F(EnginePageForms, ScriptAddedByThePage) {
    EXPECT_TRUE(closesAfterReady(pageWith(
        "<script>var s = document.createElement('script'); s.src = 'mraid.js';"
        "document.head.appendChild(s);</script>")));
    EXPECT_TRUE(heardReady());
}

TEST_F(EnginePageForms, CalendarTimesWithoutSeconds) {
    commands = "zlv_bridge.command('create_calendar_event?summary=Premiere&timezone=' + "
               "encodeURIComponent('America/New_York') + '&start=' + encodeURIComponent('2027-03-01T09:00-05:00') + "
               "'&end=' + encodeURIComponent('2027-03-01T10:00-0500'));";
    configure = [](pf::ApplicationConfig& config) { config.device.hasCalendarStore = true; };
    ASSERT_NO_FATAL_FAILURE(make());
    card->prepare_html5(nullptr);
    ASSERT_TRUE(runUntil([&] { return card->isHtml5Loaded(); }, vqtest::patience(20s)));
    ASSERT_TRUE(card->show(container.get()));
    ASSERT_TRUE(runUntil([&] { return app->alerts().count() == 1; }, vqtest::patience(20s)));
    ASSERT_TRUE(app->alerts().press(0, 1));  // "YES"
    const auto read = vqtest::readCalendarFile(home.path() / "Calendars" / "Calendar.ics");
    ASSERT_FALSE(read.contains("error")) << read.dump();
    ASSERT_EQ(read["events"].size(), 1u);
    EXPECT_EQ(read["events"][0]["start"], "2027-03-01T09:00:00-05:00");
    EXPECT_EQ(read["events"][0]["end"], "2027-03-01T10:00:00-05:00");
    EXPECT_EQ(count("Could not parse RFC3339"), 0u);
}

// The card's page may start its media itself: a muted video from a timer plays.
TEST_F(EnginePageForms, MutedVideoFromATimerPlays) {
    vqtest::TempDir media{"vqcard-media"};
    const std::string cmd = "ffmpeg -v error -y -f lavfi -i testsrc=size=160x120:rate=25 -t 1 -pix_fmt yuv420p "
                            "-c:v libx264 -movflags +faststart '" + (media.path() / "v.mp4").string() + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream in(media.path() / "v.mp4", std::ios::binary);
    const std::string clip{std::istreambuf_iterator<char>(in), {}};
    vqtest::LoopbackServer server([&clip](const vqtest::LoopbackRequest&) {
        return vqtest::rawReply(vqtest::makeReply(200, clip, {"Content-Type: video/mp4"}));
    });
    html5Extra["html5_tag"] =
        "<html><body style=\"margin:0\"><video id=\"v\" muted playsinline src=\"" + server.baseUrl() +
        "/v.mp4\"></video><script src=\"mraid.js\"></script><script>"
        "function tell(t) { var f = document.createElement('iframe'); f.style.display = 'none';"
        " f.src = 'sdk-log:' + encodeURIComponent(t); document.documentElement.appendChild(f); }"
        "setTimeout(function () { document.getElementById('v').play().then("
        "function () { tell('video played'); }, function (e) { tell('video ' + e.name); }); }, 200);"
        "</script></body></html>";
    ASSERT_NO_FATAL_FAILURE(make());
    card->prepare_html5(nullptr);
    // The engine starts a page's media only while the page is in a window.
    pf::AppWindow window(app->mainLoopPtr(), pf::AppWindowOptions{320, 200, false, "card-media"});
    window.setWebView(std::dynamic_pointer_cast<pf::GtkWebView>(card->webView()));
    window.show();
    ASSERT_TRUE(runUntil([&] { return count("MRAID AD UNIT LOG: video ") == 1; }, vqtest::patience(20s)));
    EXPECT_EQ(count("MRAID AD UNIT LOG: video played"), 1u);
}

// A person's tap on the page may take them out of the app at once; the same
// open sent by the page's own script waits for their OK (see the effects test).
TEST_F(EnginePageForms, APersonsTapOpensTheBrowserAtOnce) {
    html5Extra["html5_tag"] =
        "<html><body style=\"margin:0\"><script src=\"mraid.js\"></script>"
        "<div style=\"position:fixed;left:0;top:0;width:100%;height:100%;background:#0000ff\" onclick=\""
        "zlv_bridge.command('open?url=' + encodeURIComponent('safari://h.test/q'))\"></div></body></html>";
    ASSERT_NO_FATAL_FAILURE(make());
    card->prepare_html5(nullptr);
    pf::AppWindow window(app->mainLoopPtr(), pf::AppWindowOptions{320, 200, false, "card-tap"});
    window.setWebView(std::dynamic_pointer_cast<pf::GtkWebView>(card->webView()));
    window.show();
    ASSERT_TRUE(runUntil([&] { return card->isHtml5Loaded(); }, vqtest::patience(20s)));
    ASSERT_TRUE(card->show(container.get()));
    ASSERT_TRUE(runUntil([&] { return heardReady(); }, vqtest::patience(20s)));
    // The X server's own press in the middle of the window.
    const std::string tap = "timeout " + std::to_string(vqtest::patienceSeconds(10)) +
                            " xdotool search --sync --name '^card-tap$' mousemove --window %1 160 100 click 1";
    // On a loaded machine the engine may not yet hit-test the page when the
    // first press comes (it is lost, as a person's would be): the person
    // presses again. A press that asked for an OK would open nothing at all.
    bool opened = false;
    for (int press = 0; press < 3 && !opened; ++press) {
        ASSERT_EQ(std::system(tap.c_str()), 0);
        opened = runUntil([&] { return !app->openedExternally().empty(); }, vqtest::patience(5s));
    }
    ASSERT_TRUE(opened);
    EXPECT_EQ(app->openedExternally(), std::vector<std::string>{"http://h.test/q"});
    EXPECT_EQ(app->alerts().count(), 0u);
}
