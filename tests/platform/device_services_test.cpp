// Device facts, backup exclusion, log listeners, the delegate's orientation mask
// and an alert's presenting controller.
#include "platform/application.hpp"
#include "platform/backup.hpp"
#include "platform/log.hpp"
#include "platform/log_listener.hpp"

#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

namespace pf = velquor::platform;

// Identifiers are stored in the directory handed to Device: a second Device over the same
// directory reads back the first one's advertising identifier. Facts set before construction
// override defaults such as no carrier and no social service.
TEST(DeviceFacts, AdvertisingIdentifierIsKeptAndCanBeAbsent) {
    vqtest::TempDir dir;
    std::string first;
    {
        // The inner scope destroys this Device before `again` is built over the same directory.
        pf::Device device({}, dir.path());
        auto id = device.advertisingIdentifier();
        ASSERT_TRUE(id);
        EXPECT_TRUE(vqtest::isUpperUuid(*id));
        EXPECT_NE(*id, device.vendorIdentifier());
        first = *id;
        EXPECT_TRUE(device.advertisingTrackingEnabled());
        EXPECT_FALSE(device.carrier());
        EXPECT_FALSE(device.socialAvailable(pf::SocialService::weibo));
    }
    pf::Device again({}, dir.path());
    EXPECT_EQ(again.advertisingIdentifier(), first);
    pf::DeviceFacts facts;
    facts.advertisingAbsent = true;
    facts.carrier = "Carrier";
    facts.facebookAvailable = true;
    // Same directory that already holds a stored identifier, yet the advertisingAbsent fact makes
    // the identifier empty.
    pf::Device none(facts, dir.path());
    EXPECT_FALSE(none.advertisingIdentifier());
    EXPECT_EQ(none.carrier(), std::optional<std::string>("Carrier"));
    EXPECT_TRUE(none.socialAvailable(pf::SocialService::facebook));
}

// Each case builds a fresh Device whose facts carry only the locale; the expected name is written
// in that locale's own language.
TEST(DeviceFacts, LocaleDisplayNameInItsOwnLanguage) {
    struct Case {
        const char* locale;
        const char* name;
    } cases[] = {{"en_US", "English (United States)"}, {"de_DE", "Deutsch (Deutschland)"}};
    vqtest::TempDir dir;
    for (const auto& c : cases) {
        pf::DeviceFacts facts;
        facts.locale = c.locale;
        // Streaming the locale labels whichever case fails.
        EXPECT_EQ(pf::Device(facts, dir.path()).localeDisplayName(), c.name) << c.locale;
    }
}

// A missing path cannot be marked: the call returns false. A new folder starts unmarked until
// marked.
TEST(BackupExclusion, MarksAnExistingFolderOnly) {
    vqtest::TempDir dir;
    auto folder = dir.path() / "zlv";
    EXPECT_FALSE(pf::excludeFromBackup(folder));
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(pf::isExcludedFromBackup(folder));
    ASSERT_TRUE(pf::excludeFromBackup(folder));
    EXPECT_TRUE(pf::isExcludedFromBackup(folder));
}

// Lines are delivered formatted ("one %d" with 1 gives "one 1"), and only while the listener
// exists; "two" is logged after its destruction and is not heard.
TEST(LogListener, HearsLinesWhileItLives) {
    std::vector<std::string> heard;
    {
        pf::LogListener listener([&](const std::string& text) { heard.push_back(text); });
        pf::log("one %d", 1);
    }
    pf::log("two");
    EXPECT_EQ(heard, std::vector<std::string>{"one 1"});
}

namespace {
struct MaskDelegate : pf::ApplicationDelegate {
    // Returned unchanged by the application once this delegate is set.
    std::optional<unsigned> windowOrientations(pf::Application&, pf::Window&) override { return 30u; }
};
}  // namespace

TEST(ApplicationDelegate, WindowOrientationMaskComesFromTheDelegate) {
    vqtest::TempDir home;
    pf::ApplicationConfig config;
    config.home = home.path();
    config.clock = std::make_shared<pf::ManualClock>();
    pf::Application app(config);
    // Without a delegate the application answers with every orientation.
    EXPECT_EQ(app.windowOrientations(), pf::orientation_mask::all);
    app.setDelegate(std::make_shared<MaskDelegate>());
    EXPECT_EQ(app.windowOrientations(), 30u);

    auto presenter = std::make_shared<pf::ViewController>();
    pf::Alert alert = pf::Alert::withCancel("t", "m", "OK");
    alert.presenter = presenter;
    app.alerts().show(alert);
    // The record keeps the presenter weakly, so lock() only succeeds while this test's shared_ptr
    // keeps it alive.
    EXPECT_EQ(app.alerts().shown().at(0).presenter.lock(), presenter);
}

// Each show gets its own id; the first two here are 0 and 1. Dismissing removes an alert from view
// but not from the record, and repeated or unknown ids are ignored.
TEST(Alerts, DismissedAlertIsGoneAndItsButtonsDoNothing) {
    pf::HeadlessAlerts alerts;
    int pressed = 0;
    pf::Alert alert = pf::Alert::withCancel("t", "m", "OK");
    // Both shows copy this handler, yet only the press on the alert still up runs it.
    alert.actions[0].handler = [&] { ++pressed; };
    const auto first = alerts.show(alert);
    const auto second = alerts.show(alert);
    EXPECT_NE(first, second);
    alerts.dismiss(first);
    alerts.dismiss(first);  // twice: nothing more
    alerts.dismiss(99);     // unknown: nothing
    EXPECT_FALSE(alerts.isUp(0));
    EXPECT_TRUE(alerts.isUp(1));
    EXPECT_FALSE(alerts.press(0, 0));
    EXPECT_TRUE(alerts.press(1, 0));
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(alerts.count(), 2u);  // still in the record
}
