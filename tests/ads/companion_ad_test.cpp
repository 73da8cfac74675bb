// The static end card: its design box, where its buttons and labels sit at show
// and after layout, the display-time count and the dissolve, and its taps.
#include "ads/presentation/zlv_companion_ad.hpp"
#include "ads/presentation/zlv_screen.hpp"
#include "platform/view_snapshot.hpp"

#include "picture_reads.hpp"
#include "video_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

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
    json off = cardButton("continue", {{"enabled", false}});
    off.erase("label_rgba");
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
                {"continue", off}}}};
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
    // The continue button's "enabled" is false: shown all the same, without a
    // picture; without "label_rgba" its label keeps a label's default colour.
    const struct {
        std::int64_t slot;
        double shown, laidOut;
        pf::Color colour;
    } rows[] = {{8, -115, -119, {1, 0, 0, 1}},
                {9, -38, -39, {1, 0, 0, 1}},
                {6, 38, 39, {1, 0, 0, 1}},
                {7, 115, 119, pf::Label().textColor}};
    for (const auto& r : rows) {
        auto b = f.button(r.slot);
        ASSERT_TRUE(b->button() && b->labelView()) << r.slot;
        const double c = 568 + r.shown * 2;
        EXPECT_EQ(b->button()->frame(), pf::Rect::make(c - 40, 472, 80, 40)) << r.slot;
        EXPECT_EQ(b->labelView()->frame(), pf::Rect::make(c - 46, 472 + 40 - 30, 92, 26)) << r.slot;
        EXPECT_EQ(b->labelView()->text, "Go");
        EXPECT_EQ(b->labelView()->textColor, r.colour) << r.slot;
    }
    f.card->layout(container.get());
    for (const auto& r : rows) {
        auto b = f.button(r.slot);
        const double c = 568 + r.laidOut * 2;
        EXPECT_EQ(b->button()->frame(), pf::Rect::make(c - 40, 472, 80, 40)) << r.slot;
        EXPECT_EQ(b->labelView()->frame().origin.x, c - 46) << r.slot;
    }
}

// Where the card's picture lies on screen: the window of the app on a tablet's
// screen (1280 x 720), the card shown in a view standing for that screen. On
// the whole screen the portrait picture is fitted into the card's box (its
// aspect kept); on a split screen it takes the window's frame.
TEST(ZLVCompanionAd, PictureFitsTheCardsBoxOrOnASplitScreenTakesTheWindowsFrame) {
    const struct {
        const char* name;
        pf::Rect window;
        pf::Rect picture;  // where a person sees it
    } rows[] = {
        // box 1080 x 720 at x 100; the 64 x 72 picture fitted: 640 x 720 in its middle
        {"the whole screen", pf::Rect::make(0, 0, 1280, 720), pf::Rect::make(320, 0, 640, 720)},
        {"the left half", pf::Rect::make(0, 0, 640, 720), pf::Rect::make(0, 0, 640, 720)},
        {"the right half", pf::Rect::make(640, 0, 640, 720), pf::Rect::make(640, 0, 640, 720)},
    };
    for (const auto& r : rows) {
        CardFixture f(card());
        ASSERT_EQ(f.a.app->device().screenBounds(), pf::Rect::make(0, 0, 1280, 720));
        adstest::writeRedPicture(f.card->getAsset(10)->contentPath(), 64, 72);
        f.a.app->window().view()->setFrame(r.window);
        auto screen = std::make_shared<pf::View>(f.a.app->device().screenBounds());
        ASSERT_TRUE(f.card->show(screen.get()));
        f.card->update(nullptr);
        const adstest::RedArea red = adstest::redArea(pf::snapshotView(*screen), r.picture);
        EXPECT_GT(red.inside, 0.99) << r.name;
        EXPECT_LT(red.outside, 0.01) << r.name;
    }
}

// The ink of a colour in a picture: its bounding box in pixels (empty: none).
pf::Rect inkOf(const pf::Snapshot& shot, bool (*ink)(const pf::Rgba&)) {
    int x0 = shot.width(), y0 = shot.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (ink(shot.pixel(x, y))) {
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
    return x1 < 0 ? pf::Rect{} : pf::Rect::make(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
}

// A button's picture is scaled to fit its frame, its aspect kept; a label too
// long for its 92 points is set smaller until it fits on its line.
TEST(ZLVCompanionAd, AButtonsPictureFitsItsFrameAndItsLabelShrinksToFit) {
    json c = card();
    c["static"]["info"]["label"] = "Play the full game";
    c["static"]["info"]["label_rgba"] = "00ff00ff";
    CardFixture f(c);
    adstest::writeRedPicture(f.button(8)->getAsset(1)->contentPath(), 20, 5);
    auto container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 1136, 640));  // s = 2: the button 80 x 40
    ASSERT_TRUE(f.card->show(container.get()));
    const auto& button = f.button(8)->button();
    ASSERT_EQ(button->frame().size, (pf::Size{80, 40}));
    const adstest::RedArea red = adstest::redArea(pf::snapshotView(*button), pf::Rect::make(0, 10, 80, 20));  // 20 x 5 times 4
    EXPECT_GT(red.inside, 0.99);
    EXPECT_LT(red.outside, 0.01);

    // The label's text against a word of it at the full 13 points: one line,
    // as wide as the label, its letters smaller.
    auto green = [](const pf::Rgba& c) { return c.a > 150 && c.g > 150 && c.r < 100; };
    const auto& label = f.button(8)->labelView();
    const pf::Rect text = inkOf(pf::snapshotView(*label, 2.0), green);
    ZLVShadowedLabel word(label->frame());
    word.text = "Play";
    word.font = label->font;
    word.textColor = label->textColor;
    const pf::Rect full = inkOf(pf::snapshotView(word, 2.0), green);
    ASSERT_GT(full.height(), 0);
    EXPECT_GT(text.width(), 0.8 * 92 * 2);
    EXPECT_LT(text.height(), 0.85 * full.height());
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
