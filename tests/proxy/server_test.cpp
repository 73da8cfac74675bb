// The loopback server on an ephemeral port: header reading, dispatch of the kinds
// it answers itself, and a clean stop.
#include "proxy/server.hpp"
#include "proxy/status.hpp"
#include "support/http_client.hpp"
#include "support/process.hpp"

#include <gtest/gtest.h>

#include <boost/property_tree/json_parser.hpp>

#include <sstream>
#include <thread>

using namespace velquor::proxy;
using vqtest::httpExchange;
using vqtest::httpGet;
using vqtest::parseReply;

namespace {

// The exact body the server sends for a refused request; the tests compare whole bodies against
// it, so any change to the server's stock 400 page must be made here too.
const std::string STOCK_400 =
    "<html><head><title>Bad Request</title></head><body><h1>400 Bad Request</h1></body></html>";

class ServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        config.interface = "127.0.0.1";
        // Port "0" lets the system choose a free port, which local_port reads back after run; a
        // zero there means nothing is listening, and the assertion stops the test before any
        // request is sent.
        config.port = "0";
        config.pool_size = 2;
        srv = std::make_shared<server>(std::make_shared<proxy_context>(config));
        srv->run();
        port = srv->local_port();
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        // srv is set before run, so stop still runs when the port assertion in SetUp fails; it is
        // null only if construction itself threw.
        if (srv) srv->stop();
    }
    config_t config;
    std::shared_ptr<server> srv;
    unsigned short port = 0;
};

// read_json throws on text that is not JSON, so a malformed status body fails the test rather than
// yielding an empty tree.
boost::property_tree::ptree parse_json(const std::string& text) {
    boost::property_tree::ptree tree;
    std::istringstream in(text);
    boost::property_tree::read_json(in, tree);
    return tree;
}

}  // namespace

TEST_F(ServerTest, ListensOnTheConfiguredInterface) {
    EXPECT_EQ(srv->local_address(), "127.0.0.1");
}

TEST_F(ServerTest, StatusClearAnswersTheOldStatusThenEmptiesIt) {
    // Status::instance is shared by every test in the process, so it is emptied first to make the
    // error and chunk counts below start from zero.
    Status::instance().clear();
    boost::property_tree::ptree extra;
    extra.put("url", "http://h/x");
    Status::instance().add_error(101, extra);
    Status::instance().add_statistic("chunk", 100);
    Status::instance().set_average(77);

    auto first = httpGet(port, "/vqstatus?clear");
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.header("Content-Type"), "text/plain");
    EXPECT_EQ(first.header("Content-Length"), std::to_string(first.body.size()));
    // The URL is searched in its escaped form because Boost's JSON writer writes '/' as "\/".
    EXPECT_NE(first.body.find("http:\\/\\/h\\/x"), std::string::npos);
    auto before = parse_json(first.body);
    EXPECT_EQ(before.get_child("errors").size(), 1u);
    EXPECT_EQ(before.get_child("chunks").size(), 1u);

    auto second = parse_json(httpGet(port, "/vqstatus").body);
    // An emptied list reads back from the property tree as an empty string. The average is still
    // 77, so clearing removes errors and chunks but keeps bandwidth.average.
    EXPECT_EQ(second.get<std::string>("errors"), "");
    EXPECT_EQ(second.get<std::string>("chunks"), "");
    EXPECT_EQ(second.get<std::string>("bandwidth.average"), "77");
}

TEST_F(ServerTest, RequestsWithoutAStreamOrThatCannotBeServedGetTheStock400) {
    const char* targets[] = {
        "/vqplaylist.m3u8",
        "/vqchunk.ts?num=3",
        "/vqtorrent",
        "/vqplay.m3u8?url=http%3A%2F%2F127.0.0.1%3A9%2Fs%2Fch.m3u8",  // no band list
        "/some/file.ts",  // relay without "vqproxy" and no relay running
    };
    // None of these targets has a stream session or a running relay in this fixture, so each one
    // must fall through to the stock page. SCOPED_TRACE names the target that failed.
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        auto reply = httpGet(port, target);
        ASSERT_TRUE(reply.ok());
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.body, STOCK_400);
    }
}

