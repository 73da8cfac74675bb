// The status answer stays small whatever was asked of the proxy before: the
// vqproxy daemon on 8081, a chunk service stand-in whose replies are corrupt
// (no length, no file name), so that every download of a stream with a long
// address leaves an error that names it.
#include "proxy/url.hpp"
#include "support/http_client.hpp"
#include "support/loopback_server.hpp"
#include "support/proxy_daemon.hpp"
#include "support/time_budget.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#ifndef VQ_BINARY_DIR
#error "VQ_BINARY_DIR must name the build folder"
#endif

namespace {

using namespace std::chrono_literals;
using velquor::proxy::percent_encode;

TEST(StatusBounds, AMegabyteAddressLeavesEveryStatusAnswerSmall) {
    vqtest::LoopbackServer origin([](const vqtest::LoopbackRequest&) {
        return vqtest::rawReply("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\nnot a chunk");
    });
    vqtest::DaemonProcess daemon(std::string(VQ_BINARY_DIR) + "/bin/vqproxy", 0, testing::TempDir() + "vqstatus");
    ASSERT_TRUE(daemon.serving()) << daemon.log();

    const std::string address =
        origin.baseUrl() + "/" + std::string(1000000, 'a') + ".m3u8?bands=400&chunk=1&end=3";
    const auto master = vqtest::httpGet(daemon.port(), "/vqplay.m3u8?url=" + percent_encode(address), vqtest::patience(20s));
    ASSERT_EQ(master.status, 200) << master.raw.substr(0, 200);
    // The chunk's download failed on its corrupt reply: error 105 names its path.
    ASSERT_TRUE(vqtest::waitFor([&] {
        return vqtest::httpGet(daemon.port(), "/vqstatus").body.find("\"105\"") != std::string::npos;
    }, 20s)) << daemon.log().substr(0, 2000);

    std::size_t largest = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto status = vqtest::httpGet(daemon.port(), "/vqstatus", vqtest::patience(10s));
        ASSERT_EQ(status.status, 200) << i;
        largest = std::max(largest, status.body.size());
    }
    EXPECT_LT(largest, 16u * 1024) << "bytes in the largest status answer";
    const std::string last = vqtest::httpGet(daemon.port(), "/vqstatus").body;
    // The path is there, cut, with its full length.
    EXPECT_NE(last.find(std::string(500, 'a')), std::string::npos);
    EXPECT_NE(last.find("...(10000"), std::string::npos) << last.substr(0, 3000);
}

}  // namespace
