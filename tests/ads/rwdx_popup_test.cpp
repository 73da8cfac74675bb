// The reward pop-ups: the label's text by the reward currency, the dialog and
// its buttons where the container puts them, their colours, the entrance on
// the manual clock and the relayout on a changed window.
#include "ads/core/zlv_zone.hpp"
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_rwdx_popup.hpp"
#include "platform/view_animation.hpp"
#include "platform/view_button.hpp"
#include "platform/view_image.hpp"
#include "platform/view_snapshot.hpp"

#include "ad_fixture.hpp"
#include "picture_reads.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;

// The fraction template is used when more than one credit is needed, and the reward template
// otherwise, including when 0 are needed. With v=3, s=1 and 2 needed, pre reads "F 2 of 3" and
// post reads "F 1 of 3". Every placeholder occurrence is replaced, printf-style markers stay
// literal, and an empty chosen template yields empty text.
TEST(ZLVRWDXPopupLabel, PicksTheTemplateByTheCreditsAndFillsItLiterally) {
    const std::string reward = "R [VIDEO_CREDIT_BALANCE] [VIDEOS_PER_REWARD]";
    const std::string fraction = "F [VIDEO_CREDIT_BALANCE] of [VIDEOS_PER_REWARD]";
    struct Row {
        bool pre;
        int v, s, needed;
        std::string reward, fraction, text;
    };
    const Row rows[] = {
        {true, 3, 1, 2, reward, fraction, "F 2 of 3"},
        {false, 3, 1, 2, reward, fraction, "F 1 of 3"},
        {true, 3, 2, 1, reward, fraction, "R 1 3"},
        {false, 3, 2, 1, reward, fraction, "R 0 3"},
        {true, 1, 0, 1, reward, fraction, "R 1 1"},
        {false, 1, 0, 1, reward, fraction, "R 0 1"},
        {true, 0, 0, 0, reward, fraction, "R 0 0"},
        {false, 0, 0, 0, reward, fraction, "R 0 0"},
        {true, 3, 1, 1, "[VIDEOS_PER_REWARD]/[VIDEOS_PER_REWARD] [VIDEO_CREDIT_BALANCE]", "", "3/3 2"},
        {true, 3, 1, 1, "%d %@ %s [VIDEOS_PER_REWARD]", "", "%d %@ %s 3"},
        {true, 3, 1, 2, reward, "", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(rwdxLabelText(row.pre, row.reward, row.fraction, row.v, row.s, row.needed), row.text)
            << (row.pre ? "pre " : "post ") << row.v << " " << row.s << " " << row.needed;
}

namespace {

// A command button of the given width. Keys in `extra` overwrite the defaults through update().
nlohmann::json buttonDict(int width, const char* action, nlohmann::json extra = nlohmann::json::object()) {
    nlohmann::json b = {{"enabled", true},   {"width", width},          {"height", 40},
                        {"scale", 1},        {"click_action", action},  {"click_action_type", "command"},
                        {"label", "Go"}};
    b.update(extra);
    return b;
}

// The pre dialog gets no and yes buttons (yes with a red label and a green shadow). The post
// dialog gets a done button with an unparsable colour. dialogExtra is merged last, so a test can
// replace or null any key, such as label_reward.
nlohmann::json popupDict(bool pre, int width, nlohmann::json dialogExtra = nlohmann::json::object()) {
    nlohmann::json dialog = {{"width", width},
                             {"height", 200},
                             {"scale", 1},
                             {"label_reward", "R [VIDEO_CREDIT_BALANCE] [VIDEOS_PER_REWARD]"},
                             {"label_fraction", "F [VIDEO_CREDIT_BALANCE] [VIDEOS_PER_REWARD]"},
                             {"logo", {{"width", 51}, {"height", 31}}}};
    if (pre) {
        dialog["option_no"] = buttonDict(100, "rwdx_cancel");
        dialog["option_yes"] = buttonDict(100, "rwdx_show_ad", {{"label_rgba", "ff0000"}, {"label_shadow_rgba", "00ff00"}});
    } else {
        dialog["option_done"] = buttonDict(100, "rwdx_done", {{"label_rgba", "not a colour"}});
    }
    dialog.update(dialogExtra);
    return {{"dialog", dialog}, {"background_logo", {{"width", 101}, {"height", 61}}}};
}

// An ad core on an app of the given system version.
struct PopupCore {
    // The core is prepared with an empty dictionary, and its worker is settled before any ad is
    // made from it.
    explicit PopupCore(const std::string& version) : a(facts(version)) {
        ZLVCoreSettings settings;
        settings.serverUrl = "http://127.0.0.1:9/zlv";
        core = adstest::makeCore(*a.app, settings);
        a.app->mainLoop().runPending();
        core->prepare(nlohmann::json::object());
        adstest::settleWorker(*core);
    }
    ~PopupCore() { core.reset(); }
    // The screen is 1024 x 768; the system version decides whether the pop-ups follow the window
    // when updated.
    static pf::DeviceFacts facts(const std::string& version) {
        pf::DeviceFacts f;
        f.systemVersion = version;
        f.screenSize = pf::Size{1024, 768};
        return f;
    }
    // The full ad dictionary with rwdx enabled and the given pre and post pop-ups.
    std::shared_ptr<ZLVAd> ad(nlohmann::json pre, nlohmann::json post) {
        auto dict = adstest::fullAdDictionary();
        dict["rwdx"] = {{"enabled", true}, {"pre_popup", pre}, {"post_popup", post}};
        return ZLVAd::make(*core, dict);
    }
    adstest::AdsApp a;
    std::unique_ptr<ZLVCore> core;
};

}  // namespace

TEST(ZLVRWDXPopup, PlacesTheDialogItsLabelAndButtons) {
    PopupCore c("9.0");
    auto ad = c.ad(popupDict(true, 301), popupDict(false, 300));
    auto pre = std::dynamic_pointer_cast<ZLVRWDXPrePopup>(ad->getChild(ZLVAd::kPrePopupSlot));
    auto post = std::dynamic_pointer_cast<ZLVRWDXPostPopup>(ad->getChild(ZLVAd::kPostPopupSlot));
    ASSERT_TRUE(pre && post);
    auto container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 1024, 768));

    ASSERT_TRUE(pre->show(container.get()));
    // Centred in 1024 x 768: x is (1024 - 301) / 2 = 361.5, shown as 362, and y is (768 - 200) / 2
    // = 284. The label is inset by 5, so its width is 301 - 10 = 291.
    EXPECT_EQ(pre->dialog()->frame(), pf::Rect::make(362, 284, 301, 200));
    EXPECT_EQ(pre->label()->frame(), pf::Rect::make(5, 5, 291, 70));
    EXPECT_EQ(pre->backdrop()->frame(), container->bounds());
    EXPECT_EQ(pre->backdrop()->background, pf::Color::scrollViewTexturedBackground());
    // (1024 - 101) / 2 = 461.5 gives 462, and (768 - 61) / 2 = 353.5 gives 354. In the dialog, the
    // logo's x is (301 - 51) / 2 = 125.
    EXPECT_EQ(pre->backgroundLogo()->frame(), pf::Rect::make(462, 354, 101, 61));
    EXPECT_EQ(pre->dialogLogo()->frame(), pf::Rect::make(125, 85, 51, 31));
    // The backdrop, the background logo, then the dialog on top.
    ASSERT_EQ(container->children().size(), 3u);
    EXPECT_EQ(container->children()[2], pre->dialog());
    ASSERT_EQ(pre->dialog()->children().size(), 5u);  // background, logo, label, two buttons
    EXPECT_EQ(pre->dialog()->children()[2], pre->label());
    // No zone currency in this play: V and S read as 0.
    EXPECT_EQ(pre->label()->text, "R 0 0");
    EXPECT_EQ(pre->label()->textColor, pf::Color::black());
    EXPECT_EQ(pre->label()->shadow.opacity, 0);
    EXPECT_EQ(pre->label()->lines, 3);
    EXPECT_TRUE(pre->label()->shrinkToFit);

    auto no = std::dynamic_pointer_cast<ZLVRWDXButton>(pre->getChild(ZLVRWDXPopup::kNoSlot))->button();
    auto yes = std::dynamic_pointer_cast<ZLVRWDXButton>(pre->getChild(ZLVRWDXPopup::kYesSlot))->button();
    // Buttons sit 20 above the dialog's bottom edge (200 - 40 - 20 = 140). The no button ends 10
    // left of the half (150.5 - 10 - 100 = 40.5), and yes starts 10 right of it.
    EXPECT_EQ(no->frame(), pf::Rect::make(40.5, 140, 100, 40));  // a 301 dialog: half is 150.5
    EXPECT_EQ(yes->frame().origin.x, 160.5);
    EXPECT_EQ(no->titleColor(pf::ControlState::normal), pf::Color::white());
    EXPECT_EQ(no->titleShadow.opacity, 0);
    EXPECT_EQ(yes->titleColor(pf::ControlState::normal), (pf::Color{1, 0, 0, 1}));
    EXPECT_EQ(yes->titleShadow.color, (pf::Color{0, 1, 0, 1}));
    EXPECT_EQ(yes->titleShadow.offset, (pf::Size{1, 1}));
    EXPECT_EQ(yes->title(pf::ControlState::normal), "Go");
    // The tree as the renderer and a report see it.
    EXPECT_EQ(pf::dumpTree(*container),
              "view tag=0 frame=(0, 0, 1024, 768) hidden=0 alpha=1\n"
              "  view tag=0 frame=(0, 0, 1024, 768) hidden=0 alpha=1\n"
              "  image-view tag=0 frame=(462, 354, 101, 61) hidden=0 alpha=1\n"
              "  view tag=0 frame=(362, 284, 301, 200) hidden=0 alpha=0\n"
              "    image-view tag=0 frame=(0, 0, 301, 200) hidden=0 alpha=1\n"
              "    image-view tag=0 frame=(125, 85, 51, 31) hidden=0 alpha=1\n"
              "    label tag=0 frame=(5, 5, 291, 70) hidden=0 alpha=1 text=\"R 0 0\"\n"
              "    button tag=0 frame=(40.5, 140, 100, 40) hidden=0 alpha=1 text=\"Go\"\n"
              "    button tag=0 frame=(160.5, 140, 100, 40) hidden=0 alpha=1 text=\"Go\"\n");

    // Centred in 300 x 200: (300 - 100) / 2 = 100 for the lone done button.
    auto small = std::make_shared<pf::View>(pf::Rect::make(0, 0, 300, 200));
    ASSERT_TRUE(post->show(small.get()));
    auto done = std::dynamic_pointer_cast<ZLVRWDXButton>(post->getChild(ZLVRWDXPopup::kDoneSlot))->button();
    EXPECT_EQ(done->frame(), pf::Rect::make(100, 140, 100, 40));
    EXPECT_EQ(done->titleColor(pf::ControlState::normal), pf::Color::white());  // unparsable colour
    // The post label allows four lines, where the pre label allows three.
    EXPECT_EQ(post->label()->lines, 4);

    // reset() empties the container, drops the dialog and detaches the buttons.
    pre->reset();
    EXPECT_TRUE(container->children().empty());
    EXPECT_FALSE(pre->dialog());
    EXPECT_FALSE(no->parent());
}

