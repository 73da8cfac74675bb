/*
 * Checks what ZLVDeviceData reports from the platform's device facts and from a reachability
 * object. The fixture builds a ZLVContext on the application's cache and tmp folders and its
 * clock. It then gives the device data a factory that makes a headless reachability and keeps a
 * pointer to it, so tests can set flags and run the main loop to deliver each report. The custom
 * ID test reads and writes the file under the caches folder directly and builds fresh instances to
 * show what is read back.
 */
#include "ads/core/zlv_device_data.hpp"

#include "ads/core/zlv_utilities.hpp"

#include "ads_harness.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;
namespace rf = velquor::platform::reachability_flags;

namespace {

struct Fixture {
    explicit Fixture(pf::DeviceFacts facts = {}, std::string host = "127.0.0.1")
        : a(std::move(facts)), context(a.app->folders().caches(), a.app->folders().tmp(), a.clock) {
        // The factory is handed the host; the raw pointer stays valid only while the device data
        // owns the reachability it returns.
        device = std::make_unique<ZLVDeviceData>(context, a.app->device(), host, [this](const std::string& h) {
            auto r = std::make_unique<pf::HeadlessReachability>(h);
            reach = r.get();
            return r;
        });
    }
    adstest::AdsApp a;
    ZLVContext context;
    pf::HeadlessReachability* reach = nullptr;
    std::unique_ptr<ZLVDeviceData> device;
};

}  // namespace

// The model's prefix decides the type whatever the idiom says. Only x86_64 uses the idiom, and it
// reports as a simulator model. An unknown model such as aarch64 becomes media_player and keeps
// its name.
TEST(ZLVDeviceData, ModelGivesTheDeviceType) {
    struct Case {
        const char* model;
        pf::InterfaceIdiom idiom;
        const char* type;
        const char* reportedModel;
    } cases[] = {
        {"iPad4,1", pf::InterfaceIdiom::phone, "tablet", "iPad4,1"},
        {"iPhone8,1", pf::InterfaceIdiom::pad, "phone", "iPhone8,1"},
        {"iPod7,1", pf::InterfaceIdiom::phone, "media_player", "iPod7,1"},
        {"x86_64", pf::InterfaceIdiom::pad, "tablet", "ipad_simulator"},
        {"x86_64", pf::InterfaceIdiom::phone, "phone", "iphone_simulator"},
        {"aarch64", pf::InterfaceIdiom::pad, "media_player", "aarch64"},
    };
    for (const auto& c : cases) {
        pf::DeviceFacts facts;
        facts.model = c.model;
        facts.idiom = c.idiom;
        Fixture f(facts);
        EXPECT_EQ(f.device->type(), c.type) << c.model;
        EXPECT_EQ(f.device->model(), c.reportedModel) << c.model;
        EXPECT_EQ(f.device->isSimulator(), std::string(c.reportedModel).find("simulator") != std::string::npos);
    }
}

TEST(ZLVDeviceData, FactsFromThePlatform) {
    pf::DeviceFacts facts;
    facts.locale = "en_US";
    facts.screenSize = {1024, 768};
    facts.screenScale = 1.5;
    facts.twitterAvailable = true;
    facts.weiboAvailable = true;
    facts.advertisingTrackingEnabled = false;
    Fixture f(facts);
    EXPECT_EQ(f.device->brand(), "apple");
    EXPECT_EQ(f.device->osName(), "ios");
    EXPECT_EQ(f.device->locale(), "English (United States)");
    EXPECT_EQ(f.device->language(), "en");
    // The screen size is given in points and scaled: 1024 × 1.5 = 1536 and 768 × 1.5 = 1152.
    EXPECT_EQ(f.device->screenWidth(), 1536);
    EXPECT_EQ(f.device->screenHeight(), 1152);
    // The mask expected for these facts, with both social services available.
    EXPECT_EQ(f.device->capabilitiesMask(), 5);
    EXPECT_TRUE(vqtest::isUpperUuid(f.device->advertiserId()));
    // Limit tracking is the inverse of the tracking setting. It is read again only by update(), so
    // the change at 424 shows up only after 425.
    EXPECT_TRUE(f.device->limitTracking());
    f.a.app->device().setAdvertisingTrackingEnabled(true);
    f.device->update();
    EXPECT_FALSE(f.device->limitTracking());
    EXPECT_FALSE(f.device->supportsPhoneCalls());
}

