// The GStreamer pump's end: it stops its thread only once every player handed
// to it is gone, also while work on its way still holds one or reports of it
// wait on its bus; and a freed player leaves nothing of it on its pipeline.
#include "platform/gst_shared.hpp"
#include "support/time_budget.hpp"

#include <gst/play/play.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

using namespace velquor::platform;

TEST(GstPumpTest, StopsOnlyOnceEveryReleasedPlayerIsGone) {
    std::string why;
    if (!startGstreamer(&why)) GTEST_SKIP() << "GStreamer: " << why;
    std::atomic<bool> gone{false};
    GRef<GstElement> pipeline;
    GstPlay* freed = nullptr;  // only compared, never followed
    {
        GstPump pump;
        GstPlayHandle player = makeGstPlay(pump.context(), GstPlayerOptions{}, "test");
        ASSERT_TRUE(player);
        pipeline = adoptGRef(gst_play_get_pipeline(player.play.get()));
        freed = player.play.get();
        g_object_weak_ref(
            G_OBJECT(player.play.get()),
            [](gpointer data, GObject*) { static_cast<std::atomic<bool>*>(data)->store(true); }, &gone);
        // The pump's thread is held, so the reports the player makes at once
        // (its address taken, a missing file's error) are still on its bus when
        // it is released.
        std::promise<void> resume;
        pump.invoke([held = resume.get_future().share()] { held.wait(); });
        gst_play_set_uri(player.play.get(), "file:///nonexistent/clip.mp4");
        gst_play_pause(player.play.get());
        auto bus = adoptGRef(gst_play_get_message_bus(player.play.get()));
        const auto limit = std::chrono::steady_clock::now() + vqtest::patience(std::chrono::seconds(10));
        while (!gst_bus_have_pending(bus.get()) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(gst_bus_have_pending(bus.get()));
        bus.reset();
        // Work on its way to the pump's thread holds the player past its release.
        pump.invoke([held = std::make_shared<GRef<GstPlay>>(player.play)] {});
        pump.release(std::move(player));
        EXPECT_FALSE(player.play);
        resume.set_value();
    }
    EXPECT_TRUE(gone.load());
    // Whoever still holds the pipeline may set it or see it emit: no handler of
    // the freed player is left on it or on its bus to be called.
    ASSERT_TRUE(pipeline);
    EXPECT_EQ(g_signal_handler_find(pipeline.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, freed), 0u);
    auto bus = adoptGRef(gst_element_get_bus(pipeline.get()));
    EXPECT_EQ(g_signal_handler_find(bus.get(), G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, freed), 0u);
    GstState state = GST_STATE_VOID_PENDING;
    EXPECT_EQ(gst_element_get_state(pipeline.get(), &state, nullptr, 0), GST_STATE_CHANGE_SUCCESS);
    EXPECT_EQ(state, GST_STATE_NULL);
}