// A button's picture (50 x 10 in a 100 x 40 button) is fitted to the button,
// its aspect kept: a band 20 high across its middle.
TEST(ZLVRWDXButton, ItsPictureFitsTheButton) {
    PopupCore c("9.0");
    auto ad = c.ad(popupDict(true, 300),
                   popupDict(false, 300,
                             {{"option_done", buttonDict(100, "rwdx_done",
                                                         {{"image_normal", "http://a.test/done-1"},
                                                          {"image_normal_last_modified", "lm"},
                                                          {"label", ""}})}}));
    auto post = std::dynamic_pointer_cast<ZLVRWDXPostPopup>(ad->getChild(ZLVAd::kPostPopupSlot));
    auto element = std::dynamic_pointer_cast<ZLVRWDXButton>(post->getChild(ZLVRWDXPopup::kDoneSlot));
    // The picture is written and its download marked finished before show(), so the button is
    // drawn with it.
    ASSERT_TRUE(element && element->getAsset(1));
    adstest::writeRedPicture(element->getAsset(1)->contentPath(), 50, 10);
    element->getAsset(1)->finishedDownload();
    auto container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 300, 200));
    ASSERT_TRUE(post->show(container.get()));
    ASSERT_EQ(element->button()->frame().size, (pf::Size{100, 40}));
    // Fitted with its aspect kept, the 50 x 10 picture scales by min(100/50, 40/10) = 2 to 100 x
    // 20. It is centred at y = (40 - 20) / 2 = 10. More than 99 % of that band must be red and
    // less than 1 % of the rest.
    const adstest::RedArea red = adstest::redArea(pf::snapshotView(*element->button()), pf::Rect::make(0, 10, 100, 20));
    EXPECT_GT(red.inside, 0.99);
    EXPECT_LT(red.outside, 0.01);
}

