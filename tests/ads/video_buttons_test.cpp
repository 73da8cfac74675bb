// The skip and engagement buttons over the ad video: when they are made, where
// they sit, when they appear, what a push does (events by case, the reward
// warning), and touches that are off or land on a hidden button.
#include "ads/presentation/zlv_video.hpp"

#include "picture_reads.hpp"
#include "video_fixture.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;
using nlohmann::json;

namespace {

// Using the same name for normal and down gives one picture for both states, which the engagement
// button relies on.
json pictures(const std::string& normal, const std::string& down) {
    return {{"image_normal", "http://a.test/" + normal},
            {"image_normal_last_modified", "lm"},
            {"image_down", "http://a.test/" + down},
            {"image_down_last_modified", "lm"}};
}

// delay is in seconds of playback; with skip(5) the button first shows at the tick after 5.0 s.
json skip(double delay) {
    json d = {{"enabled", true}, {"delay", delay}, {"width", 40}, {"height", 30}, {"scale", 1}};
    d.update(pictures("skip-1", "skip-2"));
    return d;
}

// extra is merged last, so a row can replace any default or set it to null.
json engagement(json extra = json::object()) {
    json d = {{"enabled", true},      {"delay", 2},   {"width", 170},   {"height", 36},
              {"scale", 1},           {"label", "Go"}, {"event", "info"}, {"click_action", "noop"},
              {"click_action_type", "none"}};
    d.update(pictures("engage-1", "engage-1"));
    d.update(extra);
    return d;
}

// dynamic_pointer_cast yields nullptr when the slot is empty or holds another type, which is how
// the tests see "not made".
std::shared_ptr<ZLVSkipVideoButton> skipOf(const adstest::VideoFixture& f) {
    return std::dynamic_pointer_cast<ZLVSkipVideoButton>(f.video->getChild(ZLVVideo::kSkipSlot));
}

std::shared_ptr<ZLVInVideoEngagementButton> engagementOf(const adstest::VideoFixture& f) {
    return std::dynamic_pointer_cast<ZLVInVideoEngagementButton>(f.video->getChild(ZLVVideo::kEngagementSlot));
}

}  // namespace

TEST(ZLVVideoButtons, EngagementButtonNotMade) {
    // Each row breaks one requirement for making the button, and the last one leaves both label
    // forms empty.
    const std::vector<std::pair<const char*, json>> rows = {
        {"not enabled", {{"enabled", false}}},
        {"url action without a type", {{"click_action", "url"}, {"click_action_type", nullptr}}},
        {"no action", {{"click_action", nullptr}}},
        {"empty label and HTML label", {{"label", ""}, {"label_html", ""}}},
    };
    // A fresh fixture per row, so one row's button never answers for another's.
    for (const auto& [name, extra] : rows) {
        adstest::VideoFixture f(json{{"in_video_engagement", engagement(extra)}});
        EXPECT_EQ(engagementOf(f), nullptr) << name;
    }
    // Made with only an HTML label.
    adstest::VideoFixture f(json{{"in_video_engagement", engagement({{"label", nullptr}, {"label_html", "<b>Go</b>"}})}});
    EXPECT_NE(engagementOf(f), nullptr);
}

TEST(ZLVVideoButtons, SkipButtonSitsTopRightAndFadesInPastItsDelay) {
    adstest::VideoFixture f(json{{"skip_video", skip(5)}});
    // The 10 × 5 red picture goes to asset 1's content path before show, so the button is drawn
    // from it.
    adstest::writeRedPicture(skipOf(f)->getAsset(1)->contentPath(), 10, 5);
    ASSERT_TRUE(f.video->show(f.container.get()));
    f.player->setStatus(pf::ClipStatus::ready);
    auto button = skipOf(f)->button();
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->parent(), f.video->playerView().get());
    // The view is 480 wide, so x = 480 − 40 = 440 at the top. Flexible left and bottom margins
    // keep the button pinned top-right when the view resizes.
    EXPECT_EQ(button->frame(), pf::Rect::make(440, 0, 40, 30));
    EXPECT_EQ(button->autoresizing, pf::autoresize::flexibleLeftMargin | pf::autoresize::flexibleBottomMargin);
    EXPECT_FALSE(button->darkensWhenHighlighted);  // two different pictures
    EXPECT_TRUE(button->hidden);
    // At exactly the 5 s delay the button stays hidden and nothing is animated. At the next tick
    // (5.125) it shows at opacity 0 and fades to 1 over 0.5 s.
    f.tickAt(5.0);
    EXPECT_TRUE(button->hidden);
    EXPECT_EQ(f.a.app->animator().lastFor(button.get()), nullptr);
    f.tickAt(5.125);
    EXPECT_FALSE(button->hidden);
    EXPECT_EQ(button->opacity, 0.0);
    const auto* fade = f.a.app->animator().lastFor(button.get());
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(*fade->to.alpha, 1.0);
    EXPECT_EQ(fade->duration, 0.5);
    f.tickAt(5.25);  // once
    // The later tick adds no second fade, so only two animations are recorded.
    EXPECT_EQ(f.a.app->animator().recorded().size(), 2u);  // the countdown's and the button's
    // Its 10 x 5 picture is stretched over the whole button.
    f.a.app->animator().finish(button.get());
    const adstest::RedArea red = adstest::redArea(pf::snapshotView(*button), pf::Rect::make(0, 0, 40, 30));
    EXPECT_GT(red.inside, 0.99);
}