// Without the advertising service the ID stays empty and limit tracking stays false, even though
// tracking is disabled.
TEST(ZLVDeviceData, NoAdvertisingServiceLeavesTheDefaults) {
    pf::DeviceFacts absent;
    absent.advertisingAbsent = true;
    absent.advertisingTrackingEnabled = false;
    Fixture g(absent);
    EXPECT_EQ(g.device->advertiserId(), "");
    EXPECT_FALSE(g.device->limitTracking());
}

TEST(ZLVDeviceData, ReachabilityFlagsGiveTheNetworkState) {
    struct Case {
        std::uint32_t flags;
        unsigned status;
        const char* type;
    } cases[] = {
        {0, 0, "none"},
        {rf::reachable, 1, "wifi"},
        {rf::reachable | rf::isWwan | rf::connectionRequired, 2, "cell"},
        {rf::reachable | rf::connectionRequired | rf::connectionOnTraffic, 1, "wifi"},
        {rf::reachable | rf::connectionRequired | rf::connectionOnTraffic | rf::interventionRequired, 0, "none"},
        {rf::reachable | rf::connectionRequired, 0, "none"},
        {rf::isWwan, 0, "none"},
    };
    // Before the main loop runs, no report has come in: the type is none and the network is
    // inactive.
    Fixture f;
    EXPECT_EQ(f.device->networkType(), "none");
    EXPECT_FALSE(f.device->networkActive());
    f.a.app->mainLoop().runPending();  // the report right after the start
    EXPECT_EQ(f.device->networkType(), "wifi");
    EXPECT_TRUE(f.device->internetWorking());
    EXPECT_TRUE(f.device->networkActive());
    for (const auto& c : cases) {
        // Status 0 is none, 1 is wifi and 2 is cell. A required connection counts only when it
        // comes on traffic without intervention, and isWwan without reachable gives none.
        EXPECT_EQ(ZLVNetwork::networkStatusForFlags(c.flags), c.status) << c.flags;
        f.reach->setFlags(c.flags);
        f.a.app->mainLoop().runPending();
        EXPECT_EQ(f.device->networkType(), c.type) << c.flags;
        // The speed string is the same as the type for each case.
        EXPECT_EQ(f.device->networkSpeed(), c.type) << c.flags;
        EXPECT_EQ(f.device->internetWorking(), c.status != 0) << c.flags;
    }
}

// With an empty host the reachability cannot start, so the type is unknown but the network still
// counts as working and active.
TEST(ZLVDeviceData, ReachabilityThatCannotStartCountsAsUnknownButWorking) {
    Fixture f({}, "");
    EXPECT_EQ(f.device->networkType(), "unknown");
    EXPECT_TRUE(f.device->internetWorking());
    EXPECT_TRUE(f.device->networkActive());
}

TEST(ZLVDeviceData, CustomIdUpTo128CharactersIsKept) {
    Fixture f;
    auto file = f.a.app->folders().caches() / "zlv" / "config" / "custom_id";
    f.device->updateCustomID(std::string(128, 'u'));
    EXPECT_EQ(f.device->customId(), std::string(128, 'u'));
    EXPECT_EQ(vqtest::readAll(file), std::string(128, 'u'));
    // A 129-character ID is refused and clears both the memory and the file, so no earlier ID is
    // left.
    f.device->updateCustomID(std::string(129, 'v'));  // refused: no previous user's ID stays
    EXPECT_EQ(f.device->customId(), "");
    EXPECT_EQ(vqtest::readAll(file), "");
    f.device->updateCustomID(std::string("user-7"));
    // A fresh instance reads the ID back from the file; no reachability factory is given here.
    ZLVDeviceData reread(f.context, f.a.app->device(), "127.0.0.1", nullptr);
    EXPECT_EQ(reread.customId(), "user-7");
    f.device->updateCustomID(std::nullopt);
    EXPECT_EQ(f.device->customId(), "");
    // Counted in characters; a stored ID that is not UTF-8 reads repaired.
    std::string accents;
    // 128 two-byte characters make 256 bytes and are still kept, since the limit counts
    // characters.
    for (int i = 0; i < 128; ++i) accents += "\xC3\xA9";
    f.device->updateCustomID(accents);
    EXPECT_EQ(f.device->customId(), accents);
    // A lone 0xF6 byte is not valid UTF-8; on reading it becomes U+FFFD (EF BF BD), and with
    // internal logging on this is logged once.
    vqtest::writeFile(file, "J\xF6rg");
    f.context.setInternalLogging(true);
    adstest::LogLines log;
    ZLVDeviceData repaired(f.context, f.a.app->device(), "127.0.0.1", nullptr);
    EXPECT_EQ(repaired.customId(), "J\xEF\xBF\xBDrg");
    EXPECT_EQ(log.count("The stored custom ID is not valid UTF-8"), 1u);
}