TEST(ZLVRWDXPopup, AMissingTemplateShowsNoTextAndSetsNoColour) {
    PopupCore c("9.0");
    // label_reward is nulled while label_rgba asks for red.
    auto ad = c.ad(popupDict(true, 300, {{"label_reward", nullptr}, {"label_rgba", "ff0000"}}), popupDict(false, 300));
    auto pre = std::dynamic_pointer_cast<ZLVRWDXPrePopup>(ad->getChild(ZLVAd::kPrePopupSlot));
    auto container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 1024, 768));
    ASSERT_TRUE(pre->show(container.get()));
    EXPECT_EQ(pre->label()->text, "");
    // The label keeps its black colour, as if no colour had been given.
    EXPECT_EQ(pre->label()->textColor, pf::Color::black());
}

TEST(ZLVRWDXPopup, TheDialogFadesAndBouncesInOnTheClock) {
    PopupCore c("9.0");
    auto ad = c.ad(popupDict(true, 300, {{"label_rgba", "0000ff"}, {"label_shadow_rgba", "ffffff"}}),
                   popupDict(false, 300));
    auto pre = std::dynamic_pointer_cast<ZLVRWDXPrePopup>(ad->getChild(ZLVAd::kPrePopupSlot));
    auto container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 1024, 768));
    auto& animator = c.a.app->animator();
    ASSERT_TRUE(pre->show(container.get()));
    // "0000ff" reads as pure blue; a label shadow colour brings a 1 x 1 offset.
    EXPECT_EQ(pre->label()->textColor, (pf::Color{0, 0, 1, 1}));
    EXPECT_EQ(pre->label()->shadow.offset, (pf::Size{1, 1}));
    // A 300 x 200 dialog: buttons at the top edge 140, x 40 and 160.
    EXPECT_EQ(std::dynamic_pointer_cast<ZLVRWDXButton>(pre->getChild(ZLVRWDXPopup::kNoSlot))->button()->frame(),
              pf::Rect::make(40, 140, 100, 40));
    EXPECT_EQ(std::dynamic_pointer_cast<ZLVRWDXButton>(pre->getChild(ZLVRWDXPopup::kYesSlot))->button()->frame().origin.x, 160);
    auto dialog = pre->dialog();
    // The entrance starts fully transparent, with one scale keyframe animation of 0.4 s.
    EXPECT_EQ(dialog->opacity, 0);
    auto records = animator.keyframeRecords(dialog.get());
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].key, "bounce");
    EXPECT_EQ(records[0].keyPath, "transform.scale");
    EXPECT_EQ(records[0].values, (std::vector<double>{0.01, 1.1, 0.9, 1.0}));
    EXPECT_EQ(records[0].keyTimes, (std::vector<double>{0, 0.5, 0.75, 1.0}));
    EXPECT_EQ(records[0].duration, 0.4);
    EXPECT_EQ(records[0].curve, pf::Curve::easeInOut);
    EXPECT_EQ(records[0].fillMode, pf::FillMode::both);
    EXPECT_TRUE(records[0].removedOnCompletion);
    ASSERT_TRUE(animator.lastFor(dialog.get()));
    EXPECT_EQ(animator.lastFor(dialog.get())->duration, 0.4);

    // At 0.2 s, key time 0.5 of 0.4 s, the scale is near its 1.1 peak and the fade is part way.
    c.a.clock->advance(pf::seconds(0.2));
    animator.tick();
    EXPECT_GT(dialog->opacity, 0.0);
    EXPECT_LT(dialog->opacity, 1.0);
    EXPECT_GT(dialog->scale, 1.0);  // over the top of the bounce
    // At 0.4 s both animations are done, and the keyframe record is removed because
    // removedOnCompletion is set.
    c.a.clock->advance(pf::seconds(0.2));
    animator.tick();
    EXPECT_EQ(dialog->opacity, 1.0);
    EXPECT_EQ(dialog->scale, 1.0);
    EXPECT_TRUE(animator.keyframeRecords(dialog.get()).empty());
}

