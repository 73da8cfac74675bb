// Children a test starts (the ad server stand-in, a daemon) end with the test
// process, also when it is killed or times out: a test process is started,
// starts its children, and is killed.
#include "support/adserver_process.hpp"
#include "support/process.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

// Neither running nor a zombie (killed, waiting for its new parent to reap it).
bool gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    const auto close = text.rfind(')');
    return close == std::string::npos || text.compare(close, 3, ") Z") == 0;
}

std::string thisProgram() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

// The killed test process of the test below; skipped when run on its own.
TEST(TestChildren, KilledTestProcess) {
    if (!std::getenv("VQ_CHILDREN_PROBE")) GTEST_SKIP() << "started by TestChildren.EndWithAKilledTestProcess";
    vqtest::AdServerProcess server;
    const pid_t sleeper = vqtest::spawnWith({"sleep", "600"}, -1, -1);
    std::cout << "CHILDREN " << server.pid() << " " << sleeper << std::endl;
    std::this_thread::sleep_for(vqtest::patience(std::chrono::seconds(60)));  // until killed
    vqtest::endChild(sleeper, 0);
}

TEST(TestChildren, EndWithAKilledTestProcess) {
    vqtest::ChildProcess probe({thisProgram(), "--gtest_filter=TestChildren.KilledTestProcess"},
                               {{"VQ_CHILDREN_PROBE", "1"}}, true);
    pid_t standIn = -1, sleeper = -1;
    while (auto line = probe.readLine(std::chrono::seconds(30))) {
        if (line->rfind("CHILDREN ", 0) != 0) continue;
        std::istringstream(line->substr(9)) >> standIn >> sleeper;
        break;
    }
    ASSERT_GT(standIn, 0);
    ASSERT_GT(sleeper, 0);
    EXPECT_FALSE(gone(standIn));
    EXPECT_FALSE(gone(sleeper));
    ASSERT_TRUE(probe.signal(SIGKILL));
    EXPECT_EQ(probe.waitExit(std::chrono::seconds(10)), 128 + SIGKILL);
    EXPECT_TRUE(vqtest::waitFor([&] { return gone(standIn) && gone(sleeper); }));
}
