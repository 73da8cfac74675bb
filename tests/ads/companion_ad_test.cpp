// The static end card: its design box, where its buttons and labels sit at show
// and after layout, the display-time count and the dissolve, and its taps.
#include "ads/presentation/zlv_companion_ad.hpp"
#include "ads/presentation/zlv_screen.hpp"
#include "platform/view_snapshot.hpp"

#include "video_fixture.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;
using nlohmann::json;

namespace {

json cardButton(const std::string& name, json extra = json::object()) {
    json d = {{"enabled", true},
              {"width", 40},
              {"height", 20},
              {"scale", 1},
              {"label", "Go"},
              {"label_rgba", "ff0000ff"},
              {"event", name},
              {"click_action", "noop"},
              {"click_action_type", "none"},
              {"image_normal", "http://a.test/" + name + "-1"},
              {"image_normal_last_modified", "lm"},
              {"image_down", "http://a.test/" + name + "-2"},
              {"image_down_last_modified", "lm"}};
    d.update(extra);
    return d;
}

json card(json extra = json::object()) {
    json c = {{"enabled", true},
              {"static",
               {{"enabled", true},
                {"width", 480},
                {"height", 320},
                {"background_image", "http://a.test/card.png"},
                {"background_image_last_modified", "lm"},
                {"info", cardButton("info")},
                {"download", cardButton("download")},
                {"replay", cardButton("replay")},
                {"continue", cardButton("continue", {{"enabled", false}})}}}};
    c.update(extra);
    return c;
}

struct CardFixture : adstest::VideoFixture {
    std::shared_ptr<ZLVCompanionAd> card;
    explicit CardFixture(json cardDict, json videoDict = json::object())
        : adstest::VideoFixture(std::move(videoDict), 600000, {{"companion_ad", std::move(cardDict)}}) {
        card = std::dynamic_pointer_cast<ZLVCompanionAd>(ad->getChild(ZLVAd::kEndCardSlot));
    }
    std::shared_ptr<ZLVCompanionAdButton> button(std::int64_t slot) const {
        return std::dynamic_pointer_cast<ZLVCompanionAdButton>(card->getChild(slot));
    }
    // Ticks of 0.125 s until the clock has moved `seconds`.
    void run(double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += 0.125) {
            clock().advance(pf::seconds(0.125));
            card->update(nullptr);
        }
    }
    pf::ManualClock& clock() { return *a.clock; }
};

}  // namespace

TEST(ZLVCompanionAd, DesignBox) {
    struct Row {
        double w, h, scale;
        pf::Rect box;
    };
    const Row rows[] = {
        {1024, 768, 1024.0 / 480, pf::Rect::make(0, (768 - 682.0 - 2.0 / 3) / 2, 1024, 682.0 + 2.0 / 3)},
        {1136, 640, 2.0, pf::Rect::make(88, 0, 960, 640)},
        {480, 320, 1.0, pf::Rect::make(0, 0, 480, 320)},
    };
    for (const auto& r : rows) {
        auto d = ZLVDesignBox::fit(r.w, r.h);
        EXPECT_NEAR(d.scale, r.scale, 1e-9) << r.w;
        EXPECT_NEAR(d.box.origin.x, r.box.origin.x, 1e-9) << r.w;
        EXPECT_NEAR(d.box.origin.y, r.box.origin.y, 1e-9) << r.w;
        EXPECT_NEAR(d.box.width(), r.box.width(), 1e-9) << r.w;
        EXPECT_NEAR(d.box.height(), r.box.height(), 1e-9) << r.w;
    }
    EXPECT_NEAR(ZLVDesignBox::fit(1024, 768).scale, 2.1333, 1e-4);
}

