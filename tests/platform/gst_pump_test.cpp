// The GStreamer pump's end: it stops its thread only once every player handed
// to it is gone, also while work on its way still holds one.
#include "platform/gst_shared.hpp"

#include <gtest/gtest.h>

#include <atomic>

using namespace velquor::platform;

TEST(GstPumpTest, StopsOnlyOnceEveryReleasedPlayerIsGone) {
    std::string why;
    if (!startGstreamer(&why)) GTEST_SKIP() << "GStreamer: " << why;
    std::atomic<bool> gone{false};
    {
        GstPump pump;
        GRef<GstPlayer> player = makeGstPlayer(pump.context(), GstPlayerOptions{}, "test");
        ASSERT_TRUE(player);
        g_object_weak_ref(
            G_OBJECT(player.get()), [](gpointer data, GObject*) { static_cast<std::atomic<bool>*>(data)->store(true); },
            &gone);
        // Work on its way to the pump's thread holds the player past its release.
        pump.invoke([held = std::make_shared<GRef<GstPlayer>>(player)] {});
        pump.release(std::move(player));
        EXPECT_FALSE(player);
    }
    EXPECT_TRUE(gone.load());
}
