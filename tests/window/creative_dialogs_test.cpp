// A creative's own alert(), confirm() and prompt() never stop its page: they
// are logged and answered with the default, so the card's ready sequence
// reaches the page and its commands still work.
#include "window/mraid_creative.hpp"

#include <gtest/gtest.h>

using namespace velquor;
using namespace std::chrono_literals;

namespace {

// The dialogs come while the page loads, before the card is shown.
const char* kPage = R"HTML(<html><body style="margin:0;background:#ff0000">
<script>
alert("x");
var confirmed = confirm("y");
var answered = prompt("z", "d");
</script>
<script src="mraid.js"></script>
<script>
window.onZlvReady = function () {
  if (confirmed === true && answered === "d") zlv_bridge.command('close');
};
</script></body></html>)HTML";

struct CreativeDialogs : vqtest::EngineCreativeBase {
    CreativeDialogs() { html5Extra = {{"html5_tag", kPage}}; }
};

TEST_F(CreativeDialogs, AreLoggedAndAnsweredAndTheCardStillAnswersAndCloses) {
    ASSERT_NO_FATAL_FAILURE(make());
    card->prepare_html5(nullptr);
    ASSERT_TRUE(runUntil([&] { return card->isHtml5Loaded(); }));
    ASSERT_TRUE(card->show(container.get()));
    ASSERT_TRUE(runUntil([&] { return count("performAction continue with type command") == 1; }));
    EXPECT_EQ(count("JS alert:x"), 1u);
    EXPECT_EQ(count("JS confirm:y"), 1u);
    EXPECT_EQ(count("JS prompt:z"), 1u);
    const auto page = pageLines();
    EXPECT_NE(std::find(page.begin(), page.end(), "fireChangeEvent {\"state\":\"default\"}"), page.end());
    EXPECT_NE(std::find(page.begin(), page.end(), "fireReadyEvent 2.6.1.1 iOS"), page.end());
}

}  // namespace