TEST(ZLVCompanionAd, ButtonAndLabelFramesAtShowAndAfterLayout) {
    CardFixture f(card());
    auto container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 1136, 640));  // s = 2, box 960 x 640
    ASSERT_TRUE(f.card->show(container.get()));
    ASSERT_NE(f.card->background(), nullptr);
    EXPECT_EQ(f.card->background()->frame(), pf::Rect::make(88, 0, 960, 640));
    // centre = 568 + offset * 2; top = 640 - 0.2625 * 640 = 472; 80 x 40
    const struct {
        std::int64_t slot;
        double shown, laidOut;
    } rows[] = {{8, -115, -119}, {9, -38, -39}, {6, 38, 39}};
    for (const auto& r : rows) {
        auto b = f.button(r.slot);
        const double c = 568 + r.shown * 2;
        EXPECT_EQ(b->button()->frame(), pf::Rect::make(c - 40, 472, 80, 40)) << r.slot;
        EXPECT_EQ(b->labelView()->frame(), pf::Rect::make(c - 46, 472 + 40 - 30, 92, 26)) << r.slot;
        EXPECT_EQ(b->labelView()->text, "Go");
        EXPECT_EQ(b->labelView()->textColor, (pf::Color{1, 0, 0, 1}));
    }
    EXPECT_EQ(f.button(7)->button(), nullptr);  // "enabled" false: not shown
    f.card->layout(container.get());
    for (const auto& r : rows) {
        auto b = f.button(r.slot);
        const double c = 568 + r.laidOut * 2;
        EXPECT_EQ(b->button()->frame(), pf::Rect::make(c - 40, 472, 80, 40)) << r.slot;
        EXPECT_EQ(b->labelView()->frame().origin.x, c - 46) << r.slot;
    }
}

TEST(ZLVCompanionAd, OnATabletsSplitScreenTheBackgroundCoversTheWindow) {
    const struct {
        const char* name;
        double windowShare;  // of the screen's width
        bool filled;         // the picture fills the window, else it sits in the card's box
    } rows[] = {{"the whole screen", 1, false}, {"the left half", 0.5, true}};
    for (const auto& r : rows) {
        CardFixture f(card());
        // The card's picture: portrait, red (a view made on the app's main thread).
        auto picture = std::make_shared<pf::View>(pf::Rect::make(0, 0, 64, 72));
        picture->background = pf::Color{1, 0, 0, 1};
        const pf::Size screen = f.a.app->device().screenBounds().size;
        ASSERT_TRUE(pf::snapshotView(*picture).writePng(f.card->getAsset(10)->contentPath().string()));
        f.a.app->window().view()->setFrame(pf::Rect::make(0, 0, screen.width * r.windowShare, screen.height));
        auto container = std::make_shared<pf::View>(f.a.app->window().bounds());
        ASSERT_TRUE(f.card->show(container.get()));
        f.card->update(nullptr);
        const pf::Snapshot shot = pf::snapshotView(*container);
        int red = 0, all = 0;
        for (int y = 0; y < shot.height(); y += 4)
            for (int x = 0; x < shot.width(); x += 4) {
                const pf::Rgba c = shot.pixel(x, y);
                red += c.a > 200 && c.r > 200 && c.g < 50;
                ++all;
            }
        EXPECT_GT(red, all / 4) << r.name;
        EXPECT_EQ(red > all * 99 / 100, r.filled) << r.name << ": " << red << " of " << all;
    }
}

TEST(ZLVCompanionAd, DisplayTimeSkipsLongGaps) {
    CardFixture f(card());
    auto container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 480, 320));
    f.card->show(container.get());
    f.run(1.0);
    EXPECT_NEAR(f.card->displayTime(), 0.875, 1e-9);  // the first tick starts the count
    f.clock().advance(pf::seconds(1.5));
    f.card->update(nullptr);
    EXPECT_NEAR(f.card->displayTime(), 0.875, 1e-9);  // a 1.5 s gap is not counted
    f.clock().advance(pf::seconds(1.4));
    f.card->update(nullptr);
    EXPECT_NEAR(f.card->displayTime(), 2.275, 1e-9);
}

TEST(ZLVCompanionAd, TapsWithTouchesOffDoNothing) {
    CardFixture f(card());
    auto container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 480, 320));
    f.card->show(container.get());
    f.card->setUserInteractionEnabled(false);
    EXPECT_EQ(f.button(8)->button()->simulateTap(), 1);
    EXPECT_TRUE(f.events().empty());
    EXPECT_EQ(f.log.count("performAction"), 0u);
    f.button(8)->setUserInteractionEnabled(true);
    EXPECT_EQ(f.button(8)->button()->simulateTap(), 1);
    EXPECT_EQ(f.events(), std::vector<std::string>{"ZLVEventInfo"});
    EXPECT_EQ(f.log.count("About to ask for info event"), 1u);
    EXPECT_EQ(f.log.count("performAction noop with type none"), 1u);
}

