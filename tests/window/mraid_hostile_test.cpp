// A hostile creative on the browser engine, the card in a window that draws the
// app's alerts: once ready its page sends 100 outside opens of 60 KB, 500
// calls and, every 20 ms, two commands and two 60 KB log lines (100 of each a
// second) without waiting for any answer. The card keeps the app usable: the
// log grows by a bounded amount a second, one of the creative's alerts is up at
// a time, and the main thread is never busy long at a stretch.
#include "platform/gtk_alert_layer.hpp"
#include "window/mraid_creative.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

using namespace velquor;
using namespace std::chrono_literals;
namespace pf = velquor::platform;

namespace {

const char* kFlood = R"HTML(<html><body style="margin:0;background:#ff0000">
<script src="mraid.js"></script>
<script>
function send(src) {
  var f = document.createElement('iframe');
  f.style.display = 'none';
  f.src = src;
  document.documentElement.appendChild(f);
  setTimeout(function () { f.remove(); }, 100);
}
var big = new Array(60 * 1024 + 1).join('a');
window.onZlvReady = function () {
  for (var i = 0; i < 100; i++) send('mraid://open?url=' + encodeURIComponent('safari://h.test/' + big));
  for (var i = 0; i < 500; i++) send('mraid://tel?number=555' + i);
  setInterval(function () {
    for (var i = 0; i < 2; i++) {
      send('mraid://custom_event?event_type=' + big.substring(0, 2000));
      send('sdk-log:' + big);
    }
  }, 20);
};
</script></body></html>)HTML";

// The processor time the calling thread has used.
std::chrono::nanoseconds threadTime() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

struct HostileCreative : vqtest::EngineCreativeBase {
    HostileCreative() { html5Extra = {{"html5_tag", kFlood}}; }
    std::size_t logBytes() {
        std::lock_guard<std::mutex> guard(linesLock);
        std::size_t n = 0;
        for (const auto& line : lines) n += line.size();
        return n;
    }
    std::size_t alertsUp() {
        auto& alerts = app->alerts();
        std::size_t n = 0;
        for (std::size_t i = 0; i < alerts.count(); ++i) n += alerts.isUp(i);
        return n;
    }
};

}  // namespace

TEST_F(HostileCreative, KeepsTheLogTheScreenAndTheMainThreadBounded) {
    ASSERT_NO_FATAL_FAILURE(make());
    card->prepare_html5(nullptr);
    pf::AppWindow window(app->mainLoopPtr(), pf::AppWindowOptions{640, 360, false, "hostile"});
    window.setWebView(std::dynamic_pointer_cast<pf::GtkWebView>(card->webView()));
    pf::GtkAlertLayer alertLayer(window, app->alerts(), app->mainLoopPtr());
    window.show();
    ASSERT_TRUE(runUntil([&] { return card->isHtml5Loaded(); }));
    // A beat on the main loop every 10 ms: the most processor time the main
    // thread spent between two beats is the longest it was held (time it was
    // only waiting for a processor on a loaded machine does not count).
    auto last = threadTime();
    std::chrono::nanoseconds longest{};
    std::size_t mostUp = 0;
    auto beat = app->mainLoop().schedule(pf::seconds(0.01), pf::seconds(0.01), [&](pf::Timer&) {
        const auto now = threadTime();
        longest = std::max(longest, now - last);
        last = now;
        mostUp = std::max(mostUp, alertsUp());
    });
    ASSERT_TRUE(card->show(container.get()));
    last = threadTime();  // from the card on screen and the page told
    ASSERT_TRUE(runUntil([&] { return count("MRAID Command: open") > 0; }));
    // The first second takes the page's start-up allowance; the next three the
    // steady pace.
    const auto started = std::chrono::steady_clock::now();
    app->mainLoop().runUntil([&] { return std::chrono::steady_clock::now() - started > vqtest::patience(1s); },
                             vqtest::patience(5s));
    const std::size_t before = logBytes();
    const auto from = std::chrono::steady_clock::now();
    app->mainLoop().runUntil([&] { return std::chrono::steady_clock::now() - from > 3s; }, vqtest::patience(10s));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    beat->cancel();

    const double perSecond = (logBytes() - before) / seconds;
    EXPECT_LT(perSecond, 64.0 * 1024) << "log bytes a second";
    EXPECT_GT(count("Dropped "), 0u);
    EXPECT_EQ(mostUp, 1u);
    EXPECT_EQ(alertsUp(), 1u);
    EXPECT_GT(count("Ignoring an MRAID alert while another one is up"), 0u);
    EXPECT_LT(longest, vqtest::patience(100ms))
        << std::chrono::duration_cast<std::chrono::milliseconds>(longest).count() << " ms";
    EXPECT_TRUE(app->openedExternally().empty());
}
