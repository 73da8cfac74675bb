// The app in its window (the vqplayer program) against a page that works
// against it: a subtitle address whose gzip body inflates to 128 MiB, a message
// of 8 MB, a loop of "sets" with new keys of 20 KB, a flood of messages. Whatever
// the page does, the app's memory, its console log and its preferences file
// stay bounded, and SIGTERM ends it at once while the page keeps going.
#include "support/adserver_process.hpp"
#include "window_harness.hpp"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <thread>

using namespace vqtest;

namespace {

// A line of /proc/PID/status in kB ("VmRSS", "VmHWM"), or -1.
long statusKb(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
    return -1;
}

std::uintmax_t sizeOf(const std::filesystem::path& file) {
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    return ec ? 0 : size;
}

struct HostileAct {
    const char* act;
    const char* until;  // a line of the console log that says the act reached the app
    int seconds;        // how long the page keeps at it before SIGTERM
};

std::ostream& operator<<(std::ostream& out, const HostileAct& a) { return out << a.act; }

struct HostilePage : ::testing::TestWithParam<HostileAct> {};

TEST_P(HostilePage, LeavesTheAppsMemoryLogAndPreferencesBoundedAndSigtermEndsIt) {
    const HostileAct& act = GetParam();
    AdServerProcess server;
    server.addRule({{"path", "/bomb.srt"}, {"gzip_bomb_mib", 128}});
    PageServer pages(pagesDir(), "hostile.html",
                     {std::string("act=") + act.act, "bomb=" + server.url("/bomb.srt")});
    TempDir bundle("vqbundle");
    TempDir home("vqhome");
    writeFile(bundle.path() / "Info.json", nlohmann::json{{"Middleware", pages.host()},
                                                          {"CFBundleName", "vqplayer"},
                                                          {"CFBundleShortVersionString", "1.0"},
                                                          {"zelvaro_appID", ""},
                                                          {"zelvaro_zoneIDs", ""}}
                                                   .dump());
    const auto log = home.path() / "Documents" / "console.log";
    const auto preferences = home.path() / "Preferences" / "vqplayer.defaults.json";
    // Under AddressSanitizer freed memory waits in its quarantine (256 MiB by
    // default) before it is used again: a small one keeps the peak the app's own.
    const char* asan = std::getenv("ASAN_OPTIONS");
    ChildProcess player({VQPLAYER_PATH, "--bundle", bundle.str(), "--size", "640x360"},
                        {{"HOME", home.str()},
                         {"NO_AT_BRIDGE", "1"},
                         {"ASAN_OPTIONS", std::string(asan ? asan : "") + ":quarantine_size_mb=16"}});
    auto logged = [&](const std::string& text) { return readAll(log).find(text) != std::string::npos; };
    const auto every = std::chrono::milliseconds(100);
    ASSERT_TRUE(waitFor([&] { return logged("set:ready"); }, std::chrono::seconds(30), every)) << "the page did not load";
    const long before = statusKb(player.pid(), "VmRSS");
    ASSERT_GT(before, 0);
    ASSERT_TRUE(waitFor([&] { return logged(act.until); }, std::chrono::seconds(30), every)) << act.until;
    std::this_thread::sleep_for(std::chrono::seconds(act.seconds));

    const long peak = statusKb(player.pid(), "VmHWM");
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(player.signal(SIGTERM));
    const auto status = player.waitExit(std::chrono::seconds(10));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(status.has_value()) << "still running 10 s after SIGTERM";
    EXPECT_EQ(*status, 0);
    EXPECT_LT(took, patienceSeconds(1.0)) << "SIGTERM to exit";
    EXPECT_LT(peak - before, 96 * 1024) << "kB more at the peak than when the page was ready (" << before << " kB)";
    EXPECT_LE(sizeOf(log), 3145728u + 65536u) << "the console log";
    EXPECT_LE(sizeOf(preferences), 1048576u + 65536u) << "the preferences";
}

INSTANTIATE_TEST_SUITE_P(Acts, HostilePage,
                         ::testing::Values(HostileAct{"bomb", "[Subtitles] refused", 1},
                                           HostileAct{"message", "[objc]Ignored: a message of", 1},
                                           HostileAct{"sets", "sets:key1:", 3},
                                           HostileAct{"flood", "JS alert:flood 1 ", 3}),
                         [](const ::testing::TestParamInfo<HostileAct>& info) { return std::string(info.param.act); });

}  // namespace