TEST(ZLVCompanionAd, ButtonEventsByCase) {
    const std::vector<std::pair<json, const char*>> rows = {
        {"Info", "ZLVEventInfo"},       {"DOWNLOAD", "ZLVEventDownload"},
        {"in_video_engagement", "ZLVEventInVideoEngagement"},
        {"continue", nullptr},          {"replay", nullptr},
        {nullptr, nullptr},  // no "event" sends nothing
    };
    for (const auto& [event, expected] : rows) {
        CardFixture f(card({{"static", {{"enabled", true}, {"info", cardButton("x", {{"event", event}})}}}}));
        f.button(8)->buttonPushed();
        std::vector<std::string> want;
        if (expected) want.push_back(expected);
        EXPECT_EQ(f.events(), want) << event.dump();
    }
}

TEST(ZLVCompanionAd, DissolvesAtTheDelayAndClosesTheAdWhenTheFadeEnds) {
    CardFixture f(card({{"dissolve", true}, {"dissolve_delay", 5}}));
    auto container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 480, 320));
    f.card->show(container.get());
    auto& animator = f.a.app->animator();
    f.run(40 * 0.125);  // 4.875 s counted
    EXPECT_FALSE(f.card->startedDissolve());
    f.run(0.125);  // 5.0
    EXPECT_TRUE(f.card->startedDissolve());
    const auto* fade = animator.lastFor(f.card->background().get());
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(*fade->to.alpha, 0.0);
    EXPECT_EQ(fade->duration, 0.25);
    ASSERT_NE(animator.lastFor(f.button(8)->button().get()), nullptr);
    f.run(0.125);  // 5.125
    EXPECT_EQ(f.count("ZLVEventContinue"), 0u);
    f.run(0.125);  // 5.25
    ASSERT_EQ(f.count("ZLVEventContinue"), 1u);
    EXPECT_EQ(f.core->eventManager()->events().front()->payload().value("endcard_dissolved", false), true);
    f.run(1.0);
    EXPECT_EQ(f.count("ZLVEventContinue"), 1u);
}

TEST(ZLVCompanionAd, StoreSheetStopsTheCountAndTheDissolve) {
    CardFixture f(card({{"dissolve", true}, {"dissolve_delay", 1}}), json{{"enabled", false}});
    ASSERT_TRUE(f.startPlay());
    ASSERT_EQ(f.ad->state(), 3);  // no video: the card first
    ASSERT_NE(f.card->background(), nullptr);
    auto tick = [&](double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += 0.125) {
            f.clock().advance(pf::seconds(0.125));
            f.ad->update();
            f.runMain();
        }
    };
    tick(0.5);
    EXPECT_NEAR(f.card->displayTime(), 0.375, 1e-9);
    f.ad->showInAppStoreView("123456");
    ASSERT_EQ(f.ad->state(), 5);
    tick(2.0);
    EXPECT_NEAR(f.card->displayTime(), 0.375, 1e-9);
    EXPECT_FALSE(f.card->startedDissolve());
    f.ad->productViewControllerDidFinish();
    f.runMain();
    ASSERT_EQ(f.ad->state(), 3);
    tick(0.125);  // the sheet's time is a gap: not counted (the core's own tick may add one step)
    EXPECT_LE(f.card->displayTime(), 0.5 + 1e-9);
    for (int i = 0; i < 10 && !f.card->startedDissolve(); ++i) tick(0.125);
    ASSERT_TRUE(f.card->startedDissolve());
    EXPECT_EQ(f.count("ZLVEventContinue"), 0u);
    tick(0.25);
    EXPECT_EQ(f.count("ZLVEventContinue"), 1u);
    EXPECT_EQ(f.heard.back(), "finished shown zv");
}
