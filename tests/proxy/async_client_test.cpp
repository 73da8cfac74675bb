// The asynchronous client against raw-byte loopback servers: chunk header
// checks, status codes, redirects, relays, short bodies, the "&rand=" value,
// the inactivity time-out and release of a client dropped mid-body.
#include "proxy/async_client.hpp"
#include "proxy/http_wire.hpp"
#include "proxy/status.hpp"
#include "support/loopback_server.hpp"
#include "support/wait.hpp"

#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>

using namespace velquor::proxy;
using vqtest::LoopbackReply;
using vqtest::LoopbackRequest;
using vqtest::LoopbackServer;
using vqtest::rawReply;

namespace {

using namespace std::chrono_literals;

using vqtest::waitFor;

// A fixed answer for every request.
LoopbackServer::Handler answer(const std::string& bytes) {
    // The reply bytes are copied into the handler, so the argument string may go out of scope
    // after the call.
    return [bytes](const LoopbackRequest&) { return rawReply(bytes); };
}

// Builds a raw reply; for example, chunk_reply("", "abc") gives "HTTP/1.1 200
// OK\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc". An empty disposition omits that
// header, and with_length false omits the length.
std::string chunk_reply(const std::string& disposition, const std::string& body, bool with_length = true,
                        const std::string& status = "200 OK") {
    std::string out = "HTTP/1.1 " + status + "\r\n";
    if (!disposition.empty()) out += "Content-Disposition: " + disposition + "\r\n";
    if (with_length) out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n" + body;
    return out;
}

// The host:port form that create_chunk takes and that the tests expect back in the Host header.
std::string local(const LoopbackServer& server) { return "127.0.0.1:" + std::to_string(server.port()); }

// The value of "&rand=" in a request target; empty when there is none.
std::string rand_of(const std::string& target) {
    const auto pos = target.find("&rand=");
    // Takes everything from after "&rand=" to the end, so "/c.ts?chunk=0&rand=42" gives "42"; a
    // parameter after rand would be included in the result.
    return pos == std::string::npos ? std::string() : target.substr(pos + 6);
}

class AsyncClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The io_context runs on its own thread. The work guard keeps run from returning while no
        // handler is queued, so clients created later in a test still get served.
        thread = std::thread([this] { io.run(); });
    }
    void TearDown() override {
        // The inactivity time-out is set through a static call and outlives the test, so it is
        // restored here.
        async_client::set_inactivity_timeout(async_client::default_inactivity_timeout);
        Status::instance().clear();  // the process-wide record is shared with other suites
        // The guard goes first so run can return, stop ends it even with handlers still pending,
        // and the thread is joined before io is destroyed.
        work.reset();
        io.stop();
        thread.join();
    }

    std::shared_ptr<async_client> finished_chunk(const LoopbackServer& server, const std::string& path,
                                                 const std::string& name) {
        // A name of "0" passes false; the tests then see a "&rand=" value appended to the path and
        // a chunk number taken only from the reply's file name.
        auto client = async_client::create_chunk(io, local(server), path, name != "0", name);
        // EXPECT rather than ASSERT, so the client is returned even when the wait times out, and
        // the caller's checks report its state.
        EXPECT_TRUE(waitFor([&] { return client->finished(); }));
        return client;
    }

    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{io.get_executor()};
    std::thread thread;
};

// A relay-style fetch: the player's request, as the relay composes it, sent to
// 127.0.0.1:port.
std::shared_ptr<async_client> relay_client(boost::asio::io_context& io, const std::string& port,
                                           const request_header_t& request) {
    const std::string text = http_wire::compose_request(request.method, request.uri, request.http_version_major,
                                                        request.http_version_minor,
                                                        http_wire::host_value("127.0.0.1", port), request.headers);
    return async_client::create_request(io, "127.0.0.1", port, request.uri, text);
}

}  // namespace

