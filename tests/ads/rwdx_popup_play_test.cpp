// The reward pre-pop-up in an ad's play: shown first when asked for, its
// buttons' words play the video or end the play as not shown.
#include "ads/presentation/zlv_rwdx_popup.hpp"
#include "platform/view_button.hpp"

#include "play_fixture.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;

namespace {

// A 100 x 40 command button whose label is its own action text.
nlohmann::json option(const char* action) {
    return {{"enabled", true}, {"width", 100}, {"height", 40}, {"click_action", action},
            {"click_action_type", "command"}, {"label", action}};
}

}  // namespace

TEST(ZLVRWDXPopupInPlay, YesPlaysTheVideoAndNoEndsThePlayNotShown) {
    // Each button is pressed in a fresh fixture, so the two plays share no state.
    for (const char* pushed : {"option_yes", "option_no"}) {
        SCOPED_TRACE(pushed);
        adstest::PlayFixture f(true);
        // The dialog has only a reward template, which uses [VIDEOS_PER_REWARD], plus the no and
        // yes buttons.
        auto pre = ZLVRWDXPrePopup::make(
            {{"dialog",
              {{"width", 300}, {"height", 200}, {"label_reward", "R [VIDEOS_PER_REWARD]"},
               {"option_no", option("rwdx_cancel")}, {"option_yes", option("rwdx_show_ad")}}}},
            f.ad);
        f.ad->setChild(pre, 39);
        auto o = f.options();
        // Asks the play to show the pre-pop-up before the video.
        o.showPrePopup = true;
        ASSERT_TRUE(f.start(o));
        EXPECT_EQ(f.ad->state(), 6);
        ASSERT_TRUE(pre->dialog());
        EXPECT_EQ(pre->dialog()->parent(), f.core->otherContainer().get());
        EXPECT_EQ(pre->label()->text, "R 0");  // no zone currency in this play
        // Picks the yes or no button by its slot in the pop-up.
        auto button = std::dynamic_pointer_cast<ZLVRWDXButton>(pre->getChild(std::string(pushed) == "option_yes" ? 28 : 27));
        button->button()->send(pf::ControlEvent::touchUpInside);
        // Drains the main loop so the button's action takes effect before the state and the
        // callbacks are read.
        f.runMain();
        if (std::string(pushed) == "option_yes") {
            EXPECT_EQ(f.ad->state(), 2);
            EXPECT_EQ(f.heard.calls.back(), "started zp");
        } else {
            EXPECT_EQ(f.ad->state(), 1);
            EXPECT_EQ(f.heard.calls.back(), "finished notShown zp");
        }
    }
}
