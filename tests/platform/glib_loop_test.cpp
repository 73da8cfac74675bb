// The main run loop waiting through GLib's default main context: one thread for
// the run loop's work and GLib's sources.
#include "platform/glib_loop.hpp"
#include "support/time_budget.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace velquor::platform;

namespace {

struct GlibLoop : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<RunLoop> loop = RunLoop::create(clock);
    void SetUp() override {
        loop->bindToCurrentThread();
        driveWithGlib(*loop);
    }
    void TearDown() override {
        // Sources a failed test left behind must not reach the next test.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
    }
};

// A GLib source that runs `work` once on the default main context.
void glibIdle(std::function<void()> work) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(work)),
        [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

TEST_F(GlibLoop, PostedWorkAndGlibSourcesRunOnTheLoopsThreadUntilStopped) {
    auto self = std::this_thread::get_id();
    std::vector<std::string> seen;
    std::atomic<bool> offThread{false};
    std::thread poster([&] {
        loop->post([&] {
            if (std::this_thread::get_id() != self) offThread = true;
            seen.push_back("posted");
            glibIdle([&] {
                if (std::this_thread::get_id() != self) offThread = true;
                seen.push_back("glib");
                loop->post([&] {
                    seen.push_back("posted from glib");
                    loop->stop();
                });
            });
        });
    });
    poster.join();
    loop->run();
    EXPECT_FALSE(offThread);
    EXPECT_EQ(seen, (std::vector<std::string>{"posted", "glib", "posted from glib"}));
}

TEST_F(GlibLoop, TimersKeepToTheManualClockWhileGlibWaits) {
    bool fired = false;
    loop->postAfter(seconds(5), [&] {
        fired = true;
        loop->stop();
    });
    // The clock moves on another thread while the loop sleeps in GLib's poll.
    std::thread mover([&] {
        clock->advance(seconds(4));
        clock->advance(seconds(1));
    });
    bool finished = loop->runUntil([&] { return fired; }, vqtest::patience(std::chrono::seconds(10)));
    mover.join();
    EXPECT_TRUE(finished);
    EXPECT_EQ(loop->timerCount(), 0u);
}

TEST_F(GlibLoop, RunUntilEndsAtItsRealLimitWithNothingToDo) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(loop->runUntil([] { return false; }, std::chrono::milliseconds(50)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

TEST_F(GlibLoop, ANestedGlibIterationRunsGlibSourcesButNoPostedWork) {
    bool posted = false, glib = false;
    loop->post([&] {
        loop->post([&] { posted = true; });
        glibIdle([&] { glib = true; });
        // What a blocking wait does: GLib's loop nested inside the run loop's work.
        while (!glib) g_main_context_iteration(nullptr, TRUE);
        EXPECT_FALSE(posted);
    });
    EXPECT_TRUE(loop->runUntil([&] { return posted; }, vqtest::patience(std::chrono::seconds(5))));
    EXPECT_TRUE(glib);
}

}  // namespace