TEST_F(AsyncClientTest, ChunkNumberComesFromTheDispositionFileNameQuotedOrNot) {
    // Quoted, bare, and followed by another parameter: each form yields 471, replacing the 12 the
    // chunk was requested as.
    for (const char* disposition :
         {"attachment; filename=\"471.ts\"", "attachment; filename=471.ts", "attachment; filename=471.ts; x=1"}) {
        SCOPED_TRACE(disposition);
        LoopbackServer server(answer(chunk_reply(disposition, "hello")));
        auto client = finished_chunk(server, "/ch.ts?chunk=12", "12");
        EXPECT_EQ(client->state(), client_state::complete);
        EXPECT_EQ(client->chunk_number(), 471u);
        EXPECT_EQ(client->content_length(), 5u);
        EXPECT_EQ(client->status_code(), 200);
        const auto body = client->response().content;
        EXPECT_EQ(std::string(body.begin(), body.end()), "hello");

        const LoopbackRequest request = server.requests().at(0);
        EXPECT_EQ(request.method + " " + request.target + " " + request.version, "GET /ch.ts?chunk=12 HTTP/1.1");
        // The client adds these request headers itself for chunk fetches.
        EXPECT_EQ(request.headers.at("host"), local(server));  // the port is named
        EXPECT_EQ(request.headers.at("connection"), "close");
        EXPECT_EQ(request.headers.at("accept"), "*/*");
        EXPECT_EQ(request.headers.at("cache-control"), "max-age=86400");
    }
}

TEST_F(AsyncClientTest, ChunkHeaderCheck) {
    struct row {
        const char* what;
        std::string name;
        std::string reply;
        uint32_t state;
        uint64_t number;
        const char* logged;
    };
    // state holds the raw enum value. Rows with 3 also expect one status entry with code 105 and
    // an unread body; rows with 2 expect a three-byte body. A known number survives a missing
    // disposition with only a warning, while an unknown number, a missing length or a non-numeric
    // file name is an error, though the third row still parses 13.
    const row rows[] = {
        {"known number, no disposition", "12", chunk_reply("", "abc"), 2, 12,
         "\n w Warning: header of chunks is corrupt! Use init chunks number."},
        {"unknown number, no disposition", "0", chunk_reply("", "abc"), 3, 0, "\n e Error: header of chunks is corrupt!"},
        {"number but no length", "12", chunk_reply("attachment; filename=13.ts", "abc", false), 3, 13,
         "\n e Error: header of chunks is corrupt!"},
        {"file name not a number", "0", chunk_reply("attachment; filename=abc.ts", "abc"), 3, 0,
         "\n e Cast string to unsigned long: abc"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Cleared for each row, so errors holds only this row's entries.
        Status::instance().clear();
        LoopbackServer server(answer(r.reply));
        // Log lines go to stderr, which is captured around the whole fetch.
        testing::internal::CaptureStderr();
        auto client = finished_chunk(server, "/ch.ts?chunk=" + r.name, r.name);
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(static_cast<uint32_t>(client->state()), r.state);
        EXPECT_EQ(client->chunk_number(), r.number);
        EXPECT_NE(logged.find(r.logged), std::string::npos) << logged;

        const auto errors = Status::instance().get_errors();
        if (r.state == 3) {
            EXPECT_EQ(client->body_size(), 0u) << "the body of a corrupt chunk is not read";
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0].code, 105u);
            // The server field holds the host alone, without the port.
            EXPECT_EQ(errors[0].extra.get<std::string>("server"), "127.0.0.1");
            EXPECT_EQ(errors[0].extra.get<std::string>("path"), client->path());
        } else {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(client->body_size(), 3u);
        }
    }
}

TEST_F(AsyncClientTest, StatusCodes) {
    struct row {
        std::string reply;
        uint32_t state;
        const char* logged;  // nullptr: no warning line
    };
    // A 206 completes but warns, and a 404 warns and fails. A 302 without Location and a malformed
    // protocol name both fail without the HTTP-code line.
    const row rows[] = {
        {chunk_reply("attachment; filename=5.ts", "abc", true, "206 Partial Content"), 2,
         "\n w [5] [AC] Warning: HTTP code is 206"},
        {chunk_reply("attachment; filename=5.ts", "abc", true, "404 Not Found"), 3,
         "\n w [5] [AC] Warning: HTTP code is 404"},
        {chunk_reply("", "", true, "302 Found"), 3, nullptr},  // a redirect without "Location"
        {"HTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc", 3, nullptr},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.reply);
        LoopbackServer server(answer(r.reply));
        testing::internal::CaptureStderr();
        auto client = finished_chunk(server, "/c.ts?chunk=5", "5");
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(static_cast<uint32_t>(client->state()), r.state);
        // Checks both ways: the line appears exactly when the row names one.
        EXPECT_EQ(logged.find("HTTP code is") != std::string::npos, r.logged != nullptr) << logged;
        if (r.logged) {
            EXPECT_NE(logged.find(r.logged), std::string::npos) << logged;
        }
    }
}

