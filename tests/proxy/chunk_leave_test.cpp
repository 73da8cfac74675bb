// A chunk leaves the queue only with its download counted: the player may take
// a chunk to its end (and so out of the queue) before any supervision pass has
// seen its download complete, and the rate estimate still has it.
#include "proxy/chunk_queue.hpp"
#include "proxy/request_parser.hpp"
#include "support/loopback_server.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>

#include <chrono>
#include <string>
#include <thread>

using namespace velquor::proxy;
using namespace std::chrono_literals;

namespace {

class ChunkLeaveTest : public ::testing::Test {
protected:
    void SetUp() override { thread = std::thread([this] { io.run(); }); }
    void TearDown() override {
        work.reset();
        io.stop();
        thread.join();
    }
    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
};

TEST_F(ChunkLeaveTest, EveryCompletedDownloadIsSampledBeforeItsChunkLeaves) {
    const std::string body(128000, 'x');
    vqtest::LoopbackServer server([&](const vqtest::LoopbackRequest& r) {
        const auto at = r.target.find("chunk=");
        const std::string number = r.target.substr(at + 6, r.target.find('&', at) - at - 6);
        vqtest::LoopbackReply reply;
        reply.bytes = "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"" + number +
                      ".ts\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                      body;
        return reply;
    });
    request_header_t request;
    request.stream_url = url("http://127.0.0.1:" + std::to_string(server.port()) + "/vod/ch1.m3u8");
    request.stream_path = "vod/ch1";

    // Three downloads; the player takes each to its end as soon as it is there,
    // with no pass in between: the first leaves already sampled by a pass, the
    // others leave unseen.
    chunk_queue queue;
    for (std::uint64_t n = 1; n <= 3; ++n) queue.push_back(chunk_queue_rules::create_item(io, request, 400, n));
    ASSERT_TRUE(vqtest::waitFor([&] {
        for (const auto& item : queue)
            if (!item->chunk->complete()) return false;
        return true;
    }, 20s));
    std::vector<rate_sample> samples;
    const auto now = rate_clock::now();
    chunk_queue_rules::sweep_completion(*queue.front(), samples, now);
    ASSERT_EQ(samples.size(), 1u);

    const bool sampled[] = {false, true, true};  // taken at the leave, not before
    for (bool expected : sampled) {
        queue.front()->consumed = true;
        EXPECT_EQ(chunk_queue_rules::leave(queue, queue.begin(), samples, now), expected);
    }
    EXPECT_TRUE(queue.empty());
    ASSERT_EQ(samples.size(), 3u);
    for (const auto& sample : samples) EXPECT_EQ(sample.bytes, body.size());
    EXPECT_GT(estimate_rate(samples, 10), 0u);
}

// A download still running that shares the link with a sampled one counts
// with its bytes so far over its time up to now; one given up, or one that
// started after every sample ended, does not.
TEST_F(ChunkLeaveTest, TheRateCountsRunningDownloadsBesideTheSampledOnes) {
    const std::string half(64000, 'x');
    vqtest::LoopbackServer server([&](const vqtest::LoopbackRequest&) {
        vqtest::LoopbackReply reply;
        reply.bytes = "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=\"1.ts\"\r\nContent-Length: 128000\r\n"
                      "Connection: close\r\n\r\n" + half;
        reply.hold = true;
        return reply;
    });
    request_header_t request;
    request.stream_url = url("http://127.0.0.1:" + std::to_string(server.port()) + "/vod/ch1.m3u8");
    request.stream_path = "vod/ch1";
    chunk_queue queue{chunk_queue_rules::create_item(io, request, 400, 1)};
    const auto client = queue.front()->chunk->client();
    ASSERT_TRUE(vqtest::waitFor([&] { return client->body_size() == half.size(); }, 20s));

    // A sample of 32,000 bytes over 0-500 ms alone: 512,000 bit/s. With the
    // running download's 64,000 bytes from 0 to 1000 ms: 96,000 bytes in 1 s.
    const auto start = *queue.front()->start_time;
    const std::vector<rate_sample> beside{{start, start + 500ms, 32000}};
    EXPECT_EQ(chunk_queue_rules::current_rate(beside, queue, start + 1000ms), 750u);
    const std::vector<rate_sample> before{{start - 2000ms, start - 1500ms, 32000}};
    EXPECT_EQ(chunk_queue_rules::current_rate(before, queue, start + 1000ms), 500u);
    EXPECT_EQ(chunk_queue_rules::current_rate({}, queue, start + 1000ms), 0u);
    queue.front()->given_up = true;
    EXPECT_EQ(chunk_queue_rules::current_rate(beside, queue, start + 1000ms), 500u);
}

}  // namespace
