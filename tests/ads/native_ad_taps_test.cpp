// The native in-feed view's taps on a scripted clip player and the manual
// clock: what the poster and the engagement button open (the store sheet, an
// external address, the expanded video) as their actions say.
#include "native_fixture.hpp"

#include "platform/store_sheet.hpp"

#include <gtest/gtest.h>

namespace pf = velquor::platform;
using adstest::NativeFixture;

namespace {

const char* const kExpanded = "ZLVEventVideoExpanded";

// Each case builds a fresh fixture with the poster's click settings and an available headless
// store, taps the video container, then checks the last address opened externally, whether a store
// sheet appeared, and any warning.
TEST(NativeAdViewTaps, PosterActions) {
    struct Case {
        nlohmann::json poster;
        const char* opened;  // the external address, or ""
        bool sheet;
        const char* warning;
    } cases[] = {
        {{{"click_action_type", "install"}, {"click_action_pid", "42"}}, "https://apps.example/app/id42", false, ""},
        {{{"click_action_type", "install"}, {"click_action_pid", "42"}, {"in_app", true}}, "", true, ""},
        {{{"click_action_type", "install"}, {"click_action_pid", "4x2"}, {"in_app", true}},
         "",
         false,
         "Could not form a valid URL with product id: 4x2"},
        {{{"click_action_type", "open"}}, "", false, "No valid engagement configured for poster image"},
        {{{"click_action_type", "install"}}, "", false, "No valid engagement configured for poster image"},
    };
    for (const auto& c : cases) {
        // A new fixture per case keeps logs, opened addresses and events from carrying over
        // between cases.
        NativeFixture f(nlohmann::json{{"poster", c.poster}});
        auto store = std::make_shared<pf::HeadlessStoreService>();
        store->setAvailable(true);
        f.core->setStoreService(store);
        auto& v = f.make();
        v.onVideoContainerTapped();
        const auto& opened = f.a.app->openedExternally();
        // Only the last opened address is compared; an empty string stands for nothing opened.
        EXPECT_EQ(opened.empty() ? std::string() : opened.back(), c.opened) << c.poster.dump();
        EXPECT_EQ(store->sheets().size(), c.sheet ? 1u : 0u) << c.poster.dump();
        if (c.sheet) {
            EXPECT_EQ(store->sheets()[0]->parameters().at(pf::kStoreItemIdentifierKey), "42");
            // While up, the sheet covers the app root; finishing it must uncover the root and log
            // the dismissal once.
            EXPECT_EQ(f.appRoot->coveringController(), store->sheets()[0]);
            store->sheets()[0]->finish();
            EXPECT_EQ(f.appRoot->coveringController(), nullptr);
            EXPECT_EQ(f.log.count("Dismissing In-App AppStore view"), 1u);
        }
        if (*c.warning) {
            EXPECT_EQ(f.log.count(c.warning), 1u) << c.poster.dump();
        }
        // No poster action here expands the video.
        EXPECT_EQ(f.count(kExpanded), 0u);
    }
}

// Whatever the action does, every case still sends the engagement event and tells the delegate
// engagement inline; the cases differ in what opens: the sheet, the store address, the click
// address, or nothing with a warning.
TEST(NativeAdViewTaps, EngagementButton) {
    struct Case {
        nlohmann::json overlay;
        bool controller;
        const char* opened;
        bool sheet;
        const char* warning;
    } cases[] = {
        {{{"click_action_type", "open_store"}}, true, "", true, ""},
        {{{"click_action_type", "open_store"}}, false, "https://apps.example/app/id123456", false, ""},
        {{{"click_action_type", "open_store"}, {"click_action_pid", ""}}, true, "http://click.test/x", false, ""},
        {{{"click_action_type", "url"}}, true, "http://click.test/x", false, ""},
        {{{"click_action_type", "url"}, {"click_action", "not an address"}},
         true,
         "",
         false,
         "Could not form valid URL from Instant-Feed engagement data string: not an address"},
        {{{"click_action_type", "call"}}, true, "", false, "Unknown Instant-Feed engagement type: call"},
    };
    for (const auto& c : cases) {
        // Starts from the default native overlay and overwrites only the case's keys, so the other
        // fields stay as in the default ad.
        nlohmann::json overlay = adstest::nativeAd()["native"]["overlay"];
        overlay.update(c.overlay);
        NativeFixture f(nlohmann::json{{"overlay", overlay}});
        auto store = std::make_shared<pf::HeadlessStoreService>();
        store->setAvailable(true);
        f.core->setStoreService(store);
        auto& v = f.make();
        if (!c.controller) {  // a view whose presenting controller is gone
            // The new controller is held by nothing but this call, so the replacement view is left
            // without a live presenting controller.
            f.view = f.ad->getNativeAdViewInZone(f.zone, std::make_shared<pf::ViewController>(), 7, {});
            // The delegate is set again so the replacement view's callbacks still reach the
            // fixture's recorder.
            f.view->setDelegate(f.delegate);
        }
        auto& used = *f.view;
        (void)v;
        // A touch-up-inside on the button is the event that starts engagement.
        used.engagementButton()->send(pf::ControlEvent::touchUpInside);
        EXPECT_EQ(f.events(), std::vector<std::string>{"ZLVEventNativeEngagement"}) << c.overlay.dump();
        EXPECT_EQ(f.heard, std::vector<std::string>{"engagement inline"}) << c.overlay.dump();
        const auto& opened = f.a.app->openedExternally();
        EXPECT_EQ(opened.empty() ? std::string() : opened.back(), c.opened) << c.overlay.dump();
        EXPECT_EQ(store->sheets().size(), c.sheet ? 1u : 0u) << c.overlay.dump();
        if (*c.warning) {
            EXPECT_EQ(f.log.count(c.warning), 1u) << c.overlay.dump();
        }
    }
}

}  // namespace
