// An ad's element tree as built from its dictionary, and the base element's
// slot and readiness rules.
#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_web_view.hpp"

#include "ad_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace velquor::ads;
using nlohmann::json;

namespace {

// Whole-line match. The leading "\n" lets the first line match, and the trailing one stops a
// prefix from matching. Indentation counts, so "  3 asset" (under the video) is told apart from
// the top-level "3 asset".
bool hasLine(const std::string& dump, const std::string& line) {
    return ("\n" + dump).find("\n" + line + "\n") != std::string::npos;
}

}  // namespace

// Each dump line holds a slot number followed by either an asset url with "missing" or an element
// class, indented two spaces per depth. At each level, assets are listed before child elements.
TEST(ZLVAdTree, FullDictionaryDump) {
    adstest::AdCoreFixture f;
    auto ad = ZLVAd::make(*f.core, adstest::fullAdDictionary());
    const std::string expected =
        "3 asset http://a.test/video.mp4 missing\n"
        "45 asset http://a.test/thumb missing\n"
        "46 asset http://a.test/poster missing\n"
        "47 asset http://a.test/mute missing\n"
        "48 asset http://a.test/unmute missing\n"
        "36 ZLVMRAIDCompanionAd\n"
        "  44 asset http://a.test/mraid.js missing\n"
        "  41 ZLVHTML5EndCardButton\n"
        "    1 asset http://a.test/close-1 missing\n"
        "    2 asset http://a.test/close-2 missing\n"
        "  42 ZLVHTML5EndCardButton\n"
        "    1 asset http://a.test/replay-1 missing\n"
        "    2 asset http://a.test/replay-2 missing\n"
        "37 ZLVVideo\n"
        "  3 asset http://a.test/video.mp4 missing\n"
        "  4 ZLVInVideoEngagementButton\n"
        "    1 asset http://a.test/engage-1 missing\n"
        "    2 asset http://a.test/engage-2 missing\n"
        "  5 ZLVSkipVideoButton\n"
        "    1 asset http://a.test/skip-1 missing\n"
        "    2 asset http://a.test/skip-2 missing\n"
        "38 ZLVWebView\n"
        "  16 asset http://a.test/bar missing\n"
        "  18 asset http://a.test/glow missing\n"
        "  11 ZLVBrowserControlButton\n"
        "    1 asset http://a.test/back-1 missing\n"
        "    2 asset http://a.test/back-2 missing\n"
        "  12 ZLVBrowserControlButton\n"
        "    1 asset http://a.test/stop-1 missing\n"
        "    2 asset http://a.test/stop-2 missing\n"
        "  13 ZLVBrowserControlButton\n"
        "    1 asset http://a.test/reload-1 missing\n"
        "    2 asset http://a.test/reload-2 missing\n"
        "  14 ZLVBrowserControlButton\n"
        "    1 asset http://a.test/forward-1 missing\n"
        "    2 asset http://a.test/forward-2 missing\n"
        "  15 ZLVBrowserControlButton\n"
        "    1 asset http://a.test/bclose-1 missing\n"
        "    2 asset http://a.test/bclose-2 missing\n"
        "39 ZLVRWDXPrePopup\n"
        "  19 asset http://a.test/pre-dialog missing\n"
        "  21 asset http://a.test/pre-bg missing\n"
        "  22 asset http://a.test/pre-bglogo missing\n"
        "  25 asset http://a.test/pre-logo missing\n"
        "  27 ZLVRWDXButton\n"
        "    1 asset http://a.test/no-1 missing\n"
        "    2 asset http://a.test/no-2 missing\n"
        "  28 ZLVRWDXButton\n"
        "    1 asset http://a.test/yes-1 missing\n"
        "    2 asset http://a.test/yes-2 missing\n"
        "40 ZLVRWDXPostPopup\n"
        "  20 asset http://a.test/post-dialog missing\n"
        "  23 asset http://a.test/post-bg missing\n"
        "  24 asset http://a.test/post-bglogo missing\n"
        "  26 asset http://a.test/post-logo missing\n"
        "  29 ZLVRWDXButton\n"
        "    1 asset http://a.test/done-1 missing\n"
        "    2 asset http://a.test/done-2 missing\n"
        ;
    EXPECT_EQ(ad->dumpTree(), expected);
    EXPECT_EQ(ad->type(), ZLVAdType::native);
    EXPECT_NEAR(ad->aspectRatio(), 640.0 / 360.0, 1e-6);
    // Qualified to reach the base element's readiness over every asset in the tree, not ZLVAd's
    // ready, which the readiness tests show also weighs expiry and network.
    EXPECT_FALSE(ad->ZLVViewElement::ready());
    // One asset per (url, last-modified): the native slot 3 and the video's share it.
    EXPECT_EQ(ad->getAsset(3), ad->getChild(ZLVAd::kVideoSlot)->getAsset(3));
}

