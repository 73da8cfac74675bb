/*
 * Builds the ad core that the ad tests run on, and the ad JSON they load. The constructor makes
 * the app with the given device facts and clock and turns logging on. It then creates the core
 * with a reachability factory that records the headless reachability in `reach`, runs pending
 * main-loop work, prepares the core with an empty dictionary and waits for its worker. Finally it
 * sets the network to wifi through that recorded reachability. setNetwork and cacheAll let tests
 * script connectivity and cached assets afterwards, and fullAdDictionary assembles a nested ad
 * from the button, image and popup helpers.
 */
#include "ad_fixture.hpp"

#include "ads/presentation/zlv_ad.hpp"
#include "ads/presentation/zlv_view_element.hpp"

#include "support/real_media.hpp"
#include "support/time_budget.hpp"

#include <filesystem>
#include <fstream>

namespace pf = velquor::platform;
using velquor::ads::ZLVCore;
using velquor::ads::ZLVCoreSettings;

namespace adstest {

// This passes the core's default tick count and tick interval with startSeconds to the shared
// helper, so ad tests and other tests scale the watchdog the same way.
int realWatchdogTicks(double startSeconds) {
    return vqtest::realWatchdogTicks(ZLVCoreSettings::kDefaultVideoWatchdogTicks, ZLVCore::kTickInterval,
                                     startSeconds);
}

AdCoreFixture::AdCoreFixture(pf::DeviceFacts facts, std::shared_ptr<pf::Clock> appClock, int videoWatchdogTicks)
    : a(std::move(facts), nlohmann::json::object(), std::move(appClock)) {
    a.app->defaults().set("ZLV_LOGGING", true);
    // The factory keeps only a raw pointer in `reach`; the returned unique_ptr goes to its caller.
    // setNetwork at the end of this constructor dereferences `reach`, so the factory must have run
    // by then.
    ZLVCoreSettings settings{"http://127.0.0.1:9/zlv", [this](const std::string& h) {
                                 auto r = std::make_unique<pf::HeadlessReachability>(h);
                                 reach = r.get();
                                 return r;
                             }};
    settings.videoWatchdogTicks = videoWatchdogTicks;
    core = adstest::makeCore(*a.app, std::move(settings));
    // This runs the main-loop work queued while the core was made, before the core is prepared.
    a.app->mainLoop().runPending();
    core->prepare(nlohmann::json::object());
    settleWorker(*core);
    core->context().setPublisherLogging(true);
    setNetwork(kWifi);
}

// The core is released first, while the app it was built on still exists.
AdCoreFixture::~AdCoreFixture() { core.reset(); }

// After the flag change, the main loop delivers it and the worker is allowed to catch up, so a
// test sees the new network state as soon as this returns.
void AdCoreFixture::setNetwork(std::uint32_t flags) {
    reach->setFlags(flags);
    a.app->mainLoop().runPending();
    settleWorker(*core);
}

// This walks the tree depth first: an element's own assets are marked before its children's.
void AdCoreFixture::cacheAll(velquor::ads::ZLVViewElement& element) {
    for (auto& asset : element.assets()) asset->finishedDownload();
    for (auto& child : element.children()) cacheAll(*child);
}

// This returns null, and writes nothing, when the end-card slot does not hold a
// ZLVMRAIDCompanionAd. Otherwise it creates any missing directories, so the write does not fail on
// a fresh cache.
std::shared_ptr<velquor::ads::ZLVMRAIDCompanionAd> AdCoreFixture::html5CardWithBridgeFile(
    velquor::ads::ZLVViewElement& ad) {
    auto card =
        std::dynamic_pointer_cast<velquor::ads::ZLVMRAIDCompanionAd>(ad.getChild(velquor::ads::ZLVAd::kEndCardSlot));
    if (!card) return nullptr;
    auto path = card->getAsset(44)->contentPath();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "var zlv_bridge = {};";
    return card;
}

namespace {

// The normal and down images get the URLs "<slotBase>-1" and "-2", and every button clicks through
// to a URL action.
nlohmann::json button(const std::string& slotBase, bool enabled = true) {
    return {{"enabled", enabled},
            {"width", 40},
            {"height", 20},
            {"scale", 2},
            {"click_action", "http://click.test/"},
            {"click_action_type", "url"},
            {"label", "Go"},
            {"image_normal", "http://a.test/" + slotBase + "-1"},
            {"image_normal_last_modified", "lm"},
            {"image_down", "http://a.test/" + slotBase + "-2"},
            {"image_down_last_modified", "lm"}};
}

nlohmann::json image(const std::string& name) { return {{"image", "http://a.test/" + name}, {"image_last_modified", "lm"}}; }

// A pre popup offers "no" and "yes" options, while a post popup offers only "done". Every image
// name is prefixed with "pre" or "post" so the two popups' assets stay distinct.
nlohmann::json popup(bool pre) {
    const std::string p = pre ? "pre" : "post";
    nlohmann::json dialog = image(p + "-dialog");
    dialog["width"] = 300;
    dialog["logo"] = image(p + "-logo");
    if (pre) {
        dialog["option_no"] = button("no");
        dialog["option_yes"] = button("yes");
    } else {
        dialog["option_done"] = button("done");
    }
    return {{"dialog", dialog},
            {"background_image", "http://a.test/" + p + "-bg"},
            {"background_image_last_modified", "lm"},
            {"background_logo", image(p + "-bglogo")}};
}

}  // namespace

// The engagement button is delayed 2 and the skip button 5. The static card's continue button is
// the one built disabled.
nlohmann::json fullAdDictionary() {
    nlohmann::json engagement = button("engage");
    engagement["delay"] = 2;
    nlohmann::json skip = button("skip");
    skip["delay"] = 5;
    return {
        {"uuid", "ad-1"},
        {"title", "Full"},
        {"ad_id", 11},
        {"ad_group_id", 12},
        {"ad_campaign_id", 13},
        {"ad_tracking", {{"start", "http://t.test/start"}}},
        {"video",
         {{"enabled", true},
          {"width", 640},
          {"height", 360},
          {"duration", 10.5},
          {"url", "http://a.test/video.mp4"},
          {"last_modified", "lm"},
          {"in_video_engagement", engagement},
          {"skip_video", skip}}},
        {"companion_ad",
         {{"enabled", true},
          {"html5",
           {{"enabled", true},
            {"html5_tag", "<p>card</p>"},
            {"close", button("close")},
            {"replay", button("replay")},
            {"mraid_js", {{"enabled", true}, {"url", "http://a.test/mraid.js"}, {"last_modified", "lm"}}}}},
          {"static",
           {{"enabled", true},
            {"background_image", "http://a.test/card.png"},
            {"background_image_last_modified", "lm"},
            {"info", button("info")},
            {"download", button("download")},
            {"replay", button("sreplay")},
            {"continue", button("continue", false)}}}}},
        {"in_app_browser",
         {{"back", button("back")},
          {"stop", button("stop")},
          {"reload", button("reload")},
          {"forward", button("forward")},
          {"close", button("bclose")},
          {"background_bar_image", "http://a.test/bar"},
          {"background_bar_image_last_modified", "lm"},
          {"tiny_glow_image", "http://a.test/glow"},
          {"tiny_glow_image_last_modified", "lm"}}},
        {"rwdx", {{"enabled", true}, {"pre_popup", popup(true)}, {"post_popup", popup(false)}}},
        {"native",
         {{"enabled", true},
          {"thumb", {{"image", "http://a.test/thumb"}, {"last_modified", "lm"}}},
          {"poster", {{"image", "http://a.test/poster"}, {"last_modified", "lm"}}},
          {"mute", {{"enabled", true}, {"image", "http://a.test/mute"}, {"last_modified", "lm"}}},
          {"unmute", {{"image", "http://a.test/unmute"}, {"last_modified", "lm"}}}}},
    };
}

}  // namespace adstest