TEST_F(ServerTest, MalformedHeadersGet400) {
    const char* requests[] = {
        "GET /vqstatus http/1.1\r\n\r\n",         // version in lower case
        "GET /vqstatus HTTP/1.1\r\nHost:x\r\n\r\n",  // no blank after the colon
        "G@T /vqstatus HTTP/1.1\r\n\r\n",
    };
    for (const char* request : requests) {
        SCOPED_TRACE(request);
        // httpExchange sends the bytes as written, so the malformed request lines reach the server
        // unchanged.
        auto reply = parseReply(httpExchange(port, request));
        ASSERT_TRUE(reply.ok());
        EXPECT_EQ(reply.status, 400);
    }
}

TEST_F(ServerTest, HeaderArrivingInManyPiecesIsParsedAcrossReads) {
    std::string request = "GET /vqstatus HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: abc\r\n\r\n";
    std::vector<std::string> pieces;
    // Each byte goes out as its own piece, so the parser must keep its partial state across reads
    // until the blank line arrives.
    for (char c : request) pieces.emplace_back(1, c);
    auto reply = parseReply(httpExchange(port, pieces));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.status, 200);
}

TEST_F(ServerTest, LongWellFormedHeaderIsAcceptedAndAnOversizedOneRefused) {
    // A 200000-byte value must stay under server::max_header_length, because the server is
    // expected to answer it with 200.
    std::string big(200000, 'a');
    auto reply = parseReply(httpExchange(port, "GET /vqstatus HTTP/1.1\r\nX-Big: " + big + "\r\n\r\n"));
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.status, 200);

    // Past the limit the server answers 400 and closes; bytes still in flight may
    // turn the close into a reset that swallows the reply, so both are accepted,
    // but never a 200.
    std::string huge(server::max_header_length + 100000, 'a');
    auto refused = parseReply(httpExchange(port, "GET /vqstatus HTTP/1.1\r\nX-Big: " + huge + "\r\n\r\n"));
    if (refused.ok()) {
        EXPECT_EQ(refused.status, 400);
    }
    // The refusal must not stop the server: the next ordinary request still gets 200.
    EXPECT_EQ(httpGet(port, "/vqstatus").status, 200);
}

TEST_F(ServerTest, KeepsServingAfterClientsThatLeaveEarly) {
    for (int i = 0; i < 20; ++i) {
        // The 1 ms and 0 ms limits make the client drop the connection mid-header or before
        // reading the reply. Twenty rounds leave forty such connections behind.
        httpExchange(port, "GET /vqstatus HTTP/1.1\r\n", std::chrono::milliseconds(1));  // incomplete, then gone
        httpExchange(port, "GET /vqstatus HTTP/1.1\r\n\r\n", std::chrono::milliseconds(0));  // gone before the reply
    }
    auto reply = httpGet(port, "/vqstatus");
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.status, 200);
}

TEST(ServerLifecycle, StopJoinsThePoolAndFreesThePort) {
    std::thread([] {}).join();  // a sanitizer's helper thread starts with the first thread
    // The snapshot is taken before the server starts, so threadsSince counts only the pool's
    // threads: 4 for a pool_size of 4.
    const auto threads_before = vqtest::threadIds();
    config_t config;
    config.interface = "127.0.0.1";
    config.port = "0";
    config.pool_size = 4;
    auto srv = std::make_shared<server>(std::make_shared<proxy_context>(config));
    srv->run();
    unsigned short port = srv->local_port();
    EXPECT_EQ(vqtest::threadsSince(threads_before).size(), 4u);
    ASSERT_EQ(httpGet(port, "/vqstatus").status, 200);
    srv->stop();
    EXPECT_FALSE(srv->running());
    // Every thread started since the snapshot has ended, which shows that stop joins the pool
    // rather than detaching it.
    EXPECT_TRUE(vqtest::threadsEndedSince(threads_before));
    // The pending accept no longer holds the server.
    std::weak_ptr<server> weak = srv;
    srv.reset();
    // The weak pointer expires, so no handler left by stop still owns the server.
    EXPECT_TRUE(weak.expired());

    // Binding the same port number again must not throw, which shows that stop released the
    // listening socket.
    config.port = std::to_string(port);
    auto again = std::make_shared<server>(std::make_shared<proxy_context>(config));
    EXPECT_NO_THROW(again->run());
    EXPECT_EQ(httpGet(port, "/vqstatus").status, 200);
    again->stop();
}

TEST(ServerLifecycle, PoolOfSizeZeroIsRefused) {
    config_t config;
    config.interface = "127.0.0.1";
    config.port = "0";
    config.pool_size = 0;
    try {
        // Construction alone must throw for a pool size of 0, before run is ever called; if it
        // returns, FAIL marks the test as failed.
        server srv(std::make_shared<proxy_context>(config));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "io_service_pool size is 0");
    }
}