TEST_F(AsyncClientTest, RedirectRequestsTheSamePathFromTheLocationsHostAndPort) {
    LoopbackServer target(answer(chunk_reply("attachment; filename=\"9.ts\"", "moved")));
    // The Location names another port and path; only its host and port are used.
    const std::string location = "http://127.0.0.1:" + std::to_string(target.port()) + "/other/path.ts?x=1";
    LoopbackServer first(answer("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n"));

    testing::internal::CaptureStderr();
    auto client = finished_chunk(first, "/live/a.ts?bandwidth=1&chunk=0", "0");
    const std::string logged = testing::internal::GetCapturedStderr();

    EXPECT_EQ(client->state(), client_state::complete);
    EXPECT_EQ(client->chunk_number(), 9u);
    EXPECT_EQ(client->status_code(), 200);
    EXPECT_EQ(client->body_size(), 5u);
    EXPECT_NE(logged.find("\n i [0] [AC] Redirect (" + location + ")"), std::string::npos) << logged;

    const std::string asked = first.requests().at(0).target;
    // The first request carries an appended rand, since the chunk number was given as "0".
    EXPECT_EQ(asked.rfind("/live/a.ts?bandwidth=1&chunk=0&rand=", 0), 0u) << asked;
    ASSERT_EQ(target.requestCount(), 1u);
    EXPECT_EQ(target.requests()[0].target, asked) << "the first path, rand included, stays";
    EXPECT_EQ(client->path(), asked);
    // Host now names the redirect target's port.
    EXPECT_EQ(target.requests()[0].headers.at("host"), local(target));
}

TEST_F(AsyncClientTest, RedirectLoopEndsAfterTheLimit) {
    std::unique_ptr<LoopbackServer> server;
    std::string location;
    // The handler reads location by reference, so it sees the value assigned below, once the port
    // is known and before any request arrives.
    server = std::make_unique<LoopbackServer>([&location](const LoopbackRequest&) {
        return rawReply("HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\n\r\n");
    });
    location = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
    auto client = finished_chunk(*server, "/a.ts?chunk=3", "3");
    EXPECT_EQ(client->state(), client_state::error);
    // One initial request plus one per redirect followed, so the server sees max_redirects + 1
    // requests before the client gives up.
    EXPECT_EQ(server->requestCount(), http_wire::max_redirects + 1);
}

TEST_F(AsyncClientTest, RelayForwardsTheRequestAndCompletesAtEndOfFileWithoutLength) {
    LoopbackServer server(answer("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nSet-Cookie: a=1; path=/\r\n\r\n"
                                  "relayed body"));
    auto request = std::make_unique<request_header_t>();
    request->method = "GET";
    request->uri = "/a/b.m3u8?vqproxy=127.0.0.1&token=x";
    request->http_version_major = 1;
    request->http_version_minor = 0;
    // A lowercase keep-alive Connection and a Host naming the player; both are replaced in the
    // head checked below.
    request->headers = {{"Host", "player"}, {"connection", "keep-alive"}, {"User-Agent", "ua"}, {"X-Test", "1"}};

    auto client = relay_client(io, std::to_string(server.port()), *request);
    ASSERT_TRUE(waitFor([&] { return client->finished(); }));
    EXPECT_EQ(client->state(), client_state::complete);
    EXPECT_EQ(client->name(), request->uri);
    // With no Content-Length, the length stays 0 and the body ends when the connection does.
    EXPECT_EQ(client->content_length(), 0u);
    EXPECT_EQ(client->chunk_number(), 0u);
    const response_t reply = client->response();
    EXPECT_EQ(std::string(reply.content.begin(), reply.content.end()), "relayed body");
    // Only the name=value pair is kept from Set-Cookie; the path attribute is dropped.
    EXPECT_EQ(reply.cookie_string(), "a=1;");

    // The head is copied now; the check on it comes after the second fetch.
    const std::string head = server.requests().at(0).head;
    // A reply without any header line: the empty line follows the status line.
    LoopbackServer bare(answer("HTTP/1.1 200 OK\r\n\r\nno headers"));
    auto plain = relay_client(io, std::to_string(bare.port()), *request);
    ASSERT_TRUE(waitFor([&] { return plain->finished(); }));
    EXPECT_EQ(plain->state(), client_state::complete);
    // "no headers" is ten bytes, all of them read as body.
    EXPECT_EQ(plain->body_size(), 10u);

    // Version 1.0 is kept, Host and Connection are replaced and placed first, and the other
    // headers follow in their original order.
    EXPECT_EQ(head,
              "GET /a/b.m3u8?vqproxy=127.0.0.1&token=x HTTP/1.0\r\n"
              "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
              "Connection: close\r\n"
              "User-Agent: ua\r\n"
              "X-Test: 1\r\n\r\n");
}