TEST(ZLVRWDXPopup, FollowsTheWindowFromNineOn) {
    // From system version 9.0 on, update() lays the pop-up out in the window rather than the
    // container.
    for (const char* version : {"8.4", "9.0"}) {
        SCOPED_TRACE(version);
        PopupCore c(version);
        auto ad = c.ad(popupDict(true, 300), popupDict(false, 300));
        auto post = std::dynamic_pointer_cast<ZLVRWDXPostPopup>(ad->getChild(ZLVAd::kPostPopupSlot));
        auto container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 480, 320));
        ASSERT_TRUE(post->show(container.get()));
        post->update(container.get());
        const bool follows = std::string(version) == "9.0";
        EXPECT_EQ(post->backdrop()->bounds(), follows ? c.a.app->window().bounds() : container->bounds());
        // On 9.0 the dialog is centred in the 1024-wide window, (1024 - 300) / 2 = 362. On 8.4 it
        // is centred in the 480-wide container, (480 - 300) / 2 = 90.
        EXPECT_EQ(post->dialog()->frame().origin.x, follows ? 362 : 90);
    }
}

TEST(ZLVRWDXButton, HandsItsActionOnlyWithTouchesOn) {
    PopupCore c("9.0");
    auto ad = c.ad(popupDict(true, 300), popupDict(false, 300));
    auto pre = std::dynamic_pointer_cast<ZLVRWDXPrePopup>(ad->getChild(ZLVAd::kPrePopupSlot));
    auto container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 1024, 768));
    ASSERT_TRUE(pre->show(container.get()));
    auto yes = std::dynamic_pointer_cast<ZLVRWDXButton>(pre->getChild(ZLVRWDXPopup::kYesSlot));
    std::vector<std::string> handed;
    yes->setActionHandler([&](const std::string& a, const std::string& t) { handed.push_back(a + " " + t); });
    // The entrance's 0.4 s has run before the tap.
    c.a.clock->advance(pf::seconds(0.4));
    c.a.app->animator().tick();
    yes->button()->simulateTap();
    // The handler receives the action and its type joined by a space.
    EXPECT_EQ(handed, std::vector<std::string>{"rwdx_show_ad command"});
    yes->setUserInteractionEnabled(false);
    // With interaction disabled, the tap hands nothing on.
    yes->button()->simulateTap();
    EXPECT_EQ(handed.size(), 1u);
}