TEST(ZLVAdTree, SwitchedOffBlocksLeaveTheirSlots) {
    struct Row {
        const char* what;
        std::function<void(json&)> change;
        std::vector<std::string> gone;
        std::vector<std::string> present;
    };
    // When the html5 tag is empty, the MRAID card gives way to a static ZLVCompanionAd with its
    // picture and buttons 6 to 9. The engagement button needs both a click action and a label.
    // With the video off, the ZLVVideo element stays but loses its asset and buttons. With native
    // off, the top-level 3 and 45 go, while the video's own 3 stays. A dictionary that is no
    // object still yields the companion, video and browser, but no pop-ups and no engagement
    // button.
    const std::vector<Row> rows = {
        {"rwdx off", [](json& d) { d["rwdx"]["enabled"] = false; }, {"39 ZLVRWDXPrePopup", "40 ZLVRWDXPostPopup"}, {}},
        {"no dialog", [](json& d) { d["rwdx"]["post_popup"].erase("dialog"); }, {"40 ZLVRWDXPostPopup"},
         {"39 ZLVRWDXPrePopup"}},
        {"empty html5 tag", [](json& d) { d["companion_ad"]["html5"]["html5_tag"] = ""; },
         {"36 ZLVMRAIDCompanionAd"},
         {"36 ZLVCompanionAd", "  10 asset http://a.test/card.png missing", "  6 ZLVCompanionAdButton",
          "  7 ZLVCompanionAdButton", "  8 ZLVCompanionAdButton", "  9 ZLVCompanionAdButton",
          "    1 asset http://a.test/info-1 missing"}},
        {"skip off", [](json& d) { d["video"]["skip_video"]["enabled"] = false; }, {"  5 ZLVSkipVideoButton"}, {}},
        {"engagement without click action", [](json& d) { d["video"]["in_video_engagement"].erase("click_action"); },
         {"  4 ZLVInVideoEngagementButton"}, {"  5 ZLVSkipVideoButton"}},
        {"engagement without label", [](json& d) { d["video"]["in_video_engagement"]["label"] = ""; },
         {"  4 ZLVInVideoEngagementButton"}, {}},
        {"mraid_js off", [](json& d) { d["companion_ad"]["html5"]["mraid_js"]["enabled"] = false; },
         {"  44 asset http://a.test/mraid.js missing"}, {"  41 ZLVHTML5EndCardButton"}},
        {"video off", [](json& d) { d["video"]["enabled"] = false; },
         {"  3 asset http://a.test/video.mp4 missing", "  4 ZLVInVideoEngagementButton", "  5 ZLVSkipVideoButton"},
         {"37 ZLVVideo"}},
        {"mute off", [](json& d) { d["native"]["mute"]["enabled"] = false; },
         {"47 asset http://a.test/mute missing", "48 asset http://a.test/unmute missing"},
         {"45 asset http://a.test/thumb missing"}},
        {"native off", [](json& d) { d["native"]["enabled"] = false; },
         {"3 asset http://a.test/video.mp4 missing", "45 asset http://a.test/thumb missing"},
         {"  3 asset http://a.test/video.mp4 missing"}},
        {"companion off", [](json& d) { d["companion_ad"]["enabled"] = false; d["companion_ad"]["html5"]["enabled"] = false; },
         {"  10 asset http://a.test/card.png missing", "  6 ZLVCompanionAdButton"}, {"36 ZLVCompanionAd"}},
        {"ads element not an object", [](json& d) { d = json::array({1, 2}); },
         {"39 ZLVRWDXPrePopup", "  4 ZLVInVideoEngagementButton"}, {"36 ZLVCompanionAd", "37 ZLVVideo", "38 ZLVWebView"}},
    };
    adstest::AdCoreFixture f;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        json d = adstest::fullAdDictionary();
        row.change(d);
        // Each row builds a fresh ad from its own changed copy of the full dictionary.
        const std::string dump = ZLVAd::make(*f.core, d)->dumpTree();
        // On failure, the missing line and the whole dump are printed for comparison.
        for (const auto& line : row.gone) EXPECT_FALSE(hasLine(dump, line)) << line << "\n" << dump;
        for (const auto& line : row.present) EXPECT_TRUE(hasLine(dump, line)) << line << "\n" << dump;
    }
    // A static button switched off fetches no pictures; one switched on does.
    json d = adstest::fullAdDictionary();
    // With html5 off, the static card is built. Its continue button is off in the full dictionary,
    // so it holds no assets, while the replay button holds its two pictures.
    d["companion_ad"]["html5"]["enabled"] = false;
    auto ad = ZLVAd::make(*f.core, d);
    auto card = ad->getChild(ZLVAd::kEndCardSlot);
    EXPECT_TRUE(card->getChild(ZLVCompanionAd::kContinueSlot)->assets().empty());
    EXPECT_EQ(card->getChild(ZLVCompanionAd::kReplaySlot)->assets().size(), 2u);
}

