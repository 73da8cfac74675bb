// The rule for addresses a creative makes the app open, and the "Open Link"
// alert in front of calls, messages and mails.
#include "ads/presentation/zlv_open_rule.hpp"

#include "ads_harness.hpp"

#include <gtest/gtest.h>

using namespace velquor::ads;
namespace pf = velquor::platform;

TEST(ZLVOpenRule, RoutesEachSchemeByWhetherAnAppOpensIt) {
    adstest::AdsApp a;
    a.app->registerInstalledScheme("MyGame");
    a.app->registerInstalledScheme("tel");
    a.app->registerInstalledScheme("file");
    a.app->registerInstalledScheme("javascript");
    struct Row {
        const char* url;
        ZLVAddressRoute route;
    };
    const Row rows[] = {
        {"http://a.test/x", ZLVAddressRoute::web},
        {"HTTPS://a.test/x", ZLVAddressRoute::web},
        {"about:blank", ZLVAddressRoute::inPage},
        {"data:text/html,hi", ZLVAddressRoute::inPage},
        {"blob:http://a.test/1", ZLVAddressRoute::inPage},
        // Registered or not, these never leave and never load.
        {"file:///etc/passwd", ZLVAddressRoute::never},
        {"javascript:alert(1)", ZLVAddressRoute::never},
        {"tel:123", ZLVAddressRoute::confirm},
        {"sms:123", ZLVAddressRoute::never},  // no app for messages here
        {"mygame://level/2", ZLVAddressRoute::app},
        {"zzz:x", ZLVAddressRoute::never},
        {"not an address", ZLVAddressRoute::never},
        {"", ZLVAddressRoute::never},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(routeName(routeOfAddress(row.url, *a.app)), routeName(row.route)) << row.url;
}

// Returns true for an app scheme, opened at once, and for a confirm scheme, which shows an alert;
// never and in-page routes return false and open nothing.
TEST(ZLVOpenRule, OpensAppsAtOnceAndCallsOnlyAfterOk) {
    adstest::AdsApp a;
    a.app->registerInstalledScheme("mygame");
    a.app->registerInstalledScheme("mailto");
    auto& alerts = a.app->alerts();
    auto host = std::make_shared<pf::ViewController>();

    EXPECT_TRUE(openOutsideByRule("mygame://x", *a.app, alerts, host));
    EXPECT_FALSE(openOutsideByRule("zzz:x", *a.app, alerts, host));
    EXPECT_FALSE(openOutsideByRule("file:///etc/passwd", *a.app, alerts, host));
    EXPECT_FALSE(openOutsideByRule("about:blank", *a.app, alerts, host));
    EXPECT_EQ(a.app->openedExternally(), std::vector<std::string>{"mygame://x"});
    EXPECT_EQ(alerts.count(), 0u);

    // mailto is registered, so it goes through the "Open Link" alert: Cancel at index 0 and OK at
    // index 1, with nothing opened while the alert is unanswered.
    EXPECT_TRUE(openOutsideByRule("mailto:a@b.test", *a.app, alerts, host));
    ASSERT_EQ(alerts.count(), 1u);
    auto alert = alerts.shown()[0];
    EXPECT_EQ(alert.title, "Open Link");
    EXPECT_EQ(alert.message, "Would you like to leave the ad and open mailto:a@b.test?");
    ASSERT_EQ(alert.actions.size(), 2u);
    EXPECT_EQ(alert.actions[0].title, "Cancel");
    EXPECT_EQ(alert.actions[1].title, "OK");
    EXPECT_EQ(a.app->openedExternally().size(), 1u);  // not before the user answers
    // Cancel on the first alert leaves the list of opened addresses unchanged.
    alerts.press(0, 0);
    EXPECT_EQ(a.app->openedExternally().size(), 1u);

    openOutsideByRule("mailto:a@b.test", *a.app, alerts, host);
    // OK on the second alert opens the mail address after the app address, in that order.
    alerts.press(1, 1);
    EXPECT_EQ(a.app->openedExternally(), (std::vector<std::string>{"mygame://x", "mailto:a@b.test"}));

    // The application itself hands out nothing that no app opens.
    EXPECT_FALSE(a.app->openExternally("zzz:x"));
    // http counts as openable without being registered.
    EXPECT_TRUE(a.app->canOpenExternally("http://a.test/"));
}