TEST(ZLVRWDXPopup, ReadsTheZoneCurrencyOfThePlay) {
    PopupCore c("9.0");
    auto ad = c.ad(popupDict(true, 300), popupDict(false, 300));
    auto zone = std::make_shared<ZLVZone>(*c.core, "zr");
    // Three videos per reward; one credit added leaves a balance of 1 with 2 more needed.
    zone->update({{"uuid", "zr"},
                  {"enabled", true},
                  {"rwdx", {{"enabled", true}, {"reward_name", "gems"}, {"reward_amount", 1}, {"videos_per_reward", 3}}}});
    ASSERT_TRUE(zone->currency());
    zone->currency()->addVideoCredit();  // 1 of 3: 2 more needed
    ZLVAdPlay play;
    play.activeZone = zone;
    // The play carries the zone and a starting balance of 1.
    play.videoCreditBalanceAtStart = 1;
    ad->setPlay(play);
    auto container = std::make_shared<pf::View>(pf::Rect::make(0, 0, 1024, 768));
    auto pre = std::dynamic_pointer_cast<ZLVRWDXPrePopup>(ad->getChild(ZLVAd::kPrePopupSlot));
    auto post = std::dynamic_pointer_cast<ZLVRWDXPostPopup>(ad->getChild(ZLVAd::kPostPopupSlot));
    ASSERT_TRUE(pre->show(container.get()));
    // Matches the fraction rows of the label table with v=3 and s=1: pre reads 2 and post reads 1.
    EXPECT_EQ(pre->label()->text, "F 2 3");
    ASSERT_TRUE(post->show(container.get()));
    EXPECT_EQ(post->label()->text, "F 1 3");
}
