// A person at the window: the pointer and the keys of the X server reach the
// middleware page wherever no view of the tree is drawn, and the tree's views
// where they are.
#include "person.hpp"
#include "window_harness.hpp"

#include "platform/gtk_alert_layer.hpp"
#include "platform/view_button.hpp"
#include "support/origin_process.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

using namespace velquor;
using namespace vqtest;

namespace {

std::size_t countIn(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

struct PersonAtThePage : ::testing::Test {
    static PageServer* server;
    static void SetUpTestSuite() { server = new PageServer(pagesDir(), "person.html"); }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    WindowApp w;
    std::unique_ptr<Person> person;
    void SetUp() override {
        ASSERT_TRUE(w.start(server->host())) << "no window";
        ASSERT_TRUE(w.waitForPage("stage === 'ready'"));
        ASSERT_TRUE(w.runUntil([&] { return !w.screen->mInd()->isSpinning(); }));
        person = std::make_unique<Person>(w);
    }
    bool logged(const std::string& text) { return w.consoleLog().find(text) != std::string::npos; }
    bool waitLogged(const std::string& text) {
        return w.runUntil([&] { return logged(text); }, patience(std::chrono::seconds(10)));
    }
};
PageServer* PersonAtThePage::server = nullptr;

TEST_F(PersonAtThePage, AClickOnThePagesButtonReachesTheBridge) {
    person->click(100, 40);
    ASSERT_TRUE(waitLogged("JS alert:pressed"));
    EXPECT_FALSE(logged("JS alert:other"));
}

TEST_F(PersonAtThePage, TabAndReturnAndTypingReachThePage) {
    person->click(100, 95);  // into the text field
    ASSERT_TRUE(w.waitForPage("document.activeElement.id === 'name'"));
    person->type("abc");
    person->key("Return");
    ASSERT_TRUE(waitLogged("JS alert:typed:abc"));
    // Tab leaves the field for the next button; Return presses it.
    person->key("Tab");
    ASSERT_TRUE(w.waitForPage("document.activeElement.id === 'other'"));
    person->key("Return");
    ASSERT_TRUE(waitLogged("JS alert:other"));
}

TEST_F(PersonAtThePage, AViewOfTheTreeTakesTheClickOverThePageAndGivesItBackWhenItGoes) {
    auto button = std::make_shared<platform::Button>(platform::Rect::make(10, 10, 200, 60));
    button->background = platform::Color{0.9, 0.2, 0.2, 1};
    int pressed = 0;
    button->addAction(platform::ControlEvent::touchUpInside, [&](platform::Button&, platform::ControlEvent) { ++pressed; });
    w.app->window().view()->addChild(button);
    w.runFor(std::chrono::milliseconds(300));
    person->click(100, 40);
    ASSERT_TRUE(w.runUntil([&] { return pressed == 1; }, patience(std::chrono::seconds(5))));
    EXPECT_FALSE(logged("JS alert:pressed"));
    // Faded out, then hidden: the page's button gets the click again.
    button->opacity = 0;
    w.runFor(std::chrono::milliseconds(300));
    person->click(100, 40);
    ASSERT_TRUE(waitLogged("JS alert:pressed"));
    button->opacity = 1;
    button->hidden = true;
    w.runFor(std::chrono::milliseconds(300));
    person->click(100, 40);
    ASSERT_TRUE(w.runUntil([&] { return countIn(w.consoleLog(), "JS alert:pressed") == 2; },
                           patience(std::chrono::seconds(10))));
    EXPECT_EQ(pressed, 1);
}

// The page's play button pressed by a person starts the stream: its moving
// picture shows under the page.
struct PersonPlays : PersonAtThePage {
    static OriginProcess* origin;
    static void SetUpTestSuite() {
        PersonAtThePage::SetUpTestSuite();
        origin = new OriginProcess({"--live-base", "1"});
    }
    static void TearDownTestSuite() {
        delete origin;
        origin = nullptr;
        PersonAtThePage::TearDownTestSuite();
    }
};
OriginProcess* PersonPlays::origin = nullptr;

TEST_F(PersonPlays, AClickOnPlayShowsTheStreamsMovingPicture) {
    Picture still = windowPicture(w);
    const int W = still.width, H = still.height;
    // Below the page's buttons: the window's black under a transparent page.
    EXPECT_LT(coloursIn(still, 0, H / 3, W, H), 4u);

    w.eval("address = '" + origin->url("/vod/ch1.m3u8?bands=400.800.1600&chunk=1&end=6") + "'; 'set'");
    person->click(500, 40);
    ASSERT_TRUE(w.runUntil([&] { return w.screen->moviePlayer()->hasPicture(); }, patience(std::chrono::seconds(30))));
    w.runFor(std::chrono::milliseconds(500));
    Picture first = windowPicture(w);
    w.runFor(std::chrono::milliseconds(400));
    Picture second = windowPicture(w);
    EXPECT_GT(coloursIn(first, 0, H / 3, W, H), 12u);
    EXPECT_NE(first.rgb, second.rgb) << "the picture moves";
}

// The app's own alert with only a cancel button, drawn over the window: a
// person's Escape answers it, and the drawn box goes.
TEST(PersonAtAnAlert, EscapePressesTheCancelButtonOfTheDrawnAlert) {
    WindowApp w;
    ASSERT_TRUE(w.start("127.0.0.1:" + std::to_string(closedPort())));  // nobody listens: "Couldn't load app"
    auto* layer = w.window->alertLayer();
    ASSERT_TRUE(w.runUntil([&] { return layer->shownIndex().has_value(); }, patience(std::chrono::seconds(20))));
    ASSERT_EQ(layer->buttons().size(), 1u);
    ASSERT_TRUE(w.app->alerts().isUp(*layer->shownIndex()));
    const std::size_t index = *layer->shownIndex();
    Person person(w);
    person.key("Escape");
    ASSERT_TRUE(w.runUntil([&] { return !layer->shownIndex().has_value(); }, patience(std::chrono::seconds(5))));
    EXPECT_FALSE(w.app->alerts().isUp(index));
    EXPECT_FALSE(gtk_widget_get_visible(layer->widget()));
}

}  // namespace