TEST(ZLVViewElement, SlotsAndTreeOperations) {
    adstest::AdCoreFixture f;
    auto ad = ZLVAd::make(*f.core, adstest::fullAdDictionary());
    auto video = ad->getChild(ZLVAd::kVideoSlot);
    // Storing nullptr leaves the child already in slot 37.
    ad->setChild(nullptr, 37);
    EXPECT_EQ(ad->getChild(ZLVAd::kVideoSlot), video);  // nothing stored leaves the slot alone
    // Slot 17 is empty in the full tree.
    EXPECT_EQ(ad->getChild(17), nullptr);
    // Slot 36 holds a child, but assets live in a separate table, so getAsset finds nothing there.
    EXPECT_EQ(ad->getAsset(36), nullptr);  // children and assets are apart

    // An element with no slots has nothing to wait for, so it is ready and shows even with no
    // container.
    ZLVViewElement empty;
    EXPECT_TRUE(empty.ready());
    EXPECT_TRUE(empty.show(nullptr));

    // The setting passes down the tree: turning the ad off disables the skip button under the
    // video, and turning the video back on re-enables only its own subtree, leaving the browser's
    // back button off.
    ad->setUserInteractionEnabled(false);
    EXPECT_FALSE(video->getChild(ZLVVideo::kSkipSlot)->userInteractionEnabled());
    video->setUserInteractionEnabled(true);
    EXPECT_TRUE(video->getChild(ZLVVideo::kSkipSlot)->userInteractionEnabled());
    EXPECT_FALSE(ad->getChild(ZLVAd::kBrowserSlot)->getChild(ZLVWebView::kBack)->userInteractionEnabled());

    // Readiness: every asset of the tree, and reset keeps slots.
    f.cacheAll(*ad);
    EXPECT_TRUE(ad->ZLVViewElement::ready());
    // Purging one deep asset, a picture of the pre-pop-up's yes button, makes the whole tree
    // unready.
    ad->getChild(ZLVAd::kPrePopupSlot)->getChild(ZLVRWDXPopup::kYesSlot)->getAsset(2)->purge();
    EXPECT_FALSE(ad->ZLVViewElement::ready());
    // reset keeps both child and asset slots filled.
    ad->reset();
    EXPECT_EQ(ad->getChild(ZLVAd::kVideoSlot), video);
    EXPECT_NE(video->getAsset(3), nullptr);

    // Dereference releases every reference the tree took.
    auto asset = video->getChild(ZLVVideo::kSkipSlot)->getAsset(1);
    const int before = asset->referenceCount();
    // dereference drops exactly one reference from each asset the tree took.
    ad->dereference();
    EXPECT_EQ(asset->referenceCount(), before - 1);
}
