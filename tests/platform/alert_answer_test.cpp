// The alert record as a window follows it: the alert in front, a change heard
// after every show, dismissal and answer, and an answered alert gone before its
// handler runs (the handler may show the next one).
#include "platform/alert.hpp"

#include <gtest/gtest.h>

namespace pf = velquor::platform;

TEST(AlertRecord, TheFrontIsTheLatestUpAndAnAnsweredAlertGoesBeforeItsHandler) {
    pf::HeadlessAlerts alerts;
    int changes = 0;
    alerts.setOnChange([&] { ++changes; });
    EXPECT_FALSE(alerts.front());
    pf::Alert first = pf::Alert::withCancel("first", "m", "OK");
    bool upInHandler = true;
    first.actions[0].handler = [&] {
        upInHandler = alerts.isUp(0);
        alerts.show(pf::Alert::withCancel("next", "m", "OK"));
    };
    alerts.show(first);
    const auto second = alerts.show(pf::Alert::withCancel("second", "m", "OK"));
    ASSERT_TRUE(alerts.front());
    EXPECT_EQ(alerts.front()->second.title, "second");
    alerts.dismiss(second);
    EXPECT_EQ(alerts.front()->first, 0u);
    EXPECT_EQ(changes, 3);

    ASSERT_TRUE(alerts.press(0, 0));
    EXPECT_FALSE(upInHandler);
    EXPECT_FALSE(alerts.isUp(0));
    EXPECT_FALSE(alerts.press(0, 0));  // answered once
    ASSERT_TRUE(alerts.front());
    EXPECT_EQ(alerts.front()->second.title, "next");
    EXPECT_EQ(changes, 5);  // the answer and the next alert
}