TEST_F(AsyncClientTest, BodyOfTheWrongLengthEndsInErrorWithTheBytesReadable) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=4.ts\r\n"
                             "Content-Length: 100\r\n\r\n";
    // 40 bytes fall short of the announced 100, and 120 run past it; both end in error with every
    // received byte kept.
    for (const std::string& body : {std::string(40, 's'), std::string(120, 'l')}) {
        SCOPED_TRACE(body.size());
        LoopbackServer server(answer(head + body));
        testing::internal::CaptureStderr();
        auto client = finished_chunk(server, "/c.ts?chunk=4", "4");
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(client->state(), client_state::error);
        EXPECT_NE(logged.find("\n w [4] [AC] Header content lenght not equal real content lenght"), std::string::npos);
        ASSERT_EQ(client->body_size(), body.size());

        char buffer[200];
        size_t length = sizeof buffer;
        // length goes in as the buffer's capacity and comes back as the number of bytes copied
        // from offset 30: 40 - 30 = 10, or 120 - 30 = 90.
        EXPECT_TRUE(client->copy_body(buffer, length, 30));
        EXPECT_EQ(length, body.size() - 30);
        EXPECT_EQ(std::string(buffer, length), body.substr(30));
        length = sizeof buffer;
        // An offset at the body's end fails and copies nothing.
        EXPECT_FALSE(client->copy_body(buffer, length, body.size()));
        EXPECT_EQ(length, 0u);
    }
}