TEST(ZLVVideoButtons, EngagementButtonSitsBottomRightAndTakesTheLabelsWidth) {
    adstest::VideoFixture f(json{{"in_video_engagement", engagement()}});
    ASSERT_TRUE(f.video->show(f.container.get()));
    auto e = engagementOf(f);
    auto button = e->button();
    ASSERT_NE(button, nullptr);
    // Bottom-right of the 480 × 320 view: x = 480 − 170 = 310, y = 320 − 36 = 284.
    EXPECT_EQ(button->frame(), pf::Rect::make(480 - 170, 320 - 36, 170, 36));
    EXPECT_TRUE(button->darkensWhenHighlighted);  // one picture for both states
    ASSERT_NE(e->labelView(), nullptr);
    EXPECT_EQ(e->labelView()->parent(), button.get());
    EXPECT_EQ(f.log.count("In-Video Engagement Button Label = Go"), 1u);
    // The label is a headless web view. The responder answers the width query with 120 and any
    // other script with empty text.
    auto page = std::dynamic_pointer_cast<pf::HeadlessWebView>(e->labelView());
    ASSERT_NE(page, nullptr);
    page->setScriptResponder([](const std::string& script) {
        return script == "document.documentElement.scrollWidth" ? "120" : "";
    });
    f.a.app->mainLoop().runPending();  // the page loads: the button takes its width, its right edge kept
    // The right edge stays at 480, so x = 480 − 120 = 360 with the new width of 120.
    EXPECT_EQ(button->frame(), pf::Rect::make(480 - 120, 320 - 36, 120, 36));
    EXPECT_EQ(e->labelView()->frame(), pf::Rect::make(0, 0, 120, 36));
    EXPECT_NE(page->pageContent().find("white-space:nowrap;}html{display:table;}"), std::string::npos);
    EXPECT_NE(page->pageContent().find("<body>Go</body>"), std::string::npos);
    f.player->setStatus(pf::ClipStatus::ready);
    // The delay is 2 s, so the button shows at the 2.125 tick, with a 1.0 s fade, longer than the
    // skip button's 0.5 s.
    f.tickAt(2.0);
    EXPECT_TRUE(button->hidden);
    f.tickAt(2.125);
    EXPECT_FALSE(button->hidden);
    EXPECT_EQ(f.a.app->animator().lastFor(button.get())->duration, 1.0);
    // Freeing the playback resources drops the label view and leaves the button with no children.
    e->freePlaybackResources();
    EXPECT_EQ(e->labelView(), nullptr);
    EXPECT_TRUE(button->children().empty());
}

TEST(ZLVVideoButtons, EngagementPushSendsTheEventByCaseThenActs) {
    struct Row {
        const char* event;
        const char* expected;  // nullptr: no event
    };
    // Event names match regardless of case. "replay", "continue" and a missing event send nothing.
    const Row rows[] = {{"INFO", "ZLVEventInfo"},
                        {"Download", "ZLVEventDownload"},
                        {"in_video_engagement", "ZLVEventInVideoEngagement"},
                        {"replay", nullptr},
                        {"continue", nullptr},
                        {nullptr, nullptr}};  // no "event": nothing
    for (const auto& r : rows) {
        json extra = {{"event", r.event ? json(r.event) : json(nullptr)}};
        adstest::VideoFixture f(json{{"in_video_engagement", engagement(extra)}});
        auto e = engagementOf(f);
        // Pushed directly, without show. Every row still runs the click action once, as the log
        // count checks.
        e->buttonPushed();
        std::vector<std::string> expected;
        if (r.expected) expected.push_back(r.expected);
        EXPECT_EQ(f.events(), expected) << (r.event ? r.event : "none");
        EXPECT_EQ(f.log.count("performAction noop with type none"), 1u) << (r.event ? r.event : "none");
    }
}

TEST(ZLVVideoButtons, PushesWithTouchesOffOrOnAHiddenButtonDoNothing) {
    adstest::VideoFixture f(json{{"in_video_engagement", engagement()}});
    ASSERT_TRUE(f.video->show(f.container.get()));
    auto e = engagementOf(f);
    // simulateTap returns how many taps the button took. A hidden button takes none.
    EXPECT_EQ(e->button()->simulateTap(), 0);  // hidden
    e->button()->hidden = false;
    EXPECT_EQ(e->button()->simulateTap(), 1);
    // The second event comes from the tap that was taken.
    EXPECT_EQ(f.events().size(), 2u);  // start, info
    f.video->setUserInteractionEnabled(false);
    EXPECT_EQ(e->button()->simulateTap(), 1);  // the button takes the tap; the element ignores it
    EXPECT_EQ(f.events().size(), 2u);
    // Both taps reach the push handler and are logged, but with interaction off the second push
    // sends no event.
    EXPECT_EQ(f.log.count("ZLVInVideoEngagementButton button pushed"), 2u);
}