// Slices handed out while the body arrives stay unchanged after the body has
// moved to a larger block (a reply without a length grows block by block; one
// that runs past its length grows once) and after the client is gone.
TEST_F(AsyncClientTest, BodySlicesOutliveTheBlocksTheyCameFrom) {
    std::string body;
    // About 300000 bytes of "0,1,2,...", so a slice holding stale or moved bytes would differ from
    // the original.
    for (int i = 0; body.size() < 300000; ++i) body += std::to_string(i) + ",";
    // The no-length reply completes at end of file (2); the one that runs 1000 bytes past its
    // length ends in error (3).
    struct road {
        const char* name;
        std::string reply;
        uint32_t final_state;
    } roads[] = {
        {"no length", "HTTP/1.1 200 OK\r\n\r\n" + body, 2u},
        {"longer than its length",
         "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() - 1000) + "\r\n\r\n" + body, 3u},
    };
    for (const auto& r : roads) {
        SCOPED_TRACE(r.name);
        LoopbackServer server([&](const LoopbackRequest&) {
            LoopbackReply reply = rawReply(r.reply);
            // The reply is sent 20000 bytes at a time with 2 ms pauses, so slices are taken while
            // the body is still growing.
            reply.piece = 20000;
            reply.pause = 2ms;
            return reply;
        });
        request_header_t request;
        request.method = "GET";
        request.uri = "/body";
        request.http_version_major = request.http_version_minor = 1;
        auto client = relay_client(io, std::to_string(server.port()), request);
        std::vector<body_slice> slices;
        size_t offset = 0;
        testing::internal::CaptureStderr();
        ASSERT_TRUE(waitFor([&] {
            body_slice slice;
            // Asks for up to 7000 bytes from offset; on success the offset advances by the slice's
            // size. With about 300000 bytes, that takes over 40 slices.
            if (client->body_view(offset, 7000, slice)) {
                offset += slice.size;
                slices.push_back(std::move(slice));
            }
            return client->finished() && offset == client->body_size();
        }));
        // The captured output is discarded; only the slices matter here.
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(static_cast<uint32_t>(client->state()), r.final_state);
        EXPECT_GT(slices.size(), 20u);
        // The client is dropped before the slices are read, so each slice must keep its bytes
        // alive by itself.
        client.reset();
        std::string seen;
        for (const auto& slice : slices) seen.append(slice.data, slice.size);
        EXPECT_EQ(seen, body);
        body_slice none;
        // Called at once on a fresh client that has no body yet, so body_view fails and leaves the
        // slice empty.
        EXPECT_FALSE(relay_client(io, "1", request)->body_view(0, 10, none));
        EXPECT_EQ(none.size, 0u);
    }
}

TEST_F(AsyncClientTest, ClientsMadeTogetherAppendDifferentRands) {
    LoopbackServer server(answer(chunk_reply("attachment; filename=1.ts", "x")));
    auto a = async_client::create_chunk(io, local(server), "/c.ts?chunk=0", false, "0");
    auto b = async_client::create_chunk(io, local(server), "/c.ts?chunk=0", false, "0");
    // With false, create_chunk appends rand to the path immediately, which is visible before
    // either request is sent.
    const std::string rand_a = rand_of(a->path());
    ASSERT_FALSE(rand_a.empty());
    EXPECT_NE(rand_of(b->path()), rand_a);
    // stoull throws on a non-numeric value, and the value must be below 2^31.
    EXPECT_LT(std::stoull(rand_a), 1ULL << 31);
    ASSERT_TRUE(waitFor([&] { return a->finished() && b->finished(); }));
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_NE(rand_of(server.requests()[0].target), rand_of(server.requests()[1].target));

    auto numbered = async_client::create_chunk(io, local(server), "/c.ts?chunk=7", true, "7");
    // With a known number, the path is left as given.
    EXPECT_EQ(numbered->path(), "/c.ts?chunk=7");
    ASSERT_TRUE(waitFor([&] { return numbered->finished(); }));
}

TEST_F(AsyncClientTest, StalledUpstreamTimesOutInTheStageInProgress) {
    // Each row's server holds the connection open after its bytes, so the client stalls in a
    // different stage, and the log names that stage.
    async_client::set_inactivity_timeout(300ms);
    struct row {
        const char* what;
        std::string bytes;
        const char* logged;
    };
    const row rows[] = {
        {"nothing after the request", "", "\n e [6] [AC] Error: Read status line (110): Connection timed out"},
        {"half a header", "HTTP/1.1 200 OK\r\nContent-", "\n e [6] [AC] Error: Read headers (110): Connection timed out"},
        {"mid-body",
         "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=6.ts\r\nContent-Length: 100\r\n\r\n0123456789",
         "\n e [6] [AC] Error: Read content (110): Connection timed out"},
        // The whole body but no end of file: the download only ends with the connection.
        {"whole body, connection held",
         "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=6.ts\r\nContent-Length: 3\r\n\r\nabc",
         "\n e [6] [AC] Error: Read content (110): Connection timed out"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        LoopbackServer server([&r](const LoopbackRequest&) {
            LoopbackReply reply = rawReply(r.bytes);
            // hold keeps the connection open after the bytes, with no end of file.
            reply.hold = true;
            return reply;
        });
        testing::internal::CaptureStderr();
        auto client = finished_chunk(server, "/c.ts?chunk=6", "6");
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(client->state(), client_state::error);
        EXPECT_NE(logged.find(r.logged), std::string::npos) << logged;
    }
}

TEST_F(AsyncClientTest, SlowButSteadyUpstreamIsNotTimedOut) {
    async_client::set_inactivity_timeout(500ms);
    const std::string body(400, 'b');
    LoopbackServer server([&body](const LoopbackRequest&) {
        LoopbackReply reply = rawReply(chunk_reply("attachment; filename=8.ts", body));
        // Over 500 bytes sent 40 at a time with 50 ms pauses take longer than 500 ms in all, yet
        // no single gap reaches the time-out, so it measures silence rather than total time.
        reply.piece = 40;
        reply.pause = 50ms;  // the whole reply takes longer than the time-out
        return reply;
    });
    auto client = finished_chunk(server, "/c.ts?chunk=8", "8");
    EXPECT_EQ(client->state(), client_state::complete);
    EXPECT_EQ(client->body_size(), body.size());
}

TEST_F(AsyncClientTest, RefusedConnectionEndsInError) {
    unsigned short port = 0;
    {
        // Binding to port 0 gets a free port from the system; the acceptor closes at the end of
        // the block, so nothing listens there afterwards.
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }
    testing::internal::CaptureStderr();
    auto client = async_client::create_chunk(io, "127.0.0.1:" + std::to_string(port), "/c.ts?chunk=2", true, "2");
    ASSERT_TRUE(waitFor([&] { return client->finished(); }));
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(client->state(), client_state::error);
    // The failure is logged at the Connect stage.
    EXPECT_NE(logged.find("\n e [2] [AC] Error: Connect (111): "), std::string::npos) << logged;
}

TEST_F(AsyncClientTest, ClientCancelledMidBodyIsReleasedOnceItsHandlersEnd) {
    LoopbackServer server([](const LoopbackRequest&) {
        LoopbackReply reply = rawReply(
            "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=3.ts\r\nContent-Length: 1000\r\n\r\nstart");
        // Holding the connection leaves the client in the body state after the five bytes "start"
        // of the 1000 announced.
        reply.hold = true;
        return reply;
    });
    auto client = async_client::create_chunk(io, local(server), "/c.ts?chunk=3", true, "3");
    ASSERT_TRUE(waitFor([&] { return client->state() == client_state::body; }));
    EXPECT_EQ(client->body_size(), 5u);

    std::weak_ptr<async_client> weak = client;
    client->cancel();
    ASSERT_TRUE(waitFor([&] { return client->finished(); }));
    EXPECT_EQ(client->state(), client_state::error);
    EXPECT_EQ(client->body_size(), 5u) << "bytes received stay readable";
    client.reset();
    // Polled, because the release can come after the cancelled handlers finish on the io thread
    // rather than at reset itself.
    EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
}

TEST_F(AsyncClientTest, CancelAfterCompletionKeepsTheCompleteState) {
    LoopbackServer server(answer(chunk_reply("attachment; filename=3.ts", "done")));
    auto client = finished_chunk(server, "/c.ts?chunk=3", "3");
    ASSERT_EQ(client->state(), client_state::complete);
    std::weak_ptr<async_client> weak = client;
    client->cancel();
    // Everything posted before this marker has run once it is seen.
    std::atomic<bool> passed{false};
    boost::asio::post(io, [&passed] { passed = true; });
    ASSERT_TRUE(waitFor([&] { return passed.load(); }));
    EXPECT_EQ(client->state(), client_state::complete);
    client.reset();
    EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
}

// A hostile origin that never ends what it sends (and holds the connection) gets
// no more memory than the limits: the chunk fails as a corrupt one (105).
TEST_F(AsyncClientTest, RepliesPastTheLimitsFailAsCorruptChunks) {
    // 200000 bytes past the body limit, so the fourth row cannot end within it.
    const std::string endless_body(static_cast<std::size_t>(http_wire::max_body_size) + 200000, 'b');
    struct row {
        const char* what;
        std::string bytes;
        const char* logged;
    };
    // A status line and a header past max_head_size with no line end, an announced length above
    // the body limit, and a body running past both its length and the limit. Each connection is
    // held open, so only the limits end the fetch.
    const row rows[] = {
        {"status line without end", "HTTP/1.1 200 OK" + std::string(http_wire::max_head_size + 100, 'x'),
         "status line too long"},
        {"header without end",
         "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=7.ts\r\nX: " +
             std::string(http_wire::max_head_size + 100, 'h'),
         "header too long"},
        {"announced length past the limit",
         "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=7.ts\r\nContent-Length: 999999999999\r\n\r\n",
         "body too long"},
        {"body past its length and the limit",
         "HTTP/1.1 200 OK\r\nContent-Disposition: attachment; filename=7.ts\r\nContent-Length: 10\r\n\r\n" +
             endless_body,
         "body too long"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        Status::instance().clear();
        LoopbackServer server([&](const LoopbackRequest&) {
            LoopbackReply reply = rawReply(r.bytes);
            reply.hold = true;
            return reply;
        });
        testing::internal::CaptureStderr();
        auto client = finished_chunk(server, "/c.ts?chunk=7", "7");
        const std::string logged = testing::internal::GetCapturedStderr();
        EXPECT_EQ(client->state(), client_state::error);
        // The bytes kept stay within the body limit plus one MiB.
        EXPECT_LE(client->body_size(), http_wire::max_body_size + 1024 * 1024);
        // Only the first 400 characters are shown on failure.
        EXPECT_NE(logged.find(r.logged), std::string::npos) << logged.substr(0, 400);
        const auto errors = Status::instance().get_errors();
        ASSERT_EQ(errors.size(), 1u);
        // As with the corrupt chunk headers above, each row records one status entry with code
        // 105.
        EXPECT_EQ(errors[0].code, 105u);
    }
}
